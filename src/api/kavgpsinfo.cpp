// The exported decoder of a frame's GPS header; the decoding itself is in core/kavhelpers.cpp.
#include "core/kavconfig.h"
#include "core/kavhelpers.h"
#include "core/kavlog.h"
#include "kavrin.h"

extern "C" {

// Every output pointer is optional: a null one is skipped and the rest are still filled. A null
// header stores a last error and returns with all outputs unchanged, so callers should preset
// them.
KAVRIN_API void GPSInfo(const unsigned char *header, double *start, double *end, double *now, char *locked,
                        char *pulse_present, unsigned int *start_us, unsigned int *end_us, unsigned int *now_us,
                        unsigned int *latitude, unsigned int *longitude) {
  OutputDebugPrintf(4, "|KAVRIN|GPSInfo|%s start", "GPSInfo");
  if (header == nullptr) {
    PutLastErrorInfo("GPS header is null");
    OutputDebugPrintf(4, "%s | %s | %s | %s", "KAVRINERROR", "kavhelpers.cpp", "GPSInfo", "GPS header is null");
    return;
  }
  const GPSHeaderFields g = ReadGPSHeader(header);
  if (is_test_sdk) TraceGPSHeader(g);
  if (latitude) *latitude = g.latitude;
  if (longitude) *longitude = g.longitude;
  if (start_us) *start_us = g.start_us;
  if (end_us) *end_us = g.end_us;
  if (now_us) *now_us = g.now_us;
  // The three decodes share jd, so each result must be stored before the next call overwrites it.
  // The hour, minute and second parts are discarded, and the microseconds are not added to jd;
  // they leave only through the separate outputs above.
  unsigned char hh, mm, ss;
  double jd = 0;
  decodeJS(g.start_sec, kGPSHourOffset, jd, hh, mm, ss);
  if (start) *start = jd;
  decodeJS(g.end_sec, kGPSHourOffset, jd, hh, mm, ss);
  if (end) *end = jd;
  decodeJS(g.now_sec, kGPSHourOffset, jd, hh, mm, ss);
  if (now) *now = jd;

  // Neither flag holds back data: without a lock or pulse the times and position are already
  // written, so callers must check both.
  const bool is_locked = g.start_flag == kGPSLockedFlag;
  const bool has_pulse = g.mac_clock != kGPSNoPulseClock;
  if (locked) *locked = is_locked ? 1 : 0;
  if (pulse_present) *pulse_present = has_pulse ? 1 : 0;
  if (!is_locked) OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE|GetLiveFrame|GPS|Warning : NOT LOCKED");
  if (!has_pulse) OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE|GetLiveFrame|GPS|Warning : Missing PPS Signal");
}

}  // extern "C"
