// KAVGRIVGOMBASE: the uncooled USB3 colour camera on the GOM sensor (see gomsensor.h).
//
// The class programs the sensor itself: exposure, USB traffic, depth and link speed become
// the sensor's line length (HMAX), frame length (VMAX) and shutter line (SHS); gain and
// offset go to their sensor registers; the region becomes the sensor's readout window.
// Every setting that touches the exposure re-sends the whole register batch.
//
// Frames are always streamed through the asynchronous reader of KAVGRIVBASE: the sensor
// runs on, and a single frame is the next complete frame after a sensor restart, read by the
// inherited GetSingleFrame. The first single exposure (and the first after a cancel) starts
// the stream; the cancels only mark it for a new start and leave the reader running. The
// reader is stopped by the inherited StopLiveExposure and DisConnectCamera.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

class KAVGRIVGOMBASE : public KAVGRIVBASE {
 public:
  KAVGRIVGOMBASE();
  ~KAVGRIVGOMBASE() override;

  // Store the value, then re-send the exposure batch; answer its answer (0).
  uint32_t SetChipOffset(void *handle, double offset) override;
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // The sensor window (kavgom::ApplyWindow); the new timing reaches the sensor with the
  // next exposure setting.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Empties the frame queue, starts the stream when none runs, restarts the sensor and
  // answers KAVRIN_READ_DIRECTLY; the failing request's answer (KAVRIN_ERROR when the
  // reader cannot start) leaves the stream for the next start.
  uint32_t BeginSingleExposure(void *handle) override;
  // Mark the stream for a new start; the reader keeps running. Answer 0.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Stores the mode byte as it is: only 1 selects the live window.
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  // FPGA 0: the main register set, 1: the second one; 0. Any other: KAVRIN_ERROR, nothing sent.
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  // One sensor register; the transfer's answer. `sensor` is not used.
  uint32_t SetWriteCMOS(void *handle, uint8_t sensor, uint16_t reg, uint16_t value) override;
  // Never less than the largest frame a region within the sensor's limits gives.
  uint32_t GetChipMemoryLength() override;

  double pixelperiod = 0;  // us per HMAX count, set by the exposure setter
  // hmax_ref (the line length of the depth and link, before the traffic term) and vmax_ref
  // (the shortest frame length of the current window) are the base's sensor timing.
};
