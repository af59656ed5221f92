// Small helpers shared across the SDK: byte extraction for packet building, the
// CRC-32 forms and byte sum of the PCIe packets, GPS time decoding and in-place text
// replacement for the JSON cooler commands.
//
// The CRC forms, two standard ones:
//   ISO-HDLC (the Ethernet CRC-32, reflected): crc32_bit, crc32_from_table
//     "123456789" -> 0xCBF43926, no data -> 0
//   MPEG-2 (most significant bit first, no reflection, no final XOR):
//     crc32b, do_crc, do_crc_table; "123456789" -> 0x0376E6E7, no data -> 0xFFFFFFFF
// and the PCIe reply check, do_crc_table_pcie: MPEG-2 over 16-byte groups, each group
// fed last byte first. The packet check word is crc32_add, a plain byte sum.
//
// Lengths below zero count as zero. All functions are safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "kavrin.h"

// The byte helpers (MSB, LSB, MSB3 .. MSB0), ReverseBits, the CRC forms and the byte sum
// are part of the C interface: kavrin.h declares them.

// Splits a GPS seconds count (from 1995-10-10 00:00:00) into the Julian date, shifted
// by `hour_offset` hours, and the time of day (without the offset).
void decodeJS(unsigned int seconds, double hour_offset, double &julian_date, unsigned char &hour,
              unsigned char &minute, unsigned char &second);

// The fields of a frame's GPS header, by byte offset (big-endian on the wire).
struct GPSHeaderFields {
  uint32_t seqNumber;   // 0..3
  uint8_t tempNumber;   // 4
  uint16_t width;       // 5..6
  uint16_t height;      // 7..8
  uint32_t latitude;    // 9..12
  uint32_t longitude;   // 13..16
  uint8_t start_flag;   // 17, 51 ('3') = receiver locked
  uint32_t start_sec;   // 18..21
  uint32_t start_us;    // 22..24, in 0.1 us
  uint8_t end_flag;     // 25
  uint32_t end_sec;     // 26..29
  uint32_t end_us;      // 30..32
  uint8_t now_flag;     // 33
  uint32_t now_sec;     // 34..37
  uint32_t now_us;      // 38..40
  uint32_t mac_clock;   // 41..43, 10000500 = no pulse-per-second signal
};
constexpr uint8_t kGPSLockedFlag = 51;
constexpr uint32_t kGPSNoPulseClock = 10000500;
// Hour offset the header times are decoded with.
constexpr double kGPSHourOffset = 8.0;

// Reads the fields from the first 44 bytes of `header`.
GPSHeaderFields ReadGPSHeader(const unsigned char *header);
// The exposure between the start and end stamps in microseconds, with its fraction. Signed
// throughout: the end's sub-second part may be below the start's, and an end before the
// start gives a negative time instead of a wrapped one.
double GPSExposureUs(const GPSHeaderFields &gps);
// The test-mode trace of a decoded header (one line per field, the Julian dates and the exposure).
void TraceGPSHeader(const GPSHeaderFields &gps);

// Replaces every occurrence of `from` in `text` by `to`, left to right; text that a
// replacement inserts is not searched again. An empty `from` changes nothing.
void replaceAll(std::string &text, const std::string &from, const std::string &to);
