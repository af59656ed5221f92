// KAVGRIVGULBASE: the uncooled USB3 cameras built on the GUL sensor (1920 x 1080 pixels of
// 2.9 um; 8-bit output from the 10-bit converter, or 12-bit samples in 16-bit words).
//
// Shadow registers. The setters only compute the wanted sensor values (line length HMAX,
// frame length VMAX, shutter line SHS, gain, offset, window, pixel clock); UpdateParameters
// compares each with the value last sent and sends what changed. It runs when gain or
// offset is set, at every exposure start and before every frame read while the reader
// runs, so a changed setting reaches the camera with the next frame. A group counts as
// sent only when every request of it succeeded, and the last-sent values start as "never
// sent", so the first update sends the whole set-up and a failed write is sent again.
//
// The sensor streams without pause through the asynchronous reader, which the first
// UpdateParameters starts (in either stream mode); stop and cancel only mark that the
// caller wants no frames. A single frame is the next complete frame after a restart of the
// sensor (standby on and off): the scheme's standby single frame in its restart shape
// (from its row, which also gives the range table, the cancels that mark that no frame is
// wanted and empty the queue, the stored stream mode and the raw FPGA and sensor writes).
//
// Exposure. Up to about 6 s the frame length and the shutter line make the exposure at the
// normal pixel clock; beyond, the line length grows with the frame length at its largest
// (0xFFFFF) and the camera's long-exposure words are set; the longest exposures switch to a
// pixel clock twenty times slower.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

class KAVGRIVGULBASE : public KAVGRIVBASE {
 public:
  KAVGRIVGULBASE();
  ~KAVGRIVGULBASE() override;

  // ---- Overrides, in the interface's order ----
  // Gain and offset are the row's (clamped to the announced range, stored, UpdateParameters).
  // Computes HMAX, VMAX, SHS and the pixel clock; sends nothing. Answers 0.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Region in binned pixels; refused (KAVRIN_ERROR, nothing changed) unless its unbinned
  // extent lies in the sensor. Chooses the window and output frame, recomputes the
  // exposure; sends nothing (the window follows with the next UpdateParameters).
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;  // the reader keeps running
  // 16: 12-bit output in 16-bit samples; 8 and anything else: 8-bit output. The converter
  // registers are sent at once, then the current region is applied again. Answers 0.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The delta update described at the top of this file.
  void UpdateParameters(void *handle) override;

  // The defaults of the settings and the "never sent" marks; the constructor runs it.
  void ResetParameters();

  // ---- Pixel clock periods (us per HMAX count) ----
  static constexpr double kPixelPeriod = 1 / 172.4625;
  static constexpr double kSlowPixelPeriod = 1 / 8.623125;
  // The largest frame length, and the long-exposure words of the longest exposures.
  static constexpr uint32_t kMaxVMAX = 0xFFFFF;
  static constexpr uint32_t kLongExpParam = 4096;

  // ---- Wanted values and the values last sent ----
  // The line and frame lengths (hmax_ref, vmax_ref, hmax, vmax) are the base's sensor
  // timing, the reader's last geometry its oldchipoutputsize*.
  double pixelperiod = kPixelPeriod;
  double lastpixelperiod = 0;
  uint32_t lastvmax = 0, lasthmax = 0;
  int32_t shs = 0;
  int32_t lastshs = 0;
  double lastgain = 0;
  uint32_t lastoffset = 0;
  uint32_t longexpparam = 0, lastlongexpparam = 0;  // 0 until a very long exposure sets them
  uint32_t longexpvmax = 0, lastlongexpvmax = 0;
  double lastampv = 0;
  uint16_t winhstart = 0, lastwinhstart = 0;
  uint16_t winhsize = 0, lastwinhsize = 0;
  uint16_t winvstart = 0, lastwinvstart = 0;
  uint16_t winvsize = 0, lastwinvsize = 0;

 private:
  // The converter's depth registers, FPGA output width and the line and frame lengths,
  // sent at once; false when a request failed.
  bool SendDepth(void *handle);
};
