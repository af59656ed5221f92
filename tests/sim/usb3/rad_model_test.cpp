// The simulated RAD camera's image endpoint with the frame lock off: the stream, and what a
// transfer finds while the stream is stopped.
#include "sim/usb3/rad_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Out(sim::RadCameraModel &m, uint8_t request, uint16_t index, Bytes data) {
  m.control({0x40, request, 0, index, static_cast<uint16_t>(data.size())}, data);
}

// Catches a stopped stream whose transfers are answered from the empty frame memory (the
// camera never answers them, and a transfer without a time-out holds the endpoint for good)
// instead of waiting for the next period, and a stop that cuts the period in progress.
TEST(RadCameraModel, StoppedStreamKeepsTransfersWaitingForTheNextPeriod) {
  sim::RadCameraModel m;
  Out(m, 0xB8, 0x31A2, {1});  // window: 8 x 1, a frame of 8 x 16 16-bit samples
  Out(m, 0xB8, 0x31A3, {0});
  Out(m, 0xB8, 0x319E, {8});
  Out(m, 0xB8, 0x319F, {0});
  const size_t period = 4 + m.frame_width() * m.frame_height() * 2;  // lead, frame less 4, marker
  ASSERT_EQ(period, 260u);
  Bytes buf(1024);

  Out(m, 0xD0, 0, {1});
  sim::Reply r = m.in(0x81, std::span(buf).first(100), sim::Pipe::Bulk);
  ASSERT_EQ(r.status, 0);
  const Bytes head(buf.begin(), buf.begin() + 100);

  Out(m, 0xD0, 0, {0});
  r = m.in(0x81, buf, sim::Pipe::Bulk);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.length, period - 100);
  EXPECT_EQ(Bytes(buf.begin() + r.length - 4, buf.begin() + r.length), (Bytes{0xEE, 0x11, 0xDD, 0x22}));
  EXPECT_EQ(m.in(0x81, buf, sim::Pipe::Bulk).status, sim::Reply::kPending);

  Out(m, 0xD0, 0x3042, {1});
  r = m.in(0x81, buf, sim::Pipe::Bulk);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.length, period);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), head);
}

}  // namespace
