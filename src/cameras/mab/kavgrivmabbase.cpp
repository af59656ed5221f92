// KAVGRIVMABBASE: the MAB sensor's register set-up, timing, region and frames.
#include "cameras/mab/kavgrivmabbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "cameras/mab/kavmab_tables.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "usb3/kavgrivfpga.h"
#include "usb3/kavgrivgps.h"

namespace fpga = kavgrivfpga;

namespace {

constexpr const char *kFile = "KAVGRIVMABBASE.CPP";
constexpr const char *kErrorFile = "kavgrivmabbase.cpp";

// ---- Requests and registers ----
constexpr uint8_t kSensorWriteRequest = 0xB8;
constexpr uint8_t kFpgaReadRequest = 0xBC;
constexpr uint16_t kDdrCountAddress = 4;
constexpr uint8_t kWBRedRequest = 0xF6, kWBBlueRequest = 0xF7;  // swapped against the other families

constexpr uint16_t kFpgaDepth = 11;        // 0: 8-bit pixel clock, 1: 16-bit
constexpr uint16_t kFpgaTrigger = 58;      // external trigger input on
constexpr uint16_t kFpgaGps = 39;          // GPS time stamps
constexpr uint16_t kFpgaExposeGate = 142;  // 0 holds the exposure start, 1 lets it run

constexpr uint16_t kSensorHold = 45;      // written 0 by every exposure change
constexpr uint16_t kSensorMode1 = 1;      // read-out mode of the wide output
constexpr uint16_t kSensorMode2 = 2;      // output format
constexpr uint16_t kSensorGain1 = 82, kSensorGain2 = 84;
constexpr uint16_t kSensorShutter = 87;   // SHS: the line the exposure starts on
// The sensor's register pairs lie 256 apart (460 and 716, 280 and 536, and so on), and both
// registers of a pair get the same value. A change to one must go to the other too, or the two
// halves run with different settings.
constexpr uint16_t kSensorOffsets[] = {460, 716};  // the two halves' black level
constexpr uint16_t kSensorWindowMode[] = {459, 715};
constexpr uint16_t kSensorWindowModeValue = 0x414A;
constexpr uint16_t kSensorReadControl = 265;
constexpr uint16_t kSensorReadControlValue = 0xB2B;
constexpr uint16_t kSensorRows[] = {280, 536};
constexpr uint16_t kSensorFirstRow[] = {476, 732};
constexpr uint16_t kSensorRowEnd[] = {477, 733};
constexpr uint16_t kWideModeTarget = 1;  // wValue of the two wide-mode writes

// ---- Timing ----
constexpr double kMinExposureUs = 80;
// HMAX times this period is the time of one line: 780 counts at 0.02 us make 15.6 us, and 1302
// counts at 0.04 us make 52.08 us.
constexpr double kPixelPeriod8 = 0.02, kPixelPeriod16 = 0.04;  // us per HMAX count
constexpr int32_t kShutterFirst = 4;  // the earliest shutter line; also the long-exposure line
// In a frame of 3592 lines the last usable shutter line is 3590.
constexpr int32_t kShutterMargin = 2;  // the shutter line lies this far before the frame's end
constexpr uint32_t kAmpvThreshold = 10000;  // frames longer than this switch the glow control on
constexpr uint32_t kAmpvStart = 8000;
constexpr uint32_t kAmpvEndBeforeFrameEnd = 2000;
constexpr uint32_t kDDRFullSizeValue = 60000;
constexpr uint16_t kLockFrames = 2;
constexpr uint8_t kPatchFrame = 2;
// Serves as the "nothing sent yet" value of the 32-bit last-sent fields, and as the patch position
// that both exposure starts set.
constexpr uint32_t kRunUnset = 0xFFFFFFFF;

// Line length (HMAX) = per_traffic x USB traffic + fixed, by link, depth and mode.
enum class When : uint8_t { DdrOff, DdrOn, Live, Single };
struct LineLength {
  bool usb3;
  uint32_t bits;
  When when;
  double per_traffic, fixed;
};
// Each pairing of link, depth and mode that SetChipExposeTime can form has one row here; without a
// match hmax_ref would keep its old value. USB3 at 8 bits with the memory on and a traffic of 10
// gives 128 x 10 + 780 = 2060 counts, a line of 41.2 us.
constexpr LineLength kLineLengths[] = {
    {true, 8, When::DdrOff, 128, 621},  {true, 8, When::DdrOn, 128, 780},  {true, 16, When::Live, 128, 1302},
    {true, 16, When::Single, 0, 1302},  {false, 8, When::Live, 256, 6702}, {false, 8, When::Single, 0, 1302},
    {false, 16, When::Live, 256, 8502}, {false, 16, When::Single, 0, 1302},
};

// ---- Region ----
constexpr uint32_t kRowsAboveRegion = 34;  // rows the sensor reads before the region
// Takes effect for regions of fewer than 16 unbinned rows, since 16 + 34 is already 50.
constexpr int32_t kMinSensorRows = 50;
constexpr uint32_t kRoiYStart = 12;
// The start offsets leave room for the full width: 60 + 4656 = 4716 columns, within the 4720 of a
// row.
constexpr uint32_t kRoiXStartLive = 56, kRoiXStartSingle = 60;
constexpr uint32_t kVmaxLiveExtra = 36, kVmaxSingleExtra = 36;

// ---- Gain ----
constexpr double kGainPerUnit = 10.67;
constexpr double kGainUnity = 256;
// The first stage's value at 30 gain units: 30 x 10.67 + 256 = 576.1, cut to 576. A change of
// kGainPerUnit or kSecondStageFrom has to be carried over here, or the gain jumps where the stages
// change over.
constexpr double kFirstStageTop = 576;
constexpr double kFirstStageLimit = 31;  // in gain units (the setting is in tenths)
constexpr double kSecondStageFrom = 30;
constexpr double kMaxGain = 580, kMaxOffset = 511;

// ---- Controls ----
constexpr uint32_t kColourTypes[] = {KAVGRIVMABBASE::kColourType};
// The colour controls and the colour query (its Bayer pattern) for the colour model only.
constexpr kavcontrols::Only kColourOnly[] = {{kavcontrols::kColourModel, kColourTypes}};
constexpr kavcontrols::Offer kOffer{.every = kavcontrols::kUsb3Cmos | kavcontrols::kCooler | kavcontrols::kFilterWheel |
                                             kavcontrols::kGuidePort | kavcontrols::kTrigger | kavcontrols::kDdrBuffer |
                                             kavcontrols::ControlSet{CAM_GPS, CONTROL_DDR},
                                    .only = kColourOnly};

// Gain is set in tenths of a unit, so 580 means 58 units. Exposure is in microseconds and may be
// set down to 1, but SetChipExposeTime raises anything under 80 to 80.
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},  {CONTROL_CONTRAST, -1, 1, 0.1},        {CONTROL_WBR, 1, 255, 1},
    {CONTROL_WBB, 1, 255, 1},          {CONTROL_WBG, 1, 255, 1},              {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, kMaxGain, 1},    {CONTROL_OFFSET, 0, kMaxOffset, 1},    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},   {CONTROL_USBTRAFFIC, 0, 60, 1},        {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},    {CONTROL_CURPWM, 0, 255, 1},           {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_AMPV, 0, 2, 1},           {CAM_TRIGER_MODE, 0, 1, 1},
};

constexpr kavscheme::Controls kControls{
    .ranges = kRanges, .no_range_log = "no range for control %d", .offer = kOffer, .apply = kavscheme::Apply::Delta};

constexpr kavscheme::DdrQueryLogs kDdrQueryLogs{"camddr=%d", "%f"};

// ---- Single frame ----
// The family's row of the USB3 scheme: the single frame is two frames of the DDR memory,
// no packet kept back in the first cycle, no line once it is read; red and blue have their
// own white-balance requests, untraced.
constexpr kavscheme::Row kMabRow{
    .log = {kFile, kErrorFile, "KAVMABC.CPP"},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 60, .debayerformat = 2, .camgain = 10,
                 .camoffset = 64, .balance = 64, .chipoutputbits = 8, .drop_after_change = true, .ddr = true},
    .ddr = {.frames = 2, .kp1 = 0, .kp2 = 1, .done_log = nullptr, .opened_log = "w=%d h=%d bpp=%d channels=%d"},
    .balance = {.kind = kavscheme::BalanceKind::VendorRequests,
                .red_request = kWBRedRequest,
                .blue_request = kWBBlueRequest,
                .red_blue_requests_traced = false},
    .focus_log = "focusCenterX=%d focusCenterY=%d",
    .controls = &kControls,
    .ddr_query_logs = &kDdrQueryLogs,
};
constexpr uint32_t kSetupPauseMs = 50;
constexpr uint32_t kDDRSwitchPauseMs = 300;
// One number stands in for both the traffic and the offset while SetDDR switches the memory.
constexpr double kDDRSwitchValue = 10;

constexpr char kTriggerInterface[] = "SMA Mode";
constexpr char kTriggerMode[] = "STD Mode";
constexpr char kNoSuchEntry[] = "NON-EXIST";
constexpr size_t kTriggerNameBytes = 10;  // the name and its terminating zeros
constexpr const char *kNoTriggerMode = "invalid index, triger mode not exist";

// Copies a trigger name with zeros up to kTriggerNameBytes.
void CopyName(char *name, const char *text) {
  if (name == nullptr) return;
  std::memset(name, 0, kTriggerNameBytes);
  std::memcpy(name, text, std::min(std::strlen(text), kTriggerNameBytes - 1));
}

// A non-negative double truncated into 32 bits.
uint32_t U32(double v) { return static_cast<uint32_t>(kavbase_detail::TruncClamp(v, 0)); }

}  // namespace

// The output size set here holds until the first SetChipResolution replaces it with 4720 columns
// and the computed row count. ResetParameters comes last and overwrites what the base constructor
// chose for the fields it touches, the offset among them.
KAVGRIVMABBASE::KAVGRIVMABBASE() : KAVGRIVDDRCOOLBASE(kMabRow) {
  Trace("KAVGRIVMABBASE", "KAVGRIVMABBASE");
  kavstartup::SetChip(*this, {kSensorWidth, kSensorHeight, 17.6472, 13.3228, 3.8});
  camchannels = 1;
  streammode = 0;
  resolutionmode = 0;
  chipoutputsizex = 5640;
  chipoutputsizey = 3710;
  liverunning = 0;
  ResetParameters();
}

KAVGRIVMABBASE::~KAVGRIVMABBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVMABBASE.CPP|~KAVGRIVMABBASE|~KAVGRIVMABBASE");
}

// Pairs each setting with a last-sent value that differs from it, which is what makes the first
// UpdateParameters send it. The glow window's end is the exception: it starts equal to its
// last-sent value. A new setting in the delta needs such a pair here as well.
void KAVGRIVMABBASE::ResetParameters() {
  camoffset = 0;
  gainstage2 = gainstage1 = 256;
  pixelperiod = kPixelPeriod8;
  lastpixelperiod = 0.0;
  // camddr is 0 or 1 in normal use, so 255 counts as a change. That change alone is enough to send
  // the first delta through ReinitialiseSensor.
  lastddr = 255;
  // Nothing computed the timing yet: zero, so that the first exposure setter's values are
  // new to the delta whatever they are.
  hmax_ref = vmax_ref = hmax = vmax = 0;
  lastvmax = lasthmax = kRunUnset;
  ddrfullsize = 65000;
  lastddrfullsize = kRunUnset;
  lastchipoutputsizex = lastchipoutputsizey = lastchipoutputbits = 0;
  patchvposition = 10000;
  lastpatchvposition = kRunUnset;
  lasteleshutter = -1;
  eleshutter = 0;
  lastgain = 4294967295.0;
  lastoffset = kRunUnset;
  lastlockmode = 255;
  lockmode = 0;
  lastampvstart = 0;
  ampvstart = 7000;
  lastampvend = 0;
  // The end of the glow window follows the frame length (vmax - 10) only once an exposure
  // has computed one; before that the frame length is 0 and the end its floor, 0. It
  // matters only while the control is on, which an exposure decides.
  ampvend = 0;
  lastampvon = 255;
  ampvon = 0;
  sensorrows = kMinSensorRows;
  ddrbufferthreshold = 0;
}

// ---------------------------------------------------------------------------
// Sensor access
// ---------------------------------------------------------------------------

void KAVGRIVMABBASE::WriteSensor(void *handle, uint16_t target, uint16_t reg, uint16_t value) {
  // The low byte goes first: 0x414A is sent as 4A 41. The FPGA's fill count in GetUsedDdr comes
  // the other way round.
  uint8_t data[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  vendTXD_Ex(handle, kSensorWriteRequest, target, reg, data, sizeof data);
}

void KAVGRIVMABBASE::writeCMOS(void *handle, uint16_t reg, uint16_t value) { WriteSensor(handle, 0, reg, value); }

void KAVGRIVMABBASE::initcmos(void *handle) {
  Trace("initcmos", "initcmos cambits=%d", cambits);
  // The reset is released at once: the table's first writes hold the sensor in standby.
  WriteFPGA(handle, fpga::kSensorReset, 0);
  WriteFPGA(handle, fpga::kSensorReset, 1);
  // The table is picked by cambits, while ReinitialiseSensor branches on chipoutputbits.
  // SetChipBitsMode keeps the two in step, as 8 with 8 or 16 with 12; setting one without the
  // other would mix the table of one depth with the output format of the other.
  const std::span<const kavmab::SensorWrite> table =
      cambits == 8 ? std::span<const kavmab::SensorWrite>(kavmab::kTable8) : std::span<const kavmab::SensorWrite>(kavmab::kTable12);
  for (const kavmab::SensorWrite &w : table) writeCMOS(handle, w.reg, w.value);
}

uint32_t KAVGRIVMABBASE::GetUsedDdr(void *handle, uint32_t *count) {
  // A null count is refused before any transfer takes place.
  if (count == nullptr) return KAVRIN_ERROR;
  *count = 0;
  uint8_t bytes[3] = {};
  const uint32_t ret = vendRXD_Ex(handle, kFpgaReadRequest, 0, kDdrCountAddress, bytes, sizeof bytes);
  // Bytes 01 02 03 give 0x010203 = 66051. Three bytes limit the count to 16777215.
  if (ret == KAVRIN_SUCCESS) *count = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
  return ret;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

std::pair<uint16_t, uint16_t> KAVGRIVMABBASE::GainStages(double gain) {
  // The clamp keeps both stages within the values the formula yields for 0 to 580.
  const double t = std::clamp(gain, 0.0, kMaxGain) / 10;
  // A gain of 100 is 10 units: 10 x 10.67 + 256 = 362 in the first stage, with the second at its
  // unity of 256. The last setting on this branch, 309, gives 585.
  if (t < kFirstStageLimit)
    return {static_cast<uint16_t>(kGainPerUnit * t + kGainUnity), static_cast<uint16_t>(kGainUnity)};
  // The second stage counts from 30 units although it takes over at 31. A gain of 310 gives 576
  // and 1 x 10.67 + 256 = 266; the top gain of 580 gives 576 and 554.
  return {static_cast<uint16_t>(kFirstStageTop), static_cast<uint16_t>((t - kSecondStageFrom) * kGainPerUnit + kGainUnity)};
}

// Works out the line length, frame length and shutter line and leaves them in hmax, vmax and
// eleshutter for the next UpdateParameters. It relies on vmax_ref from SetChipResolution and on
// the current depth, traffic, memory switch and stream mode, so a change to any of these calls for
// a new run.
uint32_t KAVGRIVMABBASE::SetChipExposeTime(void *handle, double exposure_us) {
  // Makes the next delta write the shutter line even if its number comes out the same as before.
  isexposureupdate = 1;
  // std::max would hand a NaN straight through, as every comparison with it is false, so it is
  // caught first. The raised value is what camtime keeps, and later calls that re-send camtime
  // start from it.
  camtime = std::isnan(exposure_us) ? kMinExposureUs : std::max(exposure_us, kMinExposureUs);
  const bool usb3 = is_superspeed != 0;
  const uint32_t bits = cambits == 8 ? 8 : 16;
  // At 8 bits on USB3 the memory switch decides the line length and the stream mode plays no part;
  // in the other cases it is the reverse.
  const When when = usb3 && bits == 8 ? (camddr != 0 ? When::DdrOn : When::DdrOff)
                                      : (streammode == 1 ? When::Live : When::Single);
  for (const LineLength &l : kLineLengths) {
    if (l.usb3 == usb3 && l.bits == bits && l.when == when) {
      hmax_ref = U32(l.per_traffic * usbtraffic + l.fixed);
      break;
    }
  }
  if (usb3 && bits == 8) writeCMOS(handle, kSensorMode2, 3);
  hmax = hmax_ref;
  // Starts again from the region's own frame length, so a frame stretched by an earlier long
  // exposure does not carry over into a short one.
  vmax = vmax_ref;

  const double lines = camtime / hmax / pixelperiod;  // the exposure in lines
  // With 3592 lines in the frame and 20000 us at 1302 counts of 0.04 us, the exposure takes 384.02
  // lines and the shutter line becomes 3207. A later shutter line means a shorter exposure. The
  // result is signed, since an exposure longer than the frame makes it negative.
  eleshutter = kavbase_detail::TruncClamp(vmax - lines);
  if (eleshutter > static_cast<int64_t>(vmax) - kShutterMargin || eleshutter < kShutterFirst) {
    // Longer than one frame (or shorter than a line fits): the shutter opens at the first
    // line and the frame grows to the exposure.
    eleshutter = kShutterFirst;
    // One second at 52.08 us a line is 19201 lines, which becomes the frame length. The maximum
    // keeps the frame from getting shorter than the region needs.
    vmax = std::max(U32(lines), vmax_ref);
    Trace("SetChipExposeTime", "long exposure vmax=%d exposure=%f us", vmax,
          (static_cast<double>(vmax) - kShutterFirst) * hmax * pixelperiod);
  } else {
    Trace("SetChipExposeTime", "eleshutter=%d exposure=%f us", eleshutter,
          (static_cast<double>(vmax) - eleshutter) * hmax * pixelperiod);
  }
  if (vmax > kAmpvThreshold) {
    ampvend = static_cast<int32_t>(vmax - kAmpvEndBeforeFrameEnd);
    ampvstart = kAmpvStart;
    // A camampv of 2 keeps the glow control off even in long frames; 0 and 1 both let the frame
    // length decide.
    ampvon = (camampv == 0 || camampv == 1) ? 1 : 0;
  } else {
    ampvon = 0;
  }
  writeCMOS(handle, kSensorHold, 0);
  return KAVRIN_SUCCESS;
}

// Outside live mode the requested traffic is dropped and 0 is stored, which leaves the fixed part
// of the line length. The new hmax is computed here but goes to the FPGA with the next
// UpdateParameters.
uint32_t KAVGRIVMABBASE::SetChipUSBTraffic(void *handle, uint32_t traffic) {
  usbtraffic = streammode == 1 ? traffic : 0;
  SetChipExposeTime(handle, camtime);
  ClearDDRPulse(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  Trace("SetChipBitsMode", "SetChipBitsMode %d", bits);
  // Both flags force the gain and the offset out again in the delta below, even though their
  // settings have not changed.
  isgainupdate = isoffsetupdate = 1;
  if (bits == 16) {
    chipoutputbits = 12;
    outputdataactualbits = 12;
    cambits = 16;
    pixelperiod = kPixelPeriod16;
  } else {
    chipoutputbits = 8;
    outputdataactualbits = 8;
    cambits = 8;
    pixelperiod = kPixelPeriod8;
  }
  // Sends the new depth at once, and the changed chipoutputbits makes the delta initialise the
  // sensor again. The line length depends on the depth too, and it is SetChipExposeTime that works
  // it out.
  UpdateParameters(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::SetGPSOn(void *handle, uint8_t on) {
  WriteFPGA(handle, kFpgaGps, 1);  // the camera stamps every frame; `gpson` decides whether we read it
  gpson = on == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// The sensor runs a few frames at a low traffic and offset while the FPGA switches its
// buffering, then the caller's values return.
uint32_t KAVGRIVMABBASE::SetDDR(void *handle, double on) {
  camddr = static_cast<uint16_t>(kavbase_detail::TruncClamp(on, 0, 0xFFFF));
  WriteFPGA(handle, fpga::kDDREnable, camddr);
  // The traffic and offset are saved before the next statement overwrites both with 10. The
  // traffic is cut to a whole number from 0 to 65535, while the offset keeps its fraction.
  const uint16_t traffic = static_cast<uint16_t>(kavbase_detail::TruncClamp(usbtraffic, 0, 0xFFFF));
  const double offset = camoffset;
  usbtraffic = camoffset = kDDRSwitchValue;
  SetChipExposeTime(handle, camtime);
  UpdateParameters(handle);
  QSleep(kDDRSwitchPauseMs);
  usbtraffic = traffic;
  camoffset = offset;
  SetChipExposeTime(handle, camtime);
  UpdateParameters(handle);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Capabilities and triggers
// ---------------------------------------------------------------------------

uint32_t KAVGRIVMABBASE::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  if (count == nullptr) return KAVRIN_ERROR;
  *count = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  if (index == 0) {
    CopyName(name, kTriggerInterface);
    return KAVRIN_SUCCESS;
  }
  // The caller's buffer still gets a valid string, so a caller that ignores the error does not
  // read stale bytes.
  CopyName(name, kNoSuchEntry);
  return KAVRIN_ERROR;
}

uint32_t KAVGRIVMABBASE::SetTrigerInterface(void *, uint32_t index) {
  if (index != 0) return KAVRIN_ERROR;
  trigerInterface = 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::GetTrigerModeNumber(void *, uint32_t *count) {
  if (count == nullptr) return KAVRIN_ERROR;
  *count = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::GetTrigerModeName(void *, uint32_t index, char *name) {
  if (index == 0) {
    CopyName(name, kTriggerMode);
    return KAVRIN_SUCCESS;
  }
  CopyName(name, kNoSuchEntry);
  LogLastError(kErrorFile, "GetTrigerModeName", kNoTriggerMode);
  return KAVRIN_ERROR;
}

uint32_t KAVGRIVMABBASE::SetTrigerMode(void *, uint32_t index) {
  if (index != 0) {
    LogLastError(kErrorFile, "SetTrigerMode", kNoTriggerMode);
    return KAVRIN_ERROR;
  }
  trigerMode = 0;
  return KAVRIN_SUCCESS;
}

// Written straight to the FPGA rather than through the delta, so it takes effect at once and no
// last-sent value has to be reset for it.
uint32_t KAVGRIVMABBASE::SetTrigerFunction(void *handle, bool on) {
  WriteFPGA(handle, kFpgaTrigger, on ? 1 : 0);
  ExternalTriggerMode = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

uint32_t KAVGRIVMABBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // Unbinned, in 64 bits: no product or sum wraps.
  const uint64_t ux = uint64_t{x} * camxbin, uy = uint64_t{y} * camybin;
  const uint64_t uxs = uint64_t{xsize} * camxbin, uys = uint64_t{ysize} * camybin;
  // Each size is tested before it is subtracted, so the unsigned differences cannot wrap. A region
  // ending exactly at the image's edge is accepted. All state is changed after this test, which
  // leaves the old region in force on refusal.
  if (uxs > ccdimagew || ux > ccdimagew - uxs || uys > ccdimageh || uy > ccdimageh - uys) {
    Trace("SetChipResolution", "x+xsize=%llu ccdimagew=%d y+ysize=%llu ccdimageh=%d",
          static_cast<unsigned long long>(ux + uxs), ccdimagew, static_cast<unsigned long long>(uy + uys), ccdimageh);
    LogLastError(kErrorFile, "SetChipResolution", "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  // A region of 200 rows makes the sensor read 234; one of 10 rows still reads 50.
  sensorrows = std::max(static_cast<int32_t>(uys + kRowsAboveRegion), kMinSensorRows);
  // ReinitialiseSensor replays the region from these four values after it has reset the sensor, so
  // they hold the caller's binned numbers and not the unbinned ones.
  lastx = x;
  lasty = y;
  lastxsize = xsize;
  lastysize = ysize;
  lastcambits = cambits;
  roixsize = static_cast<uint32_t>(uxs);
  roiysize = static_cast<uint32_t>(uys);
  camx = xsize;
  camy = ysize;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  totalp = 1;
  readp = 1;
  onlyStartX = x;
  onlyStartY = y;
  onlySizeX = xsize;
  onlySizeY = ysize;
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;

  const bool live = streammode == 1;
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kOutputWidth;
  chipoutputsizey = static_cast<uint32_t>(sensorrows);
  roiystart = kRoiYStart;
  roixstart = static_cast<uint32_t>(ux) + (live ? kRoiXStartLive : kRoiXStartSingle);
  // The full height of 3522 gives 3558 lines live and 3556 + 36 = 3592 for a single frame.
  // SetChipExposeTime turns this into vmax, so the frame length follows with the next exposure
  // setting.
  vmax_ref = live ? static_cast<uint32_t>(uys) + kVmaxLiveExtra : static_cast<uint32_t>(sensorrows) + kVmaxSingleExtra;

  const uint16_t rows = static_cast<uint16_t>(sensorrows);
  // For a region of 200 rows starting at row 100, both halves get 234 rows, first row 134 and row
  // end 134 + 234 = 368.
  const uint16_t first = static_cast<uint16_t>(uy + kRowsAboveRegion);
  for (uint16_t reg : kSensorWindowMode) writeCMOS(handle, reg, kSensorWindowModeValue);
  writeCMOS(handle, kSensorReadControl, kSensorReadControlValue);
  writeCMOS(handle, kSensorReadControl, kSensorReadControlValue);
  for (uint16_t reg : kSensorRows) writeCMOS(handle, reg, rows);
  for (uint16_t reg : kSensorFirstRow) writeCMOS(handle, reg, first);
  for (uint16_t reg : kSensorRowEnd) writeCMOS(handle, reg, static_cast<uint16_t>(first + rows));

  Trace("SetChipResolution", "vmax_ref=%x hmax_ref=%x", vmax_ref, hmax_ref);
  Trace("SetChipResolution", "chipoutputsizex=%d chipoutputsizey=%d", chipoutputsizex, chipoutputsizey);
  Trace("SetChipResolution", "roixstart=%d roiystart=%d roixsize=%d roiysize=%d", roixstart, roiystart, roixsize,
        roiysize);
  // The 64-bit sum cannot wrap. Whole rows keep the read-out window inside the frame the sensor
  // sends, at the price of columns outside the requested region.
  if (roixstart + uint64_t{roixsize} > chipoutputsizex) {
    Trace("SetChipResolution", "roi x beyond the output, whole rows");
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  // With the present constants this does not happen: the region ends at 12 plus its height, and
  // the output has at least 34 rows more than that height.
  if (roiystart + uint64_t{roiysize} > chipoutputsizey) {
    Trace("SetChipResolution", "roi y beyond the output, whole output");
    roiystart = 0;
    roiysize = chipoutputsizey;
  }
  return KeepCurrentRegion(x, y, xsize, ysize);
}

// ---------------------------------------------------------------------------
// The delta
// ---------------------------------------------------------------------------

void KAVGRIVMABBASE::ReinitialiseSensor(void *handle) {
  // Noted before SetChipResolution recomputes the output size. If that changes the size, the next
  // delta finds a difference and comes here once more.
  lastchipoutputsizex = chipoutputsizex;
  lastchipoutputsizey = chipoutputsizey;
  lastchipoutputbits = chipoutputbits;
  initcmos(handle);
  if (chipoutputbits == 8) {
    WriteFPGA(handle, fpga::kOutputWidth, 0);
    writeCMOS(handle, kSensorMode2, 7);
  } else {
    WriteFPGA(handle, fpga::kOutputWidth, 1);
    // This value depends on the memory switch, so a changed camddr has to lead back here.
    // UpdateParameters sees to that by comparing camddr with lastddr.
    const uint16_t mode = (streammode == 1 && camddr == 1) ? 0x2F : 0x32;
    WriteSensor(handle, kWideModeTarget, kSensorMode1, mode);
    WriteSensor(handle, kWideModeTarget, kSensorMode2, 3);
  }
  // Makes the gain step that follows in the delta write both gain registers, which the reset has
  // put out of step with lastgain.
  isgainupdate = 1;
  SetChipResolution(handle, lastx, lasty, lastxsize, lastysize);
  reader_failed_ = false;
  if (streammode == 1) {
    Trace("UpdateParameters", "InitAsyVAdeLive %d x %d bits %d", chipoutputsizex, chipoutputsizey, RawBits());
    // UpdateParameters returns nothing, so a failed start travels through this member to
    // BeginLiveExposure, which reads it right after the delta.
    reader_failed_ = StartReader(handle, kErrorFile, "UpdateParameters") != KAVRIN_SUCCESS;
  }
  liverunning = 1;
}

// The order matters: the timing goes to the FPGA first, then the sensor is initialised if needed,
// and its gain, offset and shutter follow so that the reset does not wipe them out.
void KAVGRIVMABBASE::UpdateParameters(void *handle) {
  Trace("UpdateParameters", "vmax=%d hmax=%d", vmax, hmax);
  if (pixelperiod != lastpixelperiod) {
    lastpixelperiod = pixelperiod;
    WriteFPGA(handle, kFpgaDepth, pixelperiod == kPixelPeriod8 ? 0 : 1);
  }
  // Switching between single frames (lock on) and live mode (lock off) comes through here. The
  // lock and patch frame numbers are sent again at each switch.
  if (lockmode != lastlockmode) {
    lastlockmode = lockmode;
    SetLockFrames(handle, kLockFrames);
    if (lockmode == 1)
      EnableLock(handle);
    else
      DisableLock(handle);
    SetPatchFramePosition(handle, kPatchFrame);
  }
  if (vmax != lastvmax) {
    // The frame length changes while the FPGA is held idle; the line length below gets the same
    // bracket of its own.
    SetIDLE(handle);
    SetVMAX(handle, vmax);
    ReleaseIDLE(handle);
    lastvmax = vmax;
  }
  if (hmax != lasthmax) {
    SetIDLE(handle);
    SetHMAX(handle, hmax);
    ReleaseIDLE(handle);
    lasthmax = hmax;
  }
  // The field decides whether to send, but the value that goes out is the constant 60000.
  if (ddrfullsize != lastddrfullsize) {
    lastddrfullsize = ddrfullsize;
    SetDDRFullSize(handle, kDDRFullSizeValue);
  }
  SendChangedPatchAndGlow(handle, {patchvposition, lastpatchvposition, ampvstart, lastampvstart,
                                   static_cast<uint32_t>(ampvend), lastampvend, ampvon, lastampvon});
  // A zero liverunning forces this path even when size, depth and memory switch are unchanged, as
  // after a live stop, which ends the reader.
  if (chipoutputsizex != lastchipoutputsizex || chipoutputsizey != lastchipoutputsizey ||
      chipoutputbits != lastchipoutputbits || liverunning == 0 || camddr != lastddr)
    ReinitialiseSensor(handle);
  // lastddr is updated after the test above, which needs the old value to notice the change.
  if (camddr != lastddr) {
    lastddr = static_cast<uint8_t>(camddr);
    WriteFPGA(handle, fpga::kDDREnable, camddr);
  }
  if (camgain != lastgain || isgainupdate == 1) {
    lastgain = camgain;
    const auto [first, second] = GainStages(camgain);
    gainstage1 = first;
    gainstage2 = second;
    writeCMOS(handle, kSensorGain1, gainstage1);
    writeCMOS(handle, kSensorGain2, gainstage2);
  }
  // lastoffset holds a whole number, so an offset with a fraction, such as 10.5 stored as 10,
  // compares as changed and is written on each run.
  if (camoffset != static_cast<double>(lastoffset) || isoffsetupdate == 1) {
    lastoffset = U32(camoffset);
    for (uint16_t reg : kSensorOffsets) writeCMOS(handle, reg, static_cast<uint16_t>(lastoffset));
    Trace("UpdateParameters", "SetOFFSET %d", static_cast<int>(lastoffset));
  }
  if (eleshutter != lasteleshutter || isexposureupdate == 1) {
    lasteleshutter = eleshutter;
    // SetChipExposeTime keeps the shutter line between 4 and two lines before the end of the
    // region's frame, about 3590 at full height, so the mask cuts nothing off.
    writeCMOS(handle, kSensorShutter, static_cast<uint16_t>(eleshutter & 0xFFFF));
  }
}

// ---------------------------------------------------------------------------
// Exposure, live and frames
// ---------------------------------------------------------------------------

uint32_t KAVGRIVMABBASE::BeginSingleExposure(void *handle) {
  Trace("BeginSingleExposure", "BeginSingleExposure");
  QBeep(1000, 100);
  // Stays set through the three deltas below, so each of them writes the shutter line.
  isexposureupdate = 1;
  specialdropbychip = 0;
  lockmode = 1;
  patchvposition = kRunUnset;
  flagquit = 0;
  // The gate holds the exposure back during the set-up. It opens near the end, after the last
  // clearing of the memory, so that the exposure's frames go into an empty memory.
  WriteMorskFPGA(handle, kFpgaExposeGate, 0);
  // The set-up goes out three times with the DDR cleared in between: the frames the sensor
  // makes while it changes are not kept.
  SetIDLE(handle);
  ClearDDRPulse(handle);
  UpdateParameters(handle);
  ReleaseIDLE(handle);
  QSleep(kSetupPauseMs);
  SetIDLE(handle);
  UpdateParameters(handle);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  QSleep(kSetupPauseMs);
  SetIDLE(handle);
  UpdateParameters(handle);
  ClearDDRPulse(handle);
  // The black level is written directly once more, whether or not the last delta found it changed.
  const uint16_t offset = static_cast<uint16_t>(U32(camoffset) & 0xFFFF);
  for (uint16_t reg : kSensorOffsets) writeCMOS(handle, reg, offset);
  WriteMorskFPGA(handle, kFpgaExposeGate, 1);
  ReleaseIDLE(handle);
  readoutstep = 1;
  return KAVRIN_READ_DIRECTLY;
}

// Calls KAVGRIVCOOLBASE by name, so any override in the class between the two would be passed
// over.
uint32_t KAVGRIVMABBASE::CancelExposing(void *handle) { return KAVGRIVCOOLBASE::CancelExposing(handle); }

uint32_t KAVGRIVMABBASE::CancelExposingAndReadout(void *handle) { return KAVGRIVCOOLBASE::CancelExposing(handle); }

uint32_t KAVGRIVMABBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  patchvposition = kRunUnset;
  lockmode = 0;
  specialdropbychip = 0;
  Trace("BeginLiveExposure", "BeginLiveExposure");
  // Cleared first, because the delta touches this flag only if it initialises the sensor; an old
  // failure would otherwise be taken for a new one.
  reader_failed_ = false;
  UpdateParameters(handle);
  if (reader_failed_) {
    // The next start initialises the sensor and tries the reader again.
    liverunning = 0;
    flagquit = 1;
    return KAVRIN_ERROR;
  }
  // Memory and frame queue are emptied while the FPGA is idle, and the idle state ends last, so
  // the stream starts without frames from an earlier run.
  SetIDLE(handle);
  ClearDDRPulse(handle);
  WriteMorskFPGA(handle, kFpgaExposeGate, 1);
  CleanFrameQueue(handle);
  ReleaseIDLE(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::StopLiveExposure(void *handle) {
  Trace("StopLiveExposure", "StopLiveExposure");
  liverunning = 0;
  // The reader stops before the queue is emptied; the other way round it could fill the queue
  // again.
  StopAsyVAdeLiveClearLibUsb(handle);
  flagquit = 1;
  CleanFrameQueue(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::DisConnectCamera(void *handle) {
  Trace("DisConnectCamera", "DisConnectCamera");
  // A flagquit of 1 means that a stop was already flagged, so there is no exposure thread left to
  // wait for.
  if (flagquit != 1) {
    flagquit = 1;
    WaitForExposureThread(handle, "DisConnectCamera");
  }
  // The reader runs only in live mode; in single-frame mode `liverunning` only marks the
  // sensor as initialised.
  if (streammode == 1 && liverunning == 1) StopAsyVAdeLiveClearLibUsb(handle);
  const uint32_t index = kavrin_handle2index(handle);
  // The index is tested first, since KAVRIN_NO_INDEX must not be used to look into cydev. A camera
  // marked isArrayCam keeps its handle open.
  if (index == KAVRIN_NO_INDEX || cydev[index].isArrayCam != 1) closeCamera(handle);
  liverunning = 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVMABBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                        uint32_t *channels, uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  // Checked before any read-out, because a window reaching beyond the sensor's output would
  // address pixels outside the frame.
  if (!RegionInWindow()) {
    Trace("GetSingleFrame", "roixstart=%d roixsize=%d chipoutputsizex=%d roiystart=%d roiysize=%d chipoutputsizey=%d",
          roixstart, roixsize, chipoutputsizex, roiystart, roiysize, chipoutputsizey);
    return EndSingleRead("invalid roi parameters setting");
  }
  return ReadSingleFromDDR(handle, width, height, bits, channels, image);
}

void KAVGRIVMABBASE::DeliverSingleFrame(void *handle, uint8_t *image) {
  size_t gps_copied = 0;
  // The GPS bytes are taken before the base class delivers the frame and put into the image
  // afterwards, as the delivery would otherwise write the picture over them.
  if (gpson == 1) gps_copied = SaveGpsWindow(chipoutputsizex);
  KAVGRIVDDRCOOLBASE::DeliverSingleFrame(handle, image);
  // The header follows the camera's 4-byte frame counter.
  if (gpson == 1) PutGpsRowAfterCounter(image, gps_copied, "KAVGRIVBASE.CPP");
}
