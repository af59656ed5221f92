// The camera scan.
//
// For now the scan only counts the cameras the table holds: the deep scan, which lists
// the PCIe cameras, the USB devices and the array cameras, comes with the camera
// discovery and replaces the marked part below.
#include "kavrin.h"

#include "api/kavdevice.h"
#include "api/kavlog.h"

namespace {

void LogSlot9() {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | ScanKAVRIN | 9 cam_conn_status = %d",
                    static_cast<int>(cydev[9].cam_conn_status.load()));
}

uint32_t ScanKAVRINInside() {
  numdev = 0;
  OutputDebugPrintf(4, "ScanKAVRINInside -------------------- start");
  getCameraList();
  if (!is_deep_scan) {
    OutputDebugPrintf(4, "ScanKAVRINInside Not Deep Scan, just return the valid camera number");
    numdev = getValidCameraNumber();
    return numdev;
  }
  is_deep_scan = 0;
  // Deep scan: not yet part of the library; it finds no new camera.
  numdev = getValidCameraNumber();
  return numdev;
}

}  // namespace

extern "C" {

KAVRIN_API uint32_t ScanKAVRIN(void) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|START");
  LogSlot9();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|Call ScanKAVRINInside");
  ScanKAVRINInside();
  LogSlot9();
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | ScanKAVRIN | END numdev =  %d", static_cast<int>(numdev.load()));
  return numdev;
}

}  // extern "C"
