// KAVGRIVPIRBASE: the uncooled USB3 colour camera on the PIR sensor (1920 x 1200, 3.75 um).
//
// The host programs the sensor directly, one register byte per vendor request 0xB8 with the
// 16-bit register address in wIndex: line and frame length (HMAX, VMAX), shutter (SHS),
// window, gain and black level. Gain and offset have no writes of their own: both go out
// with the timing, so their setters run SetChipExposeTime. Frames stream without pause into
// the slot's reader (the base's stream path); a single frame is the next frame of that
// stream after a standby pulse of the sensor.
//
// Frame layout. Every frame the sensor sends starts with 29 lines, and every line with 16
// columns, ahead of the image, and each line ends with 4 more columns: the chip output is
// the window plus 4 columns and 17 lines. In live mode the sensor reads only the region's
// window (start and size rounded up to multiples of 4); in single-frame mode it always reads
// the whole chip and the region is cut out on the host.
//
// From its scheme row: the range table; the single exposure (the
// frame queue emptied, the stream started when it is stopped, then the standby pulse;
// KAVRIN_READ_DIRECTLY, or the answer of a stream start that failed, the stream then left
// stopped); the cancels, which mark the stream for a restart by the next single-frame start
// while the reader keeps running; the stored stream mode (the next region uses it); the
// traced raw FPGA and sensor writes.
//
// Locks. As the base: everything runs on the API thread under the key-operation lock where
// the API takes it; the reader thread only fills the frame queue that a single-frame start
// empties.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

class KAVGRIVPIRBASE : public KAVGRIVBASE {
 public:
  static constexpr uint32_t kWidth = 1920, kHeight = 1200;
  // The region may reach past the image into the sensor's margin, up to these (unbinned).
  static constexpr uint32_t kRegionLimitX = 1952, kRegionLimitY = 1242;
  // The sensor window must end within these.
  static constexpr uint32_t kWindowLimitX = 1952, kWindowLimitY = 1241;
  // What comes ahead of the image in each frame, and the extra columns after it.
  static constexpr uint32_t kLeadColumns = 16, kLeadLines = 29, kTailColumns = 4;
  // The window is the region plus these (live mode), the chip output the window plus 4 x 17.
  static constexpr uint32_t kWindowExtraX = 16, kWindowExtraY = 12;
  // The window of single-frame mode: the whole chip.
  static constexpr uint32_t kFullWindowX = 1936, kFullWindowY = 1212;
  // The shortest frame is the chip output plus these lines.
  static constexpr uint32_t kFrameExtraLines = 20;
  static constexpr uint32_t kMaxGainIndex = 48;
  static constexpr uint32_t kMaxOffset = 511;  // the black level is 9 bits wide

  KAVGRIVPIRBASE();
  ~KAVGRIVPIRBASE() override;

  // ======== Overrides of the camera interface, in its order ========

  // Store the value, mark it changed and send it with the timing: SetChipExposeTime(camtime)
  // through the camera interface, whose answer is the answer. The offset is limited to the
  // 9 bits of the black level, the gain to the 49 entries of the gain table.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // The exposure (us) as line length, frame length and shutter, with gain and black level:
  // frame output off, readout speed, the amplifier-glow switch, the timing registers, frame
  // output on. Transfer failures are not detected: answers 0.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  // The region (binned pixels) as sensor window and chip output. A region beyond the
  // sensor's limits is refused with nothing changed; a window that, rounded and with its
  // margins, would end beyond the sensor is refused after the geometry was updated, with no
  // register written. Both refusals answer KAVRIN_ERROR with a last error. Sends no timing:
  // the new line and frame references go out with the next SetChipExposeTime.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 8 (any value but 16) or 16 bits (12 from the sensor), request 0xD1, then the current
  // region applied again (its answer).
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // While the reader runs: prepares it again when the chip output changed since it was
  // prepared (a region or depth change between frames), so the frames of the new geometry
  // are assembled.
  void UpdateParameters(void *handle) override;

  // ======== State ========
  // Duration of one HMAX count (us); set before every timing computation.
  double pixelperiod = kPixelPeriodUs;
  // The base's hmax_ref: the line length before the USB-traffic addition, by link and depth
  // (set by the region); its vmax_ref: the shortest frame in lines, chip output + 20 (set by
  // the region; the whole chip until then). The row starts them.

  static constexpr double kPixelPeriodUs = 0.009998222222222223;
};
