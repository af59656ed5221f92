// Byte helpers, the CRC-32 forms, GPS time decoding and text replacement.
#include "core/kavhelpers.h"

#include <array>

#include "core/kavlog.h"

namespace {

// The same polynomial in both bit orders: reversing the 32 bits of one constant gives the other.
// Which one applies depends on the shift direction, left with kPoly and right with kPolyReflected.
constexpr uint32_t kPoly = 0x04C11DB7u;
constexpr uint32_t kPolyReflected = 0xEDB88320u;

// Table of the reflected polynomial (entry 1 = 0x77073096).
constexpr std::array<uint32_t, 256> MakeReflectedTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kPolyReflected : c >> 1;
    t[i] = c;
  }
  return t;
}

// Most-significant-bit-first table (entry 1 = 0x04C11DB7).
constexpr std::array<uint32_t, 256> MakeMsbFirstTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    // The index sits in the top byte, so its bits leave at the high end. For index 1, seven shifts
    // bring the bit to 0x80000000 and the eighth drops it and leaves kPoly itself.
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ kPoly : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kReflectedTable = MakeReflectedTable();
constexpr std::array<uint32_t, 256> kMsbFirstTable = MakeMsbFirstTable();
// Checked while compiling: a wrong shift direction or polynomial in a table builder stops the
// build.
static_assert(kReflectedTable[1] == 0x77073096u);
static_assert(kMsbFirstTable[1] == 0x04C11DB7u);

// Gives the same result as a loop over MsbFirstStep, without the table. With length 0 it returns
// the start value and never reads data.
uint32_t MsbFirstBitwise(const unsigned char *data, unsigned long length) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned long i = 0; i < length; ++i) {
    c ^= static_cast<uint32_t>(data[i]) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ kPoly : c << 1;
  }
  return c;
}

// The byte leaving the top of h, combined with b, picks the table entry, and the other 24 bits
// move up. With h = 0xFFFFFFFF and b = 0xFF the index is 0 and the result is 0xFFFFFF00.
inline uint32_t MsbFirstStep(uint32_t h, unsigned char b) { return (h << 8) ^ kMsbFirstTable[(b ^ (h >> 24)) & 0xFFu]; }

uint32_t Be32(const unsigned char *p) {
  // The casts come before the shifts because a plain byte is promoted to signed int, where 0x80 <<
  // 24 does not fit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t Be24(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
uint16_t Be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

unsigned char MSB(unsigned short value) { return static_cast<unsigned char>(value >> 8); }
unsigned char LSB(unsigned short value) { return static_cast<unsigned char>(value); }
unsigned char MSB3(unsigned int value) { return static_cast<unsigned char>(value >> 24); }
unsigned char MSB2(unsigned int value) { return static_cast<unsigned char>(value >> 16); }
unsigned char MSB1(unsigned int value) { return static_cast<unsigned char>(value >> 8); }
unsigned char MSB0(unsigned int value) { return static_cast<unsigned char>(value); }

// Mirrors the low n bits: bit i - 1 moves to bit n - i, so value 1 with n = 8 gives 0x80. Bits at
// n and above are dropped, and n of zero or less gives 0.
unsigned long ReverseBits(unsigned long value, char n) {
  constexpr int kBits = static_cast<int>(sizeof(unsigned long) * 8);
  unsigned long result = 0;
  for (int i = 1; i <= n; ++i) {
    // Bits outside the value on either side have nothing to move.
    if (i - 1 >= kBits) break;
    if (n - i >= kBits) continue;
    if (value & (1ul << (i - 1))) result |= 1ul << (n - i);
  }
  return result;
}

// Takes each byte lowest bit first but shifts the register left, so the register is the mirror
// image of the one in crc32_from_table. The final reversal and complement make the two results
// equal.
uint32_t crc32_bit(const unsigned char *data, unsigned int length) {
  uint32_t a = 0xFFFFFFFFu;
  for (unsigned int i = 0; i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      uint32_t c = a << 1;
      if (a & 0x80000000u) c ^= kPoly;
      // When the outgoing bit and the data bit are both set, the two XORs cancel, which equals one
      // test on their difference.
      if ((data[i] >> bit) & 1u) c ^= kPoly;
      a = c;
    }
  }
  return ~static_cast<uint32_t>(ReverseBits(a, 32));
}

uint32_t crc32_from_table(const unsigned char *data, unsigned long length) {
  uint32_t h = 0xFFFFFFFFu;
  for (unsigned long i = 0; i < length; ++i) h = kReflectedTable[(data[i] ^ h) & 0xFFu] ^ (h >> 8);
  return ~h;
}

uint32_t crc32b(const unsigned char *data, unsigned long length) { return MsbFirstBitwise(data, length); }

uint32_t do_crc(const unsigned char *data, int length) {
  // A negative length must be clamped before the conversion, which would turn -1 into a huge
  // unsigned count.
  return MsbFirstBitwise(data, length > 0 ? static_cast<unsigned long>(length) : 0ul);
}

uint32_t do_crc_table(const unsigned char *data, int length) {
  uint32_t h = 0xFFFFFFFFu;
  for (int i = 0; i < length; ++i) h = MsbFirstStep(h, data[i]);
  return h;
}

// The length is a count of 16-byte groups, not bytes, so data must hold groups * 16 bytes. Two
// groups are fed as bytes 15 down to 0, then 31 down to 16.
uint32_t do_crc_table_pcie(const unsigned char *data, int groups) {
  uint32_t h = 0xFFFFFFFFu;
  for (int g = 0; g < groups; ++g) {
    const unsigned char *group = data + static_cast<size_t>(g) * 16;
    for (int i = 15; i >= 0; --i) h = MsbFirstStep(h, group[i]);
  }
  return h;
}

// The sum wraps modulo 2^32 and does not depend on byte order; bytes 1, 2 and 255 give 258.
uint32_t crc32_add(const unsigned char *data, unsigned int length) {
  uint32_t sum = 0;
  for (unsigned int i = 0; i < length; ++i) sum += data[i];
  return sum;
}

void decodeJS(unsigned int seconds, double hour_offset, double &julian_date, unsigned char &hour,
              unsigned char &minute, unsigned char &second) {
  julian_date = static_cast<double>(seconds / 86400u + 2450000u);
  // For 90061 seconds the day count is 1 and r is 3661, so the time is 01:01:01.
  unsigned int r = seconds % 86400u;
  hour = static_cast<unsigned char>(r / 3600u);
  r %= 3600u;
  minute = static_cast<unsigned char>(r / 60u);
  second = static_cast<unsigned char>(r % 60u);
  // Julian days begin at noon, so the added half day moves the base to midnight. 90061 seconds
  // with an offset of 8 give 2450001.5 + 32461 / 86400, about 2450001.8757, while hour stays 1.
  julian_date = (julian_date + 0.5) + (second + 3600.0 * (hour + hour_offset) + 60.0 * minute) / 3600.0 / 24.0;
}

// Fields are assembled byte by byte, so the odd offsets need no alignment and the host's byte
// order does not matter.
GPSHeaderFields ReadGPSHeader(const unsigned char *h) {
  GPSHeaderFields f{};
  f.seqNumber = Be32(h + 0);
  f.tempNumber = h[4];
  f.width = Be16(h + 5);
  f.height = Be16(h + 7);
  f.latitude = Be32(h + 9);
  f.longitude = Be32(h + 13);
  f.start_flag = h[17];
  f.start_sec = Be32(h + 18);
  f.start_us = Be24(h + 22);
  f.end_flag = h[25];
  f.end_sec = Be32(h + 26);
  f.end_us = Be24(h + 30);
  f.now_flag = h[33];
  f.now_sec = Be32(h + 34);
  f.now_us = Be24(h + 38);
  f.mac_clock = Be24(h + 41);
  return f;
}

// A start of 10 s and 9999990 tenths with an end of 11 s and 10 tenths gives 1000000 - 999998 = 2
// microseconds. Both operands are widened before subtracting, since unsigned 32-bit subtraction
// would wrap.
double GPSExposureUs(const GPSHeaderFields &g) {
  const int64_t seconds = int64_t{g.end_sec} - int64_t{g.start_sec};
  const int64_t tenths = int64_t{g.end_us} - int64_t{g.start_us};
  return static_cast<double>(seconds) * 1000000.0 + static_cast<double>(tenths) / 10.0;
}

void TraceGPSHeader(const GPSHeaderFields &g) {
  double start_jd = 0, end_jd = 0, now_jd = 0;
  // Required by decodeJS but not printed; each call overwrites them.
  unsigned char hh, mm, ss;
  decodeJS(g.start_sec, kGPSHourOffset, start_jd, hh, mm, ss);
  decodeJS(g.end_sec, kGPSHourOffset, end_jd, hh, mm, ss);
  decodeJS(g.now_sec, kGPSHourOffset, now_jd, hh, mm, ss);
  const double exptime = GPSExposureUs(g);
  // The cast matches the %d format, so a value above 2147483647 shows as negative.
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|seqNumber:%d", static_cast<int>(g.seqNumber));
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|tempNumber:%d", g.tempNumber);
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|width:%d", g.width);
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|height:%d", g.height);
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|latitude:%d", static_cast<int>(g.latitude));
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|longitude:%d", static_cast<int>(g.longitude));
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|start flag sec us:%d %d %d  start_jd=%f", g.start_flag,
                    static_cast<int>(g.start_sec), static_cast<int>(g.start_us), start_jd);
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|end_flag sec us:%d %d %d    end_jd=%f", g.end_flag,
                    static_cast<int>(g.end_sec), static_cast<int>(g.end_us), end_jd);
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|now_flag sec us:%d %d %d    now_jd=%f", g.now_flag,
                    static_cast<int>(g.now_sec), static_cast<int>(g.now_us), now_jd);
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|exptime:%f", exptime);
  OutputDebugPrintf(4, "KAVRIN|GPSInfo|GPS|max_clock : %d", static_cast<int>(g.mac_clock));
}

// Both from and to are read again on each pass, so neither may refer to text itself.
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  // An empty string is found at every position, so the loop below would never end.
  if (from.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Stepping over the inserted text keeps a replacement that contains from, such as "a" by "aa",
    // from matching itself forever. Replacing "aa" by "b" in "aaa" gives "ba".
    pos += to.size();
  }
}
