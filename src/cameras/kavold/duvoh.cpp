/*
 * Keeps a camera streaming and cuts one window out of the next frame at each read. The constructor
 * and SetChipResolution fill in the same fixed frame geometry, from which GetLiveFrame takes the
 * transfer size, the pad and the window. A start clears flagquit and a stop raises it, both with
 * the same command byte. Exposure, gain and guide calls report success without looking at the
 * camera's answer, while the register block, the start and the stop pass it on.
 */
#include "cameras/kavold/duvoh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/kavareas.h"
#include "camera/kavbase_detail.h"
#include "camera/kavnoframe.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "cameras/kavold/guidecam.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "DUVOH.CPP";

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kRawWidth = 692, kRawHeight = 504;
// The window leaves 692 - 32 - 640 = 20 columns to its right and 504 - 12 - 480 = 12 rows below
// it.
constexpr uint32_t kActiveX = 32, kActiveY = 12;
constexpr uint16_t kPadWords = 160;  // the pad ahead of each frame, in 16-bit words
constexpr uint32_t kSampleBytes = 2;
constexpr uint32_t kFrameBytes = kPadWords * 2 + kRawWidth * kRawHeight * kSampleBytes;  // 697,856

// The exposure split: lines of 0.066 ms, 503 of them a frame, and the sensor's fixed parts.
constexpr double kLinePeriodMs = 0.066, kFixedA = 0.23, kFixedB = 3.2, kLines = 503;
constexpr uint32_t kExposureSettleMs = 10;  // between the coarse and the fine command

constexpr double kAnalogSteps = 16;  // analog gain steps of one gain unit
// At 16 steps a unit, gain 64 would need 1024 analog steps, one more than the full 1023, so
// digital gain takes over from here.
constexpr double kDigitalGainFrom = 64;
constexpr uint16_t kFullAnalogGain = 1023;
constexpr double kMaxGain = 67;

constexpr uint8_t kStreamCommand = 0xFF;  // starts and ends the stream
constexpr uint16_t kGuideEnd = 0x18, kGuideEndUnknown = 0x22;

constexpr kavcontrols::ControlSet kCapabilities = kavcontrols::kEveryCamera | kavcontrols::kGuidePort |
                                                  kavcontrols::ControlSet{CONTROL_SPEED, CAM_16BITS, CAM_LIVEVIDEOMODE};
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_GAIN, 0, kMaxGain, 1},
    {CONTROL_SPEED, 0, 1, 1},
};

}  // namespace

DUVOH::DUVOH() {
  SetFixedControls(kCapabilities, kRanges);
  kavstartup::Apply(*this, {.usbep = 0x86, .cambits = 16, .camchannels = 1, .usbspeed = 1,
                            .chip = kavstartup::Chip{kWidth, kHeight, 4.46, 3.8, 5.6}, .camtime = 1000, .camgain = 0,
                            .bin = 1});
  kavareas::SetEffective(*this, 0, 0, kWidth, kHeight);
  isReadoutData = 0;
  // A live read before the first region call reads the one frame the camera sends.
  SetFrameGeometry();
}

DUVOH::~DUVOH() = default;

void DUVOH::SetFrameGeometry() {
  // Clearing the block first sends the fields not set below as zero. RegWord17 has a second
  // reader: GetLiveFrame takes the pad to skip from it, so it must agree with the pad counted in
  // psize.
  vemreg = {};
  vemreg.RegWord7 = kRawWidth;
  vemreg.RegWord17 = kPadWords;
  vemreg.RegByte58 = 32;
  psize = kFrameBytes;
  totalp = 1;
  rawwidth = kRawWidth;
  rawheight = kRawHeight;
  activewidth = kWidth;
  activeheight = kHeight;
  activex = kActiveX;
  activey = kActiveY;
}

uint32_t DUVOH::DisConnectCamera(void *handle) {
  // The command needs the open device, so it has to come before the close.
  setVemkorExp_INT(handle, 0);
  closeCamera(handle);
  return KAVRIN_SUCCESS;
}

uint32_t DUVOH::InitChipRegs(void *handle) { return SendSettingsWholeSensor(handle, kWidth, kHeight); }

uint32_t DUVOH::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  uint32_t coarse = 0;
  int32_t fine = 0;
  // The split works in milliseconds: 20000 us goes in as 20. One frame of lines lasts 503 x 0.066
  // = 33.198 ms. The coarse count is sent first and the fine one after the settling time.
  getExpSetting(exposure_us / 1000, &coarse, &fine, kFixedA, kFixedB, kLines, kLinePeriodMs);
  setVemkorExp_INT(handle, coarse);
  QSleep(kExposureSettleMs);
  setVemkorLiveExp_INT(handle, static_cast<uint16_t>(fine));
  return KAVRIN_SUCCESS;
}

uint32_t DUVOH::SetChipGain(void *handle, double gain) {
  camgain = gain;
  // Gain 10.5 gives 168 analog steps. Digital gain is set to 0 first, so that none is left over
  // from an earlier gain of 64 or more.
  if (gain < kDigitalGainFrom) {
    setVemkorDigitalGain_INT(handle, 0);
    // A negative gain is the lowest analog gain, not a wrapped one.
    setVemkorGain_INT(handle, static_cast<uint16_t>(kavbase_detail::TruncClamp(gain * kAnalogSteps, 0, 1023)));
  } else if (gain == std::trunc(gain) && gain <= kMaxGain) {
    // Gain 66 gives digital gain 2 on 1023 analog steps. From 64 up only whole values to 67 are
    // sent; for others camgain changes and the camera keeps its last setting.
    setVemkorDigitalGain_INT(handle, static_cast<uint8_t>(gain - kDigitalGainFrom));
    setVemkorGain_INT(handle, kFullAnalogGain);
  }
  return KAVRIN_SUCCESS;
}

uint32_t DUVOH::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The region is only stored. The geometry that follows does not depend on it, so the block sent
  // is the same for every region.
  KeepRegion(x, y, x, y, xsize, ysize);
  SetFrameGeometry();
  return sendRegisterVemkor(handle, vemreg);
}

uint32_t DUVOH::BeginSingleExposure(void *handle) { return BeginLiveExposure(handle); }

uint32_t DUVOH::BeginLiveExposure(void *handle) {
  // A stop leaves the flag at 1, so it must be cleared before the stream starts again.
  flagquit = 0;
  uint8_t cmd = kStreamCommand;
  sendInterrupt(handle, 1, &cmd);
  return beginVideo(handle);
}

// The stop also ends a live read of the API that waits for the next frame.
uint32_t DUVOH::StopLiveExposure(void *handle) {
  flagquit = 1;
  uint8_t cmd = kStreamCommand;
  return sendInterrupt(handle, 1, &cmd);
}

// The sensor's speed is fixed at 16 bits: the stored speed is always 0.
uint32_t DUVOH::SetChipSpeed(void *, uint32_t speed) {
  usbspeed = speed;
  if (cambits == 16) usbspeed = 0;
  return KAVRIN_SUCCESS;
}

uint32_t DUVOH::SetChipBinMode(void *, uint32_t, uint32_t) { return KAVRIN_SUCCESS; }

uint32_t DUVOH::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) {
  guidecam::GuidePulse(*this, handle, direction, duration);
  uint8_t none = 0;
  // The request carries no data; the byte only gives the call a valid address. A direction with a
  // non-zero guide index ends with 0x18, one without ends with 0x22.
  vendRXD_Ex(handle, guidecam::kGuideRequest, 0, guidecam::GuideIndex(direction) != 0 ? kGuideEnd : kGuideEndUnknown,
             &none, 0);
  return KAVRIN_SUCCESS;
}

uint32_t DUVOH::SetFocusSetting(void *, uint32_t, uint32_t y) {
  // The column is ignored: the strip spans the full 640 columns, and its start row is worked out
  // from y and the sensor height.
  SetRoi(0, guidecam::FocusStripStart(y, kHeight), kWidth, guidecam::kFocusRows);
  return KAVRIN_SUCCESS;
}

uint32_t DUVOH::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                             uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr || image == nullptr)
    return kavnoframe::NoLiveFrame(kFile, "no place for the frame", width, height, bits, channels);
  // The sums are made in 64 bits so that a large geometry cannot wrap and pass the checks below.
  // With the fixed geometry they just hold: 320 + 697,536 = 697,856 bytes, 32 + 640 = 672 of 692
  // columns and 12 + 480 = 492 of 504 rows.
  const uint64_t frame = uint64_t{psize} * totalp;
  const uint64_t pad = uint64_t{vemreg.RegWord17} * kSampleBytes;
  if (!rawarray || !roiarray || frame > rawarray_mem_len ||
      pad + uint64_t{rawwidth} * rawheight * kSampleBytes > frame ||
      uint64_t{activex} + activewidth > rawwidth || uint64_t{activey} + activeheight > rawheight)
    return kavnoframe::NoLiveFrame(kFile, "the frame does not fit the buffers", width, height, bits, channels);
  *width = camx;
  *height = camy;
  *bits = cambits;
  *channels = camchannels;
  // The caller's size, depth and channels are filled in by now, so they stay set if the read
  // fails; the image is written only after a good read.
  readp = 0;
  isReadoutData = 1;
  std::memset(rawarray.get(), 0, static_cast<size_t>(frame));
  // A frame comes every exposure: the read waits that long and the read-out time-out besides.
  const double budget = static_cast<double>(timeOut) + std::max(camtime, 0.0) / 1000;
  // An exposure of 2,000,000 us adds 2000 ms to timeOut. The clamp keeps the wait at 1 ms or more
  // and within what the cast can hold.
  const auto timeout_ms = static_cast<uint32_t>(kavbase_detail::TruncClamp(budget, 1, INT32_MAX));
  const uint32_t ret = readUSB2B(handle, rawarray.get(), psize, totalp, &readp, timeout_ms);
  // A frame that did not arrive whole is not handed out.
  if (ret != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|read failed", kFile);
    return ret;
  }
  // The source starts behind the pad, so activex and activey count from the first sample of the
  // frame.
  KAVRINImageROI(rawarray.get() + pad, rawwidth, rawheight, cambits, roiarray.get(), activex, activey, activewidth,
                 activeheight);
  // The caller's image must hold 640 x 480 x 16 / 8 = 614,400 bytes.
  std::memcpy(image, roiarray.get(), size_t{activewidth} * activeheight * cambits / 8);
  return KAVRIN_SUCCESS;
}

uint32_t DUVOH::GetSingleFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                               uint8_t *) {
  // Neither the handle nor the image is touched, so the refusal does not disturb a running stream.
  return kavnoframe::NoSingleFrame(kFile, "this camera delivers live frames only", width, height, bits, channels);
}
