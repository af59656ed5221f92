/*
 * Handles set-up, region, binning and burst mode for a camera whose geometry is held in the base's
 * resolution model. The tables at the top describe the image, controls, gain law and long-exposure
 * registers, and the constructor passes them to the base. InitCameraConstructParam loads the hard
 * window, the blank margins and the full soft region. SetChipResolution then replaces the soft
 * region and sends the row window taken from the resulting hard output. Both read the stream mode
 * or the overscan flag when called, so those have to be settled before a region is set.
 */
#include "cameras/nivc/kavgidc.h"

#include "camera/kavcontrols.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

// The image and its blank margins fill the chip output exactly: 3010 + 6 columns give 3016 and 18
// + 3010 rows give 3028. Changing one of these numbers means changing its partners.
constexpr uint32_t kOutputW = 3016, kOutputH = 3028, kImage = 3010;
constexpr int32_t kBlankLeft = 0, kBlankRight = 6, kBlankTop = 18, kBlankBottom = 0;
// The FPGA's first row is the hard window's + this.
constexpr uint32_t kStartRowOffset = 15;

constexpr kavnov::Model kGidcModel{.width = kOutputW, .height = kOutputH, .pixel_um = 3.76,
                                   .cuts = {0, 0, 8, 20, 0, 0}, .only_y = 0, .rows_end = kOutputH,
                                   .rows = kavcommand::ChipRows, .start = kavnov::RegionStart, .speed = false,
                                   .prep_exposure = true, .mode_size = kavnov::ModeSize::Image};

// The all-camera read mode: the image of the resolution model.
constexpr kavnivc::ReadMode kGidcModes[] = {{"STANDARD MODE", 0, kOutputW, kavnivc::GainLaw::None}};
constexpr kavnivc::ReadModes kModes{kGidcModes, kOutputW, kOutputH};

// Offset x 16; single frames through the image processing's mode 2 when it is on; burst by
// its registers (the numbers one and two registers wide).
constexpr kavcommand::Burst kGidcBurst{.enable = {57}, .start = {50}, .end_high = {51}, .end_low = {52},
                                       .count = {56}, .idle = {35}, .patch = 41};
constexpr kavcommand::Form kGidcForm{.gain_block = kavgidc::LawG, .offset_scale = 16, .burst = &kGidcBurst,
                                     .isp = true, .isp_mode = 2};

constexpr ControlSet kMono =
    kUsb3Cmos | kCooler | kFilterWheel |
    ControlSet{CAM_BIN3X3MODE, CAM_BIN4X4MODE, CAM_BIN6X6MODE, hasHardwareFrameCounter, CAM_Sensor_ULVO_Status,
               CAM_InitConfigFromFlash, CAM_BURST_MODE, CONTROL_DPC, CONTROL_DPC_value};
constexpr kavcontrols::Range kGidcRanges[] = {{CONTROL_GAIN, 0, 170, 1},
                                              {CONTROL_OFFSET, 0, 255, 1},
                                              {CONTROL_SPEED, 0, 1, 1},
                                              {CONTROL_DPC, 0, 1, 1},
                                              {CONTROL_DPC_value, 0, 80, 1}};
const kavscheme::Controls kColourControls{
    .ranges = kGidcRanges, .more_ranges = kavnov::kRanges, .offer = {.every = kMono | kColourModel}};
const kavscheme::Controls kMonoControls{.ranges = kGidcRanges, .more_ranges = kavnov::kRanges, .offer = {.every = kMono}};

constexpr kavscheme::Row kColourRow = kavnov::OdraRowFor("KAVGIDC.CPP", "kavgidc.cpp", &kColourControls, 1, 10);
constexpr kavscheme::Row kMonoRow = kavnov::OdraRowFor("KAVGIDC.CPP", "kavgidc.cpp", &kMonoControls, 1, 10);

// Sensor register 414 holds the low-dark-current state; FPGA register 49 follows it only
// while `auto_ampv` is on.
constexpr kavdark::Write kEnter414[] = {{kavdark::Bus::Sensor, 414, 4}, {kavdark::Bus::Fpga, 49, 0, true}};
// The restore runs in the reverse order of the entry: the FPGA goes back to 1 before the sensor
// register returns to 0.
constexpr kavdark::Write kRestore414[] = {{kavdark::Bus::Fpga, 49, 1, true}, {kavdark::Bus::Sensor, 414, 0}};
// The units differ between fields: the threshold is in microseconds (10 s), while the settling
// time (1 s) and the end margin (5 s) are in milliseconds.
constexpr kavdark::Row kGidcDark{.file = "KAVGIDC.CPP",
                                 .threshold_us = 10000000,
                                 .settle_ms = 1000,
                                 .enter = kEnter414,
                                 .end_margin_ms = 5000,
                                 .restore = kRestore414};

// Burst on: the switch, the FPGA held, its memory cleared (register 1 resets, 63 clears), with
// the pauses after the steps that carry one.
struct BurstStep {
  uint16_t reg, value;
  uint32_t pause_ms;
};
constexpr uint16_t kBurstOnOff = 57;
// Register 35 goes to 0 first, so the FPGA is already held while its memory is cleared. The reset
// and clear then run twice. No later step in the table writes 35 again, so these steps leave the
// FPGA held.
constexpr BurstStep kBurstOn[] = {{35, 0, 100}, {1, 0, 0}, {1, 1, 0}, {63, 1, 0}, {63, 0, 0}, {1, 0, 0},
                                  {1, 1, 100},  {63, 1, 0}, {63, 0, 500}};

}  // namespace

namespace kavgidc {

constexpr double kAnalogTop = 4000, kDigitalBase = 8, kKnee = 55;

kavcommand::GainBlock LawG(const KAVBASE &cam, double g) {
  // The analog value has two ramps. Gain 30 gives 30 / 100 x 4000 = 1200, and gain 78 gives 23 /
  // 45 x 4000, about 2044. The mode words below change at the same knee, so the ramps and the
  // words have to move together.
  const double analog = g <= kKnee ? g / 100 * kAnalogTop : g <= 100 ? (g - kKnee) / 45 * kAnalogTop : kAnalogTop;
  // The digital factor stays at 8 up to gain 100 and then grows by one per step: gain 120 gives
  // 28, and a red balance of 20 makes that 20 / 10 x 28 = 56.
  const double d = g <= 100 ? kDigitalBase : g - 100 + kDigitalBase;
  const double w7 = g <= kKnee ? 3 : 2, w8 = g <= kKnee ? 0 : 1;
  return {{analog, cam.camred2green / 10 * d, 0, cam.camgreen / 10 * d, 0, cam.camblue2green / 10 * d, w7, w8}};
}

}  // namespace kavgidc

// Colour and mono share the model, read mode, gain law and dark-current sequence; the flag picks
// the row with the matching control set and sets IsColor.
KAVGIDC::KAVGIDC(bool colour)
    : KAVNOV(kGidcModel, kModes, &kGidcDark, colour ? kColourRow : kMonoRow, kGidcForm) {
  IsColor = colour ? 1 : 0;
  onlyStartX = cutleftsize;
  onlyStartY = 0;
  onlySizeX = kOutputW;
  onlySizeY = kOutputH;
  overScanStartX = onlyStartX;
  overScanStartY = 0;
  overScanSizeX = onlySizeX;
  overScanSizeY = 0;
}

KAVGIDC::~KAVGIDC() = default;

void KAVGIDC::InitCameraConstructParam() {
  auto_hard_roi = true;  // for the whole process, as the camera needs it
  // Set before the resolution calls because two of them take it as an argument: live mode removes
  // the overscan and single frames keep it.
  overScanRemove = streammode == 1 ? 1 : 0;
  setHardResolution(kOutputW, 0, kImage, kOutputH, 0, kImage);
  setHardBlankLineSkip(kBlankLeft, kBlankRight, kBlankTop, kBlankBottom, overScanRemove != 0);
  setSoftResolution(0, static_cast<int32_t>(ccdimagew), 0, static_cast<int32_t>(ccdimageh), auto_hard_roi.load(),
                    overScanRemove != 0);
}

uint32_t KAVGIDC::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %d y %d xsize %d ysize %d", x, y, xsize, ysize);
  // The sensor reads the unbinned window: checked on it, in 64 bits.
  if (!FitsImage(Unbin(x, y, xsize, ysize))) {
    Trace(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(scheme.log.error_file, __func__, "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  // The margins are passed again with each accepted region, so a change of overScanRemove since
  // set-up takes effect here. This has to precede the row window, which is built from the hard
  // output values: a hard start of 100 is sent as row 115.
  setHardBlankLineSkip(kBlankLeft, kBlankRight, kBlankTop, kBlankBottom, overScanRemove != 0);
  setSoftResolution(static_cast<int32_t>(x), static_cast<int32_t>(xsize), static_cast<int32_t>(y),
                    static_cast<int32_t>(ysize), auto_hard_roi.load(), overScanRemove != 0);
  SendRowWindow(handle, static_cast<uint32_t>(v22_hard_y_output_size),
                static_cast<uint32_t>(v22_hard_y_start) + kStartRowOffset, static_cast<uint8_t>(currentReadMode));
  // The sum is taken in 64 bits so that it cannot wrap. A crop starting at 10 and 3010 wide ends
  // at 3020, past an output of 3016, so it becomes the full width from column 0.
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  if (uint64_t{roiystart} + roiysize > chipoutputsizey) roiysize = chipoutputsizey;
  return kavcommand::EndRegion(*this, x, y, xsize, ysize);
}

uint32_t KAVGIDC::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  uint32_t factor = kavnivc::BinFactor(xbin, ybin);
  if (factor > 6) factor = 1;  // 8 x 8 is no mode of this camera
  const uint32_t answer = IsChipHasFunction(kavnivc::BinCapability(factor));
  Trace(__func__, "bin %u x %u: %u", xbin, ybin, answer);
  // The factor is stored only when the capability check succeeds; a refusal leaves the previous
  // binning in force. A request for 8 x 8 has become 1 x 1 by now and is answered as such.
  if (answer == KAVRIN_SUCCESS) camxbin = camybin = factor;
  return answer;
}

uint32_t KAVGIDC::SetDDR(void *handle, double) { return KAVNOV::SetDDR(handle, 1); }

uint32_t KAVGIDC::EnableBurstMode(void *handle, bool on) {
  if (!on) {
    LeaveBurstMode(handle);
    return KAVRIN_SUCCESS;
  }
  WriteMorskFPGA(handle, kBurstOnOff, 1);
  Trace(__func__, "DDR %u", readDDRNumOdra(handle));
  // The sequence blocks the caller for its pauses of 100, 100 and 500 ms. The mode is marked as on
  // after the last step.
  for (const BurstStep &s : kBurstOn) {
    WriteMorskFPGA(handle, s.reg, s.value);
    if (s.pause_ms != 0) QSleep(s.pause_ms);
  }
  MarkBurstModeOn(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGIDC::ResetFrameCounter(void *) {
  LogLastError(scheme.log.file, __func__, "ResetFrameCounter not implemented");
  return KAVRIN_ERROR;
}
