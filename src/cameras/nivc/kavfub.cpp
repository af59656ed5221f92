#include "cameras/nivc/kavfub.h"

#include "camera/kavcontrols.h"
#include "cameras/nivc/kavnov_sensor.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

constexpr uint32_t kWidth = 6512, kHeight = 4870;

constexpr kavnov::Model kFubModel{.width = kWidth, .height = kHeight, .pixel_um = 3.45, .cuts = {0, 0, 0, 0, 0, 0},
                                  .only_y = 0, .rows_end = kHeight, .rows = kavnov::RowsFourKPlusTwo,
                                  .start = kavnov::RegionStart};

constexpr kavnivc::ReadMode kFubModes[] = {{"LOW GAIN MODE", 0, kWidth, kavnivc::GainLaw::None},
                                           {"HIGH GAIN MODE", 0, kWidth, kavnivc::GainLaw::None}};
constexpr kavnivc::ReadModes kModes{kFubModes, kWidth, kHeight};

// KAVNOV's gain block and offset scale; no GPS window.
constexpr kavcommand::Form kFubForm{.gain_block = kavnov::GainBlock, .offset_scale = 10};

// The cooled CMOS image with the speed, the cooler, the wheel, binning to 4 x 4, the DDR switch
// and the frame counter.
constexpr ControlSet kFubOffer =
    kUsb3Cmos | kCooler | kFilterWheel |
    ControlSet{CONTROL_SPEED, CAM_BIN3X3MODE, CAM_BIN4X4MODE, CONTROL_DDR, hasHardwareFrameCounter};

constexpr kavcontrols::Range kFubGain[] = {{CONTROL_GAIN, 0, 701, 1}};
const kavscheme::Controls kFubControls{.ranges = kFubGain, .more_ranges = kavnov::kRanges, .offer = {.every = kFubOffer}};

constexpr kavscheme::Row kFubRow = kavnov::RowFor("KAVFUB.CPP", "kavfub.cpp", &kFubControls);
constexpr kavdark::Row kFubDark = kavnov::WaitingThread("KAVFUB.CPP");

}  // namespace

KAVFUB::KAVFUB() : KAVNOV(kFubModel, kModes, &kFubDark, kFubRow, kFubForm) {}

KAVFUB::~KAVFUB() = default;
