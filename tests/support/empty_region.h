// The refusal of an empty region, which every camera gets alike: for the tests of each camera
// base, with the camera open through the C API.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "kavrin.h"

namespace kavtest {

// A zero width, a zero height and both are refused with KAVRIN_ERROR and the last error that
// names the size, and the region the camera reads back (GetKAVRINCurrentROI) is the one it had.
inline void ExpectEmptyRegionsRefused(void *handle) {
  std::array<uint32_t, 4> before{};
  ASSERT_EQ(GetKAVRINCurrentROI(handle, &before[0], &before[1], &before[2], &before[3]), 0u);
  const struct {
    uint32_t width, height;
  } sizes[] = {{0, 0}, {0, 8}, {8, 0}};
  for (const auto &size : sizes) {
    const std::string text =
        "region of " + std::to_string(size.width) + "x" + std::to_string(size.height) + " pixels is empty";
    SCOPED_TRACE(text);
    PutLastErrorInfo("before");
    EXPECT_EQ(SetKAVRINResolution(handle, before[0], before[1], size.width, size.height), KAVRIN_ERROR);
    EXPECT_EQ(std::string(GetKAVRINLastError()), text);
    std::array<uint32_t, 4> after{};
    EXPECT_EQ(GetKAVRINCurrentROI(handle, &after[0], &after[1], &after[2], &after[3]), 0u);
    EXPECT_EQ(after, before);
  }
}

}  // namespace kavtest
