// Which controls a camera has: the capability query IsKAVRINControlAvailable, which the
// parameter, capture, burst, storage and gain-model calls ask before they use a control, and
// the two test-mode traces that name a control by its symbolic name (kavcontrol.h). Nothing
// here calls another exported call: the calls that ask them stand above.
//
// No call takes a lock.
#include "api/kavcontrol.h"

#include <cstddef>

#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"

namespace {

// The units these calls' lines name, as the log has always named them.
constexpr const char *kQueryUnit = "kavparam.cpp";
constexpr const char *kTraceUnit = "kavgaincurve.cpp";

// The name of `id` in the control-name table, or "index error" for an id it has no entry for.
const char *ControlName(CONTROL_ID id) {
  const int i = static_cast<int>(id);
  return i >= 0 && static_cast<size_t>(i) < control_id_names.size() ? control_id_names[i] : "index error";
}

}  // namespace

extern "C" {

KAVRIN_API uint32_t IsKAVRINControlAvailable(void *handle, CONTROL_ID id) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | IsKAVRINControlAvailable | START | controlID = %d", static_cast<int>(id));
  CameraRef cam = kavrin_find_camera(handle, kQueryUnit, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (kavrin_camera_ready(cam)) {
    try {
      ret = cam->IsChipHasFunction(id);
    } catch (...) {
      LogLastError(kQueryUnit, __func__, "unexpected error");
    }
    if (is_test_sdk) KAVRINGetDebugControlIDAvailable(id, ret == 0);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|IsKAVRINControlAvailable| CONTROL_ID=%d return value=%d", static_cast<int>(id),
                    static_cast<int>(ret));
  return ret;
}

KAVRIN_API void KAVRINGetDebugControlID(CONTROL_ID id, bool withValue, bool isSet, double value) {
  const int i = static_cast<int>(id);
  if (!withValue) {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] ", kTraceUnit, __func__, i, ControlName(id));
  } else {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] = [%s %f]", kTraceUnit, __func__, i, ControlName(id),
                      isSet ? "set" : "get", value);
  }
}

KAVRIN_API void KAVRINGetDebugControlIDAvailable(CONTROL_ID id, bool available) {
  const int i = static_cast<int>(id);
  if (i > CONTROL_MAX_ID || i < 0) {
    OutputDebugPrintf(4, "|%s|%s [%d] index error = [? available]", kTraceUnit, __func__, i);
  } else if (available) {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] = [+ available]", kTraceUnit, __func__, i, ControlName(id));
  } else {
    OutputDebugPrintf(4, "|%s|%s [%d] [%s] = [- not available]", kTraceUnit, __func__, i, ControlName(id));
  }
}

}  // extern "C"
