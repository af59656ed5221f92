/* A C program that uses the SDK as a C caller would: it checks the version calls. */
#include <stdio.h>

#include "kavrin.h"

int main(void) {
  uint32_t y = 0, m = 0, d = 0, s = 0;
  if (GetKAVRINSDKVersion(&y, &m, &d, &s) != KAVRIN_SUCCESS) return 1;
  uint32_t build = GetKAVRINSDKBuildVersion();
  printf("%u %u %u %u %u\n", y, m, d, s, build);
  return (y == 25 && m == 9 && d == 29 && s == 10 && build == 15848) ? 0 : 1;
}
