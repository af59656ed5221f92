// KAVGRIVPIRBASE: timing, gain and black level, the window, the bit depth and the
// single-frame start of the PIR-sensor camera.
#include "cameras/pir/kavgrivpirbase.h"

#include <algorithm>
#include <array>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"

namespace {

constexpr const char *kFile = "KAVGRIVPIRBASE.CPP";

// Vendor requests (OUT, one data byte unless said otherwise).
constexpr uint8_t kSensorWrite = 0xB8;  // wIndex the register, the byte
constexpr uint8_t kSpeedRequest = 0xC8;
constexpr uint8_t kBitModeRequest = 0xD1;
constexpr uint8_t kAmpvSwitch = 0xF1;    // amplifier glow: 1 on, 0 off
constexpr uint8_t kAmpvWindow = 0xF0;    // two 32-bit positions
constexpr uint8_t kReadoutSpeed = 1;

// Sensor registers, each lowest byte first where a value spans several.
constexpr uint16_t kWindowMode = 0x3007;
constexpr uint8_t kWindowModeValue = 0x40;
constexpr uint16_t kBlackLevel = 0x300A;  // bits 7-0, then bit 8 at 0x300B
constexpr uint16_t kGainReg = 0x3014;
constexpr uint16_t kVmax = 0x3018;        // 3 bytes, bits 19-16 in the last
constexpr uint16_t kHmax = 0x301B;        // 2 bytes
constexpr uint16_t kShs = 0x3020;         // 3 bytes, bit 16 in the last
constexpr uint16_t kWinPV = 0x3038, kWinWV = 0x303A, kWinPH = 0x303C, kWinWH = 0x303E;  // 2 bytes each
constexpr uint16_t kTimingPrelude = 0x305E;
constexpr uint8_t kTimingPreludeValue = 0x20;

// The standby pulse of the single-frame start, through the FPGA's sensor path.
constexpr kavscheme::Standby kStandby{.reg = 0x200, .settle_ms = 50};

// Register widths: a value beyond one saturates instead of wrapping.
constexpr int32_t kVmaxTop = 0xFFFFF, kHmaxTop = 0xFFFF, kShsTop = 0x1FFFF;
// The long-exposure frame: vmax at its top, the glow window from vmax - 1024 to 4096.
constexpr double kLongFrameLines = 1048575.0;
constexpr uint32_t kAmpvStartBack = 1024, kAmpvEnd = 4096;

// Line length per unit of USB traffic.
constexpr double kTrafficLinesUsb3 = 80.0, kTrafficLinesUsb2 = 800.0;

// The line length before the traffic addition: [link][depth 16].
constexpr uint32_t kHmaxRef[2][2] = {{5530, 10260}, {832, 1174}};

// Sensor gain register per gain step: n x 10 / 3, rounded.
constexpr std::array<uint16_t, KAVGRIVPIRBASE::kMaxGainIndex + 1> kGainTable = [] {
  std::array<uint16_t, KAVGRIVPIRBASE::kMaxGainIndex + 1> t{};
  for (uint16_t n = 0; n < t.size(); ++n) t[n] = static_cast<uint16_t>((n * 20 + 3) / 6);
  return t;
}();
static_assert(kGainTable[1] == 3 && kGainTable[2] == 7 && kGainTable[24] == 80 && kGainTable[48] == 160);

// The cooler has a range although the camera has none.
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},
    {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_WBR, 1, 255, 1},
    {CONTROL_WBB, 1, 255, 1},
    {CONTROL_WBG, 1, 255, 1},
    {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, KAVGRIVPIRBASE::kMaxGainIndex, 1},
    {CONTROL_OFFSET, 0, KAVGRIVPIRBASE::kMaxOffset, 1},
    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 30, 1},
    {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_AMPV, 0, 2, 1},
};

int32_t Trunc(double v) { return kavbase_detail::TruncClamp(v); }
uint32_t RoundUp4(uint32_t v) { return (v + 3) / 4 * 4; }  // v <= 1952 here

// The line timing of one exposure.
struct Timing {
  int32_t hmax, vmax, shs;
  bool long_frame;  // vmax at its top: the glow window goes out
};

// The exposure `us` as shutter within the shortest frame where it fits; else a frame as long
// as the exposure; beyond the longest frame, longer lines.
Timing ComputeTiming(double us, double pixelperiod, uint32_t hmax_ref, uint32_t vmax_ref, double traffic,
                     bool usb3) {
  const double per_traffic = usb3 ? kTrafficLinesUsb3 : kTrafficLinesUsb2;
  // A traffic outside its range neither shortens the line below its reference nor wraps it.
  Timing t{kavbase_detail::TruncClamp(hmax_ref + per_traffic * traffic, static_cast<int32_t>(hmax_ref), kHmaxTop),
           static_cast<int32_t>(vmax_ref), 0, false};
  const double lines = us / pixelperiod / t.hmax;
  t.shs = Trunc(t.vmax - lines);
  if (t.shs > 0xFFFF || t.shs < 0) {
    t.shs = 0;
    t.vmax = Trunc(lines);
    if (t.vmax < static_cast<int32_t>(vmax_ref)) {
      t.vmax = static_cast<int32_t>(vmax_ref);
      t.shs = std::max(0, Trunc(t.vmax - lines));
    }
    if (t.vmax > kVmaxTop) {
      t.vmax = kVmaxTop;
      t.shs = 0;
      t.long_frame = true;
      t.hmax = Trunc(us / kLongFrameLines / pixelperiod);
      const int32_t floor = static_cast<int32_t>(hmax_ref & 0xFFFF);
      if (t.hmax < floor) {
        t.hmax = static_cast<int32_t>(hmax_ref);
        t.shs = std::max(0, Trunc(t.vmax - us / pixelperiod / t.hmax));
      }
      t.hmax = std::min(t.hmax, kHmaxTop);
    }
  }
  t.shs = std::clamp(t.shs, 0, kShsTop);
  return t;
}

// A 32-bit glow position as the FPGA's position registers hold it: bits 15-8, 7-0, 31-24,
// 23-16.
void PutAmpvPosition(uint8_t *out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
  out[2] = static_cast<uint8_t>(v >> 24);
  out[3] = static_cast<uint8_t>(v >> 16);
}

// The family's row of the USB3 scheme.
constexpr kavscheme::Controls kControls{.ranges = kRanges};

constexpr kavscheme::Row kPirRow{
    .log = {kFile, "kavgrivpirbase.cpp"},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 30, .debayerformat = 4, .camgain = 30,
                 .camoffset = 0, .balance = 64, .chipoutputbits = 8, .drop_after_change = true},
    .timing = {.hmax_ref = 10260, .vmax_ref = 1229 + KAVGRIVPIRBASE::kFrameExtraLines},
    .focus_log = "SetFocusSetting focusCenterX=%d focusCenterY=%d",
    .standby = &kStandby,
    .controls = &kControls,
    .raw_writes = kavscheme::Store::Traced,
    // The reader streams all the time: the cancels only mark the stream.
    .stream = kavscheme::Streaming(kavscheme::CancelKind::Mark),
};

}  // namespace

KAVGRIVPIRBASE::KAVGRIVPIRBASE() : KAVGRIVBASE(kPirRow) {
  kavstartup::SetSensorDefaults(*this, kWidth, kHeight, 3.75, 1);
  ccdchipw = 15.0;
  ccdchiph = 12.5;
  // Until the first region: the whole image, so that a depth change re-applies a real one.
  curroixsize = lastxsize = kWidth;
  curroiysize = lastysize = kHeight;
}

KAVGRIVPIRBASE::~KAVGRIVPIRBASE() = default;

// ---------------------------------------------------------------------------
// Timing, gain and black level
// ---------------------------------------------------------------------------

uint32_t KAVGRIVPIRBASE::SetChipOffset(void *handle, double offset) {
  isoffsetupdate = 1;
  camoffset = offset;
  Trace("SetChipOffset", "camoffset %f", offset);
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVGRIVPIRBASE::SetChipGain(void *handle, double gain) {
  isgainupdate = 1;
  camgain = gain;
  Trace("SetChipGain", "camgain %f", gain);
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVGRIVPIRBASE::SetChipExposeTime(void *handle, double exposure_us) {
  Trace("SetChipExposeTime", "SetChipExposeTime %f", exposure_us);
  camtime = exposure_us;
  isexposureupdate = 1;
  auto send = [&](uint8_t request, uint8_t byte, uint16_t value = 0, uint16_t index = 0) {
    vendTXD_Ex(handle, request, value, index, &byte, 1);  // the timing's transfers are not checked
  };
  send(kStreamRequest, 0);
  send(kSpeedRequest, kReadoutSpeed);
  pixelperiod = kPixelPeriodUs;
  send(kAmpvSwitch, camampv == 1 ? 1 : 0);

  const Timing t = ComputeTiming(camtime, pixelperiod, hmax_ref, vmax_ref, usbtraffic, is_superspeed == 1);
  if (t.long_frame) {
    uint8_t window[8];
    PutAmpvPosition(window, static_cast<uint32_t>(t.vmax) - kAmpvStartBack);
    PutAmpvPosition(window + 4, kAmpvEnd);
    vendTXD_Ex(handle, kAmpvWindow, 0, 0, window, sizeof window);
    send(kAmpvSwitch, camampv == 0 || camampv == 1 ? 1 : 0);
  }
  Trace("SetChipExposeTime", "hmax %x vmax %x shs %x", t.hmax, t.vmax, t.shs);
  Trace("SetChipExposeTime", "exptime %f",
        (t.vmax - t.shs) * pixelperiod * t.hmax);

  // Offsets and gains beyond what the sensor holds saturate; the gain indexes its table.
  const uint32_t offset = static_cast<uint32_t>(kavbase_detail::TruncClamp(camoffset, 0, kMaxOffset));
  const uint32_t gain = static_cast<uint32_t>(kavbase_detail::TruncClamp(camgain, 0, kMaxGainIndex));
  const uint32_t vmax = static_cast<uint32_t>(t.vmax), hmax = static_cast<uint32_t>(t.hmax),
                 shs = static_cast<uint32_t>(t.shs);
  const struct {
    uint16_t reg;
    uint8_t value;
  } writes[] = {
      {kTimingPrelude, kTimingPreludeValue},
      {kVmax, static_cast<uint8_t>(vmax)},
      {kVmax + 1, static_cast<uint8_t>(vmax >> 8)},
      {kVmax + 2, static_cast<uint8_t>((vmax >> 16) & 0x0F)},
      {kHmax, static_cast<uint8_t>(hmax)},
      {kHmax + 1, static_cast<uint8_t>(hmax >> 8)},
      {kShs, static_cast<uint8_t>(shs)},
      {kShs + 1, static_cast<uint8_t>(shs >> 8)},
      {kShs + 2, static_cast<uint8_t>((shs >> 16) & 0x01)},
      {kBlackLevel, static_cast<uint8_t>(offset)},
      {kBlackLevel + 1, static_cast<uint8_t>((offset >> 8) & 0x01)},
      {kGainReg, static_cast<uint8_t>(kGainTable[gain])},
  };
  for (const auto &w : writes) send(kSensorWrite, w.value, 0, w.reg);
  // The frame output starts again; the firmware gets the target of the last timing write.
  send(kStreamRequest, 1, 0, kShs + 2);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Region and bit depth
// ---------------------------------------------------------------------------

uint32_t KAVGRIVPIRBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace("SetChipResolution", "SetChipResolution x=%u y=%u xsize=%u ysize=%u", x,
        y, xsize, ysize);
  // In 64 bits, so that no region wraps past the test; an empty one gives no frame at all.
  if ((uint64_t{x} + xsize) * camxbin > kRegionLimitX || (uint64_t{y} + ysize) * camybin > kRegionLimitY ||
      xsize == 0 || ysize == 0) {
    Trace("SetChipResolution",
          "(x %u + xsize %u) * camxbin %u > 1952 || (y %u + "
          "ysize %u) * camybin %u > 1242",
          x, xsize, camxbin, y, ysize, camybin);
    LogLastError(kFile, "SetChipResolution", "the region does not fit the sensor");
    return KAVRIN_ERROR;
  }
  // Within the limits checked above: no product below can wrap.
  const uint32_t sx = RoundUp4(x * camxbin), sy = RoundUp4(y * camybin);
  const uint32_t sw = RoundUp4(xsize * camxbin), sh = RoundUp4(ysize * camybin);

  kavregion::RecordRegion(*this, x, y, xsize, ysize, sw, sh);
  Trace("SetChipResolution", "real resolution is %dx%d", camx, camy);

  uint32_t winph, winpv, winwh, winwv;
  chipoutputx = chipoutputy = 0;
  if (streammode == 1) {
    winph = sx;
    winpv = sy;
    winwh = sw + kWindowExtraX;
    winwv = sh + kWindowExtraY;
    roixstart = kLeadColumns;
    roiystart = kLeadLines;
  } else {
    winph = winpv = 0;
    winwh = kFullWindowX;
    winwv = kFullWindowY;
    roixstart = camxbin * x + kLeadColumns;
    roiystart = camybin * y + kLeadLines;
  }
  chipoutputsizex = winwh + kTailColumns;
  chipoutputsizey = winwv + kLeadLines - kWindowExtraY;

  hmax_ref = kHmaxRef[is_superspeed == 1 ? 1 : 0][cambits == 16 ? 1 : 0];
  vmax_ref = chipoutputsizey + kFrameExtraLines;
  Trace("SetChipResolution", "vmax_ref=%x hmax_ref=%x", vmax_ref, hmax_ref);

  if (winph + winwh > kWindowLimitX || winpv + winwv > kWindowLimitY) {
    Trace("SetChipResolution",
          "winph %u + winwh %u > 1952 || winpv %u + winwv %u > "
          "1241",
          winph, winwh, winpv, winwv);
    LogLastError(kFile, "SetChipResolution", "the sensor window does not fit the sensor");
    return KAVRIN_ERROR;
  }
  const struct {
    uint16_t reg;
    uint32_t value;
  } window[] = {{kWinPV, winpv}, {kWinWV, winwv}, {kWinPH, winph}, {kWinWH, winwh}};
  uint8_t mode = kWindowModeValue;
  vendTXD_Ex(handle, kSensorWrite, 0, kWindowMode, &mode, 1);
  for (const auto &w : window) {
    for (uint16_t i = 0; i < 2; ++i) {
      uint8_t byte = static_cast<uint8_t>(w.value >> (8 * i));
      vendTXD_Ex(handle, kSensorWrite, 0, static_cast<uint16_t>(w.reg + i), &byte, 1);
    }
  }

  Trace("SetChipResolution", "chipoutput %d %d %d %d", chipoutputx, chipoutputy,
        chipoutputsizex, chipoutputsizey);
  Trace("SetChipResolution", "roi %d %d %d %d", roixstart, roiystart, roixsize,
        roiysize);
  kavregion::FitRegionToOutput(*this, scheme.log.file, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

// The region applied again is the caller's current one: a stop forgets the last applied
// region (lastx ..), and re-applying that would ask for an empty window.
uint32_t KAVGRIVPIRBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  Trace("SetChipBitsMode", "SetChipBitsMode %u", bits);
  isdepthupdate = 1;
  uint8_t mode = 0;
  if (bits == 16) {
    chipoutputbits = 12;
    cambits = 16;
    mode = 1;
    Trace("SetChipBitsMode", "12bits mode");
  } else {
    chipoutputbits = 8;
    cambits = 8;
    if (bits == 8) Trace("SetChipBitsMode", "8bits mode");
  }
  if (vendTXD_Ex(handle, kBitModeRequest, 0, 0, &mode, 1) != KAVRIN_SUCCESS)
    Trace("SetChipBitsMode", "SetChipBitsMode");
  return SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
}

// ---------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------

void KAVGRIVPIRBASE::UpdateParameters(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX || flagquit != 0) return;  // the next start prepares the reader anyway
  // Written only on this thread, by the reader's preparation.
  const LiveFrameState &reader = cydev[index].live;
  if (static_cast<uint32_t>(reader.frameX) == chipoutputsizex && static_cast<uint32_t>(reader.frameY) == chipoutputsizey &&
      static_cast<uint32_t>(reader.frameDepth) == RawBits())
    return;
  Trace("UpdateParameters", "chip output %u x %u x %u, reader prepared again",
        chipoutputsizex, chipoutputsizey, RawBits());
  // The running reader takes the new frame length at once and drops queued frames of the old.
  StartReader(handle, kFile, "UpdateParameters");
}

// ---------------------------------------------------------------------------
// Small operations
// ---------------------------------------------------------------------------

