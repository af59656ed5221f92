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
//
// From its scheme row: the range table; the single exposure, which
// empties the frame queue, starts the stream when none runs, restarts the sensor and
// answers KAVRIN_READ_DIRECTLY (the failing request's answer, KAVRIN_ERROR when the reader
// cannot start, leaves the stream for the next start); both cancels, which mark the stream
// for a new start and leave the reader running; the stream mode stored as it is (only 1
// selects the live window); the raw FPGA writes (set 0 or 1, any other KAVRIN_ERROR with
// nothing sent) and sensor writes.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

class KAVGRIVGOMBASE : public KAVGRIVBASE {
 public:
  KAVGRIVGOMBASE();
  ~KAVGRIVGOMBASE() override;

  // Gain and offset are the row's (stored, then the exposure batch re-sent).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The sensor window (kavgom::ApplyWindow); the new timing reaches the sensor with the
  // next exposure setting.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Never less than the largest frame a region within the sensor's limits gives.
  uint32_t GetChipMemoryLength() override;

  double pixelperiod = 0;  // us per HMAX count, set by the exposure setter
  // hmax_ref (the line length of the depth and link, before the traffic term) and vmax_ref
  // (the shortest frame length of the current window) are the base's sensor timing.
};
