// KAVREGWRITEBASE: what the register-write USB2 cameras (KAVDEMAS, KAVROMOLAAD) do alike,
// read from a model's row: the fixed controls, the exposure's register pair, the
// initialisation (exposure, gain, binning, then one register set to 1), the two read-out
// set-ups chosen by the binning, and the refusals of what they lack (live mode, focus
// window). A model keeps as code its gain registers, its exposure start, its frame read and
// its read-out set-up (the hook SetUpMode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/kavbase.h"

struct RegWriteModel {
  const char *file;  // the class's log token, "KAVDEMAS.CPP"
  kavcontrols::ControlSet capabilities;
  uint8_t exposure_high, exposure_low;  // the register pair of the exposure in whole ms
  uint8_t init_register;                // set to 1 once the initialisation's settings went out
};

class KAVREGWRITEBASE : public KAVBASE {
 public:
  // Exposure, gain and binning from the members (the first failure's answer), then the
  // model's init register = 1.
  uint32_t InitChipRegs(void *handle) override;
  // Whole milliseconds to the model's register pair (low, then high), at most 65,535 ms.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // No live mode: the live calls answer KAVRIN_ERROR and do nothing.
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // (1, 1) the 1x1 set-up; any other pair the 4x4 one. The two set-ups of the binnings:
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t InitBIN11Mode(void *handle);
  uint32_t InitBIN44Mode(void *handle);
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;  // refused
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;

 protected:
  // A base of the models only: each hands over its row.
  explicit KAVREGWRITEBASE(const RegWriteModel &model);
  ~KAVREGWRITEBASE() override;

  static constexpr size_t kMode11 = 0, kMode44 = 1;
  // The model's set-up of read-out `mode` (kMode11 or kMode44).
  virtual uint32_t SetUpMode(void *handle, size_t mode) = 0;

  const RegWriteModel &model_;
};
