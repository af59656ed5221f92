// KAVOLDQUAD: the family's colour CCDs read through four outputs at once. The camera bins
// rows only (HBIN 1, VBIN 1, 2 or 4), interleaves the outputs into one stream of row
// pairs and speaks the old register block; the host rebuilds the image (kavquad_reorder.h):
// at 1x1 the four quadrants interleaved into the full mosaic, at 2x2 the two halves
// combined, at 4x4 the halves combined and neighbours added. The image is a raw colour
// mosaic; demosaicing is the shared image processing's.
// A model (KAVLI, KAVKA) is a model sheet plus its own log lines and read flags.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldstream.h"
#include "cameras/kavold/kavquad_reorder.h"

struct QuadMode {
  uint32_t bin;
  uint16_t line_size, vertical_size, extra_pixels;
  uint32_t psize;
  uint32_t camx, camy;
  OldCcdArea only, overscan;
  // The de-interleave, and the width and rows of the image it leaves.
  bool (*deinterleave)(uint8_t *raw, uint16_t extra, uint64_t length);
  uint32_t width, rows;
  // 1x1: the quadrants; 2x2 and 4x4: the halves from rows `left`, `right`.
  kavquad::Quadrants quadrants;
  uint32_t left, right, height;
};

struct QuadFocus {
  uint16_t rows_below;  // T: the strip at the bottom skips T rows above
  uint32_t last_centre;  // L: a centre row below it still places the strip by its centre
  uint16_t line_size;
  uint32_t psize;
  uint32_t pairs, width, rows;  // its de-interleave
  OldCcdArea overscan;
};

struct QuadModel {
  const char *file;
  uint32_t width, height;
  double pixel_um;
  uint32_t bayer_answer;  // the answer to CAM_COLOR
  uint8_t reg46;
  kavquad::PairLayout layout;
  QuadMode modes[3];  // 1x1, 2x2, 4x4
  QuadFocus focus;
};

class KAVOLDQUAD : public KAVOLDSTREAM {
 public:
  explicit KAVOLDQUAD(const QuadModel &model);
  ~KAVOLDQUAD() override;

  // Speed, exposure, gain, offset, the whole image as region and the binning from the
  // members, then one temperature read. Nothing is sent.
  uint32_t InitChipRegs(void *handle) override;
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // 1x1, 2x2, anything else 4x4: the mode's registers, factors and geometry, the whole
  // image as region.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // A region of the image the current mode delivers (a region in the focus strip goes to
  // the 4x4 mode); it loads the mode's registers again.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The old register block (three times), then the start command.
  uint32_t BeginSingleExposure(void *handle) override;
  // The strip of 100 sensor rows around row `y`; `x` is not used. Nothing is sent.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // The re-orders of the modes over a buffer of GetChipMemoryLength bytes.
  void ConvertDataBIN11(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) override;
  void ConvertDataBIN22(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) override;
  void ConvertDataBIN44(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) override;
  // No live mode: a live frame is an error, never an empty success.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;

 protected:
  void PlanImage(OldStreamPlan &plan) const override;
  bool Reorder(const OldStreamPlan &plan, uint8_t *raw, uint64_t length) override;
  // The focus strip's de-interleave alone.
  bool ConvertDataFocus(uint8_t *raw, uint16_t extra, uint64_t length);
  bool ConvertMode(size_t mode, uint8_t *raw, uint16_t extra, uint64_t length);

  const QuadModel &model;

 private:
  static constexpr uint32_t kFocusBin = 99;  // camybin of the focus strip
  size_t ModeOf(uint32_t xbin, uint32_t ybin) const;
  void LoadRegisters(const QuadMode &m);
};
