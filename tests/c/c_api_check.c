/* A C program that uses the SDK as a C caller would: it checks the version calls,
 * the control identifiers, the card list record, the log and last-error calls, the
 * refusal of control numbers outside CONTROL_ID and the shared helpers through the C
 * header alone. */
#include <limits.h>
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
  if (strcmp(GetKAVRINLastError(), "No Error Info Or Unrecorded Error Info") != 0) return 1;
  /* Without the card driver the list stays empty, and the call says why. */
  if (KAVRIN_fpga_list(&cards) != 0 &&
      (cards.num_fpgas != 0 || strcmp(GetKAVRINLastError(), "the card driver cannot be reached") != 0))
    return 1;
  uint32_t card_count = 99;
  if (GetKAVRINPCIECardNum(&card_count) != KAVRIN_SUCCESS || card_count != 0) return 1;

  EnableKAVRINMessage(false);
  OutputKAVRINDebug("KAVRIN|C_API_CHECK|main|logging from C");
  OutputDebugPrintf(4, "KAVRIN|C_API_CHECK|main|%s %d", "printf-style from C", 4);
  SetKAVRINAutoDetectCamera(true);
  PutLastErrorInfo("stored from C");
  if (strcmp(GetLastErrorInfo(), "stored from C") != 0 || strcmp(GetKAVRINLastError(), "stored from C") != 0) return 1;

  /* C converts any int to CONTROL_ID without a check: a number outside its two ranges is
   * refused by each call that takes one, before the handle is looked at, and named in the
   * last error; the traces only log it. */
  static const int no_control[] = {-1, 95, 1023, 1034, INT_MAX};
  for (size_t i = 0; i < sizeof no_control / sizeof no_control[0]; ++i) {
    const int n = no_control[i];
    char why[48], name[20];
    double lo = 0, hi = 0, step = 0;
    snprintf(why, sizeof why, "no control has the number %d", n);
    if (IsKAVRINControlAvailable(NULL, n) != KAVRIN_ERROR || strcmp(GetKAVRINLastError(), why) != 0) return 1;
    if (GetKAVRINControlName(NULL, n, name) != KAVRIN_ERROR || strcmp(GetKAVRINLastError(), why) != 0) return 1;
    if (SetKAVRINParam(NULL, n, 1.0) != KAVRIN_ERROR || strcmp(GetKAVRINLastError(), why) != 0) return 1;
    if (GetKAVRINParam(NULL, n) != 4294967295.0 || strcmp(GetKAVRINLastError(), why) != 0) return 1;
    if (GetKAVRINParamMinMaxStep(NULL, n, &lo, &hi, &step) != KAVRIN_ERROR || strcmp(GetKAVRINLastError(), why) != 0)
      return 1;
    KAVRINGetDebugControlID(n, true, true, 1.0);
    KAVRINGetDebugControlIDAvailable(n, true);
  }

  /* The helpers: byte extraction, bit reversal, the CRC forms and the byte sum. */
  if (MSB(0x1234) != 0x12 || LSB(0x1234) != 0x34) return 1;
  if (MSB3(0x12345678u) != 0x12 || MSB2(0x12345678u) != 0x34 || MSB1(0x12345678u) != 0x56 ||
      MSB0(0x12345678u) != 0x78)
    return 1;
  if (ReverseBits(1, 32) != 0x80000000ul || ReverseBits(3, 4) != 12) return 1;
  const unsigned char check[] = "123456789";
  if (crc32_bit(check, 9) != 0xCBF43926u || crc32_from_table(check, 9) != 0xCBF43926u) return 1;
  if (crc32b(check, 9) != 0x0376E6E7u || do_crc(check, 9) != 0x0376E6E7u || do_crc_table(check, 9) != 0x0376E6E7u)
    return 1;
  if (do_crc_table_pcie(check, 0) != 0xFFFFFFFFu) return 1;
  const unsigned char bytes[] = {1, 2, 3};
  return crc32_add(bytes, 3) == 6 ? 0 : 1;
}
