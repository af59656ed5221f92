// Symbolic names of the control identifiers, for the test-mode control traces, and the control
// numbers callers pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>

#include "kavrin.h"

// ---- The control numbers callers pass ----
//
// The header declares the control parameter of the exported calls as a CONTROL_ID, but a C
// caller may pass any int there: C converts an int to the enumeration without a check, and the
// call receives its bits unchanged (the enumeration is a 32-bit integer type on both sides).
// Read as a CONTROL_ID, a number beyond the enumeration's values is undefined behaviour, so the
// exported calls never read the parameter as one: they take its bits as the int they are
// (kavrin_control_number), check that against the two ranges the header names and convert only
// then (kavrin_control_of). The declarations callers see stay as they are.

// The number a caller passed where the header declares a CONTROL_ID, read from its bits.
inline int kavrin_control_number(const CONTROL_ID &passed) {
  static_assert(sizeof(CONTROL_ID) == sizeof(int), "the control parameter is a 32-bit integer");
  int number;
  std::memcpy(&number, &passed, sizeof number);
  return number;
}

// The control `number` names: a number of the two ranges the header names (0 to CONTROL_MAX_ID
// and CONTROL_AUTOWHITEBALANCE to CONTROL_HDR_showKB). Any other number names none: its
// refusal is stored as the last error with the error line of `file` and `func`.
std::optional<CONTROL_ID> kavrin_control_of(int number, const char *file, const char *func);

// Entries 0 to 86 name the controls of those values; 87 to 100 read "end".
// The ids from 1024 on have no entry: check an id against the size before indexing.
inline constexpr std::array<const char *, 101> control_id_names{{
    "CONTROL_BRIGHTNESS",
    "CONTROL_CONTRAST",
    "CONTROL_WBR",
    "CONTROL_WBB",
    "CONTROL_WBG",
    "CONTROL_GAMMA",
    "CONTROL_GAIN",
    "CONTROL_OFFSET",
    "CONTROL_EXPOSURE",
    "CONTROL_SPEED",
    "CONTROL_TRANSFERBIT",
    "CONTROL_CHANNELS",
    "CONTROL_USBTRAFFIC",
    "CONTROL_ROWNOISERE",
    "CONTROL_CURTEMP",
    "CONTROL_CURPWM",
    "CONTROL_MANULPWM",
    "CONTROL_CFWPORT",
    "CONTROL_COOLER",
    "CONTROL_ST4PORT",
    "CAM_COLOR",
    "CAM_BIN1X1MODE",
    "CAM_BIN2X2MODE",
    "CAM_BIN3X3MODE",
    "CAM_BIN4X4MODE",
    "CAM_MECHANICALSHUTTER",
    "CAM_TRIGER_INTERFACE",
    "CAM_TECOVERPROTECT_INTERFACE",
    "CAM_SINGNALCLAMP_INTERFACE",
    "CAM_FINETONE_INTERFACE",
    "CAM_SHUTTERMOTORHEATING_INTERFACE",
    "CAM_CALIBRATEFPN_INTERFACE",
    "CAM_CHIPTEMPERATURESENSOR_INTERFACE",
    "CAM_USBREADOUTSLOWEST_INTERFACE",
    "CAM_8BITS",
    "CAM_16BITS",
    "CAM_GPS",
    "CAM_IGNOREOVERSCAN_INTERFACE",
    "KAVRIN_3A_AUTOBALANCE",
    "KAVRIN_3A_AUTOEXPOSURE",
    "KAVRIN_3A_AUTOFOCUS",
    "CONTROL_AMPV",
    "CONTROL_VCAM",
    "CAM_VIEW_MODE",
    "CONTROL_CFWSLOTSNUM",
    "IS_EXPOSING_DONE",
    "ScreenStretchB",
    "ScreenStretchW",
    "CONTROL_DDR",
    "CAM_LIGHT_PERFORMANCE_MODE",
    "CAM_KAVDOR_GUIDE_MODE",
    "DDR_BUFFER_CAPACITY",
    "DDR_BUFFER_READ_THRESHOLD",
    "DefaultGain",
    "DefaultOffset",
    "OutputDataActualBits",
    "OutputDataAlignment",
    "CAM_SINGLEFRAMEMODE",
    "CAM_LIVEVIDEOMODE",
    "CAM_IS_COLOR",
    "hasHardwareFrameCounter",
    "CONTROL_MAX_ID_Err0r",
    "CAM_HUMIDITY",
    "CAM_PRESSURE",
    "CONTROL_VACUUM_PUMP",
    "CONTROL_SensorChamberCycle_PUMP",
    "CAM_32BITS",
    "CAM_Sensor_ULVO_Status",
    "CAM_SensorPhaseReTrain",
    "CAM_InitConfigFromFlash",
    "CAM_TRIGER_MODE",
    "CAM_TRIGER_OUT",
    "CAM_BURST_MODE",
    "CAM_SPEAKER_LED_ALARM",
    "CAM_WATCH_DOG_FPGA",
    "CAM_BIN6X6MODE",
    "CAM_BIN8X8MODE",
    "CAM_GlobalSensorGPSLED",
    "CONTROL_ImgProc",
    "CONTROL_RemoveRBI",
    "CONTROL_GlobalReset",
    "CONTROL_FrameDetect",
    "CAM_GainDBConversion",
    "CAM_CurveSystemGain",
    "CAM_CurveFullWell",
    "CAM_CurveReadoutNoise",
    "CAM_UseAverageBinning",
    "end", "end", "end", "end", "end", "end", "end",
    "end", "end", "end", "end", "end", "end", "end",
}};

static_assert([] {
  for (const char *name : control_id_names) {
    if (name == nullptr) return false;
  }
  return true;
}(), "every entry of control_id_names is filled");
