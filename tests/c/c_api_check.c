/* A C program that uses the SDK as a C caller would: it checks the version calls,
 * the control identifiers, the card list record and the last-error text through the
 * C header alone. */
#include <stdio.h>
#include <string.h>

#include "kavrin.h"

int main(void) {
  uint32_t y = 0, m = 0, d = 0, s = 0;
  if (GetKAVRINSDKVersion(&y, &m, &d, &s) != KAVRIN_SUCCESS) return 1;
  uint32_t build = GetKAVRINSDKBuildVersion();
  printf("%u %u %u %u %u\n", y, m, d, s, build);
  if (!(y == 25 && m == 9 && d == 29 && s == 10 && build == 15848)) return 1;

  CONTROL_ID id = CONTROL_HDR_showKB;
  if (id != 1033 || CONTROL_MAX_ID != 94 || KAVRINParam_On != 1) return 1;

  /* The card list record as C sees it; no card is counted before the start. */
  fpga_info_list cards;
  memset(&cards, 0, sizeof cards);
  if (sizeof cards.name[0] != FPGA_NAME_LEN || sizeof cards.id / sizeof cards.id[0] != FPGA_MAX_CARDS) return 1;
  if (KAVRIN_fpga_list(&cards) != 0 && cards.num_fpgas != 0) return 1;
  uint32_t card_count = 99;
  if (GetKAVRINPCIECardNum(&card_count) != KAVRIN_SUCCESS || card_count != 0) return 1;

  EnableKAVRINMessage(false);
  OutputKAVRINDebug("KAVRIN|C_API_CHECK|main|logging from C");
  return strcmp(GetKAVRINLastError(), "No Error Info Or Unrecorded Error Info") == 0 ? 0 : 1;
}
