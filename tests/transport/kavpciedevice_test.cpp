// One opened PCIe card against the simulated card: information read, register writes,
// pack size, handle life and the channel-2 counter.
#include "transport/kavpciedevice.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "transport/kavpcie_packets.h"

using namespace pcietest;

namespace {

// Runs one KAVPCIEDEVICE against a simulated card. The fixture sets up the simulated card list,
// opens card 7 and keeps the card's model; a test then changes the model, calls the device and
// compares its fields, its answers and the packets the simulator recorded. Expected packets are
// built by the helpers in pcietest, so a change in layout shows as a byte difference.
constexpr int kCard = 7;

class Card : public ::testing::Test {
 protected:
  // The simulator is reset before the card is listed and opened, so records of an earlier test do
  // not count here. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    fpgasim::reset();
    fpgasim::set_cards({{kCard, 5, "fibre", 0x10EE, 0x7024}});
    model = fpgasim::card(kCard);
    ASSERT_NE(card.Open(kCard), nullptr);
  }

  // Declared before the card, so the manual clock is in place when the card is built and is
  // destroyed after it.
  kavtest::UseClock<kavtest::ManualClock> clock;
  std::shared_ptr<fpgasim::CardModel> model;
  KAVPCIEDEVICE card;
};

}  // namespace

TEST_F(Card, InformationRequestByteForByteAndTheFieldsOfItsReply) {
  model->set_versions(22, 12, 5, 3);
  model->set_pack_size(0x100000);
  model->set_frame_size(0x2000);
  ASSERT_EQ(card.GetCardInfo(), 0);
  ASSERT_EQ(card.GetCardInfo(), 0);

  auto sends = fpgasim::sends(kCard, 0);
  ASSERT_EQ(sends.size(), 2u);
  for (uint32_t seq : {1u, 2u}) {
    // 112 bytes are 7 groups of 16, so the second word of the head is 7. The first word is the
    // sequence number, which is why the read is made twice.
    Bytes expected = Packet(112, seq, 0x5555, kCardMagic);
    expected[22] = 64;  // length of the information asked for
    SumLast(expected);
    EXPECT_EQ(sends[seq - 1].data, expected) << "request " << seq;
  }
  EXPECT_EQ(card.card_ver[0], 22u);
  EXPECT_EQ(card.card_ver[3], 3u);
  EXPECT_EQ(card.card_pack_size, 0x100000);
  // The field holds one less than the card reports: 0x2000 is stored as 0x1FFF, and the zeros of a
  // lost reply give -1.
  EXPECT_EQ(card.card_frame_size, 0x2000 - 1);
  EXPECT_TRUE(card.IsOpen());
}

// A reply without the card magic is refused, but the fields are stored before the test.
TEST_F(Card, WrongMagicOrNoReplyAnswersMinusOne) {
  model->set_versions(23, 1, 2, 4);
  model->set_reply_magic(0x12345678);
  kavtest::LogCapture log;
  EXPECT_EQ(card.GetCardInfo(), -1);
  EXPECT_EQ(card.card_ver[0], 23u);
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|  Get Card Info Error "));

  model->set_reply_magic(kCardMagic);
  fpgasim::drop_recv(kCard, 0);
  EXPECT_EQ(card.GetCardInfo(), -1);
  EXPECT_EQ(card.card_ver[0], 0u);  // nothing came: zeros
  EXPECT_EQ(card.card_frame_size, -1);
}

TEST_F(Card, RegisterWriteAndPackSize) {
  kavtest::LogCapture log;
  // The answer counts 32-bit words: a 32-byte packet is 8.
  EXPECT_EQ(card.SetCardInfo(0x21, 0x9A), 8);
  auto sends = fpgasim::sends(kCard, 0);
  ASSERT_EQ(sends.size(), 1u);
  Bytes expected = Packet(32, 0, 0x3333, kCardMagic);
  const uint8_t fixed[8] = {0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x90, 0x01};
  std::copy(fixed, fixed + 8, expected.begin() + 16);
  expected[24] = 0x21;
  expected[25] = 0x9A;
  EXPECT_EQ(sends[0].data, expected);  // no check word
  EXPECT_EQ(sends[0].timeout_ms, 10000);
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|SetCardInfo --Card|Index 21 Value 9a ret 8"));

  card.pack_size = 0xF00000;
  card.SetCardPackSize(0x100000);
  std::vector<std::pair<int, int>> writes = model->register_writes();
  ASSERT_EQ(writes.size(), 5u);
  // The size goes out one byte per register, lowest first: 0x100000 becomes 0x00, 0x00, 0x10, 0x00
  // in registers 0 to 3. The first recorded write is the earlier one to 0x21, so it is skipped.
  EXPECT_EQ(std::vector(writes.begin() + 1, writes.end()),
            (std::vector<std::pair<int, int>>{{0, 0x00}, {1, 0x00}, {2, 0x10}, {3, 0x00}}));
  EXPECT_EQ(clock->slept_us(), 120'000u);
  EXPECT_EQ(card.pack_size, 0xF00000);  // the caller's to change
}

// A closed card that is deleted later must not close its handle a second time.
TEST_F(Card, CloseResetAndDestructionCloseTheHandleOnce) {
  card.Reset();
  EXPECT_EQ(fpgasim::resets(kCard), 1);

  auto closed = std::make_unique<KAVPCIEDEVICE>();
  ASSERT_NE(closed->Open(kCard), nullptr);
  closed->Close();
  // The fixture's own card stays open throughout, so the counts here come from the two local
  // devices.
  EXPECT_EQ(fpgasim::closes(kCard), 1);
  EXPECT_EQ(closed->IsOpen(), 1);  // unchanged by Close
  closed.reset();
  EXPECT_EQ(fpgasim::closes(kCard), 1);

  auto open = std::make_unique<KAVPCIEDEVICE>();
  ASSERT_NE(open->Open(kCard), nullptr);
  open.reset();
  EXPECT_EQ(fpgasim::closes(kCard), 2);
  EXPECT_EQ(fpgasim::misuses(), 0);
}

TEST_F(Card, ListAndTheCallsThatDoNothing) {
  fpga_info_list list{};
  EXPECT_EQ(card.Info(&list), 0);
  EXPECT_EQ(list.num_fpgas, 1);
  EXPECT_EQ(list.id[0], kCard);
  EXPECT_EQ(card.InitPCIECard(), 0);
  EXPECT_EQ(card.WritePcieCardRegister(1, 2), 0);
  EXPECT_EQ(card.VendCommand(1, 2, 3, 4, 5, nullptr, nullptr, 6), 0);
  EXPECT_TRUE(fpgasim::sends(kCard).empty());
}

TEST_F(Card, RegisterOnePacketsOnChannelTwoAreCounted) {
  // The counter is global and keeps its value between tests, so the checks compare with the value
  // at the start.
  uint32_t before = pcie_ddr_r1_counter;
  Bytes reg1 = Packet(48, 4, 0x66666665, kCameraMagic);
  Bytes other = Packet(48, 4, 0x8881, kCameraMagic);
  card.Send(2, reg1.data(), 12, 0, 1, 1000);
  card.Send(2, other.data(), 12, 0, 1, 1000);
  card.Send(4, reg1.data(), 12, 0, 1, 1000);
  EXPECT_EQ(pcie_ddr_r1_counter, before + 1);
  card.Send(2, reg1.data(), 12, 0, 1, 1000);
  EXPECT_EQ(pcie_ddr_r1_counter, before + 2);
}

TEST(CardFirmware, NewFirmwareFromYearAndMonth) {
  // The year decides first: 23.1 is new although its month is below 12, and 21.12 is not.
  struct Case {
    uint32_t year, month;
    bool is_new;
  } cases[] = {{22, 12, true}, {22, 11, false}, {23, 1, true}, {21, 12, false}, {0, 0, false}};
  for (const Case &c : cases) {
    KAVPCIEDEVICE card;
    card.card_ver[0] = c.year;
    card.card_ver[1] = c.month;
    EXPECT_EQ(card.IsNewFirmware(), c.is_new) << c.year << "." << c.month;
  }
}
