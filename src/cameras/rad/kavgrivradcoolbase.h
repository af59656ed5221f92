// KAVGRIVRADCOOLBASE: the cooled USB3 cameras with DDR frame memory on the RAD sensor
// (kavradsensor.h). The class writes the sensor's window, shutter, gain and offset itself,
// lets the camera FPGA generate line and frame timing (HMAX and VMAX through FPGA
// registers), and reads single frames out of the camera's DDR memory.
//
// Single frames. The sensor keeps charge from before the exposure in its first frame, so
// every single exposure first takes and reads a 10 ms frame and throws it away: the flush
// frame is read straight into the raw buffer and goes through no processing (it never
// touches the caller's image or the region buffer). A flush read that fails or is cancelled
// ends the exposure start with an error.
//
// Leaves (KAVRADM 4010, KAVRADC 4011, VESPANOGF 4049) add nothing but their identity: the
// capability answers depend on the type code.
#pragma once

#include <cstdint>

#include "usb3/kavgrivddrcoolbase.h"

class KAVGRIVRADCOOLBASE : public KAVGRIVDDRCOOLBASE {
 public:
  static constexpr uint32_t kFlushExposureUs = 10000;
  static constexpr uint32_t kDDRFullSizeUnits = 30000;
  static constexpr uint32_t kDDRBufferThreshold = 12635;
  static constexpr uint32_t kStreamModeExposureUs = 500000;

  KAVGRIVRADCOOLBASE();
  ~KAVGRIVRADCOOLBASE() override;

  uint32_t DisConnectCamera(void *handle) override;
  // Line and frame timing from the exposure; in live mode also programmed into the FPGA at
  // once (in single-frame mode the exposure start does it). Writes shutter, offset, gain.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The flush frame, then the FPGA run set of the requested exposure. 0, or KAVRIN_ERROR
  // with a last error when the flush frame could not be read.
  uint32_t BeginSingleExposure(void *handle) override;
  // Both stop the reader (bounded wait for a per-exposure thread first) and forget the last
  // region. Answer 0.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  // The hooks of the scheme's read: the buffers hold the two frames the read-out takes; the
  // delivery is byte order, region, then demosaic, binning or a copy.
  uint64_t SingleReadBytes() const override;
  void DeliverSingleFrame(void *handle, uint8_t *image) override;

  // Sensor registers (kavradsensor.h).
  uint32_t WriteCMOS(void *handle, uint16_t reg, uint8_t value);
  void WriteCMOSSHS(void *handle, uint32_t shs);
  void WriteCMOSOffset(void *handle, uint32_t offset);
  void WriteCMOSGain(void *handle, double gain);

  // 1 at rest: the next single exposure first takes and discards a 10 ms frame. 0 only
  // while the nested start of that flush frame runs.
  uint8_t skipshortframe = 1;
  // The shutter line of the last exposure set-up.
  int32_t shs = 0;

 private:
  // The flush frame read into rawarray through the scheme's read-out and dropped: 0, or
  // KAVRIN_ERROR with a last error of BeginSingleExposure.
  uint32_t ReadFlushFrame(void *handle);
  // Ends a run: the stop flagged, a per-exposure thread waited for (bounded), the reader
  // stopped and the last region forgotten.
  void CancelRun(void *handle, const char *op);
};

class KAVRADM : public KAVGRIVRADCOOLBASE {};
class KAVRADC : public KAVGRIVRADCOOLBASE {};
class VESPANOGF : public KAVGRIVRADCOOLBASE {};
