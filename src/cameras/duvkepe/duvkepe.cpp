/*
 * Turns camera settings into register writes, a window block and interrupt commands, and keeps the
 * chosen values in members. SetChipResolution picks a row of kModes and records it in
 * resolutionmode; SetChipExposeTime counts with that row's period and lines, so the exposure has
 * to be set again after a window call that changes the mode. White balance is one command for
 * three colours, so its setters share the stored values and resend them together. Setters with
 * several transfers carry on after a failed one and report it at the end through Any. Range and
 * capability queries answer from one table, kControls.
 */
#include "cameras/duvkepe/duvkepe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/kavareas.h"
#include "camera/kavnoframe.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "camera/kavsample.h"

namespace {

constexpr const char *kFile = "DUVKEPE.CPP";

constexpr uint32_t kMaxWidth = 1280, kMaxHeight = 1024;
constexpr uint32_t kWindowStep = 4;  // window values are multiples of 4

constexpr uint8_t kRegisterRequest = 0xB8, kWindowRequest = 0xB5;
constexpr uint16_t kRegisterBlockLength = 19, kWindowBlockLength = 64;

// Sensor registers.
constexpr uint8_t kRegMode = 0x01, kRegTrigger = 0x05;
constexpr uint8_t kRegFramesLow = 0x06, kRegFramesHigh = 0x07, kRegLineLow = 0x08, kRegLineHigh = 0x09;
constexpr uint8_t kRegStartH = 0x16, kRegStartHV = 0x17, kRegStartV = 0x18;
constexpr uint8_t kRegGainLow = 0x1C, kRegGainHigh = 0x1D, kRegGainBand = 0x1E;
constexpr uint8_t kRegOffsetLow = 0x1F, kRegOffsetHigh = 0x20;
constexpr uint8_t kRegLineLengthLow = 0x7C, kRegLineLengthHigh = 0x7D;
constexpr uint8_t kRegFrameLengthLow = 0x7E, kRegFrameLengthHigh = 0x7F;

// The two output modes of the sensor.
struct SensorMode {
  uint32_t width, height;
  uint32_t resolutionmode;
  uint8_t mode;                 // register 0x01
  uint16_t framelength;         // registers 0x7F (high), 0x7E (low)
  uint16_t linelength;          // registers 0x7D (high), 0x7C (low)
  bool start;                   // the window start is written (registers 0x16 .. 0x18)
  // Two pairs, horizontal then vertical; in both rows the differences give the mode's size, as in
  // 841 - 201 = 640 and 506 - 26 = 480.
  uint16_t block[4];            // the window block of request 0xB5
  double period_ms;             // one frame period
  double lines;                 // lines of one frame
  const char *name;
};
constexpr SensorMode kModes[] = {
    {640, 480, 1, 0x02, 14400, 512, true, {201, 841, 26, 506}, 11.0, 511.0, "640x480"},
    {1280, 1024, 0, 0x00, 24000, 1064, false, {201, 1481, 26, 1050}, 40.0, 1063.0, "1280x1024"},
};
// The names bind by position, so reordering kModes would swap the roles of the two modes
// everywhere below.
constexpr const SensorMode &kSmallMode = kModes[0];
constexpr const SensorMode &kFullMode = kModes[1];
constexpr uint16_t kStartH = 380, kStartV = 300;  // the window start of the 640 x 480 mode

// Every stored number except 1 falls back to the full mode, so the exposure calculation has a
// valid row whatever resolutionmode holds.
const SensorMode &ModeOf(uint32_t resolutionmode) {
  return resolutionmode == kSmallMode.resolutionmode ? kSmallMode : kFullMode;
}

// Interrupt commands.
constexpr uint8_t kStopCommand = 0x00, kModeCommand = 0x04, kModeParameter = 0x0A, kWhiteBalanceCommand = 0x03;
// This is 64, one below the 65 that the lowest setting gives, so the setters cannot produce this
// state; the next setter call replaces it with the stored values.
constexpr uint8_t kNeutralGain = 0x40;  // the white balance a mode change leaves

// Gain: two analog bands of the register triple 0x1C/0x1D/0x1E.
constexpr double kMinGain = 1.0, kMaxGain = 100.0;
// The bands join without a gap: in SetChipGain 3584 becomes 4096 - 3584 = 512 in the low band,
// 3585 becomes 7681 - 3585 = 4096 in the high one, and 7169 ends at 512 again.
constexpr int32_t kGainLowTop = 3584, kGainHighTop = 7169;
constexpr double kMinWhiteBalance = 1.0, kMaxWhiteBalance = 100.0;

// The capabilities and ranges of the camera.
struct Control {
  CONTROL_ID id;
  // The two flags are independent: IsChipHasFunction looks at `available`,
  // GetControlMinMaxStepValue at `ranged`. CONTROL_SPEED therefore has a range although it is
  // reported as missing.
  bool available;
  bool ranged;
  double min, max, step;
};
constexpr Control kControls[] = {
    {CONTROL_WBR, true, true, 1, 100, 1},
    {CONTROL_WBB, true, true, 1, 100, 1},
    {CONTROL_WBG, true, true, 1, 100, 1},
    {CONTROL_GAIN, true, true, 1, 100, 1},
    {CONTROL_OFFSET, true, true, 0, 255, 1},
    {CONTROL_EXPOSURE, true, true, 1, 3600000000.0, 1},
    {CONTROL_SPEED, false, true, 0, 2, 1},
    {CONTROL_TRANSFERBIT, true, true, 8, 8, 8},
    {CONTROL_USBTRAFFIC, false, true, 0, 255, 1},
    {CAM_COLOR, true, false, 0, 0, 0},  // answers the Bayer pattern code
    {CAM_BIN1X1MODE, true, false, 0, 0, 0},
    {CAM_BIN2X2MODE, true, false, 0, 0, 0},
    {CAM_8BITS, true, false, 0, 0, 0},
    {CONTROL_VCAM, true, false, 0, 0, 0},
    {CAM_SINGLEFRAMEMODE, true, false, 0, 0, 0},
    {CAM_LIVEVIDEOMODE, true, false, 0, 0, 0},
    {CAM_IS_COLOR, true, false, 0, 0, 0},
    {CONTROL_ImgProc, true, false, 0, 0, 0},
};

const Control *FindControl(CONTROL_ID id) {
  for (const Control &c : kControls)
    if (c.id == id) return &c;
  return nullptr;
}

uint16_t Register16(double value) { return static_cast<uint16_t>(kavimage::TruncToRange(value, 0, 0xFFFF)); }
uint8_t Low(uint16_t v) { return static_cast<uint8_t>(v); }
uint8_t High(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
// Widening to 64 bits first keeps the sum from wrapping: 0xFFFFFFFF becomes 4294967296 rather than
// 0, so SetChipResolution can still refuse it. Zero and multiples of 4 stay as they are.
uint64_t RoundUp(uint32_t v) { return (uint64_t{v} + kWindowStep - 1) / kWindowStep * kWindowStep; }
// std::clamp would hand a NaN straight back, and converting that to an integer is undefined, so
// NaN takes the lower limit.
double Limit(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }
// The white-balance byte: 1 -> 65, 100 -> 255.
uint8_t BalanceByte(double v) { return static_cast<uint8_t>(191.0 * v / 100.0 + 64.0); }

// The callers OR several answers together, which leaves a number with no meaning of its own; only
// success or failure survives. This relies on KAVRIN_SUCCESS being zero.
uint32_t Any(uint32_t ret) { return ret == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR; }

}  // namespace

// The colour values start at 30, inside 1 to 100, because BalanceByte does no limiting and the
// first white balance call sends the two other colours as stored.
DUVKEPE::DUVKEPE() {
  kavstartup::Apply(*this, {.usbep = 0x86, .cambits = 8, .camchannels = 1, .usbspeed = 0,
                            .chip = kavstartup::Chip{kMaxWidth, kMaxHeight, 4.6, 3.7, 3.63}, .camtime = 20000.0,
                            .camgain = 30.0, .camoffset = 10.0, .red = 30.0, .green = 30.0, .blue = 30.0,
                            .debayerformat = 3, .bin = 1});
  kavareas::SetEffective(*this, 0, 0, kMaxWidth, kMaxHeight);
  isReadoutData = 0;
}

DUVKEPE::~DUVKEPE() = default;

uint32_t DUVKEPE::w_i2c_imx035(void *handle, uint8_t reg, uint8_t value) {
  uint8_t block[kRegisterBlockLength] = {0, reg, value};
  return vendTXD(handle, kRegisterRequest, block, kRegisterBlockLength);
}

// The command has four gain places, and green fills the middle two.
uint32_t DUVKEPE::SendWhiteBalance(void *handle, uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t command[5] = {kWhiteBalanceCommand, red, green, green, blue};
  return sendInterrupt(handle, sizeof command, command);
}

uint32_t DUVKEPE::DisConnectCamera(void *handle) {
  closeCamera(handle);
  return KAVRIN_SUCCESS;
}

uint32_t DUVKEPE::InitChipRegs(void *handle) { return SendSettingsWholeSensor(handle, kMaxWidth, kMaxHeight); }

// camoffset keeps the caller's number, while the registers get it as a limited whole number: 300
// is 0x012C and goes out as 0x2C, then 0x01.
uint32_t DUVKEPE::SetChipOffset(void *handle, double offset) {
  camoffset = offset;
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipOffset|SetChipOffset camoffset=%f", camoffset);
  const uint16_t v = Register16(offset);
  uint32_t ret = w_i2c_imx035(handle, kRegOffsetLow, Low(v));
  ret |= w_i2c_imx035(handle, kRegOffsetHigh, High(v));
  return Any(ret);
}

// The sensor exposes N whole frame periods and, in the last one, from line S on.
uint32_t DUVKEPE::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  // Zero, negative and NaN inputs all fail the comparison and count as 0 ms, although camtime
  // keeps what was passed.
  const double t = exposure_us > 0 ? exposure_us / 1000.0 : 0.0;  // ms, not rounded
  const SensorMode &mode = ModeOf(resolutionmode);
  const uint16_t frames = Register16(t / mode.period_ms);
  const double rest = std::fmod(t, mode.period_ms);
  // The longer the remainder, the earlier the start line. In the full mode 100 ms is 2 periods of
  // 40 ms with 20 ms left, so the line is 1063 - 20 * 1063 / 40 = 531.5, sent as 531. With no
  // remainder the line is the full 1063.
  const uint16_t line = Register16(mode.lines - rest * mode.lines / mode.period_ms);
  uint32_t ret = w_i2c_imx035(handle, kRegFramesLow, Low(frames));
  ret |= w_i2c_imx035(handle, kRegFramesHigh, High(frames));
  // Here the frame count just written is 0. The trigger register is pulsed, 1 and then 0, before
  // the new line registers go out.
  if (t < mode.period_ms) {
    ret |= w_i2c_imx035(handle, kRegTrigger, 0x01);
    ret |= w_i2c_imx035(handle, kRegTrigger, 0x00);
  }
  ret |= w_i2c_imx035(handle, kRegLineLow, Low(line));
  ret |= w_i2c_imx035(handle, kRegLineHigh, High(line));
  return Any(ret);
}

// The top of the gain range lies one step past the high band; it is sent as the band's top.
uint32_t DUVKEPE::SetChipGain(void *handle, double gain) {
  camgain = Limit(gain, kMinGain, kMaxGain);
  // The scale puts gain 50 at 3585, the first step of the high band. Gain 30 gives 2151, which is
  // in the low band, so the value is 4096 - 2151 = 1945, or 0x0799. Gain 100 gives 7170 and is
  // held at 7169.
  const int32_t a = std::min(kavimage::TruncToRange(3585.0 * camgain * 2 / 100, 0, 0xFFFF), kGainHighTop);
  const bool low = a <= kGainLowTop;
  // The register value falls as the gain rises, and it starts again from 4096 when the band
  // changes; the band register must therefore always be written with it.
  const uint16_t value = static_cast<uint16_t>(low ? 4096 - a : 7681 - a);
  uint32_t ret = w_i2c_imx035(handle, kRegGainLow, Low(value));
  ret |= w_i2c_imx035(handle, kRegGainHigh, High(value));
  ret |= w_i2c_imx035(handle, kRegGainBand, low ? 0x00 : 0x3F);
  return Any(ret);
}

// All three setters limit and store their own colour, then send it with the other two. Any one of
// them therefore restores the complete stored balance after a mode change; a setting of 30 goes
// out as 57.3 + 64, cut to 121.
uint32_t DUVKEPE::SetChipWBRed(void *handle, double value) {
  camred2green = Limit(value, kMinWhiteBalance, kMaxWhiteBalance);
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipWBRed|SetChipWBRed camred2green=%f", camred2green);
  return Any(SendWhiteBalance(handle, BalanceByte(camred2green), BalanceByte(camgreen), BalanceByte(camblue2green)));
}

uint32_t DUVKEPE::SetChipWBGreen(void *handle, double value) {
  camgreen = Limit(value, kMinWhiteBalance, kMaxWhiteBalance);
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipWBGreen|SetChipWBGreen camgreen=%f", camgreen);
  return Any(SendWhiteBalance(handle, BalanceByte(camred2green), BalanceByte(camgreen), BalanceByte(camblue2green)));
}

uint32_t DUVKEPE::SetChipWBBlue(void *handle, double value) {
  camblue2green = Limit(value, kMinWhiteBalance, kMaxWhiteBalance);
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipWBBlue|SetChipWBBlue camblue2green=%f", camblue2green);
  return Any(SendWhiteBalance(handle, BalanceByte(camred2green), BalanceByte(camgreen), BalanceByte(camblue2green)));
}

uint32_t DUVKEPE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  const Control *c = FindControl(id);
  // An unknown control and one without a range get the same error, and the caller's variables are
  // left untouched.
  if (c == nullptr || !c->ranged) {
    OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
    return KAVRIN_ERROR;
  }
  if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
  *min = c->min;
  *max = c->max;
  *step = c->step;
  return KAVRIN_SUCCESS;
}

// A refused window returns before anything is sent or stored, so the previous mode and region stay
// in force. Past the checks, the members are updated even when a transfer fails; only the answer
// tells.
uint32_t DUVKEPE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y,
                    xsize, ysize);
  // Positions are rounded up as well as sizes, so a window that touches the edge can be refused: x
  // = 1277 with a width of 3 becomes 1280 + 4.
  const uint64_t rx = RoundUp(x), ry = RoundUp(y), rw = RoundUp(xsize), rh = RoundUp(ysize);
  if (rx + rw > kMaxWidth || ry + rh > kMaxHeight) {
    OutputDebugPrintf(4,
                      "KAVRIN|DUVKEPE.CPP|SetChipResolution|x + xsize > DUVKEPE_MAX_WIDTH || y + ysize > "
                      "DUVKEPE_MAX_HEIGHT");
    LogLastError(kFile, __func__, "the window does not fit the sensor");
    return KAVRIN_ERROR;
  }
  if (rw == 0 || rh == 0) {
    LogLastError(kFile, __func__, "the window is empty");
    return KAVRIN_ERROR;
  }
  // Within the sensor now: the values fit 32 bits.
  x = static_cast<uint32_t>(rx);
  y = static_cast<uint32_t>(ry);
  xsize = static_cast<uint32_t>(rw);
  ysize = static_cast<uint32_t>(rh);

  // The far edge decides, not the size alone: a window 300 wide at x = 400 ends at 700 and needs
  // the full mode.
  const SensorMode &mode = x + xsize <= kSmallMode.width && y + ysize <= kSmallMode.height ? kSmallMode : kFullMode;
  if (&mode == &kFullMode)
    OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipResolution|chipoutput resolution is %s", mode.name);
  // The stop command goes out ahead of the mode registers, which are then rewritten as a group.
  uint8_t stop = kStopCommand;
  uint32_t ret = sendInterrupt(handle, 1, &stop);
  ret |= w_i2c_imx035(handle, kRegMode, mode.mode);
  if (mode.start) {
    ret |= w_i2c_imx035(handle, kRegStartH, Low(kStartH));
    // This register is shared by both starts. 300 is 0x12C and 380 is 0x17C, so it takes the low
    // digit C above the high digit 1, 0xC1; 0x7C and 0x12 go to its neighbours.
    ret |= w_i2c_imx035(handle, kRegStartHV, static_cast<uint8_t>((kStartV & 0x0F) << 4 | (kStartH >> 8 & 0x07)));
    ret |= w_i2c_imx035(handle, kRegStartV, static_cast<uint8_t>(kStartV >> 4));
  }
  ret |= w_i2c_imx035(handle, kRegFrameLengthHigh, High(mode.framelength));
  ret |= w_i2c_imx035(handle, kRegFrameLengthLow, Low(mode.framelength));
  ret |= w_i2c_imx035(handle, kRegLineLengthHigh, High(mode.linelength));
  ret |= w_i2c_imx035(handle, kRegLineLengthLow, Low(mode.linelength));
  uint8_t block[kWindowBlockLength] = {};
  // The four values follow byte 0, which stays zero, with the high byte first: 841 is sent as
  // 0x03, 0x49.
  for (size_t i = 0; i < std::size(mode.block); ++i) {
    block[1 + 2 * i] = High(mode.block[i]);
    block[2 + 2 * i] = Low(mode.block[i]);
  }
  ret |= vendTXD(handle, kWindowRequest, block, kWindowBlockLength);
  // SetChipExposeTime takes its frame period from this number; the exposure registers themselves
  // are not rewritten here.
  resolutionmode = mode.resolutionmode;
  // The command repeats the low byte of the first window value and both bytes of the second, so
  // the block has to be filled before this line.
  uint8_t parameter[5] = {kModeCommand, kModeParameter, block[2], block[3], block[4]};
  ret |= sendInterrupt(handle, sizeof parameter, parameter);
  // A mode change resets the camera's white balance; the members keep the caller's values.
  ret |= SendWhiteBalance(handle, kNeutralGain, kNeutralGain, kNeutralGain);
  if (&mode == &kSmallMode)
    OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipResolution|chipoutput resolution is %s", mode.name);
  chipoutputx = chipoutputy = 0;
  // The chip's output is the mode's whole frame, not the caller's window, and psize counts one
  // byte for each of its pixels.
  chipoutputsizex = mode.width;
  chipoutputsizey = mode.height;
  psize = mode.width * mode.height;

  kavareas::SetEffective(*this, 0, 0, xsize, ysize);
  kavareas::SetRegionImage(*this, x, y, xsize, ysize);
  totalp = 1;
  readp = 1;
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipResolution|chipoutputx=%d chipoutputy=%d chipoutputsizex=%d chipoutputsizey=%d",
                    chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipResolution|roixstart=%d roiystart=%d roixsize=%d roiysize=%d",
                    roixstart, roiystart, roixsize, roiysize);
  lastcambits = cambits;
  KeepLastRegion(x, y, xsize, ysize);
  return Any(ret);
}

uint32_t DUVKEPE::BeginSingleExposure(void *) { return KAVRIN_ERROR; }
uint32_t DUVKEPE::CancelExposing(void *) { return KAVRIN_ERROR; }
uint32_t DUVKEPE::CancelExposingAndReadout(void *) { return KAVRIN_ERROR; }

uint32_t DUVKEPE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  return beginVideo(handle);
}

// Only the flag changes, and BeginLiveExposure clears it again; no command goes to the camera
// here.
uint32_t DUVKEPE::StopLiveExposure(void *) {
  flagquit = 1;
  return KAVRIN_SUCCESS;
}

uint32_t DUVKEPE::IsChipHasFunction(CONTROL_ID id) {
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|IsChipHasFunction|IsChipHasFunction CONTROL_ID=%d", static_cast<int>(id));
  const Control *c = FindControl(id);
  if (c == nullptr || !c->available) return KAVRIN_ERROR;
  // For CAM_COLOR a supported answer is the pattern code, 3 from the constructor, so callers must
  // not test it against KAVRIN_SUCCESS.
  return id == CAM_COLOR ? debayerformat : KAVRIN_SUCCESS;
}

uint32_t DUVKEPE::SetChipSpeed(void *, uint32_t speed) {
  usbspeed = speed;
  return KAVRIN_SUCCESS;
}

// The requested depth is ignored and still answered with success; callers must read cambits to
// learn the real one.
uint32_t DUVKEPE::SetChipBitsMode(void *, uint32_t) {
  cambits = 8;
  return KAVRIN_SUCCESS;
}

uint32_t DUVKEPE::SetChipBinMode(void *, uint32_t wbin, uint32_t hbin) {
  OutputDebugPrintf(4, "KAVRIN|DUVKEPE.CPP|SetChipBinMode|SetChipBinMode %d %d", wbin, hbin);
  const uint32_t ret = ApplySoftBinMode(wbin, hbin, kFile);
  // Focus mode ends even when the binning is refused, since the answer is only passed on
  // afterwards.
  focusmodeon = 0;
  return ret;
}

uint32_t DUVKEPE::ReservedFunction(uint32_t width, uint32_t height, uint32_t, uint32_t, uint8_t *buffer) {
  // The product is taken in 64 bits so that large sizes cannot wrap to a small count. An empty
  // area is decided before the null check and answers 1 even without a buffer.
  const uint64_t count = uint64_t{width} * height;
  if (count == 0) return 1;
  if (buffer == nullptr) return 0;
  return std::all_of(buffer, buffer + count, [](uint8_t b) { return b == 0; }) ? 1 : 0;
}

uint32_t DUVKEPE::GetLiveFrame(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) {
  LogLastError(kFile, __func__, "function not implemented");
  return KAVRIN_ERROR;
}

uint32_t DUVKEPE::GetSingleFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                 uint8_t *) {
  return kavnoframe::NoSingleFrame(kFile, "this camera delivers no single frames", width, height, bits, channels);
}
