// KAVGRIVFEMBASE: the cooled USB3 colour camera on the full-frame FEM sensor (6056 x 4084
// read-out, 6036 x 4036 image pixels of 5.97 um, 14-bit samples).
//
// The sleep-frame cameras' base (usb3/kavgrivsleepbase.h) with the FEM sensor's row:
// shutter line 6/7, row window 8-11, colour gains 34-41 (kFemRow); besides it the offset
// 22/23 (capped at 200), its start-up table (kavfem_tables.h) and a fixed pixel clock. The sensor always
// sends 14-bit samples in 16-bit words: 8-bit output is the read-out narrowed on the host.
// Single exposures start no poll thread. In single-frame mode the sensor reads 4134 rows
// including its overscan columns and rows; binning 2 x 2 halves the overscan areas.
#pragma once

#include <cstdint>

#include "usb3/kavgrivsleepbase.h"

class KAVGRIVFEMBASE : public KAVGRIVSLEEPBASE {
 public:
  KAVGRIVFEMBASE();
  ~KAVGRIVFEMBASE() override;

  // ======== Overrides of the camera interface ========
  uint32_t InitChipRegs(void *handle) override;
  // The stored offset, capped at 200, to the sensor; answers 0.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Single-frame mode: the three colour gains (50 ms apart) and digital gain 1; live mode:
  // the digital gain. Answers 0.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The colour gains and the timing sent, then the reader started.
  uint32_t BeginLiveExposure(void *handle) override;
  // 8: 14-bit samples narrowed to 8 bits after the read-out; anything else 14-bit samples
  // in 16 bits. The FPGA always sends 16-bit words.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;

  // ======== Operations of the class ========
  void ResetParameters();
  void WriteCMOSOffset(void *handle);
  // The stored colour gains to the sensor.
  void WriteStoredColourGains(void *handle);
  void CMOS_TakePhoto(void *handle);
  void SetFreqDiv(void *handle, uint8_t divider);
  void FX3SPIMode(void *handle);
};

// The FEM cameras (type codes 4053 and 4074): the family base under their identities.
class KAVFEMC : public KAVGRIVFEMBASE {
 public:
  KAVFEMC();
  ~KAVFEMC() override;
};
