// What the two GOM cameras share: the GOM sensor (1280 x 960 pixels of 3.75 um, 8-bit or
// 12-bit output) programmed through its 16-bit register numbers, one byte per vendor
// request 0xB8, by the uncooled camera (KAVGRIVGOMBASE, the sensor paced by its own line
// and frame lengths) and the cooled one (KAVGRIVGOMCOOLBASE, the same timing also handed to
// the FPGA).
//
// The helpers act on the camera through its public state and services, so that both
// classes, on different USB3 bases, run the same register sequences. They are called
// under the API's key-operation lock like the setters that call them; every request takes
// the USB-link lock itself. Register transfers are not checked here: the sensor takes the
// next complete batch, and the callers answer as their setters do.
#pragma once

#include <cstdint>

#include "camera/kavcontrols.h"
#include "kavrin.h"
#include "usb3/kavgrivbase.h"

namespace kavgom {

inline constexpr uint32_t kImageWidth = 1280, kImageHeight = 960;
inline constexpr double kPixelUm = 3.75;
// The sensor window may reach past the image into its margins: regions are checked
// against these, in the unbinned pixels the sensor reads.
inline constexpr uint32_t kWindowLimitX = 1312, kWindowLimitY = 994;
// The chip output around a window of XS x YS: 4 more columns and 24 header lines on top.
inline constexpr uint32_t kExtraColumns = 4, kHeaderLines = 24;
// The largest chip output a region within the limits gives (sizes rounded up to 4).
inline constexpr uint32_t kLargestOutputX = (kWindowLimitX + 3) / 4 * 4 + kExtraColumns;
inline constexpr uint32_t kLargestOutputY = (kWindowLimitY + 3) / 4 * 4 + kHeaderLines;

inline constexpr double kPixelPeriodUs = 0.00625;  // one HMAX count
inline constexpr uint32_t kStartVmaxRef = 1024;    // before the first region

// The constructor values both cameras share: the sensor, 8-bit output, the default gain and
// white balance, single-frame mode (the exposure, depth, traffic, Bayer pattern and "no
// reader yet" are the rows' defaults, kDefaults).
void Construct(KAVGRIVBASE &cam);
// Offset and gain are stored as given (marked changed, logged as the stored field), then
// the camera's exposure setter re-sends the whole set; its answer.
inline constexpr kavscheme::Apply kApply = kavscheme::Apply::Exposure;

// Base line length (before the USB-traffic term) by link and depth.
uint32_t HmaxRef(bool superspeed, uint32_t cambits);
// The line length with the USB-traffic term: 80 counts per traffic step on a USB3 link,
// 800 otherwise; within the 16-bit register.
uint32_t LineLength(uint32_t hmax_ref, bool superspeed, double traffic);

// The sensor's line length, frame length and shutter line for an exposure.
struct Timing {
  uint32_t hmax = 0;
  uint32_t vmax = 0;
  int32_t shs = 0;
  bool long_exposure = false;  // longer than one frame of vmax_ref lines
  uint32_t unlimited_vmax = 0;  // the frame length before the 20-bit limit
  bool limited = false;         // the frame length met the 20-bit limit
};
// `margin`: lines kept between the shutter line and the frame end (1 on the uncooled
// camera, 0 on the cooled one). A long exposure stretches the frame to the exposure;
// beyond the sensor's 20-bit frame length the line length grows instead, down to no less
// than the shortest line of the depth and link. Logs the minimum for `file` when reached.
Timing FrameTiming(double exposure_us, uint32_t hmax, uint32_t vmax_ref, int32_t margin, bool superspeed,
                   uint32_t cambits, const char *file);

// One sensor register: request 0xB8, wValue `value_field`, wIndex the register, one byte.
void WriteSensor(KAVGRIVBASE &cam, void *handle, uint16_t reg, uint8_t byte, uint16_t value_field = 0);
// The long-exposure request 0xF0: the words `vmax` - 1024 and 4096, each as its bits 15-8,
// 7-0, 31-24, 23-16.
void SendLongExposure(KAVGRIVBASE &cam, void *handle, uint16_t value_field, uint16_t index, uint32_t vmax);
// VMAX (0x3018-0x301A), HMAX (0x301B, 0x301C), SHS (0x3020-0x3022), each request with
// `value_field`.
void SendTiming(KAVGRIVBASE &cam, void *handle, const Timing &t, uint16_t value_field);
// Offset (0x300A, 0x300B) and gain (0x3009, 0x3014, 0x3015) from camoffset and camgain,
// taken within their announced ranges.
void SendGainOffset(KAVGRIVBASE &cam, void *handle);

// The readout window for the region (x, y, xsize, ysize) in binned pixels: checked on the
// unbinned window the sensor reads, then the window registers, chip output and region.
// Live mode (streammode 1) reads only the window; any other mode the whole chip, and the
// region is cut out by the frame read. A region equal to the last one at the same depth,
// binning and stream mode answers 0 and sends nothing. `vmax_ref` follows the chip
// output; `hmax_ref` the depth and link when `set_hmax_ref` (else it is only logged).
// KAVRIN_ERROR with a last error, nothing changed, for a region beyond the limits.
uint32_t ApplyWindow(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t x, uint32_t y, uint32_t xsize,
                     uint32_t ysize, uint32_t &vmax_ref, uint32_t &hmax_ref, bool set_hmax_ref);
// The depth: 16 gives 12-bit samples in 16-bit words, anything else 8 bits. Sends the
// output request 0xD1, applies the caller's current region again (the changed depth
// defeats the repeat shortcut) and re-sends the settings; answers the re-send.
uint32_t ApplyBits(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t bits);
// The scheme's parts both cameras' rows share: what a new camera starts with (besides
// Construct), and the focus line (728 x 512 at bin 1, applied by the next region).
inline constexpr kavscheme::Defaults kDefaults{.camtime = 20000, .cambits = 8, .usbtraffic = 30, .debayerformat = 1};
inline constexpr const char *kFocusLog = "SetFocusSetting focusCenterX=%d focusCenterY=%d";
// The frame length to announce: the base's, and never less than the largest frame a
// region within the limits gives, demosaiced at 16 bits, so that an image buffer sized
// once holds every frame the camera delivers.
uint32_t MemoryLength(uint32_t base_length);

// The range table of both cameras; the cooled one adds kCooledRanges (speed and DDR).
// Gain steps (0 to 72, each a tenth of the sensor's gain) and the 9-bit black level.
inline constexpr int32_t kMaxGain = 72;
inline constexpr int32_t kMaxOffset = 511;
using Range = kavcontrols::Range;
inline constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},  {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_WBR, 1, 255, 1},          {CONTROL_WBB, 1, 255, 1},
    {CONTROL_WBG, 1, 255, 1},          {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, kMaxGain, 1},    {CONTROL_OFFSET, 0, kMaxOffset, 1},
    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},   {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},   {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},       {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_AMPV, 0, 2, 1},           {CONTROL_CFWSLOTSNUM, 0, 9, 1},
};
inline constexpr Range kCooledRanges[] = {{CONTROL_SPEED, 0, 1, 1}, {CONTROL_DDR, 0, 1, 1}};

}  // namespace kavgom
