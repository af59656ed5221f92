// The RAD image sensor as both RAD camera bases drive it: a 3056 x 2048 sensor with 2.4 um
// pixels whose registers sit at 16-bit addresses around 0x3000 and take one byte per vendor
// request 0xB8 (value 0, index = the register). Multi-byte quantities go to consecutive
// registers, least significant byte at the lowest address.
//
// What lives here is what the DDR-buffered cooled base (FPGA timing) and the base with
// sensor-side timing share: the region of interest with its sensor window, the bit modes,
// and the shutter, offset and gain registers. Each function takes the log token of the
// calling class, so the lines name the class that ran them.
#pragma once

#include <array>
#include <cstdint>

#include "usb3/kavgrivbase.h"

namespace kavradsensor {

inline constexpr uint32_t kWidth = 3056, kHeight = 2048;
inline constexpr double kPixelUm = 2.4;

inline constexpr uint8_t kRegisterRequest = 0xB8;
inline constexpr uint8_t kBitsRequest = 0xD1;

// Register addresses.
inline constexpr uint16_t kShutter = 0x3034;   // SHS, 3 bytes
inline constexpr uint16_t kOffset = 0x3015;    // 2 bytes
inline constexpr uint16_t kGainMode = 0x301B;  // 0 in low-power mode, 30 otherwise
inline constexpr uint16_t kGainLow = 0x301F;   // bits 7-0 of the gain value
inline constexpr uint16_t kGainHigh = 0x3020;  // bit 8 of the gain value

// The frame the sensor sends around a window: 40 more columns, 32 more rows in the window
// programme and 15 more rows of header and blanking in the output; 16 rows lead the image.
inline constexpr uint32_t kWindowExtraColumns = 40;
inline constexpr uint32_t kWindowExtraRows = 32;
inline constexpr uint32_t kOutputExtraRows = 47;
inline constexpr uint32_t kLeadingRows = 16;
// Single frames read the whole sensor.
inline constexpr uint32_t kFullWindowWidth = 3096, kFullWindowHeight = 2080, kFullOutputHeight = 2095;
// The frame length base until a region sets it.
inline constexpr uint32_t kFrameLengthDefault = 2145;
// vmax_ref is the output height plus this.
inline constexpr uint32_t kFrameLengthExtra = 16;

// Line length bases (HMAX counts) by link and depth.
struct LineBase {
  uint32_t usb3_8bit, usb3_16bit, usb2_8bit, usb2_16bit;
};
inline constexpr LineBase kCooledLineBase{504, 1008, 3508, 7032};
inline constexpr LineBase kSensorTimedLineBase{605, 1008, 3508, 7032};
uint32_t LineBaseFor(const LineBase &base, bool superspeed, uint32_t bits);

// The gain value by gain step 0..51, in normal and in low-power mode.
inline constexpr size_t kGainSteps = 52;
inline constexpr std::array<uint16_t, kGainSteps> kGainNormal = [] {
  std::array<uint16_t, kGainSteps> t{};
  for (size_t g = 0; g < kGainSteps; ++g) t[g] = g <= 3 ? 0 : static_cast<uint16_t>(10 * (g - 3));
  return t;
}();
inline constexpr std::array<uint16_t, kGainSteps> kGainLowPower = [] {
  std::array<uint16_t, kGainSteps> t{};
  for (size_t g = 0; g < kGainSteps; ++g) t[g] = static_cast<uint16_t>(g >= 48 ? 480 : 10 * g);
  return t;
}();
inline constexpr uint8_t kGainModeNormal = 30, kGainModeLowPower = 0;

// The caller's gain as a step of the table: truncated and held to 0..51.
size_t GainStep(double gain);
// The caller's offset truncated and held to the announced 0..1023.
inline constexpr uint32_t kMaxOffset = 1023;
uint32_t OffsetValue(double offset);

// One sensor register; the transfer's answer.
uint32_t WriteRegister(KAVGRIVBASE &cam, void *handle, uint16_t reg, uint8_t value);
// `bytes` consecutive registers from `reg`, least significant byte first.
void WriteValue(KAVGRIVBASE &cam, void *handle, uint16_t reg, uint32_t value, uint32_t bytes);
void WriteShutter(KAVGRIVBASE &cam, void *handle, uint32_t shs);
void WriteOffset(KAVGRIVBASE &cam, void *handle, uint32_t offset);
// Gain mode and value for `gain` (held to the table) in the camera's power mode.
void WriteGain(KAVGRIVBASE &cam, void *handle, double gain);

// The region of interest in binned pixels: refuses (KAVRIN_ERROR, nothing changed) a region
// whose unbinned extent leaves the sensor; else sets the region, the chip output and the
// frame-length base `vmax_ref` and line-length base `hmax_ref`, writes the sensor window
// (the region's in live mode, the whole sensor in single-frame mode) and answers 0.
uint32_t ApplyRegion(KAVGRIVBASE &cam, void *handle, const char *file, const LineBase &base, uint32_t x, uint32_t y,
                     uint32_t xsize, uint32_t ysize, uint32_t &hmax_ref, uint32_t &vmax_ref);
// 16 bits (14 from the sensor) or 8 for every other request; sends the mode byte and applies
// the last region again through the camera interface, answering what that answers.
uint32_t ApplyBitsMode(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t bits);
// The settings both RAD bases start with beyond their rows' defaults (16 bits, traffic 50,
// 20 ms, Bayer pattern 1; kDefaults): sensor size and pixels, one channel, gain 30, offset
// 0, white balance 64, single-frame mode, no low-power mode.
void SetDefaults(KAVGRIVBASE &cam);
// The defaults of both RAD bases' rows.
inline constexpr kavscheme::Defaults kDefaults{.camtime = 20000, .cambits = 16, .usbtraffic = 50, .debayerformat = 1};
// The focus line of both rows (the 728 x 512 focus frame).
inline constexpr const char *kFocusLog = "x %d y %d";

// trunc(v) held to what 64 bits hold, so that no conversion of a huge exposure is undefined.
int64_t Trunc(double v);

}  // namespace kavradsensor
