// What the column-interleaved family's live tests share: live frames of one region through
// the C API, checked pixel by pixel, and the frames dropped after an exposure change.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace sisetest {

// Lines of `log` that hold `text`.
inline size_t Lines(const kavtest::LogCapture &log, const std::string &text) {
  size_t n = 0;
  for (const std::string &line : log.lines()) n += line.find(text) != std::string::npos;
  return n;
}

// With the live stream of `handle` begun for the 8-bit region 600, 32, 48 x 8: one frame,
// then an exposure change and the next frame delivered, each with every pixel in its place.
// The frames dropped in between (the live read's "SKIP one frame" lines).
inline size_t DropsAfterAnExposureChange(void *handle) {
  kavtest::Image want{48, 8, 8, 1, std::vector<uint8_t>(48 * 8)};
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 48; ++c) want.bytes[r * 48 + c] = sim::Usb3Sample8(32 + r, 600 + c);
  kavtest::Image img;
  const auto read = [&] { return kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8); }); };
  EXPECT_EQ(read(), 0u);
  EXPECT_EQ(img, want);
  kavtest::LogCapture log;
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3000), 0u);
  EXPECT_EQ(read(), 0u);
  EXPECT_EQ(img, want);
  return Lines(log, "SKIP one frame");
}

}  // namespace sisetest
