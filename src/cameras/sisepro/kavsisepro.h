// KAVSISEPRO: the cooled camera of the two-channel sensor (a high-gain and a low-gain reading
// of every pixel, 4096 x 4118 of 9 um per channel), over USB and the PCIe card.
//
// Every setting is a command block (the shared KAVGRIVCOMMAND setters with the family's form);
// the read mode (kavsisepro_sensor.h) goes to the camera as the work mode's sub-mode, so it
// is chosen before InitChipRegs, which also reads the hardware version: version 0 sends every
// row of the sensor (the region is cut on the host), any other version only the region's
// rows, the window halved in the 2 x 2 modes. The camera's DSP merges the two channels in the
// combination modes; the host only writes its five parameters (SetTwoChannelCombineParameter).
//
// Single frames are exposed into the camera's DDR memory (the scheme's DDR read behind the
// Odra board's counter); live frames stream into the asynchronous reader, restarted whenever
// the chip output changes. Every raw frame's parallel outputs are put back in column order
// (PixelReAlignment) before anything else; with GPS on the header at the frame's start is
// kept as the camera wrote it.
#pragma once

#include <cstdint>

#include "cameras/sisepro/kavsisepro_sensor.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivreadmodes.h"

class KAVSISEPRO : public KAVGRIVREADMODES<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>, kavsisepro::ReadMode> {
 public:
  KAVSISEPRO();
  ~KAVSISEPRO() override;

  // The hardware version byte (InitChipRegs and GetNumberOfReadModes read it).
  uint32_t version = 0;

  // The read mode's geometry, the chamber sensors probed, the work mode with the read mode
  // (twice for single frames), the hardware version read, speed, depth and DDR, then the
  // whole image as the region (its answer).
  uint32_t InitChipRegs(void *handle) override;
  // CONTROL_SPEED's top is 4 on a camera of version 3, else 3; the rest from the row.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // 8 or 16 bits (A7); any other depth: KAVRIN_ERROR with a last error, nothing changed.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 1 switches the DDR on (A9); any other value: KAVRIN_ERROR, "should not turn off ddr".
  uint32_t SetDDR(void *handle, double on) override;
  // The region in binned pixels of the read mode's image. Refused (KAVRIN_ERROR, nothing sent
  // or changed) unless its unbinned window lies on the image (64-bit sums). A camera of
  // version 0 sends every row; any other gets the row window (kavsisepro::Rows) each time.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The hardware version read again (status page 6): 4 modes for version 2, 8 for 3, else 3.
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  // FPGA 0: the scheme's version; FPGA 1: the second FPGA's registers 200-203.
  uint32_t GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) override;

  // No exposure start while the external trigger is armed on USB (the trigger starts it;
  // the DDR memory is cleared instead); on the PCIe card the receiver is told the frame. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The parallel outputs in column order (kavsisepro::Reorder for the read mode). With GPS on
  // the header (bytes 4-47) is decoded into the log and, with the bytes after it up to 516,
  // moved to the frame's start, not re-ordered.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
  // Live: the depth on the wire from the stored depth (8, else 12 in 16-bit samples) and the
  // reader started again when the chip output changed since its start.
  void UpdateParameters(void *handle) override;

  // GPS stamping: main registers 142, 39, 56, 58 and 35. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // D5 page 55 on, 56 off (the answer is not read); the switch kept once the request went
  // through. The request's answer.
  uint32_t SetGlobalReset(void *handle, bool on) override;
  // The DSP words (kavsisepro::DspWords) each written through the strobe of registers
  // 220-228. Values whose words do not fit 32 bits: KAVRIN_ERROR, nothing written.
  uint32_t SetTwoChannelCombineParameter(void *handle, double x, double ah, double bh, double al,
                                         double bl) override;
  // Burst mode by the second FPGA's registers; `burstmode` follows.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  // On: the interface's routing (GPIO or SMA; no routing for another interface), then burst
  // mode on frames 0-2 and the external trigger armed. Off: the routing cleared and burst
  // mode as the camera's debug block says it was. 0.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // The trigger output's routing; burst mode on when the debug block says so, or it says
  // off while burst mode is on. 0.
  uint32_t EnableTrigerOut(void *handle) override;
};
