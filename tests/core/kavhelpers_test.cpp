/*
 * Checks the byte, bit, checksum, date, text and GPS header helpers against fixed expected values,
 * largely in tables of cases walked by a loop. HeaderBuilder and SampleHeader lay out header bytes
 * by hand, so the reading code is tested without a writer from the library. The header tests go
 * from the raw fields of ReadGPSHeader to the outputs of GPSInfo and the lines of TraceGPSHeader,
 * whose log text is read from captured standard error. Random data comes from generators with
 * fixed seeds, so a failure repeats.
 */
#include "core/kavhelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kavrin.h"

namespace {

const unsigned char *Bytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

TEST(ByteHelpers, ExtractTheBytesOfSixteenAndThirtyTwoBitValues) {
  EXPECT_EQ(MSB(0x1234), 0x12);
  EXPECT_EQ(LSB(0x1234), 0x34);
  // The number counts bytes from the low end: MSB3 is the highest byte of a 32-bit value and MSB0
  // the lowest.
  EXPECT_EQ(MSB3(0x12345678u), 0x12);
  EXPECT_EQ(MSB2(0x12345678u), 0x34);
  EXPECT_EQ(MSB1(0x12345678u), 0x56);
  EXPECT_EQ(MSB0(0x12345678u), 0x78);
}

TEST(ReverseBits, ReversesOnlyTheLowBits) {
  struct Case {
    unsigned long value;
    char n;
    unsigned long expected;
  };
  // n is the number of low bits that are mirrored. The rows include both ends of its range: 0
  // gives 0, and 64 moves bit 0 to bit 63, which needs an unsigned long of 64 bits.
  const Case cases[] = {
      {1, 32, 0x80000000ul},
      {0b0011, 4, 0b1100},
      {0xFF, 4, 0xF},  // bits above n are dropped
      {0xF0, 4, 0},
      {1, 0, 0},
      {1, 64, 1ul << 63},
      {0x12345678u, 32, 0x1E6A2C48u},
  };
  for (const Case &c : cases) EXPECT_EQ(ReverseBits(c.value, c.n), c.expected) << c.value << " n=" << int(c.n);
}

// Every form against its published check value on "123456789" and on no data.
TEST(Crc32, EachFormGivesItsStandardCheckValue) {
  const unsigned char *check = Bytes("123456789");
  struct Case {
    const char *name;
    // The functions differ in the type of their length, so lambdas without captures bring them to
    // this one pointer type.
    uint32_t (*crc)(const unsigned char *, int);
    uint32_t on_check;
    uint32_t on_empty;
  };
  // Two standards are covered. The first two rows invert the final value, so no data gives 0; the
  // other three do not, so no data gives the start value 0xFFFFFFFF.
  const Case cases[] = {
      {"crc32_bit", [](const unsigned char *d, int n) { return crc32_bit(d, unsigned(n)); }, 0xCBF43926u, 0},
      {"crc32_from_table", [](const unsigned char *d, int n) { return crc32_from_table(d, unsigned(n)); },
       0xCBF43926u, 0},
      {"crc32b", [](const unsigned char *d, int n) { return crc32b(d, unsigned(n)); }, 0x0376E6E7u, 0xFFFFFFFFu},
      {"do_crc", [](const unsigned char *d, int n) { return do_crc(d, n); }, 0x0376E6E7u, 0xFFFFFFFFu},
      {"do_crc_table", [](const unsigned char *d, int n) { return do_crc_table(d, n); }, 0x0376E6E7u,
       0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.crc(check, 9), c.on_check) << c.name;
    EXPECT_EQ(c.crc(check, 0), c.on_empty) << c.name;
  }
  // A negative length reads nothing.
  EXPECT_EQ(do_crc(check, -5), 0xFFFFFFFFu);
  EXPECT_EQ(do_crc_table(check, -5), 0xFFFFFFFFu);
}

// The bitwise and table forms of each standard must agree on any data, not only on the check string.
TEST(Crc32, BitwiseAndTableFormsAgreeOnRandomData) {
  std::mt19937 rng(7);
  for (int len : {1, 2, 15, 16, 17, 255, 1000}) {
    std::vector<unsigned char> data(static_cast<size_t>(len));
    for (auto &b : data) b = static_cast<unsigned char>(rng());
    EXPECT_EQ(crc32_bit(data.data(), unsigned(len)), crc32_from_table(data.data(), unsigned(len))) << len;
    EXPECT_EQ(crc32b(data.data(), unsigned(len)), do_crc_table(data.data(), len)) << len;
    EXPECT_EQ(do_crc(data.data(), len), do_crc_table(data.data(), len)) << len;
  }
}

// The length argument counts groups of 16 bytes, not bytes. Each group is taken from its byte 15
// down to its byte 0 while the groups keep their order, so the test builds that order by hand and
// runs the plain table form over it.
TEST(Crc32, PcieReplyFormIsTheMsbFirstFormOverEachGroupReversed) {
  std::mt19937 rng(11);
  std::array<unsigned char, 48> data{};
  for (auto &b : data) b = static_cast<unsigned char>(rng());
  // Three groups use all 48 bytes of the array; a larger count would read past it.
  for (int groups : {1, 3}) {
    std::vector<unsigned char> reversed;
    for (int g = 0; g < groups; ++g)
      for (int i = 15; i >= 0; --i) reversed.push_back(data[static_cast<size_t>(g * 16 + i)]);
    EXPECT_EQ(do_crc_table_pcie(data.data(), groups), do_crc_table(reversed.data(), int(reversed.size())))
        << groups;
  }
  EXPECT_EQ(do_crc_table_pcie(data.data(), 0), 0xFFFFFFFFu);
  EXPECT_EQ(do_crc_table_pcie(data.data(), -1), 0xFFFFFFFFu);
}

TEST(Crc32, AddIsAWrappingByteSum) {
  const unsigned char small[] = {1, 2, 3};
  EXPECT_EQ(crc32_add(small, 3), 6u);
  EXPECT_EQ(crc32_add(small, 0), 0u);
  // 0xFF * 16843010 = 2^32 + 254.
  std::vector<unsigned char> big(16843010u, 0xFF);
  // 16843009 bytes of 0xFF sum to exactly 2^32 - 1, so the one byte more is what makes the sum
  // wrap.
  EXPECT_EQ(crc32_add(big.data(), unsigned(big.size())), 254u);
}

// The offset is in hours and shifts the Julian date only. 90061 s is 1 day, 1 h, 1 min and 1 s:
// the clock outputs read 01:01:01, while the date with offset 8 lies 9 h, 1 min and 1 s into the
// day.
TEST(DecodeJS, CountsDaysFromJulianDate2450000Point5) {
  struct Case {
    unsigned int seconds;
    double offset;
    double jd;
    int hour, minute, second;
  };
  const Case cases[] = {
      {0, 0.0, 2450000.5, 0, 0, 0},
      {90061, 8.0, 2450001.5 + (1 + 3600.0 * 9 + 60) / 86400.0, 1, 1, 1},
      {86399, 0.0, 2450000.5 + 86399.0 / 86400.0, 23, 59, 59},
      {86400u * 10000u + 43200u, -1.5, 2460000.5 + (3600.0 * 10.5) / 86400.0, 12, 0, 0},
  };
  for (const Case &c : cases) {
    double jd = 0;
    // 99 is no valid hour, minute or second, so an output left unwritten fails the check.
    unsigned char h = 99, m = 99, s = 99;
    decodeJS(c.seconds, c.offset, jd, h, m, s);
    EXPECT_DOUBLE_EQ(jd, c.jd) << c.seconds;
    EXPECT_EQ(h, c.hour) << c.seconds;
    EXPECT_EQ(m, c.minute) << c.seconds;
    EXPECT_EQ(s, c.second) << c.seconds;
  }
}

// The search goes on behind the inserted text. An empty search text changes nothing, and an empty
// replacement deletes the matches.
TEST(ReplaceAll, ReplacesLeftToRightWithoutSearchingInsertedText) {
  struct Case {
    const char *text, *from, *to, *expected;
  };
  const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // the replacement holds the searched text: no endless growth
      {"a-a", "a", "ba", "ba-ba"},
      {"keep", "", "x", "keep"},
      {"{'t':1}", "'", "\"", "{\"t\":1}"},
      {"abcabc", "bc", "", "aa"},
      {"none", "z", "y", "none"},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    replaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text << " " << c.from << " -> " << c.to;
  }
}

// ---- GPS header ------------------------------------------------------------

struct HeaderBuilder {
  std::array<unsigned char, 64> b{};
  // Writes the low `bytes` bytes of v, highest first: 0xABCDEF in 3 bytes is shifted by 16, 8 and
  // 0 and stored as AB CD EF. Higher bits are dropped, and at + bytes must not pass 64. Answering
  // the builder itself lets calls be chained.
  HeaderBuilder &Be(size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
    return *this;
  }
};

// Neighbouring fields get different values, so a wrong offset or byte order shows. The end time is
// 10 s after the start. mac_clock has 3 bytes, so it must stay below 2^24.
HeaderBuilder SampleHeader(uint8_t start_flag, uint32_t mac_clock) {
  HeaderBuilder h;
  h.Be(0, 0x01020304u, 4)
      .Be(4, 0x25, 1)
      .Be(5, 1920, 2)
      .Be(7, 1080, 2)
      .Be(9, 0x11223344u, 4)
      .Be(13, 0x55667788u, 4)
      .Be(17, start_flag, 1)
      .Be(18, 90061, 4)
      .Be(22, 0xABCDEF, 3)
      .Be(25, 0x34, 1)
      .Be(26, 90071, 4)
      .Be(30, 0x123456, 3)
      .Be(33, 0x35, 1)
      .Be(34, 86400u * 3, 4)
      .Be(38, 0x0F0E0D, 3)
      .Be(41, mac_clock, 3);
  // Bytes past the fields must not matter.
  for (size_t i = 44; i < 64; ++i) h.b[i] = 0xEE;
  return h;
}

TEST(GPSHeader, FieldsAreReadBigEndianAtTheirOffsets) {
  HeaderBuilder h = SampleHeader(51, 1234567);
  GPSHeaderFields f = ReadGPSHeader(h.b.data());
  EXPECT_EQ(f.seqNumber, 0x01020304u);
  EXPECT_EQ(f.tempNumber, 0x25);
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.height, 1080);
  EXPECT_EQ(f.latitude, 0x11223344u);
  EXPECT_EQ(f.longitude, 0x55667788u);
  EXPECT_EQ(f.start_flag, 51);
  EXPECT_EQ(f.start_sec, 90061u);
  EXPECT_EQ(f.start_us, 0xABCDEFu);
  EXPECT_EQ(f.end_flag, 0x34);
  EXPECT_EQ(f.end_sec, 90071u);
  EXPECT_EQ(f.end_us, 0x123456u);
  EXPECT_EQ(f.now_flag, 0x35);
  EXPECT_EQ(f.now_sec, 86400u * 3);
  EXPECT_EQ(f.now_us, 0x0F0E0Du);
  EXPECT_EQ(f.mac_clock, 1234567u);
}

TEST(GPSInfo, GivesPositionSubSecondsAndJulianDatesFrom19951010) {
  HeaderBuilder h = SampleHeader(51, 1234567);
  double start = 0, end = 0, now = 0;
  char locked = 9, pulse = 9;
  unsigned int sus = 0, eus = 0, nus = 0, lat = 0, lon = 0;
  GPSInfo(h.b.data(), &start, &end, &now, &locked, &pulse, &sus, &eus, &nus, &lat, &lon);
  EXPECT_EQ(lat, 0x11223344u);
  EXPECT_EQ(lon, 0x55667788u);
  EXPECT_EQ(sus, 0xABCDEFu);
  EXPECT_EQ(eus, 0x123456u);
  EXPECT_EQ(nus, 0x0F0E0Du);
  // 90061 s after 1995-10-10 00:00 is day 1, 01:01:01; the dates carry the +8 h offset.
  EXPECT_DOUBLE_EQ(start, 2450001.5 + (1 + 3600.0 * 9 + 60) / 86400.0);
  EXPECT_DOUBLE_EQ(end, 2450001.5 + (11 + 3600.0 * 9 + 60) / 86400.0);
  // Three whole days leave no time of day, so only the 8 h offset remains. The sub-seconds are not
  // part of the dates; they come back through outputs of their own.
  EXPECT_DOUBLE_EQ(now, 2450003.5 + 8.0 / 24.0);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(pulse, 1);
}

TEST(GPSInfo, ReportsLockAndPulseAndWarnsOnlyAboutWhatIsMissing) {
  struct Case {
    uint8_t start_flag;
    uint32_t mac_clock;
    bool locked, pulse;
  };
  // The rows hold the four pairings of the two states. The pulse counts as present at 10000499 and
  // as missing at 10000500.
  const Case cases[] = {
      {51, 10000500, true, false},
      {50, 10000499, false, true},
      {51, 0, true, true},
      {0, 10000500, false, false},
  };
  for (const Case &c : cases) {
    HeaderBuilder h = SampleHeader(c.start_flag, c.mac_clock);
    char locked = 9, pulse = 9;
    testing::internal::CaptureStderr();
    // Outputs passed as null are skipped, so a caller can ask only for what it needs.
    GPSInfo(h.b.data(), nullptr, nullptr, nullptr, &locked, &pulse, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(locked, c.locked ? 1 : 0);
    EXPECT_EQ(pulse, c.pulse ? 1 : 0);
    // The warning must appear exactly when the state is missing, so a needless warning fails as
    // well.
    EXPECT_EQ(log.find("KAVRIN|KAVGRIVBASE|GetLiveFrame|GPS|Warning : NOT LOCKED") != std::string::npos, !c.locked)
        << log;
    EXPECT_EQ(log.find("KAVRIN|KAVGRIVBASE|GetLiveFrame|GPS|Warning : Missing PPS Signal") != std::string::npos,
              !c.pulse)
        << log;
  }
}

// A null header is refused instead of being read.
TEST(GPSInfo, NullHeaderWritesNothing) {
  double start = -1;
  char locked = 7;
  GPSInfo(nullptr, &start, nullptr, nullptr, &locked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(locked, 7);
}

TEST(GPSHeader, TestModeTraceShowsFieldsDatesAndExposure) {
  HeaderBuilder h;
  h.Be(0, 7, 4).Be(17, 51, 1).Be(18, 10, 4).Be(22, 5000, 3).Be(25, 51, 1).Be(26, 12, 4).Be(30, 15000, 3);
  h.Be(41, 10000500, 3);
  testing::internal::CaptureStderr();
  TraceGPSHeader(ReadGPSHeader(h.b.data()));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("KAVRIN|GPSInfo|GPS|seqNumber:7\n"), std::string::npos) << log;
  // 2 s plus (15000 - 5000) tenths of a microsecond.
  EXPECT_NE(log.find("KAVRIN|GPSInfo|GPS|exptime:2001000.000000\n"), std::string::npos) << log;
  // The date is 2450000.5 plus 10 s and the 8 h offset: 28810 / 86400 = 0.333449.
  EXPECT_NE(log.find("KAVRIN|GPSInfo|GPS|start flag sec us:51 10 5000  start_jd=2450000.833449\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("KAVRIN|GPSInfo|GPS|max_clock : 10000500\n"), std::string::npos) << log;
}

}  // namespace
