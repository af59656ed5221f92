/*
 * Builds the camera part of an identifier and joins it to the prefix already in the record.
 * GetIdFromUSBCam asks the device for its serial record and turns a full reply into text, or else
 * uses the bus and port numbers. CutAndAppend then shortens the record and adds the text. For one
 * vendor ID the result is cut again and ends in a number from the shared atomic counter.
 */
#include "discovery/kavrin_id.h"

#include <cstdio>
#include <cstring>

#include "core/kavlog.h"

namespace kavdisc {

std::atomic<int32_t> tgol_counter{0};

// Each write overlaps the one before: bytes 0x1A and 0x2B give "1a", then "12b". The last byte
// starts at character 15, so the text has at most 17 characters.
void SerialText(const uint8_t (&serial)[kRecordLength], char (&text)[kIdTextLength]) {
  memset(text, 0, sizeof text);
  for (size_t i = 0; i < kRecordLength; ++i) {
    snprintf(text + i, sizeof text - i, "%x", serial[i]);
  }
}

void BusPortText(uint8_t bus, const uint8_t *ports, int count, char (&text)[kIdTextLength]) {
  memset(text, 0, sizeof text);
  size_t len = 0;
  if (count >= 0) {
    if (count > kMaxPorts) count = kMaxPorts;
    len += snprintf(text, sizeof text, "%02x", bus);
    for (int i = 0; i < count; ++i) {
      len += snprintf(text + len, sizeof text - len, "%02x", ports[i]);
    }
  }
  // Each number takes two digits, so bus 1 with ports 2 and 4 gives "010204" and then five pairs.
  // The cleared buffer supplies the NUL.
  while (len < 16) {
    text[len++] = 'X';
    text[len++] = 'X';
  }
}

void CutAndAppend(char (&id)[kIdLength], size_t keep, const char *text) {
  // Ending the record first keeps strlen inside it even if the text arrives without a NUL.
  id[kIdLength - 1] = '\0';
  if (strlen(id) > keep) id[keep] = '\0';
  size_t len = strlen(id);
  snprintf(id + len, sizeof id - len, "%s", text);
}

int32_t GetIdFromUSBCam(const IdCamera &camera, DeviceReader *device, char (&id)[kIdLength]) {
  if (!camera.has_slot) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetIdFromUSBCam|GetIdFromUSBCam ! This should not happen, could crash");
    return -1;
  }
  char text[kIdTextLength] = {};
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetIdFromUSBCam|GetIdFromUSBCam");
  int32_t result = -1;
  if (device != nullptr) {
    if (camera.usbtype == 3) {
      uint8_t serial[kRecordLength] = {};
      int got = device->VendorIn(kRequestIdentify, 0x10, 0x10, serial, kRecordLength, kSerialTimeoutMs);
      if (got == kRecordLength) {
        SerialText(serial, text);
        CutAndAppend(id, kPrefixKeep, text);
        result = 0;
        OutputDebugPrintf(4, "KAVRIN | KAVRIN | GetIdFromUSBCam | Success str = %s", text);
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetIdFromUSBCam|id = %s", id);
      } else {
        // Without a serial the camera is named by its place on the bus.
        uint8_t ports[kMaxPorts] = {};
        int count = device->PortNumbers(ports, kMaxPorts);
        BusPortText(device->BusNumber(), ports, count, text);
        CutAndAppend(id, kPrefixKeep, text);
        result = 0;
        if (got == 0) {
          OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetIdFromUSBCam|GetIdFromUSBCam LIBUSB Error = %d", got);
          result = -1;
        }
      }
    }
    if (camera.camvid == kNumberedVid) {
      // fetch_add returns the old value, so the first number is 1; the unsigned addition avoids
      // signed overflow.
      int32_t number = static_cast<int32_t>(static_cast<uint32_t>(tgol_counter.fetch_add(1)) + 1u);
      snprintf(text, sizeof text, "%d", number);
      // Keeping 9 characters instead of 16 also drops the serial or bus text appended above.
      CutAndAppend(id, kNumberedKeep, text);
      OutputDebugPrintf(4, "KAVRIN | KAVRIN | GetIdFromUSBCam | Success TGOL str = %2x  %2x %s", camera.camvid,
                        camera.campid, text);
    }
  }
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | GetIdFromUSBCam | Failed str = %s", text);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetIdFromUSBCam|GetIdFromUSBCam ret=%x", result);
  return result;
}

}  // namespace kavdisc
