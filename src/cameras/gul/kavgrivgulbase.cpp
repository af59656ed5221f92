// KAVGRIVGULBASE: the uncooled GUL-sensor cameras (see the header for the shadow registers).
#include "cameras/gul/kavgrivgulbase.h"

#include <algorithm>
#include <limits>

#include "camera/kavbase_detail.h"
#include "cameras/gul/kavgrivgul_sensor.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "usb3/kavgrivfpga.h"

namespace gul = kavgrivgul;

namespace {

constexpr const char *kFile = "KAVGRIVGULBASE.CPP";

// Requests of this camera besides the register writes, one data byte unless stated.
constexpr uint8_t kSensorRequest = 0xB8;
constexpr uint8_t kFpgaRequest = 0xB9;
constexpr uint8_t kTimingBatch = 0xD0;     // 0 before a batch of timing registers, 1 after it
constexpr uint8_t kPixelClock = 0xC8;      // 0 slow clock, 1 normal
constexpr uint8_t kLongExposure = 0xF0;    // 8 bytes: two words
constexpr uint8_t kAmpGlow = 0xF1;         // amplifier-glow flag
constexpr uint16_t kMorskSensorValue = 0x81;  // wValue of the offset and standby writes
// Written whenever the pixel clock changes.
constexpr gul::RegByte kClockRegisters[] = {{0x305E, 0x25}, {0x305F, 0x05}};

// Line length base by link and depth: the constructor's (before the link is known) and
// the region's, whose 8-bit values are 20 longer.
struct LineBase {
  uint32_t usb3_8, usb3_16, other_8, other_16;
  uint32_t For(bool usb3, uint32_t bits) const {
    return usb3 ? (bits == 8 ? usb3_8 : usb3_16) : (bits == 8 ? other_8 : other_16);
  }
};
constexpr LineBase kConstructorLine{1100, 2496, 7640, 15560};
constexpr LineBase kRegionLine{1120, 2496, 7660, 15560};
// What a link other than USB3 adds to the line length.
constexpr double kSlowLinkLine = 960;
// Shortest line length of the long exposures, by depth.
constexpr uint32_t kMinLongHmax8 = 1100, kMinLongHmax16 = 2640;
// The first long-exposure word is the frame length less this.
constexpr uint32_t kLongExpVmaxBias = 1024;

// "Never sent": compares unequal to every value the setters compute.
constexpr uint32_t kUnsent32 = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kUnsent16 = std::numeric_limits<uint16_t>::max();
constexpr int32_t kUnsentShs = std::numeric_limits<int32_t>::min();
constexpr double kUnsentReal = std::numeric_limits<double>::quiet_NaN();

// The single frame: the scheme's standby single frame in its restart shape, the sensor
// asleep for 1 ms; the family's update starts the reader.
constexpr kavscheme::Standby kStandby{.reg = gul::kStandby,
                                      .settle_ms = 1,
                                      .restart = true,
                                      .beep = true,
                                      .update_starts = true,
                                      .start_log = "KAVGRIVBASE BeginSingleExposure",
                                      .end_log = nullptr,
                                      .direct_read = false};

// The family's row of the USB3 scheme.
// Gain and offset are clamped to their ranges, stored and sent by UpdateParameters.
constexpr kavscheme::Controls kControls{.ranges = gul::kRanges, .apply = kavscheme::Apply::Delta, .field_log = true};

// The reader streams all the time: the cancels mark that no frame is wanted and empty the
// queue, the second with the first's text.
constexpr kavscheme::Stream kStream = [] {
  kavscheme::Stream s = kavscheme::Streaming(kavscheme::CancelKind::MarkAndEmpty);
  s.cancel_readout_line.text = "CancelExposing";
  return s;
}();

constexpr kavscheme::Row kGulRow{
    .log = {kFile, kFile},
    .defaults = gul::kDefaults,
    .timing = {.vmax_ref = 1125},
    .focus_log = gul::kFocusLog,
    .standby = &kStandby,
    .controls = &kControls,
    .raw_writes = kavscheme::Store::Quiet,
    .stream = kStream,
    .fpga_version = kavscheme::FpgaVersion::Checked,
};

// The requests of one UpdateParameters run. The camera expects the index field of its
// timing, clock and long-exposure requests to repeat the sensor register last written by
// the clock or timing groups of the same run (0 before any of them wrote), so the run keeps
// that register here.
class Sender {
 public:
  Sender(KAVGRIVGULBASE &cam, void *handle) : cam_(cam), handle_(handle) {}

  // One sensor register; `track`: it counts as the last register for the index field.
  bool Sensor(uint16_t reg, uint8_t value, bool track = false, uint16_t wvalue = 0) {
    uint8_t data = value;
    const bool ok = cam_.vendTXD_Ex(handle_, kSensorRequest, wvalue, reg, &data, 1) == KAVRIN_SUCCESS;
    if (track) last_reg_ = reg;
    return ok;
  }
  // A value over consecutive registers, low byte first.
  bool SensorValue(uint16_t first, uint32_t value, int bytes, bool track = false) {
    bool ok = true;
    for (int i = 0; i < bytes; ++i) ok &= Sensor(first + i, static_cast<uint8_t>(value >> (8 * i)), track);
    return ok;
  }
  bool Request(uint8_t request, uint8_t *data, uint16_t length, uint16_t index) {
    return cam_.vendTXD_Ex(handle_, request, 0, index, data, length) == KAVRIN_SUCCESS;
  }
  bool Byte(uint8_t request, uint8_t value) { return Request(request, &value, 1, last_reg_); }
  bool Fpga(uint16_t reg, uint8_t value) {
    uint8_t data = value;
    return cam_.vendTXD_Ex(handle_, kFpgaRequest, value, reg, &data, 1) == KAVRIN_SUCCESS;
  }
  // A timing register group between the two batch requests.
  bool Batch(uint16_t first, uint32_t value, int bytes) {
    bool ok = Byte(kTimingBatch, 0);
    ok &= SensorValue(first, value, bytes, true);
    ok &= Byte(kTimingBatch, 1);
    return ok;
  }
  uint16_t last_reg() const { return last_reg_; }

 private:
  KAVGRIVGULBASE &cam_;
  void *handle_;
  uint16_t last_reg_ = 0;
};

}  // namespace

KAVGRIVGULBASE::KAVGRIVGULBASE() : KAVGRIVBASE(kGulRow) {
  gul::SetUpCamera(*this);
  ccdchipw = ccdimagew * gul::kPixelUm / 1000;
  ccdchiph = ccdimageh * gul::kPixelUm / 1000;
  // The link speed is not known yet (the scan sets it later): the other link's value.
  hmax_ref = kConstructorLine.For(is_superspeed == 1, cambits);
  specialdropbychip = 1;
  ResetParameters();
}

KAVGRIVGULBASE::~KAVGRIVGULBASE() = default;

void KAVGRIVGULBASE::ResetParameters() {
  chipoutputsizex = 1928;
  chipoutputsizey = 1112;
  camgain = 30;
  camoffset = 0;
  camred2green = camgreen = camblue2green = 64;
  // Nothing has reached the camera yet: the first update sends every group.
  lastpixelperiod = kUnsentReal;
  lastvmax = lasthmax = kUnsent32;
  lastshs = kUnsentShs;
  lastgain = kUnsentReal;
  lastoffset = kUnsent32;
  lastampv = kUnsentReal;
  lastwinhstart = lastwinhsize = lastwinvstart = lastwinvsize = kUnsent16;
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = kUnsent32;
  // The long-exposure words are sent only once a very long exposure set them.
  longexpparam = lastlongexpparam = 0;
  longexpvmax = lastlongexpvmax = 0;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------



uint32_t KAVGRIVGULBASE::SetChipExposeTime(void *, double exposure_us) {
  camtime = exposure_us;
  isexposureupdate = 1;
  Trace("SetChipExposeTime", "Skip SetChipExposureTime  isexposureupdate=%d",
        isexposureupdate);
  Trace("SetChipExposeTime", "SetChipExposeTime %f", exposure_us);
  pixelperiod = kPixelPeriod;
  if (!(camtime >= 8)) camtime = 8;
  const double line = hmax_ref + 80 * usbtraffic + (is_superspeed == 1 ? 0 : kSlowLinkLine);
  hmax = gul::TruncU32(line);
  const uint32_t min_hmax = cambits == 8 ? kMinLongHmax8 : kMinLongHmax16;

  auto done = [&] {
    Trace("SetChipExposeTime", "hmax %x vmax %x shs %x", hmax, vmax, shs);
    return KAVRIN_SUCCESS;
  };

  // Within the frame: the shutter line alone.
  vmax = vmax_ref;
  double lines = camtime / pixelperiod / hmax;
  shs = kavbase_detail::TruncClamp(vmax - lines);
  if (shs >= 0 && shs <= static_cast<int32_t>(kMaxVMAX)) {
    Trace("SetChipExposeTime", "shs < 0xFFFFF,shs = %x", shs);
    return done();
  }
  // Long: the frame grows with the exposure.
  shs = 0;
  vmax = gul::TruncU32(lines);
  if (vmax < vmax_ref) {
    vmax = vmax_ref;
    shs = std::max(0, kavbase_detail::TruncClamp(vmax - lines));
  }
  if (vmax <= kMaxVMAX) {
    Trace("SetChipExposeTime", "vmax < 0xFFFFF,vmax = %x", vmax);
    return done();
  }
  // Very long: the longest frame, the line grows.
  vmax = kMaxVMAX;
  shs = 0;
  hmax = gul::TruncU32(camtime / vmax / pixelperiod);
  longexpvmax = kMaxVMAX;
  longexpparam = kLongExpParam;
  Trace("SetChipExposeTime", "%s", cambits == 8 ? "hmax_min = 0x44c;" : "hmax_min = 0xa50;");
  if (hmax < min_hmax) {
    hmax = min_hmax;
    shs = kavbase_detail::TruncClamp(vmax - camtime / pixelperiod / hmax);
  }
  if (hmax <= 0xFFFF) {
    Trace("SetChipExposeTime", "shs > 0xFFFFF vmax > 0xFFFFF,hmax = %x", hmax);
    return done();
  }
  // Longest: the slow pixel clock.
  pixelperiod = kSlowPixelPeriod;
  vmax = kMaxVMAX;
  shs = 0;
  hmax = gul::TruncU32(camtime / vmax / pixelperiod);
  if (hmax < min_hmax) {
    hmax = min_hmax;
    shs = std::max(0, kavbase_detail::TruncClamp(vmax - camtime / pixelperiod / hmax));
  }
  Trace("SetChipExposeTime",
        "shs > 0xFFFFF vmax > 0xFFFFF,hmax > 0xFFFF  hamx = %x "
        "shs = %x",
        hmax, shs);
  return done();
}

uint32_t KAVGRIVGULBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace("SetChipResolution", "SetChipResolution x=%d y=%d xsize=%d ysize=%d", x,
        y, xsize, ysize);
  // The window the sensor reads is unbinned: a region is checked by what it covers.
  if (!gul::RegionFits(*this, x, y, xsize, ysize)) {
    Trace("SetChipResolution", "x + xsize > %d || y + ysize > %d", ccdimagew,
          ccdimageh);
    LogLastError(kFile, "SetChipResolution", "the region does not lie in the sensor");
    return KAVRIN_ERROR;
  }
  const gul::Geometry g = gul::ApplyRegion(*this, kFile, x, y, xsize, ysize);
  winhstart = g.hstart;
  winhsize = g.hsize;
  winvstart = g.vstart;
  winvsize = g.vsize;
  hmax_ref = kRegionLine.For(is_superspeed == 1, cambits);
  vmax_ref = chipoutputsizey + 32;
  Trace("SetChipResolution", "vmax_ref=%x hmax_ref=%x", vmax_ref, hmax_ref);
  psize = cambits * chipoutputsizex * chipoutputsizey / 8;  // at most 1928 x 1112 x 2
  Trace("SetChipResolution", "chipoutput %d %d roi %d %d %d %d", chipoutputsizex,
        chipoutputsizey, roixstart, roiystart, roixsize, roiysize);
  SetChipExposeTime(handle, camtime);
  gul::ClampRegion(*this, kFile, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGULBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  gul::SelectDepth(*this, kFile, bits);
  SendDepth(handle);
  // The caller's current region: a disconnect forgets the last applied one.
  SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
  return KAVRIN_SUCCESS;
}

bool KAVGRIVGULBASE::SendDepth(void *handle) {
  Sender s(*this, handle);
  const bool wide = chipoutputbits == 12;
  bool ok = s.Sensor(gul::kConverterDepth, wide ? 0x01 : 0x00);
  ok &= s.Sensor(gul::kWindowMode, gul::kWindowModeValue);
  ok &= s.Sensor(gul::kOutputDepth, wide ? 0xF1 : 0xF0);
  ok &= s.Fpga(kavgrivfpga::kOutputWidth, wide ? 1 : 0);
  Trace("UpdateParameters", "%s", wide ? "12bits mode" : "10bits mode");
  ok &= s.SensorValue(gul::kHMAX, hmax, 2);
  ok &= s.SensorValue(gul::kVMAX, vmax, 3);
  return ok;
}

// ---------------------------------------------------------------------------
// The delta update
// ---------------------------------------------------------------------------

void KAVGRIVGULBASE::UpdateParameters(void *handle) {
  Sender s(*this, handle);

  if (pixelperiod != lastpixelperiod) {
    const bool slow = pixelperiod == kSlowPixelPeriod;
    uint8_t clock = slow ? 0 : 1;
    bool ok = s.Request(kPixelClock, &clock, 1, 0);
    for (const gul::RegByte &r : kClockRegisters) ok &= s.Sensor(r.reg, r.value, true);
    if (ok) lastpixelperiod = pixelperiod;
  }

  if (longexpparam != lastlongexpparam || longexpvmax != lastlongexpvmax) {
    // Each word as bits 15-8, 7-0, 31-24, 23-16.
    uint8_t words[8];
    const uint32_t values[2] = {longexpvmax - kLongExpVmaxBias, longexpparam};
    for (int i = 0; i < 2; ++i) {
      words[4 * i] = static_cast<uint8_t>(values[i] >> 8);
      words[4 * i + 1] = static_cast<uint8_t>(values[i]);
      words[4 * i + 2] = static_cast<uint8_t>(values[i] >> 24);
      words[4 * i + 3] = static_cast<uint8_t>(values[i] >> 16);
    }
    if (s.Request(kLongExposure, words, sizeof words, s.last_reg())) {
      lastlongexpparam = longexpparam;
      lastlongexpvmax = longexpvmax;
    }
  }

  if (camampv != lastampv || vmax != lastvmax) {
    // At the longest frame the glow is suppressed unless the caller asked for mode 2.
    const bool glow = camampv == 1 || (vmax >= kMaxVMAX && camampv == 0);
    if (s.Byte(kAmpGlow, glow ? 1 : 0)) lastampv = camampv;
  }

  if (vmax != lastvmax && s.Batch(gul::kVMAX, vmax, 3)) lastvmax = vmax;
  if (hmax != lasthmax && s.Batch(gul::kHMAX, hmax, 2)) lasthmax = hmax;
  if (shs != lastshs && s.SensorValue(gul::kSHS, static_cast<uint32_t>(shs), 3)) lastshs = shs;

  if (camgain != lastgain || chipoutputbits != oldchipoutputbits) {
    bool ok = true;
    for (const gul::RegByte &r : gul::GainWrites(camgain, chipoutputbits)) ok &= s.Sensor(r.reg, r.value);
    if (ok) lastgain = camgain;
  }

  const uint32_t offset = static_cast<uint32_t>(gul::Clamp(camoffset, gul::kOffsetMax));
  if (offset != lastoffset) {
    bool ok = s.Sensor(gul::kOffsetLow, static_cast<uint8_t>(offset), false, kMorskSensorValue);
    ok &= s.Sensor(gul::kOffsetHigh, static_cast<uint8_t>(offset >> 8), false, kMorskSensorValue);
    if (ok) lastoffset = offset;
  }

  if (winhstart != lastwinhstart || winhsize != lastwinhsize || winvstart != lastwinvstart ||
      winvsize != lastwinvsize) {
    bool ok = true;
    for (const gul::RegByte &r : gul::WindowWrites({winhstart, winhsize, winvstart, winvsize, 0, 0, 0, 0}))
      ok &= s.Sensor(r.reg, r.value);
    if (ok) {
      lastwinhstart = winhstart;
      lastwinhsize = winhsize;
      lastwinvstart = winvstart;
      lastwinvsize = winvsize;
    }
  }

  if (chipoutputsizex != oldchipoutputsizex || chipoutputsizey != oldchipoutputsizey ||
      chipoutputbits != oldchipoutputbits || liverunning == 0) {
    Trace("UpdateParameters",
          "oldchipoutputsizex != chipoutputsizex || "
          "oldchipoutputsizey != chipoutputsizey || oldchipoutputbits != chipoutputbits || islive == 0");
    // A reader that could not start is started again by the next update.
    if (StartReader(handle, kFile, "UpdateParameters") != KAVRIN_SUCCESS) return;
    const bool sent = SendDepth(handle);
    if (sent) {
      oldchipoutputsizex = chipoutputsizex;
      oldchipoutputsizey = chipoutputsizey;
      oldchipoutputbits = chipoutputbits;
    }
    SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
  }
}

// ---------------------------------------------------------------------------
// Exposure starts and stops
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGULBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  Trace("BeginLiveExposure", "BeginLiveExposure");
  UpdateParameters(handle);
  CleanFrameQueue(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGULBASE::StopLiveExposure(void *) {
  Trace("StopLiveExposure", "StopLiveExposure");
  flagquit = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Pass-through
// ---------------------------------------------------------------------------


