#include "cameras/momu/kavmomu.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "camera/kavareas.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "cameras/momu/kavmomu_sensor.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgrivgps.h"

namespace {

using kavmomu::kHeight;
using kavmomu::kWidth;

constexpr const char *kFile = "KAVMOMU.CPP";
constexpr uint8_t kImageEndpoint = 0x82;
constexpr double kPixelUm = 10.0, kChipMm = 60.0;

// Status pages (request 0xD5) and the version that counts.
constexpr uint16_t kVersionPage = 6;
constexpr uint8_t kKnownVersion = 1;
// The GPS unit's rows at a live frame's start, in bytes of the chip output's width.
constexpr size_t kGpsRows = 11;
// The gain: the first stage up to 31, the second (from 8) above it; the top of the range
// gives the second stage's top, 255.
constexpr double kFirstStageTop = 31, kSecondStageBase = 8, kGainTop = 278;

kavcommand::GainBlock MomuGainBlock(const KAVBASE &, double gain) {
  const double g = std::min(gain, kGainTop);
  const double g1 = g <= kFirstStageTop ? g : kFirstStageTop;
  const double g2 = g <= kFirstStageTop ? kSecondStageBase : g - kFirstStageTop + kSecondStageBase;
  return {{g1, g2, g1, g2, g1, g2, 0, 0}};
}

// The burst registers of the second FPGA, without the frame counter reset after the hold;
// the setters answer KAVRIN_ERROR once they have written them.
constexpr kavcommand::Burst MomuBurst() {
  kavcommand::Burst b = kavcommand::kSecondSetBurst;
  b.idle_resets = false;
  b.refused = true;
  return b;
}
constexpr kavcommand::Burst kBurst = MomuBurst();

// The trigger's mode past its one: this last error. Switched on, the Pro cameras set the
// second byte too.
constexpr kavcommand::Sma kPlainSma{.mode_error = "invalid index,triger mode not exist", .on = {1, 0, 0}};
constexpr kavcommand::Sma kProSma{.mode_error = "invalid index,triger mode not exist", .on = {1, 1, 0}};

constexpr kavcommand::Form MomuForm(const kavcommand::Sma *sma) {
  return {.gain_block = MomuGainBlock,
          .six_gains = true,
          .offset_values = 2,
          .flag_changes = true,
          .burst = &kBurst,
          .sma = sma,
          .eight_unless_sixteen = true,
          .stream_speed = true,
          .plain_registers = true};
}
constexpr kavcommand::Form kPlainForm = MomuForm(&kPlainSma);
constexpr kavcommand::Form kProForm = MomuForm(&kProSma);

using namespace kavcontrols;

constexpr Range kPlainRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},   {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, kGainTop, 1},   {CONTROL_OFFSET, 0, 31, 1},       {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 3, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8},  {CONTROL_USBTRAFFIC, 0, 255, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5},   {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},    {CAM_TRIGER_MODE, 0, 2, 1},
};
// The Pro cameras' exposure goes in steps of 2 us; the rest as the plain camera's.
constexpr Range kProExposure[] = {{CONTROL_EXPOSURE, 1, 3600000000.0, 2}};

constexpr ControlSet kOffer =
    kPicture | kBitDepths | kCooler | kTrigger |
    ControlSet{CONTROL_GAIN,        CONTROL_OFFSET,        CONTROL_EXPOSURE,     CONTROL_SPEED,
               CAM_BIN1X1MODE,      CAM_BIN2X2MODE,        CONTROL_VCAM,         CONTROL_DDR,
               CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,     hasHardwareFrameCounter, CAM_HUMIDITY,
               CAM_PRESSURE,        CONTROL_SensorChamberCycle_PUMP, CAM_SensorPhaseReTrain, CAM_TRIGER_OUT,
               CAM_BURST_MODE,      CONTROL_ImgProc};
const kavscheme::Controls kPlainControls{.ranges = kPlainRanges, .offer = {.every = kOffer}};
const kavscheme::Controls kProControls{.ranges = kProExposure,
                                       .more_ranges = kPlainRanges,
                                       .offer = {.every = kOffer | ControlSet{CONTROL_CFWPORT, CAM_GPS}}};

// The single-frame read: the command-block cameras' DDR read behind the plain 3-byte counter,
// or the Odra board's on the Pro cameras; the camera is not idled by the class after it.
constexpr kavscheme::SingleRead MomuRead(uint32_t counter) {
  kavscheme::SingleRead r = kavcommand::DdrRead(counter);
  r.idle_after_read = false;
  return r;
}

kavscheme::Row MomuRow(bool pro) {
  return {.log = {kFile, "kavmomu.cpp"},
          .defaults = {.camtime = 20000,
                       .cambits = 8,
                       .usbtraffic = 0,
                       .camgain = 1,
                       .camoffset = 0,
                       .chipoutputbits = 8,
                       .drop_after_change = true},
          .ddr = MomuRead(pro ? KAVGRIVBASE::kDDRCounterOdra : KAVGRIVBASE::kDDRCounterMorsk),
          .controls = pro ? &kProControls : &kPlainControls,
          .stream = {.drop_answers_bytes = true},
          .fpga_version = kavscheme::FpgaVersion::Checked};
}
const kavscheme::Row kPlainRow = MomuRow(false);
const kavscheme::Row kProRow = MomuRow(true);

}  // namespace

KAVMOMU::KAVMOMU(bool pro)
    : KAVGRIVCOMMAND(pro ? kProRow : kPlainRow, pro ? kProForm : kPlainForm), isProModel(pro ? 1 : 0) {
  kavstartup::Apply(*this, {.usbep = kImageEndpoint,
                            .intreadlength = 64,
                            .camchannels = 1,
                            .usbspeed = 0,
                            .chip = kavstartup::Chip{kWidth, kHeight, kChipMm, kChipMm, kPixelUm},
                            .streammode = 1});
  image_endpoint = kImageEndpoint;
  currentReadMode = 0;
  resolutionmode = 0;
  raw16_host_order = pro;
  kavcommand::StartWindow(*this, kWidth, kHeight);
  Trace("KAVMOMU", "KAVMOMU CLASS is generated, pro %d", isProModel);
}

KAVMOMU::~KAVMOMU() { Trace("~KAVMOMU", "KAVMOMU CLASS QUIT"); }

uint32_t KAVMOMU::InitChipRegs(void *handle) {
  Trace(__func__, "START stream mode %d", streammode);
  readnum = 0;
  ccdimagew = kWidth;
  ccdimageh = kHeight;
  const bool live = streammode != 0;
  usbspeed = 1;
  cambits = chipoutputbits = live ? 8 : 16;
  // The work mode, and once more for single frames, each with the FPGA's time to switch.
  SendWorkMode(handle, 1);
  if (live) {
    specialdropbychip = 1;
  } else {
    SendWorkMode(handle, 1);
    specialdropbychip = 0;
    LowLevelA1(handle, 0);
    usbspeed = 0;
    ClearDDRPulse(handle);
  }
  uint8_t page[64] = {};
  LowLevelGetDataD5(handle, kVersionPage, page);
  version = page[0] == kKnownVersion ? 1 : 0;
  Trace(__func__, "version %u", version);
  InitHumiditySensor(handle);
  InitPressureSensor(handle);
  // Until the caller's region a frame is the whole sensor; the next region is applied
  // whatever the last one was.
  kavcommand::StartWindow(*this, kWidth, kHeight);
  ForgetLastRegion();
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOMU::SetChipSpeed(void *handle, uint32_t speed) {
  if (streammode == 1) return KAVGRIVCOMMAND::SetChipSpeed(handle, speed);
  usbspeed = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOMU::SetChipUSBTraffic(void *, double traffic) {
  Trace(__func__, "usbtraffic %f", traffic);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOMU::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  if (RepeatsLastRegion(x, y, xsize, ysize)) {
    Trace(__func__, "the same region, not applied again");
    return KAVRIN_SUCCESS;
  }
  kavareas::SetEffective(*this, x, y, xsize, ysize);
  isresolutionupdate = 1;
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kWidth;
  roixstart = unbinningx;
  if (version == 0 && isProModel == 0) {
    // The whole frame: the rows are cut on the host.
    roiystart = unbinningy;
    chipoutputsizey = kHeight;
  } else {
    roiystart = 0;
    chipoutputsizey = unbinningysize;
    SendRowWindow(handle, unbinningysize, unbinningy);
  }
  Trace(__func__, "chip output %u x %u, region %u %u %u %u", chipoutputsizex, chipoutputsizey, roixstart, roiystart,
        roixsize, roiysize);
  kavcommand::EndRegion(*this, x, y, xsize, ysize);
  return KeepLastRegion(x, y, xsize, ysize);
}

uint32_t KAVMOMU::SetChamberCyclePump(void *handle, uint8_t value) {
  Trace(__func__, "value %d", value);
  return LowLevelAE(handle, value);
}

uint32_t KAVMOMU::GetFPGAVersion(void *handle, uint8_t which, uint8_t *version_out) {
  if (which != 1) return KAVGRIVCOMMAND::GetFPGAVersion(handle, which, version_out);
  return SecondFpgaVersion(version_out, handle);
}

uint32_t KAVMOMU::SetGPSOn(void *handle, uint8_t on) { return StampGps(handle, on); }

uint32_t KAVMOMU::SetDDR(void *handle, double on) { return KAVBASE::SetDDR(handle, on); }

uint32_t KAVMOMU::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return KAVRIN_ERROR; }

uint32_t KAVMOMU::BeginSingleExposure(void *handle) {
  Trace(__func__, "START");
  StartExposureCommand(handle);
  PrepareCardFrame(handle);
  return KAVRIN_SUCCESS;
}

void KAVMOMU::UpdateParameters(void *handle) { RestartLiveOnChange(handle, "UpdateParameters"); }

void KAVMOMU::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (raw == nullptr || width <= 0 || height <= 0) return;
  const uint32_t pixel = bits == 8 ? 1 : 2;
  const size_t frame = size_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * pixel;
  KeepGpsWhile(raw, frame, "PixelReAlignment", [&] {
    if (!kavmomu::Reorder(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixel, isProModel != 0))
      Trace("PixelReAlignment", "rows of %d samples kept as they are", width);
  });
}

uint32_t KAVMOMU::GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  if (isProModel == 0) {
    LogLastError(scheme.log.error_file, __func__, "only pro camera support this function");
    return KAVRIN_ERROR;
  }
  return RollingOffset(handle, row, true, offset);  // rows are read in pairs
}

size_t KAVMOMU::KeepLiveGps() { return SaveGpsWindow(kGpsRows * chipoutputsizex); }

void KAVMOMU::PutLiveGps(uint8_t *image, size_t kept) {
  const size_t window = std::min(kGpsRows * chipoutputsizex, sizeof gpsheader);
  RestoreGpsWindow(image, kept, window, {.file = kFile, .status = true, .camtime = camtime});
  // The receiver's text, only where it lies inside the header block the camera wrote.
  const std::span<const uint8_t> text = kavmomu::ReceiverText(std::span<const uint8_t>(gpsheader, kept));
  if (text.empty()) return;
  OutputDebugPrintf(4, "-----start of raw data-------");
  OutputDebugPrintf(4, "%.*s", static_cast<int>(text.size()), reinterpret_cast<const char *>(text.data()));
}
