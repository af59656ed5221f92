// KAVGRIVNAPBASE: the cooled USB3 colour camera on the NAP sensor (4968 x 3378 read-out,
// 4936 x 3286 image pixels of 4.8 um, 12-bit samples in 16-bit mode).
//
// The sleep-frame cameras' base (usb3/kavgrivsleepbase.h) with the NAP sensor's row:
// shutter line 5/6, row window 11-14, colour gains 50-57 (kNapRow); besides it the offset
// 35/36, its register image and start-up writes (kavnap_tables.h), the pixel clock divider
// (3 for 16 bits and single frames, 2 for 8-bit live frames), and single exposures that
// start the DDR poll thread.
// The single-frame gain is the sensor's three colour gains; the live gain is the FPGA's
// digital gain.
#pragma once

#include <cstdint>

#include "usb3/kavgrivsleepbase.h"

class KAVGRIVNAPBASE : public KAVGRIVSLEEPBASE {
 public:
  KAVGRIVNAPBASE();
  ~KAVGRIVNAPBASE() override;

  // ======== Overrides of the camera interface ========
  // The register image, the sensor-write table and the setters; 0 or the first failing
  // setter's answer.
  uint32_t InitChipRegs(void *handle) override;
  // Sensor offset clamped to 2047; answers 0.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Single-frame mode: the three colour gains (clamped to 4095) and digital gain 1; live
  // mode: the FPGA's digital gain. Answers 0.
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 8: 8-bit samples; anything else 12-bit samples in 16 bits. The divider and timing follow.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The flag only: the DDR memory stays enabled; the divider and timing follow.
  uint32_t SetDDR(void *handle, double on) override;

  // ======== Operations of the class ========
  void ResetParameters();
  void WriteCMOSOffset(void *handle, uint16_t value);
  // FPGA register 18 only (no latch registers on this camera).
  void WriteFPGADigitalGain(void *handle, uint16_t value);
  void InitRegs(void *handle);
  void SetFreqDiv(void *handle, uint8_t divider);
  void CalcFreqDiv(void *handle);
  void FX3SPIMode(void *handle);

 protected:
  void PrepareSingleExposure(void *handle) override;
};
