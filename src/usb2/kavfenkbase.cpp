/*
 * Drives a 1280 x 960 sensor by keeping, for the registers it adjusts, the wanted value beside the
 * value last sent. The setters recompute wanted values without a transfer and call each other
 * where one depends on another: depth leads to speed, speed and traffic to exposure, exposure to
 * gain. SendChanges, run by the exposure starts and by frame reads on a live stream, compares both
 * sides, writes the whole batch when they differ and restarts the reader when the frame's size or
 * depth changed. The sent side is updated after a complete batch, so a failed one leaves the
 * differences standing. InitCmos writes to the sensor directly.
 */
#include "usb2/kavfenkbase.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <span>

#include "camera/kavareas.h"
#include "camera/kavsample.h"
#include "camera/kavstartup.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "core/kavtime.h"
#include "transport/libusbio.h"

namespace {

constexpr const char *kFile = "KAVFENKBASE.CPP";

constexpr uint32_t kWidth = 1280, kHeight = 960;  // the sensor's image

// ---- The power-up register set (InitCmos) ----

// A register write, or (register 0) a pause of `value` ms.
struct CmosStep {
  uint16_t reg;
  uint16_t value;
};
// Works as a marker because no row of the lists below writes a register 0.
constexpr uint16_t kPause = 0;

// WritePowerUpSet sends the sequencer words straight after the last row here, so a row added at
// the end would come between the 0x3088 write and them.
constexpr CmosStep kPowerUpHead[] = {
    {0x30D4, 0xE00F}, {0x301A, 0x0001}, {0x301A, 0x10D8}, {kPause, 100}, {0x3088, 0x8000},
};

// The sensor's sequencer program, one word a write to its port.
constexpr uint16_t kSequencerPort = 0x3086;
// All words go to the same port, so nothing but their order tells the sensor where each belongs.
constexpr uint16_t kSequencer[] = {
    0x0025, 0x5050, 0x2D26, 0x0828, 0x0D17, 0x0926, 0x0028, 0x0526, 0xA728, 0x0725, 0x8080, 0x2925,
    0x0040, 0x2702, 0x1616, 0x2706, 0x1F17, 0x3626, 0xA617, 0x0326, 0xA417, 0x1F28, 0x0526, 0x2028,
    0x0425, 0x2020, 0x2700, 0x171D, 0x2500, 0x2017, 0x1028, 0x0519, 0x1703, 0x2706, 0x1703, 0x1741,
    0x2660, 0x175A, 0x2317, 0x1122, 0x1741, 0x2500, 0x9027, 0x0026, 0x1828, 0x002E, 0x2A28, 0x081C,
    0x1470, 0x7003, 0x1470, 0x7004, 0x1470, 0x7005, 0x1470, 0x7009, 0x170C, 0x0014, 0x0020, 0x0014,
    0x0050, 0x0314, 0x0020, 0x0314, 0x0050, 0x0414, 0x0020, 0x0414, 0x0050, 0x0514, 0x0020, 0x2405,
    0x1400, 0x5001, 0x2550, 0x502D, 0x2608, 0x280D, 0x1709, 0x2600, 0x2805, 0x26A7, 0x2807, 0x2580,
    0x8029, 0x2500, 0x4027, 0x0216, 0x1627, 0x0620, 0x1736, 0x26A6, 0x1703, 0x26A4, 0x171F, 0x2805,
    0x2620, 0x2804, 0x2520, 0x2027, 0x0017, 0x1D25, 0x0020, 0x1710, 0x2805, 0x1A17, 0x0327, 0x0617,
    0x0317, 0x4126, 0x6017, 0xAE25, 0x0090, 0x2700, 0x2618, 0x2800, 0x2E2A, 0x2808, 0x1D05, 0x1470,
    0x7009, 0x1720, 0x1400, 0x2024, 0x1400, 0x5002, 0x2550, 0x502D, 0x2608, 0x280D, 0x1709, 0x2600,
    0x2805, 0x26A7, 0x2807, 0x2580, 0x8029, 0x2500, 0x4027, 0x0216, 0x1627, 0x0617, 0x3626, 0xA617,
    0x0326, 0xA417, 0x1F28, 0x0526, 0x2028, 0x0425, 0x2020, 0x2700, 0x171D, 0x2500, 0x2021, 0x1710,
    0x2805, 0x1B17, 0x0327, 0x0617, 0x0317, 0x4126, 0x6017, 0xAE25, 0x0090, 0x2700, 0x2618, 0x2800,
    0x2E2A, 0x2808, 0x1E17, 0x0A05, 0x1470, 0x7009, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616,
    0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1400, 0x2024,
    0x1400, 0x502B, 0x302C, 0x2C2C, 0x2C00, 0x0225, 0x5050, 0x2D26, 0x0828, 0x0D17, 0x0926, 0x0028,
    0x0526, 0xA728, 0x0725, 0x8080, 0x2917, 0x0525, 0x0040, 0x2702, 0x1616, 0x2706, 0x1736, 0x26A6,
    0x1703, 0x26A4, 0x171F, 0x2805, 0x2620, 0x2804, 0x2520, 0x2027, 0x0017, 0x1E25, 0x0020, 0x2117,
    0x1028, 0x051B, 0x1703, 0x2706, 0x1703, 0x1747, 0x2660, 0x17AE, 0x2500, 0x9027, 0x0026, 0x1828,
    0x002E, 0x2A28, 0x081E, 0x0831, 0x1440, 0x4014, 0x2020, 0x1410, 0x1034, 0x1400, 0x1014, 0x0020,
    0x1400, 0x4013, 0x1802, 0x1470, 0x7004, 0x1470, 0x7003, 0x1470, 0x7017, 0x2002, 0x1400, 0x2002,
    0x1400, 0x5004, 0x1400, 0x2004, 0x1400, 0x5022, 0x0314, 0x0020, 0x0314, 0x0050, 0x2C2C, 0x2C2C,
};
// Catches a word lost or doubled in an edit, which would shift all the words after it.
static_assert(std::size(kSequencer) == 276);

// 0x3EE6 is written twice with different values, so the order of the rows counts. 0x301A, 0x3082,
// 0x301E and 0x3EE4 are also rows of the register batch: what is set for them here lasts until the
// batch writes their shadows.
constexpr CmosStep kPowerUpTail[] = {
    {0x309E, 0x018A}, {0x301A, 0x10D8}, {0x3082, 0x0029}, {0x301E, 0x00C8}, {0x3EDA, 0x0F03},
    {0x3EDE, 0xC007}, {0x3ED8, 0x01EF}, {0x3EE2, 0xA46B}, {0x3EE0, 0x067D}, {0x3EDC, 0x0070},
    {0x3044, 0x0404}, {0x3EE6, 0x4303}, {0x3EE4, 0xD208}, {0x3ED6, 0x00BD}, {0x3EE6, 0x8303},
    {0x30E4, 0x6372}, {0x30E2, 0x7253}, {0x30E0, 0x5470}, {0x30E6, 0xC4CC}, {0x30E8, 0x8050},
    {kPause, 200},    {0x30BA, 0x000A},
};
// Has to equal the 0x301E row of kPowerUpTail, since the constructor takes it as the register's
// starting value.
constexpr uint16_t kPowerUpPedestal = 0x00C8;

// ---- The register batch ----

constexpr uint8_t kSpeedRequest = 0xC8, kDepthRequest = 0xCD;
// Waited in SendRegisterBatch between clearing the long exposure and writing the power-up set.
constexpr uint32_t kReinitPauseMs = 300;

// The shadow is a pointer to member, so one constant table serves all camera objects and is
// applied with this->*.
struct BatchRow {
  uint16_t reg;
  KAVFENKBASE::Shadow KAVFENKBASE::*shadow;
};
// Written in this order by every batch.
constexpr BatchRow kBatchOrder[] = {
    {0x3002, &KAVFENKBASE::reg3002}, {0x3004, &KAVFENKBASE::reg3004}, {0x3006, &KAVFENKBASE::reg3006},
    {0x3008, &KAVFENKBASE::reg3008}, {0x300A, &KAVFENKBASE::reg300a}, {0x301A, &KAVFENKBASE::reg301a},
    {0x300C, &KAVFENKBASE::reg300c}, {0x302A, &KAVFENKBASE::reg302a}, {0x302C, &KAVFENKBASE::reg302c},
    {0x302E, &KAVFENKBASE::reg302e}, {0x3030, &KAVFENKBASE::reg3030}, {0x3082, &KAVFENKBASE::reg3082},
    {0x30B0, &KAVFENKBASE::reg30b0}, {0x3EE4, &KAVFENKBASE::reg3ee4}, {0x3064, &KAVFENKBASE::reg3064},
    {0x301E, &KAVFENKBASE::reg301e},
};
// Then the gains: the four colour gains of a colour camera, or the global gain.
constexpr BatchRow kColourGains[] = {
    {0x3058, &KAVFENKBASE::reg3058},
    {0x305A, &KAVFENKBASE::reg305a},
    {0x305C, &KAVFENKBASE::reg305c},
    {0x3056, &KAVFENKBASE::reg3056},
};
// A table of one row, so that mono and colour cameras run through the same loop in
// SendRegisterBatch.
constexpr BatchRow kMonoGain[] = {{0x305E, &KAVFENKBASE::reg305e}};
// Last the integration time.
constexpr BatchRow kRows = {0x3012, &KAVFENKBASE::reg3012};
// Named apart from its row in kBatchOrder because the batch also writes it once directly after the
// power-up set.
constexpr uint16_t kRegColumnGain = 0x30B0;

// Every shadow, for the comparison and the copy after a batch.
constexpr KAVFENKBASE::Shadow KAVFENKBASE::*kAllShadows[] = {
    &KAVFENKBASE::reg3002, &KAVFENKBASE::reg3004, &KAVFENKBASE::reg3006, &KAVFENKBASE::reg3008,
    &KAVFENKBASE::reg300a, &KAVFENKBASE::reg300c, &KAVFENKBASE::reg3012, &KAVFENKBASE::reg301a,
    &KAVFENKBASE::reg301e, &KAVFENKBASE::reg302a, &KAVFENKBASE::reg302c, &KAVFENKBASE::reg302e,
    &KAVFENKBASE::reg3030, &KAVFENKBASE::reg3082, &KAVFENKBASE::reg30b0, &KAVFENKBASE::reg3ee4,
    &KAVFENKBASE::reg3064, &KAVFENKBASE::reg305e, &KAVFENKBASE::reg3056, &KAVFENKBASE::reg3058,
    &KAVFENKBASE::reg305a, &KAVFENKBASE::reg305c,
};
// The sent copies ResetParameters forgets (those of 0x3012, 0x3EE4 and 0x301E it keeps).
constexpr KAVFENKBASE::Shadow KAVFENKBASE::*kResetShadows[] = {
    &KAVFENKBASE::reg3002, &KAVFENKBASE::reg3004, &KAVFENKBASE::reg3006, &KAVFENKBASE::reg3008,
    &KAVFENKBASE::reg300a, &KAVFENKBASE::reg300c, &KAVFENKBASE::reg301a, &KAVFENKBASE::reg302a,
    &KAVFENKBASE::reg302c, &KAVFENKBASE::reg302e, &KAVFENKBASE::reg3030, &KAVFENKBASE::reg3082,
    &KAVFENKBASE::reg30b0, &KAVFENKBASE::reg3064, &KAVFENKBASE::reg305e, &KAVFENKBASE::reg3056,
    &KAVFENKBASE::reg3058, &KAVFENKBASE::reg305a, &KAVFENKBASE::reg305c,
};

// ---- Windows, PLL, line length, exposure, gain ----

constexpr uint16_t kStreamControl = 0x10DC;
constexpr uint32_t kWindowMargin = 4;  // the first image row and column of the sensor

// The sensor windows of live mode, smallest first; the first that holds the region is read.
// A window starts at the region's start, at most at its cap (where it ends at the edge).
struct SensorWindow {
  uint32_t width, height;
  // The caps are what the sensor leaves beside the window: 1280 - 320 = 960 columns and 960 - 240
  // = 720 rows for the smallest one.
  uint32_t column_cap, row_cap;
  // Index into kPllModes.
  uint8_t pll;
  // Both are the window's size plus 3: the start registers begin at 4 and the end is inclusive, so
  // 240 rows from the top run from 4 to 243.
  uint32_t row_end, column_end;  // 0x3006 and 0x3008 past the window's start
  // Larger than the window's height by 26 to 30 rows.
  uint32_t frame_rows;           // 0x300A
};
constexpr SensorWindow kLiveWindows[] = {
    {320, 240, 960, 720, 1, 243, 323, 266},
    {640, 480, 640, 480, 1, 483, 643, 506},
    {800, 600, 480, 360, 2, 603, 803, 626},
    {1024, 768, 256, 192, 0, 771, 1027, 795},
};
// The whole image: single frames always, live regions larger than the windows above.
constexpr SensorWindow kWholeImage = {kWidth, kHeight, 0, 0, 0, 963, 1283, 990};

struct PllMode {
  uint16_t multiplier;
  double ratio;  // the pixel clock against mode 0
};
// SetPll sends the multiplier while SetChipExposeTime computes with the ratio, so a changed
// multiplier needs its ratio changed too, or exposures come out wrong. The ratio of 65 is 65 / 42,
// about 1.55.
constexpr PllMode kPllModes[] = {{42, 1.0}, {65, 65.0 / 42.0}, {57, 57.0 / 42.0}};
constexpr uint16_t kPll302a = 14, kPll302c = 1, kPll302e = 3, kPll3082 = 0x0029, kPll3064 = 0x1802;
constexpr uint16_t kBoostX1 = 0xD208, kBoostX125 = 0xD308;  // 0x3EE4

// Line length 0x300C: 50 clocks a traffic step on top of the window's minimum.
constexpr double kLinePerTraffic = 50;
// The full value belongs to the 1280-wide window, the narrow one to the smaller windows;
// SetChipUSBTraffic picks by chipoutputsizex.
constexpr double kLineFullWidth = 1650, kLineNarrow = 1388;

// Stays below the 65535 a 16-bit register can hold.
constexpr uint32_t kMaxRows = 65000;  // the longest exposure the sensor times itself, in rows

// The analog steps of whole gains 1 .. 7: column gain (bits 4-5 of 0x30B0) and 0x3EE4.
struct AnalogStep {
  // Two bits wide, 0 to 3: SetColumnGain shifts it into place without masking it, so a larger code
  // would spill into the neighbouring bits.
  uint8_t column;
  uint16_t boost;
};
constexpr AnalogStep kAnalogSteps[] = {
    {0, kBoostX1}, {0, kBoostX125}, {1, kBoostX1}, {1, kBoostX125}, {2, kBoostX1}, {2, kBoostX125}, {3, kBoostX1},
};
// Used for gains above 7, where the analog part stays put and the digital gain grows instead.
constexpr AnalogStep kTopAnalogStep = {3, kBoostX125};
constexpr double kDigitalUnit = 32;  // x1 of the digital gains
// Factor for each whole gain above 7, so the scale is exponential there.
constexpr double kDigitalStep = 1.1;
// Reached at gain 29: 22 digital steps would give 32 x 1.1^22, about 260, and are held at 255,
// just under x8.
constexpr double kMaxGlobalGain = 255;
constexpr uint32_t kColumnGainMask = 0x30;
// SetColumnGain replaces bits 4-5 alone, so the 0x5300 part of this value stays in the register at
// all gains.
constexpr uint32_t kColumnGainPowerUp = 0x5330;
constexpr uint32_t kDigitalPowerUp = 32;
constexpr double kPedestalBase = 50;

// The focus band of single frames: 200 whole rows around twice the centre row.
constexpr uint32_t kFocusBand = 200;

// The sensor's pixel clock in MHz by output depth and speed.
double PixelClockMHz(uint32_t outputbits, uint32_t speed) {
  // Speed 0 gives 12 MHz at both depths. Above it, 8-bit output runs at 24 for speed 1 and at 48
  // from speed 2 on, while 12-bit output stays at 24.
  if (speed == 0) return 12;
  if (outputbits == 8 && speed != 1) return 48;
  return 24;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and defaults
// ---------------------------------------------------------------------------

KAVFENKBASE::KAVFENKBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|KAVFENKBASE()");
  SetSensorDefaults();
  cambits = 8;
  ResetParameters();
  // Has to follow ResetParameters, which sets it to 1. needreinit stays 1, so the first batch
  // still begins with the power-up set.
  longexposure = 0;
  // Before the first gain and offset: the values of the sensor's power-up set.
  reg3ee4.value = kBoostX1;
  reg301e.value = kPowerUpPedestal;
}

KAVFENKBASE::~KAVFENKBASE() { OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|~KAVFENKBASE|~KAVFENKBASE"); }

void KAVFENKBASE::SetSensorDefaults() {
  // The chip size in mm and the pixel size in micrometres agree: 1280 x 3.75 = 4800 and 960 x 3.75
  // = 3600.
  kavstartup::Apply(*this, {.usbep = 0x82, .intreadlength = 64, .camchannels = 1,
                            .chip = kavstartup::Chip{kWidth, kHeight, 4.8, 3.6, 3.75}, .camtime = 20000.0,
                            .camgain = 1.0});
}

// Brings the shadows to a whole-image window and forgets what was sent, so the next SendChanges
// writes a batch and starts the stream anew. The values of 0x3012, 0x3EE4 and 0x301E are left
// alone, as are their sent copies.
void KAVFENKBASE::ResetParameters() {
  for (Shadow KAVFENKBASE::*s : kResetShadows) (this->*s).sent = kNotSent;
  reg3002.value = kWindowMargin;
  reg3004.value = kWindowMargin;
  reg3006.value = kWholeImage.row_end;
  reg3008.value = kWholeImage.column_end;
  reg300a.value = kWholeImage.frame_rows;
  // Reads usbtraffic, which the caller must have set before: at 30 the line is 50 x 30 + 1650 =
  // 3150 clocks.
  reg300c.value = Register16(kLinePerTraffic * usbtraffic + kLineFullWidth);
  reg301a.value = kStreamControl;
  // Placeholders until SetPll fills them in. A window request therefore has to come before the
  // first batch, which would otherwise write these zeros to the sensor.
  reg302a.value = reg302c.value = reg302e.value = reg3030.value = reg3082.value = 0;
  reg30b0.value = kColumnGainPowerUp;
  reg3064.value = kPll3064;
  reg305e.value = kDigitalPowerUp;
  reg3056.value = reg3058.value = reg305a.value = reg305c.value = 0;
  longexpremainder = 0;
  longexpremaindersent = kNotSent;
  // Makes SendChanges send the speed request even when the speed stays 0.
  lastusbspeed = kNotSent;
  usbspeed = 0;
  // Enough by itself to make SendChanges write the batch and run RestartReader, whatever the
  // shadows say.
  islive = 0;
  // Makes the first batch start from the power-up set in live mode as well, where it is otherwise
  // skipped.
  needreinit = 1;
  longexposure = 1;
  // The ratio of PLL mode 0. SetChipExposeTime divides by it, so it must not be 0 before the first
  // window is set.
  pllratio = 1.0;
}

void KAVFENKBASE::InitCameraBeforeChipRegs() {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|InitCameraBeforeChipRegs");
  SetSensorDefaults();
  cambits = 8;
  // Set ahead of ResetParameters, which derives the line length from it.
  usbtraffic = 30;
  usbspeed = 0;
  camred2green = camgreen = camblue2green = 0;
  ResetParameters();
}

void KAVFENKBASE::InitCameraConstructParam() {
  InitCameraBeforeChipRegs();
  // Live mode, so SetChipResolution chooses among the smaller sensor windows.
  streammode = 1;
  chipoutputbits = 8;
  focusmodeon = 0;
  dropframes = 0;
  // At 1, a 16-bit request in single-frame mode reads 8-bit data and has it widened on delivery
  // (see SetChipBitsMode).
  guideportonoff = 1;
  bits8to16 = 1;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

uint32_t KAVFENKBASE::Register16(double value) {
  // Drops the fraction and limits instead of wrapping: 35.2 gives 35, 70000 gives 65535. The
  // 32-bit result, unlike the 16-bit one of the base's function, can stand beside 1u in the
  // std::max of SetChipExposeTime.
  return static_cast<uint32_t>(kavimage::TruncToRange(value, 0, 0xFFFF));
}

// Takes a value to the nearest step the control's range allows, counted from the minimum. A
// control without a usable range gives the value back unchanged.
double KAVFENKBASE::WithinRange(CONTROL_ID id, double value) {
  double min = 0, max = 0, step = 0;
  if (GetControlMinMaxStepValue(id, &min, &max, &step) != KAVRIN_SUCCESS || !(max >= min)) return value;
  // Written as a negation so that NaN, for which each comparison is false, ends at the minimum
  // too.
  if (!(value > min)) return min;
  if (value >= max) return max;
  // With minimum 1 and step 1, 3.4 becomes 3 and 3.5 becomes 4.
  if (step > 0) value = min + std::round((value - min) / step) * step;
  // Rounding up can pass the maximum when the range is not a whole number of steps.
  return std::min(value, max);
}

// Code 2, for example, turns 0x5330 into 0x5320. The register goes out with the next batch.
void KAVFENKBASE::SetColumnGain(uint32_t code) { reg30b0.value = (reg30b0.value & ~kColumnGainMask) | (code << 4); }

// Splits a gain into its analog part, stored in the shadows of 0x30B0 and 0x3EE4, and its digital
// part, which is returned in units of 1/32 and not yet limited to the register's maximum.
double KAVFENKBASE::SetAnalogStep(double gain) {
  if (gain > std::size(kAnalogSteps)) {
    SetColumnGain(kTopAnalogStep.column);
    reg3ee4.value = kTopAnalogStep.boost;
    // Gain 8 is one step above the table and gives 32 x 1.1 = 35.2; gain 10 gives 32 x 1.1^3,
    // about 42.6.
    return kDigitalUnit * std::pow(kDigitalStep, std::ceil(gain - std::size(kAnalogSteps)));
  }
  // Gain g uses entry g - 1, so gain 3 takes column code 1 with the x1 boost. The limits keep the
  // index inside the table for a gain below 1.
  const AnalogStep &step = kAnalogSteps[kavimage::TruncToRange(gain, 1, std::size(kAnalogSteps)) - 1];
  SetColumnGain(step.column);
  reg3ee4.value = step.boost;
  return kDigitalUnit;
}

// Fills the PLL shadows for one mode and returns its clock ratio. It also puts 0x3EE4 back to its
// base value, so the caller has to apply the gain again afterwards, as SetChipResolution does.
double KAVFENKBASE::SetPll(void *, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetPll|KAVFENKBASE setpll %d", mode);
  // SetChipExposeTime divides by the ratio, so 0.0 must not be kept as pllratio. The window tables
  // use modes 0 to 2, which all exist.
  if (mode >= std::size(kPllModes)) return 0.0;
  reg302a.value = kPll302a;
  reg302c.value = kPll302c;
  reg302e.value = kPll302e;
  reg3030.value = kPllModes[mode].multiplier;
  reg3082.value = kPll3082;
  reg3ee4.value = kBoostX1;
  reg3064.value = kPll3064;
  return kPllModes[mode].ratio;
}

// ---------------------------------------------------------------------------
// Power-up set
// ---------------------------------------------------------------------------

namespace {

// Writes `steps` in order; the first failing write ends them.
uint32_t WriteSteps(KAVCAM &cam, void *handle, std::span<const CmosStep> steps) {
  for (const CmosStep &s : steps) {
    if (s.reg == kPause) {
      // A pause cannot fail, so it never ends the list.
      kavtime::sleep_ms(s.value);
    } else if (cam.I2CTwoWrite(handle, s.reg, s.value) != KAVRIN_SUCCESS) {
      return KAVRIN_ERROR;
    }
  }
  return KAVRIN_SUCCESS;
}

// Shared by InitCmos and SendRegisterBatch. The pauses in the two lists alone make it block for at
// least 300 ms, on top of about 300 register writes.
uint32_t WritePowerUpSet(KAVCAM &cam, void *handle) {
  if (WriteSteps(cam, handle, kPowerUpHead) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  for (uint16_t word : kSequencer)
    if (cam.I2CTwoWrite(handle, kSequencerPort, word) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  return WriteSteps(cam, handle, kPowerUpTail);
}

}  // namespace

// Has no answer to give, so a failure shows in the log alone. While needreinit is 1, as after
// ResetParameters, the next batch writes the whole set again and reports its failure.
void KAVFENKBASE::InitCmos(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|InitCmos|InitCmos");
  if (WritePowerUpSet(*this, handle) != KAVRIN_SUCCESS)
    OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|InitCmos|a register write failed, the set is incomplete");
}

// ---------------------------------------------------------------------------
// Setters: shadows only
// ---------------------------------------------------------------------------

// The caller's offset is what the class keeps (and the initialisation applies again); only
// the register carries the 50 on top, so repeated initialisations keep one pedestal.
uint32_t KAVFENKBASE::SetChipOffset(void *, double offset) {
  isoffsetupdate = 1;
  camoffset = offset;
  // An offset of 150 gives 200, which is the 0x00C8 of the power-up set.
  reg301e.value = Register16(kPedestalBase + offset);
  return KAVRIN_SUCCESS;
}

// Converts the time into sensor rows, and into a remainder for the camera's controller when the
// rows do not suffice. The row time depends on line length, PLL ratio, depth and speed, which is
// why the traffic and speed setters end by calling this with the stored camtime.
uint32_t KAVFENKBASE::SetChipExposeTime(void *handle, double exposure_us) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|SetChipExposeTime %f", exposure_us);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime| time = %lf", exposure_us);
  isexposureupdate = 1;
  camtime = exposure_us;
  const double cmosclk = PixelClockMHz(chipoutputbits, usbspeed);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|cmosclk=%f", cmosclk);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|pllratio=%f", pllratio);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|reg300c=%d", reg300c.value);
  // Clocks divided by MHz give microseconds: a line of 3150 clocks at 12 MHz and ratio 1 takes
  // 262.5.
  const double row = reg300c.value / (pllratio * cmosclk);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|RowTime=%f", row);
  // At 262.5 microseconds a row, 65000 rows last 17,062,500 microseconds, about 17 s.
  const double longest = kMaxRows * row;
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|MaxShortExpTime=%f", longest);
  const uint32_t t = kavimage::TruncToU32(exposure_us);
  double obtained;
  if (t > longest) {
    OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|ExpTime > MaxShortExpTime");
    reg3012.value = kMaxRows;
    // A 20 s exposure with that row time leaves 2,937,500 microseconds, which the batch sends as
    // 2937 ms.
    longexpremainder = kavimage::TruncToU32(t - longest);
    // The batch copies this into needreinit, so the batch after a long exposure starts from the
    // power-up set.
    longexposure = 1;
    obtained = longest + longexpremainder;
  } else {
    longexposure = 0;
    longexpremainder = 0;
    // Rounds down to whole rows: 20000 / 262.5 gives 76 rows, 19950 microseconds in fact. A time
    // shorter than one row still gets one.
    reg3012.value = std::max(Register16(t / row), 1u);
    obtained = reg3012.value * row;
  }
  SetChipGain(handle, camgain);  // the gain-dependent shadows follow
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipExposeTime|ExpTime %d", static_cast<int>(obtained));
  return KAVRIN_SUCCESS;
}

// A gain between the whole steps, or outside the range, would select no analog step and
// leave the digital gain at a fraction of x1 (black frames): it is taken to the nearest
// whole gain of the range first.
uint32_t KAVFENKBASE::SetChipGain(void *, double gain) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipGain|SetChipGain %f", gain);
  isgainupdate = 1;
  camgain = WithinRange(CONTROL_GAIN, gain);
  // Gains 1 to 7 leave the digital gain at 32 and differ in the analog step alone; gain 8 gives
  // 35.
  reg305e.value = Register16(std::min(SetAnalogStep(camgain), kMaxGlobalGain));
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipGain|reg305e = %d", reg305e.value);
  return KAVRIN_SUCCESS;
}

// The balance is stored before the gain is applied, so that a gain computed from it sees the new
// value. Green and blue follow the same order.
uint32_t KAVFENKBASE::SetChipWBRed(void *handle, double value) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipWBRed|SetChipWBRed %f", value);
  iscolorgainupdate = 1;
  camred2green = value;
  return SetChipGain(handle, camgain);
}

uint32_t KAVFENKBASE::SetChipWBGreen(void *handle, double value) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipWBGreen|SetChipWBGreen %f", value);
  iscolorgainupdate = 1;
  camgreen = value;
  return SetChipGain(handle, camgain);
}

uint32_t KAVFENKBASE::SetChipWBBlue(void *handle, double value) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipWBBlue|SetChipWBBlue %f", value);
  iscolorgainupdate = 1;
  camblue2green = value;
  return SetChipGain(handle, camgain);
}

// Chooses the sensor window that covers the region, places it, and leaves the rest of the cut to
// the host. Nothing is sent and a running reader is not touched: SendChanges later notices the new
// size or place from the shadows and the oldchipoutput members.
uint32_t KAVFENKBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4,
                    "KAVRIN|KAVFENKBASE.CPP|SetChipResolution| SetChipResolution x=%d y=%d xsize=%d ysize=%d "
                    "camxbin=%d camybin=%d",
                    x, y, xsize, ysize, camxbin, camybin);
  const uint64_t bx = camxbin, by = camybin;
  // The 64-bit sums keep a huge start from wrapping round to a small one that would pass.
  if ((uint64_t{x} + xsize) * bx > kWidth || (uint64_t{y} + ysize) * by > kHeight)
    return RefuseWindow(kFile, "1280", "960", x, y, xsize, ysize, "the region passes the edge of the sensor");
  // A binning or size of 0 can slip through the test above, since its products are small, so it is
  // refused here.
  if (xsize == 0 || ysize == 0 || bx == 0 || by == 0) {
    LogLastError(kFile, __func__, "the region is empty");
    return KAVRIN_ERROR;
  }
  // Within the sensor now: the products fit 32 bits.
  const uint32_t ux = x * camxbin, uy = y * camybin, uw = xsize * camxbin, uh = ysize * camybin;
  const SensorWindow *window = &kWholeImage;
  if (streammode == 1) {
    auto holds = [uw, uh](const SensorWindow &w) { return uw <= w.width && uh <= w.height; };
    // The first fit is the smallest because the table is sorted. A region of 300 x 400 is too tall
    // for 320 x 240 and takes 640 x 480; one of 1100 x 200 fits none and keeps the whole image.
    auto it = std::find_if(std::begin(kLiveWindows), std::end(kLiveWindows), holds);
    if (it != std::end(kLiveWindows)) window = &*it;
  } else {
    resolutionmode = 1;
  }
  chipoutputsizex = window->width;
  chipoutputsizey = window->height;
  // A live region of 200 x 200 at column 1000 uses the 320 x 240 window, which can start no
  // further than 960; the remaining 40 columns become roixstart. The region still fits, as the
  // window then ends at the sensor's edge.
  chipoutputx = std::min(ux, window->column_cap);
  chipoutputy = std::min(uy, window->row_cap);
  roixstart = ux - chipoutputx;
  roiystart = uy - chipoutputy;
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipResolution|real resolution is %dx%d", chipoutputsizex,
                    chipoutputsizey);
  // Comes before the gain is applied again below, because it overwrites 0x3EE4.
  pllratio = SetPll(handle, window->pll);
  reg3002.value = chipoutputy + kWindowMargin;
  reg3004.value = chipoutputx + kWindowMargin;
  reg3006.value = chipoutputy + window->row_end;
  reg3008.value = chipoutputx + window->column_end;
  reg300a.value = window->frame_rows;
  reg301a.value = kStreamControl;
  // The PLL set-up resets the analog boost: the gain's own value comes back.
  SetChipGain(handle, camgain);

  isresolutionupdate = 1;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  camx = uw;
  camy = uh;
  // Bytes of the window the sensor sends, not of the caller's region: 1280 x 960 at 16 bits is
  // 2,457,600.
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;
  totalp = 1;
  roixsize = uw;
  roiysize = uh;
  onlyStartX = onlyStartY = 0;
  // Kept in the caller's binned pixels, while camx, camy and the roi members count sensor pixels.
  onlySizeX = xsize;
  onlySizeY = ysize;
  RememberWindow(x, y, xsize, ysize);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipResolution|chipoutputx=%d chipoutputy=%d chipoutputsizex=%d "
                    "chipoutputsizey=%d", chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipResolution|roixstart=%d roiystart=%d roixsize=%d roiysize=%d",
                    roixstart, roiystart, roixsize, roiysize);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFENKBASE::SetChipUSBTraffic(void *handle, double traffic) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipUSBTraffic|KAVFENKBASE SetChipUSBTraffic %f", traffic);
  isusbtrafficupdate = 1;
  usbtraffic = WithinRange(CONTROL_USBTRAFFIC, traffic);
  const double line = chipoutputsizex == kWidth ? kLineFullWidth : kLineNarrow;
  // Traffic 30 gives 3150 clocks for the full-width window and 1500 + 1388 = 2888 for a narrower
  // one.
  reg300c.value = Register16(kLinePerTraffic * usbtraffic + line);
  // A longer line makes longer rows, so the same time needs a new row count.
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVFENKBASE::SetChipSpeed(void *handle, uint32_t speed) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipSpeed|KAVFENKBASE SetChipSpeed %d", speed);
  isspeedupdate = 1;
  const auto asked = static_cast<uint32_t>(WithinRange(CONTROL_SPEED, speed));
  // Single frames always run at speed 0. In live mode 16-bit transfer knows just 0 and 1, since
  // the 12-bit clock does not rise beyond speed 1.
  if (streammode != 1)
    usbspeed = 0;
  else if (cambits != 16)
    usbspeed = asked & 0xFF;
  else
    usbspeed = asked != 0 ? 1 : 0;
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipSpeed|kavrinspeed=%d", usbspeed);
  // At speed 1 a line of 3150 clocks takes 131.25 microseconds, so 20000 needs 152 rows where
  // speed 0 needed 76.
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVFENKBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipBitsMode|KAVFENKBASE SetChipBitsMode %d", bits);
  isdepthupdate = 1;
  bits8to16 = 0;
  // The result for any request but 16; the branches below change it from here.
  cambits = chipoutputbits = 8;
  if (bits == 16 && guideportonoff == 1 && streammode != 1) {
    bits8to16 = 1;
    OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipBitsMode|16bits mode, Guide On");
  } else if (bits == 16) {
    // 12-bit samples travel in 16-bit words, so the frame's byte count follows cambits and the
    // pixel clock follows chipoutputbits.
    cambits = 16;
    chipoutputbits = 12;
    OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipBitsMode|16bits mode");
  } else if (bits == 8) {
    OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipBitsMode|8bits mode");
  }
  outputdataactualbits = chipoutputbits;
  // Runs after the depth is set, because the permitted speeds depend on cambits and the row time
  // on chipoutputbits: a live speed of 2 falls to 1 here when changing to 16 bits.
  SetChipSpeed(handle, usbspeed);
  // The caller's region, not the last applied one: a stop forgets that.
  return ReapplyRegion(handle);
}

uint32_t KAVFENKBASE::SetChipBinMode(void *, uint32_t wbin, uint32_t hbin) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetChipBinMode|KAVFENKBASE SetChipBinMode %d %d", wbin, hbin);
  const uint32_t ret = ApplySoftBinMode(wbin, hbin, kFile);
  focusmodeon = 0;
  return ret;
}

// The band's start is twice the centre row less 100, kept inside the image at both ends.
uint32_t KAVFENKBASE::SetFocusSetting(void *, uint32_t x, uint32_t y) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetFocusSetting|KAVFENKBASE  SetFocusSetting");
  // Live mode has no focus band; the request succeeds and leaves the window as it is.
  if (streammode == 1) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|SetFocusSetting|SetFocusSetting focusCenterX=%d focusCenterY=%d", x,
                    y);
  // Doubled in 64 bits so that a large row cannot wrap.
  const uint64_t centre = 2 * uint64_t{y};
  const uint64_t half = kFocusBand / 2;
  // Row 240 gives a start of 380, row 20 gives 0, and row 470 would give 840 but is held at 960 -
  // 200 = 760.
  kavareas::SetFocusStrip(
      *this, static_cast<uint32_t>(std::min<uint64_t>(centre > half ? centre - half : 0, kHeight - kFocusBand)),
      kFocusBand, kWidth, kHeight);
  focusmodeon = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The register batch and the stream
// ---------------------------------------------------------------------------

bool KAVFENKBASE::ShadowsChanged() const {
  for (Shadow KAVFENKBASE::*s : kAllShadows)
    if ((this->*s).value != (this->*s).sent) return true;
  // Compared separately because it goes out by its own vendor request and has no register shadow.
  return longexpremainder != longexpremaindersent;
}

// Writes all the batch registers even when one shadow changed, in the fixed order of the tables.
// The first failing write ends it.
uint32_t KAVFENKBASE::SendRegisterBatch(void *handle) {
  auto write = [&](const BatchRow &row) {
    return I2CTwoWrite(handle, row.reg, static_cast<uint16_t>((this->*row.shadow).value)) == KAVRIN_SUCCESS;
  };
  // Returns before the sent copies and needreinit are updated, so the differences that called for
  // this batch remain for the next comparison.
  auto fail = [](const char *what) {
    OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|UpdateParameters|%s failed, sent again with the next batch", what);
    return KAVRIN_ERROR;
  };
  // After an exposure the sensor did not time itself, and for every single frame, the
  // sensor starts afresh from its power-up set.
  if (needreinit == 1 || streammode != 1) {
    // Hands the exposure back to the sensor before it is set up again; the remainder, if there is
    // one, is sent anew further down.
    if (SendLongExposure(handle, 0) != KAVRIN_SUCCESS) return fail("the exposure reset");
    kavtime::sleep_ms(kReinitPauseMs);
    if (WritePowerUpSet(*this, handle) != KAVRIN_SUCCESS) return fail("the power-up set");
    if (I2CTwoWrite(handle, kRegColumnGain, static_cast<uint16_t>(reg30b0.value)) != KAVRIN_SUCCESS)
      return fail("the column gain");
  }
  for (const BatchRow &row : kBatchOrder)
    if (!write(row)) return fail("a register");
  const std::span<const BatchRow> gains = debayerformat != 0 ? std::span<const BatchRow>(kColourGains)
                                                               : std::span<const BatchRow>(kMonoGain);
  for (const BatchRow &row : gains)
    if (!write(row)) return fail("a gain");
  // Microseconds to whole milliseconds; a remainder below 1000 is sent as 0.
  if (SendLongExposure(handle, longexpremainder / 1000) != KAVRIN_SUCCESS) return fail("the long exposure");
  if (!write(kRows)) return fail("the exposure");
  // Reached after all the writes succeeded, which is what makes `sent` reliable for
  // ShadowsChanged.
  for (Shadow KAVFENKBASE::*s : kAllShadows) (this->*s).sent = (this->*s).value;
  longexpremaindersent = longexpremainder;
  needreinit = longexposure;
  return KAVRIN_SUCCESS;
}

// A stream that did not start is stopped again, so that the next batch starts it afresh
// instead of waiting for frames that never come.
uint32_t KAVFENKBASE::RestartReader(void *handle) {
  OutputDebugPrintf(4,
                    "KAVRIN|KAVFENKBASE.CPP|UpdateParameters|oldchipoutputsizex != chipoutputsizex || "
                    "oldchipoutputsizey != chipoutputsizey || oldchipoutputbits != chipoutputbits || islive == 0");
  // Rounds the depth up to whole bytes: 12 bits are laid out as 16, and 8 stay 8.
  const uint32_t bits = (chipoutputbits + 7) / 8 * 8;
  uint8_t depth = chipoutputbits == 8 ? 0 : 1;
  // The order matters: the camera learns the depth and the reader is ready before the stream
  // request is made. A failing step skips those after it.
  if (vendTXD(handle, kDepthRequest, &depth, 1) != KAVRIN_SUCCESS || PrepareReader(handle, bits) != KAVRIN_SUCCESS ||
      beginVideo(handle) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|UpdateParameters|the stream did not start");
    EndStream(handle);
    return KAVRIN_ERROR;
  }
  // Recorded once the stream runs, so SendChanges compares against the layout the reader really
  // has.
  oldchipoutputsizex = chipoutputsizex;
  oldchipoutputsizey = chipoutputsizey;
  oldchipoutputbits = chipoutputbits;
  islive = 1;
  return KAVRIN_SUCCESS;
}

// The one path by which setter changes reach the camera: first the speed, then the register batch,
// then the reader if the frame's shape changed. With nothing changed and the stream live it sends
// nothing, so frame reads can call it each time. The answers are combined, so a failed step does
// not hide behind a later success.
uint32_t KAVFENKBASE::SendChanges(void *handle) {
  uint32_t ret = KAVRIN_SUCCESS;
  if (usbspeed != lastusbspeed) {
    uint8_t speed = static_cast<uint8_t>(usbspeed);
    // Remembered on success alone, so a failed request is repeated by the next call.
    if (vendTXD(handle, kSpeedRequest, &speed, 1) == KAVRIN_SUCCESS)
      lastusbspeed = usbspeed;
    else
      ret = KAVRIN_ERROR;
  }
  // A window of the same size in another place: the reader's layout stays, but the frames
  // the camera sent before are of the old place and would be cut as the new region.
  const bool moved = reg3002.value != reg3002.sent || reg3004.value != reg3004.sent;
  // Has to stay below the line that computes `moved`: a complete batch makes the sent copies equal
  // the values, and the move could no longer be seen.
  if (ShadowsChanged() || islive == 0) ret |= SendRegisterBatch(handle);
  if (oldchipoutputsizex != chipoutputsizex || oldchipoutputsizey != chipoutputsizey ||
      oldchipoutputbits != chipoutputbits || islive == 0)
    ret |= RestartReader(handle);
  else if (moved)
    DropEarlierLiveFrames(handle);
  return ret;
}

// For callers that want no answer; the result of SendChanges is dropped.
void KAVFENKBASE::UpdateParameters(void *handle) { SendChanges(handle); }

uint32_t KAVFENKBASE::BeginSingleExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|BeginSingleExposure|camtime = %lf", camtime);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|BeginSingleExposure|BeginSingleExposure");
  dropframes = 0;
  const uint32_t ret = SendChanges(handle);
  // Frames already queued were exposed before this start.
  const uint32_t index = kavrin_handle2index(handle);
  // Done after SendChanges, since a running reader can still queue frames of the old settings
  // while the batch is written.
  if (index != KAVRIN_NO_INDEX) cydev[index].imagequeue.Clean();
  if (ret != KAVRIN_SUCCESS) {
    LogLastError(kFile, __func__, "the camera did not take its settings or its stream did not start");
    return KAVRIN_ERROR;
  }
  flagquit = 0;
  return KAVRIN_READ_DIRECTLY;
}

uint32_t KAVFENKBASE::BeginLiveExposure(void *handle) {
  // Cleared before SendChanges, so that a failed start, which ends in EndStream, leaves it at 1.
  flagquit = 0;
  dropframes = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|BeginLiveExposure|BeginLiveExposure");
  if (SendChanges(handle) != KAVRIN_SUCCESS) {
    LogLastError(kFile, __func__, "the camera did not take its settings or its stream did not start");
    return KAVRIN_ERROR;
  }
  // Also requested when the stream was already running and SendChanges had nothing to restart.
  return beginVideo(handle);
}

uint32_t KAVFENKBASE::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                   uint32_t *channels, uint8_t *image) {
  // Brings settings changed during live streaming to the camera before the next frame is taken.
  // With a region outside the window nothing is sent, and the base's read gives its own answer to
  // that.
  if (islive == 1 && RegionInWindow() && SendChanges(handle) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  return KAVDORBASE::GetLiveFrame(handle, width, height, bits, channels, image);
}

uint32_t KAVFENKBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                     uint32_t *channels, uint8_t *image) {
  // Same step as for live frames, for settings changed between the exposure start and the read. A
  // region that does not fit goes straight to the base, which answers at once that no frame can
  // come.
  if (islive == 1 && RegionInWindow() && SendChanges(handle) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  return KAVDORBASE::GetSingleFrame(handle, width, height, bits, channels, image);
}

// The reader takes the byte from every frame's marker block under the slot's ring lock.
double KAVFENKBASE::GetChipCoolTemp(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index != KAVRIN_NO_INDEX) {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    // The byte is signed: 0xF6 reads as -10. A handle without a slot keeps the temperature read
    // last.
    currentTEMP = static_cast<int8_t>(cydev[index].live.frameHeadTemp);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVFENKBASE.CPP|GetChipCoolTemp|GetChipCoolTemp %d", static_cast<int>(currentTEMP));
  return currentTEMP;
}
