/* The main job of the SDK from a user's side: list the attached cameras, each with its
 * identifier and model, or say that none is attached. */
#include <stdio.h>

#include "kavrin.h"

int main(void) {
  /* The SDK echoes its log lines to standard error unless told otherwise. */
  EnableKAVRINMessage(false);
  uint32_t year = 0, month = 0, day = 0, sub = 0;
  GetKAVRINSDKVersion(&year, &month, &day, &sub);
  printf("kavrin SDK %u.%u.%u.%u (build %u)\n", year, month, day, sub, GetKAVRINSDKBuildVersion());

  InitKAVRINResource();
  uint32_t count = ScanKAVRIN();
  if (count == 0) {
    printf("No camera attached.\n");
    ReleaseKAVRINResource();
    return 0;
  }
  printf("%u camera%s attached:\n", count, count == 1 ? "" : "s");
  for (uint32_t i = 0; i < count; ++i) {
    char id[32] = {0};
    char model[32] = {0};
    if (GetKAVRINId(i, id) != KAVRIN_SUCCESS) {
      printf("  %u: not listed (%s)\n", i, GetKAVRINLastError());
      continue;
    }
    if (GetKAVRINModel(id, model) != KAVRIN_SUCCESS) snprintf(model, sizeof model, "unknown");
    printf("  %u: %s  model %s\n", i, id, model);
  }
  ReleaseKAVRINResource();
  return 0;
}
