// KAVGRIVFEVBASE: the USB3 cameras built on the FEV sensor (1920 x 1200, 5.86 um pixels).
//
// The host programs the sensor directly, one byte per vendor request 0xB8 (wValue the
// register page, wIndex the address): line length (HMAX), frame length (VMAX), shutter
// (SHS), window, gain, black level and bit depth. There is no start-up table: the
// parameter set-up of the USB3 base sends everything through the setters below.
//
// Frames stream without pause into the asynchronous reader (no frame memory on the
// camera). Each frame starts with 11 lines ahead of the image (the GPS header on the GPS
// models) and each line carries 16 columns beyond the image; the region crop of the base
// removes both. In single-frame mode the sensor reads the whole chip and the region is cut
// on the host; in live mode the sensor reads only the window around the region.
//
// A single frame is taken from the running stream: the sensor is put to standby and woken
// again, the queue is emptied in between, and the first frame after the restart is dropped
// (the frame read drops one frame after the change flags the start sets), so the frame
// delivered was wholly exposed after the start. That single frame (the scheme's standby
// single frame in its restart shape: KAVRIN_READ_DIRECTLY, KAVRIN_ERROR when a pulse write
// failed), the range table, the traced cancels (the cooled base's, which only mark the
// stop: the reader keeps streaming), the stored stream mode and the raw FPGA and sensor
// writes are answered from its scheme row.
//
// The four camera classes add only their identity; what they offer depends on the type
// code the factory gives them (4001 and 4002 without cooler, wheel and GPS; 4002 and 4005
// colour).
//
// Failed transfers: a setter sends all of its requests and then answers KAVRIN_ERROR when
// any of them failed, so that a value the camera did not take is never reported as set.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcoolbase.h"

class KAVGRIVFEVBASE : public KAVGRIVCOOLBASE {
 public:
  // The largest region the sensor window takes, unbinned: columns include the 16 extra
  // ones, rows the 11 header lines and the rows below the image.
  static constexpr uint32_t kMaxColumns = 1936, kMaxRows = 1227;
  // The whole chip as the sensor reads it in single-frame mode.
  static constexpr uint32_t kChipWidth = 1936, kChipHeight = 1200;
  static constexpr uint32_t kHeaderLines = 11, kExtraColumns = 16;

  // Line timing for one exposure, as the sensor takes it.
  struct Timing {
    uint32_t hmax = 0, vmax = 0, shs = 0;
    bool operator==(const Timing &) const = default;
  };
  // The timing of `exposure_us` for the line length `hmax_line` (with the traffic
  // addition) and the shortest frame `vmax_shortest`, at `bits` (8 or 16).
  static Timing ComputeTiming(double exposure_us, uint32_t hmax_line, uint32_t vmax_shortest, uint32_t bits);

  KAVGRIVFEVBASE();
  ~KAVGRIVFEVBASE() override;

  // ======== Overrides of the camera interface, in its order ========
  // Black level (page 4, 0x58/0x59), the value clamped to 0..511.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Stops the frame output, sends the line timing of the exposure (and the amplifier-glow
  // window for long frames), then starts the output again.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The sensor's gain register (page 4, 0x04/0x05), the value clamped to 0..480.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The region in binned pixels: the sensor window (page 3) and the chip output for the
  // current stream mode. A region beyond 1936 x 1227 unbinned is refused, nothing sent.
  // The new line and frame lengths reach the sensor with the next exposure.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 8 or 16 bits (12 on the wire); the current region is applied again at the new depth.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;

  // ---- GPS timing (requests 0xD8 to 0xDD, numbers most significant byte first) ----
  uint32_t SetGPSVCOXFreq(void *handle, uint16_t freq) override;  // low 12 bits
  uint32_t SetGPSLedCalMode(void *handle, uint8_t mode) override;
  void SetGPSLedCal(void *handle, uint32_t pos, uint8_t width) override;
  // is_slave 0 or 1 choose the calibration mode (A: 2 or 1, B: 1 or 2); other values send nothing.
  void SetGPSPOSA(void *handle, uint8_t is_slave, uint32_t pos, uint8_t width) override;
  void SetGPSPOSB(void *handle, uint8_t is_slave, uint32_t pos, uint8_t width) override;
  uint32_t SetGPSMasterSlave(void *handle, uint8_t mode) override;
  // The slave trigger time (0xDC) and the exposure (0xDB); KAVRIN_ERROR when either failed.
  uint32_t SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us, uint32_t delta_sec,
                                    uint32_t delta_us, uint32_t exp_time) override;

  // ======== State ========
  double pixelperiod = 0.0;  // microseconds per HMAX count; set before every timing computation
  // The base's hmax_ref: the line length before the traffic addition, by link and depth;
  // its vmax_ref: the shortest frame in lines, chip output rows + 38. The row starts them.

 private:
  // One sensor register value over consecutive addresses of `page`, lowest byte first.
  // False when a write failed.
  bool WriteSensorPage(void *handle, uint16_t page, uint16_t address, uint32_t value, int bytes);
  // A one-byte OUT request with wValue and wIndex 0; false when it failed.
  bool SendByte(void *handle, uint8_t request, uint8_t value);
};
