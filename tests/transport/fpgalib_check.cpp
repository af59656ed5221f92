// Our card layer over the driver's device node (src/transport/fpgalib), checked on its
// own: this binary links the real layer, not the simulated card, with the node moved to
// "kavrin-fpga" in the current directory. Each case runs in a fresh directory of its
// own. The driver is played by this file's ioctl, which answers our requests when a
// case switches it on and passes every other request to the kernel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "transport/fpga.h"
#include "transport/fpgalib/fpga_node_abi.h"

using namespace fpganode;

namespace {

struct FakeDriver {
  bool on = false;
  fpga_ioc_list list{};
  int list_result = 0;
  int xfer_result = 0;  // what send and receive answer
  std::vector<std::pair<unsigned long, fpga_ioc_xfer>> xfers;
  std::vector<uint32_t> resets;
};

FakeDriver g_driver;

}  // namespace

// The layer's calls of ioctl land here (the definition in the program comes first).
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (!g_driver.on) return int(syscall(SYS_ioctl, fd, request, arg));
  if (request == FPGA_IOC_LIST) {
    std::memcpy(arg, &g_driver.list, sizeof g_driver.list);
    return g_driver.list_result;
  }
  if (request == FPGA_IOC_SEND || request == FPGA_IOC_RECV) {
    g_driver.xfers.emplace_back(request, *static_cast<fpga_ioc_xfer *>(arg));
    return g_driver.xfer_result;
  }
  if (request == FPGA_IOC_RESET) {
    g_driver.resets.push_back(*static_cast<uint32_t *>(arg));
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

namespace {

namespace fs = std::filesystem;

class FpgaNode : public ::testing::Test {
 protected:
  void SetUp() override {
    g_driver = FakeDriver{};
    home_ = fs::current_path();
    std::string tmpl = (home_ / "case.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  // A node that opens; whether a driver answers on it is up to the case.
  void make_node() { close(open(KAVRIN_FPGA_NODE, O_CREAT | O_RDWR, 0600)); }
  // A driver that knows the cards 3 (5 channels) and 4 (3 channels).
  void two_cards() {
    make_node();
    g_driver.on = true;
    g_driver.list.count = 2;
    g_driver.list.card[0] = {3, 5, 0x10EE, 0x7024, "card-a"};
    g_driver.list.card[1] = {4, 3, 0x10EE, 0x7028, "card-b"};
  }

  fs::path home_, dir_;
};

TEST_F(FpgaNode, NoNodeMeansNoDriver) {
  fpga_info_list l{};
  l.num_fpgas = 42;
  EXPECT_NE(fpga_list(&l), 0);
  EXPECT_EQ(l.num_fpgas, 42);  // left as it was
  EXPECT_EQ(fpga_open(0), nullptr);
}

// A node that is not our driver (it refuses the requests) must read as no driver.
TEST_F(FpgaNode, NodeWithoutOurDriverMeansNoDriver) {
  make_node();
  fpga_info_list l{};
  EXPECT_NE(fpga_list(&l), 0);
  EXPECT_EQ(fpga_open(0), nullptr);
  g_driver.on = true;
  g_driver.list_result = -1;
  EXPECT_NE(fpga_list(&l), 0);
  EXPECT_EQ(fpga_open(0), nullptr);
  EXPECT_NE(fpga_list(nullptr), 0);
}

// A driver that knows more than 5 cards, with a name filling its whole field, must not
// make the list claim entries it does not hold or leave a name unterminated.
TEST_F(FpgaNode, ListClampsTheCountAndTerminatesNames) {
  make_node();
  g_driver.on = true;
  g_driver.list.count = 7;
  for (uint32_t i = 0; i < FPGA_MAX_CARDS; ++i) {
    g_driver.list.card[i] = {10 + i, 4, 0x10EE, 0x7000 + i, {}};
    std::memset(g_driver.list.card[i].name, 'a' + int(i), FPGA_NAME_LEN);
  }
  g_driver.list.card[1].channels = 0xFFFFFFFFu;
  fpga_info_list l;
  std::memset(&l, 0xAB, sizeof l);
  ASSERT_EQ(fpga_list(&l), 0);
  EXPECT_EQ(l.num_fpgas, FPGA_MAX_CARDS);
  for (int i = 0; i < FPGA_MAX_CARDS; ++i) {
    EXPECT_EQ(l.id[i], 10 + i);
    EXPECT_EQ(l.did[i], 0x7000 + i);
    EXPECT_EQ(std::string(l.name[i]), std::string(FPGA_NAME_LEN - 1, char('a' + i)));
  }
  EXPECT_EQ(l.channels[1], INT_MAX);

  // Fewer cards: the entries past the count are zero, whatever the driver left there.
  g_driver.list.count = 1;
  ASSERT_EQ(fpga_list(&l), 0);
  EXPECT_EQ(l.num_fpgas, 1);
  EXPECT_EQ(l.id[1], 0);
  EXPECT_EQ(l.name[1][0], '\0');
}

TEST_F(FpgaNode, OpenTakesOnlyListedCards) {
  two_cards();
  EXPECT_EQ(fpga_open(5), nullptr);
  fpga_handle *h = fpga_open(4);
  ASSERT_NE(h, nullptr);
  fpga_reset(h);
  EXPECT_EQ(g_driver.resets, std::vector<uint32_t>{4});
  fpga_close(h);
  fpga_close(nullptr);
  fpga_reset(nullptr);
}

TEST_F(FpgaNode, TransfersPassTheirArgumentsAndAnswerWords) {
  two_cards();
  fpga_handle *h = fpga_open(3);
  ASSERT_NE(h, nullptr);
  uint32_t buf[28] = {};

  g_driver.xfer_result = 28;
  EXPECT_EQ(fpga_send(h, 4, buf, 28, 2, 1, 10000), 28);
  EXPECT_EQ(fpga_recv(h, 4, buf, 28, 1000), 28);
  ASSERT_EQ(g_driver.xfers.size(), 2u);
  auto [req, s] = g_driver.xfers[0];
  EXPECT_EQ(req, FPGA_IOC_SEND);
  EXPECT_EQ(s.card, 3u);
  EXPECT_EQ(s.channel, 4u);
  EXPECT_EQ(s.data, reinterpret_cast<uintptr_t>(buf));
  EXPECT_EQ(s.words, 28u);
  EXPECT_EQ(s.offset, 2u);
  EXPECT_EQ(s.last, 1u);
  EXPECT_EQ(s.timeout_ms, 10000u);
  EXPECT_EQ(g_driver.xfers[1].first, FPGA_IOC_RECV);
  EXPECT_EQ(g_driver.xfers[1].second.timeout_ms, 1000u);

  // A driver answer above the request is cut to it; a failed request moves nothing.
  g_driver.xfer_result = 500;
  EXPECT_EQ(fpga_recv(h, 1, buf, 28, 1000), 28);
  g_driver.xfer_result = -1;
  EXPECT_EQ(fpga_send(h, 1, buf, 28, 0, 1, 1000), 0);
  g_driver.xfer_result = 3;
  EXPECT_EQ(fpga_recv(h, 1, buf, 28, -5), 3);
  EXPECT_EQ(g_driver.xfers.back().second.timeout_ms, 0u);
  fpga_close(h);
}

// Calls the layer must refuse before asking the driver anything.
TEST_F(FpgaNode, RefusedTransfersDoNotReachTheDriver) {
  two_cards();
  fpga_handle *h = fpga_open(4);  // channels 0..2
  ASSERT_NE(h, nullptr);
  g_driver.xfer_result = 8;
  uint32_t buf[8] = {};
  struct Case {
    const char *name;
    fpga_handle *h;
    int channel;
    void *data;
    int words;
    int destoff;
  };
  const Case cases[] = {
      {"null handle", nullptr, 0, buf, 8, 0},  {"channel past the card", h, 3, buf, 8, 0},
      {"negative channel", h, -1, buf, 8, 0},  {"null data", h, 0, nullptr, 8, 0},
      {"negative length", h, 0, buf, -8, 0},   {"zero length", h, 0, buf, 0, 0},
      {"negative offset", h, 0, buf, 8, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fpga_send(c.h, c.channel, c.data, c.words, c.destoff, 1, 100), 0);
    if (c.destoff == 0) {
      EXPECT_EQ(fpga_recv(c.h, c.channel, c.data, c.words, 100), 0);
    }
  }
  EXPECT_TRUE(g_driver.xfers.empty());
  fpga_close(h);
}

}  // namespace
