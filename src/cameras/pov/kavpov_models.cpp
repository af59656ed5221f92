/*
 * Turns three cameras into constant data and supplies the two lookups their shared base class uses
 * on it. Each Model holds what sets a camera apart; Make and MakeForm fold it, with a control set
 * and a gain function, into the row and form that the KAVPOVBASE constructor receives. Gain values
 * pass through SplitGain twice: once in the function stored in the form, once in the base class
 * for its trace. The definitions build on each other from top to bottom, so their order matters.
 */
#include "cameras/pov/kavpov_models.h"

#include <cmath>
#include <iterator>
#include <span>

#include "camera/kavcontrols.h"
#include "usb3/kavgrivbase.h"

namespace kavpov {

// Values are cut, not rounded, and both branches meet at the split, where the digital part is 8.
// With a split of 511, gain 10.6 gives 10 and 8, and gain 600 gives 511 and 97. Nothing is clamped
// here, so a gain out of range passes straight through the arithmetic.
GainSplit SplitGain(double gain, double split) {
  if (gain <= split) return {std::trunc(gain), 8};
  return {std::trunc(split), std::trunc(8 + gain - split)};
}

// The mode is unsigned, so one comparison covers every bad value. The pointer leads into the model
// itself; callers must test it for null before use.
const ReadMode *Mode(const Model &m, uint32_t mode) { return mode < std::size(m.modes) ? &m.modes[mode] : nullptr; }

namespace {

using namespace kavcontrols;
using kavscheme::Controls;

// The sensor's gain block: analogue, digital, 0, digital, 0, digital.
template <const Model &M>
kavcommand::GainBlock Gains(const KAVBASE &, double gain) {
  // The model is a template argument because the form stores a plain function pointer, which can
  // carry no state. For KAVTUB, gain 500 splits into 480 and 28, and the block becomes 480, 28, 0,
  // 28, 0, 28, 0, 0.
  const GainSplit g = SplitGain(gain, M.gain_split);
  return {{g.analogue, g.digital, 0, g.digital, 0, g.digital, 0, 0}};
}

// What all three offer (CONTROL_SPEED has a range but is not offered).
constexpr ControlSet kEvery = kPicture | kBitDepths | kCooler |
    ControlSet{CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_USBTRAFFIC, CONTROL_CFWPORT, CONTROL_ST4PORT,
               CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_TRIGER_INTERFACE, CONTROL_VCAM, CONTROL_CFWSLOTSNUM,
               CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, CAM_HUMIDITY, CAM_PRESSURE, CAM_TRIGER_MODE, CONTROL_ImgProc,
               CONTROL_DPC, CONTROL_DPC_value};
constexpr ControlSet kPovOffer = kEvery | ControlSet{CONTROL_ImageStabilization};
constexpr ControlSet kFubProOffer = kEvery | ControlSet{CAM_GPS};

// KAVFUBPRO's ranges are KAVPOV's without the last row (image stabilisation).
constexpr Range kPovRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_WBR, 64, 255, 1}, {CONTROL_WBB, 64, 255, 1},
    {CONTROL_WBG, 64, 255, 1}, {CONTROL_GAMMA, 0, 2, 0.1}, {CONTROL_GAIN, 0, 702, 1}, {CONTROL_OFFSET, 0, 3000, 1},
    {CONTROL_EXPOSURE, 50, 3e8, 100}, {CONTROL_SPEED, 0, 2, 1}, {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1}, {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1}, {CONTROL_MANULPWM, 0, 255, 1}, {CAM_TRIGER_MODE, 0, 2, 1}, {CONTROL_DPC, 0, 1, 1},
    {CONTROL_DPC_value, 0, 80, 1}, {CONTROL_ImageStabilization, 0, 1, 1}};
// The span drops whatever stands last in kPovRanges, leaving 19 of its 20 rows. A new range must
// therefore go in before the image stabilisation row, not after it.
constexpr std::span<const Range> kFubProRanges(kPovRanges, std::size(kPovRanges) - 1);
// KAVTUB gives no white-balance, speed or image-stabilisation range.
constexpr Range kTubRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_GAMMA, 0, 2, 0.1}, {CONTROL_GAIN, 0, 671, 1},
    {CONTROL_OFFSET, 0, 200, 1}, {CONTROL_EXPOSURE, 50, 3e8, 100}, {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 128, 1}, {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1}, {CONTROL_MANULPWM, 0, 255, 1}, {CAM_TRIGER_MODE, 0, 2, 1}, {CONTROL_DPC, 0, 1, 1},
    {CONTROL_DPC_value, 0, 80, 1}};

// The gain ranges end in step with the splits: 702 over 511 and 671 over 480 both leave 191, so
// the digital gain tops out at 199 on each camera.
const Controls kPovControls{.ranges = kPovRanges, .offer = {.every = kPovOffer}};
const Controls kTubControls{.ranges = kTubRanges, .offer = {.every = kEvery}};
const Controls kFubProControls{.ranges = kFubProRanges, .offer = {.every = kFubProOffer}};

// The defaults are common to all three; only the tokens, the demosaic format, the controls and the
// drop flag vary, the last being true for KAVFUBPRO alone.
constexpr kavscheme::Row Make(const Model &m, uint32_t debayer, const Controls *controls) {
  return {.log = {m.file, m.error_file},
          .defaults = {.camtime = 20000,
                       .cambits = 8,
                       .usbtraffic = 0,
                       .debayerformat = debayer,
                       .camgain = 1,
                       .camoffset = 22,
                       .chipoutputbits = 8,
                       .drop_after_change = m.drop != 0},
          .ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterOdra),
          .controls = controls,
          .fpga_version = kavscheme::FpgaVersion::Checked};
}

constexpr kavcommand::Form MakeForm(kavcommand::GainBlock (*gains)(const KAVBASE &, double), double offset_scale,
                                    bool flags) {
  return {.gain_block = gains,
          .offset_scale = offset_scale,
          .six_gains = true,
          .offset_values = 1,
          .flag_changes = flags,
          .isp = true};
}

}  // namespace

// Each model: tokens, sensor and pixel, read modes, window, gain split, offset scale; then
// memory by read mode, flags raised, swapped over USB 3, endpoint reset, frames dropped;
// the trigger block, the three error texts, and the configuration from flash.
const Model kPovModel{"KAVPOV.CPP", "kavpov.cpp", 5336, 4672, 2.74,
                      {{5336, 0, 5328, 4672, 0, 4608, 0, 8, 64, 0, 2.74, 1, 0, "Normal Mode"},
                       {2672, 0, 2664, 2336, 0, 2304, 0, 8, 32, 0, 5.48, 3, 2, "2x2 FD Binning"}},
                      Window::Rows, 511, 1, false, true, true, true, 0, {1, 1, 2},
                      "wrong index,have no this interface", "wrong index,have no this triger mode",
                      "should not turn off ddr", false};
// In each mode of these tables the image size plus its blank margins equals the maximum: here 2856
// + 8 = 2864 columns and 2848 + 64 = 2912 rows. Keep that sum when changing a margin.
const Model kTubModel{"KAVTUB.CPP", "kavtub.cpp", 2864, 2912, 2.74,
                      {{2864, 0, 2856, 2912, 0, 2848, 0, 8, 64, 0, 2.74, 1, 0, "Normal Mode"},
                       {1424, 0, 1424, 1456, 0, 1424, 0, 0, 32, 0, 5.48, 3, 2, "2x2 FD Binning"}},
                      Window::RowsWithWidth, 480, 5, true, true, false, false, 0, {1, 1, 2},
                      "Invalid index,this trigger interface is not exist.",
                      "Invalid index,this trigger mode is not exist.", "should not turn off ddr", false};
// There are no blank margins in either mode. The binned mode's 2440 rows are not half of 4872, so
// they cannot be derived by halving.
const Model kFubProModel{"KAVFUBPRO.CPP", "kavfubpro.cpp", 6480, 4872, 3.45,
                         {{6480, 0, 6480, 4872, 0, 4872, 0, 0, 0, 0, 3.45, 1, 0, "Normal Mode"},
                          {3240, 0, 3240, 2440, 0, 2440, 0, 0, 0, 0, 6.9, 3, 2, "2x2 FDBinning"}},
                         Window::BothAxes, 511, 1, true, false, true, false, 1, {1, 0, 0},
                         "The interface index is invalid", "Invalid index,this trigger mode is not exist.",
                         "should not turn off ddr ", true};

// Make reads the models' members, so the rows have to stay below the models: objects of one source
// file are initialised in the order of their definitions.
const kavscheme::Row kPovRow = Make(kPovModel, 4, &kPovControls);
const kavscheme::Row kTubRow = Make(kTubModel, 0, &kTubControls);
const kavscheme::Row kFubProRow = Make(kFubProModel, 4, &kFubProControls);

// The last two arguments repeat the model's offset_scale and flags, so a change to one has to be
// made in both places.
const kavcommand::Form kPovForm = MakeForm(Gains<kPovModel>, 1, true);
const kavcommand::Form kTubForm = MakeForm(Gains<kTubModel>, 5, true);
const kavcommand::Form kFubProForm = MakeForm(Gains<kFubProModel>, 1, false);

}  // namespace kavpov
