// The GPS time-stamp header on plain inputs: calendar dates, positions, the exposure from two
// stamps, the receiver's raw block, and what the header report says in the log.
#include "usb3/kavgrivgps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"

namespace {

constexpr uint64_t kDay = 86400;

std::string Date(const drive_time &t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

GPSHeaderFields Locked() {
  GPSHeaderFields g{};
  g.seqNumber = 7;
  g.start_flag = g.end_flag = g.now_flag = kGPSLockedFlag;
  g.start_sec = 100;
  g.end_sec = 101;
  g.now_sec = 102;
  g.mac_clock = 10000000;
  return g;
}

std::string Line(const std::string &text) { return "KAVRIN|KAVGRIVBASE.CPP|GetLiveFrame|GPS|" + text; }

// Catches a calendar that miscounts month ends or leap days, a day count kept in 16 bits that
// wraps a large second count back to an early date, and a year limit off by one.
TEST(GpsTime, SecondCountsBecomeCalendarDates) {
  const struct {
    uint64_t seconds;
    const char *date;
    int result;
  } rows[] = {
      {0, "1995-10-10 00:00:00", 0},
      {kDay - 1, "1995-10-10 23:59:59", 0},
      {kDay, "1995-10-11 00:00:00", 0},
      {82 * kDay, "1995-12-31 00:00:00", 0},
      {83 * kDay + 3661, "1996-01-01 01:01:01", 0},
      {142 * kDay, "1996-02-29 00:00:00", 0},
      {143 * kDay, "1996-03-01 00:00:00", 0},
      {1603 * kDay, "2000-02-29 00:00:00", 0},
      {36608 * kDay - 1, "2095-12-31 23:59:59", 0},
      {36608 * kDay, "2096-01-01 00:00:00", -1},
      {4294967295ull, "2096-01-01 06:28:15", -1},
      {65536 * kDay, "2096-01-01 00:00:00", -1},  // 0 days in 16 bits
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.seconds);
    drive_time t{};
    EXPECT_EQ(get_UTC(row.seconds, &t), row.result);
    EXPECT_EQ(Date(t), row.date);
  }
  const struct {
    int year;
    bool leap;
  } years[] = {{2000, true}, {1900, false}, {1996, true}, {1995, false}, {2100, false}};
  for (const auto &y : years) EXPECT_EQ(isLeapYear(y.year), y.leap) << y.year;
}

// Catches a wrong digit split, a hemisphere mark read as degrees, or a sign on the wrong side.
TEST(GpsPosition, DecimalDigitsBecomeDegreesAndMinutes) {
  const struct {
    bool latitude;
    uint32_t value;
    bool negative;
    uint32_t degrees, minutes;
    double fraction;
  } rows[] = {
      {true, 1000000000u + 230000000u + 4500000u + 67890u, true, 23, 45, 0.6789},
      {true, 230000000u + 4500000u + 67890u, false, 23, 45, 0.6789},
      {true, 1000000000u, false, 0, 0, 0.0},  // the mark alone is not south
      {false, 1000000000u + 116000000u + 540000u + 3210u, true, 116, 54, 0.321},
      {false, 116000000u + 540000u + 3210u, false, 116, 54, 0.321},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.value);
    const kavgrivgps::Position p =
        row.latitude ? kavgrivgps::DecodeLatitude(row.value) : kavgrivgps::DecodeLongitude(row.value);
    EXPECT_EQ(p.negative, row.negative);
    EXPECT_EQ(p.degrees, row.degrees);
    EXPECT_EQ(p.minutes, row.minutes);
    EXPECT_NEAR(p.fraction, row.fraction, 1e-9);
    const double v = row.degrees + (row.minutes + row.fraction) / 60.0;
    EXPECT_NEAR(p.value(), row.negative ? -v : v, 1e-9);
  }
}

// Catches an exposure computed unsigned: an end whose sub-second part is below the start's,
// or an end before the start, must not wrap to a huge time.
TEST(GpsExposure, TheDifferenceOfTheStampsIsSigned) {
  const struct {
    uint32_t start_sec, start_us, end_sec, end_us;
    double us;
  } rows[] = {
      {100, 5000, 101, 5000, 1000000.0},
      {10, 9000000, 11, 1000000, 200000.0},
      {100, 0, 99, 5, -999999.5},
      {0, 0, 4294967295u, 0, 4294967295.0 * 1e6},
  };
  for (const auto &row : rows) {
    GPSHeaderFields g{};
    g.start_sec = row.start_sec;
    g.start_us = row.start_us;
    g.end_sec = row.end_sec;
    g.end_us = row.end_us;
    EXPECT_DOUBLE_EQ(GPSExposureUs(g), row.us);
  }
}

// Catches a search past the window's end, a length from the camera that reaches beyond the
// window (or wraps when added to the position), and a first match that wins over a later one.
TEST(GpsRawBlock, TheBlockIsFoundAndBoundedByItsWindow) {
  const GPSHeaderFields g = Locked();
  GPSHeaderFields wide = g;
  wide.width = 0x0102;  // bytes 4..7 read 0x00010200 as a length
  std::vector<uint8_t> twice = sim::GpsWindow(g, 1024, 300, "later", -1);
  {
    const std::vector<uint8_t> first = sim::GpsWindow(g, 1024, 100, "first");
    std::copy(first.begin() + 100, first.begin() + 113, twice.begin() + 100);
  }
  const struct {
    const char *what;
    std::vector<uint8_t> window;
    std::vector<size_t> matches;
    size_t position, length;
  } rows[] = {
      {"a block", sim::GpsWindow(g, 1024, 200, "$GPGGA"), {200}, 200, 6},
      {"the last of two", twice, {100, 300}, 300, 5},
      {"a length beyond the window", sim::GpsWindow(g, 1024, 900, "x", 0xFFFFFFFF), {900}, 900, 116},
      {"a length that wraps a 32-bit sum", sim::GpsWindow(g, 1024, 40, "x", 0xFFFFFFF0), {40}, 40, 976},
      {"the last position that holds the length", sim::GpsWindow(g, 1024, 1016, "", 5), {1016}, 1016, 0},
      {"no marker: the length at position 0", sim::GpsWindow(wide, 1024), {}, 0, 1016},
      {"a short window", sim::GpsWindow(g, 7), {}, 0, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<size_t> heard;
    const kavgrivgps::RawBlock b = kavgrivgps::FindRawBlock(row.window, [&](size_t p) { heard.push_back(p); });
    EXPECT_EQ(heard, row.matches);
    EXPECT_EQ(b.position, row.position);
    EXPECT_EQ(b.length, row.length);
  }
  // A marker whose length would not fit the window is not one.
  std::vector<uint8_t> w = sim::GpsWindow(g, 64);
  const uint8_t marker[4] = {0x11, 0x22, 0x33, 0x66};
  std::copy(marker, marker + 4, w.begin() + 57);
  std::vector<size_t> heard;
  kavgrivgps::FindRawBlock(w, [&](size_t p) { heard.push_back(p); });
  EXPECT_TRUE(heard.empty());
}

// Catches a status check that reports a locked header as lost (or misses a lost lock, a
// missing pulse, an exposure off by more than 100 ms), and a raw block logged beyond its
// length.
TEST(GpsReport, TheLogSaysWhatTheHeaderSays) {
  const struct {
    const char *what;
    void (*change)(GPSHeaderFields &);
    double camtime;
    std::vector<std::string> errors;
  } rows[] = {
      {"locked, in time", [](GPSHeaderFields &) {}, 1000000.0, {}},
      {"exactly 100 ms off", [](GPSHeaderFields &) {}, 1100000.0, {}},
      {"lost lock", [](GPSHeaderFields &g) { g.start_flag = '1'; }, 1000000.0, {"ERROR : NOT LOCKED"}},
      {"no pulse", [](GPSHeaderFields &g) { g.mac_clock = kGPSNoPulseClock; }, 1000000.0,
       {"ERROR : Missing PPS Signal"}},
      {"exposure off", [](GPSHeaderFields &g) { g.end_us = 1000010; }, 1000000.0,
       {"ERROR : Exposure error exceed 100ms"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    GPSHeaderFields g = Locked();
    row.change(g);
    const std::vector<uint8_t> w = sim::GpsWindow(g, 1024, 120, "$GPRMC,1*", 6);
    kavtest::LogCapture log;
    kavgrivgps::LogHeader(w, {"KAVGRIVBASE.CPP", true, true, true, row.camtime});
    for (const char *e : {"ERROR : NOT LOCKED", "ERROR : Missing PPS Signal", "ERROR : Exposure error exceed 100ms"}) {
      const bool expected = std::find(row.errors.begin(), row.errors.end(), e) != row.errors.end();
      EXPECT_EQ(log.contains(Line(e)), expected) << e;
    }
    EXPECT_TRUE(kavtest::InOrder(log.lines(), {Line("seqNumber:7"), Line("start flag sec us:" + std::to_string(g.start_flag) + " 100 0"),
                                               Line("start time:1995-10-10 0.1.40"), Line("raw head position: 120"),
                                               Line("raw data length: 6"), "-----start of raw data-------", "$GPRMC"}))
        << testing::PrintToString(log.lines());
  }
  // Without the status part: only the fields.
  GPSHeaderFields g = Locked();
  g.start_flag = 0;
  kavtest::LogCapture log;
  kavgrivgps::LogHeader(sim::GpsHeaderBytes(g), {"KAVGRIVCOMMON.CPP", false, false, false, 0});
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|GPS|now_flag sec us:51 102 0"));
  for (const std::string &l : log.lines()) EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
}

// Catches a model given the wrong header window, or the raw-block search on the one long-
// window model whose live frames carry none.
TEST(GpsWindow, LongWindowModels) {
  for (uint16_t pid : {0xC991, 0xD992, 0xC993, 0xC175, 0xC551, 0xC254}) {
    EXPECT_EQ(kavgrivgps::WindowBytes(pid), 1024u) << pid;
    EXPECT_EQ(kavgrivgps::LogsRawBlock(pid), pid != 0xC993) << pid;
  }
  for (uint16_t pid : {0xC414, 0x5301, 0xC184}) {
    EXPECT_EQ(kavgrivgps::WindowBytes(pid), 44u) << pid;
    EXPECT_FALSE(kavgrivgps::LogsRawBlock(pid)) << pid;
  }
}

}  // namespace
