// The streaming camera model: periods of frame data and marker block, cut so that the
// transfer completing a frame ends with its marker block.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <vector>

#include "sim/device/stream_model.h"

namespace {

constexpr uint8_t kMarker[] = {0xEE, 0x11, 0xDD, 0x22};

TEST(StreamModel, PeriodsEndTransfersAtTheirMarkerAndFollowTheBudget) {
  sim::StreamModel model(0x82, 20000, {kMarker, kMarker + 4},
                         [](uint8_t *frame, uint32_t length, uint64_t seq) { std::memset(frame, int(seq), length); });
  std::vector<uint8_t> buf(16384);
  auto in = [&] { return model.in(0x82, buf, sim::Pipe::Bulk); };
  EXPECT_EQ(in().status, sim::Reply::kPending);  // no budget: nothing to send
  model.stream(2);
  for (uint64_t seq = 0; seq < 2; ++seq) {
    sim::Reply first = in();
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.length, 16384u);
    EXPECT_EQ(buf[0], seq);
    sim::Reply last = in();
    ASSERT_EQ(last.status, 0);
    ASSERT_EQ(last.length, 20004u - 16384u);
    EXPECT_EQ(buf[last.length - 5], seq);
    EXPECT_EQ(std::memcmp(buf.data() + last.length - 4, kMarker, 4), 0);
  }
  EXPECT_EQ(model.periods_begun(), 2u);
  EXPECT_EQ(in().status, sim::Reply::kPending);
  // Scripted pieces still come through once the budget is spent.
  model.push_in(0x82, {1, 2, 3});
  EXPECT_EQ(in().length, 3u);
  model.stream(sim::StreamModel::kEndless);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(in().status, 0);
}

// A period that ends in whole packets is followed by a zero-length packet, so that the
// transfer carrying its marker ends there and not in the next period.
TEST(StreamModel, PeriodOfWholePacketsEndsWithAZeroLengthPacket) {
  for (bool zlp : {true, false}) {
    SCOPED_TRACE(zlp);
    sim::StreamModel model(0x82, 1020, {kMarker, kMarker + 4}, nullptr);  // period 1024
    model.set_zero_length_packets(zlp);
    model.stream(2);
    std::vector<uint8_t> buf(16384);
    EXPECT_EQ(model.in(0x82, buf, sim::Pipe::Bulk).length, 1024u);
    EXPECT_EQ(model.in(0x82, buf, sim::Pipe::Bulk).length, zlp ? 0u : 1024u);
  }
}

// A fault injected while the stream runs reaches the next request: a scripted failure once,
// a stall until the host clears the halt. The stream then goes on where it was. A model whose
// stream answers before its script, or whose clear does nothing, fails here.
TEST(StreamModel, FaultsInjectedWhileStreamingReachTheNextRequest) {
  sim::StreamModel model(0x82, 20000, {kMarker, kMarker + 4},
                         [](uint8_t *frame, uint32_t length, uint64_t seq) { std::memset(frame, int(seq), length); });
  model.stream(sim::StreamModel::kEndless);
  std::vector<uint8_t> buf(16384);
  auto in = [&] { return model.serve_in(0x82, buf, sim::Pipe::Bulk); };
  ASSERT_EQ(in().length, 16384u);
  model.push_in_status(0x82, LIBUSB_ERROR_IO);
  EXPECT_EQ(in().status, LIBUSB_ERROR_IO);
  model.stall(0x82);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in().status, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(model.serve_clear_halt(0x82), 0);
  const sim::Reply rest = in();  // the rest of period 0, with its marker
  ASSERT_EQ(rest.status, 0);
  EXPECT_EQ(rest.length, 20004u - 16384u);
  EXPECT_EQ(std::memcmp(buf.data() + rest.length - 4, kMarker, 4), 0);
  EXPECT_EQ(buf[0], 0);
  ASSERT_EQ(in().status, 0);
  EXPECT_EQ(buf[0], 1);
}

// A camera with a FIFO sends at its own pace: a host that keeps up loses nothing and sees
// the periods as they were sent; a host that does not read for a while finds the FIFO full,
// and what the camera sent meanwhile is lost: a piece of a period and, here, its end with its
// short packet, so that the host sees that period run into a later one. A camera that waits
// for the host (the default pace) fails here.
TEST(StreamModel, FifoThatIsNotDrainedLosesDataAndTearsPeriods) {
  constexpr uint32_t kFrame = 20000, kPeriod = kFrame + 4;
  uint64_t now_us = 0;
  sim::StreamModel model(0x82, kFrame, {kMarker, kMarker + 4},
                         [](uint8_t *frame, uint32_t length, uint64_t seq) { std::memset(frame, int(seq), length); });
  model.set_fifo(30000, kPeriod, [&] { return now_us; });  // one period per millisecond
  model.stream(sim::StreamModel::kEndless);
  std::vector<uint8_t> buf(16384);
  auto in = [&] { return model.in(0x82, buf, sim::Pipe::Bulk); };
  // Reads the transfers of one period as the host sees it, up to the short packet: the
  // bytes, or what was there when the FIFO ran dry.
  auto period = [&] {
    std::vector<uint8_t> got;
    for (;;) {
      const sim::Reply r = in();
      if (r.status != 0) return got;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.length));
      if (r.length < buf.size()) return got;
    }
  };

  EXPECT_EQ(in().status, sim::Reply::kPending);  // nothing sent yet
  now_us = 1000;
  std::vector<uint8_t> p = period();
  ASSERT_EQ(p.size(), kPeriod);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(std::memcmp(p.data() + kFrame, kMarker, 4), 0);
  EXPECT_EQ(in().status, sim::Reply::kPending);
  EXPECT_EQ(model.lost(), 0u);

  // Five periods' time without a read: period 1 fits, period 2 only in part, 3 to 5 not at all.
  now_us = 6000;
  p = period();
  ASSERT_EQ(p.size(), kPeriod);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(model.lost(), uint64_t{kPeriod - (30000 - kPeriod)} + 3 * kPeriod);
  // Period 2's head waits for whole packets and runs on into period 6, whose end ends it.
  std::vector<uint8_t> head = period();
  EXPECT_EQ(head.size(), (30000 - kPeriod) / 1024 * 1024);
  now_us = 7000;
  std::vector<uint8_t> torn = period();
  torn.insert(torn.begin(), head.begin(), head.end());
  ASSERT_EQ(torn.size(), 30000 - kPeriod + kPeriod);
  EXPECT_EQ(torn.front(), 2);
  EXPECT_EQ(torn[30000 - kPeriod], 6);
  EXPECT_EQ(std::memcmp(torn.data() + torn.size() - 4, kMarker, 4), 0);
  EXPECT_EQ(model.periods_begun(), 7u);
}

}  // namespace
