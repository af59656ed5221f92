#include "cameras/nivc/kavfegm.h"

#include "camera/kavcontrols.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

// Both: the image follows the stream mode, a 5 s exposure after a single-frame set-up, no
// speed, single frames at least 400 rows.
constexpr uint32_t ChipRows(uint32_t raw, bool live) { return kavcommand::ChipRows(raw, live); }

// 8 blank columns on the right and 20 blank rows above; the effective area from row 60.
constexpr kavnov::Model kFegmModel{.width = 3016, .height = 3028, .pixel_um = 3.76, .cuts = {0, 0, 8, 20, 0, 0},
                                   .only_y = 60, .rows_end = 3012, .rows = ChipRows, .start = kavfegm::Start,
                                   .speed = false, .stream_image = true, .prep_exposure = true, .left_cut_live = true,
                                   .mode_size = kavnov::ModeSize::Region};
// No blank columns or rows; no row window or traffic block.
constexpr kavnov::Model kFegmtModel{.width = 8432, .height = 5648, .pixel_um = 3.76, .cuts = {0, 0, 0, 0, 0, 0},
                                    .only_y = 60, .rows_end = 5632, .rows = ChipRows, .start = kavfegm::Start,
                                    .row_window = false, .traffic_block = false, .speed = false,
                                    .stream_image = true, .prep_exposure = true, .left_cut_live = true,
                                    .mode_size = kavnov::ModeSize::Image};

constexpr kavnivc::ReadMode kFegmModes[] = {{"LOW GAIN MODE", 0, 3016, kavnivc::GainLaw::Low},
                                            {"HIGH GAIN MODE", 0, 3016, kavnivc::GainLaw::High}};
constexpr kavnivc::ReadModes kFegmReadModes{kFegmModes, 3016, 3028};
constexpr kavnivc::ReadMode kFegmtModes[] = {{"STANDARD MODE", 0, 8432, kavnivc::GainLaw::None}};
constexpr kavnivc::ReadModes kFegmtReadModes{kFegmtModes, 8432, 5648};

// Gain law F: the family's low and high gain laws of the read mode, balance without a top.
kavcommand::GainBlock LawF(const KAVBASE &cam, double gain) { return kavnivc::ModeGainBlock(kFegmModes, cam, gain); }
constexpr kavcommand::Form kFegmForm{.gain_block = LawF, .offset_scale = 16};
constexpr kavcommand::Form kFegmtForm{.gain_block = kavfegm::LawT, .offset_scale = 1};

constexpr ControlSet kCommon =
    kUsb3Cmos | kCooler | kFilterWheel | ControlSet{CONTROL_DDR, hasHardwareFrameCounter};
// KAVFEGM is a colour camera (pattern 1); KAVFEGMT offers no colour.
constexpr ControlSet kFegmOffer = kCommon | kColourModel;

constexpr kavcontrols::Range kFegmRanges[] = {
    {CONTROL_GAIN, 0, 170, 1}, {CONTROL_OFFSET, 0, 255, 1}, {CONTROL_SPEED, 0, 1, 1}};
constexpr kavcontrols::Range kFegmtRanges[] = {{CONTROL_GAIN, 0, 200, 1}, {CONTROL_OFFSET, 0, 255, 1},
                                               {CONTROL_SPEED, 0, 1, 1},  {CONTROL_WBR, 8, 255, 1},
                                               {CONTROL_WBB, 8, 255, 1},  {CONTROL_WBG, 8, 255, 1}};

const kavscheme::Controls kFegmControls{
    .ranges = kFegmRanges, .more_ranges = kavnov::kRanges, .offer = {.every = kFegmOffer}};
const kavscheme::Controls kFegmtControls{
    .ranges = kFegmtRanges, .more_ranges = kavnov::kRanges, .offer = {.every = kCommon}};

constexpr kavscheme::Row kFegmRow = kavnov::OdraRowFor("KAVFEGM.CPP", "kavfegm.cpp", &kFegmControls, 1, 10);
constexpr kavscheme::Row kFegmtRow = kavnov::OdraRowFor("KAVFEGMT.CPP", "kavfegmt.cpp", &kFegmtControls, 1, 8);

// The family's switch of sensor register 494 and FPGA register 49.
constexpr kavdark::Row DarkOf(const char *file) {
  kavdark::Row row = kavnivc::kNivcDark;
  row.file = file;
  return row;
}
constexpr kavdark::Row kFegmDark = DarkOf("KAVFEGM.CPP");
constexpr kavdark::Row kFegmtDark = DarkOf("KAVFEGMT.CPP");

}  // namespace

namespace kavfegm {

constexpr double kAnalogBase = 1320, kAnalogSlope = 7.15, kDigitalBase = 8;

kavcommand::GainBlock LawT(const KAVBASE &, double gain) {
  const double analog = gain <= 100 ? kAnalogSlope * gain + kAnalogBase : kAnalogSlope * 100 + kAnalogBase;
  const double digital = gain <= 100 ? kDigitalBase : gain - 100 + kDigitalBase;
  return {{analog, digital, 0, digital, 0, digital, 0, 0}};
}

}  // namespace kavfegm

KAVFEGM::KAVFEGM() : KAVNOV(kFegmModel, kFegmReadModes, &kFegmDark, kFegmRow, kFegmForm) {}
KAVFEGM::~KAVFEGM() = default;

KAVFEGMT::KAVFEGMT() : KAVNOV(kFegmtModel, kFegmtReadModes, &kFegmtDark, kFegmtRow, kFegmtForm) {}
KAVFEGMT::~KAVFEGMT() = default;
