// KAVSISE: the cooled CMOS camera of 4096 x 4118 pixels of 9 um whose raw rows arrive with
// their columns interleaved in eight groups; the family base of KAVTAMU.
//
// The host never programs the sensor: every setting is a command block (the shared
// KAVGRIVCOMMAND setters with the family's form), a few features are FPGA registers of the
// main set (0xB9) and the second set (0xBD). The camera always sends whole rows of the chip
// output's width; where it reports the row-window capability (status page 6) it sends only
// the rows of the region (the A2 block), else every row, and the host cuts the region out.
// Every frame's columns are put back in order (PixelReAlignment) before anything else.
//
// The stream mode is chosen before InitChipRegs: only there are the work mode, the depth
// (16 bits single frame, 8 live) and the speed set. Single frames are exposed by one block
// into the camera's DDR memory and read from there (the scheme's DDR read); live frames
// stream into the asynchronous reader, restarted whenever the chip output changes.
//
// Extras: GPS time stamps (the header follows the frame number at the frame's start), the
// external trigger on two interfaces and the trigger output, burst mode, the exposure timing
// block, the humidity and pressure sensors.
#pragma once

#include <cstdint>

#include "cameras/sise/kavsise_models.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVSISE : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  KAVSISE();
  ~KAVSISE() override;

  // The sensors probed, the work mode (twice for single frames) with its speed and depth, the
  // row-window capability read, then the whole sensor as the region (its answer).
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels. Refused (KAVRIN_ERROR, nothing sent or changed) unless its
  // unbinned window lies on the sensor. The same region at the same depth and binning is
  // not applied again. With the row-window capability the A2 block asks for its rows.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 8 or 16 bits (A7), then UpdateParameters; any other depth: KAVRIN_ERROR, nothing changed.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // FPGA 0: the scheme's version; FPGA 1: the second FPGA's registers 200-203 (a byte that
  // cannot be read: zeros, KAVRIN_ERROR and a last error).
  uint32_t GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) override;

  // The beep, then A6 (the camera exposes into its DDR memory). 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The frame's columns back in order (kavsise::Deinterleave, eight groups). With GPS on the
  // header (bytes 4-47) is decoded into the log and, with the 468 bytes after it, moved to
  // the frame's start, not re-ordered.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
  // Live: the depth on the wire from the stored depth (8, else 12 in 16-bit samples) and the
  // reader started again when the chip output changed since its start.
  void UpdateParameters(void *handle) override;

  // GPS stamping: main registers 142, 39, 56 and 35. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // The trigger: interfaces "GPIO Mode" (0) and "SMA Mode" (1), the one mode "STD Mode".
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  // On: the interface's input registers and burst mode on frames 0-2; off: the registers
  // cleared and burst mode as the camera's debug block says it was.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  uint32_t EnableTrigerOut(void *handle) override;

  const bool trigger_gps;
  // 1 when the camera sends only the region's rows (InitChipRegs reads it).
  uint32_t roiversion = 0;

 protected:
  // `trigger_gps`: the camera has the trigger, the trigger output and GPS stamping (else
  // those operations give the all-camera answers).
  KAVSISE(const kavscheme::Row &row, const kavcommand::Form &form, bool trigger_gps);
  // The sensor's output (roiversion 0: every row) and the effective area of a region.
  virtual uint32_t ChipWidth() const;
  virtual uint32_t ChipHeight() const;
  virtual void TakeEffectiveArea(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // The row-window capability (status page 6) into roiversion.
  void ReadRoiVersion(void *handle);
  // The stream mode's work mode, speed, depth and frames dropped after a change.
  void SetUpStreamMode(void *handle, uint8_t live_drop);
  // Live: the reader started again when the chip output or its depth changed since its
  // start (or it does not run).
  void RestartReaderOnChange(void *handle);
  // Whether the region is the last one applied at the same depth and binning.
  bool SameAsLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) const;
};
