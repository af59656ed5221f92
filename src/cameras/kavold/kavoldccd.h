// KAVOLDCCD: the register-block CCD camera of the KAVOLDBASE family, driven by its model
// sheet. A camera of this kind:
// - takes every setting (gain, offset, exposure, binning, read-out window, speed) into
//   `ccdreg`, with no transfer;
// - gets the whole set as one 64-byte register block at each exposure start, followed by
//   the start command; it then exposes, reads out its CCD and sends the frame alone;
// - sends the frame as a fixed number of bulk packets of a fixed size: its padding
//   samples, then the (binned) sensor, 16 bits a sample, most significant byte first;
// - is read in GetSingleFrame: the host drops the padding, turns the samples to host
//   order (averaging horizontal pairs where the camera bins only half the way), cuts the
//   region out of the whole frame and narrows to 8 bits when asked.
// The camera reads the whole binned sensor; the region is applied on the host. A focus
// strip of 200 rows at 1x1 is the one read-out window the camera narrows itself.
//
// A model (KAVZI, KAVVU, KAVNE) is a model sheet plus what differs: its own log lines or
// filter-wheel queries. The frame's geometry is fixed when its register block goes out, so
// a setting changed before the read cannot make the frame be taken apart in another way.
#pragma once

#include <cstdint>
#include <span>

#include "cameras/kavold/kavoldbase.h"
#include "kavrin.h"

struct OldCcdArea {
  uint32_t x, y, width, height;
};

// One bin mode of a model: what the register block says, the packet size, the image
// after the host's re-order (the coordinates of the region) and the areas in it.
struct OldCcdMode {
  uint32_t bin;        // camxbin = camybin in this mode
  uint8_t hbin, vbin;  // the binning the camera applies itself
  uint16_t line_size, vertical_size, extra_pixels;
  uint32_t psize;
  uint32_t camx, camy;
  OldCcdArea effective, overscan;
};

// The focus strip: 200 rows at 1x1 around a row the caller gives. With t = scale x row -
// centre, the camera skips t - top_less rows above and span - t below; t below `lowest`
// puts the strip at the top (skips 0, low_bottom), above `highest` at the bottom
// (high_top, 0).
struct OldCcdFocus {
  int32_t scale, centre, top_less, span, lowest, highest;
  uint16_t low_bottom, high_top;
  uint16_t width, extra_pixels;
  uint32_t psize;
  uint8_t reg46;
  OldCcdArea overscan;
  bool send_now;  // the strip's register block goes out at once
};

struct OldCcdRange {
  CONTROL_ID id;
  double min, max, step;
};

struct OldCcdModel {
  const char *file;  // the class's log token, "KAVZI.CPP"
  uint32_t width, height;
  double pixel_um;
  uint32_t usbspeed;
  double integral;
  OldCcdMode modes[3];  // 1x1, 2x2, 4x4
  OldCcdFocus focus;
  bool overscan_shift;  // with overScanRemove the region starts at the effective area
  bool trace_geometry;  // the region and bin-mode calls log their arguments
  std::span<const CONTROL_ID> capabilities;
  std::span<const OldCcdRange> ranges;
};

// The capability list and the range table of the family's cameras with a filter-wheel
// port and a trigger input.
inline constexpr CONTROL_ID kOldCcdCapabilities[] = {
    CONTROL_GAIN,    CONTROL_OFFSET,      CONTROL_EXPOSURE,    CONTROL_SPEED,        CONTROL_TRANSFERBIT,
    CONTROL_CURTEMP, CONTROL_CURPWM,      CONTROL_MANULPWM,    CONTROL_CFWPORT,      CONTROL_COOLER,
    CAM_BIN1X1MODE,  CAM_BIN2X2MODE,      CAM_BIN4X4MODE,      CAM_TRIGER_INTERFACE, CAM_8BITS,
    CAM_16BITS,      CONTROL_CFWSLOTSNUM, CAM_SINGLEFRAMEMODE, CAM_TRIGER_MODE,      CAM_TRIGER_OUT,
    CONTROL_ImgProc,
};
inline constexpr OldCcdRange kOldCcdRanges[] = {
    {CONTROL_GAIN, 0, 63, 1},          {CONTROL_OFFSET, 0, 255, 1},  {CONTROL_EXPOSURE, 1000, 3600000000.0, 1000},
    {CONTROL_SPEED, 0, 1, 1},          {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},       {CONTROL_MANULPWM, 0, 255, 1}, {CAM_TRIGER_MODE, 0, 1, 1},
};

class KAVOLDCCD : public KAVOLDBASE {
 public:
  explicit KAVOLDCCD(const OldCcdModel &model);
  ~KAVOLDCCD() override;

  // Speed, exposure, gain, offset and binning from the members, one temperature read, the
  // filter wheel to slot '0'. No register block yet: it goes with the first exposure.
  uint32_t InitChipRegs(void *handle) override;
  // camtime in us; the register keeps whole milliseconds (24 bits).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  uint32_t CorrectWH(uint32_t *width, uint32_t *height) override;
  // A region of the image of the current binning; refused when it (shifted to the
  // effective area where the model does so) leaves that image.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The register block (three times), then the start command; 0 when both went out.
  uint32_t BeginSingleExposure(void *handle) override;
  // Large enough for the largest frame the camera sends in any mode.
  uint32_t GetChipMemoryLength() override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 1x1, 2x2, anything else 4x4: the mode's whole geometry and the whole image as region.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  void ConvertDataBIN11(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) override;
  void ConvertDataBIN22(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) override;
  void ConvertDataBIN44(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) override;
  // The focus strip around row `y`; `x` is not used.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  uint32_t IsCFWPlugged(void *handle) override;  // a wheel port: 0
  // One trigger input ("SMA Mode") with one mode ("STD Mode").
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // Reads the frame of the last exposure start. 0 with the region delivered; KAVRIN_ERROR
  // when the read failed (the API may read again); KAVRIN_FRAMEDETECT_FAILED, with a last
  // error, when no frame can be delivered at all (no exposure started, a region outside
  // the frame, buffers too short).
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // Geometry and region of one bin mode (the region shifted where the model says so).
  uint32_t InitBIN11Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  uint32_t InitBIN22Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  uint32_t InitBIN44Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);

 protected:
  // Steps of GetSingleFrame a model may add to: after the bulk read, after the re-order.
  virtual void FrameRead() {}
  virtual void FrameReordered() {}

  const OldCcdModel &model;

 private:
  // The geometry of the frame the camera was told to send.
  struct Plan {
    bool ready = false;
    uint32_t bin = 1;
    uint32_t camx = 0, camy = 0;
    uint16_t extra = 0;
    uint64_t sample_bytes = 0;  // bytes of samples the camera sends, padding samples included
    uint32_t psize = 0, packets = 0;
  };

  void ApplyMode(const OldCcdMode &mode);
  uint32_t InitBinMode(size_t mode, const char *name, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  size_t CurrentMode() const;
  uint32_t CannotDeliver(const char *why);

  Plan plan_;
};
