#include "cameras/kavdor/kavbosk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "camera/kavsample.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "core/kavtime.h"

namespace {

constexpr const char *kFile = "KAVBOSK.CPP";

constexpr uint32_t kMaxWidth = 1280, kMaxHeight = 960;

// Sensor registers.
constexpr uint16_t kRegFirstRow = 0x3002, kRegFirstColumn = 0x3004, kRegLastRow = 0x3006, kRegLastColumn = 0x3008;
constexpr uint16_t kRegFrameLength = 0x300A, kRegLineLength = 0x300C, kRegRows = 0x3012, kRegReadout = 0x301A;
constexpr uint16_t kRegGreen1 = 0x3056, kRegBlue = 0x3058, kRegRed = 0x305A, kRegGreen2 = 0x305C;
constexpr uint16_t kRegStage = 0x30B0, kRegFactor = 0x3EE4;
constexpr uint16_t kWindowOffset = 4;  // the first image row and column of the sensor
constexpr uint16_t kReadoutValue = 0x10DC;

// The power-up set, and the PLL set-up of each setting (register 0x3030 differs).
constexpr KAVDORBASE::SensorWrite kPowerUp[] = {
    {0x302A, 0x000E}, {0x302C, 0x0001}, {0x302E, 0x0003}, {0x3030, 0x0041}, {0x3082, 0x0029},
    {0x30B0, 0x1330}, {0x305E, 0x00FF}, {0x3012, 0x0020}, {0x3064, 0x1802},
};
constexpr uint16_t kPllMultiplier[] = {0x002A, 0x0041, 0x0039};

// The sensor windows, smallest first. A live request gets the first that holds it; the
// window starts at the request, or at its start limit when it would reach past the sensor.
struct SensorWindow {
  uint32_t width, height;
  uint32_t mode;  // resolutionmode
  uint8_t pll;
  uint32_t limitx, limity;
  uint16_t frame_length, line_length;  // registers 0x300A, 0x300C
};
constexpr SensorWindow kWindows[] = {
    {320, 240, 5, 1, 960, 720, 266, 1388},   {640, 480, 4, 1, 640, 480, 506, 1388},
    {800, 600, 3, 2, 480, 360, 626, 1388},   {1024, 768, 2, 0, 256, 192, 795, 1388},
    {1280, 960, 1, 0, 0, 0, 990, 1650},
};
constexpr const SensorWindow &kFullWindow = kWindows[std::size(kWindows) - 1];
constexpr uint32_t kReinitSkipMode = 2;  // the 1024 x 768 window keeps its set-up while the mode stays

// Line-length base of USB traffic: the full window's and the smaller windows'.
constexpr double kFullLineLength = 1650, kWindowLineLength = 1388;

// Exposure: the sensor counts at most this many rows; the rest the controller times.
constexpr uint16_t kMaxRows = 65000;
constexpr uint32_t kExposureSettleMs = 10, kShortExposureSettleMs = 1, kLineLengthRetryMs = 1;
constexpr int kLineLengthRetries = 3;

// Gain: the analogue stages (a coarse step with the 1.25 factor on or off) and the fine
// digital gain in steps of 1/32 between 1 and 4 times.
struct GainStage {
  double factor;
  uint16_t stage, boost;  // registers 0x30B0, 0x3EE4
};
constexpr GainStage kStages[] = {
    {10, 0x1330, 0xD308}, {8, 0x1330, 0xD208}, {5, 0x1320, 0xD308}, {4, 0x1320, 0xD208},
    {2.5, 0x1310, 0xD308}, {2, 0x1310, 0xD208}, {1.25, 0x1300, 0xD308}, {1, 0x1300, 0xD208},
};
constexpr double kFineStep = 0.03125;
constexpr uint32_t kUnusable = 10000;  // the integer part of a stage that cannot reach the target
constexpr double kMinGain = 1, kMaxGain = 100;
constexpr uint32_t kGainSettleMs = 10;

}  // namespace

KAVBOSK::KAVBOSK() {
  // The abort flag, the guide port and the 16-bit single frames stand as the family base set them.
  // White balance: red and blue (50 = as green) scale the colour gains, green is only stored.
  whitebalance = WhiteBalance::kGreenStored;
  kavstartup::StartUsb2Stream(*this, 0x82, 30.0);
  kavstartup::Apply(*this, {.chipoutputbits = 8, .chip = kavstartup::Chip{kMaxWidth, kMaxHeight, 4.8, 3.6, 3.75},
                            .red = 50.0, .blue = 50.0, .debayerformat = 2, .streammode = 1, .focusmodeon = 0});
}

KAVBOSK::~KAVBOSK() = default;

void KAVBOSK::InitCmos(void *handle) { PowerUp(handle); }

uint32_t KAVBOSK::PowerUp(void *handle) { return WriteSensorList(handle, kPowerUp); }

uint32_t KAVBOSK::SetPll(void *handle, uint8_t setting) {
  uint32_t ret = KAVRIN_SUCCESS;
  return WritePll(handle, setting, ret);
}

uint32_t KAVBOSK::WritePll(void *handle, uint8_t setting, uint32_t &ret) {
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetPll|setpll %d", setting);
  if (setting >= std::size(kPllMultiplier)) return 0;
  const SensorWrite pll[] = {
      {0x302A, 0x000E}, {0x302C, 0x0001}, {0x302E, 0x0003}, {0x3030, kPllMultiplier[setting]}, {0x3082, 0x0029},
      {0x30B0, 0x1330}, {0x305E, 0x0020}, {0x3EE4, 0xD208}, {0x3064, 0x1802},
  };
  ret |= WriteSensorList(handle, pll);
  return 1;
}

uint32_t KAVBOSK::SetChipExposeTime(void *handle, double exposure_us) {
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipExposeTime|SetChipExposeTime");
  camtime = exposure_us;
  uint32_t ret = SendLongExposure(handle, 0);
  kavtime::sleep_ms(kExposureSettleMs);
  const double mhz = usbspeed == 0 ? 12.0 : usbspeed == 1 ? 24.0 : 48.0;
  // The sensor may answer 0 for its line length just after a change: it is asked again.
  uint16_t length = 0;
  ReadSensorRegister(handle, kRegLineLength, length);
  for (int retry = 0; length == 0 && retry < kLineLengthRetries; ++retry) {
    if (retry > 0) kavtime::sleep_ms(kLineLengthRetryMs);
    ReadSensorRegister(handle, kRegLineLength, length);
  }
  if (length != 0) linelength_ = length;
  if (linelength_ == 0) {
    LogLastError(kFile, __func__, "the sensor did not answer its line length");
    return KAVRIN_ERROR;
  }
  const double row = linelength_ / (pllfactor * mhz);
  const double longest = kMaxRows * row;
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipExposeTime|RowTime=%f", row);
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipExposeTime|MaxShortExpTime=%f", longest);
  const uint32_t t = kavimage::TruncToU32(exposure_us);
  if (t <= longest) {
    longexposure = 0;
    ret |= SendLongExposure(handle, 0);
    kavtime::sleep_ms(kShortExposureSettleMs);
    const uint16_t rows = Register16(t / row);
    ret |= I2CTwoWrite(handle, kRegRows, rows == 0 ? 1 : rows);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipExposeTime|ExpTime > MaxShortExpTime");
    longexposure = 1;
    ret |= I2CTwoWrite(handle, kRegRows, kMaxRows);
    ret |= SendLongExposure(handle, kavimage::TruncToU32(t - longest) / 1000);
  }
  return Answer(ret);
}

// The stage whose coarse factor and fine gain (1 .. 3 + 31/32) come closest to the target;
// on equal distances the higher coarse factor (the lower stage) wins.
uint32_t KAVBOSK::SetChipGain(void *handle, double gain) {
  camgain = gain > kMinGain ? std::min(gain, kMaxGain) : kMinGain;  // NaN and below the range give the minimum
  const double exposure = camtime;
  uint32_t ret = SetChipExposeTime(handle, 1000);  // the sensor takes a short exposure while it changes
  camtime = exposure;
  const double target = camgain * 38.7652 / 100 + 1.0348;
  size_t best = 0;
  double best_error = 0;
  uint32_t best_fine = 0;
  for (size_t i = 0; i < std::size(kStages); ++i) {
    const double d = target / kStages[i].factor;
    uint32_t n = static_cast<uint32_t>(d);
    const uint32_t f = static_cast<uint32_t>((d - n) / kFineStep);
    if (n > 3 || n == 0) n = kUnusable;
    const double error = std::fabs((n + f * kFineStep) * kStages[i].factor - target);
    if (i == 0 || error < best_error) {
      best = i;
      best_error = error;
      best_fine = n * 32 + f;
    }
  }
  ret |= I2CTwoWrite(handle, kRegStage, kStages[best].stage);
  ret |= I2CTwoWrite(handle, kRegFactor, kStages[best].boost);
  const uint16_t fine = Register16(best_fine);
  ret |= I2CTwoWrite(handle, kRegBlue, Register16(fine * (camblue2green + 50) / 100));
  ret |= I2CTwoWrite(handle, kRegRed, Register16(fine * (camred2green + 50) / 100));
  ret |= I2CTwoWrite(handle, kRegGreen2, fine);
  ret |= I2CTwoWrite(handle, kRegGreen1, fine);
  kavtime::sleep_ms(kGainSettleMs);
  ret |= SetChipExposeTime(handle, camtime);
  return Answer(ret);
}

uint32_t KAVBOSK::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y,
                    xsize, ysize);
  if (!WindowFitsSensor(x, y, xsize, ysize, kMaxWidth, kMaxHeight)) {
    OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipResolution|x + xsize > KAVBOSK_MAX_WIDTH || y + ysize > "
                         "KAVBOSK_MAX_HEIGHT");
    LogLastError(kFile, __func__, "the window does not fit the sensor");
    return KAVRIN_ERROR;
  }
  if (RepeatsLastWindow(x, y, xsize, ysize)) {
    OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipResolution|the resolution seems like the last time");
    return KAVRIN_SUCCESS;
  }
  // Within the sensor now: the products fit 32 bits.
  const uint32_t ux = x * camxbin, uy = y * camybin, uw = xsize * camxbin, uh = ysize * camybin;
  const SensorWindow *window = &kFullWindow;
  if (streammode == 1) {
    for (const SensorWindow &w : kWindows) {
      if (w.width >= uw && w.height >= uh) {
        window = &w;
        break;
      }
    }
  }
  const bool full = window == &kFullWindow;
  uint32_t ret = KAVRIN_SUCCESS;
  if (full || window->mode != kReinitSkipMode || resolutionmode != kReinitSkipMode || lastcambits != cambits)
    ret |= PowerUp(handle);
  resolutionmode = window->mode;
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipResolution|real resolution is %dx%d", window->width,
                    window->height);
  PlaceWindow(ux, uy, window->limitx, window->limity);
  pllfactor = WritePll(handle, window->pll, ret);
  ret |= I2CTwoWrite(handle, kRegFirstRow, static_cast<uint16_t>(chipoutputy + kWindowOffset));
  ret |= I2CTwoWrite(handle, kRegFirstColumn, static_cast<uint16_t>(chipoutputx + kWindowOffset));
  ret |= I2CTwoWrite(handle, kRegLastRow, static_cast<uint16_t>(chipoutputy + window->height + kWindowOffset - 1));
  ret |= I2CTwoWrite(handle, kRegLastColumn, static_cast<uint16_t>(chipoutputx + window->width + kWindowOffset - 1));
  ret |= I2CTwoWrite(handle, kRegFrameLength, window->frame_length);
  // The full window takes its line length after the read-out control, the others before.
  if (!full) ret |= I2CTwoWrite(handle, kRegLineLength, window->line_length);
  ret |= I2CTwoWrite(handle, kRegReadout, kReadoutValue);
  if (full) ret |= I2CTwoWrite(handle, kRegLineLength, window->line_length);
  chipoutputsizex = window->width;
  chipoutputsizey = window->height;
  camx = roixsize = uw;
  camy = roiysize = uh;
  ret |= CompleteWindow(handle, kFile, x, y, xsize, ysize);
  return Answer(ret);
}

uint32_t KAVBOSK::SetChipUSBTraffic(void *handle, double traffic) {
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipUSBTraffic|SetChipUSBTraffic %f", traffic);
  const double exposure = camtime;
  uint32_t ret = SetChipExposeTime(handle, 1000);  // the line length changes the row time
  camtime = exposure;
  usbtraffic = traffic;
  const double base = chipoutputsizex == kFullWindow.width ? kFullLineLength : kWindowLineLength;
  ret |= I2CTwoWrite(handle, kRegLineLength, Register16(50 * traffic + base));
  ret |= SetChipExposeTime(handle, camtime);
  return Answer(ret);
}

uint32_t KAVBOSK::SetChipSpeed(void *handle, uint32_t speed) {
  OutputDebugPrintf(4, "KAVRIN|KAVBOSK.CPP|SetChipSpeed|SetChipSpeed %d", speed);
  uint8_t byte = cambits == 16 ? (speed != 0 ? 1 : 0) : static_cast<uint8_t>(std::min(speed, 0xFFu));
  usbspeed = speed;
  return SendSpeed(handle, byte);
}

uint32_t KAVBOSK::SetChipBitsMode(void *handle, uint32_t bits) {
  uint32_t ret = SendTransferDepth(handle, bits, kFile);
  ret |= ReapplyRegion(handle);
  return Answer(ret);
}
