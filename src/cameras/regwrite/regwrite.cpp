/*
 * Carries out the register writes of these cameras as vendor requests and turns a caller's
 * exposure and gain into register values. The functions keep no state of their own: each works on
 * the KAVBASE it is given, and the exposure in force stays in that object's camtime. WriteExposure
 * builds on I2CWriteByte, one call for each half of the time.
 */
#include "cameras/regwrite/regwrite.h"

#include "camera/kavbase_detail.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"

namespace regwrite {

namespace {

constexpr uint8_t kByteRequest = 0xB5, kWordRequest = 0xB6, kGainRequest = 0xB4;
constexpr uint16_t kByteValue = 2, kWordValue = 3, kRegisterIndex = 0x78;
constexpr int32_t kMaxExposureMs = 0xFFFF;

}  // namespace

void SetSharedDefaults(KAVBASE &cam) {
  kavstartup::Apply(cam, {.usbep = 0x86, .camchannels = 1, .usbspeed = 1, .camtime = 1.0, .camgain = 0.0, .bin = 1});
  cam.ccdchipw = 36.1;
  cam.ccdchiph = 24.0;
  cam.ccdpixelw = cam.ccdpixelh = 7.4;
}

uint32_t I2CWriteByte(KAVBASE &cam, void *handle, uint8_t reg, uint8_t value) {
  uint8_t data[2] = {reg, value};
  return cam.vendTXD_Ex(handle, kByteRequest, kByteValue, kRegisterIndex, data, sizeof data);
}

uint32_t I2CWriteWord(KAVBASE &cam, void *handle, uint8_t reg, uint16_t value) {
  uint8_t data[3] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return cam.vendTXD_Ex(handle, kWordRequest, kWordValue, kRegisterIndex, data, sizeof data);
}

uint32_t WriteGain(KAVBASE &cam, void *handle, uint8_t reg, uint8_t value) {
  uint8_t data[2] = {reg, value};
  return cam.vendTXD_Ex(handle, kGainRequest, 0, 0, data, sizeof data);
}

uint32_t WriteExposure(KAVBASE &cam, void *handle, const char *file, double exposure_us, uint8_t high_reg,
                       uint8_t low_reg) {
  cam.camtime = exposure_us;
  // 70,000,000 us is 70,000 ms; cut to 16 bits it would wrap to 4,464 ms, so both camtime and the
  // registers take 65,535 ms.
  if (exposure_us / 1000 > kMaxExposureMs) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipExposeTime|%.0f us is longer than the camera takes, %d ms is used", file,
                      exposure_us, kMaxExposureMs);
    cam.camtime = kMaxExposureMs * 1000.0;
  }
  // 1,500,000 us gives 1,500 ms = 0x05DC: 0xDC goes to low_reg, then 0x05 to high_reg. Fractions
  // of a millisecond are dropped here, while camtime keeps them.
  const auto ms = static_cast<uint16_t>(kavbase_detail::TruncClamp(exposure_us / 1000, 0, kMaxExposureMs));
  uint32_t ret = I2CWriteByte(cam, handle, low_reg, static_cast<uint8_t>(ms));
  // The high byte is sent even when the low one failed; the first failure is still the answer.
  const uint32_t high = I2CWriteByte(cam, handle, high_reg, static_cast<uint8_t>(ms >> 8));
  return ret != KAVRIN_SUCCESS ? ret : high;
}

uint32_t GainValue(double gain) { return static_cast<uint32_t>(kavbase_detail::TruncClamp(gain, 0)); }

uint32_t RefuseFocus(const char *file) {
  LogLastError(file, "SetFocusSetting", "this camera has no focus read-out");
  return KAVRIN_ERROR;
}

}  // namespace regwrite
