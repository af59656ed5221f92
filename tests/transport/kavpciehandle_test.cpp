// One camera on a channel pair of the simulated card: vendor commands byte for byte,
// the reply check, the time-outs, the register writes and their shadows, the card
// register reads, the memory upload, the identification reads and the start-up sequences.
#include "transport/kavpciehandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "transport/kavpcie_packets.h"
#include "transport/kavpciedevice.h"

using namespace pcietest;
using fpgasim::CameraModel;
using Pairs = std::vector<std::pair<int, int>>;

namespace {

// Drives a KAVPCIEHANDLE through an opened card to a simulated camera, and checks both ends: what
// the handle answers, stores and logs, and what the simulator recorded as sent and received. The
// fixture opens the card and wires the handle to it by hand; tests then set the camera's replies
// or arm a fault before making a call. Vendor commands and register-1 writes share the control
// channel, so several tests pick packets by kind or by position. The packet counters are globals,
// so tests either take a starting value or reset them first.
constexpr int kCard = 7;
constexpr int kCtrl = 2;  // the camera on the pair 1/2

// Values found in bytes 8..11 of a packet; SendsOfKind uses them to separate the packets that
// share a channel.
constexpr uint32_t kKindVendor = 0x7771;
constexpr uint32_t kKindRegs = 0x8881;
constexpr uint32_t kKindReg1 = 0x66666665;

// Each test gets its own camera model, card and handle, so sequence numbers start at 1 and the
// register shadows start at zero. The handle holds a plain pointer to the card; the card is
// declared first and therefore outlives it.
class Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    fpgasim::reset();
    fpgasim::set_cards({{kCard, 5, "fibre", 0x10EE, 0x7024}});
    camera = std::make_shared<CameraModel>();
    // The camera is attached by its data channel, 1; its commands travel on control channel 2,
    // which the handle is given below.
    fpgasim::attach_camera(kCard, 1, camera);
    ASSERT_NE(card.Open(kCard), nullptr);
    handle.card = &card;
    handle.data_ch = 1;
    handle.ctrl_ch = kCtrl;
  }

  // The vendor command the test expects on the wire, built from the packet rules.
  static Bytes VendorPacket(uint32_t seq, uint8_t request, uint16_t value, uint16_t index, const Bytes &data,
                            uint32_t kind = kKindVendor) {
    // 112 bytes are a 16-byte head, an 80-byte body and a 16-byte check group. The body's fields
    // start at byte 17 and its data at byte 24, which leaves 72 bytes for data before the check
    // group at 96.
    Bytes p = Packet(112, seq, kind, kCameraMagic);
    p[17] = request;
    p[18] = uint8_t(value), p[19] = uint8_t(value >> 8);
    p[20] = uint8_t(index), p[21] = uint8_t(index >> 8);
    p[22] = uint8_t(data.size()), p[23] = uint8_t(data.size() >> 8);
    std::copy(data.begin(), data.end(), p.begin() + 24);
    // Summed last, because the check word covers the head and the body as they finally stand.
    SumLast(p);
    return p;
  }

  // Builds a register-1 packet. Registers 10 to 15 have fixed places, each a pair of number and
  // value: register 10 uses bytes 16 and 17, register 14 bytes 24 and 25, register 15 bytes 26 and
  // 27. For another register the body stays zero. The first word is a constant 4, not a sequence
  // number.
  static Bytes Reg1Packet(int reg, uint8_t value) {
    Bytes p = Packet(48, 4, kKindReg1, kCameraMagic);
    if (reg >= 10 && reg <= 15) {
      p[16 + 2 * size_t(reg - 10)] = uint8_t(reg);
      p[17 + 2 * size_t(reg - 10)] = value;
    }
    SumLast(p);
    return p;
  }

  // Takes the index before the value, like VendCommand itself, while VendorPacket takes the value
  // before the index. Swapping them in one place only makes the comparison fail. The length sent
  // is the size of the data vector.
  uint32_t Vend(uint8_t request, uint16_t index, uint16_t value, const Bytes &data, uint8_t *reply,
                uint32_t timeout = 1000) {
    return handle.VendCommand(request, index, value, uint16_t(data.size()), data.data(), reply, timeout);
  }

  kavtest::UseClock<kavtest::ManualClock> clock;
  std::shared_ptr<CameraModel> camera;
  KAVPCIEDEVICE card;
  KAVPCIEHANDLE handle;
};

// Pads a reply with zeros to the 80 bytes that a vendor command hands back, so a whole reply
// buffer can be compared.
Bytes Body(std::initializer_list<uint8_t> head, size_t size = 80) {
  Bytes b(head);
  b.resize(size, 0);
  return b;
}

}  // namespace

// ---- Vendor commands --------------------------------------------------------------------

TEST_F(Camera, VendorCommandByteForByteWithItsSequenceNumber) {
  camera->set_reply(0xD1, 0x1234, Body({0xDE, 0xAD, 0xBE, 0xEF}));
  uint8_t reply[80];
  // Filled with a value the camera does not send, so that zeros found later prove the call wrote
  // them.
  memset(reply, 0xEE, sizeof reply);
  EXPECT_EQ(Vend(0xD1, 0x1234, 0xABCD, {0x11, 0x22, 0x33}, reply), 0u);
  EXPECT_EQ(Vend(0xD2, 0x0001, 0x0200, {}, reply), 0u);

  auto sent = SendsOfKind(kCard, kCtrl, kKindVendor);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data, VendorPacket(1, 0xD1, 0xABCD, 0x1234, {0x11, 0x22, 0x33}));
  EXPECT_EQ(sent[1].data, VendorPacket(2, 0xD2, 0x0200, 0x0001, {}));
  // Counted in 32-bit words: 112 / 4 = 28.
  EXPECT_EQ(sent[0].words, 28);
  EXPECT_EQ(sent[0].destoff, 0);
  EXPECT_EQ(sent[0].last, 1);
  EXPECT_EQ(sent[0].timeout_ms, 10000);
  EXPECT_TRUE(camera->rejected().empty());

  // The first command's reply body, then the second's (no reply set: zeros).
  uint8_t first[80];
  memset(first, 0xEE, sizeof first);
  // The second command wrote over the first one's reply, so the first is repeated into its own
  // buffer. The list in sent was taken earlier and still holds two packets.
  Vend(0xD1, 0x1234, 0, {}, first);
  EXPECT_EQ(Bytes(first, first + 80), Body({0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(Bytes(reply, reply + 80), Bytes(80, 0));
}

TEST_F(Camera, SeventyTwoDataBytesEndAtByteNinetyFive) {
  // The largest data a command takes: bytes 24 to 95 are filled, and byte 96 already belongs to
  // the check group. Values run from 0x80 to 0xC7, so a lost or shifted byte shows.
  Bytes data(72);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x80 + i);
  uint8_t reply[80];
  EXPECT_EQ(Vend(0xB9, 1, 2, data, reply), 0u);
  auto sent = SendsOfKind(kCard, kCtrl, kKindVendor);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, VendorPacket(1, 0xB9, 2, 1, data));
  ASSERT_EQ(camera->vendor_commands().size(), 1u);
  EXPECT_EQ(camera->vendor_commands()[0].data, data);
}

TEST_F(Camera, RegisterFourteenFramesEveryVendorCommand) {
  uint8_t reply[80];
  Vend(0xD5, 4, 0, Bytes(64), reply);
  // All sends of the channel are taken in order, because the place of the command matters:
  // register 14 gets 2, 0 and 1 before it, and 0 after it. The list of register writes alone would
  // not show where the command falls.
  auto sends = fpgasim::sends(kCard, kCtrl);
  ASSERT_EQ(sends.size(), 5u);
  EXPECT_EQ(sends[0].data, Reg1Packet(14, 2));
  EXPECT_EQ(sends[1].data, Reg1Packet(14, 0));
  EXPECT_EQ(sends[2].data, Reg1Packet(14, 1));
  EXPECT_EQ(Get32(sends[3].data, 8), kKindVendor);
  EXPECT_EQ(sends[4].data, Reg1Packet(14, 0));
  for (size_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(sends[i].timeout_ms, 1000);
  EXPECT_EQ(camera->reg1_writes(), (Pairs{{14, 2}, {14, 0}, {14, 1}, {14, 0}}));
}

// The first data byte (the low-level command code) decides the wait, never the caller.
TEST_F(Camera, ReceiveTimeOutChosenByTheFirstDataByte) {
  // Code 0xA0 waits 10 s and 0xA6 waits 2 s; the other codes tried, and a command without data,
  // wait 1 s. The last row has 0xA0 as its second byte and still gets 1 s.
  struct Case {
    Bytes data;
    uint32_t caller_timeout;
    long expected;
  } cases[] = {
      {{0xA0, 1}, 1, 10000}, {{0xA6}, 60000, 2000}, {{0xA1}, 10000, 1000}, {{}, 2000, 1000}, {{0x00, 0xA0}, 5, 1000},
  };
  uint8_t reply[80];
  for (const Case &c : cases) {
    kavtest::LogCapture log;
    Vend(0xD1, 0, 0, c.data, reply, c.caller_timeout);
    // The record grows over the loop, so the newest receive is the one of this row.
    auto recvs = fpgasim::recvs(kCard, kCtrl);
    ASSERT_FALSE(recvs.empty());
    EXPECT_EQ(recvs.back().timeout_ms, c.expected) << "first byte " << (c.data.empty() ? -1 : c.data[0]);
    EXPECT_EQ(recvs.back().words, 28);
    // The warning names the code and is expected just when the wait differs from 1000 ms. With no
    // data the code is printed as 0.
    bool warned = c.expected != 1000;
    char line[64];
    snprintf(line, sizeof line, "KAVRIN|PCIE|VendCommand|Recv| warning----timeout %2x", c.data.empty() ? 0 : c.data[0]);
    EXPECT_EQ(log.contains(line), warned);
  }
}

// A reply that does not pass its check, a stale one, a short one or none at all: the
// command still answers 0 and hands over what came.
TEST_F(Camera, FaultyRepliesAreLoggedAndHandedOver) {
  // The first 25 bytes are not zero, so a body cut after 16 bytes differs visibly from a whole
  // one.
  const Bytes body = Body({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25});
  camera->set_reply(0xD5, 9, body);
  // The short reply is 8 words, or 32 bytes: the 16-byte head and 16 bytes of body. Its check
  // group never arrives, so the check fails. A reply that is stale but otherwise whole passes the
  // check, and a missing reply counts as a failed one.
  struct Case {
    const char *name;
    std::function<void()> arm;
    size_t body_bytes;  // bytes of the body that arrive
    bool check_error;   // the reply's check word does not match what came
  } cases[] = {
      {"good", [] {}, 80, false},
      {"wrong check word", [&] { camera->corrupt_next_check(); }, 80, true},
      {"stale sequence number", [&] { camera->stale_next_seq(); }, 80, false},
      {"short reply", [] { fpgasim::short_recv(kCard, kCtrl, 8); }, 16, true},
      {"no reply", [] { fpgasim::drop_recv(kCard, kCtrl); }, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Armed right before the command, since the fault applies to the next reply.
    c.arm();
    kavtest::LogCapture log;
    uint8_t reply[80];
    memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(Vend(0xD5, 9, 0, Bytes(64), reply), 0u);
    Bytes expected(body.begin(), body.begin() + long(c.body_bytes));
    // Bytes that did not arrive are handed over as zeros; the 0xEE of the caller's buffer must not
    // remain.
    expected.resize(80, 0);
    EXPECT_EQ(Bytes(reply, reply + 80), expected);
    size_t crc_lines = 0, byte_lines = 0;
    for (const std::string &line : log.lines()) {
      // rfind with position 0 matches at the start of the line only, so this counts lines with
      // that prefix.
      crc_lines += line.rfind("KAVRIN|PCIE|VendCommand|pcie_ret crc Error", 0) == 0;
      byte_lines += line.rfind("KAVRIN|PCIE|VendCommand|0x", 0) == 0;
    }
    EXPECT_EQ(crc_lines, c.check_error ? 1u : 0u);
    EXPECT_EQ(byte_lines, c.check_error ? 112u : 0u);  // the whole reply, byte by byte
    EXPECT_EQ(log.contains("KAVRIN|PCIE|VendCommand  |pcie_ret Rec Error = 0"), c.body_bytes == 0);
  }
}

TEST_F(Camera, OlderVendorCommandFormWaitsOneSecondAndDoesNotCheck) {
  camera->set_reply(0xD5, 3, Body({9, 8, 7}));
  camera->corrupt_next_check();
  kavtest::LogCapture log;
  uint8_t reply[80];
  // Neither the data byte 0xA0, which gives VendCommand a 10 s wait, nor the caller's 30000
  // changes the wait here. The temporary Bytes lives until the call has returned.
  EXPECT_EQ(handle.VendCommand_NIOS_Read(0xD5, 3, 0, 1, Bytes{0xA0}.data(), reply, 30000), 0u);
  auto sent = SendsOfKind(kCard, kCtrl, 0x7770);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, VendorPacket(1, 0xD5, 0, 3, {0xA0}, 0x7770));
  EXPECT_EQ(fpgasim::recvs(kCard, kCtrl).back().timeout_ms, 1000);
  EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{9, 8, 7}));
  EXPECT_EQ(log.lines().front(),
            "KAVRIN|PCIE|VendCommand_NIOS_Read|Error : You should not use this anymore, PCIE_NIOS_READ_C is work the "
            "same as PCIE_NIOS_WRITE_C");
  // The check word was corrupted above, yet no line may report it, because this form does not
  // compare it.
  for (const std::string &line : log.lines()) EXPECT_EQ(line.find("crc Error"), std::string::npos) << line;
  EXPECT_EQ(camera->reg1_writes(), (Pairs{{14, 2}, {14, 0}, {14, 1}, {14, 0}}));
}

// ---- Refused arguments ---------------------------------------------------------------------

// Register numbers beyond the shadows and data beyond the packet used to be written
// past their arrays; they are refused before anything is sent or stored.
TEST_F(Camera, OutOfRangeArgumentsAreRefusedBeforeAnythingHappens) {
  uint8_t reply[80] = {};
  // One byte more than the 72 that fit in a packet body.
  Bytes data(73, 0x55);
  // The calls answer with different integer types; int64_t holds both KAVRIN_ERROR and -1
  // unchanged, so one table can serve them all.
  struct Case {
    const char *name;
    std::function<int64_t()> call;
    int64_t refused;
  } cases[] = {
      {"vendor data above 72", [&] { return int64_t{handle.VendCommand(0xD1, 0, 0, 73, data.data(), reply, 0)}; },
       int64_t{KAVRIN_ERROR}},
      {"vendor data missing", [&] { return int64_t{handle.VendCommand(0xD1, 0, 0, 4, nullptr, reply, 0)}; },
       int64_t{KAVRIN_ERROR}},
      {"reply missing", [&] { return int64_t{handle.VendCommand(0xD1, 0, 0, 0, nullptr, nullptr, 0)}; },
       int64_t{KAVRIN_ERROR}},
      {"older form, data above 72",
       [&] { return int64_t{handle.VendCommand_NIOS_Read(0xD1, 0, 0, 0xFFFF, data.data(), reply, 0)}; },
       int64_t{KAVRIN_ERROR}},
      {"register block, register 16", [&] { return int64_t{handle.WriteCameraRegister(16, 1)}; }, -1},
      {"register block, register 255", [&] { return int64_t{handle.WriteCameraRegister(255, 1)}; }, -1},
      {"register-1, register 16", [&] { return int64_t{handle.WriteCameraRegister1(16, 1)}; }, -1},
      {"card register 48", [&] { return int64_t{handle.WriteCameraRegister2(48, 0)}; }, -1},
      {"card block without output", [&] { return int64_t{handle.vendRXD_PCIE_REG(nullptr)}; }, -1},
      {"upload without data", [&] { return int64_t{handle.vendTXD_EMMCDDR(16, 0, nullptr)}; }, -1},
      {"camera id without output", [&] { return int64_t{handle.GetCamID(nullptr)}; }, int64_t{KAVRIN_ERROR}},
      {"ids without outputs", [&] { return int64_t{handle.GetCameraVIDPID(nullptr, nullptr)}; },
       int64_t{KAVRIN_ERROR}},
      {"name without room", [&] { return int64_t{handle.GetCameraName(reinterpret_cast<char *>(reply), 0)}; },
       int64_t{KAVRIN_ERROR}},
      {"firmware without output", [&] { return int64_t{handle.GetFirmwareVersion(nullptr)}; },
       int64_t{KAVRIN_ERROR}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before each row, so a different text afterwards proves that this call stored its
    // own error.
    PutLastErrorInfo("none");
    kavtest::LogCapture log;
    EXPECT_EQ(c.call(), c.refused);
    EXPECT_STRNE(GetLastErrorInfo(), "none");
    bool error_line = false;
    for (const std::string &line : log.lines()) error_line |= line.rfind("KAVRINERROR | kavpciehandle.cpp | ", 0) == 0;
    EXPECT_TRUE(error_line);
  }
  EXPECT_TRUE(fpgasim::sends(kCard).empty());
  // A refused command uses up no sequence number, so the next accepted one would still be number
  // 1.
  EXPECT_EQ(handle.cmd_seq, 0u);
  EXPECT_EQ(Bytes(handle.reg_shadow, handle.reg_shadow + 16), Bytes(16, 0));
  EXPECT_EQ(Bytes(handle.reg1_shadow, handle.reg1_shadow + 16), Bytes(16, 0));
}

// ---- Camera registers ------------------------------------------------------------------------

TEST_F(Camera, RegisterBlockCarriesTheWholeShadow) {
  // Written first so that the second block can show register 3 carried along from the shadow. The
  // answer 12 is the packet's 48 bytes in words.
  EXPECT_EQ(handle.WriteCameraRegister(3, 7), 12);
  kavtest::LogCapture log;
  EXPECT_EQ(handle.WriteCameraRegister(5, 1), 12);  // register 5 also sets register 0

  auto sent = SendsOfKind(kCard, kCtrl, kKindRegs);
  ASSERT_EQ(sent.size(), 2u);
  // This kind has a constant first word in place of a sequence number. The head's bytes add up to
  // 1017 and the body's to 1 + 7 + 1 = 9, so the check word is 1026, or 0x402, stored as 02 04 00
  // 00 in bytes 44 to 47.
  Bytes expected = Packet(48, 0x40404040, kKindRegs, kCameraMagic);
  expected[16 + 0] = 1;
  expected[16 + 3] = 7;
  expected[16 + 5] = 1;
  SumLast(expected);
  EXPECT_EQ(sent[1].data, expected);
  EXPECT_EQ(sent[1].words, 12);
  EXPECT_EQ(sent[1].timeout_ms, 25000);
  EXPECT_EQ(handle.reg_shadow[0], 1);
  EXPECT_EQ(camera->register_blocks().size(), 2u);
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|SwitchToUserFPGAIMG| try switch to user image"));
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|WriteCameraRegister|ctrl_ch = 2"));
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|WriteCameraRegister|Index 5 Value 1 ret 12"));
}

// Only registers 10..15 have a place in the packet; the others go out with an empty body.
TEST_F(Camera, RegisterOneWriteOfEachRegister) {
  for (int reg = 0; reg < 16; ++reg) {
    // A different value per register, so a value placed under the wrong number is noticed.
    uint8_t value = uint8_t(0xA0 + reg);
    EXPECT_EQ(handle.WriteCameraRegister1(uint8_t(reg), value), 12);
    auto sends = fpgasim::sends(kCard, kCtrl);
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.back().data, Reg1Packet(reg, value)) << "register " << reg;
    EXPECT_EQ(sends.back().timeout_ms, 1000);
    // The shadow is updated for registers 0 to 9 too, although their packets carry neither number
    // nor value.
    EXPECT_EQ(handle.reg1_shadow[reg], value);
  }
}

TEST_F(Camera, RegisterTenAndRegisterOnePacketsOnChannelTwoAreCounted) {
  uint32_t a = pcie_ddr_0A_counter, r1 = pcie_ddr_r1_counter;
  handle.WriteCameraRegister1(10, 1);
  handle.WriteCameraRegister1(11, 1);
  EXPECT_EQ(pcie_ddr_0A_counter, a + 1);
  EXPECT_EQ(pcie_ddr_r1_counter, r1 + 2);  // control channel 2

  // A camera on the pair 3/4 counts register 10 but sends nothing on channel 2.
  KAVPCIEHANDLE second;
  // Both handles use the same open card and differ in their channels. The register-10 counter
  // follows the register number, while the other counter follows the channel, so this write raises
  // just the first.
  second.card = &card;
  second.data_ch = 3;
  second.ctrl_ch = 4;
  second.WriteCameraRegister1(10, 0);
  EXPECT_EQ(pcie_ddr_0A_counter, a + 2);
  EXPECT_EQ(pcie_ddr_r1_counter, r1 + 2);
  EXPECT_EQ(fpgasim::sends(kCard, 4).size(), 1u);
}

TEST_F(Camera, RegisterInitPacketOnChannelTwo) {
  struct Case {
    uint8_t index;
    // An odd index of 1, 3 or 5 puts the value at byte 16 + index, so 3 gives 19. Indexes 2 and 0
    // still send a packet, with 1 in byte 16 and no value.
    int place;  // byte that carries the value; -1 none
  } cases[] = {{1, 17}, {3, 19}, {5, 21}, {2, -1}, {0, -1}};
  for (const Case &c : cases) {
    EXPECT_EQ(handle.vendTXD_ODRA_REG_init1(c.index, 0x3C), 12);
    auto sends = fpgasim::sends(kCard, 2);
    Bytes expected = Packet(48, 4, kKindRegs, kCameraMagic);
    expected[16] = 1;
    if (c.place >= 0) expected[size_t(c.place)] = 0x3C;
    SumLast(expected);
    EXPECT_EQ(sends.back().data, expected) << "index " << int(c.index);
    EXPECT_EQ(sends.back().timeout_ms, 1000);
  }
  EXPECT_EQ(camera->init_packets(), 5);
}

// ---- Card registers through the camera ------------------------------------------------------

TEST_F(Camera, CardRegisterReadAnswersOneRegister) {
  auto model = fpgasim::card(kCard);
  // Register 47 is the last one that can be read; 48 is refused. Register 0 was not set and reads
  // as 0.
  model->set_register(7, 0x42);
  model->set_register(47, 0x99);
  EXPECT_EQ(handle.WriteCameraRegister2(7, 0), 0x42);
  EXPECT_EQ(handle.WriteCameraRegister2(47, 0), 0x99);
  EXPECT_EQ(handle.WriteCameraRegister2(0, 0), 0);

  auto sends = fpgasim::sends(kCard, 0);
  ASSERT_EQ(sends.size(), 3u);
  // The request does not name the register: the whole block is read and the handle picks one byte
  // out of it. The packet has no check word and its first word is 0.
  EXPECT_EQ(sends[0].data, Packet(32, 0, 0x5555, kCardMagic));
  EXPECT_EQ(sends[0].words, 8);
  EXPECT_EQ(sends[0].timeout_ms, 25000);
  auto recvs = fpgasim::recvs(kCard, 0);
  ASSERT_EQ(recvs.size(), 3u);
  // 16 words are 64 bytes: the 48 registers and 16 bytes more.
  EXPECT_EQ(recvs[0].words, 16);
  EXPECT_EQ(recvs[0].timeout_ms, 25000);
}

TEST_F(Camera, CardRegisterBlockNeedsTheCardMagic) {
  auto model = fpgasim::card(kCard);
  // Each register holds its number plus one, so no expected value is zero and a block copied from
  // the wrong offset fails.
  for (int r = 0; r < 48; ++r) model->set_register(r, uint8_t(r + 1));
  uint8_t out[48] = {};
  EXPECT_EQ(handle.vendRXD_PCIE_REG(out), 0);
  for (int r = 0; r < 48; ++r) EXPECT_EQ(out[r], r + 1);
  EXPECT_EQ(fpgasim::recvs(kCard, 0).back().timeout_ms, 2000);
  EXPECT_EQ(fpgasim::sends(kCard, 0).back().timeout_ms, 2000);

  model->set_reply_magic(0x01020304);
  // Filled again, so the last check can show that a refused reply leaves the caller's buffer
  // alone.
  memset(out, 0xEE, sizeof out);
  kavtest::LogCapture log;
  EXPECT_EQ(handle.vendRXD_PCIE_REG(out), -1);
  EXPECT_STREQ(GetLastErrorInfo(), "PcieDev Recv() gets wrong head data.");
  EXPECT_TRUE(log.contains("KAVRINERROR | kavpciehandle.cpp | vendRXD_PCIE_REG | PcieDev Recv() gets wrong head data."));
  EXPECT_EQ(out[0], 0xEE);
}

TEST_F(Camera, CardRegisterWriteThroughTheCamera) {
  kavtest::LogCapture log;
  // The answer is 8 words, as for SetCardInfo on the device, but this path waits 25 s instead of
  // 10 s and logs nothing.
  EXPECT_EQ(handle.WritePCIE_FPGA_REG(3, 0x44), 8);
  EXPECT_EQ(fpgasim::card(kCard)->register_writes(), (Pairs{{3, 0x44}}));
  EXPECT_EQ(fpgasim::sends(kCard, 0).back().timeout_ms, 25000);
  EXPECT_TRUE(log.lines().empty());
}

// ---- Memory upload ---------------------------------------------------------------------------

TEST_F(Camera, UploadIsPreparedAndSentInPieces) {
  Bytes data(8192);
  // Neighbouring bytes differ by 7, so a copy shifted by one byte would not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
  kavtest::LogCapture log;
  // The buffer is the data plus 2080 bytes: 8192 + 2080 = 10272 bytes, or 2568 words. Pieces hold
  // 8192 bytes, which gives one whole piece of 2048 words and a tail of 520, and the answer is the
  // sum of the words sent.
  EXPECT_EQ(handle.vendTXD_EMMCDDR(uint32_t(data.size()), 0xCAFE, data.data()), 2048 + 520);

  // The four FPGA register writes, 150 ms between the third and the fourth.
  auto commands = camera->vendor_commands();
  ASSERT_EQ(commands.size(), 4u);
  // Pairs of index and value, in the order they must be sent. The order is compared entry by
  // entry, so two exchanged writes fail.
  const std::pair<int, int> expected_regs[] = {{1, 0}, {63, 1}, {1, 1}, {63, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(commands[i].request, 0xB9);
    EXPECT_EQ(commands[i].index, expected_regs[i].first);
    EXPECT_EQ(commands[i].value, expected_regs[i].second);
    EXPECT_EQ(commands[i].data, Bytes{0});
  }
  EXPECT_EQ(clock->slept_us(), 150'000u);
  // After the last command's own pulse: 14 = 1, 2, 0, 1, the upload, and 14 = 0.
  Pairs writes = camera->reg1_writes();
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(Pairs(writes.end() - 5, writes.end()), (Pairs{{14, 1}, {14, 2}, {14, 0}, {14, 1}, {14, 0}}));

  auto pieces = SendsOfKind(kCard, 2, 0x1111);
  ASSERT_EQ(pieces.size(), 1u);  // the head is in the first piece only
  auto sends = fpgasim::sends(kCard, 2);
  std::vector<int> words;
  for (const auto &s : sends) {
    // Told apart by size, as the later piece has no head to read a kind from: register-1 packets
    // have 12 words and vendor commands 28.
    if (s.words < 520) continue;  // the register-1 writes and vendor commands
    words.push_back(s.words);
    EXPECT_EQ(s.timeout_ms, 25000);
  }
  EXPECT_EQ(words, (std::vector<int>{2048, 520}));

  ASSERT_EQ(camera->uploads().size(), 1u);
  const fpgasim::Upload upload = camera->uploads()[0];
  // The data starts right after the 16-byte head. The remaining 2064 bytes are expected as zeros,
  // with no check word at the end.
  Bytes expected = Packet(8192 + 2080, 0xCAFE, 0x1111, kCameraMagic);
  std::copy(data.begin(), data.end(), expected.begin() + 16);
  EXPECT_EQ(upload.buffer, expected);
  EXPECT_EQ(upload.pieces, 2);
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE | vendTXD_EMMCDDR | send_count = 1 tail_length = 2080"));
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE | vendTXD_EMMCDDR | total_send_length = 2568"));
}

TEST_F(Camera, UploadOfWholePiecesHasNoTail) {
  // 14304 data bytes plus 2080 make 16384, exactly two pieces of 8192. The answer is then 4096
  // words, and no empty third piece may follow.
  Bytes data(8192 * 2 - 2080, 0x5A);
  EXPECT_EQ(handle.vendTXD_EMMCDDR(uint32_t(data.size()), 1, data.data()), 4096);
  ASSERT_EQ(camera->uploads().size(), 1u);
  EXPECT_EQ(camera->uploads()[0].pieces, 2);
  EXPECT_EQ(camera->uploads()[0].buffer.size(), 8192u * 2);
}

// ---- Identification ----------------------------------------------------------------------------

TEST_F(Camera, IdentificationReads) {
  // Sixteen different bytes, so a reversed or shifted copy cannot pass.
  Bytes id = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  camera->set_reply(0xD5, 9, id);
  camera->set_reply(0xD5, 4, Body({0x66, 0x18, 0xC4, 0x14, 1}));
  Bytes status(80, 0);
  status[46] = 3;
  camera->set_reply(0xD2, 0, status);
  camera->set_reply(0xC2, 0, Body({23, 4, 17, 0, 0, 0, 0}));

  uint8_t out[16] = {};
  EXPECT_EQ(handle.GetCamID(out), 0u);
  EXPECT_EQ(Bytes(out, out + 16), id);

  uint16_t vid = 0, pid = 0;
  // One call sends two commands: 0xD5 with index 4 gives the ids and the colour flag, and 0xD2
  // gives the status block whose byte 46 ends up in eeprom_mode. The ids are read high byte first:
  // 0x66, 0x18 becomes 0x6618.
  EXPECT_EQ(handle.GetCameraVIDPID(&vid, &pid), 0u);
  EXPECT_EQ(vid, 0x6618);
  EXPECT_EQ(pid, 0xC414);
  EXPECT_EQ(handle.is_color, 1);
  EXPECT_EQ(handle.eeprom_mode, 3);
  EXPECT_EQ(handle.vid, 0);  // the scan stores the ids, not the read

  // The fourth byte is a guard: the call writes three version bytes, so callers need room for just
  // three.
  uint8_t version[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(handle.GetFirmwareVersion(version), 0u);
  EXPECT_EQ(Bytes(version, version + 4), (Bytes{23, 4, 17, 0xEE}));

  // Every read: request, index, value 0 and 64 zero data bytes.
  auto commands = camera->vendor_commands();
  struct Expected {
    uint8_t request;
    uint16_t index;
  } expected[] = {{0xD5, 9}, {0xD5, 4}, {0xD2, 0}, {0xC2, 0}};
  ASSERT_EQ(commands.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(commands[i].request, expected[i].request);
    EXPECT_EQ(commands[i].index, expected[i].index);
    EXPECT_EQ(commands[i].value, 0);
    EXPECT_EQ(commands[i].data, Bytes(64, 0));
  }
}

TEST_F(Camera, ColourFlagFromEitherRead) {
  struct Case {
    uint8_t vidpid_byte4, firmware_byte6, colour;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {2, 2, 0}};
  // The flag is set by a byte equal to 1 in either reply; 2 does not count. In the row 1, 0 the
  // later firmware read leaves the flag set, so each row needs a new handle.
  for (const Case &c : cases) {
    KAVPCIEHANDLE h;
    h.card = &card;
    h.ctrl_ch = kCtrl;
    camera->set_reply(0xD5, 4, Body({0x66, 0x18, 0xC4, 0x14, c.vidpid_byte4}));
    camera->set_reply(0xC2, 0, Body({23, 4, 17, 0, 0, 0, c.firmware_byte6}));
    uint16_t vid, pid;
    uint8_t version[3];
    h.GetCameraVIDPID(&vid, &pid);
    h.GetFirmwareVersion(version);
    EXPECT_EQ(h.is_color, c.colour) << int(c.vidpid_byte4) << " " << int(c.firmware_byte6);
  }
}

// The name in the reply body need not end in it, and the caller's buffer may be smaller.
TEST_F(Camera, NameIsBoundedAndTerminated) {
  struct Case {
    std::string name;  // reply body text (no NUL added when it fills the body)
    size_t size;
    std::string expected;
  } cases[] = {
      {"KAVFUPMODRA", 64, "KAVFUPMODRA"},
      {"KAVFUPMODRA", 5, "KAVF"},
      {"KAVFUPMODRA", 1, ""},
      {std::string(80, 'A'), 128, std::string(80, 'A')},
      {std::string(80, 'B'), 32, std::string(31, 'B')},
  };
  for (const Case &c : cases) {
    camera->set_reply(0xD5, 3, Bytes(c.name.begin(), c.name.end()));
    // Eight extra bytes of '#' stand behind the size that is passed in, so a write past it can be
    // seen without leaving the vector.
    std::vector<char> out(c.size + 8, '#');
    kavtest::LogCapture log;
    // The size includes the closing NUL: 5 leaves room for "KAVF", and 1 gives an empty string. A
    // name of 80 letters fills the reply with no NUL, so its end must come from the reply's
    // length.
    EXPECT_EQ(handle.GetCameraName(out.data(), c.size), 0u);
    EXPECT_EQ(std::string(out.data()), c.expected) << c.name << " in " << c.size;
    for (size_t i = c.size; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written beyond the buffer at " << i;
    EXPECT_TRUE(log.contains("KAVRIN|PCIE|GetCameraName|" + c.name.substr(0, 80)));
    // The logged length is that of the name received, not of the shortened copy: with a buffer of
    // 5 the log still says 11.
    EXPECT_TRUE(log.contains("KAVRIN|PCIE|GetCameraName|string length " + std::to_string(std::min<size_t>(c.name.size(), 80))));
  }
}

// ---- Start-up sequences --------------------------------------------------------------------------

TEST_F(Camera, InitCameraResetsSwitchesAndStartsTheRegisters) {
  // Called alone first, so that its nine register-1 writes can be checked before InitCamera makes
  // nine more, for a total of 18 below.
  EXPECT_EQ(handle.InitCamera1(), 12);
  EXPECT_EQ(camera->reg1_writes(),
            (Pairs{{10, 1}, {10, 0}, {11, 0}, {11, 1}, {12, 1}, {12, 0}, {13, 0}, {14, 2}, {14, 0}}));

  EXPECT_EQ(handle.InitCamera(), 0);
  EXPECT_EQ(fpgasim::resets(kCard), 1);
  EXPECT_EQ(clock->slept_us(), 1'000'000u);
  using Regs = std::array<uint8_t, 16>;
  // The blocks InitCamera sends, as whole 16-register shadows: registers 0 and 5 set, then a
  // cleared shadow with register 0, then register 3 set to 1, and set back to 0. The shadow left
  // behind must equal the last block.
  Regs user{}, start{}, three{};
  user[0] = user[5] = 1;  // the switch to the user image
  start[0] = 1;           // after the switch the shadow starts empty
  three[0] = three[3] = 1;
  EXPECT_EQ(camera->register_blocks(), (std::vector<Regs>{user, start, three, start}));
  EXPECT_EQ(camera->reg1_writes().size(), 18u);
  EXPECT_EQ(Bytes(handle.reg_shadow, handle.reg_shadow + 16), Bytes(start.begin(), start.end()));
}

TEST_F(Camera, FrameMemoryResetCountsTheWritesThatWent) {
  // Zeroed first, so the counters can be compared with fixed numbers whatever earlier tests added
  // to these globals.
  handle.RstCMDCounter();
  EXPECT_EQ(pcie_ddr_0A_counter, 0u);
  EXPECT_EQ(pcie_ddr_r1_counter, 0u);
  handle.RstPCIEDDR();
  EXPECT_EQ(camera->reg1_writes(), (Pairs{{10, 1}, {10, 0}}));
  // One reset is two writes to register 10, 1 and then 0. They raise the pu and pd counters by one
  // each and the register-10 counter by two.
  EXPECT_EQ(pcie_ddr_pu_counter, 1u);
  EXPECT_EQ(pcie_ddr_pd_counter, 1u);
  EXPECT_EQ(pcie_ddr_0A_counter, 2u);

  // Zero words are accepted for the next two sends, so pu and pd must stay at 1: they count writes
  // that were sent, not attempts.
  fpgasim::short_send(kCard, kCtrl, 0, 2);  // neither write goes
  kavtest::LogCapture log;
  handle.RstPCIEDDR();
  EXPECT_EQ(pcie_ddr_pu_counter, 1u);
  EXPECT_EQ(pcie_ddr_pd_counter, 1u);
  EXPECT_TRUE(log.contains(
      "KAVRIN|PCIE|pcie_ddr RstPCIEDDR ++ warn [0]  -- [0]   --2 [0]  pu++ =[1]  pd-- =[1]"));

  handle.RstCMDCounter();
  EXPECT_EQ(pcie_ddr_pu_counter, 0u);
  EXPECT_EQ(pcie_ddr_pd_counter, 0u);
  EXPECT_EQ(pcie_ddr_0A_counter, 0u);
}

TEST_F(Camera, ControlDataAndFormatHelpers) {
  char out[64];
  memset(out, 0x11, sizeof out);
  // ReadData clears 64 bytes of the caller's buffer and answers 1, so the buffer must be at least
  // that large.
  EXPECT_EQ(handle.ReadData(out), 1);
  EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0));
  EXPECT_EQ(handle.ReadCtrl(out), 1);
  EXPECT_EQ(handle.WriteCtrl(out), 1);

  Bytes head(16, 0xFF);
  KAVPCIEHANDLE::FormatPCIECommHead(head.data(), 0x7771, 7, 42);
  Bytes expected = Packet(16, 42, 0x7771, kCameraMagic);
  expected.resize(16);
  // Packet writes 1 here for its own 16 bytes; the formatter is given the group count of the full
  // packet instead, 7 for 112 bytes.
  Put32(expected, 4, 7);
  EXPECT_EQ(head, expected);
  Bytes group(16, 0xFF);
  // The group is cleared and the check word goes into its last four bytes, lowest byte first.
  KAVPCIEHANDLE::FormatPCIECommCRC32(group.data(), 0x01020304);
  EXPECT_EQ(group, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1}));
}

// Catches a vendor-command body laid out in plain order, or data copied past its 80 bytes:
// request at 1, length at 6..7, data from 8, each 16-byte group byte-reversed.
TEST_F(Camera, CommandBodyStoresEachGroupByteReversed) {
  // 80 bytes of body and 16 of guard; the guard must still hold 0xEE afterwards.
  Bytes body(96, 0xEE);
  const uint8_t data[3] = {0xA1, 0xA2, 0xA3};
  KAVPCIEHANDLE::FormatPCIECommBody(body.data(), 0xD5, data, 3);
  Bytes expected(80, 0);
  // Plain offset n lands at 15 - n within the group: the request moves from 1 to 14, the length
  // from 6 to 9, and the data from 8..10 to 7..5. The recorded packets that VendorPacket describes
  // are in plain order, so the two layouts must not be mixed.
  const Bytes first = {0, 0, 0, 0, 0, 0xA3, 0xA2, 0xA1, 0, 3, 0, 0, 0, 0, 0xD5, 0};
  std::copy(first.begin(), first.end(), expected.begin());
  expected.resize(96, 0xEE);
  EXPECT_EQ(body, expected);

  // More data than a body holds: 72 bytes are taken and counted, nothing beyond byte 79.
  const Bytes long_data(100, 0x5A);
  std::fill(body.begin(), body.end(), 0xEE);
  KAVPCIEHANDLE::FormatPCIECommBody(body.data(), 0xD5, long_data.data(), 100);
  // 0x5A occurs in the data alone, so counting it gives the number of bytes taken: 80 less the 8
  // before the data.
  EXPECT_EQ(std::count(body.begin(), body.begin() + 80, 0x5A), 72);
  EXPECT_EQ(body[15 - 6], 72);  // the length's low byte, reversed within group 0
  EXPECT_EQ(Bytes(body.begin() + 80, body.end()), Bytes(16, 0xEE));
}

// The plain-function form is what the USB-style vendor requests call for a PCIe camera.
TEST_F(Camera, PlainFunctionFormAndRelease) {
  uint8_t data[64] = {0x42};
  uint8_t reply[80];
  camera->set_reply(0xD1, 2, Body({7}));
  EXPECT_EQ(kavrin_pcie_vend_command(&handle, 0xD1, 2, 3, 1, data, reply, 5000), 0u);
  EXPECT_EQ(reply[0], 7);
  // A null handle is answered with an error and is not used.
  EXPECT_EQ(kavrin_pcie_vend_command(nullptr, 0xD1, 2, 3, 1, data, reply, 5000), KAVRIN_ERROR);

  kavtest::LogCapture log;
  // The function takes ownership and deletes the handle; the destructor's log line is the proof,
  // and the caller must not use or delete the pointer again.
  kavrin_release_pcie_handle(new KAVPCIEHANDLE);
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|~KAVPCIEHANDLE()"));
}
