// Library start: the order of its steps, the PCIe cards, the one-time rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/kavresource.h"
#include "api/kavslotaccess.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"

using kavtest::LogCapture;
using kavtest::InOrder;
using Lines = std::vector<std::string>;

namespace {

// A line counts when `rfind(prefix, 0)` finds the prefix at position 0, the only position that
// search tries; the comparison then adds 1, otherwise 0. A prefix further inside a line does not
// count.
size_t Count(const Lines &lines, const std::string &prefix) {
  size_t n = 0;
  for (const std::string &line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Resets both simulations before each test but not the library's own started state. A second
// `InitKAVRINResource` in one process only logs its skip line, so each case needs a process in
// which the library has not started yet.
class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus().reset();
    fpgasim::reset();
  }
  // A member, so the manual clock is in place before `SetUp` runs and stays until the test body
  // and teardown are over. Tests read from it how long the library asked to sleep.
  kavtest::UseClock<kavtest::ManualClock> clock;
};

}  // namespace

TEST_F(Start, WithoutPcieDriverStartsWithNoCardsInTheOrderOfItsSteps) {
  // Makes the card listing fail, which stands for a machine without the PCIe driver. The start
  // must treat that as zero cards and still return 0.
  fpgasim::fail_list(true);
  LogCapture log;
  EXPECT_EQ(InitKAVRINResource(), 0u);
  EXPECT_EQ(pcie_card_num, 0u);
  for (KAVPCIEDEVICE *card : pPCIEDev) EXPECT_EQ(card, nullptr);
  // The two contexts counted below are these: one for the cameras, one for the hot-plug listener.
  EXPECT_NE(libkavrin_context, nullptr);
  EXPECT_NE(libkavrin_hotplug_context, nullptr);
  EXPECT_EQ(sim::bus().stats().contexts, 2u);
  EXPECT_EQ(is_init_sdk, 1);
  // The 1000 ms wait goes through the clock: it costs nothing here.
  EXPECT_EQ(clock->slept_us(), 1'000'000u);

  // The expected ini line contains the working directory, so it is read at run time. The load is
  // expected to fail, which means no kavrin.ini may lie there.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Taken from the linked libusb, so the expected version line holds whichever version the test is
  // built with.
  const libusb_version *v = libusb_get_version();
  // The start's own lines: the listener thread logs beside them at its own pace.
  ASSERT_TRUE(kavtest::WaitForListener());
  // Dropping the listener's lines also makes the check of the last line below dependable:
  // otherwise a late listener line could be the last one.
  Lines lines;
  for (const std::string &line : log.lines()) {
    if (line.rfind("KAVRIN|KAVRIN|StartPnpEventListener", 0) != 0) lines.push_back(line);
  }
  EXPECT_TRUE(InOrder(lines, {
                                 "-- kavrin.cpp param",
                                 "KAVRIN|KAVRIN|InitKAVRINResource()|START",
                                 "KAVRIN|KAVRIN|InitKAVRINResource|auto_detect_camera:false,call InitKAVRINResourceInside",
                                 "KAVRIN|KAVRIN|InitKAVRINResourceInside|START",
                                 "KAVRIN|KAVRIN|libusb_version " + std::to_string(v->major) + "." +
                                     std::to_string(v->minor) + "." + std::to_string(v->micro) + "." +
                                     std::to_string(v->nano),
                                 "KAVRIN|KAVRIN|libusb_init(libkavrin_context) called...",
                                 "KAVRIN|KAVRIN|InitKAVRINResourceInside|numdev set to 0",
                                 "KAVRIN|KAVRIN|InitKAVRINResourceInside|END",
                                 "************************** config file path  25.9.29.10 svn: 15848  "
                                 "************************************",
                                 std::string("KAVRIN|KAVRIN|InitKAVRINResource|Load ini filePath = ") + cwd +
                                     "  fileName = kavrin.ini",
                                 "KAVRIN|KAVRIN|InitKAVRINResource|Load ini file failed , continue as default (No Debug "
                                 "OutPut).",
                                 "KAVRIN|KAVRIN|InitKAVRINResource|Load ini file  beep_all=0  gl_msgEnable=0 "
                                 "is_test_sdk=0 autoAMPV=1 use_raw_data=[0] use_share_mem=[0]",
                                 "KAVRIN|KAVRIN|InitKAVRINResource()|END",
                                 "KAVRIN|KAVRIN|InitKAVRINResource()| PnpThread Start",
                                 "KAVRIN|KAVRIN|InitKAVRINResource()| PnpThread  wait until PNP register finished",
                                 "KAVRIN|KAVRIN|ScanKAVRIN|START",
                                 "KAVRIN | KAVRIN | ScanKAVRIN | END numdev =  0",
                                 "KAVRIN|KAVRIN|pnpEvent.in | Do Nothing",
                                 "KAVRIN | KAVRIN | InitKAVRINResource | 9 cam_conn_status = 0",
                             }));
  // With no card list, the start must not log a single line with this PCIE prefix, wherever it
  // might fall in the sequence.
  EXPECT_EQ(Count(lines, "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE"), 0u);
  EXPECT_EQ(lines.back(), "KAVRIN | KAVRIN | InitKAVRINResource | 9 cam_conn_status = 0");
  // Every slot was reset.
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    EXPECT_EQ(cydev[i].CameraStatus.load(), CAMERA_LOSE);
    EXPECT_EQ(cydev[i].sdkFeedWatchDog.load(), 1);
    EXPECT_EQ(cydev[i].pcieRecvTimeout, 500);
  }
}

TEST_F(Start, ASecondStartOnlyLogsItsSkipLineAndScansNothing) {
  fpgasim::fail_list(true);
  ASSERT_EQ(InitKAVRINResource(), 0u);
  // The log is compared as a whole below, so the listener's first lines must be out before the
  // capture begins.
  ASSERT_TRUE(kavtest::WaitForListener());
  LogCapture log;
  EXPECT_EQ(InitKAVRINResource(), 0u);
  EXPECT_EQ(log.lines(), (Lines{"-- kavrin.cpp param", "KAVRIN|KAVRIN| Warning Skip InitKAVRINResource "}));
  // The total still holds only the first start's wait of 1,000,000 us; a second wait of the same
  // length would bring it to 2,000,000.
  EXPECT_EQ(clock->slept_us(), 1'000'000u);  // the second start did not wait either
  EXPECT_EQ(sim::bus().stats().contexts, 2u);
}

// Two threads starting at once both ran the whole start: two pairs of contexts, two listeners.
TEST_F(Start, StartsRacingOnTwoThreadsStartOnce) {
  fpgasim::fail_list(true);
  // Both begin at 1, so a 0 afterwards proves that the call wrote its result.
  uint32_t a = 1, b = 1;
  std::thread other([&] { a = InitKAVRINResource(); });
  b = InitKAVRINResource();
  // The join must come before `a` is read: the other thread writes it, and its start may still be
  // running when this thread's call returns.
  other.join();
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  // One start makes two contexts; if both threads ran it, there would be four.
  EXPECT_EQ(sim::bus().stats().contexts, 2u);
}

TEST_F(Start, CardsThatDoNotOpenOrDoNotAnswerAreDroppedWithTheirLines) {
  // One card per outcome: 7 is usable, 8 fails to open, 9 opens but gives a bad reply. The ids
  // differ from the indexes 0 to 2, so a mix-up of the two would show. The log prints vendor and
  // device in decimal: 0x10EE is 4334, 0x7024 is 28708.
  fpgasim::set_cards({{7, 9, "KAVPCIE-A", 0x10EE, 0x7024},
                      {8, 9, "KAVPCIE-B", 0x10EE, 0x7024},
                      {9, 9, "KAVPCIE-C", 0x10EE, 0x7024}});
  fpgasim::card(7)->set_versions(22, 12, 5, 3);
  fpgasim::fail_open(8, true);
  // Card 9 gets non-zero versions on purpose: the zeros expected for index 2 then show that
  // nothing from its unusable reply was kept.
  fpgasim::card(9)->set_versions(23, 1, 2, 4);
  fpgasim::card(9)->set_reply_magic(0x12345678);  // the information reply is unusable
  LogCapture log;
  EXPECT_EQ(InitKAVRINResource(), 0u);

  EXPECT_EQ(pcie_card_num, 3u);  // cards listed, whether usable or not
  ASSERT_NE(pPCIEDev[0], nullptr);
  EXPECT_EQ(pPCIEDev[0]->is_open, 1);
  // A dropped card leaves a null entry at its own index, so code that walks `pPCIEDev` up to
  // `pcie_card_num` must check each pointer.
  EXPECT_EQ(pPCIEDev[1], nullptr);
  EXPECT_EQ(pPCIEDev[2], nullptr);
  EXPECT_EQ(pcie_card_ver_y[0], 22u);
  EXPECT_EQ(pcie_card_ver_m[0], 12u);
  EXPECT_EQ(pcie_card_ver_d[0], 5u);
  EXPECT_EQ(pcie_card_ver_s[0], 3u);
  for (int i : {1, 2}) {
    EXPECT_EQ(pcie_card_ver_y[i], 0u);
    EXPECT_EQ(pcie_card_ver_m[i], 0u);
    EXPECT_EQ(pcie_card_ver_d[i], 0u);
    EXPECT_EQ(pcie_card_ver_s[i], 0u);
  }
  // The dropped cards' handles went with their objects; the usable one stays open.
  EXPECT_EQ(fpgasim::opens(7), 1);
  EXPECT_EQ(fpgasim::closes(7), 0);
  // Card 9 was really opened before its reply failed, so dropping it has to close it exactly once.
  EXPECT_EQ(fpgasim::opens(9), 1);
  EXPECT_EQ(fpgasim::closes(9), 1);
  EXPECT_EQ(fpgasim::misuses(), 0);

  // Each dropped card's deletion line must follow its error or warning line. The temperature of
  // -273.15 is what the conversion in the next test gives for code 0, as no code is set here.
  EXPECT_TRUE(InOrder(
      log.lines(),
      {
          "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE fpga_list info.num_fpgas 3",
          "KAVRIN|PCIE|KAVPCIEDEVICE CLASS BUILD",
          "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE fpga_list index:[0] name:[KAVPCIE-A] info.id:[7]info.vid[4334] "
          "info.did[28708] info.channels:[9]",
          "KAVRIN|PCIE|--Card Version [22.12.5.3]   Card Temperature [-273.150000]",
          "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE open pcie card succeed index=0",
          "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE fpga_list index:[1] name:[KAVPCIE-B] info.id:[8]info.vid[4334] "
          "info.did[28708] info.channels:[9]",
          "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE ERROR:open pcie card failur index=1",
          "KAVRIN|PCIE|KAVPCIEDEVICE CLASS DELETED",
          "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE fpga_list index:[2] name:[KAVPCIE-C] info.id:[9]info.vid[4334] "
          "info.did[28708] info.channels:[9]",
          "KAVRIN|PCIE|  Get Card Info Error ",
          "KAVRIN|KAVRIN|InitKAVRINResourceInside| Warning PCIE open pcie card skipped index=2",
          "KAVRIN|PCIE|KAVPCIEDEVICE CLASS DELETED",
          "KAVRIN|KAVRIN|InitKAVRINResourceInside|numdev set to 0",
      }));
}

TEST_F(Start, TheCardInformationRequestAndItsReply) {
  fpgasim::set_cards({{3, 5, "KAVPCIE", 0x10EE, 0x7024}});
  auto card = fpgasim::card(3);
  card->set_versions(22, 12, 5, 3);
  card->set_pack_size(0x100000);
  card->set_frame_size(0x2000);
  card->set_temperature_code(2800);
  LogCapture log;
  ASSERT_EQ(InitKAVRINResource(), 0u);
  ASSERT_NE(pPCIEDev[0], nullptr);
  EXPECT_EQ(pPCIEDev[0]->card_pack_size, 0x100000);
  // The frame size is kept as one less than the card reports, 8192 - 1 = 8191, while the pack size
  // is kept unchanged.
  EXPECT_EQ(pPCIEDev[0]->card_frame_size, 0x2000 - 1);
  EXPECT_EQ(pPCIEDev[0]->info_seq, 1u);
  EXPECT_EQ(card->info_requests(), 1);
  EXPECT_TRUE(card->rejected().empty());

  std::vector<fpgasim::SendRecord> sends = fpgasim::sends(3, 0);
  // Asserted rather than expected, because `sends[0]` is read next. Exactly one request goes out,
  // matching the sequence number of 1.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].words, 28);
  EXPECT_EQ(sends[0].last, 1);
  EXPECT_EQ(sends[0].timeout_ms, 10000);
  std::vector<fpgasim::RecvRecord> recvs = fpgasim::recvs(3, 0);
  ASSERT_EQ(recvs.size(), 1u);
  EXPECT_EQ(recvs[0].words, 28);
  EXPECT_EQ(recvs[0].timeout_ms, 1000);

  // Code 2800 gives 2800 * 503.975 / 4096 - 273.15, about 71.364160. The size lines show the
  // reply's bytes lowest first: 16 in the third byte is 16 * 65536 = 1048576, and 32 in the second
  // is 32 * 256 = 8192, the frame size before 1 is taken off.
  char temperature[96];
  snprintf(temperature, sizeof temperature, "KAVRIN|PCIE|--Card Version [22.12.5.3]   Card Temperature [%f]",
           2800 * 503.975 / 4096 - 273.15);
  EXPECT_TRUE(InOrder(log.lines(), {temperature,
                                    "KAVRIN|PCIE|--Card pack_size [1048576]   10-13 [0] 21 [0] 22 [16] 23 [0]  ",
                                    "KAVRIN|PCIE|--Card frame_size [8191]   20-23 [0] 21 [32] 22 [0] 23 [0]  "}));
}
