// The streaming camera model: periods of frame data and marker block, cut so that the
// transfer completing a frame ends with its marker block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/stream_model.h"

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

}  // namespace
