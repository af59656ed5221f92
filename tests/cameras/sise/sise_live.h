// What the column-interleaved family's live tests share: live frames of one region through
// the C API, checked pixel by pixel, and the frames dropped after an exposure change.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kavrin.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace sisetest {

// With the live stream of `handle` begun for the 8-bit region 600, 32, 48 x 8: one frame,
// then an exposure change and the next frame delivered, each with every pixel in its place.
// The frames dropped in between (the live read's "SKIP one frame" lines).
inline size_t DropsAfterAnExposureChange(void *handle) {
  const kavtest::Image want = kavtest::Expected8({600, 32, 48, 8});
  kavtest::Image img;
  const auto read = [&] { return kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8); }); };
  EXPECT_EQ(read(), 0u);
  EXPECT_EQ(img, want);
  kavtest::LogCapture log;
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3000), 0u);
  EXPECT_EQ(read(), 0u);
  EXPECT_EQ(img, want);
  return kavtest::CountLines(log, "SKIP one frame");
}

}  // namespace sisetest
