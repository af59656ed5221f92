#include "discovery/kavrin_devices.h"

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "discovery/kavrin_classes.h"

namespace kavdisc {

namespace {

// Searches all rows in order, the empty ones included, and stops at the first hit.
template <uint16_t DeviceRow::*Column>
bool InTable(uint32_t vid, uint32_t pid) {
  for (const DeviceRow &row : kDeviceTable) {
    if (row.vid == vid && row.*Column == pid) return true;
  }
  return false;
}

// A camera's IDs: a type added while the process runs, or a row's camera column.
bool IsCameraPair(uint32_t vid, uint32_t pid) {
  bool added = vid <= 0xFFFF && pid <= 0xFFFF &&
               FindAddedCameraType(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid)).has_value();
  return added || InTable<&DeviceRow::pid>(vid, pid);
}

bool Logged(bool hit, const char *function, uint32_t vid, uint32_t pid) {
  if (hit) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|vid = %x pid = %x", function, vid, pid);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s| Error vid = %x pid = %x", function, vid, pid);
  }
  return hit;
}

}  // namespace

uint32_t LibusbIsKAVRIN(uint32_t vid, uint32_t pid) {
  return Logged(IsCameraPair(vid, pid), "LibusbIsKAVRIN", vid, pid) ? 1 : 0;
}

bool LibusbIsKAVRINLoader(uint32_t vid, uint32_t pid) {
  // The boot-loader test logs with the camera test's lines.
  return Logged(InTable<&DeviceRow::loader_pid>(vid, pid), "LibusbIsKAVRIN", vid, pid);
}

uint32_t DeviceIsLIBUSBKAVRIN(int32_t index, libusb_device *dev) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", __FILE_NAME__, __func__);
  libusb_device_descriptor desc{};
  if (dev == nullptr || libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS) return 0;
  if (!IsCameraPair(desc.idVendor, desc.idProduct)) return 0;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|DeviceIsLIBUSBKAVRIN|vid = %x pid = %x", desc.idVendor, desc.idProduct);
  if (index >= 0 && static_cast<uint32_t>(index) < KAVRIN_DEVICE_SLOTS) {
    cydev[index].vid = desc.idVendor;
    cydev[index].pid = desc.idProduct;
  }
  return 1;
}

uint32_t DeviceIsCYUSBKAVRIN() { return 0; }

}  // namespace kavdisc
