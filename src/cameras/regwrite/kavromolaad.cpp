/*
 * Controls a camera whose binning is stored on the host first and sent only when an exposure
 * starts. SetUpMode records output size, transfer size and the band of useless columns without
 * touching the device; BeginSingleExposure looks up the same table by binning, sends the code,
 * starts the video and then writes the start register. Cancel serves both cancel calls and raises
 * flagquit, which the next exposure start clears. GetSingleFrame performs no USB read.
 */
#include "cameras/regwrite/kavromolaad.h"

#include <algorithm>

#include "camera/kavareas.h"
#include "camera/kavnoframe.h"
#include "cameras/regwrite/regwrite.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVROMOLAAD.CPP";

constexpr uint8_t kStartRegister = 0, kBinRegister = 1, kExposureHigh = 20, kExposureLow = 21;
constexpr uint8_t kGainZero[] = {7, 8};
constexpr uint8_t kGainHigh = 9, kGainLow = 10;
constexpr uint32_t kMaxGainValue = 0xFFFF;  // two byte registers
constexpr uint8_t kFineToneRequest = 0x14, kFineToneCommand = 0x0F;
constexpr uint8_t kCancelCommand = 0xFF;
constexpr const char *kLiveCancel = "Only single frame mode can call this function.";

// The set-up of a bin code: the chip's output and where in it the useless columns lie.
struct Mode {
  uint32_t bin;
  uint8_t code;  // register 1
  uint32_t outx, outy;
  uint32_t psize;
  uint32_t useless_x, useless_width;
};
// Indexed by kMode11 and kMode44, so the order is fixed. In the 1x1 row the useless band covers
// columns 2489 to 2629; the 4x4 band starts at the same column and is three wider.
constexpr Mode kModes[] = {
    {1, 1, 5120, 3328, 17034240, 2489, 141},
    {4, 4, 5120, 832, 4258816, 2489, 144},
};

constexpr kavcontrols::ControlSet kCapabilities =
    kavcontrols::kEveryCamera | kavcontrols::ControlSet{CONTROL_CFWPORT, CAM_BIN4X4MODE, CAM_FINETONE_INTERFACE};

constexpr RegWriteModel kModel = {
    .file = kFile, .capabilities = kCapabilities,
    .exposure_high = kExposureHigh, .exposure_low = kExposureLow, .init_register = kBinRegister,
};

}  // namespace

KAVROMOLAAD::KAVROMOLAAD() : KAVREGWRITEBASE(kModel) {
  cambits = 8;
  camx = 5120;
  camy = 3328;
  ccdimagew = 4980;
  ccdimageh = 3328;
}

KAVROMOLAAD::~KAVROMOLAAD() = default;

uint32_t KAVROMOLAAD::ReSetParams2cam(void *handle) {
  const uint32_t ret = SetChipExposeTime(handle, camtime);
  // The gain goes out only if the exposure was accepted; otherwise the exposure's failure is
  // returned.
  return ret != KAVRIN_SUCCESS ? ret : SetChipGain(handle, camgain);
}

uint32_t KAVROMOLAAD::SetChipGain(void *handle, double gain) {
  camgain = gain;
  // Capped because only two bytes are sent: 70000 would otherwise arrive as its low 16 bits, 4464.
  const uint32_t value = std::min(regwrite::GainValue(gain), kMaxGainValue);
  uint32_t ret = KAVRIN_SUCCESS;
  auto write = [&](uint8_t reg, uint8_t v) {
    const uint32_t r = regwrite::WriteGain(*this, handle, reg, v);
    // Keeps the first failure while the remaining registers are still written.
    if (ret == KAVRIN_SUCCESS) ret = r;
  };
  for (uint8_t reg : kGainZero) write(reg, 0);
  write(kGainHigh, static_cast<uint8_t>(value >> 8));
  write(kGainLow, static_cast<uint8_t>(value));
  return ret;
}

uint32_t KAVROMOLAAD::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return KeepCurrentRegion(x, y, xsize, ysize);
}

uint32_t KAVROMOLAAD::SetUpMode(void *, size_t mode) {
  const Mode &m = kModes[mode];
  camxbin = camybin = m.bin;
  chipoutputsizex = m.outx;
  chipoutputsizey = m.outy;
  chipoutputbits = 8;
  psize = m.psize;
  totalp = 1;
  kavareas::SetEffective(*this, 0, 0, m.outx, m.outy);
  uselessstartx = m.useless_x;
  uselessstarty = 0;
  uselesssizex = m.useless_width;
  uselesssizey = m.outy;
  return KAVRIN_SUCCESS;
}

// Every request succeeds and changes nothing; SetUpMode fixes the chip output at 8 bits.
uint32_t KAVROMOLAAD::SetChipBitsMode(void *, uint32_t) { return KAVRIN_SUCCESS; }

uint32_t KAVROMOLAAD::BeginSingleExposure(void *handle) {
  flagquit = 0;
  for (const Mode &m : kModes) {
    if (camxbin == m.bin && camybin == m.bin) {
      // The binning code has to be in the camera before the video starts, as SetUpMode only stored
      // it on the host. A failure at any step ends the start there, so the start register is
      // written last and only after both earlier steps succeeded.
      const uint32_t ret = regwrite::I2CWriteByte(*this, handle, kBinRegister, m.code);
      if (ret != KAVRIN_SUCCESS) return ret;
    }
  }
  const uint32_t ret = beginVideo(handle);
  if (ret != KAVRIN_SUCCESS) return ret;
  return regwrite::I2CWriteByte(*this, handle, kStartRegister, 1);
}

uint32_t KAVROMOLAAD::Cancel(void *handle, const char *function) {
  // In live mode the call is refused before flagquit or the device is touched.
  if (streammode != 0) {
    LogLastError(kFile, function, kLiveCancel);
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVROMOLAAD.CPP|%s|%s", function, function);
  flagquit = 1;
  sendForceStop(handle);
  uint8_t cmd = kCancelCommand;
  sendInterrupt(handle, 1, &cmd);
  return KAVRIN_SUCCESS;
}

uint32_t KAVROMOLAAD::CancelExposing(void *handle) { return Cancel(handle, "CancelExposing"); }
uint32_t KAVROMOLAAD::CancelExposingAndReadout(void *handle) { return Cancel(handle, "CancelExposingAndReadout"); }

uint32_t KAVROMOLAAD::SetFineTone(void *handle, uint8_t, uint8_t b, uint8_t c, uint8_t d) {
  // The three values are places of weight 1, 64 and 4096: b = 1, c = 2, d = 3 gives 12417
  // (0x3081), sent after the command byte as 0, 0, 0x30, 0x81. The largest sum is 1,061,055, so
  // the first of the four value bytes is always 0.
  const uint32_t v = b + 64u * c + 4096u * d;
  uint8_t data[5] = {kFineToneCommand, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return vendTXD_Ex(handle, kFineToneRequest, 0, 0, data, sizeof data);
}

uint32_t KAVROMOLAAD::GetSingleFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                     uint8_t *) {
  return kavnoframe::NoSingleFrame(kFile, "this camera has no frame read-out", width, height, bits, channels);
}
