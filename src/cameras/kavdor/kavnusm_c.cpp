/*
 * Drives a 728 x 512 colour sensor by picking one of three fixed readout windows and leaving the
 * caller's region to be cut out of it. Applying a window loads the whole register list first, then
 * the window's own registers, and stores the line length read back as the base for USB traffic.
 * Exposure turns microseconds into rows from the current line length and pixel clock, so whatever
 * changes the line length sends the exposure again. Gain and white balance share the four colour
 * registers and are composed from stored parts; the list overwrites them, and BeginSingleExposure
 * restores them before it restarts the stream.
 */
#include "cameras/kavdor/kavnusm_c.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "camera/kavsample.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "core/kavtime.h"

namespace {

constexpr const char *kFile = "KAVNUSM_C.CPP";

constexpr uint32_t kMaxWidth = 728, kMaxHeight = 512;

// Sensor registers.
constexpr uint16_t kRegFirstRow = 0x3002, kRegFirstColumn = 0x3004, kRegLastRow = 0x3006, kRegLastColumn = 0x3008;
constexpr uint16_t kRegFrameLength = 0x300A, kRegLineLength = 0x300C, kRegIntegration = 0x3012;
constexpr uint16_t kRegReadout = 0x301A, kRegOffset = 0x301E;
constexpr uint16_t kRegGreen1 = 0x3056, kRegBlue = 0x3058, kRegRed = 0x305A, kRegGreen2 = 0x305C;
constexpr uint16_t kRegRows = 0xC840, kRegRowsLatch = 0xC842;
constexpr uint16_t kReadoutHold = 0x10D0, kReadoutRun = 0x10D4, kRowsLatch = 0xFFFF;
// Fills the place of the fine part in both green registers. It is 16, what FinePart gives for a
// balance of 10, so red and blue match green at 10.
constexpr uint16_t kGreenBit = 0x10;

// The sensor's set-up, loaded at every window.
constexpr KAVDORBASE::SensorWrite kRegisterList[] = {
    {0x001A, 0x0026, 20}, {0x0040, 0x8101}, {0xC972, 0x0005}, {0x098E, 0x4802}, {0xC802, 0x0000},
    {0xC800, 0x0000},     {0xC806, 0x02D7}, {0xC804, 0x01FF}, {0xC80C, 0x00A4}, {0xC80E, 0x01B2},
    {0xC810, 0x0355},     {0xC812, 0x0212}, {0xC814, 0x0031}, {0xC816, 0x0202}, {0xC806, 0x02D7},
    {0xC86C, 0x0000},     {0xC882, 0x3C00}, {0xC884, 0x3C00}, {0xC968, 0x02D8}, {0xC96A, 0x0200},
    {0xC96C, 0x0200},     {0x098E, 0x4960}, {0xC960, 0x0000}, {0xC8FF, 0x0000}, {0xA804, 0x0000},
    {0xFC00, 0x0000},     {0x0040, 0x8606}, {0xC864, 0x0001}, {0xC858, 0x0011}, {0xC972, 0x0025},
    {0xC972, 0x0025},     {0xC858, 0x0011}, {0xC83D, 0x0002}, {0xC83A, 0x0020}, {0xC83C, 0x0000},
    {0x9427, 0x0000},     {0x9427, 0x0000}, {0x9427, 0x0000}, {0xC850, 0x0000}, {0x001E, 0x0302},
    {0xFC00, 0x2800},     {0x0040, 0x8100}, {0x0040, 0x8101}, {0x3056, 0x101F}, {0x305C, 0x101F},
    {0x305A, 0x101F},     {0x3058, 0x103B, 20}, {0x305A, 0x101F}, {0x3058, 0x103B}, {0x301E, 0x0020},
    {0x300C, 0x01D5},     {0x3012, 0x0033}, {0x3040, 0x0041}, {0x3015, 0x0000},
};
// Some entries repeat on purpose of the sequence, such as 0xC972 with 0x0025, and the list is
// written in order; dropping a seeming duplicate stops the build here.
static_assert(std::size(kRegisterList) == 54);
// SetChipUSBTraffic also takes this exposure while it changes the line length.
constexpr double kListExposureUs = 20000;  // the exposure the sensor takes while the list loads

// The sensor windows, smallest first; live requests that fit one of the smaller ones get it.
struct SensorWindow {
  uint32_t width, height;
  // Sensor size minus window size: 728 - 320 = 408 and 512 - 240 = 272. A changed window size
  // needs new limits, or the last column or row would lie off the sensor.
  uint32_t limitx, limity;  // the furthest start that keeps the window on the sensor
  // In each row the frame length is the height plus 29, for example 0x010D = 269 for 240 rows.
  uint16_t frame_length, line_length, integration;  // registers 0x300A, 0x300C, 0x3012
};
// SetChipResolution takes the first window that is large enough, so the order by size matters. The
// last entry has to be the whole sensor, because it is also the choice for single frames.
constexpr SensorWindow kWindows[] = {
    {320, 240, 408, 272, 0x010D, 0x0109, 0x005A},
    {640, 480, 88, 32, 0x01FD, 0x01A9, 0x0038},
    {728, 512, 0, 0, 0x021D, 0x01D5, 0x0033},
};
constexpr uint32_t kWindowSettleMs = 1, kIntegrationSettleMs = 4;

// Exposure: the sensor counts at most this many rows; the controller times the rest.
constexpr uint16_t kMaxRows = 65000;
constexpr double kLatchRows = 65535;  // rows the sensor runs on after the longest row count
constexpr uint32_t kRowsSettleMs = 10;
// Each read overwrites the one before, so the value of the last answer is what counts.
constexpr int kLineLengthReads = 3;  // the sensor's answer settles by the third read

// Gain: coarse step and multiplier by gain step 0 .. 9.
struct GainStep {
  uint32_t coarse, multiplier;
};
// The coarse step rises first, up to 3, and only then the multiplier, from 1 to 7. SetChipGain
// scales 0 .. 100 onto the index and truncates, so the last entry is reached at gain 100 alone.
constexpr GainStep kGainSteps[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}};
constexpr double kMaxGain = 100;
constexpr uint32_t kMaxFine = 63;
// At exactly 39 the formula gives 39 / 10 * 16 = 62.4, so 62; anything above jumps to 63, which
// makes the offered maximum of 40 the full range.
constexpr double kFullFineBalance = 39;  // white balance above this is the whole fine range

constexpr uint8_t kSpeedRequest = 0xC9;

// The controls this camera has (the colour query: its Bayer pattern); every query is traced.
constexpr kavcontrols::Offer kOffer{
    .every = kavcontrols::kCmos | kavcontrols::kWhiteBalance |
             kavcontrols::ControlSet{CONTROL_SPEED, CONTROL_ST4PORT, CONTROL_VCAM, CAM_KAVDOR_GUIDE_MODE, CAM_COLOR},
    .first = "IsChipHasFunction"};

// Its ranges; a row without values answers 0 and leaves the caller's numbers as they are.
struct Range {
  CONTROL_ID id;
  double min, max, step;
  bool values = true;
};
// These rows only answer queries. The setters do not consult them: SetChipGain and FinePart carry
// their own limits. The exposure maximum of 3600000000 us is one hour.
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1.0, 1.0, 0.1},
    {CONTROL_CONTRAST, -1.0, 1.0, 0.1},
    {CONTROL_WBR, 0, 40, 1},
    {CONTROL_WBB, 0, 40, 1},
    {CONTROL_WBG, 0, 40, 1},
    {CONTROL_GAMMA, 0, 2.0, 0.1},
    {CONTROL_GAIN, 0, kMaxGain, 1},
    {CONTROL_OFFSET, 0, 255, 1},
    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 2, 1},
    {CONTROL_TRANSFERBIT, 0, 0, 0, false},
    {CONTROL_USBTRAFFIC, 0, 255, 1},
};

}  // namespace

// Only fields are set here, as there is no handle to send a request with. Apply runs after
// StartUsb2Stream, so its values stand wherever both set the same field.
KAVNUSM_C::KAVNUSM_C() {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|KAVNUSM_C|KAVNUSM_C");
  // The abort flag, the guide port and the 16-bit single frames stand as the family base set them.
  kavstartup::StartUsb2Stream(*this, 0x82, 50.0);
  kavstartup::Apply(*this, {.chipoutputbits = 8, .chip = kavstartup::Chip{kMaxWidth, kMaxHeight, 4.077, 3.136, 5.6},
                            .camoffset = 32.0, .red = 20.0, .green = 20.0, .blue = 20.0, .debayerformat = 2,
                            .streammode = 1});
  dropframes = 1;
}

KAVNUSM_C::~KAVNUSM_C() { OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|~KAVNUSM_C|~KAVNUSM_C"); }

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

// Its own set, not the family base's table by type code.
uint32_t KAVNUSM_C::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::Answer(kOffer, "KAVNUSM_C.CPP", camtype, debayerformat, id);
}

uint32_t KAVNUSM_C::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
  for (const Range &range : kRanges) {
    if (range.id != id) continue;
    if (range.values) {
      // Checked for the matching row rather than at the start: a row without values never touches
      // the pointers, so that query succeeds even when they are null.
      if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
      *min = range.min;
      *max = range.max;
      *step = range.step;
    }
    return KAVRIN_SUCCESS;
  }
  // Reached only when no row has the id; the caller's numbers are then left untouched.
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
  return KAVRIN_ERROR;
}

uint32_t KAVNUSM_C::GetChipMemoryLength() {
  // The margin is 100 rows and 300 bytes per row: a 728 x 512 image gives 612 * 2484 = 1520208
  // bytes. The 64-bit operands keep the product from wrapping before it is compared.
  const uint64_t own = (uint64_t{ccdimageh} + 100) * (3 * uint64_t{ccdimagew} + 300);
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|GetChipMemoryLength|GetChipMemoryLength %d",
                    static_cast<uint32_t>(std::min<uint64_t>(own, UINT32_MAX)));
  // Its own length holds three 8-bit channels; a demosaiced frame of 16-bit samples needs more.
  return static_cast<uint32_t>(std::max<uint64_t>(own, KAVDORBASE::GetChipMemoryLength()));
}

// ---------------------------------------------------------------------------
// Set-up, exposure, gain
// ---------------------------------------------------------------------------

void KAVNUSM_C::InitCmos(void *handle) { LoadRegisterList(handle); }

// Brings the sensor to its base set-up under a fixed 20 ms exposure, then returns to the caller's.
// A failed write does not stop the sequence; the results are collected, and SetChipResolution
// merges them into its own answer while InitCmos drops them.
uint32_t KAVNUSM_C::LoadRegisterList(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|InitCmos|InitCmos");
  const double exposure = camtime;
  uint32_t ret = SetChipExposeTime(handle, kListExposureUs);
  // SetChipExposeTime has just stored the 20 ms in camtime. Without this line the last call would
  // send those 20 ms again and the caller's exposure would be lost.
  camtime = exposure;
  ret |= WriteSensorList(handle, kRegisterList);
  ret |= SetChipExposeTime(handle, camtime);  // with the line length the list wrote
  return ret;
}

uint32_t KAVNUSM_C::SetChipOffset(void *handle, double offset) {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipOffset|SetChipOffset");
  isoffsetupdate = 1;
  // The register list writes 0x0020 here, the 32 that camoffset starts with, so a different offset
  // holds only until the next window's list unless it is sent again.
  return I2CTwoWrite(handle, kRegOffset, Register16(offset));
}

// Converts the exposure to sensor rows and, past the longest row count, leaves a remainder to the
// controller. Both cambits and usbspeed have to be current, since the pixel clock is derived from
// them.
uint32_t KAVNUSM_C::SetChipExposeTime(void *handle, double exposure_us) {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipExposeTime|SetChipExposeTime %f", exposure_us);
  camtime = exposure_us;
  isexposureupdate = 1;
  // Clears the controller's timer first. The row-timed branch sends no other timer value, so a
  // previous long exposure would otherwise still be added.
  uint32_t ret = SendLongExposure(handle, 0);
  const double mhz = cambits == 16 ? (usbspeed == 0 ? 6.0 : 12.0) : (usbspeed == 1 ? 12.0 : 24.0);
  const double q = 1.0 / (2 * mhz);  // half a pixel clock in us
  uint16_t length = 0;
  for (int i = 0; i < kLineLengthReads; ++i) ReadSensorRegister(handle, kRegLineLength, length);
  // A zero reading keeps the length of an earlier call. Only when none was ever learned does the
  // exposure fail; by then camtime is stored and the timer cleared.
  if (length != 0) linelength_ = length;
  if (linelength_ == 0) {
    LogLastError(kFile, __func__, "the sensor did not answer its line length");
    return KAVRIN_ERROR;
  }
  // With line length 469 at 24 MHz a row takes 469 / 48 = 9.77 us. The longest row-timed exposure
  // is then about 635 ms, and 20000 us come to about 2047 rows.
  const double row = linelength_ * q;
  const double longest = row * kMaxRows;
  if (exposure_us <= longest) {
    const uint16_t rows = Register16(exposure_us / row);
    OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipExposeTime|ExpTime < MaxShortExpTime   REG3012 = %d", rows);
    // An exposure shorter than one row would give 0 rows; one row is the least that is sent.
    ret |= I2CTwoWrite(handle, kRegRows, rows == 0 ? 1 : rows);
    // The count and the latch write stay in this order with the pause between them, in both
    // branches.
    kavtime::sleep_ms(kRowsSettleMs);
    ret |= I2CTwoWrite(handle, kRegRowsLatch, kRowsLatch);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipExposeTime|ExpTime > MaxShortExpTime=%f", longest);
    ret |= I2CTwoWrite(handle, kRegRows, kMaxRows);
    kavtime::sleep_ms(kRowsSettleMs);
    ret |= I2CTwoWrite(handle, kRegRowsLatch, kRowsLatch);
    // Just above the longest row-timed exposure the sensor's own rows cover it all: nothing
    // is left for the controller (a negative rest would be a wait of hours).
    const double rest = std::max(0.0, exposure_us - longest - kLatchRows * q);
    OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipExposeTime|ExpTime=%f", rest);
    // The controller counts whole milliseconds: the fraction is dropped, and a rest below 1 ms
    // sends 0.
    ret |= SendLongExposure(handle, kavimage::TruncToU32(rest / 1000));
  }
  return Answer(ret);
}

// All four colour registers are rewritten, because each holds the common gain bits beside its own
// fine part. Including redfine and bluefine keeps the white balance across a gain change.
uint32_t KAVNUSM_C::SetChipGain(void *handle, double gain) {
  isgainupdate = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipGain|SetChipGain");
  camgain = gain > 0 ? std::min(gain, kMaxGain) : 0.0;  // NaN and below the range give 0
  // Gain 50 gives 50 / 100 * 9 = 4.5, so index 4: coarse 3, multiplier 2. Gains below about 11.1
  // share index 0.
  const GainStep &step = kGainSteps[kavimage::TruncToRange(camgain / kMaxGain * 9, 0, std::size(kGainSteps) - 1)];
  gaincoarse = step.coarse;
  gainmultiplier = step.multiplier;
  const uint32_t c = GainBits();
  uint32_t ret = I2CTwoWrite(handle, kRegBlue, static_cast<uint16_t>(bluefine | c));
  ret |= I2CTwoWrite(handle, kRegRed, static_cast<uint16_t>(redfine | c));
  ret |= I2CTwoWrite(handle, kRegGreen1, static_cast<uint16_t>(c | kGreenBit));
  ret |= I2CTwoWrite(handle, kRegGreen2, static_cast<uint16_t>(c | kGreenBit));
  return Answer(ret);
}

// Maps a balance to the low six bits of a colour register: 10 gives 16, 20 gives 32. The cap at 63
// keeps it out of the bits above, which a bitwise or would corrupt.
uint32_t KAVNUSM_C::FinePart(double balance) {
  if (balance > kFullFineBalance) return kMaxFine;
  return static_cast<uint32_t>(kavimage::TruncToRange(balance / 10 * 16, 0, kMaxFine));
}

// Combines the new fine part with the gain bits of the last SetChipGain. As both parts are stored,
// gain and balance may be set in either order.
uint32_t KAVNUSM_C::SetChipWBRed(void *handle, double value) {
  iscolorgainupdate = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipWBRed|SetChipWBRed");
  camred2green = value;
  redfine = FinePart(value);
  return I2CTwoWrite(handle, kRegRed, static_cast<uint16_t>(redfine | GainBits()));
}

// The value is only stored: both greens get the fixed fine part, so green stays the reference that
// red and blue are set against.
uint32_t KAVNUSM_C::SetChipWBGreen(void *handle, double value) {
  iscolorgainupdate = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipWBGreen|SetChipWBGreen");
  camgreen = value;
  uint32_t ret = I2CTwoWrite(handle, kRegGreen1, static_cast<uint16_t>(GainBits() | kGreenBit));
  ret |= I2CTwoWrite(handle, kRegGreen2, static_cast<uint16_t>(GainBits() | kGreenBit));
  return Answer(ret);
}

uint32_t KAVNUSM_C::SetChipWBBlue(void *handle, double value) {
  iscolorgainupdate = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipWBBlue|SetChipWBBlue");
  camblue2green = value;
  // Stored as well as written, since SetChipGain builds the blue register from bluefine.
  bluefine = FinePart(value);
  return I2CTwoWrite(handle, kRegBlue, static_cast<uint16_t>(bluefine | GainBits()));
}

// ---------------------------------------------------------------------------
// Window and stream
// ---------------------------------------------------------------------------

uint32_t KAVNUSM_C::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y,
                    xsize, ysize);
  // Has to come before the binning products below, which rely on it to stay within 32 bits.
  if (!WindowFitsSensor(x, y, xsize, ysize, kMaxWidth, kMaxHeight))
    return RefuseWindow(kFile, "728", "512", x, y, xsize, ysize);
  if (RepeatsLastWindow(x, y, xsize, ysize)) {
    OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipResolution|the resolution seems like the last time");
    return KAVRIN_SUCCESS;
  }
  isresolutionupdate = 1;
  // Within the sensor now: the products fit 32 bits.
  const uint32_t ux = x * camxbin, uy = y * camybin, uw = xsize * camxbin, uh = ysize * camybin;
  const SensorWindow *window = &kWindows[std::size(kWindows) - 1];
  if (streammode == 1) {
    // A live request of 400 x 300 gets the 640 x 480 window; 640 x 500 is too tall for that and
    // gets the whole sensor.
    for (const SensorWindow &w : kWindows) {
      if (w.width >= uw && w.height >= uh) {
        window = &w;
        break;
      }
    }
  }
  // The list writes the line length and integration registers too, so it must run before the
  // window's values or it would overwrite them.
  uint32_t ret = LoadRegisterList(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipResolution|real resolution is %dx%d", window->width,
                    window->height);
  // Must precede the register writes, which take the window's start from chipoutputx and
  // chipoutputy.
  PlaceWindow(ux, uy, window->limitx, window->limity);
  // The window registers are written between the hold value and the final run value, which differ
  // only in bit 0x0004. The run value has to come last.
  ret |= I2CTwoWrite(handle, kRegReadout, kReadoutHold);
  kavtime::sleep_ms(kWindowSettleMs);
  ret |= I2CTwoWrite(handle, kRegFirstRow, static_cast<uint16_t>(chipoutputy));
  ret |= I2CTwoWrite(handle, kRegFirstColumn, static_cast<uint16_t>(chipoutputx));
  ret |= I2CTwoWrite(handle, kRegFrameLength, window->frame_length);
  // The last row and column are inclusive: 240 rows from row 272 end at 272 + 240 - 1 = 511, the
  // sensor's last.
  ret |= I2CTwoWrite(handle, kRegLastRow, static_cast<uint16_t>(chipoutputy + window->height - 1));
  ret |= I2CTwoWrite(handle, kRegLastColumn, static_cast<uint16_t>(chipoutputx + window->width - 1));
  ret |= I2CTwoWrite(handle, kRegLineLength, window->line_length);
  uint16_t length = 0;
  // Read back before any traffic term is added, so SetChipUSBTraffic has a clean base. A failed
  // read keeps the previous one.
  if (ReadSensorRegister(handle, kRegLineLength, length)) linelengthbase = length;
  ret |= I2CTwoWrite(handle, kRegIntegration, window->integration);
  ret |= I2CTwoWrite(handle, kRegIntegration, window->integration);
  kavtime::sleep_ms(kIntegrationSettleMs);
  ret |= I2CTwoWrite(handle, kRegReadout, kReadoutHold);
  kavtime::sleep_ms(kWindowSettleMs);
  ret |= I2CTwoWrite(handle, kRegReadout, kReadoutRun);
  // The output size is what the sensor sends, while the region below keeps the size asked for: 640
  // x 480 against 400 x 300 in the example above.
  chipoutputsizex = window->width;
  chipoutputsizey = window->height;
  camx = roixsize = uw;
  camy = roiysize = uh;
  ret |= CompleteWindow(handle, kFile, x, y, xsize, ysize);
  onlySizeX = chipoutputsizex;  // the effective area is the window the sensor reads
  onlySizeY = chipoutputsizey;
  return Answer(ret);
}

// The window's list leaves gain and white balance at its own values: the restart sends
// them again (the gain first, as the caller set it).
uint32_t KAVNUSM_C::BeginSingleExposure(void *handle) {
  EmptyFrameQueue(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|BeginSingleExposure|BeginSingleExposure");
  // With the window unchanged and flagquit not 1, the stream is left as it is and the caller goes
  // straight to reading.
  if (flagquit != 1 && !isresolutionupdate) {
    OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|BeginSingleExposure|KAVRIN_READ_DIRECTLY");
    return KAVRIN_READ_DIRECTLY;
  }
  // This also restores red and blue, whose fine parts go into the same registers.
  SetChipGain(handle, camgain);
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|BeginSingleExposure|BeginSingleExposure");
  const uint32_t ret = StartStream(handle);
  // A successful restart gives the same answer as the direct path above; a failure is passed on
  // unchanged.
  return ret == KAVRIN_SUCCESS ? KAVRIN_READ_DIRECTLY : ret;
}

uint32_t KAVNUSM_C::SetChipUSBTraffic(void *handle, double traffic) {
  const double exposure = camtime;
  uint32_t ret = SetChipExposeTime(handle, kListExposureUs);  // the line length changes the row time
  camtime = exposure;
  isusbtrafficupdate = 1;
  usbtraffic = traffic;
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipUSBTraffic|SetChipUSBTraffic %f", traffic);
  // Computed from the window's base, not from the current length, so repeated calls do not add up.
  // Base 469 with traffic 10 gives 969, and at 24 MHz a row grows from 9.77 to 20.19 us.
  ret |= I2CTwoWrite(handle, kRegLineLength, Register16(linelengthbase + 50 * traffic));
  // Reads the new line length back and recomputes the rows; the old count would now last longer
  // than the caller's exposure.
  ret |= SetChipExposeTime(handle, camtime);
  return Answer(ret);
}

uint32_t KAVNUSM_C::SetChipSpeed(void *handle, uint32_t speed) {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipSpeed|SetChipSpeed %d", speed);
  // With 16-bit transfer any speed but 0 sends 1; with 8-bit, speeds 0 and 1 send 1 and higher
  // ones 2. usbspeed keeps the caller's number, which SetChipExposeTime uses for its clock.
  uint8_t byte = cambits == 16 ? (speed == 0 ? 0 : 1) : (speed < 2 ? 1 : 2);
  usbspeed = speed;
  isspeedupdate = 1;
  return SendSpeed(handle, byte, kSpeedRequest);
}

uint32_t KAVNUSM_C::SetChipBitsMode(void *handle, uint32_t bits) {
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetChipBitsMode|SetChipBitsMode");
  isdepthupdate = 1;
  // The depth goes first, so that the region is applied again with the new depth already in force.
  uint32_t ret = SendTransferDepth(handle, bits, kFile);
  ret |= ReapplyRegion(handle);
  return Answer(ret);
}

uint32_t KAVNUSM_C::SetFocusSetting(void *, uint32_t x, uint32_t y) {
  // Live mode is left alone. Single frames read the whole sensor, which is why the band is placed
  // in full sensor coordinates; x is only traced.
  if (streammode != 0) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVNUSM_C.CPP|SetFocusSetting|SetFocusSetting focusCenterX=%d focusCenterY=%d", x, y);
  SetFocusBand(y, kMaxWidth, kMaxHeight);
  return KAVRIN_SUCCESS;
}
