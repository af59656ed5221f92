// The exported logging calls: level, echo, test mode, log file and the last error. The
// logging itself is in core/kavlog.cpp.
#include <cstdint>
#include <functional>
#include <string>

#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {
// The unit these calls' start lines name, as the log has always named it.
constexpr const char *kLogUnit = "kavlog.cpp";
}  // namespace

extern "C" {

KAVRIN_API void OutputKAVRINDebug(const char *text) {
  if (text == nullptr) return;
  OutputDebugPrintf(4, "%s", text);
}

KAVRIN_API void SetKAVRINLogLevel(uint8_t level) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", kLogUnit, __func__);
  gl_msgLevel = level;
}

KAVRIN_API void EnableKAVRINMessage(bool enable) {
  OutputDebugPrintf(4, "KAVRIN||EnableKAVRINMessage| set gl_msgEnable from:  %d  to: %d", int(gl_msgEnable), int(enable));
  // One store, so that no other thread's line slips through a moment of "off".
  gl_msgEnable = enable || gl_msgEnable_force;
  if (gl_msgEnable_force) {
    OutputDebugPrintf(4, "KAVRIN||EnableKAVRINMessage| set gl_msgEnable from:  %d  to: %d  by [gl_msgEnable_force]", 1,
                      int(enable));
  }
}

KAVRIN_API void EnableKAVRINMessageTest(bool enable) {
  OutputDebugPrintf(4, "KAVRIN||EnableKAVRINMessageTest| set is_test_sdk from:  %d  to: %d", int(is_test_sdk),
                    int(enable));
  is_test_sdk = enable;
}

KAVRIN_API void set_histogram_equalization(bool enable) {
  OutputDebugPrintf(4, "KAVRIN||EnableKAVRINMessageTest| set histogram_equalization from:  %d  to: %d",
                    int(histogram_equalization), int(enable));
  histogram_equalization = enable;
}

KAVRIN_API void EnableKAVRINLogFile(bool enable) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", kLogUnit, __func__);
  gl_logEnable = enable;
}

KAVRIN_API void SetKAVRINLogPath(const char *path) { SetLogFilePath(path); }

KAVRIN_API const char *GetKAVRINLastError(void) { return GetLastErrorInfo(); }

}  // extern "C"

KAVRIN_API void SetKAVRINLogFunction(std::function<void(const std::string &)> hook) {
  SetDebugLogFunction(std::move(hook));
}
