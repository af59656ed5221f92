#include "cameras/kavdor/kavmirtbase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera/kavsample.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "core/kavtime.h"

namespace {

constexpr uint32_t kMaxWidth = 2592, kMaxHeight = 1944;

// Sensor registers.
constexpr uint16_t kRegRowStart = 0x01, kRegColumnStart = 0x02, kRegHeight = 0x03, kRegWidth = 0x04;
constexpr uint16_t kRegBlanking = 0x05, kRegBlankingExtra = 0x06, kRegReadMode = 0x08, kRegRows = 0x09;
constexpr uint16_t kRegShutterDelay = 0x0C, kRegRowMode = 0x22, kRegColumnMode = 0x23;
constexpr uint16_t kRegGreen1 = 0x2B, kRegGreen2 = 0x2E, kRegRed = 0x2D, kRegBlue = 0x2C;
constexpr uint16_t kRowOffset = 54, kColumnOffset = 16;  // the first image row and column of the sensor
constexpr uint16_t kBlankingExtra = 25;

// The least horizontal blanking by the column (rows of the table) and row (columns) binning
// fields of registers 0x23 and 0x22. The fields have two bits; their value 3 is not a
// binning the sensor knows and reads as 2 here rather than past the table.
constexpr uint16_t kMinBlanking[3][3] = {{450, 796, 1488}, {430, 776, 1468}, {420, 766, 1458}};

// Exposure: the sensor counts at most this many rows; beyond that the controller times it.
constexpr uint16_t kMaxRows = 15000;
constexpr uint32_t kShortExposureSettleMs = 100;

// The colour gain formula: the analogue range of the low and middle branch.
constexpr double kLowGainTop = 17.71875, kMiddleGainTop = 26.4375;

}  // namespace

KAVMIRTBASE::KAVMIRTBASE(const char *file, const char *word, const Balance *balance)
    : file_(file), word_(word), balance_(balance) {
  if (balance != nullptr)
    whitebalance = balance->stores_green ? WhiteBalance::kGreenStored : WhiteBalance::kGreenIgnored;
  // The family base has already set the flags these cameras share (abort, guide port, 16-bit frames).
  kavstartup::Apply(*this, {.usbep = 0x82, .cambits = 8, .chipoutputbits = 8, .camchannels = 1, .usbspeed = 0,
                            .chip = kavstartup::Chip{kMaxWidth, kMaxHeight, 5.7, 4.28, 2.2}, .usbtraffic = 0.0,
                            .streammode = 1, .focusmodeon = 0});
  dropframes = 2;
}

uint32_t KAVMIRTBASE::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  isexposureupdate = 1;
  return ExposeRows(handle, exposure_us);
}

uint32_t KAVMIRTBASE::ExposeRows(void *handle, double exposure_us) {
  const double mhz = usbspeed == 2 ? 48.0 : usbspeed == 1 ? 24.0 : 12.0;
  const double p = 1.0 / mhz;  // one pixel clock in us
  uint16_t width = 0, blanking = 0, unused = 0, delay = 0, rowmode = 0, columnmode = 0;
  bool known = ReadSensorRegister(handle, kRegWidth, width);
  known &= ReadSensorRegister(handle, kRegBlanking, blanking);
  ReadSensorRegister(handle, kRegReadMode, unused);  // read as the camera expects; the values play no part
  ReadSensorRegister(handle, kRegRows, unused);
  known &= ReadSensorRegister(handle, kRegShutterDelay, delay);
  known &= ReadSensorRegister(handle, kRegRowMode, rowmode);
  known &= ReadSensorRegister(handle, kRegColumnMode, columnmode);
  if (!known) {
    LogLastError(file_, "SetChipExposeTime", "the sensor did not answer its timing registers");
    return KAVRIN_ERROR;
  }
  const uint32_t rb = std::min((rowmode >> 4) & 3u, 2u), cb = std::min((columnmode >> 4) & 3u, 2u);
  const uint32_t hb = std::max<uint32_t>(blanking + 1u, kMinBlanking[cb][rb]);
  const uint32_t w = (width + 1u) / ((columnmode & 7u) + 1u);
  const uint16_t sd = static_cast<uint16_t>(delay + 208 * (rb + 1) + 4);
  const double row = (hb + w / 2) * 2 * p;
  const double longest = kMaxRows * row - 2 * sd * p;
  uint32_t ret;
  if (exposure_us <= longest) {
    ret = SendLongExposure(handle, 0);
    kavtime::sleep_ms(kShortExposureSettleMs);
    const uint16_t rows = Register16((2 * sd * p + exposure_us) / row);
    ret |= I2CTwoWrite(handle, kRegRows, rows == 0 ? 1 : rows);
  } else {
    // The controller times the whole exposure, not what lies beyond the sensor's rows.
    ret = I2CTwoWrite(handle, kRegRows, kMaxRows);
    ret |= SendLongExposure(handle, kavimage::TruncToU32(exposure_us / 1000));
  }
  return Answer(ret);
}

uint32_t KAVMIRTBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", file_, x, y, xsize,
                    ysize);
  if (!WindowFitsSensor(x, y, xsize, ysize, kMaxWidth, kMaxHeight)) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|x + xsize > %s_MAX_WIDTH || y + ysize > %s_MAX_HEIGHT", file_,
                      word_, word_);
    LogLastError(file_, "SetChipResolution", "the window does not fit the sensor");
    return KAVRIN_ERROR;
  }
  if (RepeatsLastWindow(x, y, xsize, ysize)) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|the resolution seems like the last time", file_);
    return KAVRIN_SUCCESS;
  }
  isresolutionupdate = 1;
  chipoutputx = x * camxbin;  // within the sensor now: the products fit 32 bits
  chipoutputy = y * camybin;
  chipoutputsizex = xsize * camxbin;
  chipoutputsizey = ysize * camybin;
  uint32_t ret = I2CTwoWrite(handle, kRegRowStart, static_cast<uint16_t>(chipoutputy + kRowOffset));
  ret |= I2CTwoWrite(handle, kRegColumnStart, static_cast<uint16_t>(chipoutputx + kColumnOffset));
  ret |= I2CTwoWrite(handle, kRegHeight, static_cast<uint16_t>(chipoutputsizey - 1));
  ret |= I2CTwoWrite(handle, kRegWidth, static_cast<uint16_t>(chipoutputsizex - 1));
  ret |= I2CTwoWrite(handle, kRegRowMode, 0);
  ret |= I2CTwoWrite(handle, kRegColumnMode, 0);
  roixstart = roiystart = 0;
  camx = roixsize = chipoutputsizex;
  camy = roiysize = chipoutputsizey;
  ret |= CompleteWindow(handle, file_, x, y, xsize, ysize);
  return Answer(ret);
}

uint32_t KAVMIRTBASE::SetChipUSBTraffic(void *handle, double traffic) {
  isusbtrafficupdate = 1;
  return SendTraffic(handle, traffic);
}

uint32_t KAVMIRTBASE::SendTraffic(void *handle, double traffic) {
  usbtraffic = traffic;
  const double exposure = camtime;
  uint32_t ret = SetChipExposeTime(handle, 1000);  // the blanking changes the row time
  camtime = exposure;
  ret |= I2CTwoWrite(handle, kRegBlanking, Register16(std::trunc(70 * traffic + 410) - 1));
  ret |= I2CTwoWrite(handle, kRegBlankingExtra, kBlankingExtra);
  ret |= SetChipExposeTime(handle, camtime);
  return Answer(ret);
}

uint32_t KAVMIRTBASE::SetFocusSetting(void *, uint32_t, uint32_t y) {
  if (streammode != 0) return KAVRIN_SUCCESS;
  SetFocusBand(y, kMaxWidth, kMaxHeight);
  focusmodeon = 1;
  return KAVRIN_SUCCESS;
}

// Each register is digital gain x 256 + multiplier x 64 + analogue gain; the three branches
// reach ever higher gains, the last one through the digital gain.
uint32_t KAVMIRTBASE::SetColorGain(void *handle, double gain, double red, double blue) {
  camgain = gain;
  const double g = gain * 1260 / 100 / 10;
  auto digital = [](double factor) { return std::trunc((factor * 2.25 - 1) * 8); };
  double green, r, b;
  if (g <= kLowGainTop) {
    const double a = std::trunc(8 * g / 2.25);
    green = 0x0A00 + a;
    r = a + 256 * digital(red);
    b = a + 256 * digital(blue);
  } else if (g <= kMiddleGainTop) {
    const double a = std::trunc(4 * g / 2.25);
    green = 0x0A40 + a;
    r = a + 64 * (4 * digital(red) + 1);
    b = a + 64 * (4 * digital(blue) + 1);
  } else {
    const double high = 64 * (4 * std::trunc((4 * g / 31 - 1) * 8) + 1);
    green = high + 31;
    r = std::trunc(31 * red) + high;
    b = std::trunc(31 * blue) + high;
  }
  uint32_t ret = I2CTwoWrite(handle, kRegGreen1, Register16(green));
  ret |= I2CTwoWrite(handle, kRegGreen2, Register16(green));
  ret |= I2CTwoWrite(handle, kRegRed, Register16(r));
  ret |= I2CTwoWrite(handle, kRegBlue, Register16(b));
  return Answer(ret);
}

uint32_t KAVMIRTBASE::SetChipGain(void *handle, double gain) {
  if (balance_ == nullptr) return KAVDORBASE::SetChipGain(handle, gain);
  return ApplyColourGain(handle, gain, (camred2green + balance_->offset) / 100,
                         (camblue2green + balance_->offset) / 100);
}

uint32_t KAVMIRTBASE::SetChipSpeed(void *handle, uint32_t speed) {
  if (Colour()) OutputDebugPrintf(4, "KAVRIN|%s|SetChipSpeed|SetChipSpeed %d", file_, speed);
  isspeedupdate = 1;
  const bool one_bit = Colour() && cambits == 16;
  const uint8_t byte = one_bit ? (speed != 0 ? 1 : 0) : static_cast<uint8_t>(std::min(speed, 0xFFu));
  usbspeed = speed;
  return SendSpeed(handle, byte);
}

uint32_t KAVMIRTBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  isdepthupdate = 1;
  uint32_t ret = SendTransferDepth(handle, bits, file_);
  ret |= Colour() || streammode == 1 ? ReapplyRegion(handle) : FollowWindow(handle);
  return Answer(ret);
}

uint32_t KAVMIRTBASE::ApplyColourGain(void *handle, double gain, double red, double blue) {
  const double exposure = camtime;
  isgainupdate = 1;
  uint32_t ret = SetChipExposeTime(handle, 1);  // the sensor takes a short exposure while the gains change
  ret |= SetColorGain(handle, gain, red, blue);
  ret |= SetChipExposeTime(handle, exposure);
  return Answer(ret);
}

