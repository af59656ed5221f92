/*
 * Holds the family's data and arithmetic: the column order of raw rows, the split of one gain into
 * analogue and digital parts, and the scheme rows with each camera's ranges and controls. The gain
 * block functions are reached through the forms in the header, the rows through the camera
 * constructors. Nothing here keeps state, so the functions can be called in any order.
 */
#include "cameras/sise/kavsise_models.h"

#include <cmath>

#include "camera/kavcontrols.h"
#include "usb3/kavcolumngroups.h"
#include "usb3/kavgrivbase.h"

namespace kavsise {

bool Deinterleave(uint8_t *frame, uint32_t width, uint32_t height, uint32_t pixel_bytes, uint32_t groups) {
  // The test for 0 groups is needed because a width of 0 would otherwise match 0 x 512 and pass.
  if (frame == nullptr || groups == 0 || width != groups * kGroupWidth) return false;
  // Raw pixel groups x j + k is pixel k of group j: column 512 x k + j.
  return kavcolumns::Reorder(frame, {.groups = kGroupWidth, .per_group = groups}, height, pixel_bytes);
}

GainSplit SiseGain(double gain) {
  // The split has no step at the knee: 32 gives (32, 8) and 33 gives (32, 9). The top of the
  // control's range, 279, gives (32, 255), the largest value a byte holds.
  if (gain <= 32) return {std::trunc(gain), 8};
  return {32, std::trunc(gain) - 24};
}

GainSplit TamuGain(double gain) {
  // 63 gives (63, 8), 64 gives (63, 9) and the range's top, 263, gives (63, 208).
  if (gain <= 63) return {std::trunc(gain), 8};
  return {63, std::trunc(gain - 55)};
}

kavcommand::GainBlock SiseGainBlock(const KAVBASE &, double gain) {
  const GainSplit g = SiseGain(gain);
  return {{g.analogue, g.digital, 0, 0, 0, 0, 0, 0}};
}

kavcommand::GainBlock TamuGainBlock(const KAVBASE &, double gain) {
  const GainSplit g = TamuGain(gain);
  return {{g.analogue, g.digital, g.analogue, g.digital, g.analogue, g.digital, 0, 0}};
}

const ReadMode &TamuMode(uint32_t mode) { return mode < std::size(kTamuModes) ? kTamuModes[mode] : kTamuModes[0]; }

// The 0 for an unknown mode makes Deinterleave return before it touches the frame, whereas
// TamuMode falls back to mode 0.
uint32_t TamuGroups(uint32_t mode) { return mode < std::size(kTamuModes) ? kTamuModes[mode].groups : 0; }

namespace {

using namespace kavcontrols;
using kavscheme::Controls;

constexpr Range kSiseRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},       {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_WBR, 1, 4000, 1},
    {CONTROL_WBB, 1, 4000, 1},              {CONTROL_WBG, 1, 4000, 1},       {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 279, 1},              {CONTROL_OFFSET, 0, 41, 1},      {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 4, 1},               {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},        {CONTROL_COOLER, -50, 50, 0.5},  {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},          {CAM_TRIGER_MODE, 0, 1, 1},
};
constexpr Range kTamuRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},   {CONTROL_CONTRAST, -1, 1, 0.1},       {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 263, 1},          {CONTROL_OFFSET, 0, 31, 1},           {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 4, 1},           {CONTROL_TRANSFERBIT, 8, 16, 8},      {CONTROL_USBTRAFFIC, 0, 255, 1},
    {CONTROL_CURPWM, 0, 255, 1},        {CONTROL_MANULPWM, 0, 255, 1},        {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},
};

// What both cameras offer.
constexpr ControlSet kBoth = kPicture | kBitDepths | kCooler |
                             ControlSet{CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_SPEED, CAM_BIN1X1MODE,
                                        CAM_BIN2X2MODE, CONTROL_VCAM, CONTROL_DDR, CAM_SINGLEFRAMEMODE,
                                        CAM_LIVEVIDEOMODE, hasHardwareFrameCounter, CAM_HUMIDITY,
                                        CAM_SensorPhaseReTrain, CAM_BURST_MODE, CONTROL_ImgProc};
// The trigger and GPS entries must agree with the trigger_gps flag the constructor passes: true
// for KAVSISE, false for KAVTAMU, whose offer is kBoth alone.
constexpr ControlSet kSiseOffer =
    kBoth | kTrigger |
    ControlSet{CAM_BIN3X3MODE, CAM_BIN4X4MODE, CAM_GPS, CAM_PRESSURE, CAM_TRIGER_OUT};

const Controls kSiseControls{.ranges = kSiseRanges, .offer = {.every = kSiseOffer}};
const Controls kTamuControls{.ranges = kTamuRanges, .offer = {.every = kBoth}};

// The two rows differ only in their log names, start offset and controls; a change to any other
// field here reaches both cameras.
constexpr kavscheme::Row Make(const char *file, const char *error_file, double offset, const Controls *controls) {
  return {.log = {file, error_file},
          .defaults = kavcommand::EightBitStart(offset),
          .ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterMorsk),
          .ddr_queries = true,
          .controls = controls,
          .raw_writes = kavscheme::Store::Quiet,
          .fpga_version = kavscheme::FpgaVersion::Checked};
}

}  // namespace

const kavscheme::Row kSiseRow = Make("KAVSISE.CPP", "kavsise.cpp", 22, &kSiseControls);
const kavscheme::Row kTamuRow = Make("KAVTAMU.CPP", "kavtamu.cpp", 0, &kTamuControls);

}  // namespace kavsise
