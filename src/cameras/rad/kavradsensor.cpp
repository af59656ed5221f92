/*
 * Turns camera settings into register writes for the image sensor and into the host geometry that
 * matches them. ApplyRegion is the centre: it checks and records a region, picks the sensor window
 * by stream mode, derives the transfer size and the timing bases, then writes the window.
 * ApplyBitsMode changes the depth and replays the last region, because those sizes depend on the
 * depth. Shutter, offset and window values pass through WriteValue, which splits them into
 * one-byte requests; results stay in the camera object and the caller's two timing references.
 */
#include "cameras/rad/kavradsensor.h"

#include <algorithm>
#include <cmath>

#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace kavradsensor {

namespace {

constexpr uint32_t kAlign = 8;

// Raised to the next multiple of 8, in 64 bits (the region was checked against the sensor).
uint32_t Align8(uint64_t v) { return static_cast<uint32_t>((v + kAlign - 1) / kAlign * kAlign); }

struct SensorWindow {
  uint32_t xstart, width, ystart, height;
};

// Each of the four window values fills two registers, low byte first: a width of 3096 (0x0C18)
// puts 0x18 in 0x319E and 0x0C in 0x319F.
void WriteWindow(KAVGRIVBASE &cam, void *handle, const SensorWindow &w) {
  WriteRegister(cam, handle, 0x300E, 0);
  WriteRegister(cam, handle, 0x300F, 0);
  WriteRegister(cam, handle, 0x31A5, 1);
  WriteRegister(cam, handle, 0x31A4, 1);
  WriteValue(cam, handle, 0x31A0, w.ystart, 2);
  WriteValue(cam, handle, 0x31A2, w.height, 2);
  WriteValue(cam, handle, 0x319C, w.xstart, 2);
  WriteValue(cam, handle, 0x319E, w.width, 2);
}

}  // namespace

void SetDefaults(KAVGRIVBASE &cam) {
  kavstartup::SetSensorDefaults(cam, kWidth, kHeight, kPixelUm, 0);
  cam.camgain = 30;
  cam.camoffset = 0;
  cam.camred2green = cam.camgreen = cam.camblue2green = 64;
  cam.lpmode = 0;
}

int64_t Trunc(double v) {
  constexpr double kLimit = 4.0e18;
  // NaN has to be caught before the clamp, which would pass it through to an undefined integer
  // conversion. The limit lies below 2^63, about 9.22e18, so the cast fits.
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

uint32_t LineBaseFor(const LineBase &base, bool superspeed, uint32_t bits) {
  if (superspeed) return bits == 8 ? base.usb3_8bit : base.usb3_16bit;
  return bits == 8 ? base.usb2_8bit : base.usb2_16bit;
}

size_t GainStep(double gain) {
  const int64_t g = Trunc(gain);
  return static_cast<size_t>(std::clamp<int64_t>(g, 0, kGainSteps - 1));
}

uint32_t OffsetValue(double offset) { return static_cast<uint32_t>(std::clamp<int64_t>(Trunc(offset), 0, kMaxOffset)); }

uint32_t WriteRegister(KAVGRIVBASE &cam, void *handle, uint16_t reg, uint8_t value) {
  return cam.vendTXD_Ex(handle, kRegisterRequest, 0, reg, &value, 1);
}

void WriteValue(KAVGRIVBASE &cam, void *handle, uint16_t reg, uint32_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i)
    WriteRegister(cam, handle, static_cast<uint16_t>(reg + i), static_cast<uint8_t>(value >> (8 * i)));
}

void WriteShutter(KAVGRIVBASE &cam, void *handle, uint32_t shs) { WriteValue(cam, handle, kShutter, shs, 3); }

void WriteOffset(KAVGRIVBASE &cam, void *handle, uint32_t offset) { WriteValue(cam, handle, kOffset, offset, 2); }

void WriteGain(KAVGRIVBASE &cam, void *handle, double gain) {
  const size_t g = GainStep(gain);
  const bool low_power = cam.lpmode == 1;
  // Gain 30.7 is step 30: 270 (0x10E) in normal mode, sent as 0x0E and high bit 1, or 300 (0x12C)
  // in low-power mode. Both tables end at 480, so nine bits hold every value.
  const uint16_t v = low_power ? kGainLowPower[g] : kGainNormal[g];
  WriteRegister(cam, handle, kGainMode, low_power ? kGainModeLowPower : kGainModeNormal);
  WriteRegister(cam, handle, kGainLow, static_cast<uint8_t>(v & 0xFF));
  WriteRegister(cam, handle, kGainHigh, static_cast<uint8_t>((v >> 8) & 1));
}

uint32_t ApplyRegion(KAVGRIVBASE &cam, void *handle, const char *file, const LineBase &base, uint32_t x, uint32_t y,
                     uint32_t xsize, uint32_t ysize, uint32_t &hmax_ref, uint32_t &vmax_ref) {
  // Summed in 64 bits because x = 4294967295 with xsize = 8 would wrap to 7 and pass. A binning of
  // 0 makes the extent 0, which also passes the size test, hence its separate check.
  const uint64_t right = (uint64_t{x} + xsize) * cam.camxbin, bottom = (uint64_t{y} + ysize) * cam.camybin;
  if (right > cam.ccdimagew || bottom > cam.ccdimageh || cam.camxbin == 0 || cam.camybin == 0) {
    OutputDebugPrintf(4,
                      "KAVRIN|%s|SetChipResolution|(x %d + xsize %d) * camxbin %d > %d || (y %d + ysize %d) * camybin "
                      "%d > %d",
                      file, x, xsize, cam.camxbin, cam.ccdimagew, y, ysize, cam.camybin, cam.ccdimageh);
    return KAVRIN_ERROR;
  }
  // Start and size are both raised to multiples of 8 in unbinned pixels: x = 5 at bin 1 gives X =
  // 8.
  const uint32_t X = Align8(uint64_t{x} * cam.camxbin), Y = Align8(uint64_t{y} * cam.camybin);
  const uint32_t W = Align8(uint64_t{xsize} * cam.camxbin), H = Align8(uint64_t{ysize} * cam.camybin);

  kavregion::RecordRegion(cam, x, y, xsize, ysize, W, H);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|the real resolution is %dx%d", file, xsize, ysize);

  SensorWindow window{};
  if (cam.streammode == 1) {
    // The sensor crops here, so the region starts at column 0, below the leading rows. A 1920 x
    // 1080 region gives a 1960 x 1112 window and a 1960 x 1127 output.
    window = {X, W + kWindowExtraColumns, Y, H + kWindowExtraRows};
    cam.chipoutputx = cam.chipoutputy = 0;
    cam.chipoutputsizex = W + kWindowExtraColumns;
    cam.chipoutputsizey = H + kOutputExtraRows;
    cam.roixstart = 0;
    cam.roiystart = kLeadingRows;
  } else {
    window = {0, kFullWindowWidth, 0, kFullWindowHeight};
    cam.chipoutputsizex = kFullWindowWidth;
    cam.chipoutputsizey = kFullOutputHeight;
    // The sensor crops nothing in this mode, so the region start keeps the exact unbinned
    // position, without rounding to 8.
    cam.roixstart = x * cam.camxbin;
    cam.roiystart = y * cam.camybin + kLeadingRows;
  }
  // The frame the sensor sends for this window.
  const uint64_t frame = uint64_t{cam.chipoutputsizex} * cam.chipoutputsizey * cam.cambits / 8;
  // A 1960 x 1127 output at 16 bits is 4,417,840 bytes.
  cam.psize = static_cast<uint32_t>(std::min<uint64_t>(frame, UINT32_MAX));

  hmax_ref = LineBaseFor(base, cam.is_superspeed != 0, cam.cambits);
  vmax_ref = cam.chipoutputsizey + kFrameLengthExtra;
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|vmax_ref=%x hmax_ref=%x", file, vmax_ref, hmax_ref);

  WriteWindow(cam, handle, window);

  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|chipoutput %d x %d roi %d %d %d %d", file, cam.chipoutputsizex,
                    cam.chipoutputsizey, cam.roixstart, cam.roiystart, cam.roixsize, cam.roiysize);
  kavregion::FitRegionToOutput(cam, file, x, y, xsize, ysize, kavregion::FitLog::kNames);
  return KAVRIN_SUCCESS;
}

uint32_t ApplyBitsMode(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t bits) {
  cam.isdepthupdate = 1;
  uint8_t mode = kavregion::SetDepth(cam, bits, 14) ? 1 : 0;
  if (cam.vendTXD_Ex(handle, kBitsRequest, 0, 0, &mode, 1) != KAVRIN_SUCCESS)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|SetChipBitsMode", file);
  // Needed after each depth change: ApplyRegion computes psize and the line base from cambits. It
  // runs even when the mode request failed, which is only logged.
  return cam.SetChipResolution(handle, cam.lastx, cam.lasty, cam.lastxsize, cam.lastysize);
}

}  // namespace kavradsensor
