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
// A model (KAVZI, KAVVU, KAVNE, KAVZL, ...) is a model sheet plus what differs: its own log
// lines, filter-wheel queries or setters that reach the camera at once. Where the cameras
// differ in data (the re-order of a bin mode, what the initialisation ends with, the unit
// of the exposure) the sheet says so. The frame's geometry is fixed when its register
// block goes out, so a setting changed before the read cannot make the frame be taken
// apart in another way.
#pragma once

#include <cstdint>
#include <span>

#include "camera/kavcontrols.h"
#include "cameras/kavold/kavoldbase.h"
#include "kavrin.h"

struct OldCcdArea {
  uint32_t x, y, width, height;
};

// How the host turns the samples of one bin mode into the image (16-bit samples, most
// significant byte first, after the padding samples are dropped).
enum class OldCcdReorder : uint8_t {
  kPattern,       // the family's own: kSwap at 1x1 and 2x2, kAveragePairs at 4x4
  kSwap,          // each sample to host order
  kAveragePairs,  // the floor of the mean of each horizontal pair
  kFields,        // the two interlaced fields one after the other: rows 0, 2, 4, ... then 1, 3, 5, ...
  kRowPairs,      // two rows per line, in groups of four samples (see RowPairs in the source)
  kSumPairs,      // the sum of each pair, saturating at 65535
  kSumQuads,      // the sum of each group of four, saturating at 65535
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
  OldCcdReorder reorder = OldCcdReorder::kPattern;
};

// The focus strip: 200 rows around a row the caller gives. With t = scale x row - centre,
// the camera skips t - top_less rows above and span - t below; t below `lowest` puts the
// strip at the top (skips 0, low_bottom), above `highest` at the bottom (high_top, 0).
struct OldCcdFocus {
  int32_t scale, centre, top_less, span, lowest, highest;
  uint16_t low_bottom, high_top;
  uint16_t width, extra_pixels;
  uint32_t psize;
  uint8_t reg46;
  OldCcdArea overscan;
  bool send_now;  // the strip's register block goes out at once
  uint8_t bin = 1;  // the binning the strip is read at
  // What the camera sends for the strip when it is not `width` samples by 200 lines (a
  // camera that sends two rows per line).
  uint16_t line_size = 0, lines = 0;
  bool keeps_extra = false;    // the padding samples of the bin mode before stay
  bool keeps_readout = false;  // block bytes 32, 33 (speed) and 46 stay as they are
};

// What InitChipRegs does after speed, exposure, gain, offset (and the region where the
// sheet says so) and the bin mode.
enum class OldCcdInit : uint8_t {
  kWheel,        // one temperature read, the filter wheel to slot '0'
  kTemperature,  // one temperature read
  kPause,        // one second's pause
  kSettings,     // nothing more
  kCameraBase,   // instead: the bin mode, then KAVBASE's initialisation (see InitChipRegs)
};

// What of a focus strip a bin-mode initialiser (and so a region call) undoes besides the
// geometry: nothing (the strip's skips and readout bytes stay until the next bin change),
// the skip counts, or the skip counts and readout bytes 32 and 46.
enum class OldCcdModeResets : uint8_t { kNone, kSkips, kReadout };

// Which areas a bin mode sets (the focus strip always sets both).
enum class OldCcdAreas : uint8_t { kBoth, kOverscanOnly, kNone };

// The warning of a bin change to 1x1 on the cameras whose overscan handling was never
// checked; with kOverscanRemoved also the region shrinks to the effective size.
enum class OldCcdBinWarning : uint8_t { kNever, kAlways, kOverscanRemoved };

using OldCcdRange = kavcontrols::Range;

struct OldCcdModel {
  const char *file;  // the class's log token, "KAVZI.CPP"
  uint32_t width, height;
  double pixel_um;
  uint32_t usbspeed;
  double integral;
  OldCcdMode modes[3];  // 1x1, 2x2, 4x4 (bin 0: the camera has no such mode)
  OldCcdFocus focus;
  bool overscan_shift;  // with overScanRemove the region starts at the effective area
  bool trace_geometry;  // the region and bin-mode calls log their arguments
  kavcontrols::ControlSet capabilities;
  std::span<const OldCcdRange> ranges;

  // Where a camera departs from the pattern; the defaults are the pattern's.
  double chip_w = 0, chip_h = 0;  // mm; 0: pixels x pixel size
  uint32_t bayer = 0;             // debayerformat
  double proportion = 0.4, derivative = 0;
  uint16_t reg_word19 = 1;          // block bytes 19-20
  uint32_t status_read_length = 0;  // bytes of the cooler status read; 0: the transport's
  bool exposure_ms = false;         // camtime is kept in milliseconds, not microseconds
  OldCcdInit init = OldCcdInit::kWheel;
  bool init_region = false;  // the initialisation sets the whole image as region before the bin mode
  OldCcdModeResets mode_resets = OldCcdModeResets::kNone;
  OldCcdAreas areas = OldCcdAreas::kBoth;
  bool areas_at_construction = false;  // the 1x1 mode's areas hold from the start
  OldCcdBinWarning bin_warning = OldCcdBinWarning::kNever;
  bool print_bin_mode = false;  // a bin change prints the binning on standard output
  bool has_focus = true;        // a focus strip (else SetFocusSetting is KAVBASE's)
  bool eight_bits = true;       // 8-bit frames made on the host (else SetChipBitsMode is KAVBASE's)
  const char *bits_file = nullptr;  // log token of the bit-depth line; null: `file`, "": none
  bool wheel_port = true;           // a filter-wheel port (IsCFWPlugged answers 0)
  bool trigger_input = true;        // the trigger calls (else KAVBASE's)
  bool refuses_live = false;        // the live calls answer KAVRIN_ERROR and do nothing
  // Offset, exposure, gain and speed reach the camera at once: each setter sends the
  // register block (binning and region still wait for the exposure start).
  bool sends_settings = false;
  // The cooler stays silent while a frame is read: the read marks it (isReadoutData), which
  // the cooler calls of other threads look at.
  bool silent_read = false;
};

// The capability sets of the family: a cooled camera (the CCD image at both depths and the
// cooler), one with a filter-wheel port as well, and one with a trigger input besides.
inline constexpr kavcontrols::ControlSet kOldCcdCooled =
    kavcontrols::kCcd | kavcontrols::kBitDepths | kavcontrols::kCooler;
inline constexpr kavcontrols::ControlSet kOldCcdWheel = kOldCcdCooled | kavcontrols::kFilterWheel;
inline constexpr kavcontrols::ControlSet kOldCcdCapabilities =
    kOldCcdWheel | kavcontrols::kTrigger | kavcontrols::ControlSet{CAM_TRIGER_OUT};
// The range table of the family's cameras with a filter-wheel port and a trigger input.
inline constexpr OldCcdRange kOldCcdRanges[] = {
    {CONTROL_GAIN, 0, 63, 1},          {CONTROL_OFFSET, 0, 255, 1},  {CONTROL_EXPOSURE, 1000, 3600000000.0, 1000},
    {CONTROL_SPEED, 0, 1, 1},          {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},       {CONTROL_MANULPWM, 0, 255, 1}, {CAM_TRIGER_MODE, 0, 1, 1},
};
// The same table for cameras without a trigger input, and for cameras without a cooler.
inline constexpr std::span<const OldCcdRange> kOldCcdCoolerRanges = std::span(kOldCcdRanges).first(8);
inline constexpr std::span<const OldCcdRange> kOldCcdPlainRanges = std::span(kOldCcdRanges).first(4);
static_assert(kOldCcdRanges[8].id == CAM_TRIGER_MODE && kOldCcdRanges[3].id == CONTROL_SPEED);

class KAVOLDCCD : public KAVOLDBASE {
 public:
  explicit KAVOLDCCD(const OldCcdModel &model);
  ~KAVOLDCCD() override;

  // Speed, exposure, gain, offset (the whole image as region where the sheet says so) and
  // binning from the members; then what the sheet's `init` says. No register block yet
  // unless a setter of the model sends one: it goes with the first exposure.
  uint32_t InitChipRegs(void *handle) override;
  // Offset, exposure, gain and speed are stored as the family does; where the model sends
  // its settings at once, the register block follows and its sender's result is the answer
  // (the value stays stored when the send fails and goes with the next block). A speed the
  // family refuses sends nothing.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // camtime in us (or ms where the sheet says so); the register keeps whole milliseconds
  // (24 bits).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t CorrectWH(uint32_t *width, uint32_t *height) override;
  // A region of the image of the current binning; refused when it (shifted to the
  // effective area where the model does so) leaves that image.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The register block (three times), then the start command; 0 when both went out.
  uint32_t BeginSingleExposure(void *handle) override;
  // KAVBASE's, or refused where the camera has no live mode.
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // Large enough for the largest frame the camera sends in any mode.
  uint32_t GetChipMemoryLength() override;
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 1x1, 2x2, anything else 4x4 (a camera without 4x4 keeps its binning): the mode's whole
  // geometry and the whole image as region.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The re-order of the mode (OldCcdReorder) over a frame whose image is width x height.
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
  // A camera without a live mode: KAVRIN_ERROR, sizes 0 and a last error.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // Reads the frame of the last exposure start. 0 with the region delivered; KAVRIN_ERROR
  // when the read failed, was cancelled or ran past the read time-out plus the exposure
  // (the API may read again); KAVRIN_FRAMEDETECT_FAILED, with a last error, when no frame
  // can be delivered at all (no exposure started, a region outside the frame, buffers too
  // short).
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

  // The register block as it stands, by the old sender; records the packet count and the
  // padding. The sender's result.
  uint32_t SendRegisters(void *handle);
  // The force stop of a running read-out: the host's read ends, one zero byte to the camera.
  uint32_t ForceStop(void *handle);

  const OldCcdModel &model;

 private:
  // The geometry of the frame the camera was told to send.
  struct Plan {
    bool ready = false;
    uint32_t bin = 1;
    uint32_t camx = 0, camy = 0;
    uint16_t extra = 0;
    uint64_t samples = 0;  // image samples the camera sends after the padding
    uint32_t psize = 0, packets = 0;
    uint32_t exposure_ms = 0;
  };

  void ApplyAreas(const OldCcdMode &mode, OldCcdAreas areas);
  void LoadMode(const OldCcdMode &mode);
  void ApplyMode(const OldCcdMode &mode, OldCcdAreas areas);
  uint32_t InitBinMode(size_t mode, const char *name, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  size_t CurrentMode() const;
  OldCcdReorder ReorderOf(size_t mode) const;
  void Reorder(size_t mode, uint8_t *image, uint32_t width, uint32_t height, uint16_t extra);
  uint32_t CannotDeliver(const char *why);
  // The end of a setter: the register block where the model sends its settings at once.
  uint32_t SettingStored(void *handle);
  uint32_t ReadPackets(void *handle, const Plan &plan);

  Plan plan_;
};
