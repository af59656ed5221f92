#include "cameras/bos/kavbos_models.h"

#include <cmath>
#include <iterator>
#include <span>

#include "camera/kavcontrols.h"
#include "usb3/kavgrivbase.h"

namespace kavbos {

namespace {
// The analog gain's top; above it the gain continues in the digital gain, unity 64.
constexpr double kAnalogTop = 511, kDigitalUnity = 64;
}  // namespace

kavcommand::GainBlock BosGainBlock(const KAVBASE &, double gain) {
  const double analog = gain <= kAnalogTop ? std::trunc(gain) : kAnalogTop;
  const double digital = gain <= kAnalogTop ? kDigitalUnity : kDigitalUnity + std::trunc(gain - kAnalogTop);
  return {{analog, digital, 0, digital, 0, digital, 0, 0}};
}

kavcommand::GainBlock FimGainBlock(const KAVBASE &, double gain) {
  return {{std::trunc(gain), kDigitalUnity, 0, kDigitalUnity, 0, kDigitalUnity, 0, 0}};
}

kavcommand::GainBlock ZonGainBlock(const KAVBASE &, double gain) {
  constexpr double kZonDigital = 16;
  return {{std::trunc(gain), kZonDigital, 0, kZonDigital, 0, kZonDigital, 0, 0}};
}

namespace {

using namespace kavcontrols;
using kavscheme::Controls;

// KAVBOS's ranges; KAVFIM takes the ones before the automatic exposure's, its gain to 511
// found first (the traffic's minimum depends on its read mode: the class answers that one).
constexpr Range kBosRanges[] = {
    {CONTROL_GAIN, 0, 702, 1},           {CONTROL_OFFSET, 0, 3000, 1},          {CONTROL_SPEED, 0, 2, 1},
    {CONTROL_EXPOSURE, 50, 300000000, 100}, {CONTROL_USBTRAFFIC, 0, 60, 1},     {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},    {CONTROL_CONTRAST, -1, 1, 0.1},        {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_WBR, 64, 255, 1},           {CONTROL_WBB, 64, 255, 1},             {CONTROL_WBG, 64, 255, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},     {CONTROL_COOLER, -50, 50, 0.5},        {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},       {CAM_TRIGER_MODE, 0, 2, 1},
    // The automatic exposure's.
    {CONTROL_AUTOEXPgainMax, 0, 702, 1}, {CONTROL_AUTOEXPOSURE, 0, 3, 1},       {CONTROL_AUTOEXPThreshold, 15, 240, 1},
    {CONTROL_AUTOEXPMaskMode, 0, 3, 1},  {CONTROL_AUTOEXPexpMax, 1, 5000, 1},
};
constexpr size_t kAutoExposureRanges = 5;
constexpr std::span<const Range> kFimShared = std::span(kBosRanges).first(std::size(kBosRanges) - kAutoExposureRanges);
constexpr Range kFimGain[] = {{CONTROL_GAIN, 0, 511, 1}};
constexpr Range kZonOwn[] = {{CONTROL_GAIN, 0, 420, 1}, {CONTROL_DPC, 0, 1, 1}, {CONTROL_DPC_value, 0, 80, 1}};

// What the family's cameras all offer: the cooled USB3 CMOS image with the read-out speed,
// the cooler, the wheel, the guide port and the trigger.
constexpr ControlSet kFamily = kUsb3Cmos | kCooler | kFilterWheel | kGuidePort | kTrigger | ControlSet{CONTROL_SPEED};
// KAVBOS: GPS always, the DDR switch, the colour query (mono models too) and the automatic
// exposure.
constexpr ControlSet kBosOffer =
    kFamily | ControlSet{CAM_GPS,           CONTROL_DDR,          CAM_IS_COLOR,          CAM_COLOR,
                         CONTROL_AUTOEXPOSURE, CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode,
                         CONTROL_AUTOEXPexpMax, CONTROL_AUTOEXPgainMax};
// KAVFIM: the trigger output; GPS where the camera detects its module (the class answers).
constexpr ControlSet kFimOffer = kFamily | ControlSet{CAM_TRIGER_OUT};

const Controls kBosControls{.ranges = kBosRanges, .offer = {.every = kBosOffer}};
// KAVZON (a stand-alone camera, and what the array members share): no read-out speed; 3 x 3
// binning, the DDR switch, the trigger output, the defect-pixel correction; GPS where
// detected (the class answers, by role).
constexpr ControlSet kZonOffer =
    (kUsb3Cmos | kCooler | kFilterWheel | kGuidePort | kTrigger) |
    ControlSet{CAM_BIN3X3MODE, CONTROL_DDR, CAM_TRIGER_OUT, CONTROL_DPC, CONTROL_DPC_value};
const Controls kZonControls{.ranges = kZonOwn, .more_ranges = kFimShared, .offer = {.every = kZonOffer}};
const Controls kFimControls{.ranges = kFimGain, .more_ranges = kFimShared, .offer = {.every = kFimOffer}};

// The single frame: one frame out of the DDR memory in 2048-byte units, one 16 KiB packet
// kept back in the first cycle, the frame-end flag set; the read-out idles the FPGA itself.
constexpr kavscheme::SingleRead kSingleRead{.frames = 1,
                                            .kp1 = 1,
                                            .kp2 = 0,
                                            .unit = 2048,
                                            .frame_end = 1,
                                            .counter = KAVGRIVBASE::kDDRCounterMorsk,
                                            .region_error = true,
                                            .drop_after_change = false,
                                            .idle_after_read = false,
                                            .done_log = nullptr,
                                            .single_frame = true};

constexpr kavscheme::Row Make(const char *file, const char *error_file, const Controls *controls, bool ddr_queries) {
  // A 20 ms exposure at 8 bits, traffic 0, Bayer pattern 4, gain 1 and offset 22; one frame
  // dropped after a change.
  return {.log = {file, error_file},
          .defaults = {.camtime = 20000, .cambits = 8, .usbtraffic = 0, .debayerformat = 4, .camgain = 1,
                       .camoffset = 22, .chipoutputbits = 8, .drop_after_change = true},
          .ddr = kSingleRead,
          .ddr_queries = ddr_queries,
          .controls = controls,
          .fpga_version = kavscheme::FpgaVersion::Checked};
}

}  // namespace

const kavscheme::Row kBosRow = Make("KAVBOS.CPP", "kavbos.cpp", &kBosControls, true);
const kavscheme::Row kFimRow = Make("KAVFIM.CPP", "kavfim.cpp", &kFimControls, false);
const kavscheme::Row kZonRow = Make("KAVZON.CPP", "kavzon.cpp", &kZonControls, false);

}  // namespace kavbos
