// FX2 Intel HEX download into a simulated boot loader, with a synthetic Vend_Ax.
#include "discovery/download_fx2.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/kavlog.h"
#include "discovery/boot_loader_sim.h"
#include "discovery/firmware_files.h"
#include "support/logs.h"

namespace {

using namespace kavdisc;
using kavtest::Cpucs;
using kavtest::HexRecord;
using kavtest::kHexEnd;
using kavtest::Lines;
using kavtest::Out;
using kavtest::Sent;
using kavtest::WriteFile;

// Stands in for the loader firmware: what matters is that its records go first, with 0xA0.
const std::vector<std::string> kVendAx = {HexRecord(0x0000, {0x02, 0x01, 0x00}), HexRecord(0x0100, {0xE4, 0xF5}),
                                          kHexEnd};

// Records on both sides of 0x3FFF, mixed in file order.
const std::vector<std::string> kFirmware = {
    HexRecord(0x0000, {0x02, 0x00, 0x80}), HexRecord(0x4000, {0xA1, 0xA2, 0xA3}), HexRecord(0x3FFF, {0x55}),
    HexRecord(0xE000, {0xB1}),             kHexEnd,
};

class Fx2Download : public kavtest::BootLoaderTest {
 protected:
  void SetUp() override {
    BootLoaderTest::SetUp();
    id_ = Plug(0x1618, 0x0259);
    ASSERT_NE(Open(id_), nullptr);
    WriteFile(kVendAxFile, Lines(kVendAx));
    WriteFile("KAVG.HEX", Lines(kFirmware));
  }
  std::vector<Sent> Requests() const { return kavtest::ControlsOf(id_); }
  int id_ = 0;
};

// What the two stages send for kFirmware, in order.
const std::vector<Sent> kTwoStages = {
    Cpucs(1),                                  // hold
    Out(0xA0, 0x0000, 0, {0x02, 0x01, 0x00}),  // Vend_Ax
    Out(0xA0, 0x0100, 0, {0xE4, 0xF5}),        //
    Cpucs(0),                                  // Vend_Ax runs
    Out(0xA3, 0x4000, 0, {0xA1, 0xA2, 0xA3}),  // above 0x3FFF through Vend_Ax
    Out(0xA3, 0xE000, 0, {0xB1}),              //
    Cpucs(1),                                  // hold again
    Out(0xA0, 0x0000, 0, {0x02, 0x00, 0x80}),  // 0x3FFF and below through the boot loader
    Out(0xA0, 0x3FFF, 0, {0x55}),              //
    Cpucs(0),                                  // the firmware runs
};

TEST_F(Fx2Download, TwoStagesSplitAt3FFF) {
  kavtest::LogCapture log;
  EXPECT_EQ(fx2_ram_download(handle_, "KAVG.HEX", 1), 0);
  EXPECT_EQ(Requests(), kTwoStages);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Info: Downloading Vend_ax hex into FX2 RAM\n",
                             "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Info: Releasing FX2 CPU from reset\n",
                             "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Info: Forcing FX2 CPU into reset",
                             "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Info: Releasing FX2 CPU from reset",
                         }));
  // A wait of 1 s after the first hold and one between the stages.
  EXPECT_EQ(clock_->slept_us(), 2'000'000u);
}

TEST_F(Fx2Download, FileWithoutEndRecordGivesTheSame) {
  WriteFile("KAVG.HEX", Lines({kFirmware.begin(), kFirmware.end() - 1}));
  EXPECT_EQ(fx2_ram_download(handle_, "KAVG.HEX", 1), 0);
  EXPECT_EQ(Requests(), kTwoStages);
}

TEST_F(Fx2Download, SingleStageWritesOnlyTheLowRecords) {
  remove(kVendAxFile);  // not needed in one stage
  EXPECT_EQ(fx2_ram_download(handle_, "KAVG.HEX", 0), 0);
  EXPECT_EQ(Requests(), (std::vector<Sent>{Cpucs(1), Out(0xA0, 0x0000, 0, {0x02, 0x00, 0x80}),
                                           Out(0xA0, 0x3FFF, 0, {0x55}), Cpucs(0)}));
  EXPECT_EQ(clock_->slept_us(), 1'000'000u);
}

TEST_F(Fx2Download, SingleStageWithOnlyHighRecordsStillReleases) {
  WriteFile("KAVG.HEX", Lines({HexRecord(0x4000, {1, 2, 3}), kHexEnd}));
  EXPECT_EQ(fx2_ram_download(handle_, "KAVG.HEX", 0), 0);
  EXPECT_EQ(Requests(), (std::vector<Sent>{Cpucs(1), Cpucs(0)}));
}

// Vend_Ax is looked for beside the firmware file, whatever the working folder holds.
TEST_F(Fx2Download, VendAxComesFromTheFirmwareFolder) {
  mkdir("fw", 0755);
  WriteFile("fw/KAVG.HEX", Lines(kFirmware));
  EXPECT_EQ(fx2_ram_download(handle_, "fw//KAVG.HEX", 1), -2);
  EXPECT_TRUE(Requests().empty());
  WriteFile("fw/Vend_Ax.hex", Lines(kVendAx));
  EXPECT_EQ(fx2_ram_download(handle_, "fw//KAVG.HEX", 1), 0);
  EXPECT_EQ(Requests(), kTwoStages);
}

// A bad file is refused before the CPU is held: nothing reaches the controller.
TEST_F(Fx2Download, FilesThatAreRefusedBeforeAnythingIsSent) {
  const std::string bad_checksum = HexRecord(0x4000, {1, 2, 3}, 0x00, 0x00);
  const std::string short_line = HexRecord(0x0010, {1, 2, 3}).substr(0, 12);
  const struct {
    const char *what;
    std::string firmware;  // empty: no file
    std::string vendax;    // empty: no file
    int expected;
    std::string last_error;  // empty: not looked at
    std::string log_line;
  } cases[] = {
      {"missing firmware", "", Lines(kVendAx), -1, "",
       "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: File does not exist\n"},
      {"bad checksum", Lines({kFirmware[0], bad_checksum, kHexEnd}), Lines(kVendAx), -1,
       "KAVG.HEX: line 2: record checksum mismatch",
       "KAVRINERROR | download_fx2.cpp | fx2_ram_download | KAVG.HEX: line 2: record checksum mismatch"},
      {"short line", Lines({short_line, kHexEnd}), Lines(kVendAx), -1,
       "KAVG.HEX: line 1: record shorter than its data length", ""},
      {"no colon", "0300300002337A1E\n", Lines(kVendAx), -1, "KAVG.HEX: line 1: record does not start with ':'", ""},
      {"record across the internal RAM's end", Lines({kFirmware[0], HexRecord(0x3FFF, {1, 2}), kHexEnd}),
       Lines(kVendAx), -1, "KAVG.HEX: line 2: record spans the end of the internal RAM at 0x3FFF", ""},
      // Larger than any HEX form of the 64 KiB address space: not read to the end.
      {"too large", std::string((4u << 20) + 1, '\n'), Lines(kVendAx), -1, "KAVG.HEX: too large for a firmware file",
       ""},
      {"missing Vend_Ax", Lines(kFirmware), "", -2,
       "Loader firmware Vend_Ax.hex not found; the two-stage download needs it",
       "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Failed to download Vend_Ax firmware to aid programming\n"},
      {"bad Vend_Ax", Lines(kFirmware), Lines({kVendAx[0], bad_checksum}), -2,
       "Vend_Ax.hex: line 2: record checksum mismatch", ""},
  };
  for (const auto &c : cases) {
    remove("KAVG.HEX");
    remove(kVendAxFile);
    if (!c.firmware.empty()) WriteFile("KAVG.HEX", c.firmware);
    if (!c.vendax.empty()) WriteFile(kVendAxFile, c.vendax);
    PutLastErrorInfo("none");
    kavtest::LogCapture log;
    EXPECT_EQ(fx2_ram_download(handle_, "KAVG.HEX", 1), c.expected) << c.what;
    EXPECT_TRUE(Requests().empty()) << c.what;
    if (!c.last_error.empty()) {
      EXPECT_STREQ(GetLastErrorInfo(), c.last_error.c_str()) << c.what;
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.contains(c.log_line)) << c.what << testing::PrintToString(log.lines());
    }
  }
  EXPECT_EQ(clock_->slept_us(), 0u);
}

// A request that is not taken ends the download where it stands, with the code of its
// step: the requests before it went, none after it.
TEST_F(Fx2Download, EachFailingStepHasItsCode) {
  const struct {
    size_t failing;  // position in kTwoStages
    int expected;
    const char *line;
  } cases[] = {
      {0, -1, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: Failed to force FX2 into reset\n"},
      {1, -2, "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Error in control_transfer\n"},
      {3, -2, "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Error: Failed to get FX2 out of reset\n"},
      {4, -3, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Vendor write to RAM failed\n"},
      {6, -4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: Failed to halt FX2 CPU"},
      {8, -3, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Vendor write to RAM failed\n"},
      {9, -5, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: Failed to release FX2 from reset"},
  };
  for (const auto &c : cases) {
    sim::bus().clear_log();
    size_t seen = 0;
    Model(id_)->on_control([&, failing = c.failing](const sim::Setup &, std::span<uint8_t> data) {
      // A short write: one byte less than offered (none for CPUCS).
      return seen++ == failing ? sim::Reply::ok(data.size() - 1) : sim::Reply::ok(data.size());
    });
    kavtest::LogCapture log;
    EXPECT_EQ(fx2_ram_download(handle_, "KAVG.HEX", 1), c.expected) << c.failing;
    EXPECT_EQ(Requests(), std::vector<Sent>(kTwoStages.begin(), kTwoStages.begin() + long(c.failing) + 1))
        << c.failing;
    EXPECT_TRUE(log.contains(c.line)) << c.failing << testing::PrintToString(log.lines());
    if (c.expected == -2) {
      EXPECT_TRUE(log.contains(
          "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Failed to download Vend_Ax firmware to aid programming\n"));
    }
  }
}

TEST_F(Fx2Download, ResetByteFollowsRun) {
  for (int run : {0, 1, 2, -1}) EXPECT_EQ(fx2_reset(handle_, run), 0);
  EXPECT_EQ(Requests(), (std::vector<Sent>{Cpucs(1), Cpucs(0), Cpucs(0), Cpucs(0)}));
  Model(id_)->answer({0x40, 0xA0, 0xE600, 0}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  kavtest::LogCapture log;
  EXPECT_EQ(fx2_reset(handle_, 0), -1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"KAVRIN|DOWNLOAD_FX2|fx2_reset|ERROR: FX2 reset command failed\n"});
}

TEST_F(Fx2Download, FromMemory) {
  std::vector<const char *> firmware, vendax;
  for (const std::string &r : kFirmware) firmware.push_back(r.c_str());
  firmware.push_back(nullptr);
  for (const std::string &r : kVendAx) vendax.push_back(r.c_str());
  vendax.push_back(nullptr);
  kavtest::LogCapture log;
  EXPECT_EQ(fx2_ram_download_Array(handle_, firmware.data(), vendax.data(), 1), 0);
  EXPECT_EQ(Requests(), kTwoStages);
  // Only the loader's own lines: the stage lines belong to the file download.
  EXPECT_EQ(log.lines().size(), 2u) << testing::PrintToString(log.lines());

  sim::bus().clear_log();
  EXPECT_EQ(fx2_ram_download_Array(handle_, firmware.data(), nullptr, 1), -2);
  const std::string bad = HexRecord(0x0000, {1}, 0x00, 0x00);
  const char *bad_records[] = {firmware[0], bad.c_str(), nullptr};
  EXPECT_EQ(fx2_ram_download_Array(handle_, bad_records, vendax.data(), 1), -1);
  EXPECT_STREQ(GetLastErrorInfo(), "firmware record 2: record checksum mismatch");
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
