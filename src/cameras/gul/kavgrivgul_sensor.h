// What the two GUL camera bases share about their sensor: the register numbers, the window
// the sensor reads for a region and the output frame it then sends, the gain mapping and
// the range table. The uncooled base (kavgrivgulbase) sends these values through its delta
// update; the cooled base (kavgrivgulcoolbase) sends them at once.
//
// The sensor is 1920 x 1080. It is always read through a window a little larger than the
// region (4 columns and 19 lines more), and the frame it sends carries 16 header lines and
// a few extra columns: a live frame is the region's window, a single frame is always the
// whole sensor with the region cut out by the host.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/kavbase.h"
#include "camera/kavcontrols.h"
#include "usb3/kavgrivscheme.h"

namespace kavgrivgul {

inline constexpr uint32_t kWidth = 1920, kHeight = 1080;
inline constexpr double kPixelUm = 2.9;

// Sensor registers (16-bit numbers, one data byte each).
inline constexpr uint16_t kStandby = 0x3000;
inline constexpr uint16_t kConverterDepth = 0x3005;  // 0x01 for 12-bit output
inline constexpr uint16_t kWindowMode = 0x3007;      // always kWindowModeValue
inline constexpr uint8_t kWindowModeValue = 0x40;
inline constexpr uint16_t kGainMode = 0x3009;        // bit 0: 12-bit output, bit 4: high gain
inline constexpr uint16_t kOffsetLow = 0x300A, kOffsetHigh = 0x300B;
inline constexpr uint16_t kGain = 0x3014;
inline constexpr uint16_t kVMAX = 0x3018;            // three registers, low byte first
inline constexpr uint16_t kHMAX = 0x301C;            // two registers, low byte first
inline constexpr uint16_t kSHS = 0x3020;             // three registers, low byte first
inline constexpr uint16_t kWindowVStart = 0x303C;    // then vsize, hstart, hsize, two bytes each
inline constexpr uint16_t kOutputDepth = 0x3046;     // 0xF1 for 12-bit output, else 0xF0

// One sensor register write.
struct RegByte {
  uint16_t reg;
  uint8_t value;
};

// The window the sensor reads and the frame it sends for a region.
struct Geometry {
  uint16_t hstart, hsize, vstart, vsize;  // sensor window
  uint32_t outx, outy;                    // frame sent (chipoutputsizex x chipoutputsizey)
  uint32_t roix, roiy;                    // where the region starts in that frame
};

// The unbinned region (x, y, xs, ys), known to lie in the sensor. Live: the region's own
// window; single frame: the whole sensor, the region cut out of it.
inline Geometry GeometryFor(bool live, uint32_t x, uint32_t y, uint32_t xs, uint32_t ys) {
  if (!live) return {0, 1924, 0, 1099, 1928, 1112, x, y + 16};
  return {static_cast<uint16_t>(x), static_cast<uint16_t>(xs + 4), static_cast<uint16_t>(y),
          static_cast<uint16_t>(ys + 19),  xs % 8 == 0 ? xs + 8 : xs + 4, ys + 32, 0, 16};
}

// The window registers in the order the sensor takes them, each value low byte first.
inline std::array<RegByte, 9> WindowWrites(const Geometry &g) {
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  return {{{kWindowMode, kWindowModeValue},
           {kWindowVStart, lo(g.vstart)},
           {kWindowVStart + 1, hi(g.vstart)},
           {kWindowVStart + 2, lo(g.vsize)},
           {kWindowVStart + 3, hi(g.vsize)},
           {kWindowVStart + 4, lo(g.hstart)},
           {kWindowVStart + 5, hi(g.hstart)},
           {kWindowVStart + 6, lo(g.hsize)},
           {kWindowVStart + 7, hi(g.hsize)}}};
}

// The gain range the camera announces; a caller's gain is clamped to it, so that no value
// outside it reaches the register mapping.
inline constexpr double kGainMax = 729, kOffsetMax = 511;

// Gain to its two registers: g = gain / 3 (0 .. 243); up to 32 g itself, from 33 on the
// high-gain mode with g - 18. Bit 0 of the mode follows the output depth.
inline std::array<RegByte, 2> GainWrites(double gain, uint32_t chipoutputbits) {
  const uint32_t g = static_cast<uint32_t>(gain / 3);
  const uint8_t depth = chipoutputbits == 8 ? 0x00 : 0x01;
  if (g <= 32) return {{{kGainMode, depth}, {kGain, static_cast<uint8_t>(g)}}};
  return {{{kGainMode, static_cast<uint8_t>(0x10 | depth)}, {kGain, static_cast<uint8_t>(g - 18)}}};
}

// The ranges of both bases; the cooled one adds speed and DDR.
inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},  {CONTROL_CONTRAST, -1, 1, 0.1},     {CONTROL_WBR, 1, 255, 1},
    {CONTROL_WBB, 1, 255, 1},          {CONTROL_WBG, 1, 255, 1},           {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, kGainMax, 3},    {CONTROL_OFFSET, 0, kOffsetMax, 1}, {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},   {CONTROL_USBTRAFFIC, 0, 60, 1},     {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},    {CONTROL_CURPWM, 0, 255, 1},        {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_AMPV, 0, 2, 1},           {CONTROL_CFWSLOTSNUM, 0, 9, 1},
};

// A caller's value clamped to [0, max] (NaN to 0).
inline double Clamp(double v, double max) { return v > 0 ? (v < max ? v : max) : 0; }

// Whether the unbinned extent of a region given in binned pixels lies in the sensor; in 64
// bits, so that no start and size wrap past the test.
inline bool RegionFits(const KAVBASE &cam, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return (uint64_t{x} + xsize) * cam.camxbin <= cam.ccdimagew && (uint64_t{y} + ysize) * cam.camybin <= cam.ccdimageh;
}

// What both bases' rows start a camera with: 16-bit single frames, traffic 40, 20 ms, the
// Bayer pattern 1.
inline constexpr kavscheme::Defaults kDefaults{.camtime = 20000, .cambits = 16, .usbtraffic = 40, .debayerformat = 1};
// Both bases have the focus frame (the scheme's SetFocusSetting).
inline constexpr const char *kFocusLog = "SetFocusSetting focusCenterX=%d focusCenterY=%d";

// The constructor values both bases share besides their row's: the sensor.
void SetUpCamera(KAVBASE &cam);

// The output depth for a depth request: 16 gives 12-bit output in 16-bit samples, 8 and any
// other value 8-bit output (logged for 16 and 8 only). Answers whether the output is 12-bit.
bool SelectDepth(KAVBASE &cam, const char *file, uint32_t bits);

// A computed timing value as an unsigned register value: negative values and NaN give 0,
// values beyond 32 bits saturate instead of wrapping.
inline uint32_t TruncU32(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// The region bookkeeping both bases share for a region that fits: the binned region
// (x, y, xsize, ysize) becomes the unbinned one, its window and output frame for the
// current stream mode. Answers the window; logs for `file`.
Geometry ApplyRegion(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);

// The region start moved into the output frame where the region overruns it; then the
// caller's region recorded as the current one.
void ClampRegion(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);

}  // namespace kavgrivgul
