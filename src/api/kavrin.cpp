// Library start and release, and the version queries.
#include "kavrin.h"

#include "api/kavlog.h"

namespace {
// These four are handed out as plain numbers, without padding: the version query logs them as "25
// 9 29 10".
constexpr uint32_t kVersionYear = 25;
constexpr uint32_t kVersionMonth = 9;
constexpr uint32_t kVersionDay = 29;
constexpr uint32_t kVersionSub = 10;
constexpr uint32_t kBuildRevision = 15848;
}  // namespace

extern "C" {

// Each output is optional: a null pointer is skipped and the others are still filled, so the
// answer is KAVRIN_SUCCESS for every call.
KAVRIN_API uint32_t GetKAVRINSDKVersion(uint32_t *year, uint32_t *month, uint32_t *day, uint32_t *subday) {
  if (year) *year = kVersionYear;
  if (month) *month = kVersionMonth;
  if (day) *day = kVersionDay;
  if (subday) *subday = kVersionSub;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSDKVersion|%d %d %d %d", kVersionYear, kVersionMonth, kVersionDay,
                    kVersionSub);
  return KAVRIN_SUCCESS;
}

// The return value is the revision itself, 15848, not a status code to hold against
// KAVRIN_SUCCESS.
KAVRIN_API uint32_t GetKAVRINSDKBuildVersion(void) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSDKBuildVersion| SDK_SVN_REVISION: %d", kBuildRevision);
  return kBuildRevision;
}

}  // extern "C"
