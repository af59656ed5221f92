// The card calls of the API: direct card access by id, the card count and versions of the
// start, and card register writes for a PCIe camera's handle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

using kavtest::LogCapture;

namespace {

// Fixture of the card tests. Bus and card simulators keep their state between tests, so both are
// reset before each one: cards, logs and planted failures from an earlier test would spoil the
// counts.
class PcieApi : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus().reset();
    fpgasim::reset();
  }
  kavtest::UseClock<kavtest::ManualClock> clock;
};

}  // namespace

// Follows one raw session from list to reset. Two cards are present so that a call going to the
// wrong one would show.
TEST_F(PcieApi, DirectAccessByIdUsesItsOwnHandle) {
  fpgasim::set_cards({{4, 3, "fibre-a", 0x10EE, 0x7024}, {9, 5, "fibre-b", 0x10EE, 0x7028}});
  fpga_info_list list;
  // Filled with ones so that the fields checked below must have been written by the call.
  memset(&list, 0xFF, sizeof list);
  EXPECT_EQ(KAVRIN_fpga_list(&list), 0);
  EXPECT_EQ(list.num_fpgas, 2);
  EXPECT_EQ(list.id[1], 9);
  EXPECT_EQ(list.channels[1], 5);
  EXPECT_STREQ(list.name[1], "fibre-b");
  EXPECT_EQ(list.did[1], 0x7028);

  LogCapture log;
  // The argument is the card's id, 9, and not its place in the list, which is 1.
  EXPECT_EQ(KAVRIN_fpga_open(9), KAVRIN_SUCCESS);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|KAVRIN_fpga_open|id= 9 ret= 0"));
  const uint32_t words[2] = {0x11223344, 0x55667788};
  // Sends two words on channel 3 with offset 1, no last mark and 700 ms, and answers the number of
  // words sent. The four checks below find each argument in its own field, so swapped arguments
  // would show.
  EXPECT_EQ(KAVRIN_fpga_send(3, words, 2, 1, 0, 700), 2);
  EXPECT_TRUE(log.contains(
      "KAVRIN|PCIE|raw|***************** Using PCIE Raw Send Over SDK ****************************"));
  auto sends = fpgasim::sends(9, 3);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].destoff, 1);
  EXPECT_EQ(sends[0].last, 0);
  EXPECT_EQ(sends[0].timeout_ms, 700);
  // Words go out with the low byte first: 0x11223344 becomes 44 33 22 11.
  EXPECT_EQ(sends[0].data, (fpgasim::Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));

  fpgasim::queue_recv(9, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  uint32_t in[4] = {};
  // Four words are asked for, but the 8 queued bytes make two, and the answer is the number
  // received.
  EXPECT_EQ(KAVRIN_fpga_recv(4, in, 4, 300), 2);
  EXPECT_EQ(in[0], 0x04030201u);
  EXPECT_EQ(fpgasim::recvs(9, 4).back().timeout_ms, 300);

  KAVRIN_fpga_reset();
  EXPECT_EQ(fpgasim::resets(9), 1);
  EXPECT_TRUE(fpgasim::sends(4).empty());  // the other card saw nothing
  EXPECT_EQ(fpgasim::misuses(), 0);
}

// The raw open used to answer 0 also when no handle came; and a closed raw handle was kept
// and used again by the next send.
TEST_F(PcieApi, DirectAccessFailuresAnswerErrors) {
  fpgasim::set_cards({{9, 5, "fibre", 0x10EE, 0x7028}});
  fpgasim::fail_open(9, true);
  LogCapture log;
  EXPECT_EQ(KAVRIN_fpga_open(9), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|KAVRIN_fpga_open|id= 9 ret= -1"));
  // This id is not among the cards at all, unlike 9, which is listed but fails to open.
  EXPECT_EQ(KAVRIN_fpga_open(3), KAVRIN_ERROR);  // no such card

  fpgasim::fail_open(9, false);
  ASSERT_EQ(KAVRIN_fpga_open(9), KAVRIN_SUCCESS);
  KAVRIN_fpga_close();
  EXPECT_EQ(fpgasim::closes(9), 1);
  const uint32_t word = 1;
  // After the close there is no handle, so the send answers 0 words and nothing reaches the card.
  // The second close is harmless too: the count of closes stays at 1.
  EXPECT_EQ(KAVRIN_fpga_send(1, &word, 1, 0, 1, 100), 0);
  KAVRIN_fpga_close();
  EXPECT_EQ(fpgasim::closes(9), 1);
  EXPECT_TRUE(fpgasim::sends(9).empty());

  fpgasim::fail_list(true);
  fpga_info_list list{};
  EXPECT_NE(KAVRIN_fpga_list(&list), 0);
}

// Three cards, one for each outcome of the start: the first answers, the second does not open and
// the third replies without the magic. All of this has to be set up before InitKAVRINResource,
// which reads the versions.
TEST_F(PcieApi, CardCountAndVersionsOfTheStart) {
  fpgasim::set_cards({{1, 3, "a", 0x10EE, 0x7024}, {2, 3, "b", 0x10EE, 0x7024}, {3, 3, "c", 0x10EE, 0x7024}});
  fpgasim::card(1)->set_versions(22, 12, 5, 3);
  fpgasim::fail_open(2, true);
  fpgasim::card(3)->set_reply_magic(0);
  fpgasim::card(3)->set_versions(23, 1, 1, 1);
  ASSERT_EQ(InitKAVRINResource(), 0u);

  LogCapture log;
  uint32_t count = 99;
  EXPECT_EQ(GetKAVRINPCIECardNum(&count), 0u);
  EXPECT_EQ(count, 3u);  // listed cards, also those that did not open or answer
  EXPECT_TRUE(log.contains("KAVRIN | kavpcie.cpp | GetKAVRINPCIECardNum | pcie_card_num = 3"));

  // The card number is an index from 0, so index 0 is the card with id 1. Index 3 has an entry but
  // no card and is zeroed; index 4 has no entry, and the outputs keep their 77. The last case
  // would be -1 as a signed number and must not pass a bounds check.
  struct Case {
    uint32_t card;
    uint32_t expected[4];
  } cases[] = {
      {0, {22, 12, 5, 3}},
      {1, {0, 0, 0, 0}},     // did not open
      {2, {0, 0, 0, 0}},     // answered without the card magic
      {3, {0, 0, 0, 0}},     // not listed
      {4, {77, 77, 77, 77}}, // no such entry: left alone
      {0xFFFFFFFF, {77, 77, 77, 77}},
  };
  for (const Case &c : cases) {
    uint32_t v[4] = {77, 77, 77, 77};
    EXPECT_EQ(GetKAVRINPCIECardVer(c.card, &v[0], &v[1], &v[2], &v[3]), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.expected[i]) << "card " << c.card << " number " << i;
  }
  // Null outputs are accepted, and the call still answers 0.
  EXPECT_EQ(GetKAVRINPCIECardVer(0, nullptr, nullptr, nullptr, nullptr), 0u);
}

// A driver that reports more cards than the list holds: the count stops at the list.
TEST_F(PcieApi, MoreCardsListedThanTheListHolds) {
  fpgasim::set_cards({{1, 3, "a", 0x10EE, 0x7024}, {2, 3, "b", 0x10EE, 0x7024}, {3, 3, "c", 0x10EE, 0x7024},
                      {4, 3, "d", 0x10EE, 0x7024}, {5, 3, "e", 0x10EE, 0x7024}});
  // The driver claims 7 although five entries can be filled. Trusting that number would run past
  // the end of the list and of the device table.
  fpgasim::set_listed_count(7);
  ASSERT_EQ(InitKAVRINResource(), 0u);
  uint32_t count = 0;
  GetKAVRINPCIECardNum(&count);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(pcie_fpga_info.num_fpgas, 5);
  for (KAVPCIEDEVICE *card : pPCIEDev) EXPECT_NE(card, nullptr);
  EXPECT_EQ(fpgasim::misuses(), 0);
}

// Places a PCIe camera and a USB camera in two slots, then shows that the first one's handle alone
// leads to a register write.
TEST_F(PcieApi, CardRegisterWriteOnlyForAPcieCamerasHandle) {
  fpgasim::set_cards({{9, 5, "fibre", 0x10EE, 0x7028}});
  KAVPCIEDEVICE card;
  ASSERT_NE(card.Open(9), nullptr);
  KAVPCIEHANDLE pcie;
  // The handle only points at the card opened above, so the card has to outlive its use.
  pcie.card = &card;
  pcie.data_ch = 1;
  pcie.ctrl_ch = 2;
  auto record = std::make_shared<kavtest::CameraRecord>();
  kavtest::PlaceCamera(2, std::make_shared<kavtest::TestCamera>(record, KAVCAM::PCIE), "PCIE-1", &pcie);
  kavtest::PlaceCamera(3, std::make_shared<kavtest::TestCamera>(record, KAVCAM::LIBUSB), "USB-1",
                       kavtest::FakeHandle(0x1234));

  LogCapture log;
  SetPCIECardInfo(&pcie, 0x0C, 0x7F);
  EXPECT_TRUE(log.contains("KAVRIN | kavpcie.cpp |SetPCIECardInfo | idx = 12 val = 127"));
  EXPECT_EQ(fpgasim::card(9)->register_writes(), (std::vector<std::pair<int, int>>{{0x0C, 0x7F}}));
  // Register writes go out on channel 0, not on the data or control channel of the handle, with a
  // timeout of 10 seconds.
  EXPECT_EQ(fpgasim::sends(9, 0).back().timeout_ms, 10000);

  SetPCIECardInfo(kavtest::FakeHandle(0x1234), 1, 2);  // a USB camera's handle
  SetPCIECardInfo(kavtest::FakeHandle(0x9999), 1, 2);  // no slot
  SetPCIECardInfo(nullptr, 1, 2);
  // Still the one send from the first call: the USB handle, the unknown one and null were all
  // ignored.
  EXPECT_EQ(fpgasim::sends(9).size(), 1u);

  // Slot 2 points at the local pcie, which ends with this test. Both handles are cleared so that
  // no later code finds them in the table.
  cydev[2].handle = nullptr;
  cydev[3].handle = nullptr;
}
