// KAVGRIVGOSBASE: the GOS sensor's registers, start-up, timing, gains, region and depth.
#include "cameras/gos/kavgrivgosbase.h"

#include <algorithm>
#include <cmath>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "usb3/kavsensortable.h"

namespace {

constexpr const char *kErrorFile = "kavgrivgosbase.cpp";

// ---- Requests ----
constexpr uint8_t kSensorBurstRequest = 0xBA;
constexpr uint16_t kSensorTarget = 2;  // wValue of the sensor requests

// ---- Sensor registers ----
constexpr uint8_t kStandby = 0;  // 0 while the host sets the shutter, 4 after a single-frame set-up
// Every setting that moves the row window writes this again before the new crop, and FX3SPIMode
// writes it last, after standby has been released.
constexpr uint8_t kRunMode = 1;  // written 2 at the start and before a crop
constexpr uint16_t kOffsetLow = 31;     // and 32
constexpr uint16_t kStandbyHold = 4, kStandbyRun = 0, kRunModeValue = 2;

// ---- Entries of the FPGA's sensor-write table each setting owns (the scheme's own: colour
// gains 5-11, shutter 13, row window 15 and 17) ----
constexpr uint8_t kEntryOffset = 3;   // and 4: the 16-bit black level
// The fill-ins the FPGA replays around them: register 0 = 0 first, then run-mode writes.
constexpr kavsensortable::Entry kSleepTable[] = {
    {0, kStandby, 0},  {1, kRunMode, 2}, {2, kRunMode, 2},  {3, kRunMode, 2},  {4, kRunMode, 2},
    {6, kRunMode, 2},  {8, kRunMode, 2}, {10, kRunMode, 2}, {12, kRunMode, 2}, {19, kRunMode, 2},
};

// ---- The sensor's start-up table: one burst each, 0x02, the first register, the values
// of the registers from it on. ----
struct Burst {
  // Counts all bytes sent, the leading 0x02 and the register included. {4, {0x02, 0x0C, 0x00,
  // 0x22}} therefore puts 0x00 in register 0x0C and 0x22 in register 0x0D. The longest burst fills
  // all 14 bytes, so a longer one needs a larger array as well.
  uint8_t length;
  uint8_t bytes[14];
};
// The order counts: the first burst puts the sensor on standby (register 0 = 4) before the others
// arrive, and the last two write 0x80 and then 0x00 to the same register 0xF8. Sorting or merging
// the entries would lose that sequence.
constexpr Burst kStartup[] = {
    {3, {0x02, 0x00, 0x04}},
    {4, {0x02, 0x0C, 0x00, 0x22}},
    {14, {0x02, 0x13, 0x50, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {4, {0x02, 0x21, 0x00, 0x00}},
    {4, {0x02, 0x2A, 0x05, 0x03}},
    {10, {0x02, 0x2C, 0x30, 0x2B, 0xB2, 0x02, 0xB3, 0x02, 0xB4, 0x02}},
    {3, {0x02, 0x01, 0x02}},
    {4, {0x02, 0x06, 0x01, 0x00}},
    {7, {0x02, 0x0E, 0x0C, 0xA0, 0x00, 0x00, 0x0A}},
    {4, {0x02, 0x1F, 0x58, 0x02}},
    {9, {0x02, 0x23, 0x07, 0x10, 0x40, 0x00, 0x06, 0x03, 0x54}},
    {3, {0x02, 0x3E, 0x33}},
    {5, {0x02, 0x44, 0x6E, 0x32, 0x3E}},
    {3, {0x02, 0x4F, 0x28}},
    {6, {0x02, 0x51, 0x32, 0x00, 0x05, 0x30}},
    {4, {0x02, 0x57, 0x02, 0x00}},
    {5, {0x02, 0x5A, 0x00, 0x00, 0x00}},
    {4, {0x02, 0x67, 0x00, 0x00}},
    {3, {0x02, 0x6A, 0x00}},
    {6, {0x02, 0x6F, 0x48, 0x2A, 0x99, 0xA8}},
    {3, {0x02, 0x76, 0x54}},
    {3, {0x02, 0x7B, 0x30}},
    {3, {0x02, 0x8F, 0x05}},
    {3, {0x02, 0x98, 0x7E}},
    {6, {0x02, 0xA5, 0xE1, 0x65, 0xA0, 0x81}},
    {4, {0x02, 0xAB, 0x40, 0x9C}},
    {6, {0x02, 0xAE, 0x16, 0x42, 0x40, 0x9C}},
    {4, {0x02, 0xB8, 0x70, 0x70}},
    {3, {0x02, 0xC0, 0x41}},
    {3, {0x02, 0xC3, 0x55}},
    {3, {0x02, 0xE4, 0x02}},
    {3, {0x02, 0xF8, 0x80}},
    {3, {0x02, 0xF8, 0x00}},
};
// Stops the build when a burst is dropped or added by accident; change the count together with the
// table.
static_assert(std::size(kStartup) == 33);

// ---- Geometry ----
constexpr uint32_t kSensorRowsStartup = 3400;  // FPGA crop rows before any region
constexpr uint32_t kEffectiveW = 4952, kEffectiveH = 3288;
constexpr kavscheme::Areas kAreas{.overscan = {4974, 62, 20, 3280},
                                  .effective = {KAVGRIVGOSBASE::kLeftMargin, KAVGRIVGOSBASE::kTopMargin, kEffectiveW,
                                                kEffectiveH}};
// For single frames only: 199 rows or fewer are raised to 300, while 200 rows and more are read as
// computed.
constexpr uint32_t kMinSingleRows = 300, kRaiseAtOrBelow = 199;
// Lines the frame has beyond the rows read out. A window of 1000 rows gives a frame length of 1050
// live and 1100 in single-frame mode.
constexpr uint32_t kVmaxLiveExtra = 50, kVmaxSingleExtra = 100;
constexpr uint32_t kSleepStartBeforeFrameEnd = 12, kSleepEnd = 58;

// ---- Timing ----
constexpr uint32_t kHmaxRef = 1518, kVmaxRefStartup = 3456;
// Microseconds per count of the line length, for each clock divider. A line of 1518 counts lasts
// 30.36 us with divider 2 and about 45.5 us with divider 3.
constexpr double kPllDiv2 = 0.02, kPllDiv3 = 0.030003000300030006;
constexpr uint8_t kDiv2 = 2, kDiv3 = 3;
constexpr uint16_t kFpgaDivider = 11;
constexpr uint32_t kDDRFullSizeValue = 60000;
constexpr uint32_t kStartupSleepStart = 3370;

// ---- Ranges ----
constexpr double kMaxOffset = 100, kMaxCMOSOffset = 2047;
// This is 17, so a red gain of 15 reaches 255, the limit of the balance registers in the row
// below. Green and blue are sent unscaled.
constexpr double kWBRedScale = 255.0 / 15.0;
// The two limits belong to different paths in SetChipGain: the single-frame gain goes to the
// sensor's colour gains, the live gain to the FPGA's digital gain.
constexpr double kMaxSingleGain = 15, kMaxLiveGain = 255;

// CONTROL_GAIN is left out because its upper limit depends on the stream mode;
// GetControlMinMaxStepValue answers it before searching here.
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},         {CONTROL_WBR, 0, 15, 1},
    {CONTROL_WBB, 0, 15, 1},          {CONTROL_WBG, 0, 15, 1},                {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_OFFSET, 0, kMaxOffset, 1}, {CONTROL_EXPOSURE, 1, 3.6e9, 1},      {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},   {CONTROL_CURTEMP, -50, 50, 0.5},        {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},      {CONTROL_MANULPWM, 0, 255, 1},
};

uint32_t Trunc(double v) { return static_cast<uint32_t>(kavbase_detail::TruncClamp(v, 0)); }

// The set-up of InitChipRegs after the sensor start: the gain step sends the digital gain
// only (the analog gains went out with the start-up), whatever it answers.
namespace steps = kavscheme::steps;
constexpr kavscheme::Setter kSetUp[] = {steps::kSpeed,  steps::kRegion,   steps::kTraffic,
                                        steps::kDigitalGain, steps::kOffset, steps::kBits,
                                        steps::kExposure, steps::kRed,   steps::kGreen, steps::kBlue};

// The family's row of the USB3 scheme.
constexpr kavscheme::Row kGosRow{
    .log = {"KAVGRIVGOSBASE.CPP", kErrorFile, "KAVGOSC.CPP"},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 0, .debayerformat = 4},
    .timing = {.pllratio = kPllDiv2, .hmax_ref = kHmaxRef, .vmax_ref = kVmaxRefStartup, .sleepframes = 0},
    .setup = kSetUp,
    .sensor = {.target = kSensorTarget,
               .shr_reg = 6,
               .crop_start_reg = 8,
               .crop_size_reg = 10,
               .standby_reg = kStandby,
               .wake_value = kStandbyRun},
    // Live hands shutter line 1 to the FPGA; single frame keeps it; a shutter line idles first.
    .shutter = {.live_short_above = 1, .single_short_above = 0, .idle_first = true, .single_on_change = false},
    .line = {.usb2_factor = 6},
    // The frame of a single exposure is read from the DDR memory by the scheme.
    .ddr = {.opened_log = "W , H, Bpp, Channels %d %d %d %d",
            .single_frame = true,
            .first_log = "  -------------------GetSingleFrame-------------------"},
    .balance = {.kind = kavscheme::BalanceKind::SensorGains,
                .red = 45,
                .green = 47,
                .green2 = 51,
                .blue = 49,
                .wide = false,
                .max = 255,
                .red_scale = kWBRedScale},
    .ddr_queries = true,
    .areas = &kAreas,
    .stream = {.live_stop_log = "StopLiveExposure() "},  // the live stop ends the reader
    .fpga_version = kavscheme::FpgaVersion::Checked,
};

}  // namespace

KAVGRIVGOSBASE::KAVGRIVGOSBASE() : KAVGRIVCOOLBASE(kGosRow) {
  Trace("KAVGRIVGOSBASE", "KAVGRIVGOSBASE");
  // The full output stands in until InitChipRegs knows the stream mode and sets the smaller image
  // of that mode.
  SetGeometry(kOutputWidth, kOutputHeight);
  onlyStartX = kLeftMargin;
  onlyStartY = kTopMargin;
  onlySizeX = kEffectiveW;
  onlySizeY = kEffectiveH;
  camoffset = 0;
  resolutionmode = 0;
}

KAVGRIVGOSBASE::~KAVGRIVGOSBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|~KAVGRIVGOSBASE|~KAVGRIVGOSBASE");
}

void KAVGRIVGOSBASE::SetGeometry(uint32_t width, uint32_t height) {
  kavstartup::SetChipFromPixels(*this, width, height, kPixelUm);
}

// Puts the state back to its start values before the registers are sent. The stream mode must
// already be set, since the starting gain depends on it.
void KAVGRIVGOSBASE::ResetParameters() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|ResetParameters|");
  // No real size or depth has this value, so the first frame set-up cannot match the remembered
  // one.
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0xFFFFFFFF;
  shr = 1;
  liverunning = 0;
  specialdropbychip = 1;
  pllratio = kPllDiv2;
  camviewmode = 0;
  camred2green = camgreen = camblue2green = 7;
  // Live, 30 is a digital gain. In single-frame mode the digital gain stays at 1 and the three
  // colour gains above do the work.
  camgain = streammode == 1 ? 30 : 1;
  camddr = 1;
  // Answered for DDR_BUFFER_READ_THRESHOLD: a frame of the image in 2 KiB units.
  ddrbufferthreshold = static_cast<uint32_t>(uint64_t{ccdimagew} * ccdimageh * 4 / 2048);
}

// ---------------------------------------------------------------------------
// Sensor writers
// ---------------------------------------------------------------------------

void KAVGRIVGOSBASE::WriteCMOSOffset(void *handle, uint32_t v) {
  // SetChipOffset already stops at 100, so this limit matters only to a caller that comes here
  // directly.
  const uint32_t n = std::min<uint32_t>(v, static_cast<uint32_t>(kMaxCMOSOffset));
  WriteSensorSetting(handle, kEntryOffset, kOffsetLow, static_cast<uint16_t>(n));
}

void KAVGRIVGOSBASE::SetCMOSCrop(void *handle, uint32_t startrow, uint32_t rows) {
  Trace("SetCMOSCrop", "  SetCMOSCrop %d %d", startrow, rows);
  WriteRowWindow(handle, startrow, rows);
}

void KAVGRIVGOSBASE::InitSPISleep(void *handle) { kavsensortable::Fill(*this, handle, kSleepTable); }

// Takes no picture: it sends the start-up table, burst by burst and in table order. The answers of
// the requests are not looked at, so a failed burst does not stop the rest.
void KAVGRIVGOSBASE::IMX071_TakePhoto(void *handle) {
  for (const Burst &b : kStartup) {
    // The table is constant, so each burst goes out from a local copy.
    uint8_t data[sizeof b.bytes];
    std::copy_n(b.bytes, b.length, data);
    vendTXD_Ex(handle, kSensorBurstRequest, kSensorTarget, 0, data, b.length);
  }
}

// The register and pllratio have to change together, because the shutter line is computed from
// pllratio. After a change the exposure must be sent again, or the old line count would last a
// different time; SetDDR and SetChipBitsMode do so right after CalcFreqDiv.
void KAVGRIVGOSBASE::SetFreqDiv(void *handle, uint8_t divider) {
  WriteFPGA(handle, kFpgaDivider, divider);
  pllratio = divider == kDiv3 ? kPllDiv3 : kPllDiv2;
}

// The slower clock only where the link would not keep up: live 16-bit frames through the
// DDR.
void KAVGRIVGOSBASE::CalcFreqDiv(void *handle) {
  // Depends on streammode, cambits and camddr, so callers store the new value of these before
  // calling. All three conditions must hold for divider 3; an 8-bit live stream or a single frame
  // gets divider 2.
  SetFreqDiv(handle, streammode == 1 && cambits == 16 && camddr == 1 ? kDiv3 : kDiv2);
}

// Prepares the FPGA's own sensor-write table: the shutter entry and the fill-ins are stored first,
// and only then is the table handed over with its start and end lines.
void KAVGRIVGOSBASE::FPGASPIMode(void *handle) {
  WriteShutterLine(handle, 1);
  InitSPISleep(handle);
  kavsensortable::HandToFPGA(*this, handle, kStartupSleepStart, kSleepEnd);
}

// Sets up the sensor by direct writes from the host. The FPGA is idled first and gets its clock,
// line length, frame length and crop before the start-up bursts are sent; it is released at the
// very end.
void KAVGRIVGOSBASE::FX3SPIMode(void *handle) {
  SpiPath(handle, 0);
  SetIDLE(handle);
  EnableDDR(handle);
  SetDDRFullSize(handle, kDDRFullSizeValue);
  SetPatchVPosition(handle, 0xFFFFFFFF);
  // A starting value only: SetChipBitsMode below chooses the divider again, and for a live stream
  // with DDR on it ends at divider 3.
  SetFreqDiv(handle, kDiv2);
  CMOSReset(handle);
  SetHMAX(handle, hmax_ref);
  SetVMAX(handle, vmax_ref);
  SetFPGACrop(handle, kFpgaLineWidth, kSensorRowsStartup);
  // Also computes and sends the exposure, so hmax_ref, vmax_ref and camtime must hold usable
  // values by now.
  SetChipBitsMode(handle, 16);
  IMX071_TakePhoto(handle);
  SetChipOffset(handle, camoffset);
  WriteFPGADigitalGain(handle, Trunc(camgain));
  // The stored gains as they are (the red one already scaled).
  WriteBalance(handle, Colour::Red, BalanceValue(camred2green));
  WriteBalance(handle, Colour::Green, BalanceValue(camgreen));
  WriteBalance(handle, Colour::Blue, BalanceValue(camblue2green));
  // Standby is set and released again after the gains and offset are in, and the run mode follows.
  WriteSensor(handle, kStandby, kStandbyHold);
  WriteSensor(handle, kStandby, kStandbyRun);
  WriteSensor(handle, kRunMode, kRunModeValue);
  DisableLock(handle);
  AMPVControl(handle, 0);
  InitSPISleep(handle);
  ReleaseIDLE(handle);
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::InitChipRegs(void *handle) {
  Trace("InitChipRegs", "InitChipRegs");
  // Comes first because the steps after it send the gains, offset and DDR state that it resets.
  ResetParameters();
  // The live image leaves out the margins as well as the dummy columns and rows. The single-frame
  // image keeps the margins and drops only the dummies.
  if (streammode == 1)
    SetGeometry(kOutputWidth - kLeftMargin - kRightMargin - kRightDummy, kOutputHeight - kTopDummy - kTopMargin);
  else
    SetGeometry(kOutputWidth - kRightDummy, kOutputHeight - kTopDummy);
  // An earlier region may have left its own frame length in vmax_ref, and FX3SPIMode sends both
  // values.
  hmax_ref = kHmaxRef;
  vmax_ref = kVmaxRefStartup;
  FPGASPIMode(handle);
  FX3SPIMode(handle);
  // A failing step ends the initialisation with that step's answer, and bitsreinit is then left as
  // it was.
  if (const uint32_t ret = RunSetUp(handle, "InitChipRegs"); ret != KAVRIN_SUCCESS) return ret;
  bitsreinit = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::SetChipExposeTime(void *handle, double exposure_us) {
  // The time is kept so that region, depth, traffic and DDR changes can send the same exposure
  // again through SetChipExposeTime_Internal.
  camtime = exposure_us;
  SetChipExposeTime_Internal(handle, exposure_us);
  return KAVRIN_SUCCESS;
}

// Turns a time in microseconds into line length, frame length and shutter line, and sends them for
// the current mode. It reads hmax_ref, vmax_ref and pllratio, so each setter that changes one of
// these, or the traffic, calls it afterwards. It leaves camtime alone.
void KAVGRIVGOSBASE::SetChipExposeTime_Internal(void *handle, double t) {
  Trace("SetChipExposeTime_Internal",
        "  "
        "SetChipExposureTime_Internal------------SetChipExposure------------------- %f",
        t);
  const bool live = streammode == 1;
  hmax = live ? LiveLineLength() : hmax_ref;
  vmax = vmax_ref;
  shr = kavbase_detail::TruncClamp(vmax - t / hmax / pllratio);
  if (live) {
    Trace("SetChipExposeTime_Internal", "time = %f vmax = %d vmax_ref = %d", t, vmax, vmax_ref);
    Trace("SetChipExposeTime_Internal", "usbtraffic = %d hmax = %d hmax_ref = %d", static_cast<int>(usbtraffic), hmax,
          hmax_ref);
    // Chooses only the log text; the shutter or sleep decision itself is made in ShutterOrSleep.
    // It uses the row's limit so that both agree.
    if (shr > kGosRow.shutter.live_short_above && shr <= static_cast<int64_t>(vmax))
      Trace("SetChipExposeTime_Internal", "shr = %d", shr);
    else
      Trace("SetChipExposeTime_Internal", "shr = %d frametime = %f sleepframes = %d", 1, double(vmax) * hmax * pllratio,
            SleepFramesFor(t));
    ShutterOrSleep(handle, t, true);
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    ReleaseIDLE(handle);
    return;
  }
  // A single frame also clears the DDR, so nothing of an earlier frame is left in front of the new
  // one, and the sensor ends on standby rather than running.
  ShutterOrSleep(handle, t, false);
  SetIDLE(handle);
  SetHMAX(handle, hmax);
  SetVMAX(handle, vmax);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  WriteSensor(handle, kStandby, kStandbyHold);
}

// ---------------------------------------------------------------------------
// Gain, offset, colour, traffic, DDR, depth
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::SetChipGain(void *handle, double gain) {
  // NaN is caught by name because it would pass the comparison with 1 and reach the registers.
  const double g = std::isnan(gain) || gain < 1 ? 1.0 : gain;
  uint32_t digital = 1;
  camgain = g;
  if (streammode == 1) {
    digital = static_cast<uint32_t>(kavbase_detail::TruncClamp(g, 0, 0xFFFF));
  } else {
    // The red gain is stored already scaled, since FX3SPIMode writes the stored gains without a
    // factor. A gain of 10 stores 170 for red and 10 for green and blue, and the balance writes
    // below send the same numbers.
    camred2green = g / 15 * 255;
    camgreen = g;
    camblue2green = g;
    WriteBalance(handle, Colour::Red, BalanceValue(g, kWBRedScale));
    WriteBalance(handle, Colour::Green, BalanceValue(g));
    WriteBalance(handle, Colour::Blue, BalanceValue(g));
  }
  WriteFPGADigitalGain(handle, digital);
  Trace("SetChipGain", " camgain %f", camgain);
  return KAVRIN_SUCCESS;
}

// The offset is stored as given, but at most 100 is sent: 150 leaves 150 in camoffset and 100 in
// the sensor.
uint32_t KAVGRIVGOSBASE::SetChipOffset(void *handle, double offset) {
  camoffset = offset;
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(kavbase_detail::TruncClamp(offset, 0, 0xFFFF)),
                                        static_cast<uint32_t>(kMaxOffset));
  WriteCMOSOffset(handle, n);
  Trace("SetChipOffset", "camoffset %d", n);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipUSBTraffic(void *handle, double traffic) {
  // Within the announced range: the line length grows with it and must fit 32 bits.
  usbtraffic = streammode == 1 ? (std::isnan(traffic) ? 0.0 : std::clamp(traffic, 0.0, 60.0)) : 0.0;
  // The live line length includes the traffic, so the shutter line must be computed again to keep
  // the exposure time.
  SetChipExposeTime_Internal(handle, camtime);
  ClearDDRPulse(handle);
  Trace("SetChipUSBTraffic", "SetChipUSBTraffic %f", usbtraffic);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetDDR(void *handle, double on) {
  Trace("SetDDR", " SetDDR %f", on);
  // Any value other than 0 switches the DDR on. The divider depends on this flag and the exposure
  // on the divider, which fixes the order of the next two calls.
  camddr = on == 0 ? 0 : 1;
  CalcFreqDiv(handle);
  SetChipExposeTime_Internal(handle, camtime);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  Trace("SetChipBitsMode",
        "  -----------------------setChipBitMode-------------------"
        "------");
  // Only 8 selects the 8-bit mode; any other number gives 16.
  if (bits == 8) {
    cambits = 8;
    chipoutputbits = 8;
    outputdataactualbits = 8.0;
    SetFPGAOutputBits(handle, 8);
    Trace("SetChipBitsMode", "8bits mode");
  } else {
    // 14-bit samples in 16-bit words.
    chipoutputbits = 14;
    cambits = 16;
    outputdataactualbits = 14.0;
    SetFPGAOutputBits(handle, 16);
    Trace("SetChipBitsMode", "16bits mode");
  }
  // Must follow the new cambits. Going from 16 to 8 bits in a live DDR stream shortens each line
  // by a third, so the same time needs 1.5 times as many lines.
  CalcFreqDiv(handle);
  SetChipExposeTime_Internal(handle, camtime);
  return KAVRIN_SUCCESS;
}

// The second argument is ignored and 0 is passed on in its place.
uint32_t KAVGRIVGOSBASE::SetWriteFPGA(void *handle, uint8_t, uint8_t reg, uint8_t value) {
  return WriteRawFPGA(handle, 0, reg, value);
}

uint32_t KAVGRIVGOSBASE::SetWriteCMOS(void *handle, uint8_t, uint16_t reg, uint16_t value) {
  // Whatever failure code the write gives, the caller sees KAVRIN_ERROR.
  return WriteSensor(handle, reg, value) == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVGOSBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (id == CONTROL_GAIN) {
    if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
    *min = 1;
    *max = streammode == 1 ? kMaxLiveGain : kMaxSingleGain;
    *step = 1;
    return KAVRIN_SUCCESS;
  }
  const uint32_t ret = kavcontrols::Find(kRanges, id, min, max, step);
  if (ret != KAVRIN_SUCCESS) Trace("GetControlMinMaxStepValue", "GetControlMinMaxStepValue");
  return ret;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  // Full lines are read whatever the region. Its x only moves roixstart within the line, so a
  // narrower region does not shorten the frame, while fewer rows do.
  chipoutputsizex = kOutputWidth;
  if (streammode == 1) {
    chipoutputsizey = unbinningysize + kTopDummy + kTopMargin;
    roixstart = unbinningx + kLeftMargin;
    roiystart = kTopDummy + kTopMargin;
    vmax_ref = vmax = chipoutputsizey + kVmaxLiveExtra;
    SetIDLE(handle);
    WriteSensor(handle, kRunMode, kRunModeValue);
    SetFPGACrop(handle, kFpgaLineWidth, chipoutputsizey);
    SetCMOSCrop(handle, unbinningy, chipoutputsizey);
    SetVMAX(handle, vmax);
  } else {
    // The top margin rows are added only when the overscan is removed; roixstart and roiystart
    // below then skip the margins in the same way.
    chipoutputsizey = unbinningysize + kExtraLines + (overScanRemove ? kTopDummy + kTopMargin : 0);
    // Short windows are read as 300 rows.
    if (chipoutputsizey <= kRaiseAtOrBelow) chipoutputsizey = kMinSingleRows;
    roixstart = unbinningx + (overScanRemove ? kLeftMargin : 0);
    roiystart = overScanRemove ? kTopDummy + kTopMargin : kTopDummy;
    SetIDLE(handle);
    WriteSensor(handle, kRunMode, kRunModeValue);
    SetFPGACrop(handle, kFpgaLineWidth, chipoutputsizey);
    vmax_ref = vmax = chipoutputsizey + kVmaxSingleExtra;
    SetVMAX(handle, vmax);
    SetCMOSCrop(handle, unbinningy, chipoutputsizey);
  }
  SetSleepStart(handle, static_cast<uint16_t>(vmax_ref - kSleepStartBeforeFrameEnd));
  SetSleepEnd(handle, kSleepEnd);
  ReleaseIDLE(handle);
  // The shutter line counts from the frame length, so a new vmax_ref with the old line would
  // change the exposure time.
  SetChipExposeTime_Internal(handle, camtime);
  SetCMOSCrop(handle, unbinningy, chipoutputsizey);
  totalp = 1;
  readp = 1;
  // Bytes of the whole frame as read, not of the region: at 16 bits, two for each pixel of the
  // full line width.
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;
  Trace("SetChipResolution",
        "chipoutputx=%d chipoutputy=%d chipoutputsizex=%d "
        "chipoutputsizey=%d",
        chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  Trace("SetChipResolution", "roixstart=%d roiystart=%d roixsize=%d roiysize=%d", roixstart, roiystart, roixsize,
        roiysize);
  // The sum is made in 64 bits so that it cannot wrap and slip under the limit. A region that runs
  // past the line falls back to the full line from column 0.
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    Trace("SetChipResolution", "roixstart %d + roixsize %d > chipoutputsizex %d", roixstart, roixsize, chipoutputsizex);
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  roichanged = 1;
  return KeepCurrentRegion(x, y, xsize, ysize);
}
