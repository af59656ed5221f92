#include "discovery/kavrin_devices.h"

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
  bool added = vid <= 0xFFFF && pid <= 0xFFFF &&
               FindAddedCameraType(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid)).has_value();
  return Logged(added || InTable<&DeviceRow::pid>(vid, pid), "LibusbIsKAVRIN", vid, pid) ? 1 : 0;
}

bool LibusbIsKAVRINLoader(uint32_t vid, uint32_t pid) {
  // The boot-loader test logs with the camera test's lines.
  return Logged(InTable<&DeviceRow::loader_pid>(vid, pid), "LibusbIsKAVRIN", vid, pid);
}

}  // namespace kavdisc
