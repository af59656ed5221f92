// KAVGRIVTAVBASE: the TAV sensor's register set-up, timing, region, gains and frames.
#include "cameras/tav/kavgrivtavbase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "usb3/kavgrivfpga.h"
#include "usb3/kavgrivlivedepth.h"
#include "usb3/kavsensortable.h"

namespace {

constexpr const char *kFile = "KAVGRIVTAVBASE.CPP";
constexpr const char *kErrorFile = "kavgrivtavbase.cpp";

// ---- Requests ----
constexpr uint8_t kSensorBurstRequest = 0xBA;
constexpr uint16_t kSensorTarget = 2;  // wValue of both sensor requests

// ---- FPGA registers of this camera ----
constexpr uint16_t kFpgaClockDivider = 11;
constexpr uint16_t kFpgaManualAmplifier = 49;

// ---- The FPGA's sensor-write table: the first entry of each setting ----
constexpr uint8_t kEntryGain = 1;        // 8, 9
constexpr uint8_t kEntryOffset = 3;      // 27, 28

// ---- Sensor registers ----
constexpr uint16_t kSensorMode = 0;          // 4: the sensor waits for the shutter's frame
constexpr uint16_t kSensorModeValue = 4;
constexpr uint16_t kSensorStandby = 1;       // 1 in the table's padding and after set-up
constexpr uint16_t kSensorShutter = 4;    // low byte; the high byte in the register after it
constexpr uint16_t kSensorGain = 8;
constexpr uint16_t kSensorCropStart = 16;
constexpr uint16_t kSensorCropRows = 18;
constexpr uint16_t kSensorOffset = 27;
constexpr uint16_t kSensorOutputControl = 0x19;
constexpr uint16_t kSensorOutputControlValue = 0x30;
constexpr uint32_t kMaxSensorGain = 4095;

// The entries only the FPGA replays: the sensor's wait for the shutter's frame first, the
// padding after it, and the last entry.
constexpr kavsensortable::Entry kSleepEntries[] = {
    {0, kSensorMode, kSensorModeValue}, {5, kSensorStandby, 1},  {6, kSensorStandby, 1},  {7, kSensorStandby, 1},
    {8, kSensorStandby, 1},             {9, kSensorStandby, 1},  {10, kSensorStandby, 1}, {11, kSensorStandby, 1},
    {12, kSensorStandby, 1},            {19, kSensorStandby, 1},
};

// The sensor's start-up table: runs of consecutive registers, each sent as one burst
// (0x02, the first register, one value per register).
constexpr uint8_t kStartupBytes[] = {
    0x02, 0x00, 0x04, 0x24, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                                      //
    0x02, 0x06, 0x00, 0x00,                                                                          //
    0x02, 0x10, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x90, 0x01, 0x87,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                                              //
    0x02, 0x25, 0x91, 0x06, 0x18, 0x00, 0xE8, 0x04, 0xD8,                                            //
    0x02, 0x3D, 0x20, 0x13,                                                                          //
    0x02, 0x41, 0x1E,                                                                                //
    0x02, 0x43, 0x08, 0x02,                                                                          //
    0x02, 0x47, 0x32, 0xA8, 0x01,                                                                    //
    0x02, 0x4C, 0x32, 0x01,                                                                          //
    0x02, 0x4F, 0x81, 0x13,                                                                          //
    0x02, 0x53, 0x3F, 0x0F,                                                                          //
    0x02, 0x56, 0x2C, 0x0A, 0x60,                                                                    //
    0x02, 0x5A, 0x40, 0x14,                                                                          //
    0x02, 0x61, 0x5F, 0x22, 0x20,                                                                    //
    0x02, 0x73, 0x54, 0x27, 0x4C, 0x30, 0x22, 0x5F, 0x1C, 0x78,                                      //
    0x02, 0x82, 0x03,                                                                                //
    0x02, 0x8A, 0x22,                                                                                //
    0x02, 0x8D, 0x30, 0x00,                                                                          //
    0x02, 0xDF, 0x60, 0xFB,                                                                          //
    0x02, 0xCB, 0xB8,                                                                                //
    0x02, 0xCE, 0x56,                                                                                //
    0x02, 0x08, 0x00, 0x00,                                                                          //
    0x02, 0x04, 0x02, 0x00,                                                                          //
    0x02, 0xBA, 0x04, 0x07,                                                                          //
};
// Each length counts the leading 0x02 and the register number, so a run of 10 bytes sets eight
// registers. No length may exceed the 32-byte buffer in IMX193_TakePhoto; the longest here is 22.
constexpr uint8_t kStartupRunLengths[] = {10, 4, 22, 9, 4, 3, 4, 5, 4, 4, 4, 5, 4, 5, 10, 3, 3, 4, 4, 3, 3, 4, 4, 4};
static_assert(std::size(kStartupRunLengths) == 24);
// The lengths must use up the table exactly. Otherwise IMX193_TakePhoto would cut the runs in the
// wrong places and send values to the wrong registers.
static_assert(std::accumulate(std::begin(kStartupRunLengths), std::end(kStartupRunLengths), size_t{0}) ==
              sizeof kStartupBytes);

// ---- Timing ----
constexpr uint32_t kHmaxRef = 1280;
constexpr uint32_t kVmaxAfterInit = 8016;
constexpr uint32_t kVmaxRowsExtra = 32;  // vmax_ref = 2 x rows read + this
constexpr int32_t kShortShutterFloor = 4;  // shr above this (up to vmax) is a short exposure
constexpr uint32_t kSleepStartInit = 8000, kSleepEnd = 8;
constexpr uint32_t kSleepStartBeforeEnd = 16;  // sleep start = vmax_ref - this after a region
constexpr uint32_t kTimingPauseMs = 10;
constexpr uint8_t kDividerInit = 3;
// Microseconds per clock of the line counter, one value per clock divider. SetFreqDiv picks one,
// and the exposure formula divides by it.
constexpr double kPllRatioDiv3 = 0.030030030030030033, kPllRatioDiv4 = 0.04, kPllRatioOther = 0.02;
constexpr double kPllRatioReset = 0.04;
constexpr uint32_t kDDRFullSizeInit = 60000;
constexpr uint32_t kLineWidthUnits = KAVGRIVTAVBASE::kOutputWidth / 8;  // FPGA line width value, 761

// ---- Region ----
constexpr uint32_t kRoiFirstRow = 76;  // the region's first row in the frame read
constexpr uint32_t kLiveColumnShift = 2;

// Overscan (8, 40, 36, 4000) and effective area, unbinned.
constexpr kavscheme::Areas kAreas{.overscan = {8, 40, 36, 4000}, .effective = {56, 28, 6024, 4024}};
constexpr const uint32_t (&kEffective)[4] = kAreas.effective;

// ---- Single frame ----
constexpr double kSettleExposuresUs[] = {100000, 600000};
constexpr uint32_t kPulsePauseMs = 10, kStartPauseMs = 30;

// ---- Defaults ----
constexpr double kResetGain = 1000;
constexpr double kResetOffsetLive = 0, kResetOffsetSingle = 50;

// The top of CONTROL_GAIN equals kMaxSensorGain, where WriteCMOSGain cuts off, so the two have to
// change together.
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},     {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_WBR, 1, 255, 1},
    {CONTROL_WBB, 1, 255, 1},             {CONTROL_WBG, 1, 255, 1},        {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 4095, 1},           {CONTROL_OFFSET, 0, 255, 1},     {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},        {CONTROL_EXPOSURE, 1, 3.6e9, 1}, {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},       {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},
};

// A non-negative double truncated into 32 bits (NaN and negatives 0).
uint32_t U32(double v) { return static_cast<uint32_t>(kavbase_detail::TruncClamp(v, 0)); }

// The low 16 bits of a setting kept in the table as two bytes.
uint16_t Two(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

// The sensor counts its shutter in pairs of lines, two short of the line.
uint32_t ShutterRegister(int32_t shr) { return static_cast<uint32_t>(shr / 2 - 2); }

// The family's row of the USB3 scheme.
constexpr kavscheme::Row kTavRow{
    .log = {kFile, kErrorFile, "KAVTAVC.CPP"},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 0, .debayerformat = 4},
    .timing = {.pllratio = kPllRatioReset, .hmax_ref = kHmaxRef, .vmax_ref = kVmaxAfterInit, .sleepframes = 0},
    .setup = kavscheme::steps::kSetUp,
    .sensor = {.target = kSensorTarget,
               .shr_reg = kSensorShutter,
               .crop_start_reg = kSensorCropStart,
               .crop_size_reg = kSensorCropRows,
               .standby_reg = kSensorMode,
               .wake_value = kSensorModeValue},
    .shutter = {.live_short_above = kShortShutterFloor,
                .single_short_above = kShortShutterFloor,
                .long_shs = 0,
                .long_shr = kShortShutterFloor,
                .shutter_value = ShutterRegister},
    .line = {.usb2_factor = 5, .usb2_step = 512},
    // The frame of a single exposure is read from the DDR memory by the scheme; the sensor
    // rests until the next start.
    .ddr = {.idle_after_read = true, .single_frame = true},
    .balance = {.kind = kavscheme::BalanceKind::FpgaRegisters, .red = 20, .green = 18, .green2 = 21, .blue = 19},
    .ddr_queries = true,
    .areas = &kAreas,
    .stream = {.live_stop_log = "StopLiveExposure"},  // the live stop ends the reader
};

}  // namespace

KAVGRIVTAVBASE::KAVGRIVTAVBASE() : KAVGRIVCOOLBASE(kTavRow) {
  Trace("KAVGRIVTAVBASE", "KAVGRIVTAVBASE");
  kavstartup::SetChipFromPixels(*this, kOutputWidth, kOutputHeight, kPixelSize);
  resolutionmode = 0;
  camred2green = camgreen = camblue2green = 1;
}

KAVGRIVTAVBASE::~KAVGRIVTAVBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVTAVBASE.CPP|~KAVGRIVTAVBASE|~KAVGRIVTAVBASE");
}

// Brings the stored state back to its start values without sending anything. InitChipRegs calls it
// before FX3SPIMode, which then sends the gain, offset and colour values set here.
void KAVGRIVTAVBASE::ResetParameters() {
  // No real output has these sizes or this depth, so the next comparison in UpdateParameters finds
  // a change and starts the live reader.
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0xFFFFFFFF;
  lastshr = -1;
  lastsleepframes = 0xFFFFFFFF;
  shr = 1;
  liverunning = 0;
  specialdropbychip = 1;
  pllratio = kPllRatioReset;
  camviewmode = 0;
  camred2green = camgreen = camblue2green = 1;
  camgain = kResetGain;
  camddr = 1;
  // streammode must already be chosen: live starts at offset 0, single frames at 50.
  camoffset = streammode == 1 ? kResetOffsetLive : kResetOffsetSingle;
}

// ---------------------------------------------------------------------------
// Sensor access
// ---------------------------------------------------------------------------

void KAVGRIVTAVBASE::WriteCMOSGain(void *handle, uint32_t gain) {
  // The clamp comes before the cut to 16 bits. Without it 65536 would reach the sensor as gain 0;
  // with it any larger value becomes 4095.
  WriteSensorSetting(handle, kEntryGain, kSensorGain, Two(std::min(gain, kMaxSensorGain)));
}

void KAVGRIVTAVBASE::WriteCMOSOffset(void *handle, uint32_t value) {
  WriteSensorSetting(handle, kEntryOffset, kSensorOffset, Two(value));
}

void KAVGRIVTAVBASE::SetCMOSCrop(void *handle, uint32_t startrow, uint32_t rows) {
  WriteRowWindow(handle, startrow, rows);
}

// FPGASPIMode and FX3SPIMode both call this, so the entries are filled again after the sensor has
// been reset and set up.
void KAVGRIVTAVBASE::InitSPISleep(void *handle) { kavsensortable::Fill(*this, handle, kSleepEntries); }

// Takes no picture, despite its name: it sends the start-up table to the sensor run by run, then
// two single registers. FX3SPIMode calls it after the sensor reset.
void KAVGRIVTAVBASE::IMX193_TakePhoto(void *handle) {
  Trace("IMX193_TakePhoto", "IMX193_TakePhoto");
  size_t at = 0;
  for (uint8_t length : kStartupRunLengths) {
    uint8_t run[32];
    // Each run is copied into its own buffer before sending, so the constant table is never handed
    // to the transfer call itself.
    std::memcpy(run, kStartupBytes + at, length);
    vendTXD_Ex(handle, kSensorBurstRequest, kSensorTarget, 0, run, length);
    at += length;
  }
  // These two writes follow the table so that their values are the ones that stay.
  WriteSensor(handle, kSensorOutputControl, kSensorOutputControlValue);
  WriteSensor(handle, kSensorStandby, 1);
}

// The divider and pllratio must change together, since exposure times are converted with pllratio.
// An exposure sent earlier keeps its old line count until SetChipExposeTime_Internal runs again.
void KAVGRIVTAVBASE::SetFreqDiv(void *handle, uint8_t divider) {
  WriteFPGA(handle, kFpgaClockDivider, divider);
  pllratio = divider == 3 ? kPllRatioDiv3 : divider == 4 ? kPllRatioDiv4 : kPllRatioOther;
}

// Fills the FPGA's table of sensor writes and hands the sensor to it with the initial sleep
// window. InitChipRegs runs this before FX3SPIMode, which switches the path back and writes the
// sensor directly.
void KAVGRIVTAVBASE::FPGASPIMode(void *handle) {
  Trace("FPGASPIMode", "FPGASPIMode");
  WriteShutterLine(handle, 1);
  InitSPISleep(handle);
  kavsensortable::HandToFPGA(*this, handle, kSleepStartInit, kSleepEnd);
}

// Sets up the FPGA and the sensor while the sensor is held idle, from SetIDLE near the top to
// ReleaseIDLE at the end. The gain, offset and colour values come from the stored fields, so
// ResetParameters has to run first.
void KAVGRIVTAVBASE::FX3SPIMode(void *handle) {
  Trace("FX3SPIMode", "FX3SPIMode");
  hmax_ref = kHmaxRef;
  vmax_ref = kVmaxAfterInit;
  SpiPath(handle, 0);
  SetIDLE(handle);
  EnableDDR(handle);
  SetDDRFullSize(handle, kDDRFullSizeInit);
  SetPatchVPosition(handle, 0xFFFFFFFF);
  // This replaces the pllratio left by ResetParameters: from here on a clock counts as about 0.03
  // microseconds instead of 0.04.
  SetFreqDiv(handle, kDividerInit);
  // The reset precedes every sensor write below; a later one would throw the settings away.
  CMOSReset(handle);
  SetHMAX(handle, hmax_ref);
  SetVMAX(handle, vmax_ref);
  SetFPGACrop(handle, kLineWidthUnits, kOutputHeight);
  IMX193_TakePhoto(handle);
  // The stored settings go out after the start-up table, so the table cannot undo them.
  SetChipOffset(handle, camoffset);
  SetChipGain(handle, camgain);
  SetChipWBBlue(handle, camblue2green);
  SetChipWBRed(handle, camred2green);
  SetChipWBGreen(handle, camgreen);
  WriteSensor(handle, kSensorStandby, 1);
  DisableLock(handle);
  AMPVControl(handle, 0);
  InitSPISleep(handle);
  ReleaseIDLE(handle);
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

uint32_t KAVGRIVTAVBASE::InitChipRegs(void *handle) {
  // The order is reset, geometry, registers, then the family's common set-up steps. The geometry
  // depends on streammode, so switching between live and single frames needs another run of this
  // method.
  Trace("InitChipRegs", "InitChipRegs");
  LowLevelA0(handle, 0, 1, 1, 0);
  ResetParameters();
  if (streammode == 1) {
    // Live images leave out the margins on all four sides. Single frames report the whole output
    // instead and describe the useful part through the effective area.
    ccdimagew = kOutputWidth - kLeftMargin - kRightMargin;
    ccdimageh = kOutputHeight - kTopMargin - kBottomMargin;
    Trace("InitChipRegs", "InitChipRegs ccdimagew ccdimageh %d %d", ccdimagew, ccdimageh);
  } else {
    ccdimagew = kOutputWidth;
    ccdimageh = kOutputHeight;
    onlyStartX = kEffective[0];
    onlyStartY = kEffective[1];
    onlySizeX = kEffective[2];
    onlySizeY = kEffective[3];
  }
  kavstartup::SetChipFromPixels(*this, ccdimagew, ccdimageh, kPixelSize);
  FPGASPIMode(handle);
  FX3SPIMode(handle);
  return RunSetUp(handle, "InitChipRegs");
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVTAVBASE::SetChipExposeTime(void *handle, double exposure_us) {
  // Only this method stores the caller's exposure. SetChipExposeTime_Internal leaves camtime
  // alone, which lets the dummy exposures run without losing it.
  camtime = exposure_us;
  SetChipExposeTime_Internal(handle, exposure_us);
  return KAVRIN_SUCCESS;
}

// Turns an exposure into line length, frame length and shutter line, and sends them. The shutter
// line counts back from the frame's end, so a longer exposure gives a smaller shr. Once shr is 4
// or less, the exposure no longer fits in one frame and ShutterOrSleep treats it as a long one.
void KAVGRIVTAVBASE::SetChipExposeTime_Internal(void *handle, double t) {
  if (std::isnan(t) || t < 0) t = 0;
  const bool live = streammode == 1;
  // Live frames work out their line length anew, while single frames keep the reference length,
  // raised to at least 1 because the formula below divides by it.
  hmax = live ? LiveLineLength() : std::max<uint32_t>(hmax_ref, 1);
  vmax = vmax_ref;
  // With vmax 8016, hmax 1280 and divider 3, an exposure of 20000 us lasts 520.3 lines and gives
  // shr 7495, a short exposure. One second lasts about 26016 lines, so shr turns negative and the
  // exposure is a long one.
  shr = kavbase_detail::TruncClamp(vmax - t / hmax / pllratio);
  if (live) {
    Trace("SetChipExposeTime_Internal", " hmax,hmax_ref,usbtraffic %d %d %d", hmax, hmax_ref,
          static_cast<int>(usbtraffic));
    ShutterOrSleep(handle, t, true);
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    ReleaseIDLE(handle);
  } else {
    Trace("SetChipExposeTime_Internal",
          "shr=%d sleepframes=%d lastshr=%d "
          "lastsleepframes=%d",
          shr, SleepFramesFor(t), lastshr, lastsleepframes);
    ShutterOrSleep(handle, t, false);
    QSleep(kTimingPauseMs);
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    // The memory is emptied while the sensor still idles, so frames with the old timing are gone
    // before it runs again.
    ClearDDRPulse(handle);
    ReleaseIDLE(handle);
  }
  Trace("SetChipExposeTime_Internal",
        "SetChipExposeTime %f,pllratio=%f,vmax = %d,"
        "hmax=%d,shr=%d",
        t, pllratio, vmax, hmax, shr);
}

// ---------------------------------------------------------------------------
// Gain, offset, colour, traffic, depth, binning
// ---------------------------------------------------------------------------

uint32_t KAVGRIVTAVBASE::SetChipGain(void *handle, double gain) {
  camgain = gain;
  // The register gets the gain truncated and clamped, while camgain keeps the caller's value: 12.7
  // is stored as given and sent as 12, and a negative gain is sent as 0.
  WriteCMOSGain(handle, U32(gain));
  Trace("SetChipGain", "camgain %f", camgain);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVTAVBASE::SetChipOffset(void *handle, double offset) {
  camoffset = offset;
  WriteCMOSOffset(handle, U32(offset));
  Trace("SetChipOffset", "camoffset %f", camoffset);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVTAVBASE::SetChipUSBTraffic(void *handle, double traffic) {
  // Traffic counts in live mode only, and a value given for single frames is stored as 0. The
  // exposure is sent again because the line length and the shutter are worked out there.
  usbtraffic = streammode == 1 ? traffic : 0;
  SetChipExposeTime(handle, camtime);
  ClearDDRPulse(handle);
  Trace("SetChipUSBTraffic", "SetChipUSBTraffic %f", traffic);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVTAVBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  // Any depth but 8 bits is 16 bits: the sensor delivers 14-bit samples in 16-bit words.
  if (kavregion::SetDepth(*this, bits == 8 ? 8 : 16, 14)) {
    Trace("SetChipBitsMode", "16bits mode");
  } else {
    Trace("SetChipBitsMode", "8bits mode");
  }
  SetFPGAOutputBits(handle, cambits);
  // A depth change alters the size of a raw frame, so a live stream needs its reader started
  // again. UpdateParameters does that only if the output really changed.
  UpdateParameters(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVTAVBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  const uint32_t ret = kavcontrols::Find(kRanges, id, min, max, step);
  if (ret != KAVRIN_SUCCESS) {
    Trace("GetControlMinMaxStepValue", "GetControlMinMaxStepValue");
  } else if (id == CONTROL_WBR || id == CONTROL_WBB || id == CONTROL_WBG) {
    Trace("GetControlMinMaxStepValue", " default RGB max min step %f %f %f", *max, *min, *step);
  }
  return ret;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

uint32_t KAVGRIVTAVBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // A refused region returns before anything is sent or any of the sizes below are changed.
  if (!AcceptRegion(x, y, xsize, ysize, std::max<uint32_t>(camxbin, 1), std::max<uint32_t>(camybin, 1)))
    return KAVRIN_ERROR;
  chipoutputsizex = kOutputWidth;
  // The camera reads the region's rows plus both margins and the extra rows, and at least
  // kMinRows, so a small region can bring many more rows than it asks for. The surplus is cut off
  // on the host.
  chipoutputsizey = std::max(unbinningysize + kTopMargin + kBottomMargin + kExtraRows, kMinRows);
  if (streammode == 1) {
    roixstart = unbinningx + kLeftMargin - kLiveColumnShift;
    // This does not depend on y: the sensor's window itself moves with unbinningy, so the region
    // begins at the same row of every frame read.
    roiystart = kTopMargin + kRoiFirstRow;
    SetFPGACrop(handle, kLineWidthUnits, chipoutputsizey);
    SetCMOSCrop(handle, unbinningy, chipoutputsizey);
    // The frame length follows the rows read: 1000 rows give 2032. Fewer rows therefore mean a
    // shorter frame and a higher live rate.
    vmax_ref = 2 * chipoutputsizey + kVmaxRowsExtra;
    Trace("SetChipResolution", " Live Streaming mode chipoutputx=%d chipoutputy=%d", chipoutputx, chipoutputy);
  } else {
    // With the overscan removed, coordinates count from inside the margins, so the margins are
    // added here. Otherwise they count from the first column of the output and the margins stay
    // part of the image.
    if (overScanRemove) {
      roixstart = unbinningx + kLeftMargin;
      roiystart = kTopMargin + kRoiFirstRow;
    } else {
      roixstart = unbinningx;
      roiystart = kRoiFirstRow;
    }
    SetCMOSCrop(handle, unbinningy, chipoutputsizey);
    SetFPGACrop(handle, kLineWidthUnits, chipoutputsizey);
    vmax_ref = 2 * chipoutputsizey + kVmaxRowsExtra;
    Trace("SetChipResolution", " cmos crop start,size %d %d", unbinningy, chipoutputsizey);
  }
  // Must follow the new vmax_ref: a frame length of 2032 puts the sleep start at 2016.
  SetSleepStart(handle, static_cast<uint16_t>(vmax_ref - kSleepStartBeforeEnd));
  SetSleepEnd(handle, kSleepEnd);
  // The shutter line is counted from vmax_ref, so the same exposure needs a new register value
  // after each region change.
  SetChipExposeTime(handle, camtime);

  // One packet carries the whole raw frame, so psize is the frame's size in bytes at the stored
  // depth.
  totalp = 1;
  readp = 1;
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;

  kavregion::FitRegionToOutput(*this, scheme.log.file, x, y, xsize, ysize);
  // Tells BeginSingleExposure to flush frames of the old window before the next exposure.
  roichanged = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Single frame
// ---------------------------------------------------------------------------

uint32_t KAVGRIVTAVBASE::SettlePass(void *handle, double exposure_us) {
  // The timing is changed while the sensor idles and the memory is cleared before it runs, so the
  // fill count watched below belongs to the dummy exposure.
  SetIDLE(handle);
  SetChipExposeTime_Internal(handle, exposure_us);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  // Bounded by the dummy exposure and the read-out time-out: a memory that never fills
  // does not hold the start for good.
  const uint64_t bound_ms = static_cast<uint64_t>(exposure_us / 1000) + timeOut;
  // For the 600000 us pass the wait is limited to 600 ms plus timeOut.
  const uint32_t ret = WaitDDRFillSettles(
      handle, bound_ms,
      "KAVRIN|KAVGRIVTAVBASE.CPP|BeginSingleExposure| USE_SOFTWARE_ROI | $$$$$$$$$$$$$$$ After ROI 1st "
      "BeginSingleExposure  $$$$$$$$$$$$$$",
      "KAVRIN|KAVGRIVTAVBASE.CPP|BeginSingleExposure| USE_SOFTWARE_ROI | $$$$$$$$$$$$$ wait to ddr data stable  "
      "$$$$$$$$$ %d");
  // The dummy frame is thrown away whether or not the wait succeeded.
  ClearDDRPulse(handle);
  return ret;
}

// Starts one exposure and returns without waiting for its frame. The manual amplifier is switched
// on here and has to go off on each way out: after a failed settling pass in this method, in
// EndDDRRead for a read cut short, and in DeliverSingleFrame for a whole frame.
uint32_t KAVGRIVTAVBASE::BeginSingleExposure(void *handle) {
  flagquit = 0;
  QBeep(1000, 100);
  Trace("BeginSingleExposure", " BeginSingleExposure");
  WriteFPGA(handle, kFpgaManualAmplifier, 1);
  if (roichanged == 1) {
    // The memory still holds frames of the old window: two dummy exposures, each waited
    // out until the memory count settles, flush them.
    roichanged = 0;
    for (double exposure : kSettleExposuresUs) {
      if (SettlePass(handle, exposure) != KAVRIN_SUCCESS) {
        // The next start settles again; the timing of the caller's exposure is back.
        roichanged = 1;
        SetChipExposeTime_Internal(handle, camtime);
        WriteFPGA(handle, kFpgaManualAmplifier, 0);
        return KAVRIN_ERROR;
      }
    }
    // The settling passes left their own timing in the registers, so the caller's exposure is sent
    // again before the real start.
    SetChipExposeTime_Internal(handle, camtime);
  }
  // The sensor is stopped, the memory cleared and the sensor released twice in a row. The second
  // release starts the exposure that is read out, so nothing from the first round remains in the
  // memory.
  SetIDLE(handle);
  ClearDDRPulse(handle);
  QSleep(kPulsePauseMs);
  ReleaseIDLE(handle);
  QSleep(kPulsePauseMs);
  SetIDLE(handle);
  ClearDDRPulse(handle);
  QSleep(kPulsePauseMs);
  ReleaseIDLE(handle);
  QSleep(kStartPauseMs);
  // Set last, when the exposure is already running.
  readoutstep = 1;
  return KAVRIN_SUCCESS;
}

// Only a read cut short switches the amplifier off here; after a whole one DeliverSingleFrame does
// it.
void KAVGRIVTAVBASE::EndDDRRead(void *handle, bool whole) {
  Trace("GetSingleFrame", " ret=%d chipoutputsizex * chipoutputsizey * chipoutputbits_t / 8=%d", whole ? 0 : -1,
        static_cast<int>(RawFrameBytes()));
  // A read cut short ends here: the manual amplifier goes off with it.
  if (!whole) WriteFPGA(handle, kFpgaManualAmplifier, 0);
}

void KAVGRIVTAVBASE::DeliverSingleFrame(void *handle, uint8_t *image) {
  // The raw data is put in order first, because DeliverRegion cuts, bins and converts from it.
  SwapRawOrder(kFile);
  Trace("GetSingleFrame", "  KAVGRIVTAVBASE GetSingleFrame  SOFTROI  chipoutputsizex chipoutputsizey  %d %d",
        chipoutputsizex, chipoutputsizey);
  Trace("GetSingleFrame", "  KAVGRIVTAVBASE GetSingleFrame  SOFTROI  roixstart roiystart  %d %d", roixstart, roiystart);
  Trace("GetSingleFrame", "  KAVGRIVTAVBASE GetSingleFrame  SOFTROI  roixsize roiysize  %d %d", roixsize, roiysize);
  Trace("GetSingleFrame", "%s", debayeronoff ? "debayer" : "no debayer");
  // Binning sums neighbouring pixels whatever their colour.
  DeliverRegion(image, {kFile, false, false, uint64_t{roixsize} * roiysize * cambits / 8});
  WriteFPGA(handle, kFpgaManualAmplifier, 0);
}

// ---------------------------------------------------------------------------
// Live
// ---------------------------------------------------------------------------

uint32_t KAVGRIVTAVBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  Trace("BeginLiveExposure", "BeginLiveExposure");
  WriteFPGA(handle, kFpgaManualAmplifier, 1);
  // The exposure goes out before the reader starts, so the first frames already have the caller's
  // timing.
  SetChipExposeTime(handle, camtime);
  UpdateParameters(handle);
  // UpdateParameters returns nothing, so liverunning shows whether the reader runs. If the output
  // had not changed, the flag still holds its earlier value.
  if (liverunning != 1) {
    // The reader did not start (its last error says why); the next start tries again.
    flagquit = 1;
    return KAVRIN_ERROR;
  }
  return KAVRIN_SUCCESS;
}

// Starts the live reader again when the size or depth of the chip output differs from what it was
// started with. BeginLiveExposure uses it for the first start, SetChipBitsMode for a change of
// depth.
void KAVGRIVTAVBASE::UpdateParameters(void *handle) {
  if (!LiveOutputChanged()) return;
  Trace("UpdateParameters", " updateParameter chipoutputsize x,y,bit %d %d %d", chipoutputsizex, chipoutputsizey,
        chipoutputbits);
  kavgrivlive::SetOutputDepth(*this, handle, scheme.log.file, 14);
  // Cleared before the start, so a reader that fails to start cannot leave the flag at 1 for
  // BeginLiveExposure to find.
  liverunning = 0;
  if (StartReader(handle, kErrorFile, "UpdateParameters") != KAVRIN_SUCCESS)
    oldchipoutputbits = 0xFFFFFFFF;  // the next frame tries again
}

