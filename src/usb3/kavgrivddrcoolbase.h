// KAVGRIVDDRCOOLBASE: the base of the cooled USB3 cameras whose FPGA buffers frames in the
// camera's DDR memory and paces the sensor with a line length (HMAX) and a frame length
// (VMAX) that the camera classes compute in their exposure, speed and depth setters.
//
// Every start programs the FPGA's whole run set with the idle held (register 35 = 0): DDR
// reset, patch position, frame lock, HMAX and VMAX; so a changed hmax, vmax or
// patchvposition takes effect at the next start. Frames arrive through the asynchronous
// reader and the frame operations of KAVGRIVBASE.
//
// Stream states (`flagquit`, `liverunning`):
//   no reader          1, 0   construction (camera classes set flagquit 1), the cancel of
//                             exposure and read-out, disconnect, a reader that failed to start
//   reader running     0, 1   live start; a single exposure that started the reader
//   marked stopped     1, 1   live stop, exposure cancel: the reader keeps running
// A single exposure with `flagquit` 1 prepares and starts the reader again and answers
// KAVRIN_READ_DIRECTLY; the further exposures of the run answer 0.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcoolbase.h"

class KAVGRIVDDRCOOLBASE : public KAVGRIVCOOLBASE {
 public:
  KAVGRIVDDRCOOLBASE();
  // A family's row of the scheme (KAVGRIVBASE(row)).
  explicit KAVGRIVDDRCOOLBASE(const kavscheme::Row &row);
  ~KAVGRIVDDRCOOLBASE() override;

  // Stops the reader, waits (bounded) for a per-exposure thread of the camera class, and
  // closes the device unless the array camera owns it. Answers 0.
  uint32_t DisConnectCamera(void *handle) override;
  // KAVRIN_READ_DIRECTLY when it started the reader, 0 when the reader ran; KAVRIN_ERROR
  // when the reader cannot start (the next exposure tries again).
  uint32_t BeginSingleExposure(void *handle) override;
  // Marks the stream stopped and forgets the last region; the reader keeps running.
  uint32_t CancelExposing(void *handle) override;
  // Stops the reader, marks the stream stopped and forgets the last region.
  uint32_t CancelExposingAndReadout(void *handle) override;
  // Re-sends the settings, starts the reader and programs the run. 0, or KAVRIN_ERROR when
  // the reader cannot start.
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;

  double pixelperiod = 0;  // sensor pixel clock period (camera classes)
  // hmax_ref, vmax_ref (the camera classes' references), hmax and vmax (FPGA registers 26
  // to 29 and 22 to 25 at every start) are the base's sensor timing.
  uint32_t patchvposition = 8000;  // its low 16 bits go to FPGA registers 43 and 44

 protected:
  // (ccdimagew x ccdimageh x 4) / 2048 in 32 bits; the FPGA keeps the low 16 bits.
  uint32_t DDRFullSize() const;
  // A live run's timing sent again after an exposure setting, with the idle held: the DDR
  // reset pulse (10 ms), the next frame dropped, the patch position 8000, the frame lock of 3
  // frames up to a frame of 8000 lines (else 2) and VMAX and HMAX as a start sends them.
  void WriteLiveRunTiming(void *handle);

 private:
  // The constructors' common part.
  void SetUp();
  // DDR reset pulse with `pause_ms` between its two writes.
  void ResetDDR(void *handle, uint32_t pause_ms);
  // Patch position (its low half), `lock_frames` with the lock off, VMAX and HMAX of a run.
  void WriteRunTiming(void *handle, uint32_t patch, uint16_t lock_frames);
};
