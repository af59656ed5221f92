/*
 * Builds the constant tables that make the shared command-block code behave as KAVKUT or KAVKEV.
 * Make fills a scheme row from the common one and points it at the camera's controls, while the
 * two forms name the function that turns a gain into the block's eight values. The cameras share
 * most ranges and offers and differ in offset range, chamber pump and gain split.
 */
#include "cameras/kut/kavkut_models.h"

#include <algorithm>

#include "camera/kavcontrols.h"
#include "cameras/kut/kavkut_taps.h"
#include "usb3/kavgrivbase.h"

namespace kavkut {

namespace {

constexpr double kKutGainTop = 360, kDigitalUnity = 8;

using namespace kavcontrols;
using kavscheme::Controls;

// The numbers are lowest, highest and step: transfer bits from 8 to 16 in steps of 8 leave just 8
// and 16, the depths the forms accept.
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},       {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 360, 1},              {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1},               {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},        {CONTROL_COOLER, -50, 50, 0.5},  {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};
// The offset is kept out of the shared ranges because its top differs between the cameras, 1023
// against 4095.
constexpr Range kKutOffset[] = {{CONTROL_OFFSET, 0, 1023, 1}};
constexpr Range kKevOffset[] = {{CONTROL_OFFSET, 0, 4095, 1}};

constexpr ControlSet kKutOffer =
    kPicture | kBitDepths | kCooler | kFilterWheel |
    ControlSet{CONTROL_GAIN,   CONTROL_OFFSET,  CONTROL_EXPOSURE,    CONTROL_USBTRAFFIC,  CAM_BIN1X1MODE,
               CAM_BIN2X2MODE, CAM_BIN3X3MODE,  CAM_BIN4X4MODE,      CAM_GPS,             CONTROL_VCAM,
               CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, hasHardwareFrameCounter, CAM_HUMIDITY, CAM_PRESSURE,
               CONTROL_ImgProc};
constexpr ControlSet kKevOffer = kKutOffer | ControlSet{CONTROL_SensorChamberCycle_PUMP, CONTROL_OUTSIDE_PUMP_V2};

// The rows keep the address of these objects, so they must live as long as the rows do.
const Controls kKutControls{.ranges = kRanges, .more_ranges = kKutOffset, .offer = {.every = kKutOffer}};
const Controls kKevControls{.ranges = kRanges, .more_ranges = kKevOffset, .offer = {.every = kKevOffer}};

// The command-block cameras' row, with this family's USB traffic and offset to start with, its
// DDR queries, no white balance and no FPGA version query.
constexpr kavscheme::Row Make(const char *file, const char *error_file, const Controls *controls) {
  kavscheme::Row r = kavcommand::CommandRow({.file = file,
                                             .error_file = error_file,
                                             .debayer = 0,
                                             .areas = nullptr,
                                             .controls = controls,
                                             .counter = KAVGRIVBASE::kDDRCounterOdra,
                                             .balance = std::nullopt});
  // Set over the common row's values, so these assignments must follow CommandRow.
  r.defaults.usbtraffic = 50;
  r.defaults.camoffset = 255;
  r.ddr_queries = true;
  r.fpga_version = kavscheme::FpgaVersion::Inherited;
  return r;
}

}  // namespace

// A gain of 400 is sent as 360 and one of 100 as it is, with the digital values at 8 in both
// cases.
kavcommand::GainBlock KutGainBlock(const KAVBASE &, double gain) {
  const double sent = std::min(gain, kKutGainTop);
  return {{sent, kDigitalUnity, 0, kDigitalUnity, 0, kDigitalUnity, 0, 0}};
}

// A gain of 100 gives 1560, 8, 0, 8, 0, 8, 0, 1: the high-gain switch travels as the last value,
// which is 0 for KAVKUT.
kavcommand::GainBlock KevGainBlock(const KAVBASE &, double gain) {
  const KevGain g = KevGainSplit(gain);
  return {{g.analog, g.digital, 0, g.digital, 0, g.digital, 0, g.hgc}};
}

// Depths other than 8 and 16 are refused; the gain and offset changes are not flagged.
const kavcommand::Form kKutForm{.gain_block = KutGainBlock, .other_depth_refused = true, .six_gains = true};
const kavcommand::Form kKevForm{.gain_block = KevGainBlock, .other_depth_refused = true};

const kavscheme::Row kKutRow = Make("KAVKUT.CPP", "kavkut.cpp", &kKutControls);
const kavscheme::Row kKevRow = Make("KAVKEV.CPP", "kavkev.cpp", &kKevControls);

}  // namespace kavkut
