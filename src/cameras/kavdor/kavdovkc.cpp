#include "cameras/kavdor/kavdovkc.h"

#include <algorithm>

#include "camera/kavstartup.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVDOVKC.CPP";

constexpr uint32_t kMaxWidth = 2048, kMaxHeight = 1536;
constexpr uint32_t kWindowStep = 4;  // window sizes are multiples of this

// Sensor registers.
constexpr uint16_t kRegRowStart = 0x01, kRegColumnStart = 0x02, kRegHeight = 0x03, kRegWidth = 0x04;
constexpr uint16_t kRegRowMode = 0x22, kRegColumnMode = 0x23;
constexpr uint16_t kRowOffset = 20, kColumnOffset = 28;  // the first image row and column of the sensor

constexpr uint8_t kDepthRequest = 0xCD;

// White balance 100 is neutral: the factor is value / 100.
constexpr KAVMIRTBASE::Balance kBalance = {.offset = 0, .stores_green = false};

// `size` rounded up to a multiple of kWindowStep, in 64 bits (no wrap near 2^32).
uint64_t RoundUp(uint32_t size) { return (uint64_t{size} + kWindowStep - 1) / kWindowStep * kWindowStep; }

}  // namespace

KAVDOVK_C::KAVDOVK_C() : KAVMIRTBASE(kFile, "KAVDOVK_C", &kBalance) {
  kavstartup::Apply(*this, {.chip = kavstartup::Chip{kMaxWidth, kMaxHeight, 6.55, 4.92, 3.2}, .camtime = 20000.0,
                            .camgain = 30.0, .red = 50.0, .green = 50.0, .blue = 50.0, .debayerformat = 4,
                            .streammode = 0});
  dropframes = 1;
}

KAVDOVK_C::~KAVDOVK_C() = default;

uint32_t KAVDOVK_C::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  isexposureupdate = 1;
  uint32_t ret = SendLongExposure(handle, 0);
  ret |= ExposeRows(handle, exposure_us);
  return Answer(ret);
}

// The check is made on the rounded window, the one the sensor reads: a request that fits
// only before rounding would read past the sensor's last column or row.
uint32_t KAVDOVK_C::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOVKC.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y,
                    xsize, ysize);
  const uint64_t w64 = RoundUp(xsize), h64 = RoundUp(ysize);
  if (w64 > kMaxWidth || h64 > kMaxHeight ||
      !WindowFitsSensor(x, y, static_cast<uint32_t>(w64), static_cast<uint32_t>(h64), kMaxWidth, kMaxHeight)) {
    return RefuseWindow(kFile, "KAVDOVK_C_MAX_WIDTH", "KAVDOVK_C_MAX_HEIGHT", x, y, xsize, ysize);
  }
  const uint32_t w = static_cast<uint32_t>(w64), h = static_cast<uint32_t>(h64);
  if (RepeatsLastWindow(x, y, w, h)) {
    OutputDebugPrintf(4, "KAVRIN|KAVDOVKC.CPP|SetChipResolution|the resolution seems like the last time setted");
    return KAVRIN_SUCCESS;
  }
  uint32_t ret;
  chipoutputx = chipoutputy = 0;
  if (streammode == 1) {
    // The sensor reads the request's window as asked, not multiplied by the binning factors.
    ret = I2CTwoWrite(handle, kRegRowStart, static_cast<uint16_t>(y + kRowOffset));
    ret |= I2CTwoWrite(handle, kRegColumnStart, static_cast<uint16_t>(x + kColumnOffset));
    ret |= I2CTwoWrite(handle, kRegHeight, static_cast<uint16_t>(h - 1));
    ret |= I2CTwoWrite(handle, kRegWidth, static_cast<uint16_t>(w - 1));
    chipoutputsizex = w;
    chipoutputsizey = h;
    SetRoi(0, 0, w, h);
  } else {
    ret = I2CTwoWrite(handle, kRegRowStart, kRowOffset);
    ret |= I2CTwoWrite(handle, kRegColumnStart, kColumnOffset);
    ret |= I2CTwoWrite(handle, kRegHeight, kMaxHeight - 1);
    ret |= I2CTwoWrite(handle, kRegWidth, kMaxWidth - 1);
    chipoutputsizex = kMaxWidth;
    chipoutputsizey = kMaxHeight;
    roixstart = x * camxbin;  // within the sensor now: the products fit 32 bits
    roiystart = y * camybin;
    roixsize = w * camxbin;
    roiysize = h * camybin;
  }
  ret |= I2CTwoWrite(handle, kRegRowMode, 0);
  ret |= I2CTwoWrite(handle, kRegColumnMode, 0);
  isresolutionupdate = 1;
  camx = w * camxbin;
  camy = h * camybin;
  ret |= CompleteWindow(handle, kFile, x, y, w, h);
  return Answer(ret);
}

uint32_t KAVDOVK_C::SetChipUSBTraffic(void *handle, double traffic) { return SendTraffic(handle, traffic); }

uint32_t KAVDOVK_C::SetChipSpeed(void *handle, uint32_t speed) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOVKC.CPP|SetChipSpeed|SetChipSpeed %d", speed);
  const uint8_t byte = streammode == 1 ? static_cast<uint8_t>(std::min(speed, 0xFFu)) : 0;
  usbspeed = byte;
  return SendSpeed(handle, byte);
}

uint32_t KAVDOVK_C::SetChipBitsMode(void *handle, uint32_t bits) {
  cambits = chipoutputbits = 8;
  if (bits == 8) OutputDebugPrintf(4, "KAVRIN|KAVDOVKC.CPP|SetChipBitsMode|8bits mode");
  uint8_t depth = 0;
  const uint32_t ret = vendTXD(handle, kDepthRequest, &depth, 1);
  if (ret != KAVRIN_SUCCESS) OutputDebugPrintf(4, "KAVRIN|KAVDOVKC.CPP|SetChipBitsMode|vendTXD");
  return ret;
}

uint32_t KAVDOVK_C::SetFocusSetting(void *, uint32_t, uint32_t y) {
  SetFocusBand(y, kMaxWidth, kMaxHeight);
  return KAVRIN_SUCCESS;
}
