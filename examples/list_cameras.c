/* The main job of the SDK from a user's side: say which SDK this is. */
#include <stdio.h>

#include "kavrin.h"

int main(void) {
  uint32_t year = 0, month = 0, day = 0, sub = 0;
  GetKAVRINSDKVersion(&year, &month, &day, &sub);
  printf("kavrin SDK %u.%u.%u.%u (build %u)\n", year, month, day, sub, GetKAVRINSDKBuildVersion());
  return 0;
}
