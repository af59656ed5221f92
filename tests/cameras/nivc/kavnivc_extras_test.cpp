// KAVNIVC's extras on the simulated camera: burst numbers and switches, the trigger tables and
// command, frame-detect registers, the exposure timing block and the rolling-shutter offset.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameras/nivc/kavnivc.h"
#include "cameras/nivc/nivc_camera.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/usb3/nivc_model.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kavtest::NivcColour;

class NivcExtras : public kavtest::Usb3CameraTest<NivcColour, sim::NivcModel> {
 protected:
  void SetUp() override {
    pid = 0xC269;
    Usb3CameraTest::SetUp();
  }
  // Each request as "+<ms since the first> <text>".
  std::vector<std::string> Timed() const {
    std::vector<std::string> out;
    const auto journal = model->journal();
    for (const sim::Usb3Request &r : journal)
      out.push_back("+" + std::to_string((r.at_us - journal.front().at_us) / 1000) + " " + r.text());
    return out;
  }
  // The FPGA writes, as "r=v".
  std::vector<std::string> Fpga() const {
    std::vector<std::string> out;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == sim::Space::Fpga) out.push_back(std::to_string(w.reg) + "=" + std::to_string(w.value));
    return out;
  }
};

// Catches the burst numbers' bytes swapped or written in another order: for a number whose
// bytes 3, 2, 1, 0 are 1, 2, 3, 4.
TEST_F(NivcExtras, BurstNumbersByteByteInTheirRegisterOrder) {
  ASSERT_EQ(cam->BurstModeStart(handle, 0x01020304), 0u);
  ASSERT_EQ(cam->BurstModeEnd(handle, 0x01020304), 0u);
  ASSERT_EQ(cam->SetBurstModePatchNumber(handle, 0x01020304), 0u);
  ASSERT_EQ(cam->EnableBurstCountFun(handle, true), 0u);
  EXPECT_EQ(Fpga(), (std::vector<std::string>{"50=4", "48=3", "86=2", "87=1", "85=1", "99=2", "51=3", "52=4",
                                              "41=1", "42=2", "43=3", "44=4", "56=1"}));
  EXPECT_EQ(cam->burststart, 0x01020304u);
  EXPECT_EQ(cam->burstend, 0x01020304u);
  EXPECT_EQ(cam->burstcountfun, 1);
}

// Catches the USB burst-on sequence out of order, a pause or the camera's memory clear
// missing, the host's gathered frames kept, and a burst off that leaves the frame drop off.
TEST_F(NivcExtras, UsbBurstOnAndOff) {
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 16));
  const uint8_t stale[64] = {1, 2, 3};
  cydev[0].imagequeue.Put(stale, sizeof stale);  // as the reader leaves a frame
  const uint64_t start = kavtime::steady_ms();
  ASSERT_EQ(cam->EnableBurstMode(handle, true), 0u);
  // The memory counter read 100 ms after the idle, the last clear 100 ms after the first,
  // then half a second for the camera.
  EXPECT_EQ(Timed(), (std::vector<std::string>{
                         "+0 lowlevel b2 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "+0 fpga 57=0x1",
                         "+0 fpga 35=0x0", "+100 in 0xbc v=0x0 i=0x4 [00 00 00 00]", "+100 fpga 1=0x0",
                         "+100 fpga 1=0x1", "+100 fpga 63=0x1", "+100 fpga 63=0x0", "+100 fpga 1=0x0",
                         "+100 fpga 1=0x1", "+200 fpga 63=0x1", "+200 fpga 63=0x0"}));
  EXPECT_EQ(kavtime::steady_ms() - start, 700u);
  EXPECT_EQ(cydev[0].imagequeue.GetDataLen(), 0u);
  EXPECT_EQ(cam->burstmode, 1);
  EXPECT_EQ(cam->specialdropbychip, 0);
  model->clear_journal();
  ASSERT_EQ(cam->EnableBurstMode(handle, false), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{Bytes{0xB2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(Fpga(), (std::vector<std::string>{"57=0"}));
  EXPECT_EQ(cam->burstmode, 0);
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(cam->badframenum, 1);
}

// Catches idle or release leaving frames gathered before them in the host's queue.
TEST_F(NivcExtras, IdleAndReleaseEmptyTheHostQueue) {
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 16));
  const uint8_t stale[64] = {9};
  for (bool idle : {true, false}) {
    cydev[0].imagequeue.Put(stale, sizeof stale);
    ASSERT_EQ(idle ? cam->SetBurstIDLE(handle) : cam->ReleaseBurstIDLE(handle), 0u);
    EXPECT_EQ(cydev[0].imagequeue.GetDataLen(), 0u);
  }
  EXPECT_EQ(Fpga(), (std::vector<std::string>{"35=0", "35=1"}));
}

// Catches names past the tables, refusals that change the setting, a filter time sent
// unclamped, and the trigger command carrying the table's index instead of its code.
TEST_F(NivcExtras, TriggerTablesAndCommand) {
  uint32_t n = 0;
  char name[64];
  ASSERT_EQ(cam->GetTrigerInterfaceNumber(handle, &n), 0u);
  EXPECT_EQ(n, 3u);
  const char *names[] = {"GPIO Mode", "SMA Mode", "CL Mode"};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(cam->GetTrigerInterfaceName(handle, i, name), 0u);
    EXPECT_STREQ(name, names[i]);
  }
  EXPECT_EQ(cam->GetTrigerInterfaceName(handle, 3, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  ASSERT_EQ(cam->GetTrigerModeNumber(handle, &n), 0u);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(cam->GetTrigerModeName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "STD Mode");
  EXPECT_EQ(cam->GetTrigerModeName(handle, 1, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_EQ(cam->SetTrigerMode(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,this trigger mode is not exist.");
  EXPECT_EQ(cam->ResetFrameCounter(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "ResetFrameCounter not implemented");

  const struct {
    uint32_t interface;
    uint32_t filter;
    uint8_t code, low, high;
  } cases[] = {{0, 1, 0, 1, 0}, {1, 0x1234, 2, 0x34, 0x12}, {2, 100000, 1, 0xFF, 0xFF}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.interface);
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerInterface(handle, c.interface), 0u);
    ASSERT_EQ(cam->SetTrigerFilterTime(handle, c.filter), 0u);
    ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
    EXPECT_EQ(model->blocks(), (std::vector<Bytes>{Bytes{0xAC, 1, 1, c.low, c.high, 0, c.code, 1, 0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(cam->ExternalTriggerMode, 1);
  }
  EXPECT_EQ(cam->trigerFilterTime, 65535u);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 3), KAVRIN_ERROR);
  EXPECT_EQ(cam->trigerInterface, 2u);
}

// Catches the off sequence of the wrong stream mode and an off that answers the error it
// started with.
TEST_F(NivcExtras, TriggerOffByStreamMode) {
  const struct {
    uint32_t mode;
    std::vector<std::string> writes;
  } cases[] = {{0, {"39=5", "50=1", "51=0", "52=3", "58=0"}},
               {1, {"45=0", "46=0", "39=5", "50=1", "51=0", "52=3", "57=0", "58=0"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(cam->SetStreamMode(handle, c.mode), 0u);
    ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
    model->clear_journal();
    EXPECT_EQ(cam->SetTrigerFunction(handle, false), 0u);
    EXPECT_EQ(Fpga(), c.writes);
    EXPECT_EQ(cam->ExternalTriggerMode, 0);
  }
}

// Catches the frame-detect registers written with more value bytes than the camera's one
// (zeros into 226, 225 and 224 behind the value in 227), the index bytes in the wrong place,
// the position not rounded down, the live mode's +1 missing, and a position the register's
// byte cannot hold (or whose code would lie past the largest raw frame) accepted: the writes
// byte for byte.
TEST_F(NivcExtras, FrameDetectRegisters) {
  // Extended register 0x100 + `low` = `value`: the window armed, the index (low byte first),
  // the one value byte, the write strobe.
  const auto ext = [](uint8_t low, uint8_t value) {
    return std::vector<std::string>{"228=0", "229=0", "223=" + std::to_string(low), "222=1",
                                    "227=" + std::to_string(value), "228=8", "228=0"};
  };
  const struct {
    uint32_t mode, position;
    bool taken;
    uint32_t stored;
    std::vector<std::string> writes;
  } cases[] = {
      {0, 103, true, 100, ext(0, 25)},   {1, 103, true, 100, ext(0, 26)},   {0, 1023, true, 1020, ext(0, 255)},
      {0, 1024, false, 1020, {}},        {1, 1019, true, 1016, ext(0, 255)}, {1, 1020, false, 1016, {}},
      {0, 0xFFFFFFFFu, false, 1016, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "stream mode " << c.mode << " position " << c.position);
    ASSERT_EQ(cam->SetStreamMode(handle, c.mode), 0u);
    model->clear_journal();
    EXPECT_EQ(cam->SetFrameDetectPos(handle, c.position), c.taken ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(cam->frameDetectPos, c.stored);
    EXPECT_EQ(Fpga(), c.writes);
  }
  EXPECT_EQ(model->extended(256), 255u);
  model->clear_journal();
  ASSERT_EQ(cam->SetFrameDetectCode(handle, 0x5A), 0u);
  ASSERT_EQ(cam->SetFrameDetectOnOff(handle, true), 0u);
  std::vector<std::string> want = ext(2, 0x5A);
  for (const std::string &w : ext(1, 1)) want.push_back(w);
  EXPECT_EQ(Fpga(), want);
  EXPECT_EQ(model->extended(258), 0x5Au);
  EXPECT_EQ(model->extended(257), 1u);
}

Bytes TimingBlock(uint32_t w2) {
  Bytes b(64, 0);
  const uint32_t words[6] = {0x01020304, w2, 0x0A0B0C0D, 5, 6, 0xFFFFFFFF};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) b[4 * i + k] = uint8_t(words[i] >> (24 - 8 * k));
  b[32] = 0x81;
  return b;
}

// Catches the timing words read little-endian or from the wrong bytes, and stale words passed
// on after a failed read.
TEST_F(NivcExtras, TimingBlockDecodedAndAFailedReadZeroed) {
  model->reply(0xD5, TimingBlock(10000), 14);
  uint32_t w[6] = {};
  uint8_t flag = 0;
  ASSERT_EQ(cam->GetPreciseExposureInfo(handle, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &flag), 0u);
  EXPECT_EQ(w[0], 0x01020304u);
  EXPECT_EQ(w[1], 10000u);
  EXPECT_EQ(w[2], 0x0A0B0C0Du);
  EXPECT_EQ(w[5], 0xFFFFFFFFu);
  EXPECT_EQ(flag, 0x81);
  model->reply(0xD5, {1, 2, 3}, 14);  // a short answer
  EXPECT_NE(cam->GetPreciseExposureInfo(handle, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &flag), 0u);
  for (uint32_t x : w) EXPECT_EQ(x, 0u);
  EXPECT_EQ(flag, 0);
}

// Catches the 2CMS formula used for the other modes, the halving done in floating point, the
// binning left out, and a row at the chip's height read.
TEST_F(NivcExtras, RollingShutterOffset) {
  model->reply(0xD5, TimingBlock(10000), 14);
  const struct {
    uint32_t mode, bin, row;
    double offset;
  } cases[] = {
      {0, 1, 0, 10000.0 * 20 / 1000 * 2 + 34.666},  // (0 + 38) >> 1, + 1
      {0, 1, 1, 10000.0 * 20 / 1000 * 2 + 34.666},  // 39 >> 1 is 19 too
      {3, 1, 0, 10000.0 * 40 / 1000 + 69.611},
      {5, 2, 3, 10000.0 * 46 / 1000 + 69.611},
      {6, 2, 3, 10000.0 * 23 / 1000 * 2 + 34.666},  // (6 + 38) >> 1, + 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    double offset = -1;
    ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, c.row, &offset), 0u);
    EXPECT_DOUBLE_EQ(offset, c.offset);
  }
  model->clear_journal();
  double offset = -1;
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 4210, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
  EXPECT_TRUE(model->journal().empty());
}

}  // namespace
