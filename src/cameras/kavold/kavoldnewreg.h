// KAVOLDNEWREG: the family's cameras that bin in the camera and speak the new register
// block (request 0xB5, sent twice, its padding counted in samples). Unlike the other
// register-block cameras:
// - binning 1x1 to 4x4 is the camera's own (HBIN = VBIN = the factor), each mode with its
//   line length, packet size and areas;
// - the frame arrives as the camera sends it: 16-bit samples in host order, no padding
//   samples, nothing to re-order; only the crop and the 8-bit narrowing follow;
// - the read-out window follows the region, in one of three ways (NewRegRows).
// A model (KAVNS, KAVNT, KAVDA, KAVRA, KAVVI) is a model sheet plus its accessories.
#pragma once

#include <cstdint>
#include <span>

#include "cameras/kavold/kavoldstream.h"

// How the camera's read-out window follows the region.
enum class NewRegRows : uint8_t {
  kSkipAround,      // the camera skips the rows above and below the region
  kToRegionBottom,  // it reads rows 0 to the region's bottom edge
  kFullFromTop,     // it reads the mode's full height, starting the frame at the region's top
};

// One bin mode: the line the camera sends, the mode's full height (and the height of the
// skip arithmetic, one less in one model), the packet size and the areas.
struct NewRegMode {
  uint16_t line_size, full_height, skip_height;
  uint32_t psize;
  OldCcdArea only, overscan;
};

struct NewRegFocus {
  uint16_t rows_below;  // the skip span: the strip at the bottom skips this many rows above
  uint32_t psize;
  bool strip_word19;  // the strip also clears RegWord19 and sends RegByte46 25
  OldCcdArea only, overscan;
};

struct NewRegModel {
  const char *file;
  uint32_t width, height;
  double pixel_um, chip_w_mm, chip_h_mm;
  uint32_t usbspeed;
  double integral;
  uint32_t intreadlength;  // 0: the family's
  bool has_areas;          // the constructor sets these areas
  OldCcdArea only, overscan;
  NewRegMode modes[4];  // 1x1, 2x2, 3x3, 4x4
  NewRegRows rows;
  bool exposure_in_ms;  // camtime (and the exposure read back) in milliseconds
  bool free_binning;    // pairs other than 1x1 .. 4x4 are computed from the sensor
  bool bin_prelude;     // the bin mode first clears skips and padding and restores 32, 46
  bool init_wheel;      // InitChipRegs ends with the filter wheel at slot '0'
  bool init_trace;      // InitChipRegs logs its START and END
  bool bits_log;        // SetChipBitsMode logs the depth
  bool wheel_order;     // the filter-wheel order is 0x5A, slot
  NewRegFocus focus;
  kavcontrols::ControlSet capabilities;
  std::span<const OldCcdRange> ranges;
};

class KAVOLDNEWREG : public KAVOLDSTREAM {
 public:
  explicit KAVOLDNEWREG(const NewRegModel &model);
  ~KAVOLDNEWREG() override;

  // Speed, exposure, gain, offset and binning from the members, one temperature read and,
  // where the model does so, the filter wheel to slot '0'. Nothing is sent but the wheel.
  uint32_t InitChipRegs(void *handle) override;
  // The register keeps whole milliseconds (24 bits); camtime as the model keeps it.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 1x1 .. 4x4 are the camera's modes; any other pair is 4x4, or, where the model bins
  // freely, computed from the sensor (factors 1..255). The whole frame of the mode as
  // window and region.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // A region of the current mode; the read-out window follows it (NewRegRows).
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The new register block (twice), then the start command; 0 when both went out.
  uint32_t BeginSingleExposure(void *handle) override;
  // A strip of 200 rows at 1x1 around row `y`; `x` is not used. Nothing is sent.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  uint32_t IsCFWPlugged(void *handle) override;  // a wheel port: 0
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  uint32_t GetChipMemoryLength() override;

  // One mode's registers and areas with the region (x, y, xsize, ysize) of that mode.
  uint32_t InitBIN11Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  uint32_t InitBIN22Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  uint32_t InitBIN33Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  uint32_t InitBIN44Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);

 protected:
  const NewRegModel &model;

 private:
  static constexpr size_t kComputed = 4;  // a freely computed bin mode
  size_t CurrentMode() const;
  uint32_t InitMode(size_t mode, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  void LoadComputedMode(uint32_t xbin, uint32_t ybin);
  uint32_t Refuse(const char *why);

  bool focus_ = false;  // the strip is set: a region must lie in its 200 rows
};
