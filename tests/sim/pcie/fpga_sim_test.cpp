// The simulated PCIe cards: the six calls, the faults on demand and the packets the
// card and camera models answer. The packets here are built from the card protocol
// itself, and the check words computed here, so that the models are checked against
// the protocol rather than against themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/pcie/fpga_sim.h"

namespace {

using fpgasim::Bytes;

// A card with two camera pairs (channels 0..4) and one with a single pair.
const std::vector<fpgasim::CardInfo> kCards = {
    {7, 5, "fibre-a", 0x10EE, 0x7024},
    {9, 3, "fibre-b", 0x10EE, 0x7028},
};

class FpgaSim : public ::testing::Test {
 protected:
  void SetUp() override {
    fpgasim::reset();
    fpgasim::set_cards(kCards);
  }
  void TearDown() override { fpgasim::reset(); }
};

uint32_t sum(const Bytes &b, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += b[i];
  return s;
}

void le32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Bytes packet(size_t len, uint32_t word0, uint32_t kind, uint32_t magic) {
  Bytes p(len, 0);
  le32(p, 0, word0);
  le32(p, 4, uint32_t(len / 16));
  le32(p, 8, kind);
  le32(p, 12, magic);
  return p;
}

// The card information request: seven groups, the byte sum of bytes 0..95 last.
Bytes info_request(uint32_t seq) {
  Bytes p = packet(112, seq, 0x5555, 0x55EEAACC);
  p[22] = 64;
  le32(p, 108, sum(p, 96));
  return p;
}

// A vendor command: request, value, index, length and data, the byte sum last.
Bytes vendor_command(uint32_t seq, uint8_t request, uint16_t value, uint16_t index, const Bytes &data) {
  Bytes p = packet(112, seq, 0x7771, 0xAAEE3322);
  p[17] = request;
  p[18] = uint8_t(value), p[19] = uint8_t(value >> 8);
  p[20] = uint8_t(index), p[21] = uint8_t(index >> 8);
  p[22] = uint8_t(data.size()), p[23] = uint8_t(data.size() >> 8);
  std::copy(data.begin(), data.end(), p.begin() + 24);
  le32(p, 108, sum(p, 96));
  return p;
}

// A register-1 write of register r (10..15), or an all-zero body for any other.
Bytes reg1_write(int reg, uint8_t value) {
  Bytes p = packet(48, 4, 0x66666665, 0xAAEE3322);
  if (reg >= 10 && reg <= 15) {
    p[16 + 2 * size_t(reg - 10)] = uint8_t(reg);
    p[17 + 2 * size_t(reg - 10)] = value;
  }
  le32(p, 44, sum(p, 32));
  return p;
}

// CRC-32/MPEG-2 of a byte stream, bit by bit.
uint32_t mpeg2(const Bytes &b) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t byte : b) {
    c ^= uint32_t(byte) << 24;
    for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
  }
  return c;
}

// The vendor reply's check word: MPEG-2 over six groups, each group last byte first.
uint32_t reply_check(const Bytes &reply) {
  Bytes stream;
  for (size_t g = 0; g < 6; ++g)
    for (int i = 15; i >= 0; --i) stream.push_back(reply[g * 16 + size_t(i)]);
  return mpeg2(stream);
}

int send(fpga_handle *h, int ch, const Bytes &p, int last = 1, long timeout = 1000) {
  return fpga_send(h, ch, p.data(), int(p.size() / 4), 0, last, timeout);
}

Bytes recv(fpga_handle *h, int ch, int words, int *got = nullptr, long timeout = 1000) {
  Bytes b(size_t(words) * 4, 0);
  int n = fpga_recv(h, ch, b.data(), words, timeout);
  if (got) *got = n;
  b.resize(size_t(n) * 4);
  return b;
}

TEST(FpgaSimChecks, CheckWordHelpersFollowTheRules) {
  // The published check value of CRC-32/MPEG-2 keeps the test's own CRC honest.
  EXPECT_EQ(mpeg2(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x0376E6E7u);
  Bytes r(96);
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i * 37 + 5);
  EXPECT_EQ(fpgasim::reply_crc(r.data(), 6), reply_check(r));
  EXPECT_EQ(fpgasim::reply_crc(r.data(), 0), 0xFFFFFFFFu);
  Bytes b{1, 2, 3};
  EXPECT_EQ(fpgasim::byte_sum(b.data(), b.size()), 6u);
}

TEST_F(FpgaSim, ListReportsTheInstalledCards) {
  fpgasim::set_cards({{7, 5, "a-name-longer-than-fifteen", 0x10EE, 0x7024}, {9, 3, "b", 1, 2}});
  fpga_info_list l;
  std::memset(&l, 0xAB, sizeof l);
  ASSERT_EQ(fpga_list(&l), 0);
  EXPECT_EQ(l.num_fpgas, 2);
  EXPECT_EQ(l.id[0], 7);
  EXPECT_EQ(l.channels[0], 5);
  EXPECT_STREQ(l.name[0], "a-name-longer-t");  // bounded to 15 characters and terminated
  EXPECT_EQ(l.vid[0], 0x10EE);
  EXPECT_EQ(l.did[0], 0x7024);
  EXPECT_EQ(l.id[1], 9);
  EXPECT_STREQ(l.name[1], "b");
  for (int i = 2; i < FPGA_MAX_CARDS; ++i) {
    EXPECT_EQ(l.id[i], 0);
    EXPECT_EQ(l.name[i][0], '\0');
  }
}

TEST_F(FpgaSim, ListFailureAndCountOverride) {
  fpga_info_list l{};
  l.num_fpgas = 42;
  fpgasim::fail_list(true);
  EXPECT_NE(fpga_list(&l), 0);
  EXPECT_EQ(l.num_fpgas, 42);  // untouched
  fpgasim::fail_list(false);
  EXPECT_NE(fpga_list(nullptr), 0);
  // A driver that reports more cards than the list holds, for the SDK's own clamp.
  fpgasim::set_listed_count(7);
  ASSERT_EQ(fpga_list(&l), 0);
  EXPECT_EQ(l.num_fpgas, 7);
  EXPECT_THROW(fpgasim::set_cards(std::vector<fpgasim::CardInfo>(6)), std::invalid_argument);
}

TEST_F(FpgaSim, OpenCloseAndHandleMisuse) {
  EXPECT_EQ(fpga_open(8), nullptr);  // not listed
  fpga_handle *a = fpga_open(7);
  fpga_handle *b = fpga_open(7);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(fpgasim::opens(7), 2);
  fpga_close(a);
  EXPECT_EQ(fpgasim::closes(7), 1);
  EXPECT_EQ(fpgasim::misuses(), 0);
  // A closed handle moves nothing and is counted, never read.
  uint32_t w = 0;
  EXPECT_EQ(fpga_send(a, 0, &w, 1, 0, 1, 10), 0);
  EXPECT_EQ(fpga_recv(a, 0, &w, 1, 10), 0);
  fpga_close(a);
  EXPECT_EQ(fpgasim::misuses(), 3);
  EXPECT_EQ(fpgasim::take_handle_misuses(), 3);
  EXPECT_EQ(fpgasim::closes(7), 1);
  fpga_close(nullptr);
  fpga_reset(nullptr);
  fpga_reset(b);
  EXPECT_EQ(fpgasim::resets(7), 1);
  fpga_close(b);
}

TEST_F(FpgaSim, OpenFailureOnDemand) {
  fpgasim::fail_open(9, true);
  EXPECT_EQ(fpga_open(9), nullptr);
  fpga_handle *h = fpga_open(7);
  EXPECT_NE(h, nullptr);
  fpga_close(h);
  fpgasim::fail_open(9, false);
  h = fpga_open(9);
  EXPECT_NE(h, nullptr);
  fpga_close(h);
  EXPECT_EQ(fpgasim::opens(9), 1);
}

TEST_F(FpgaSim, SendAndReceiveStayOnTheirChannel) {
  fpga_handle *h = fpga_open(7);
  fpgasim::queue_recv(7, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  fpgasim::queue_recv(7, 3, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});  // padded to two words
  int got = -1;
  EXPECT_EQ(recv(h, 3, 8, &got), (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0, 0, 0}));
  // A receive takes at most what it asks for; the rest stays for the next one.
  EXPECT_EQ(recv(h, 1, 2, &got), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(fpgasim::pending(7, 1), 1u);
  EXPECT_EQ(recv(h, 1, 8, &got), (Bytes{9, 10, 11, 12}));
  recv(h, 1, 8, &got, 2000);
  EXPECT_EQ(got, 0);  // nothing queued: the time-out ends the receive

  Bytes data{1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(fpga_send(h, 4, data.data(), 2, 3, 0, 25000), 2);
  auto s = fpgasim::sends(7, 4);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].words, 2);
  EXPECT_EQ(s[0].words_taken, 2);
  EXPECT_EQ(s[0].destoff, 3);
  EXPECT_EQ(s[0].last, 0);
  EXPECT_EQ(s[0].timeout_ms, 25000);
  EXPECT_EQ(s[0].data, data);
  auto r = fpgasim::recvs(7, 1);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].words, 8);
  EXPECT_EQ(r[2].words_given, 0);
  EXPECT_EQ(r[2].timeout_ms, 2000);
  EXPECT_TRUE(fpgasim::sends(9).empty());

  // Channels outside the card and negative lengths move nothing.
  EXPECT_EQ(fpga_send(h, 5, data.data(), 2, 0, 1, 10), 0);
  EXPECT_EQ(fpga_recv(h, -1, data.data(), 2, 10), 0);
  EXPECT_EQ(fpga_recv(h, 1, data.data(), -2, 10), 0);
  EXPECT_EQ(fpgasim::misuses(), 3);
  fpga_close(h);
}

TEST_F(FpgaSim, ResetKeepsScriptedData) {
  fpga_handle *h = fpga_open(9);
  fpgasim::queue_recv(9, 1, Bytes(16, 1));
  fpga_reset(h);
  EXPECT_EQ(fpgasim::resets(9), 1);
  EXPECT_EQ(fpgasim::pending(9, 1), 1u);
  fpga_close(h);
}

// Each transfer fault, once, on one channel: the next call after it is whole again.
TEST_F(FpgaSim, TransferFaultsOnDemand) {
  struct Case {
    const char *name;
    void (*arm)();
    int recv_words;  // what the faulty receive answers
    size_t left;     // messages still queued after it
  };
  const Case cases[] = {
      {"short receive", [] { fpgasim::short_recv(7, 2, 3); }, 3, 1},
      {"nothing received", [] { fpgasim::drop_recv(7, 2); }, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fpgasim::set_cards(kCards);
    fpga_handle *h = fpga_open(7);
    fpgasim::queue_recv(7, 2, Bytes(40, 0x11));
    fpgasim::queue_recv(7, 2, Bytes(40, 0x22));
    c.arm();
    int got = -1;
    Bytes first = recv(h, 2, 10, &got);
    EXPECT_EQ(got, c.recv_words);
    EXPECT_EQ(first, Bytes(size_t(c.recv_words) * 4, 0x11));
    EXPECT_EQ(fpgasim::pending(7, 2), c.left);  // the faulty message is gone
    EXPECT_EQ(recv(h, 2, 10, &got), Bytes(40, 0x22));
    fpga_close(h);
  }

  fpgasim::set_cards(kCards);
  fpga_handle *h = fpga_open(7);
  auto cam = std::make_shared<fpgasim::CameraModel>();
  fpgasim::attach_camera(7, 1, cam);
  fpgasim::short_send(7, 2, 5);
  Bytes p = reg1_write(14, 2);
  EXPECT_EQ(send(h, 2, p), 5);
  EXPECT_EQ(send(h, 2, p), 12);
  auto s = fpgasim::sends(7, 2);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].words_taken, 5);
  // The camera saw a cut packet and refused it; the whole one went through.
  EXPECT_EQ(cam->rejected().size(), 1u);
  EXPECT_EQ(cam->reg1_writes(), (std::vector<std::pair<int, int>>{{14, 2}}));
  fpga_close(h);
}

TEST_F(FpgaSim, CardAnswersTheInformationRequest) {
  auto card = fpgasim::card(7);
  card->set_versions(22, 12, 5, 3);
  card->set_pack_size(0x100000);
  card->set_temperature_code(0x0C00);
  card->set_frame_size(0x01234567);
  fpga_handle *h = fpga_open(7);
  ASSERT_EQ(send(h, 0, info_request(5)), 28);
  int got = 0;
  Bytes r = recv(h, 0, 28, &got);
  ASSERT_EQ(got, 28);
  EXPECT_EQ(get_le32(r, 0), 5u);
  EXPECT_EQ((Bytes{r[12], r[13], r[14], r[15]}), (Bytes{0xCC, 0xAA, 0xEE, 0x55}));
  EXPECT_EQ((Bytes{r[18], r[19], r[20], r[21]}), (Bytes{22, 12, 5, 3}));
  EXPECT_EQ(get_le32(r, 26), 0x100000u);
  EXPECT_EQ(r[34] | r[35] << 8, 0x0C00);
  EXPECT_EQ(get_le32(r, 36), 0x01234567u);
  EXPECT_EQ(card->info_requests(), 1);

  // A card answering with another magic, for the SDK's rejection of the card.
  card->set_reply_magic(0x55EEAACD);
  send(h, 0, info_request(6));
  r = recv(h, 0, 28, &got);
  EXPECT_EQ(r[12], 0xCD);

  // A request with a wrong check word is not answered.
  Bytes bad = info_request(7);
  bad[108] ^= 1;
  send(h, 0, bad);
  recv(h, 0, 28, &got);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(card->rejected().size(), 1u);
  fpga_close(h);
}

TEST_F(FpgaSim, CardRegisterWriteAndRead) {
  fpga_handle *h = fpga_open(9);
  Bytes w = packet(32, 0, 0x3333, 0x55EEAACC);
  const uint8_t fixed[8] = {0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x90, 0x01};
  std::copy(fixed, fixed + 8, w.begin() + 16);
  w[24] = 2;
  w[25] = 0x10;
  ASSERT_EQ(send(h, 0, w), 8);
  EXPECT_EQ(fpgasim::card(9)->reg(2), 0x10);
  EXPECT_EQ(fpgasim::card(9)->register_writes(), (std::vector<std::pair<int, int>>{{2, 0x10}}));

  fpgasim::card(9)->set_register(47, 0x5A);
  send(h, 0, packet(32, 0, 0x5555, 0x55EEAACC));
  int got = 0;
  Bytes r = recv(h, 0, 16, &got);
  ASSERT_EQ(got, 16);
  EXPECT_EQ((Bytes{r[12], r[13], r[14], r[15]}), (Bytes{0xCC, 0xAA, 0xEE, 0x55}));
  EXPECT_EQ(r[16 + 2], 0x10);
  EXPECT_EQ(r[16 + 47], 0x5A);
  fpga_close(h);
}

TEST_F(FpgaSim, CameraAnswersVendorCommandsWithTheReplyCheckWord) {
  auto cam = std::make_shared<fpgasim::CameraModel>();
  cam->set_reply(0xD5, 4, {0x66, 0x18, 0xC4, 0x14, 1});
  fpgasim::attach_camera(7, 3, cam);
  fpga_handle *h = fpga_open(7);

  Bytes data(64, 0);
  data[0] = 0xA6;
  ASSERT_EQ(send(h, 4, vendor_command(1, 0xD5, 0, 4, data), 1, 10000), 28);
  int got = 0;
  Bytes r = recv(h, 4, 28, &got);
  ASSERT_EQ(got, 28);
  EXPECT_EQ(get_le32(r, 0), 1u);
  EXPECT_EQ((Bytes{r[16], r[17], r[18], r[19], r[20], r[21]}), (Bytes{0x66, 0x18, 0xC4, 0x14, 1, 0}));
  EXPECT_EQ(get_le32(r, 108), reply_check(r));
  auto cmds = cam->vendor_commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].request, 0xD5);
  EXPECT_EQ(cmds[0].index, 4);
  EXPECT_EQ(cmds[0].length, 64);
  EXPECT_EQ(cmds[0].data, data);

  // Unknown requests get a zero body; a handler can answer them instead.
  send(h, 4, vendor_command(2, 0xC2, 0, 0, data));
  r = recv(h, 4, 28, &got);
  EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 96), Bytes(80, 0));
  cam->set_vendor_handler([](const fpgasim::VendorCommand &c) { return Bytes{c.request, uint8_t(c.value)}; });
  send(h, 4, vendor_command(3, 0xC2, 9, 0, data));
  r = recv(h, 4, 28, &got);
  EXPECT_EQ(r[16], 0xC2);
  EXPECT_EQ(r[17], 9);
  EXPECT_EQ(get_le32(r, 108), reply_check(r));

  // Wrong check word and data longer than the body holds: refused, not answered.
  Bytes bad = vendor_command(4, 0xD5, 0, 4, data);
  bad[108] ^= 1;
  send(h, 4, bad);
  bad = vendor_command(4, 0xD5, 0, 4, data);
  bad[22] = 73;
  le32(bad, 108, sum(bad, 96));
  send(h, 4, bad);
  EXPECT_EQ(fpgasim::pending(7, 4), 0u);
  EXPECT_EQ(cam->rejected().size(), 2u);
  fpga_close(h);
}

// The two reply faults of a camera, each for one reply only.
TEST_F(FpgaSim, CameraReplyFaultsOnDemand) {
  auto cam = std::make_shared<fpgasim::CameraModel>();
  fpgasim::attach_camera(7, 1, cam);
  fpga_handle *h = fpga_open(7);
  Bytes data(64, 0);
  int got = 0;

  cam->corrupt_next_check();
  send(h, 2, vendor_command(10, 0xD2, 0, 0, data));
  Bytes r = recv(h, 2, 28, &got);
  EXPECT_NE(get_le32(r, 108), reply_check(r));
  send(h, 2, vendor_command(11, 0xD2, 0, 0, data));
  r = recv(h, 2, 28, &got);
  EXPECT_EQ(get_le32(r, 108), reply_check(r));

  cam->stale_next_seq();
  send(h, 2, vendor_command(12, 0xD2, 0, 0, data));
  r = recv(h, 2, 28, &got);
  EXPECT_EQ(get_le32(r, 0), 11u);
  EXPECT_EQ(get_le32(r, 108), reply_check(r));
  send(h, 2, vendor_command(13, 0xD2, 0, 0, data));
  r = recv(h, 2, 28, &got);
  EXPECT_EQ(get_le32(r, 0), 13u);
  fpga_close(h);
}

TEST_F(FpgaSim, CameraKeepsRegisterWrites) {
  auto cam = std::make_shared<fpgasim::CameraModel>();
  fpgasim::attach_camera(7, 3, cam);
  fpga_handle *h = fpga_open(7);
  for (uint8_t v : {2, 0, 1}) send(h, 4, reg1_write(14, v));
  send(h, 4, reg1_write(9, 1));  // outside 10..15: an all-zero body writes nothing
  EXPECT_EQ(cam->reg1_writes(), (std::vector<std::pair<int, int>>{{14, 2}, {14, 0}, {14, 1}}));
  EXPECT_EQ(cam->reg1()[14], 1);

  Bytes block = packet(48, 0x40404040, 0x8881, 0xAAEE3322);
  block[16 + 0] = 1;
  block[16 + 5] = 1;
  le32(block, 44, sum(block, 32));
  send(h, 4, block);
  auto blocks = cam->register_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][0], 1);
  EXPECT_EQ(blocks[0][5], 1);

  // The memory request carries the firmware's fixed trailer, not a sum; another trailer is
  // refused.
  Bytes mem = packet(48, 0x11223344, 0x66666665, 0xAAEE3322);
  mem[22] = 0x0D;
  mem[23] = 0xFF;
  le32(mem, 44, fpgasim::kFixedTrailer);
  send(h, 4, mem);
  EXPECT_EQ(cam->memory_requests(), std::vector<Bytes>{mem});
  EXPECT_TRUE(cam->rejected().empty());
  EXPECT_TRUE(fpgasim::sends(7, 3).empty());
  le32(mem, 44, fpgasim::kFixedTrailer + 1);
  send(h, 4, mem);
  EXPECT_EQ(cam->memory_requests().size(), 1u);
  EXPECT_EQ(cam->rejected().size(), 1u);
  fpga_close(h);
}

// Each memory read request queues the next chunk of the frame memory on the data channel;
// a clean packet (same head and trailer, another body) queues nothing.
TEST_F(FpgaSim, FrameMemoryServesOneChunkPerReadRequest) {
  auto cam = std::make_shared<fpgasim::CameraModel>();
  fpgasim::attach_camera(7, 3, cam);
  cam->set_frame_memory([](uint64_t n) { return n < 2 ? Bytes(8, uint8_t(0xA0 + n)) : Bytes{}; });
  fpga_handle *h = fpga_open(7);
  Bytes read = packet(48, 0x11223344, 0x66666665, 0xAAEE3322);
  read[22] = 0x0D;
  read[23] = 0xFF;
  le32(read, 44, fpgasim::kFixedTrailer);
  Bytes clean = read;
  clean[16] = 0x0A;
  send(h, 4, clean);
  EXPECT_EQ(fpgasim::pending(7, 3), 0u);
  for (int i = 0; i < 3; ++i) send(h, 4, read);
  EXPECT_EQ(cam->chunks_served(), 2u);
  uint8_t buf[8];
  ASSERT_EQ(fpga_recv(h, 3, buf, 2, 0), 2);
  EXPECT_EQ(buf[0], 0xA0);
  ASSERT_EQ(fpga_recv(h, 3, buf, 2, 0), 2);
  EXPECT_EQ(buf[7], 0xA1);
  EXPECT_EQ(fpga_recv(h, 3, buf, 2, 0), 0);

  fpgasim::card(7)->set_memory_fill(0x12345678);
  EXPECT_EQ(fpgasim::card(7)->reg(6), 0xCF);  // 0x2468ACF eight-byte units
  EXPECT_EQ(fpgasim::card(7)->reg(9), 0x02);
  fpga_close(h);
}

TEST_F(FpgaSim, UploadOnChannelTwoIsPutTogetherFromItsPieces) {
  auto cam = std::make_shared<fpgasim::CameraModel>();
  fpgasim::attach_camera(7, 1, cam);
  fpga_handle *h = fpga_open(7);
  // 8192 data bytes in a buffer of 8192 + 2080: one piece of 2048 words, one of 520.
  Bytes buf = packet(8192 + 2080, 0xABCD, 0x1111, 0xAAEE3322);
  for (size_t i = 16; i < 16 + 8192; ++i) buf[i] = uint8_t(i);
  EXPECT_EQ(fpga_send(h, 2, buf.data(), 2048, 0, 1, 25000), 2048);
  EXPECT_TRUE(cam->uploads().empty());
  EXPECT_EQ(fpga_send(h, 2, buf.data() + 8192, 520, 0, 1, 25000), 520);
  auto ups = cam->uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].head_word, 0xABCDu);
  EXPECT_EQ(ups[0].pieces, 2);
  EXPECT_EQ(ups[0].buffer, buf);
  // After the upload the channel takes packets again.
  send(h, 2, reg1_write(14, 0));
  EXPECT_EQ(cam->reg1_writes().size(), 1u);
  fpga_close(h);
}

TEST_F(FpgaSim, HandlerAnswersOnAnyChannel) {
  // A handler may reply on another channel of the card, or script through the control API.
  fpgasim::set_handler(7, 4, [](int, const Bytes &b, fpgasim::Outbox &out) {
    out.push(3, Bytes(b.rbegin(), b.rend()));
    fpgasim::queue_recv(7, 4, {9, 9, 9, 9});
  });
  fpga_handle *h = fpga_open(7);
  send(h, 4, Bytes{1, 2, 3, 4});
  int got = 0;
  EXPECT_EQ(recv(h, 3, 1, &got), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(recv(h, 4, 1, &got), (Bytes{9, 9, 9, 9}));
  fpga_close(h);
}

}  // namespace
