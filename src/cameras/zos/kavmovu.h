// KAVMOVU: the GPS-timed cooled camera with the 4144 x 3018 sensor of 5 um pixels, alone or
// as a member of a twelve-camera mosaic array, built like KAVZOS (the same margins, region,
// read-out and LED-calibration requests).
//
// What differs: one read mode ("STANDARD MODE") and no board detection (the Morsk board's fill counter); the
// status block (0xD2, index 5, 64 bytes) whose byte 46 gives the camera's place in an array
// (0: alone); the LED-calibration markers placed from a fixed table at every exposure change
// (kavgpsmarkers.h), whether GPS stamping is on or not; GPS master and slave, and in slave
// mode no exposure start of its own (the GPS unit starts it).
//
// The markers of an exposure change go to this camera's own GPS setters: the API's exposure
// setter holds the camera's key-operation lock, and the markers never go back through the API.
#pragma once

#include <cstdint>

#include "cameras/zos/kavzos.h"

class KAVMOVU : public KAVZOS {
 public:
  KAVMOVU();
  ~KAVMOVU() override;

  // Stream mode's depth and speed, the image area, the work mode, the hardware code, the
  // status block (an array member: live mode clears FPGA register 58), then speed, region and
  // depth. The region is the stored one clamped to the image area. The first error.
  uint32_t InitChipRegs(void *handle) override;

  // The exposure (A3); the drop of the next live frames only when a long exposure (above
  // 0.5 s) became a short one; marker A, marker B by the table, LED calibration mode 0.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  // A9 1 for 1, else A9 0; 0.
  uint32_t SetDDR(void *handle, double on) override;
  // GPS offered by hardware code 1 or above 3, or as an array member; else CAM_IS_COLOR.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;

  // The FPGA registers by the array place of the status block and the stream mode. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;

  // A6 unless a GPS slave; 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The FX status block logged.
  void ShowFxDebug(void *handle) override { LogFxStatus(handle); }

  static constexpr uint32_t kOutputWidth = 4144, kOutputHeight = 3018;
  // 1 once a set-up read a nonzero array place; never cleared.
  uint8_t is_movuArray = 0;
  // The exposure before the last exposure change.
  double prevExposure = 0;

 protected:
  // No marker follows speed or traffic.
  void MarkersFollow(void *) override {}

 private:
  // Byte 46 of the status block: the array place (0 alone, 0 also when it cannot be read).
  uint8_t ArrayPlace(void *handle);
};
