// The cooled CMOS family's per-model numbers and its rows of the USB3 scheme
// (usb3/kavgrivscheme.h): the colour and the mono row of KAVNIVC, which differ in what they
// offer and in the gain's top.
#pragma once

#include <span>
#include <utility>

#include "camera/kavcontrols.h"
#include "cameras/nivc/kavnivc_sensor.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivscheme.h"

namespace kavnivc {

// What a model of the family is made of beyond its scheme row.
struct Model {
  uint32_t output_w, output_h;  // the sensor output (the widest read mode), the image rows
  double pixel_um;
  Geometry geometry;
  std::span<const ReadMode> modes;
  const kavcommand::Form *form;  // its command blocks
  const kavdark::Row *dark;      // its low-dark-current exposure thread (none: nullptr)
};

// The gain block of `cam`'s read mode among `modes` (no law beyond them) with its white balance.
kavcommand::GainBlock ModeGainBlock(std::span<const ReadMode> modes, const KAVBASE &cam, double gain);

inline constexpr ReadMode kNivcModes[] = {
    {"PhotoGraphic DSO", 0, 6280, GainLaw::A},     {"High Gain Mode", 0, 6280, GainLaw::B},
    {"Extend Fullwell", 0, 6280, GainLaw::C},      {"Extend Fullwell 2CMS", 3, 6280, GainLaw::C},
    {"PhotoGraphic DSO 2CMS", 3, 6280, GainLaw::A}, {"High Gain 2CMS", 3, 6280, GainLaw::B},
    {"12BIT High Speed Mode", 2, 6288, GainLaw::B},
};

inline kavcommand::GainBlock NivcGainBlock(const KAVBASE &cam, double gain) {
  return ModeGainBlock(kNivcModes, cam, gain);
}
// The offset goes as 16 x offset; 32 bits are 16 on the wire, widened on the host; the camera
// cannot work without its DDR memory.
inline constexpr kavcommand::Form kNivcForm{.gain_block = NivcGainBlock,
                                            .offset_scale = 16,
                                            .wide_depth = true,
                                            .other_depth_refused = true,
                                            .ddr_off_refused = true};

// Sensor register 494 and FPGA register 49 hold the low-dark-current state through exposures
// longer than 10 s, from 1 s after the start until 5 s before the nominal end.
inline constexpr kavdark::Row kNivcDark{.file = "KAVNIVC.CPP",
                                        .threshold_us = 10000000,
                                        .settle_ms = 1000,
                                        .enter = kavdark::kEnter494,
                                        .end_margin_ms = 5000,
                                        .restore = kavdark::kRestore494};

inline constexpr Model kNivcModel{
    .output_w = 6288,
    .output_h = 4210,
    .pixel_um = 3.76,
    .geometry = {.image_w = 6280, .image_h = 4210, .cut_left = 24, .cut_right = 4, .cut_top = 34, .cut_bottom = 34,
                 .min_single_rows = 400, .start_row_offset = 25},
    .modes = kNivcModes,
    .form = &kNivcForm,
    .dark = &kNivcDark,
};

inline constexpr double kColourGainMax = 142, kMonoGainMax = 339;

// The ranges both models share (those of every model of the family first), and the gain's of
// each.
inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},       {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_WBR, 10, 30, 1},               {CONTROL_WBB, 10, 30, 1},
    {CONTROL_WBG, 10, 30, 1},               {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_OFFSET, 0, 255, 1},            {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1},               {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},         {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},         {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},          {KAVRIN_3A_AUTOEXPOSURE, 0, 12, 1},
    {CAM_TRIGER_MODE, 0, 1, 1},             {CONTROL_DPC, 0, 1, 1},
    {CONTROL_DPC_value, 0, 80, 1},
};
// The ranges every model of the family shares: the first fifteen of KAVNIVC's.
inline constexpr size_t kSharedRangeCount = 15;
inline constexpr std::span<const kavcontrols::Range> kSharedRanges = std::span(kRanges).first(kSharedRangeCount);
inline constexpr kavcontrols::Range kColourGain[] = {{CONTROL_GAIN, 0, kColourGainMax, 1}};
inline constexpr kavcontrols::Range kMonoGain[] = {{CONTROL_GAIN, 0, kMonoGainMax, 1}};

// What the family's colour leaves all offer: the picture, the white balance, gain, offset,
// exposure, both depths and the traffic, 1 to 3 x 3 binning, both stream modes, the frame
// counter and the image processing.
inline constexpr kavcontrols::ControlSet kLeafOffer =
    kavcontrols::kPicture | kavcontrols::kWhiteBalance |
    kavcontrols::ControlSet{CONTROL_GAIN,        CONTROL_OFFSET,         CONTROL_EXPOSURE,   CONTROL_TRANSFERBIT,
                            CONTROL_USBTRAFFIC,  CAM_COLOR,              CAM_IS_COLOR,       CAM_BIN1X1MODE,
                            CAM_BIN2X2MODE,      CAM_BIN3X3MODE,         CAM_8BITS,          CAM_16BITS,
                            CONTROL_VCAM,        CAM_SINGLEFRAMEMODE,    CAM_LIVEVIDEOMODE,  hasHardwareFrameCounter,
                            CONTROL_ImgProc};

// What each model offers (kavgrivnivcbase.cpp).
extern const kavscheme::Controls kColourControls, kMonoControls;

inline constexpr kavscheme::Row kColourRow{
    .log = {"KAVNIVC.CPP", "kavnivc.cpp"},
    // One frame dropped after a settings change; the frames go through the DDR memory.
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 0, .debayerformat = 4, .camgain = 30,
                 .camoffset = 30, .balance = 10, .drop_after_change = true, .ddr = true},
    // The command-block cameras' read behind the Odra board's counter.
    .ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterOdra),
    .focus_log = "SetFocusSetting %d %d",
    .controls = &kColourControls,
    .fpga_version = kavscheme::FpgaVersion::Checked,
};

inline constexpr kavscheme::Row kMonoRow = [] {
  kavscheme::Row row = kColourRow;
  row.controls = &kMonoControls;
  return row;
}();

}  // namespace kavnivc

// A leaf of the family: the read-mode queries answered from its fixed table (the mode is
// recorded only; the gain block takes its word at the next gain), and the live stop that ends
// the reader and marks the stream stopped.
template <class Base>
class KAVNIVCMODES : public Base {
 public:
  template <class... Args>
  explicit KAVNIVCMODES(const kavnivc::ReadModes &modes, Args &&...args)
      : Base(std::forward<Args>(args)...), modes_(modes) {}

  uint32_t GetNumberOfReadModes(void *, uint32_t *count) override { return modes_.Count(count); }
  uint32_t GetReadModeName(void *, uint32_t mode, char *name) override { return modes_.Name(mode, name); }
  uint32_t GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) override {
    return modes_.Size(mode, width, height);
  }
  uint32_t SetReadMode(void *, uint32_t mode) override { return modes_.Select(mode, this->currentReadMode); }
  uint32_t GetReadMode(void *, uint32_t *mode) override {
    if (mode != nullptr) *mode = this->currentReadMode;
    return KAVRIN_SUCCESS;
  }
  uint32_t StopLiveExposure(void *handle) override {
    this->StopStream(handle);
    return KAVRIN_SUCCESS;
  }

 protected:
  // The leaves' binning (at most 4 x 4): the factor taken where the camera offers it; the
  // capability's answer.
  uint32_t TakeLeafBin(uint32_t xbin, uint32_t ybin) {
    const uint32_t factor = kavnivc::LeafBinFactor(xbin, ybin);
    const uint32_t answer = this->IsChipHasFunction(kavnivc::BinCapability(factor));
    if (answer == KAVRIN_SUCCESS) this->camxbin = this->camybin = factor;
    return answer;
  }

 private:
  const kavnivc::ReadModes modes_;
};
