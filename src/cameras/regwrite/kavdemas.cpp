/*
 * Drives a single-frame camera through register writes and one blocking USB read. SetUpMode sends
 * the set-up registers and stores the geometry of a binning; BeginSingleExposure starts the camera
 * and then sends that binning's code; GetSingleFrame waits for the samples, blanks the tail that
 * was not sent and converts to the caller's depth. The steps share camxbin, camx, camy, psize and
 * totalp, so the binning must be set before the exposure starts and stay unchanged until the frame
 * is read.
 */
#include "cameras/regwrite/kavdemas.h"

#include <algorithm>
#include <cstring>

#include "camera/kavareas.h"
#include "camera/kavbase_detail.h"
#include "camera/kavnoframe.h"
#include "cameras/regwrite/regwrite.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVDEMAS.CPP";

constexpr uint32_t kWidth = 4960, kHeight = 3328;
constexpr uint8_t kModeRegister = 0, kExposureHigh = 24, kExposureLow = 25;
constexpr uint8_t kGainRegisters[] = {4, 5, 6, 7};  // most significant byte first
constexpr double kCloseExposureUs = 2000;

// A read-out mode: the binning, the frame and how it arrives. The camera sends 1,024
// samples fewer than the frame holds.
struct Mode {
  uint32_t bin;
  uint8_t code;  // register 0
  uint32_t camx, camy;
  uint32_t psize, totalp;
};
// The order matters: SetUpMode indexes this table with kMode11 = 0 and kMode44 = 1. Full frame:
// 27648 x 597 = 16,505,856 bytes received for 4960 x 3328 = 16,506,880 pixels, 1,024 short; the
// 4x4 row falls short by the same amount.
constexpr Mode kModes[] = {
    {1, 0, kWidth, kHeight, 27648, 597},
    {4, 1, kWidth, 560, 2776576, 1},
};

// Written by both mode set-ups before anything else.
constexpr uint8_t kSetupByteRegister = 19;
struct WordSetting {
  uint8_t reg;
  uint16_t value;
};
constexpr WordSetting kSetupWords[] = {{28, 0}, {30, 1024}};

constexpr kavcontrols::ControlSet kCapabilities = kavcontrols::kEveryCamera | kavcontrols::ControlSet{CAM_BIN4X4MODE};

constexpr RegWriteModel kModel = {
    .file = kFile, .capabilities = kCapabilities,
    .exposure_high = kExposureHigh, .exposure_low = kExposureLow, .init_register = kModeRegister,
};

}  // namespace

KAVDEMAS::KAVDEMAS() : KAVREGWRITEBASE(kModel) {
  // The base constructor has already stored the shared defaults, so the values set here win.
  cambits = 16;
  camx = ccdimagew = kWidth;
  camy = ccdimageh = kHeight;
}

KAVDEMAS::~KAVDEMAS() = default;

uint32_t KAVDEMAS::DisConnectCamera(void *handle) {
  // Must come before closeCamera, since the registers are written through the open handle.
  SetChipExposeTime(handle, kCloseExposureUs);
  closeCamera(handle);
  initdone = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVDEMAS.CPP|DisConnectCamera|DisConnectCamera");
  return KAVRIN_SUCCESS;
}

uint32_t KAVDEMAS::SetChipGain(void *handle, double gain) {
  camgain = gain;
  const uint32_t value = regwrite::GainValue(gain);
  uint32_t ret = KAVRIN_SUCCESS;
  for (size_t i = 0; i < std::size(kGainRegisters); ++i) {
    // The shifts are 24, 16, 8 and 0: a value of 1000 (0x3E8) sends 0, 0, 3 and 0xE8. All four
    // writes are tried even after one fails, and the first failure is returned.
    const uint32_t r = regwrite::WriteGain(*this, handle, kGainRegisters[i], static_cast<uint8_t>(value >> (24 - 8 * i)));
    if (ret == KAVRIN_SUCCESS) ret = r;
  }
  return ret;
}

uint32_t KAVDEMAS::SetUpMode(void *handle, size_t mode) {
  uint32_t ret = regwrite::I2CWriteByte(*this, handle, kSetupByteRegister, 0);
  for (const WordSetting &word : kSetupWords) {
    const uint32_t r = regwrite::I2CWriteWord(*this, handle, word.reg, word.value);
    if (ret == KAVRIN_SUCCESS) ret = r;
  }
  // The host geometry is switched whatever the register writes answered; the caller learns of a
  // failure from the result.
  const Mode &m = kModes[mode];
  camxbin = camybin = m.bin;
  camx = m.camx;
  camy = m.camy;
  psize = m.psize;
  totalp = m.totalp;
  kavareas::SetEffective(*this, 0, 0, m.camx, m.camy);
  return ret;
}

uint32_t KAVDEMAS::BeginSingleExposure(void *handle) {
  flagquit = 0;
  const uint32_t ret = beginVideo(handle);
  if (ret != KAVRIN_SUCCESS) return ret;
  // Register 0 is written only after the start command succeeded. With a binning that matches no
  // row it is left alone and the start still counts as successful.
  for (const Mode &m : kModes) {
    if (camxbin == m.bin && camybin == m.bin) return regwrite::I2CWriteByte(*this, handle, kModeRegister, m.code);
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVDEMAS::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                  uint32_t *channels, uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr || image == nullptr)
    return kavnoframe::NoSingleFrame(kFile, "no place for the frame", width, height, bits, channels);
  const uint32_t w = camx, h = camy, depth = cambits;
  *width = w;
  *height = h;
  *bits = depth;
  *channels = camchannels;
  const uint64_t pixels = uint64_t{w} * h;
  const uint64_t received = uint64_t{psize} * totalp;
  // These checks guard the code below: received <= pixels keeps the memset length from wrapping,
  // and rawarray must hold the whole frame, not just the bytes sent. The size of image is not
  // known here; the caller must provide pixels * depth / 8 bytes, 33,013,760 for a full 16-bit
  // frame.
  if (!rawarray || received > pixels || pixels > rawarray_mem_len || pixels * depth / 8 > rawarray_mem_len)
    return CannotDeliverFrame(kFile, "GetSingleFrame", "the frame does not fit the buffers");
  // The camera sends once it has exposed: the read waits that long and the read-out time-out.
  const double budget = static_cast<double>(timeOut) + std::max(camtime, 0.0) / 1000;
  // timeOut is in milliseconds and camtime in microseconds: a 5,000,000 us exposure adds 5000 ms.
  // The result is at least 1.
  const auto timeout_ms = static_cast<uint32_t>(kavbase_detail::TruncClamp(budget, 1, INT32_MAX));
  if (readUSB2B(handle, rawarray.get(), psize, totalp, &readp, timeout_ms) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVDEMAS.CPP|GetSingleFrame|read usb failed\n");
    return KAVRIN_ERROR;
  }
  // The pixels the camera does not send are black, not those of an earlier frame.
  std::memset(rawarray.get() + received, 0, static_cast<size_t>(pixels - received));
  if (depth == 16)
    KAVDOR_SWIFT_8BitsTo16Bits(image, rawarray.get(), w, h);
  else
    std::memcpy(image, rawarray.get(), static_cast<size_t>(pixels * depth / 8));
  return KAVRIN_SUCCESS;
}
