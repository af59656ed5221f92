/*
 * Turns a gain setting into the sensor's command block, converts between gain steps and decibels,
 * and sizes the frame buffers, holding no state of its own.
 */
#include "usb3/kavdualgain.h"

#include <algorithm>

namespace kavdualgain {

kavcommand::GainBlock GainBlock(const KAVBASE &cam, double gain) {
  if (cam.currentReadMode != 0) return {{kHdrGain, 64, 1, 64, 0, 64, kHdrGain, 0}};
  const bool high = gain >= kConversionGainFrom;
  const bool extra = gain <= kExtraGainTop;
  // Both upper ranges restart the analogue value: gain 74 sends 65, gain 75 sends 16 with the flag
  // set.
  const double analogue = extra ? gain : high ? gain - 59 : gain - kExtraGainTop;
  return {{analogue, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green, extra ? kExtraGainTop : 0,
           high ? 1.0 : 0.0}};
}

double GainToDb(double gain) {
  double db = 3 * gain / 10;
  if (gain > kExtraGainTop) db += 2.7;
  if (gain >= kConversionGainFrom) db += 15;
  return db;
}

double DbToGain(double db) {
  if (db > 22.4) return (db - 15 - 2.7) * 10 / 3 + 59;
  if (db > 2.8) return (db - 2.7) * 10 / 3 + 9;
  return 10 * db / 3;
}

uint32_t MemoryLength(uint32_t row_width, uint64_t at_least) {
  const uint64_t length = (uint64_t{row_width} + 100) * (kHeight + 100) * 4;
  // Clamped before the narrowing, so that a huge length saturates instead of wrapping.
  return static_cast<uint32_t>(std::min<uint64_t>(std::max(length, at_least), UINT32_MAX));
}

}  // namespace kavdualgain
