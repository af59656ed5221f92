/*
 * Turns an exposure into the registers of a sensor that clocks its own lines and frames, and
 * answers the settings, temperature and cooler calls around it. SetChipExposeTime is the centre:
 * ComputeTiming derives the timing from hmax_ref, vmax_ref, usbtraffic and pixelperiod, and the
 * result goes out with offset and gain between a hold and a release request. Region and depth
 * changes are left to helpers in kavradsensor. The constant tables at the top tell the USB3 scheme
 * which controls and ranges the two variants answer.
 */
#include "cameras/rad/kavgrivradbase.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "camera/kavcontrols.h"
#include "cameras/rad/kavradsensor.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "usb3/kavgrivcapabilities.h"

namespace rad = kavradsensor;

namespace {

constexpr const char *kFile = "KAVGRIVRADBASE.CPP";

constexpr uint32_t kTypeColour = 4007, kTypeCooledColour = 4094;

constexpr uint8_t kHoldRequest = 0xD0;    // 0 holds the sensor's register updates, 1 releases them
constexpr uint8_t kUpdateRequest = 0xC8;  // 1 before a new timing
constexpr uint16_t kLastTimingRegister = 0x3042;
constexpr uint8_t kLongExposureRequest = 0xF0;
constexpr uint8_t kTemperatureRequest = 0xF2;

// Counts added to the line for one step of usbtraffic. At 55 counts a microsecond a step lengthens
// the line by about 1.45 us, and the top setting of 60 adds 4800 counts, about 87 us.
constexpr double kTrafficLineCounts = 80;
constexpr double kUsb2LineCounts = 800;
constexpr int64_t kMaxShutter = 0xFFFFFF;
constexpr int64_t kMaxFrameLines = 0xFFFFF;
constexpr double kSubFrameUs = 5000000;
constexpr int64_t kMaxSubFrames = 0xFFFF;
constexpr uint32_t kLongFrameLines = 8000;
constexpr uint32_t kAmpvLead = 1024;
constexpr uint32_t kAmpvLength = 4096;
constexpr uint32_t kOffset16Max = 4095;  // the 16-bit offset scale

constexpr uint16_t kStandbyRegister = 0x3000;

// Sensor timing registers, least significant byte at the lowest address.
constexpr uint16_t kVmaxRegister = 0x302C, kHmaxRegister = 0x302F, kSvsRegister = 0x3041;

constexpr uint32_t kColourTypes[] = {kTypeColour, kTypeCooledColour};
// The colour controls and the colour query (its Bayer pattern) for the colour models only.
constexpr kavcontrols::Only kColourOnly[] = {{kavcontrols::kColourModel, kColourTypes}};
constexpr kavcontrols::Offer kOffer{.every = kavgriv::kGuidedCmos, .only = kColourOnly};
// The cooled variant offers the cooler and the FPGA watchdog too.
constexpr kavcontrols::Offer kCooledOffer{
    .every = kavgriv::kGuidedCmos | kavcontrols::kCooler | kavcontrols::ControlSet{CAM_WATCH_DOG_FPGA},
    .only = kColourOnly};

// A row gives a control's lowest value, highest value and step. CONTROL_TRANSFERBIT from 8 to 16
// in steps of 8 therefore leaves 8 and 16.
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_WBR, 1, 255, 1},
    {CONTROL_WBB, 1, 255, 1},         {CONTROL_WBG, 1, 255, 1},        {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 51, 1},         {CONTROL_OFFSET, 0, 1023, 1},    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},  {CONTROL_USBTRAFFIC, 0, 60, 1},  {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},   {CONTROL_CURPWM, 0, 255, 1},     {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_AMPV, 0, 2, 1},          {CAM_LIGHT_PERFORMANCE_MODE, 0, 1, 1}};

constexpr kavscheme::Controls kAnswers{
    .ranges = kRanges, .no_range_log = "no range for %d", .offer = kOffer, .apply = kavscheme::Apply::Exposure};
constexpr kavscheme::Controls kCooledAnswers = [] {
  kavscheme::Controls c = kAnswers;
  c.offer = kCooledOffer;
  return c;
}();

// The single frame: the scheme's standby single frame in its restart shape, in the order
// that logs the wake before the restart and empties the queue only inside it.
constexpr kavscheme::Standby kStandby{.reg = kStandbyRegister,
                                      .restart = true,
                                      .beep = true,
                                      .order = kavscheme::StandbyOrder::WakeLogFirst};

// The reader streams all the time: the cancels only mark the stream, the second with the
// first's text; the stream mode is stored as it is.
constexpr kavscheme::Stream kStream = [] {
  kavscheme::Stream s = kavscheme::Streaming(kavscheme::CancelKind::Mark);
  s.cancel_readout_line.text = "CancelExposing";
  s.stream_mode = kavscheme::Store::Quiet;
  return s;
}();

// Takes a signed 64-bit value so that a negative line count becomes 0 and does not wrap to a huge
// register value.
uint32_t Clamp(int64_t v, int64_t hi) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, hi)); }

// The family's rows of the USB3 scheme: the camera without cooler, and the cooled one.
constexpr kavscheme::Row kRadRow{
    .log = {kFile, kFile, "KAVGRIVRADC.CPP"},
    .defaults = rad::kDefaults,
    .focus_log = rad::kFocusLog,
    .standby = &kStandby,
    .controls = &kAnswers,
    .raw_writes = kavscheme::Store::Quiet,
    .stream = kStream,
    .fpga_version = kavscheme::FpgaVersion::Checked,
};
constexpr kavscheme::Row kCooledRadRow = [] {
  kavscheme::Row row = kRadRow;
  row.controls = &kCooledAnswers;
  return row;
}();

// A 32-bit word of request 0xF0: bits 15-8, 7-0, 31-24, 23-16.
void PutWord(uint8_t *out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
  out[2] = static_cast<uint8_t>(v >> 24);
  out[3] = static_cast<uint8_t>(v >> 16);
}

}  // namespace

KAVGRIVRADBASE::KAVGRIVRADBASE(bool has_cooler) : KAVGRIVBASE(has_cooler ? kCooledRadRow : kRadRow) {
  Trace("KAVGRIVRADBASE", "hascooler %d", has_cooler ? 1 : 0);
  hascooler = has_cooler ? 1 : 0;
  rad::SetDefaults(*this);
  ccdchipw = 9.993;
  ccdchiph = 8.431;
  hmax_ref = rad::LineBaseFor(rad::kSensorTimedLineBase, is_superspeed != 0, cambits);
  vmax_ref = rad::kFrameLengthDefault;
  specialdropbychip = 1;
}

KAVGRIVRADBASE::~KAVGRIVRADBASE() = default;

uint32_t KAVGRIVRADBASE::InitChipRegs(void *handle) {
  const uint32_t base = KAVGRIVBASE::InitChipRegs(handle);
  Trace("InitChipRegs", "InitChipRegs %d", static_cast<int>(base));
  if (hascooler) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|FeedWatchDogFPGA| Feed Dog after init");
    FeedWatchDogFPGA(handle);
  }
  return KAVRIN_SUCCESS;
}

// Sends nothing and changes no field, but needs a pixelperiod above zero. Example with a line of
// 1100 counts, which lasts 20 us, and vmax_ref 1500: 10 ms is 500 lines, so shs is 1000 and the
// last 500 lines of the frame expose. 100 ms is 5000 lines, which no longer fit, so vmax becomes
// 5000 and shs 0.
KAVGRIVRADBASE::Timing KAVGRIVRADBASE::ComputeTiming(double exposure_us) const {
  Timing t;
  double line = hmax_ref + kTrafficLineCounts * usbtraffic;
  if (is_superspeed == 0) line += kUsb2LineCounts;
  t.hmax = std::max<uint32_t>(1, Clamp(rad::Trunc(line), UINT32_MAX));
  const double lines = exposure_us / pixelperiod / t.hmax;  // the exposure in lines

  int64_t vmax = vmax_ref;
  int64_t shs = rad::Trunc(vmax - lines);
  int64_t svs = 0;
  if (shs < 0 || shs > kMaxShutter) {
    // Longer than the frame: the frame grows to hold it.
    shs = 0;
    vmax = rad::Trunc(lines);
    // The frame stays at least vmax_ref lines long. A negative shs already means more lines than
    // vmax_ref, so this floor serves the other way in, an shs above the limit.
    if (vmax < vmax_ref) {
      vmax = vmax_ref;
      shs = std::max<int64_t>(0, rad::Trunc(vmax - lines));
    }
  }
  if (vmax > kMaxFrameLines) {
    // Longer than the longest frame: frames of 5 s each, SVS + 1 of them.
    shs = 0;
    vmax = rad::Trunc(kSubFrameUs / pixelperiod / t.hmax);
    if (vmax < vmax_ref) {
      vmax = vmax_ref;
      shs = std::max<int64_t>(0, rad::Trunc(vmax - lines));
    }
    vmax = std::min(vmax, kMaxFrameLines);
    // SVS is one less than the number of frames: 60 s gives 60 / 5 - 1 = 11, that is 12 frames of
    // 5 s.
    svs = std::clamp<int64_t>(rad::Trunc(exposure_us / kSubFrameUs - 1), 0, kMaxSubFrames);
  }
  t.vmax = Clamp(vmax, UINT32_MAX);
  t.shs = Clamp(shs, kMaxShutter);
  t.svs = static_cast<uint32_t>(svs);
  return t;
}

uint32_t KAVGRIVRADBASE::SetChipExposeTime(void *handle, double exposure_us) {
  isexposureupdate = 1;
  camtime = exposure_us;
  Trace("SetChipExposeTime", "SetChipExposeTime %f", exposure_us);
  uint8_t hold = 0, update = 1;
  // Until the release at the end the sensor keeps its old settings. Without the hold a frame could
  // start with the new VMAX and the old shutter line.
  vendTXD_Ex(handle, kHoldRequest, 0, 0, &hold, 1);
  vendTXD_Ex(handle, kUpdateRequest, 0, 0, &update, 1);
  pixelperiod = kPixelPeriodUs;
  // The amplifier control goes off before the words of request 0xF0 are replaced and comes on
  // again only after they are sent.
  AMPVControl(handle, 0);

  const Timing t = ComputeTiming(camtime);
  if (t.vmax > kLongFrameLines) {
    uint8_t words[8];
    // Above 8000 lines the subtraction cannot drop below zero. For vmax 250000 the value is
    // 248976, hex 0003CC90, which PutWord lays out as CC 90 00 03.
    PutWord(words, t.vmax - kAmpvLead);
    PutWord(words + 4, kAmpvLength);
    vendTXD_Ex(handle, kLongExposureRequest, 0, 0, words, sizeof words);
    Trace("SetChipExposeTime", "AMPV CONTROL %f", camampv);
    // camampv 0 and 1 both switch the control on; 2 keeps it off even for a long frame.
    AMPVControl(handle, camampv == 0 || camampv == 1 ? 1 : 0);
  } else {
    AMPVControl(handle, 0);
  }
  Trace("SetChipExposeTime", "hmax %d vmax %d shs %d svs %d", t.hmax, t.vmax, t.shs, t.svs);
  Trace("SetChipExposeTime", "exptime %f", ((t.svs + 1.0) * t.vmax - t.shs) * pixelperiod * t.hmax);

  rad::WriteValue(*this, handle, kVmaxRegister, t.vmax, 3);
  rad::WriteValue(*this, handle, kHmaxRegister, t.hmax, 2);
  rad::WriteShutter(*this, handle, t.shs);
  rad::WriteValue(*this, handle, kSvsRegister, t.svs, 2);

  const uint32_t offset = rad::OffsetValue(camoffset);
  // At 16 bits the offset is stretched to a scale that ends at 4095. Multiplying before the
  // integer division keeps steps that a ratio rounded first would lose.
  rad::WriteOffset(*this, handle, cambits == 8 ? offset : offset * kOffset16Max / rad::kMaxOffset);
  rad::WriteGain(*this, handle, camgain);

  uint8_t release = 1;
  // A return added before this release would leave the sensor holding its old settings.
  vendTXD_Ex(handle, kHoldRequest, 0, kLastTimingRegister, &release, 1);
  return KAVRIN_SUCCESS;
}

double KAVGRIVRADBASE::GetChipCoolTemp(void *handle) {
  OutputDebugPrintf(2, "KAVRIN|KAVGRIVRADBASE.CPP|GetChipCoolTemp| vrreadstatus = %d", vrreadstatus.load());
  if (vrreadstatus) {
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVRADBASE.CPP|GetChipCoolTemp|Temperature IO ignored due to camera is transfer image");
    return currentTEMP;
  }
  uint8_t status[4] = {};
  if (vendRXD_Ex(handle, kTemperatureRequest, 0, 0, status, sizeof status) != KAVRIN_SUCCESS) {
    // Nothing new was read: the last values stand.
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVRADBASE.CPP|GetChipCoolTemp|temperature read failed, last values kept");
    return currentTEMP;
  }
  currentPWM = status[3];
  // Byte 0 is the sign and bytes 1 and 2 are tenths of a degree, high byte first: 01 00 7D is 125
  // tenths, so -12.5.
  const double magnitude = (status[1] * 256 + status[2]) / 10.0;
  currentTEMP = status[0] != 0 ? -magnitude : magnitude;
  OutputDebugPrintf(2, "KAVRIN|KAVGRIVRADBASE.CPP|GetChipCoolTemp|currentPWM = %f", currentPWM);
  return currentTEMP;
}

uint32_t KAVGRIVRADBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // ComputeTiming starts from the two references passed here, so a change in either reaches HMAX,
  // VMAX and SHS when the exposure timing is computed again.
  return rad::ApplyRegion(*this, handle, kFile, rad::kSensorTimedLineBase, x, y, xsize, ysize, hmax_ref, vmax_ref);
}

uint32_t KAVGRIVRADBASE::SetChipBitsMode(void *handle, uint32_t bits) { return rad::ApplyBitsMode(*this, handle, kFile, bits); }



uint32_t KAVGRIVRADBASE::SetChipCoolPWM(void *, double) { return KAVRIN_SUCCESS; }

uint32_t KAVGRIVRADBASE::AutoTempControl(void *, double target) {
  targetTEMP = target;
  lastPWM = 255;
  flagtempauto = 1;
  return KAVRIN_SUCCESS;
}



uint32_t KAVGRIVRADBASE::SetAMPV(void *handle, double value) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVRADBASE.CPP|SetAMPV %f", value);
  // Takes effect at once, whatever the frame length. The value is stored because the next
  // SetChipExposeTime decides again from camampv and the new vmax.
  AMPVControl(handle, value == 0 || value == 1 ? 1 : 0);
  camampv = value;
  return KAVRIN_SUCCESS;
}
