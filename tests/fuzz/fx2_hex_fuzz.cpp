// Fuzz harness of the Intel HEX checks: any text, as a file would hold it.
// A text that passes gives records that, written back as HEX, read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/fx2_hex.h"

using namespace kavdisc;

namespace {

std::string Write(const Fx2HexImage &image) {
  std::string text;
  char digits[8];
  for (const Fx2Record &r : image.records) {
    unsigned sum = unsigned(r.data.size()) + (r.address >> 8) + (r.address & 0xFF);
    snprintf(digits, sizeof digits, ":%02X%04X", unsigned(r.data.size()), unsigned(r.address));
    text += digits;
    text += "00";
    for (uint8_t b : r.data) {
      snprintf(digits, sizeof digits, "%02x", b);  // lower case on purpose: both are read
      text += digits;
      sum += b;
    }
    snprintf(digits, sizeof digits, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += digits;
  }
  return text + ":00000001FF\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  Fx2Record record;
  const char *why = nullptr;
  if (fx2_parse_hex_line(text, record, &why) == Fx2Line::Bad && why == nullptr) abort();

  Fx2HexImage image;
  Fx2HexError error;
  if (!fx2_parse_hex(text, image, error)) {
    if (error.line == 0 || error.why == nullptr || error.why[0] == '\0') abort();
    return 0;
  }
  for (const Fx2Record &r : image.records)
    if (r.data.size() > 255) abort();
  Fx2HexImage again;
  if (!fx2_parse_hex(Write(image), again, error)) abort();
  if (again.records.size() != image.records.size()) abort();
  for (size_t i = 0; i < image.records.size(); ++i)
    if (again.records[i].address != image.records[i].address || again.records[i].data != image.records[i].data)
      abort();
  return 0;
}
