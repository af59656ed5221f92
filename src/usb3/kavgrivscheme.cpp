// KAVGRIVBASE: the sequences of the USB3 family scheme, written once and read from the
// family's row (kavgrivscheme.h).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "camera/kavbase_detail.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavsensortable.h"

namespace {

constexpr uint8_t kSensorWriteRequest = 0xB8;
// Floor for the long branch of ShutterOrSleep: a computed count of 0 or 1 is raised to 2 there,
// while the short branch sends 1.
constexpr uint32_t kMinSleepFrames = 2;
constexpr uint8_t kIgnoredFrames = 2;
constexpr uint32_t kFocusWidth = 728, kFocusHeight = 512;

// The white balance's vendor requests of green (red and blue are the row's).
constexpr uint8_t kBalanceGreen[] = {0xF5, 0xF8};

}  // namespace

// ---------------------------------------------------------------------------
// The shared setter steps
// ---------------------------------------------------------------------------

namespace kavscheme {

// These steps share one signature. Most pass a value the camera object already holds to its
// ordinary setter, so running them again restores the stored state; the unnamed last parameter is
// the operation's name, which only the traced step uses.
uint32_t SendSpeed(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipSpeed(handle, cam.usbspeed); }
// The region starts at the origin: only the size comes from camx and camy, so an offset chosen
// earlier is not sent again.
uint32_t SendRegion(KAVGRIVBASE &cam, void *handle, const char *) {
  return cam.SetChipResolution(handle, 0, 0, cam.camx, cam.camy);
}
uint32_t SendTraffic(KAVGRIVBASE &cam, void *handle, const char *) {
  return cam.SetChipUSBTraffic(handle, cam.usbtraffic);
}
uint32_t SendGain(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipGain(handle, cam.camgain); }
uint32_t SendOffset(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipOffset(handle, cam.camoffset); }
uint32_t SendBits(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipBitsMode(handle, cam.cambits); }
uint32_t SendExposure(KAVGRIVBASE &cam, void *handle, const char *) {
  return cam.SetChipExposeTime(handle, cam.camtime);
}
// The trace follows the setter, so it shows camtime as the setter left it; the answer is still the
// setter's own.
uint32_t SendExposureTraced(KAVGRIVBASE &cam, void *handle, const char *op) {
  const uint32_t ret = cam.SetChipExposeTime(handle, cam.camtime);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|%s|SetChipExposeTime camtime = %f", op, cam.camtime);
  return ret;
}
uint32_t SendRed(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipWBRed(handle, cam.camred2green); }
uint32_t SendGreen(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipWBGreen(handle, cam.camgreen); }
uint32_t SendBlue(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipWBBlue(handle, cam.camblue2green); }
uint32_t SendCoolerOff(KAVGRIVBASE &cam, void *handle, const char *) { return cam.SetChipCoolPWM(handle, 0); }
// Goes straight to the FPGA's digital gain instead of through SetChipGain. The gain is truncated
// and held to 16 bits: 12.9 sends 12, 70000 sends 65535. The step answers success whatever the
// write did.
uint32_t SendDigitalGain(KAVGRIVBASE &cam, void *handle, const char *) {
  cam.WriteFPGADigitalGain(handle, static_cast<uint32_t>(kavbase_detail::TruncClamp(cam.camgain, 0, 0xFFFF)));
  return KAVRIN_SUCCESS;
}

}  // namespace kavscheme

// ---------------------------------------------------------------------------
// Tracing and the setter runner
// ---------------------------------------------------------------------------

void KAVGRIVBASE::Trace(const char *function, const char *format, ...) const {
  if (4 > gl_msgLevel.load()) return;  // dropped before any formatting, as OutputDebugPrintf does
  char text[4096];
  va_list args;
  va_start(args, format);
  // A message longer than the buffer is cut to 4095 characters and still ends in a null. The
  // finished text is then passed on through %s, so a percent sign inside it is not taken for a
  // format again.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  OutputDebugPrintf(4, "KAVRIN|%s|%s|%s", scheme.log.file, function, text);
}

// Runs the row's set-up steps under the name `op`. The code of the result is handed on only when
// the run is marked failed; otherwise the answer is plain success.
uint32_t KAVGRIVBASE::RunSetUp(void *handle, const char *op) {
  const kavsetters::Result r = kavsetters::Run<KAVGRIVBASE>(*this, handle, scheme.log.file, op, scheme.setup);
  return r.failed ? r.code : KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Sensor writes
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::WriteSensor(void *handle, uint16_t reg, uint16_t value) {
  // Only the low byte is sent: 0x0123 would go out as 0x23. Settings of 16 bits belong in
  // WriteSensorSetting, which also names their table entry.
  uint8_t byte = static_cast<uint8_t>(value & 0xFF);
  return vendTXD_Ex(handle, kSensorWriteRequest, scheme.sensor.target, reg, &byte, 1);
}

void KAVGRIVBASE::WriteSensorSetting(void *handle, uint8_t entry, uint16_t reg, uint16_t value) {
  kavsensortable::Write16(*this, handle, scheme.sensor.target, reg, entry, value);
}

// The value must fit 16 bits, as the cast keeps only the low half. ShutterOrSleep passes either
// the row's long_shs or the shutter value worked out from shr.
void KAVGRIVBASE::WriteShutterLine(void *handle, uint32_t value) {
  WriteSensorSetting(handle, kEntryShr, scheme.sensor.shr_reg, static_cast<uint16_t>(value));
}

void KAVGRIVBASE::WriteRowWindow(void *handle, uint32_t start, uint32_t size) {
  WriteSensorSetting(handle, kEntryCropStart, scheme.sensor.crop_start_reg, static_cast<uint16_t>(start));
  WriteSensorSetting(handle, kEntryCropSize, scheme.sensor.crop_size_reg, static_cast<uint16_t>(size));
}

// ---------------------------------------------------------------------------
// Timing: line length, sleep frames, the shutter-line or sleep-frame branch
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::LiveLineLength() const {
  const kavscheme::LineLength &l = scheme.line;
  // With whole_traffic the fraction is dropped before the multiplication: traffic 2.5 at a step of
  // 10 adds 20 to the line, and without it 25.
  const double traffic = l.whole_traffic ? kavbase_detail::TruncClamp(usbtraffic, 0) : usbtraffic;
  // On USB3 the reference line grows by one step per unit of traffic: hmax_ref 1000, step 10 and
  // traffic 30 give 1300. Otherwise the reference is first scaled, and an extra chosen by the
  // 8-bit or deeper depth is added.
  const double length = is_superspeed == 1 ? hmax_ref + l.usb3_step * traffic
                                           : l.usb2_factor * hmax_ref + l.usb2_step * traffic +
                                                 (cambits == 8 ? l.usb2_extra8 : l.usb2_extra16);
  // The result is at least 1, even where the terms add up to zero or less.
  return static_cast<uint32_t>(std::max(kavbase_detail::TruncClamp(length, 0), 1));
}

// One frame lasts vmax * hmax * pllratio microseconds. With 1000, 500 and 0.1 that is 50000 us, so
// an exposure of 1020000 us gives 20.4 and is cut to 20 frames. vmax, hmax and pllratio must be
// current before the call.
uint32_t KAVGRIVBASE::SleepFramesFor(double exposure_us) const {
  const double frames = exposure_us / (static_cast<double>(vmax) * hmax * pllratio);
  // The bounds are applied before the cast, since converting an out-of-range double is undefined.
  // A zero frame time gives infinity, which is cut to kMaxSleepFrames, or for a zero exposure a
  // NaN, which fails the comparison and gives 0.
  const uint32_t n = frames > 0 ? static_cast<uint32_t>(std::min<double>(frames, kMaxSleepFrames)) : 0;
  if (frames > kMaxSleepFrames) Trace("SleepFrames", "%f sleep frames exceed the registers, %d sent", frames, n);
  return n;
}

// Times the exposure in one of two ways: a short one by the shutter line within a frame, any other
// by a count of sleep frames with a fixed shutter line. The caller must have set shr, vmax, hmax
// and pllratio for this exposure. Live mode returns early; only single frames go on to the lock
// and the ignored frames.
void KAVGRIVBASE::ShutterOrSleep(void *handle, double exposure_us, bool live) {
  const kavscheme::Shutter &s = scheme.shutter;
  const int32_t above = live ? s.live_short_above : s.single_short_above;
  // Short means above the row's limit and no later than the last line. With a limit of 8 and vmax
  // 1125, shr 9 to 1125 is short; 8 or 1126 takes the sleep-frame branch.
  const bool is_short = shr > above && shr <= static_cast<int64_t>(vmax);
  const uint32_t frames = SleepFramesFor(exposure_us);
  const uint32_t shutter = s.shutter_value != nullptr ? s.shutter_value(shr) : static_cast<uint32_t>(shr);
  if (live) {
    if (is_short) {
      // The row decides whether the idle comes before or after the register writes; exactly one of
      // the two tests fires. The long branch has a fixed place for it.
      if (s.idle_first) SetIDLE(handle);
      SpiPath(handle, 0);
      WriteSensor(handle, scheme.sensor.standby_reg, scheme.sensor.wake_value);
      WriteShutterLine(handle, shutter);
      SetSleepFrames(handle, 1);
      AMPVControl(handle, 0);
      if (!s.idle_first) SetIDLE(handle);
    } else {
      // Here the raised count is stored as well as sent, and shr is replaced by the row's
      // long_shr. The sensor gets long_shs, a separate value, so the field and the register need
      // not agree.
      sleepframes = std::max(frames, kMinSleepFrames);
      shr = s.long_shr;
      WriteShutterLine(handle, s.long_shs);
      SetIDLE(handle);
      SetSleepFrames(handle, static_cast<uint16_t>(sleepframes));
      SpiPath(handle, 1);
      AMPVControl(handle, 1);
    }
    return;
  }
  sleepframes = frames;
  if (s.single_on_change) {
    // With neither the shutter line nor the sleep count changed, nothing is sent, the lock
    // included. The counts compared are those before the floors below: 0 frames is remembered as 0
    // even though 1 is then sent.
    if (shr == lastshr && sleepframes == lastsleepframes) return;
    lastshr = shr;
    lastsleepframes = sleepframes;
  }
  if (is_short) {
    if (s.idle_first) SetIDLE(handle);
    // The register gets 1 in any case, but the lock below is worked out from sleepframes: a count
    // of 0 becomes 1 here and locks 2 frames.
    if (sleepframes == 0) sleepframes = 1;
    SpiPath(handle, 0);
    WriteSensor(handle, scheme.sensor.standby_reg, scheme.sensor.wake_value);
    WriteShutterLine(handle, shutter);
    AMPVControl(handle, 0);
    SetSleepFrames(handle, 1);
  } else {
    // The floor of 2 is applied before the lock is worked out, so a long single exposure locks at
    // least 3 frames.
    sleepframes = std::max(sleepframes, kMinSleepFrames);
    SetIDLE(handle);
    WriteShutterLine(handle, s.long_shs);
    SetSleepFrames(handle, static_cast<uint16_t>(sleepframes));
    SpiPath(handle, 1);
    AMPVControl(handle, 1);
  }
  // The lock covers the sleep frames and one more: kMaxSleepFrames keeps it in 16 bits.
  SetLockFrames(handle, static_cast<uint16_t>(sleepframes + 1));
  EnableLock(handle);
  IgnoreFrames(handle, kIgnoredFrames);
}

// ---------------------------------------------------------------------------
// White balance
// ---------------------------------------------------------------------------

uint16_t KAVGRIVBASE::BalanceValue(double value, double scale) const {
  // Saturated at the register's top: a larger value never wraps into a small gain.
  return static_cast<uint16_t>(kavbase_detail::TruncClamp(value * scale, 0, static_cast<int32_t>(scheme.balance.max)));
}

// Sends an already scaled and limited value to the place the row names: FPGA registers or the
// sensor with its setting table. Green may have a second register, which gets the same value; a
// green2 of 0 means there is none.
void KAVGRIVBASE::WriteBalance(void *handle, Colour colour, uint16_t v) {
  const kavscheme::Balance &b = scheme.balance;
  const uint16_t reg = colour == Colour::Red ? b.red : colour == Colour::Green ? b.green : b.blue;
  if (b.kind == kavscheme::BalanceKind::VendorRequests) return;  // SetChipWB<colour> sends those
  if (b.kind == kavscheme::BalanceKind::FpgaRegisters) {
    WriteFPGA(handle, reg, v);
    if (colour == Colour::Green && b.green2 != 0) WriteFPGA(handle, b.green2, v);
    return;
  }
  if (b.writes_traced) {
    // Indexed by the number of the Colour value, so the names must stay in the enum's order.
    static constexpr const char *kWriters[] = {"WriteCMOSAnalogGainRed", "WriteCMOSAnalogGainGreen",
                                               "WriteCMOSAnalogGainBlue"};
    const char *writer = kWriters[static_cast<int>(colour)];
    Trace(writer, " %s   %d", writer, v);
  }
  const uint8_t entry = colour == Colour::Red ? kEntryRed : colour == Colour::Green ? kEntryGreen : kEntryBlue;
  // A wide row uses both halves, 0x0123 giving lo 0x23 and hi 0x01. A narrow row sends lo alone,
  // so its balance.max has to stay within 255 for the limit in BalanceValue to hold.
  const uint8_t lo = v & 0xFF, hi = v >> 8;
  if (colour == Colour::Green && b.green2 != 0 && b.wide) {
    // Both green pairs to the sensor, then their table entries in ascending order.
    const kavsensortable::Entry entries[] = {{kEntryGreen, b.green, lo},
                                             {kEntryGreen + 1, static_cast<uint16_t>(b.green + 1), hi},
                                             {kEntryGreen2, b.green2, lo},
                                             {kEntryGreen2 + 1, static_cast<uint16_t>(b.green2 + 1), hi}};
    kavsensortable::WriteSetting(*this, handle, scheme.sensor.target, entries);
  } else if (colour == Colour::Green && b.green2 != 0) {
    const kavsensortable::Entry entries[] = {{kEntryGreen, b.green, lo}, {kEntryGreen2, b.green2, lo}};
    kavsensortable::WriteSetting(*this, handle, scheme.sensor.target, entries);
  } else if (b.wide) {
    WriteSensorSetting(handle, entry, reg, v);
  } else {
    const kavsensortable::Entry entries[] = {{entry, reg, lo}};
    kavsensortable::WriteSetting(*this, handle, scheme.sensor.target, entries);
  }
}

// Common end of the three colour setters. Vendor-request rows send the value themselves and answer
// with the transfer's result; for the other kinds the value goes through BalanceValue and
// WriteBalance, and the answer is success without a check of the writes.
uint32_t KAVGRIVBASE::SetBalance(void *handle, Colour colour, const char *op, double value) {
  const kavscheme::Balance &b = scheme.balance;
  if (b.kind == kavscheme::BalanceKind::VendorRequests) {
    // The base's own path, traced under the base's token whatever the row: one byte, the
    // value truncated, with each request of the colour; the last transfer answers.
    if (colour == Colour::Green || b.red_blue_requests_traced)
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|%s|%s %f", op, op, value);
    uint8_t data = static_cast<uint8_t>(kavbase_detail::TruncClamp(value));
    // Named arrays, because the span below only points at them and has to stay valid through the
    // loop.
    const uint8_t red[] = {b.red_request}, blue[] = {b.blue_request};
    const std::span<const uint8_t> requests = colour == Colour::Red     ? std::span<const uint8_t>(red)
                                              : colour == Colour::Green ? std::span<const uint8_t>(kBalanceGreen)
                                                                        : std::span<const uint8_t>(blue);
    uint32_t ret = KAVRIN_ERROR;
    for (uint8_t request : requests) ret = vendTXD(handle, request, &data, 1);
    return ret;
  }
  if (b.traced) Trace(op, "%s %f", op, value);
  // Only red is scaled by the row: with a red_scale of 2, a value of 50 is written as 100, while
  // green and blue go out as 50.
  WriteBalance(handle, colour, BalanceValue(value, colour == Colour::Red ? b.red_scale : 1));
  return KAVRIN_SUCCESS;
}

// The caller's value is stored unscaled before it is sent, so SendRed can repeat it later, even
// after a failed transfer. Green and blue work the same way.
uint32_t KAVGRIVBASE::SetChipWBRed(void *handle, double value) {
  camred2green = value;
  return SetBalance(handle, Colour::Red, __func__, value);
}

uint32_t KAVGRIVBASE::SetChipWBGreen(void *handle, double value) {
  camgreen = value;
  return SetBalance(handle, Colour::Green, __func__, value);
}

uint32_t KAVGRIVBASE::SetChipWBBlue(void *handle, double value) {
  camblue2green = value;
  return SetBalance(handle, Colour::Blue, __func__, value);
}

// ---------------------------------------------------------------------------
// The region
// ---------------------------------------------------------------------------

bool KAVGRIVBASE::AcceptRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint64_t xbin, uint64_t ybin) {
  constexpr const char *kOp = "SetChipResolution";
  Trace(kOp, "SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y, xsize, ysize);
  // The request is in binned pixels and is checked as the unbinned window. A window that does not
  // fit is refused before TakeUnbinnedWindow, so the region taken earlier remains in force.
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize, xbin, ybin);
  if (!FitsImage(w)) {
    Trace(kOp, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(scheme.log.error_file, kOp, "invalid resolution parameters setting");
    return false;
  }
  TakeUnbinnedWindow(w, xsize, ysize);
  chipoutputx = chipoutputy = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Live mode
// ---------------------------------------------------------------------------

bool KAVGRIVBASE::LiveOutputChanged() {
  if (streammode != 1) return false;
  // An unchanged shape counts as no change only while the stream runs: after a stop, the same
  // size, depth and packing still answer true.
  if (chipoutputsizex == oldchipoutputsizex && chipoutputsizey == oldchipoutputsizey &&
      chipoutputbits == oldchipoutputbits && PackedLive() == oldpackedlive && liverunning == 1)
    return false;
  // The new shape is remembered here, so the question has a side effect: asked again with the
  // stream running, it answers false. The caller has to act on the first true.
  oldchipoutputsizex = chipoutputsizex;
  oldchipoutputsizey = chipoutputsizey;
  oldchipoutputbits = chipoutputbits;
  oldpackedlive = PackedLive();
  return true;
}

// ---------------------------------------------------------------------------
// The sensor-standby single frame
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::StandbySingleFrame(void *handle) {
  // Takes a single frame out of a running stream by putting the sensor in standby (1) and waking
  // it (0). The row must have a standby entry, as the pointer is used unchecked. The entry's
  // fields choose the order, the pauses and whether old frames are cleared in between.
  const kavscheme::Standby &s = *scheme.standby;
  constexpr const char *kOp = "BeginSingleExposure";
  auto pulse = [&](uint8_t value) {
    return vendTXD_Ex(handle, kSensorWriteRequest, s.target, s.reg, &value, 1) == KAVRIN_SUCCESS;
  };
  if (s.beep) QBeep(1000, 100);
  if (s.start_log != nullptr) Trace(kOp, "%s", s.start_log);
  const bool wake_log_first = s.order == kavscheme::StandbyOrder::WakeLogFirst;
  // WakeLogFirst rows skip this early clearing; if their row has restart set, the queue is still
  // emptied between the two pulses.
  if (!wake_log_first) CleanFrameQueue(handle);
  if (s.update_starts) {
    flagquit = 0;
    UpdateParameters(handle);  // starts the family's reader where it does not run
  } else if (flagquit != 0) {
    Trace(kOp, "Single Capture Begin with Initial/Re-Initial asyn read thread");
    // A stream that could not start answers its failure; `flagquit` stays 1 so that the
    // next exposure tries again.
    if (const uint32_t started = StartStream(handle, kOp); started != KAVRIN_SUCCESS) return started;
  } else {
    Trace(kOp, "Signle Frame Capture Begin");
  }
  if (s.lead_ms != 0) QSleep(s.lead_ms);
  Trace(kOp, "FALSE SINGLE FRAME MOD|SENSOR SLEEP");
  bool ok = pulse(1);
  if (s.restart) {
    if (wake_log_first) Trace(kOp, "FALSE SINGLE FRAME MOD|SENSOR AWAKE");
    // In a restart the pause lies between sleep and wake; without one it comes after the wake.
    if (s.settle_ms != 0) QSleep(s.settle_ms);
    // The restart begins the sensor's frame anew: what was queued or assembled meanwhile was
    // exposed before this call.
    if (const uint32_t index = kavrin_handle2index(handle); index != KAVRIN_NO_INDEX) {
      // Transfers completed before the pulse may still wait for their parse: parsed after
      // the restart, whole frames exposed before it would be queued.
      if (s.settle_transfers_ms != 0) SettleLiveTransfers(index, s.settle_transfers_ms);
      // The reader owns the assembly state: it restarts the frame at its next piece.
      RestartFrameAssembly(cydev[index].live);
    }
    // Emptied while the sensor is still in standby, after late transfers have settled, so that the
    // queue starts clean for the frame that follows the wake.
    CleanFrameQueue(handle);
    // `&=` does not short-circuit: the wake is sent even when the sleep pulse failed, and the
    // failure stays in `ok` until the check at the end.
    ok &= pulse(0);
    if (!wake_log_first) Trace(kOp, "FALSE SINGLE FRAME MOD|SENSOR AWAKE");
    // The frame read drops the first frame after these changes: the one exposed across the
    // restart.
    specialdropbychip = 1;
    // OpenSingleRead uses specialdropbychip only when one of the update flags is set, so this flag
    // is raised although the traffic value itself is unchanged.
    isusbtrafficupdate = 1;
  } else {
    Trace(kOp, "FALSE SINGLE FRAME MOD|SENSOR AWAKE");
    ok &= pulse(0);
    QSleep(s.settle_ms);
    // A cancel from another thread landed during the restart: the next read drops a frame.
    if (flagquit != 0) {
      specialdropbychip = 1;
      isusbtrafficupdate = 1;
    }
  }
  if (s.end_log != nullptr) Trace(kOp, "%s", s.end_log);
  // A failed pulse is reported only by rows that ask for it, and only after the whole sequence has
  // run.
  if (s.checked && !ok) {
    LogLastError(scheme.log.error_file, kOp, "the sensor standby pulse failed");
    return KAVRIN_ERROR;
  }
  return s.direct_read ? KAVRIN_READ_DIRECTLY : KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Focus and the DDR queries
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::SetFocusSetting(void *handle, uint32_t x, uint32_t y) {
  // A row without a focus log uses the base's behaviour.
  if (scheme.focus_log == nullptr) return KAVBASE::SetFocusSetting(handle, x, y);
  Trace(__func__, scheme.focus_log, x, y);
  // Nothing is sent from here: the focus window of 728 x 512 without binning is only stored, for a
  // later step such as SendRegion, which reads camx and camy.
  camxbin = camybin = 1;
  camx = kFocusWidth;
  camy = kFocusHeight;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  return KAVRIN_SUCCESS;
}

const char *KAVGRIVBASE::LeafFile() const { return scheme.log.leaf != nullptr ? scheme.log.leaf : scheme.log.file; }

uint32_t KAVGRIVBASE::GetDDR(void *handle) {
  // A row's own log texts take precedence over the ddr_queries switch. They are used as formats:
  // `ddr` must take an integer and `buffer` a double.
  if (scheme.ddr_query_logs != nullptr) {
    Trace(__func__, scheme.ddr_query_logs->ddr, camddr);
    return camddr;
  }
  if (!scheme.ddr_queries) return KAVBASE::GetDDR(handle);
  OutputDebugPrintf(4, "KAVRIN|%s|GetDDR|GetDDR %d", LeafFile(), camddr);
  return camddr;
}

double KAVGRIVBASE::GetDDRBufferValue(void *handle) {
  if (scheme.ddr_query_logs != nullptr) {
    const double value = streammode == 1 ? static_cast<double>(readDDRNum(handle)) : 0.0;
    Trace(__func__, scheme.ddr_query_logs->buffer, value);
    return value;
  }
  if (!scheme.ddr_queries) return KAVBASE::GetDDRBufferValue(handle);
  // The fill level is read from the camera only in live mode; in single-frame mode the answer is 0
  // without a transfer.
  const uint32_t count = streammode == 1 ? readDDRNum(handle) : 0;
  OutputDebugPrintf(4, "KAVRIN|%s|GetDDRBufferValue|GetDDRBufferValue %d", LeafFile(), count);
  return count;
}

// ---------------------------------------------------------------------------
// The DDR single-frame read
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::EndSingleRead(const char *why) {
  // The reason the reader left is more exact than `why` and is preferred. It is cleared as it is
  // taken, so it cannot be reported for a later failure.
  const char *reader_said = std::exchange(readout_failure_, nullptr);
  LogLastError(scheme.log.error_file, "GetSingleFrame", reader_said != nullptr ? reader_said : why);
  flagquit = 1;
  return KAVRIN_ERROR;
}

// The raw buffer has to hold the lead-in as well as the image; OpenSingleRead checks the buffers
// against this size before ReadDDRFrame clears and fills them.
uint64_t KAVGRIVBASE::SingleReadBytes() const { return RawBufferBytes() + scheme.ddr.lead_in; }

uint32_t KAVGRIVBASE::OpenSingleRead(uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                     const uint8_t *image) {
  // A reason left by an earlier read must not explain a failure of this one.
  readout_failure_ = nullptr;
  // Missing output pointers are refused without touching flagquit, so unlike the refusals below
  // this one does not end the exposure.
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  if (!RegionInWindow()) {
    Trace("GetSingleFrame",
          "((roixstart + roixsize) > chipoutputsizex) || ((roiystart + roiysize) > chipoutputsizey) %d %d %d %d %d %d",
          roixstart, roiystart, roixsize, roiysize, chipoutputsizex, chipoutputsizey);
    // No read of this exposure can fit: the API's read ends with this error.
    if (scheme.ddr.region_error) return EndSingleRead("invalid roi parameters setting");
    flagquit = 1;
    return CannotDeliverFrame(scheme.log.error_file, "GetSingleFrame", "invalid roi parameters setting");
  }
  camchannels = debayeronoff ? 3 : 1;
  DeliveredSize(*width, *height);
  *bits = cambits;
  *channels = camchannels;
  const bool changed = isexposureupdate || isgainupdate || iscolorgainupdate || isoffsetupdate || isdepthupdate ||
                       isspeedupdate || isresolutionupdate || isusbtrafficupdate;
  // Frames are dropped only if the row asks for it and a setting has changed; otherwise the count
  // is reset to 0, so an older value does not carry over.
  badframenum = scheme.ddr.drop_after_change && changed ? specialdropbychip : 0;
  const uint32_t refused =
      CheckFrameBuffers(scheme.log.error_file, "GetSingleFrame", SingleReadBytes(), cambits, image);
  // Buffers that cannot take this frame take no later read of the exposure either.
  if (refused != KAVRIN_SUCCESS) flagquit = 1;
  return refused;
}

bool KAVGRIVBASE::ReadDDRFrame(void *handle) {
  const kavscheme::SingleRead &d = scheme.ddr;
  const uint64_t frame = RawFrameBytes();
  // The lead-in is read into the buffer too: no byte of an earlier frame may stay behind it.
  std::memset(rawarray.get(), 0, static_cast<size_t>(frame + d.lead_in));
  uint32_t length = 0;
  // Set to 1 only around the read-out, and back to 0 before the result is judged, so a failed read
  // does not leave it standing.
  vrreadstatus = 1;
  const uint32_t read = ReadImageInDDR_Morsk(handle, chipoutputsizex, chipoutputsizey, RawBits(), d.frames, d.kp1,
                                             d.kp2, d.unit, d.frame_end, rawarray.get(), SingleReadCounter(), length);
  vrreadstatus = 0;
  // Success alone is not enough; the length has to cover image and lead-in. For 3000 x 2000 at 16
  // bits with a lead-in of 512 that is 12000512 bytes.
  if (read == KAVRIN_SUCCESS && length >= frame + d.lead_in) return true;
  // A frame cut short is no frame: neither the zeros nor the part read may be handed out.
  Trace("GetSingleFrame", "read-out %d stored %u of %llu bytes", static_cast<int>(read), length,
        static_cast<unsigned long long>(frame));
  return false;
}

// Runs the whole read: checks and frame shape, the read from DDR into rawarray, then delivery to
// `image`. A failure at either of the first two stages returns before `image` is written by
// DeliverSingleFrame.
uint32_t KAVGRIVBASE::ReadSingleFromDDR(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                        uint32_t *channels, uint8_t *image) {
  if (const uint32_t refused = OpenSingleRead(width, height, bits, channels, image); refused != KAVRIN_SUCCESS)
    return refused;
  if (scheme.ddr.opened_log != nullptr)
    Trace("GetSingleFrame", scheme.ddr.opened_log, *width, *height, *bits, *channels);
  const bool whole = ReadDDRFrame(handle);
  if (scheme.ddr.idle_after_read) SetIDLE(handle);  // the sensor rests until the next start
  QBeep(2000, 100);
  // Called for a failed read too, ahead of the error exit, so a family that overrides it can
  // finish its read in both cases; `whole` tells it which one it was.
  EndDDRRead(handle, whole);
  if (!whole) return EndSingleRead("single frame read-out failed");
  if (scheme.ddr.done_log != nullptr) Trace("GetSingleFrame", "%s", scheme.ddr.done_log);
  DeliverSingleFrame(handle, image);
  // Reached only once the frame has been delivered; the error exits leave readoutstep as it was.
  readoutstep = 5;
  return KAVRIN_SUCCESS;
}

void KAVGRIVBASE::EndDDRRead(void *, bool) {}

uint32_t KAVGRIVBASE::SingleReadCounter() const { return scheme.ddr.counter; }

void KAVGRIVBASE::DeliverSingleFrame(void *, uint8_t *image) {
  // The raw order is swapped before the region is taken from the buffer, so the delivery works on
  // the swapped samples.
  SwapRawOrder(scheme.log.file);
  // The first factor is widened so that the product is formed in 64 bits: 20000 x 15000 x 16 is
  // 4800000000, too large for 32 bits, though the 600000000 bytes it stands for would fit.
  DeliverRegion(image, {scheme.log.file, false, false, uint64_t{roixsize} * roiysize * cambits / 8});
}
