#include "cameras/fev/kavgrivfevbase.h"

#include <algorithm>
#include <span>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavgrivgps.h"

namespace {

constexpr const char *kFile = "KAVGRIVFEVBASE.CPP";

// ---- Requests (OUT, one data byte unless noted) ----
constexpr uint8_t kSensorWrite = 0xB8;    // wValue page, wIndex address
constexpr uint8_t kReadoutSpeed = 0xC8;
constexpr uint8_t kBitMode = 0xD1;        // 1 for 16-bit output, 0 for 8-bit
constexpr uint8_t kAmpGlowWindow = 0xF0;  // eight bytes: start and end position
constexpr uint8_t kAmpGlowSwitch = 0xF1;
constexpr uint8_t kGpsMasterSlave = 0xD8, kGpsSlaveExposure = 0xDB, kGpsSlaveTrigger = 0xDC;

// ---- Sensor registers: page and first address (values lowest byte first) ----
struct SensorReg {
  uint16_t page, address;
  int bytes;
};
constexpr SensorReg kVmax{2, 0x17, 3};
constexpr SensorReg kHmax{2, 0x1A, 2};
constexpr SensorReg kShs{2, 0x9A, 3};
constexpr SensorReg kBitPairHigh{2, 0x95, 1};
constexpr SensorReg kBitPairLow{2, 0x94, 1};
constexpr SensorReg kWindowMode{3, 0x1B, 1};
constexpr SensorReg kWindowX{3, 0x1C, 2};
constexpr SensorReg kWindowY{3, 0x1E, 2};
constexpr SensorReg kWindowW{3, 0x20, 2};
constexpr SensorReg kWindowH{3, 0x22, 2};
constexpr SensorReg kGain{4, 0x04, 2};
constexpr SensorReg kBlackLevel{4, 0x58, 2};
constexpr uint32_t kWindowModeValue = 3;

// ---- Timing ----
constexpr double kPixelPeriodUs = 0.013333333333333334;  // a 75 MHz pixel clock
constexpr int32_t kShsMin = 10;
constexpr uint32_t kVmaxMax = 0xFFFFF, kHmaxMax = 0xFFFF;
constexpr uint32_t kVmaxMargin = 38;  // the shortest frame: chip output rows + this
constexpr uint32_t kAmpGlowFrom = 4096, kAmpGlowLead = 1024;
constexpr double kUsb2TrafficScale = 160, kUsb3TrafficScale = 80, kUsb2LineExtra = 4000;

// Line length before the traffic addition: [USB3][16-bit].
constexpr uint32_t kHmaxRef[2][2] = {{3324, 7296}, {448, 781}};
// The shortest line of a frame stretched to the longest VMAX: [16-bit].
constexpr uint32_t kHmaxMin[2] = {0x1C0, 0x39C};

// ---- Capabilities by type code ----
constexpr uint32_t kColourTypes[] = {4002, 4005};
constexpr uint32_t kCooledTypes[] = {4004, 4005};
constexpr uint32_t kAutoBalanceTypes[] = {4002};
constexpr kavcontrols::Only kModelControls[] = {
    {kavcontrols::kColourModel, kColourTypes},
    {kavcontrols::kCooler | kavcontrols::kFilterWheel | kavcontrols::ControlSet{CAM_GPS}, kCooledTypes},
    {kavcontrols::ControlSet{CONTROL_AUTOWHITEBALANCE}, kAutoBalanceTypes},
};

using kavcontrols::Range;
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},  {CONTROL_CONTRAST, -1, 1, 0.1},        {CONTROL_WBR, 1, 255, 1},
    {CONTROL_WBB, 1, 255, 1},          {CONTROL_WBG, 1, 255, 1},              {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 480, 1},         {CONTROL_OFFSET, 0, 511, 1},           {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},   {CONTROL_USBTRAFFIC, 0, 200, 1},       {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},    {CONTROL_CURPWM, 0, 255, 1},           {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_AMPV, 0, 2, 1},           {CONTROL_CFWSLOTSNUM, 0, 9, 1},        {CONTROL_AUTOWHITEBALANCE, 0, 1, 1},
};
// The announced limits of `id` as the integers a register takes.
int32_t ClampToRange(CONTROL_ID id, double value) {
  double lo = 0, hi = 0, step = 0;
  kavcontrols::Find(kRanges, id, &lo, &hi, &step);
  return kavbase_detail::TruncClamp(value, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
}

// A double truncated toward zero into int32 (saturating, so that no caller value makes the
// conversion undefined).
int32_t Trunc(double v) { return kavbase_detail::TruncClamp(v); }

uint32_t RoundUp8(uint64_t v) { return static_cast<uint32_t>((v + 7) / 8 * 8); }

void PutBigEndian(uint8_t *out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// The FPGA's position word order: bits 15-8, 7-0, 31-24, 23-16.
void PutPosition(uint8_t *out, uint32_t position) {
  out[0] = static_cast<uint8_t>(position >> 8);
  out[1] = static_cast<uint8_t>(position);
  out[2] = static_cast<uint8_t>(position >> 24);
  out[3] = static_cast<uint8_t>(position >> 16);
}

// The single frame: the scheme's standby single frame in its restart shape, through the
// sensor's standby register (page 2, address 0). The longest wait for the reader's round
// that completes what arrived before the pulse is 1 s: only a reader that gets no CPU for
// that long reaches it.
constexpr kavscheme::Standby kStandby{.reg = 0x00,
                                      .settle_ms = 1,
                                      .target = 2,
                                      .restart = true,
                                      .settle_transfers_ms = 1000,
                                      .lead_ms = 5,
                                      .beep = true,
                                      .checked = true};

constexpr kavscheme::Controls kControls{.ranges = kRanges};

// The family's row of the USB3 scheme.
constexpr kavscheme::Row kFevRow{
    .log = {kFile, kFile},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 50, .debayerformat = 4, .camgain = 10,
                 .camoffset = 0, .balance = 64, .chipoutputbits = 8, .drop_after_change = true},
    // Until the first region: the line of 16-bit output on USB2, the whole chip's frame.
    .timing = {.hmax_ref = kHmaxRef[0][1], .vmax_ref = 1200 + kVmaxMargin},
    .focus_log = "SetFocusSetting focusCenterX=%d focusCenterY=%d",
    .standby = &kStandby,
    .controls = &kControls,
    .raw_writes = kavscheme::Store::Quiet,
    // The reader streams all the time: the cooled base's cancels, after the lines.
    .stream = kavscheme::Streaming(kavscheme::CancelKind::Inherited),
    .fpga_version = kavscheme::FpgaVersion::Checked,
};

}  // namespace

KAVGRIVFEVBASE::KAVGRIVFEVBASE() : KAVGRIVCOOLBASE(kFevRow) {
  SetOffer({.every = kavgriv::kGuidedCmos, .only = kModelControls}, "KAVFEVC.CPP");
  kavstartup::SetSensorDefaults(*this, 1920, 1200, 5.86, 0xFFFFFFFF);
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
}

KAVGRIVFEVBASE::~KAVGRIVFEVBASE() = default;

// ---------------------------------------------------------------------------
// Wire helpers
// ---------------------------------------------------------------------------

bool KAVGRIVFEVBASE::WriteSensorPage(void *handle, uint16_t page, uint16_t address, uint32_t value, int bytes) {
  bool ok = true;
  for (int i = 0; i < bytes; ++i) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (i == 2) byte &= 0x0F;  // the third byte holds bits 19-16 only
    ok &= vendTXD_Ex(handle, kSensorWrite, page, static_cast<uint16_t>(address + i), &byte, 1) == KAVRIN_SUCCESS;
  }
  return ok;
}

bool KAVGRIVFEVBASE::SendByte(void *handle, uint8_t request, uint8_t value) {
  return vendTXD_Ex(handle, request, 0, 0, &value, 1) == KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Gain, offset, exposure
// ---------------------------------------------------------------------------

uint32_t KAVGRIVFEVBASE::SetChipGain(void *handle, double gain) {
  const int32_t g = ClampToRange(CONTROL_GAIN, gain);
  camgain = g;
  isgainupdate = 1;
  Trace("SetChipGain", "camgain %f", camgain);
  return WriteSensorPage(handle, kGain.page, kGain.address, uint32_t(g), kGain.bytes) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVFEVBASE::SetChipOffset(void *handle, double offset) {
  const int32_t o = ClampToRange(CONTROL_OFFSET, offset);
  camoffset = o;
  isoffsetupdate = 1;
  Trace("SetChipOffset", "camoffset %f", camoffset);
  return WriteSensorPage(handle, kBlackLevel.page, kBlackLevel.address, uint32_t(o), kBlackLevel.bytes) ? KAVRIN_SUCCESS
                                                                                                     : KAVRIN_ERROR;
}

KAVGRIVFEVBASE::Timing KAVGRIVFEVBASE::ComputeTiming(double exposure_us, uint32_t hmax_line, uint32_t vmax_shortest,
                                                     uint32_t bits) {
  const double lines = exposure_us / kPixelPeriodUs / hmax_line;
  int64_t hmax = hmax_line;
  int64_t vmax = vmax_shortest;
  int64_t shs = Trunc(double(vmax) - lines);
  if (shs > 0xFFFF || shs <= kShsMin) {
    // The exposure does not fit into the shortest frame: the frame grows around it.
    shs = kShsMin;
    vmax = Trunc(kShsMin + lines);
    if (vmax < int64_t{vmax_shortest}) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEVBASE.CPP|SetChipExposeTime|vmax_ref = %x", vmax_shortest);
      vmax = vmax_shortest;
      shs = std::max<int64_t>(Trunc(double(vmax) - lines), kShsMin);
    }
    if (vmax > int64_t{kVmaxMax}) {
      // The longest frame: the exposure is spread over longer lines instead.
      vmax = kVmaxMax;
      shs = kShsMin;
      hmax = Trunc(exposure_us / double(kVmaxMax - kShsMin) / kPixelPeriodUs);
      const uint32_t hmax_min = kHmaxMin[bits == 8 ? 0 : 1];
      OutputDebugPrintf(4, bits == 8 ? "KAVRIN|KAVGRIVFEVBASE.CPP|SetChipExposeTime|hmax_min = 0x1c0;"
                                     : "KAVRIN|KAVGRIVFEVBASE.CPP|SetChipExposeTime|hmax_min = 0x39c;");
      if (hmax < int64_t{hmax_min}) {
        hmax = hmax_min;
        shs = std::max<int64_t>(Trunc(double(vmax) - exposure_us / kPixelPeriodUs / double(hmax)), kShsMin);
      }
      hmax = std::min<int64_t>(hmax, kHmaxMax);
    }
  }
  return {static_cast<uint32_t>(hmax), static_cast<uint32_t>(vmax), static_cast<uint32_t>(shs)};
}

uint32_t KAVGRIVFEVBASE::SetChipExposeTime(void *handle, double exposure_us) {
  Trace("SetChipExposeTime", "SetChipExposeTime %f", exposure_us);
  camtime = exposure_us;
  isexposureupdate = 1;
  bool ok = SendByte(handle, kStreamRequest, 0);  // the frame output stops while the timing changes
  ok &= SendByte(handle, kReadoutSpeed, 1);
  pixelperiod = kPixelPeriodUs;
  ok &= SendByte(handle, kAmpGlowSwitch, camampv == 1 ? 1 : 0);

  const uint32_t hmax_line =
      is_superspeed == 1
          ? static_cast<uint32_t>(std::max(0, Trunc(hmax_ref + kUsb3TrafficScale * usbtraffic)))
          : static_cast<uint32_t>(std::max(0, Trunc(hmax_ref + kUsb2TrafficScale * usbtraffic + kUsb2LineExtra)));
  const Timing t = ComputeTiming(camtime, std::max<uint32_t>(hmax_line, 1), vmax_ref, cambits);

  if (t.vmax > kAmpGlowFrom) {
    uint8_t window[8];
    PutPosition(window, t.vmax - kAmpGlowLead);
    PutPosition(window + 4, kAmpGlowFrom);
    ok &= vendTXD_Ex(handle, kAmpGlowWindow, 0, 0, window, sizeof window) == KAVRIN_SUCCESS;
    ok &= SendByte(handle, kAmpGlowSwitch, camampv == 0 || camampv == 1 ? 1 : 0);
  } else {
    ok &= SendByte(handle, kAmpGlowSwitch, 0);
  }
  Trace("SetChipExposeTime", "hmax %x vmax %x shs %x", t.hmax, t.vmax, t.shs);
  ok &= WriteSensorPage(handle, kVmax.page, kVmax.address, t.vmax, kVmax.bytes);
  ok &= WriteSensorPage(handle, kHmax.page, kHmax.address, t.hmax, kHmax.bytes);
  ok &= WriteSensorPage(handle, kShs.page, kShs.address, t.shs, kShs.bytes);
  ok &= SendByte(handle, kStreamRequest, 1);
  return ok ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// Region, bit depth, focus, stream mode
// ---------------------------------------------------------------------------

uint32_t KAVGRIVFEVBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace("SetChipResolution", "x %d y %d xsize %d ysize %d", x, y, xsize, ysize);
  // In 64 bits, so that no start and size wrap around into the sensor.
  if ((uint64_t{x} + xsize) * camxbin > kMaxColumns || (uint64_t{y} + ysize) * camybin > kMaxRows) {
    Trace("SetChipResolution",
          "(x %d + xsize %d) * camxbin %d > 1936 || (y %d + "
          "ysize %d) * camybin %d > 1227",
          x, xsize, camxbin, y, ysize, camybin);
    LogLastError(kFile, "SetChipResolution", "the region lies outside the sensor (1936 x 1227 unbinned)");
    return KAVRIN_ERROR;
  }
  // The sensor window moves in steps of 8 pixels.
  const uint32_t sx = RoundUp8(uint64_t{x} * camxbin), sy = RoundUp8(uint64_t{y} * camybin);
  const uint32_t sw = RoundUp8(uint64_t{xsize} * camxbin), sh = RoundUp8(uint64_t{ysize} * camybin);

  kavregion::RecordRegion(*this, x, y, xsize, ysize, sw, sh);
  resolutionmode = 0;
  Trace("SetChipResolution", "real resolution is %dx%d", camx, camy);

  uint32_t win_x = 0, win_y = 0, win_w = kChipWidth, win_h = kChipHeight;
  chipoutputx = chipoutputy = 0;
  if (streammode == 1) {
    win_x = sx;
    win_y = sy;
    win_w = sw + kExtraColumns;
    win_h = sh;
    roixstart = 0;
    roiystart = kHeaderLines;
  } else {
    roixstart = camxbin * x;
    roiystart = camybin * y + kHeaderLines;
  }
  chipoutputsizex = win_w;
  chipoutputsizey = win_h + kHeaderLines;

  hmax_ref = kHmaxRef[is_superspeed == 1 ? 1 : 0][cambits == 8 ? 0 : 1];
  vmax_ref = chipoutputsizey + kVmaxMargin;
  Trace("SetChipResolution", "vmax_ref=%x hmax_ref=%x", vmax_ref, hmax_ref);

  bool ok = WriteSensorPage(handle, kWindowMode.page, kWindowMode.address, kWindowModeValue, kWindowMode.bytes);
  ok &= WriteSensorPage(handle, kWindowX.page, kWindowX.address, win_x, kWindowX.bytes);
  ok &= WriteSensorPage(handle, kWindowY.page, kWindowY.address, win_y, kWindowY.bytes);
  ok &= WriteSensorPage(handle, kWindowW.page, kWindowW.address, win_w, kWindowW.bytes);
  ok &= WriteSensorPage(handle, kWindowH.page, kWindowH.address, win_h, kWindowH.bytes);

  Trace("SetChipResolution", "chipoutput %d %d %d %d roi %d %d %d %d", chipoutputx,
        chipoutputy, chipoutputsizex, chipoutputsizey, roixstart, roiystart, roixsize, roiysize);
  // A region below the chip output's last row (the single frame's rows past 1211) comes
  // out as the whole chip output instead.
  kavregion::FitRegionToOutput(*this, scheme.log.file, x, y, xsize, ysize);
  return ok ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVFEVBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  isdepthupdate = 1;
  uint8_t mode = kavregion::SetDepth(*this, bits, 12) ? 1 : 0;
  if (mode == 1)
    Trace("SetChipBitsMode", "16bits mode");
  else if (bits == 8)
    Trace("SetChipBitsMode", "8bits mode");
  bool ok = WriteSensorPage(handle, kBitPairHigh.page, kBitPairHigh.address, cambits == 8 ? 4 : 0, 1);
  ok &= WriteSensorPage(handle, kBitPairLow.page, kBitPairLow.address, cambits == 8 ? 0x0C : 0x10, 1);
  if (vendTXD_Ex(handle, kBitMode, 0, 0, &mode, 1) != KAVRIN_SUCCESS) {
    Trace("SetChipBitsMode", "SetChipBitsMode");
    ok = false;
  }
  // The caller's current region, not the last applied one: a stop forgets that (to 0 x 0),
  // and applying it again would shrink the window to nothing. The line length depends on
  // the depth, so the region is applied again in any case.
  const uint32_t region = SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
  return ok ? region : KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// Single frames and cancel
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Raw register access
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// GPS timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVFEVBASE::SetGPSMasterSlave(void *handle, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN | KAVFIM.CPP | SetGPSMasterSlave | START i = %d", mode);
  gpsslavemode = mode != 0 ? 1 : 0;
  uint8_t data = 0;
  return VendRequestWrite(handle, kGpsMasterSlave, mode, 0, 1, &data);
}

uint32_t KAVGRIVFEVBASE::SetGPSLedCalMode(void *handle, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN | KAVFIM.CPP | SetGPSLedCalMode | START i = %d", mode);
  return kavgrivgps::SendLedCalMode(*this, handle, mode);
}

void KAVGRIVFEVBASE::SetGPSLedCal(void *handle, uint32_t pos, uint8_t width) {
  OutputDebugPrintf(4, "KAVRIN | KAVFIM.CPP | SetGPSLedCal | START pos = %d width = %d", pos, width);
  kavgrivgps::SendLedCal(*this, handle, pos, width);
}

void KAVGRIVFEVBASE::SetGPSPOSA(void *handle, uint8_t is_slave, uint32_t pos, uint8_t width) {
  OutputDebugPrintf(4, "KAVRIN | KAVFIM.CPP | SetGPSPOSA | START i = %d", is_slave);
  kavgrivgps::PlaceMarker(*this, handle, is_slave, pos, width, false);
}

void KAVGRIVFEVBASE::SetGPSPOSB(void *handle, uint8_t is_slave, uint32_t pos, uint8_t width) {
  OutputDebugPrintf(4, "KAVRIN | KAVFIM.CPP | SetGPSPOSB | START i = %d", is_slave);
  kavgrivgps::PlaceMarker(*this, handle, is_slave, pos, width, true);
}

uint32_t KAVGRIVFEVBASE::SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us,
                                                  uint32_t delta_sec, uint32_t delta_us, uint32_t exp_time) {
  OutputDebugPrintf(4, "KAVRIN | KAVFIM.CPP | SetGPSSlaveModeParameter | START %d %d %d %d %d", target_sec, target_us,
                    delta_sec, delta_us, exp_time);
  uint8_t trigger[13];
  PutBigEndian(trigger, target_sec, 4);
  PutBigEndian(trigger + 4, target_us, 3);
  PutBigEndian(trigger + 7, delta_sec, 3);
  PutBigEndian(trigger + 10, delta_us, 3);
  const uint32_t first = VendRequestWrite(handle, kGpsSlaveTrigger, 0, 0, sizeof trigger, trigger);
  uint8_t exposure[8] = {0, 0, 0, 0x64};
  PutBigEndian(exposure + 4, exp_time, 4);
  const uint32_t second = VendRequestWrite(handle, kGpsSlaveExposure, 0, 0, sizeof exposure, exposure);
  return first == KAVRIN_SUCCESS && second == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVFEVBASE::SetGPSVCOXFreq(void *handle, uint16_t freq) {
  OutputDebugPrintf(4, "KAVRIN | KAVFIM.CPP | SetGPSVCOXFreq | START i = %d", freq);
  return kavgrivgps::SendVcxoFreq(*this, handle, freq);
}
