// The GPS time-stamp header of the GPS-capable USB3 cameras.
//
// The camera's FPGA writes a block of time and position data over the first bytes of each
// frame, taken from a GPS receiver and its pulse-per-second signal: the frame's sequence
// number, the position, and the exposure's start and end and the moment of writing, each
// in whole seconds since the epoch 1995-10-10 00:00:00 and tenths of a microsecond. The
// 44-byte layout (every multi-byte field most significant byte first) is read by
// ReadGPSHeader (core/kavhelpers.h), so that every family decodes it one way.
//
// Some models write a longer window: the 44-byte header, then within the window the
// receiver's raw data block, found by its marker 11 22 33 66, followed by a 32-bit length
// (most significant byte first) and that many bytes of text.
//
// The frame operations copy the window out of the raw frame before any processing, write
// it back over the start of the delivered image afterwards (so the caller receives it
// unchanged, in the camera's byte order), and log what it says. Nothing found in it
// (no lock, no pulse, an exposure that differs from the setting) changes a frame's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/kavhelpers.h"

class KAVBASE;

// The decoded header (fields and their byte offsets: GPSHeaderFields).
using GPSHeader = GPSHeaderFields;

// A calendar date and time of day, as get_UTC fills it.
struct drive_time {
  uint16_t year;
  uint16_t month;   // 1 .. 12
  uint16_t day;     // 1 .. 31
  uint16_t hour;    // 0 .. 23
  uint16_t minute;  // 0 .. 59
  uint16_t second;  // 0 .. 59
};

// True for years divisible by 400, or by 4 and not by 100.
bool isLeapYear(int year);

// The calendar date and time of `seconds` since 1995-10-10 00:00:00 into `out`. 0, or -1
// for every time from 2096-01-01 00:00:00 on (then `out` holds 2096-01-01 and the time of
// day). The whole count is used, however large: it never wraps into an earlier date.
int get_UTC(uint64_t seconds, drive_time *out);

namespace kavgrivgps {

constexpr size_t kHeaderBytes = 44;
constexpr size_t kLongWindowBytes = 1024;
// The raw block: its marker, and where the search for it starts (after the header fields it
// could be mistaken in).
constexpr uint8_t kRawMarker[4] = {0x11, 0x22, 0x33, 0x66};
constexpr size_t kRawSearchFrom = 34;
constexpr size_t kRawPrefixBytes = 8;  // the marker and the length
// An exposure whose stamps differ from the setting by more than this is reported.
constexpr double kExposureToleranceUs = 100000.0;

// Bytes of the header window that the camera with product ID `pid` writes: 1024 for the
// long-window models, else the 44-byte header.
size_t WindowBytes(uint16_t pid);
// Whether the live read of the camera with product ID `pid` looks for the raw block.
bool LogsRawBlock(uint16_t pid);

// A position field, decoded from its decimal digits: degrees, whole minutes and the
// fraction of a minute, negative for south and west.
struct Position {
  bool negative = false;
  uint32_t degrees = 0;
  uint32_t minutes = 0;
  double fraction = 0.0;  // of a minute, 0 <= fraction < 1
  // Signed degrees: degrees + (minutes + fraction) / 60.
  double value() const;
};
// Latitude: south above 1000000000; then DD MM and five digits of the minute's fraction.
Position DecodeLatitude(uint32_t value);
// Longitude: west above 1000000000; then DDD MM and four digits of the minute's fraction.
Position DecodeLongitude(uint32_t value);

// The receiver's raw block within a window.
struct RawBlock {
  size_t position = 0;  // of its marker; 0 when the window holds none
  size_t length = 0;    // bytes of data from position + 8, never beyond the window
};
// Looks for the marker at every position from kRawSearchFrom on at which the marker and the
// length fit the window; `on_match` hears each match, the last one counts. The length comes
// from the camera: it is taken in 64 bits and cut to what the window holds after the block's
// start. A window too short for any block gives an empty one.
RawBlock FindRawBlock(std::span<const uint8_t> window, const std::function<void(size_t)> &on_match = {});

// What a frame operation reports of a header window.
struct LogOptions {
  const char *file = "KAVGRIVBASE.CPP";  // the token of the log lines
  bool status = true;      // exposure and clock lines, and the lock, pulse and exposure checks
  bool utc = false;        // the three calendar lines
  bool raw_block = false;  // the receiver's raw block
  double camtime = 0.0;    // the exposure set, in us, for the exposure check
  const char *function = "GetLiveFrame";  // the function the lines name
};
// Logs the header at the start of `window` (decoded from zeros where the window is shorter
// than the header) as "KAVRIN|<file>|<function>|GPS|...", then what `options` ask.
// The raw block is looked for in the first kLongWindowBytes of the window.
void LogHeader(std::span<const uint8_t> window, const LogOptions &options);

// ---- The GPS timing unit's requests (OUT, through KAVBASE::VendRequestWrite) ----
// The LED calibration mode: request 0xD9, wValue the mode, one data byte 0. The transfer's
// answer.
uint32_t SendLedCalMode(KAVBASE &cam, void *handle, uint8_t mode);
// The LED calibration pulse: request 0xDA, wValue the width, eight data bytes: four zeros,
// then the position most significant byte first. The transfer's answer.
uint32_t SendLedCal(KAVBASE &cam, void *handle, uint32_t position, uint8_t width);
// The VCXO frequency word: request 0xDD, the low 12 bits of `freq` in two bytes, most
// significant first. The transfer's answer.
uint32_t SendVcxoFreq(KAVBASE &cam, void *handle, uint16_t freq);
// Marker A (`marker_b` false) or B of the LED pulse through the camera's own operations:
// is_slave 0 puts the calibration mode 2 for A and 1 for B, is_slave 1 the other one, then
// the pulse at `position`; any other is_slave sends nothing.
void PlaceMarker(KAVBASE &cam, void *handle, uint8_t is_slave, uint32_t position, uint8_t width, bool marker_b);

}  // namespace kavgrivgps
