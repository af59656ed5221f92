/*
 * Turns Intel HEX text into records of address and bytes, stopping at the first bad line. The text
 * is cut at newlines, and each piece goes through the line parser, whose result decides whether a
 * record is appended, the line is skipped or reading ends. Records gathered before a bad line stay
 * in the image, so a caller must go by the return value.
 */
#include "discovery/fx2_hex.h"

namespace kavdisc {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of the two digits at `pos`; -1 when either is no hex digit. The caller makes
// sure that both are there.
int HexByte(std::string_view s, size_t pos) {
  const int hi = HexDigit(s[pos]);
  const int lo = HexDigit(s[pos + 1]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

Fx2Line fx2_parse_hex_line(std::string_view line, Fx2Record &out, const char **why) {
  // Gives the writes through `why` a target when the caller passes null.
  static const char *unused;
  if (why == nullptr) why = &unused;
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  if (line.empty()) return Fx2Line::Blank;
  if (line[0] != ':') {
    *why = "record does not start with ':'";
    return Fx2Line::Bad;
  }
  // ':' nn aaaa tt, then 2n data digits, then cc.
  constexpr size_t kHead = 9;
  if (line.size() < kHead + 2) {
    *why = "record too short";
    return Fx2Line::Bad;
  }
  const int n = HexByte(line, 1);
  const int addr_hi = HexByte(line, 3);
  const int addr_lo = HexByte(line, 5);
  const int type = HexByte(line, 7);
  if (n < 0 || addr_hi < 0 || addr_lo < 0 || type < 0) {
    *why = "not a hex digit";
    return Fx2Line::Bad;
  }
  // A 16-byte record takes 9 + 32 + 2 = 43 characters. The two comparisons with this length keep
  // the digit reads below inside the line.
  const size_t length = kHead + 2 * size_t(n) + 2;
  if (line.size() < length) {
    *why = "record shorter than its data length";
    return Fx2Line::Bad;
  }
  if (line.size() > length) {
    *why = "characters after the record checksum";
    return Fx2Line::Bad;
  }
  unsigned sum = unsigned(n + addr_hi + addr_lo + type);
  // `out` is filled before the data digits and checksum are checked, so use it only when the
  // result is Data.
  out.address = uint16_t(addr_hi << 8 | addr_lo);
  out.data.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    const int b = HexByte(line, kHead + 2 * size_t(i));
    if (b < 0) {
      *why = "not a hex digit";
      return Fx2Line::Bad;
    }
    out.data[size_t(i)] = uint8_t(b);
    sum += unsigned(b);
  }
  const int check = HexByte(line, length - 2);
  if (check < 0) {
    *why = "not a hex digit";
    return Fx2Line::Bad;
  }
  // For ":0100000001FE" the bytes add up to 01 + 01 + FE = 0x100, whose low byte is 0.
  if (((sum + unsigned(check)) & 0xFF) != 0) {
    *why = "record checksum mismatch";
    return Fx2Line::Bad;
  }
  if (type == 0x01) return Fx2Line::End;
  if (type != 0x00) {
    *why = "unsupported record type";
    return Fx2Line::Bad;
  }
  // An empty record at address 0 would wrap `last` to 0xFFFFFFFF, hence the test. Two bytes at
  // 0x3FFF end at 0x4000 and are refused; one byte there passes.
  if (n > 0) {
    const unsigned last = unsigned(out.address) + unsigned(n) - 1;
    if (last > 0xFFFF) {
      *why = "record runs past the end of the 64 KiB address space";
      return Fx2Line::Bad;
    }
    if (out.address <= kFx2InternalRamTop && last > kFx2InternalRamTop) {
      *why = "record spans the end of the internal RAM at 0x3FFF";
      return Fx2Line::Bad;
    }
  }
  return Fx2Line::Data;
}

bool fx2_take_hex_line(std::string_view line, Fx2HexImage &image, Fx2Line &stop, const char **why) {
  Fx2Record record;
  stop = fx2_parse_hex_line(line, record, why);
  if (stop == Fx2Line::Data) image.records.push_back(std::move(record));
  return stop == Fx2Line::Data || stop == Fx2Line::Blank;
}

bool fx2_parse_hex(std::string_view text, Fx2HexImage &out, Fx2HexError &error) {
  out.records.clear();
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // On a last line without a newline `end` is npos, and end + 1 would wrap to 0 and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    Fx2Line stop;
    const char *why = "";
    if (fx2_take_hex_line(line, out, stop, &why)) continue;
    if (stop == Fx2Line::End) return true;
    error = {number, why};
    return false;
  }
  return true;
}

}  // namespace kavdisc
