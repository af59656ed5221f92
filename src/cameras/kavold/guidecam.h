// What the two guide cameras of the family (DUVOH and KAVT) share: the guide pulse of
// request 0x10 and the focus strip of 200 rows centred on a row.
#pragma once

#include <algorithm>
#include <cstdint>

#include "transport/kavcam.h"

namespace guidecam {

constexpr uint8_t kGuideRequest = 0x10;
constexpr uint32_t kFocusRows = 200;

// The request index of a guide direction (0..3: 0x10, 0x20, 0x40, 0x80); 0 for any other.
constexpr uint16_t GuideIndex(uint32_t direction) {
  return direction < 4 ? static_cast<uint16_t>(0x10u << direction) : 0;
}

// Starts a guide pulse of `duration` ms in `direction` and blocks its caller for the pulse:
// request 0x10 whose data is the duration, 32 bits least significant byte first, twice.
// The camera times the pulse itself; its answer is not reported.
inline void GuidePulse(KAVCAM &cam, void *handle, uint32_t direction, uint16_t duration) {
  uint8_t data[8] = {};
  for (int half = 0; half < 2; ++half) {
    data[4 * half] = static_cast<uint8_t>(duration);
    data[4 * half + 1] = static_cast<uint8_t>(duration >> 8);
  }
  cam.vendTXD_Ex(handle, kGuideRequest, 0, GuideIndex(direction), data, sizeof data);
  KAVCAM::QSleep(duration);
}

// First row of the focus strip around row `y` of an image `height` rows high: 100 rows
// above it, kept inside the image at both ends (a centre near the top does not wrap round).
constexpr uint32_t FocusStripStart(uint32_t y, uint32_t height) {
  const uint32_t last = height > kFocusRows ? height - kFocusRows : 0;
  return y < kFocusRows / 2 ? 0 : std::min(y - kFocusRows / 2, last);
}

}  // namespace guidecam
