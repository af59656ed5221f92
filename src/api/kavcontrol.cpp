// Which controls a camera has: the capability query IsKAVRINControlAvailable, which the
// parameter, capture, burst, storage and gain-model calls ask before they use a control, the
// two test-mode traces that name a control by its symbolic name (kavcontrol.h), and the check
// of the control numbers callers pass. Nothing here calls another exported call: the calls
// that ask them stand above.
//
// No call takes a lock.
#include "api/kavcontrol.h"

#include <cstddef>
#include <cstdio>

#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"

namespace {

// The units these calls' lines name, as the log has always named them.
constexpr const char *kQueryUnit = "kavparam.cpp";
constexpr const char *kTraceUnit = "kavgaincurve.cpp";

// The name of control number `i` in the control-name table, or "index error" for a number it
// has no entry for.
const char *ControlName(int i) {
  return i >= 0 && static_cast<size_t>(i) < control_id_names.size() ? control_id_names[i] : "index error";
}

}  // namespace

std::optional<CONTROL_ID> kavrin_control_of(int number, const char *file, const char *func) {
  if ((number >= 0 && number <= CONTROL_MAX_ID) || (number >= CONTROL_AUTOWHITEBALANCE && number <= CONTROL_HDR_showKB))
    return static_cast<CONTROL_ID>(number);
  char text[64];
  snprintf(text, sizeof text, "no control has the number %d", number);
  LogLastError(file, func, text);
  return std::nullopt;
}

extern "C" {

KAVRIN_API uint32_t IsKAVRINControlAvailable(void *handle, CONTROL_ID passed) {
  const int number = kavrin_control_number(passed);
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | IsKAVRINControlAvailable | START | controlID = %d", number);
  const std::optional<CONTROL_ID> id = kavrin_control_of(number, kQueryUnit, __func__);
  if (!id) return KAVRIN_ERROR;
  CameraRef cam = kavrin_find_camera(handle, kQueryUnit, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (kavrin_camera_ready(cam)) {
    try {
      ret = cam->IsChipHasFunction(*id);
    } catch (...) {
      LogLastError(kQueryUnit, __func__, "unexpected error");
    }
    if (is_test_sdk) KAVRINGetDebugControlIDAvailable(*id, ret == 0);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|IsKAVRINControlAvailable| CONTROL_ID=%d return value=%d", number,
                    static_cast<int>(ret));
  return ret;
}

// The traces name any number they are given, a control's or not; they never convert it.
KAVRIN_API void KAVRINGetDebugControlID(CONTROL_ID passed, bool withValue, bool isSet, double value) {
  const int i = kavrin_control_number(passed);
  if (!withValue) {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] ", kTraceUnit, __func__, i, ControlName(i));
  } else {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] = [%s %f]", kTraceUnit, __func__, i, ControlName(i),
                      isSet ? "set" : "get", value);
  }
}

KAVRIN_API void KAVRINGetDebugControlIDAvailable(CONTROL_ID passed, bool available) {
  const int i = kavrin_control_number(passed);
  if (i > CONTROL_MAX_ID || i < 0) {
    OutputDebugPrintf(4, "|%s|%s [%d] index error = [? available]", kTraceUnit, __func__, i);
  } else if (available) {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] = [+ available]", kTraceUnit, __func__, i, ControlName(i));
  } else {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] = [- not available]", kTraceUnit, __func__, i, ControlName(i));
  }
}

}  // extern "C"
