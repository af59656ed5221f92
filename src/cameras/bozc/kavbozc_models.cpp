/*
 * Holds the data and arithmetic that set the cameras of this family apart: the row windows, the
 * two gain blocks and the constant scheme rows. A camera's constructor picks one row, which ties
 * its debayer code, areas and controls together. The window and gain block functions run later and
 * keep no state: their results follow from the arguments and the camera's fields at that moment.
 */
#include "cameras/bozc/kavbozc_models.h"

#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivcapabilities.h"

namespace kavbozc {

RowWindow RowWindowFor(Rows model, bool live, bool overscan_removed, uint32_t rows, uint32_t y) {
  // Used by the single frames of Bozc and Zoz, which start one past the even row: y = 100 gives
  // 101.
  const uint32_t single_start = Even(y) + 1;
  switch (model) {
    case Rows::Bozc:  // live rows counted in halves
      // Count and start are both doubled: 500 rows from y = 100 become {1000, 200}.
      if (live) return {2 * rows, 2 * Even(y)};
      return {rows, overscan_removed ? single_start + kOverscanRows : single_start};
    case Rows::Zoz:  // the live window and the overscan 60 rows further down
      if (live) return {rows, Even(y + 60)};
      // The 60 rows are added only when the overscan is removed: y = 100 gives 161 plus
      // kOverscanRows, otherwise 101.
      return {rows, overscan_removed ? Even(y + 60) + 1 + kOverscanRows : single_start};
    case Rows::Taz:  // 176 rows below the sensor's first in either mode
      return {rows, Even(y) + 176};
    case Rows::Zik:
      return kavcommand::StandardRows(live, overscan_removed, rows, y);
  }
  // Reached only by a value outside the four enumerators, since each case returns.
  return {rows, Even(y)};
}

kavcommand::GainBlock GainBlock(const KAVBASE &cam, double gain) {
  // The position of a value is its meaning to the FPGA, so the zeros must stay. A gain of 30 is
  // sent as 60, and any read mode other than 0 sets the last value to 1.
  return {{2 * gain, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green, 0, cam.currentReadMode != 0 ? 1.0 : 0.0}};
}

kavcommand::GainBlock KemaGainBlock(const KAVBASE &cam, double gain) {
  // Same order as the template's block, but a gain of 30 is sent as 600 and the last value stays
  // 0.
  return {{20 * gain, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green, 0, 0}};
}

namespace {

using namespace kavcontrols;
using kavscheme::Controls;

// The ranges of every model; speed, temperature and PWM are answered although only KAVKEMA
// has a cooler.
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_WBR, 32, 255, 1},
    {CONTROL_WBB, 32, 255, 1},        {CONTROL_WBG, 32, 255, 1},       {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 100, 1},        {CONTROL_OFFSET, 0, 255, 1},     {CONTROL_EXPOSURE, 1, 300000000, 1},
    {CONTROL_SPEED, 0, 1, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5},  {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};

constexpr ControlSet kEvery = kUsb3Cmos | kGuidePort | ControlSet{hasHardwareFrameCounter};
constexpr ControlSet kKemaEvery = kEvery | kCooler | kFilterWheel | ControlSet{CAM_BURST_MODE};
constexpr ControlSet kBin3{CAM_BIN3X3MODE};
constexpr ControlSet kBin4{CAM_BIN4X4MODE};

// KAVGRIVZOZ's row uses this set too, so a change here reaches both cameras.
const Controls kBozcControls{.ranges = kRanges, .offer = {.every = kEvery | kColourModel}};
const Controls kTazMono{.ranges = kRanges, .offer = {.every = kEvery | kBin3 | kBin4}};
const Controls kTazColour{.ranges = kRanges, .offer = {.every = kEvery | kBin3 | kBin4 | kColourModel}};
const Controls kZikControls{.ranges = kRanges, .offer = {.every = kEvery | kBin3 | kColourModel}};
const Controls kKemaMono{.ranges = kRanges, .offer = {.every = kKemaEvery}};
const Controls kKemaColour{.ranges = kRanges, .offer = {.every = kKemaEvery | kColourModel}};

constexpr kavscheme::Areas Whole(const Model &m) { return kavcommand::WholeAreas(m.width, m.height); }
constexpr kavscheme::Areas kBozcAreas = Whole(kBozc), kZozAreas = Whole(kZoz), kTazAreas = Whole(kTaz),
                           kZikAreas = Whole(kZik);

constexpr kavscheme::Row Make(const char *file, const char *error_file, const Model &m, const kavscheme::Areas *areas,
                              const Controls *controls) {
  // Areas and controls go in by address and must live as long as the row. KAVKEMA passes null
  // areas and applies its own.
  return kavcommand::CommandRow({file, error_file, m.debayer, areas, controls, KAVGRIVBASE::kDDRCounterMorsk});
}

}  // namespace

const kavscheme::Row kBozcRow = Make("KAVGRIVBOZC.CPP", "kavgrivbozc.cpp", kBozc, &kBozcAreas, &kBozcControls);
const kavscheme::Row kZozRow = Make("KAVGRIVZOZ.CPP", "kavgrivzoz.cpp", kZoz, &kZozAreas, &kBozcControls);
const kavscheme::Row kTazMonoRow = Make("KAVGRIVTAZ.CPP", "kavgrivtaz.cpp", kTaz, &kTazAreas, &kTazMono);
const kavscheme::Row kTazColourRow = Make("KAVGRIVTAZ.CPP", "kavgrivtaz.cpp", kTaz, &kTazAreas, &kTazColour);
const kavscheme::Row kZikRow = Make("KAVGRIVZIK.CPP", "kavgrivzik.cpp", kZik, &kZikAreas, &kZikControls);
// KAVKEMA's areas follow its stream mode (its SetChipBinMode).
const kavscheme::Row kKemaMonoRow = Make("KAVKEMA.CPP", "kavkema.cpp", kKema, nullptr, &kKemaMono);
const kavscheme::Row kKemaColourRow = Make("KAVKEMA.CPP", "kavkema.cpp", kKema, nullptr, &kKemaColour);

}  // namespace kavbozc
