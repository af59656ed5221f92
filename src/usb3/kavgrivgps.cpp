// The GPS time-stamp header: calendar time, positions, the raw block and the log report.
#include "usb3/kavgrivgps.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "camera/kavbase.h"
#include "core/kavlog.h"

namespace {

constexpr uint16_t kEpochYear = 1995, kEpochMonth = 10, kEpochDay = 10;
// The last year get_UTC reaches; the first day of the year after it answers -1.
constexpr uint16_t kLastYear = 2095;

constexpr uint16_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month must be 1 to 12, since it indexes the table directly; get_UTC wraps month 13 to 1
// before it asks again.
uint16_t DaysOfMonth(uint16_t month, uint16_t year) {
  return month == 2 && isLeapYear(year) ? 29 : kMonthDays[month - 1];
}

// The models whose frames begin with the long window, and those of them whose live frames
// carry the receiver's raw block.
constexpr uint16_t kLongWindowPids[] = {0xC991, 0xD992, 0xC993, 0xC175, 0xC551, 0xC254};
// 0xC993 is absent here but has the long window, so WindowBytes answers 1024 for it while
// LogsRawBlock answers false.
constexpr uint16_t kRawBlockPids[] = {0xC991, 0xD992, 0xC175, 0xC551, 0xC254};

bool Listed(std::span<const uint16_t> pids, uint16_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

constexpr uint32_t kHemisphereMark = 1000000000;

// Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a signed
// int. The caller guarantees four readable bytes.
uint32_t Be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One report line "KAVRIN|<file>|<function>|GPS|<text>".
__attribute__((format(printf, 2, 3))) void Line(const kavgrivgps::LogOptions &o, const char *format, ...) {
  // Longer text is cut to 255 characters and stays terminated.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  OutputDebugPrintf(4, "KAVRIN|%s|%s|GPS|%s", o.file, o.function, text);
}

}  // namespace

bool isLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int get_UTC(uint64_t seconds, drive_time *out) {
  // The time of day comes straight from the count and is final before the date is walked: 90061
  // seconds are one day and 01:01:01, so the result is 1995-10-11 01:01:01.
  drive_time t{kEpochYear, kEpochMonth, kEpochDay, static_cast<uint16_t>(seconds / 3600 % 24),
               static_cast<uint16_t>(seconds / 60 % 60), static_cast<uint16_t>(seconds % 60)};
  // Day by day: the loop ends at the year limit, so a huge count costs no more than a century.
  for (uint64_t days = seconds / 86400; days > 0; --days) {
    // The day is raised first and then compared with the month it was in: 22 days after October 10
    // it reaches 32, which exceeds 31 and becomes November 1.
    if (++t.day <= DaysOfMonth(t.month, t.year)) continue;
    t.day = 1;
    if (++t.month <= 12) continue;
    t.month = 1;
    // Reached only on stepping from December 31, 2095, so the date handed out is January 1, 2096,
    // whatever number of days remains.
    if (++t.year > kLastYear) {
      if (out) *out = t;
      return -1;
    }
  }
  if (out) *out = t;
  return 0;
}

namespace kavgrivgps {

size_t WindowBytes(uint16_t pid) { return Listed(kLongWindowPids, pid) ? kLongWindowBytes : kHeaderBytes; }

bool LogsRawBlock(uint16_t pid) { return Listed(kRawBlockPids, pid); }

// The sign applies to the finished sum, so a position less than one degree south or west keeps its
// sign although degrees is 0.
double Position::value() const {
  const double v = degrees + (minutes + fraction) / 60.0;
  return negative ? -v : v;
}

// Degrees, then two digits of minutes, then `unit` parts of a minute; above the mark, the
// southern or western hemisphere.
static Position DecodeDigits(uint32_t value, uint32_t unit) {
  // Latitude 1313012345 with unit 100000 is above the mark, so negative; the rest splits into 31
  // degrees, 30 minutes and 0.12345, about -31.50206 in value(). The mark is a multiple of unit *
  // 100 for both units, so minutes and fraction need no removal of it.
  Position p;
  p.negative = value > kHemisphereMark;
  p.degrees = value % kHemisphereMark / (unit * 100);
  p.minutes = value % (unit * 100) / unit;
  p.fraction = (value % unit) / static_cast<double>(unit);
  return p;
}

Position DecodeLatitude(uint32_t value) { return DecodeDigits(value, 100000); }

// One digit fewer in the fraction leaves room for three digits of degrees: 121281234 gives 121
// degrees, 28 minutes and 0.1234.
Position DecodeLongitude(uint32_t value) { return DecodeDigits(value, 10000); }

RawBlock FindRawBlock(std::span<const uint8_t> window, const std::function<void(size_t)> &on_match) {
  RawBlock block;
  if (window.size() < kRawPrefixBytes) return block;
  const size_t last = window.size() - kRawPrefixBytes;  // the last position whose prefix fits
  // The search goes on after a match, so a later marker replaces an earlier one. Stopping at last
  // keeps the four length bytes inside the window.
  for (size_t p = kRawSearchFrom; p <= last; ++p) {
    if (std::memcmp(window.data() + p, kRawMarker, sizeof kRawMarker) != 0) continue;
    if (on_match) on_match(p);
    block.position = p;
  }
  const uint64_t length = Be32(window.data() + block.position + 4);
  // last - position is the room behind the prefix: in a 1024-byte window with the marker at 100,
  // last is 1016 and at most 916 bytes remain, ending exactly at 1024.
  block.length = static_cast<size_t>(std::min<uint64_t>(length, last - block.position));
  return block;
}

void LogHeader(std::span<const uint8_t> window, const LogOptions &o) {
  // The zeroed copy gives ReadGPSHeader a full 44 bytes even when the window is shorter.
  uint8_t bytes[kHeaderBytes] = {};
  std::memcpy(bytes, window.data(), std::min(window.size(), kHeaderBytes));
  const GPSHeader g = ReadGPSHeader(bytes);
  Line(o, "seqNumber:%d", static_cast<int>(g.seqNumber));
  Line(o, "tempNumber:%d", g.tempNumber);
  Line(o, "width:%d", g.width);
  Line(o, "height:%d", g.height);
  Line(o, "latitude:%d", static_cast<int>(g.latitude));
  Line(o, "longitude:%d", static_cast<int>(g.longitude));
  Line(o, "start flag sec us:%d %d %d", g.start_flag, static_cast<int>(g.start_sec), static_cast<int>(g.start_us));
  Line(o, "end_flag sec us:%d %d %d", g.end_flag, static_cast<int>(g.end_sec), static_cast<int>(g.end_us));
  Line(o, "now_flag sec us:%d %d %d", g.now_flag, static_cast<int>(g.now_sec), static_cast<int>(g.now_us));
  const double exposure = GPSExposureUs(g);
  if (o.status) {
    Line(o, "exptime:%f", exposure);
    Line(o, "mac_clock : %d", static_cast<int>(g.mac_clock));
  }
  if (o.utc) {
    const std::pair<const char *, uint32_t> stamps[] = {
        {"start time", g.start_sec}, {"end time", g.end_sec}, {"now time", g.now_sec}};
    for (const auto &[name, sec] : stamps) {
      drive_time t{};
      get_UTC(sec, &t);  // a date from 2096 on is logged as far as it was counted
      Line(o, "%s:%d-%d-%d %d.%d.%d", name, t.year, t.month, t.day, t.hour, t.minute, t.second);
    }
  }
  if (o.status) {
    if (g.start_flag != kGPSLockedFlag) Line(o, "ERROR : NOT LOCKED");
    if (g.mac_clock == kGPSNoPulseClock) Line(o, "ERROR : Missing PPS Signal");
    // Both values are in microseconds, and a difference of exactly 100000 is not reported. camtime
    // defaults to 0, so a caller that leaves status on has to set it for the comparison to mean
    // anything.
    if (std::fabs(exposure - o.camtime) > kExposureToleranceUs) Line(o, "ERROR : Exposure error exceed 100ms");
  }
  if (o.raw_block) {
    const std::span<const uint8_t> searched = window.first(std::min(window.size(), kLongWindowBytes));
    const RawBlock block =
        FindRawBlock(searched, [&o](size_t p) { Line(o, "raw head position: %d", static_cast<int>(p)); });
    Line(o, "raw data length: %d", static_cast<int>(block.length));
    // The same limit at which FindRawBlock returns early; below it, the data pointer would lie
    // past the end of the window.
    if (searched.size() >= kRawPrefixBytes) {
      OutputDebugPrintf(4, "-----start of raw data-------");
      // The block has no terminator, so the precision bounds the print; a zero byte within it ends
      // the text sooner.
      OutputDebugPrintf(4, "%.*s", static_cast<int>(block.length),
                        reinterpret_cast<const char *>(searched.data() + block.position + kRawPrefixBytes));
    }
  }
}

namespace {
constexpr uint8_t kLedCalModeRequest = 0xD9, kLedCalRequest = 0xDA, kVcxoRequest = 0xDD;
constexpr uint16_t kVcxoBits = 0x0FFF;
}  // namespace

uint32_t SendLedCalMode(KAVBASE &cam, void *handle, uint8_t mode) {
  uint8_t data = 0;
  return cam.VendRequestWrite(handle, kLedCalModeRequest, mode, 0, 1, &data);
}

// Position 0x01020304 fills data bytes 4 to 7 with 1, 2, 3 and 4.
uint32_t SendLedCal(KAVBASE &cam, void *handle, uint32_t position, uint8_t width) {
  uint8_t data[8] = {0, 0, 0, 0, static_cast<uint8_t>(position >> 24), static_cast<uint8_t>(position >> 16),
                     static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position)};
  return cam.VendRequestWrite(handle, kLedCalRequest, width, 0, sizeof data, data);
}

uint32_t SendVcxoFreq(KAVBASE &cam, void *handle, uint16_t freq) {
  // Higher bits are dropped, not rejected: 0x1ABC becomes 0x0ABC and is sent as 0x0A, 0xBC.
  const uint16_t word = freq & kVcxoBits;
  uint8_t data[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  return cam.VendRequestWrite(handle, kVcxoRequest, 0, 0, sizeof data, data);
}

void PlaceMarker(KAVBASE &cam, void *handle, uint8_t is_slave, uint32_t position, uint8_t width, bool marker_b) {
  if (is_slave > 1) return;
  const bool slave = is_slave == 1;
  // The mode is 1 when exactly one of slave and marker_b is true, else 2; it goes out before the
  // pulse it applies to.
  cam.SetGPSLedCalMode(handle, slave != marker_b ? 1 : 2);
  cam.SetGPSLedCal(handle, position, width);
}

}  // namespace kavgrivgps
