/*
 * Accepts a camera only after its EEPROM record matches, then sends offset, line length and speed
 * to it as soon as they are set. The connect sets the first exposure and offset once the match is
 * made. Traffic and speed changes both finish by applying the stored exposure, camtime, again. The
 * stream mode, not the caller, decides the traffic value.
 */
#include "cameras/kavfenk/vorentalis.h"

#include <cstring>

#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "VORENTALIS.CPP";

constexpr uint8_t kEepromRequest = 0xCA;
constexpr uint16_t kEepromValue = 0x10;
constexpr uint16_t kEepromBytes = 16;

constexpr double kConnectExposureUs = 2000;
constexpr double kConnectOffset = 100;

constexpr uint16_t kRegLineLength = 0x300C, kRegPedestal = 0x301E;
constexpr double kLiveTraffic = 100, kSingleTraffic = 0;
// Live lines are 5000 longer than single-frame ones at either width: 6650 - 1650 and 6388 - 1388.
constexpr uint16_t kLiveLineFullWidth = 6650, kLiveLineNarrow = 6388;
constexpr uint16_t kSingleLineFullWidth = 1650, kSingleLineNarrow = 1388;
constexpr uint8_t kSpeedRequest = 0xC8;

}  // namespace

VORENTALIS::VORENTALIS() {
  usbtraffic = 0;
  usbspeed = 1;
  streammode = 1;
}

VORENTALIS::~VORENTALIS() = default;

uint32_t VORENTALIS::ConnectCamera(libusb_device *dev, libusb_device_handle **handle) {
  // Under LIBUSB the null test comes first, so openCamera is not reached without a place for the
  // handle. With another usbtype nothing is opened here and a null handle is carried on as a null
  // device.
  if (usbtype == LIBUSB && (handle == nullptr || openCamera(dev, handle) != KAVRIN_SUCCESS)) {
    LogLastError(kFile, __func__, "open camera failed.");
    return KAVRIN_ERROR;
  }
  void *device = handle != nullptr ? *handle : nullptr;
  // A device that is not this camera leaves no open handle and no claimed interface behind.
  auto refuse = [&](const char *why) {
    // The name is spelled out because __func__ inside a lambda names its call operator, not
    // ConnectCamera.
    LogLastError(kFile, "ConnectCamera", why);
    closeCamera(device);
    if (handle != nullptr && usbtype == LIBUSB) *handle = nullptr;
    return KAVRIN_ERROR;
  };
  // Zero-filled, so bytes a read left unfilled cannot match the signature, which has no zero byte.
  uint8_t record[kEepromBytes] = {};
  if (vendRXD_Ex(device, kEepromRequest, kEepromValue, 0, record, kEepromBytes) != KAVRIN_SUCCESS)
    return refuse("read eeprom data failed.");
  if (std::memcmp(record + 1, VORENTALIS::kSignature, sizeof VORENTALIS::kSignature) != 0)
    return refuse("can not recognise this device as Vorentalis camera.");
  SetChipExposeTime(device, kConnectExposureUs);
  SetChipOffset(device, kConnectOffset);  // the batch writes the pedestal again in any case
  OutputDebugPrintf(4, "KAVRIN|VORENTALIS.CPP|ConnectCamera|ConnectCamera");
  connected = 1;
  return KAVRIN_SUCCESS;
}

uint32_t VORENTALIS::SetChipOffset(void *handle, double offset) {
  // The base goes first: it works out reg301e from the offset, and the next line sends that value.
  // Offset 100 gives pedestal 150.
  KAVFENKBASE::SetChipOffset(handle, offset);
  return I2CTwoWrite(handle, kRegPedestal, static_cast<uint16_t>(reg301e.value)) == KAVRIN_SUCCESS ? KAVRIN_SUCCESS
                                                                                                     : KAVRIN_ERROR;
}

uint32_t VORENTALIS::SetChipUSBTraffic(void *handle, double traffic) {
  OutputDebugPrintf(4, "KAVRIN|VORENTALIS.CPP|SetChipUSBTraffic|SetChipUSBTraffic %d", static_cast<int>(traffic));
  const bool full = chipoutputsizex == 1280;
  uint16_t line;
  if (streammode == 1) {
    usbtraffic = kLiveTraffic;
    OutputDebugPrintf(4, "KAVRIN|VORENTALIS.CPP|SetChipUSBTraffic|usbtraffic=%f", usbtraffic);
    line = full ? kLiveLineFullWidth : kLiveLineNarrow;
  } else {
    usbtraffic = kSingleTraffic;
    line = full ? kSingleLineFullWidth : kSingleLineNarrow;
  }
  const uint32_t ret = I2CTwoWrite(handle, kRegLineLength, line);
  // The exposure is applied again even after a failed write, but its answer is dropped: the result
  // is that of the line length alone.
  SetChipExposeTime(handle, camtime);
  return ret == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// A speed request the camera did not take is a failure, whatever the exposure answers.
uint32_t VORENTALIS::SetChipSpeed(void *handle, uint32_t speed) {
  OutputDebugPrintf(4, "KAVRIN|VORENTALIS.CPP|SetChipSpeed|SetChipSpeed %d", speed);
  isspeedupdate = 1;
  // The asked speed reaches only the trace; the stored speed and the byte sent are both 0.
  usbspeed = 0;
  uint8_t byte = 0;
  const uint32_t sent = vendTXD(handle, kSpeedRequest, &byte, 1);
  const uint32_t ret = SetChipExposeTime(handle, camtime);
  return sent != KAVRIN_SUCCESS ? KAVRIN_ERROR : ret;
}
