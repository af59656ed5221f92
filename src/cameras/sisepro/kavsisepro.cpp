/*
 * Drives the two-channel camera through the shared command-block setters. A scheme row and a form,
 * fixed before a camera object uses them, tell the base classes what to send, and the overrides
 * add only what differs here. Two values steer most of the work: currentReadMode, which
 * InitChipRegs turns into geometry and sends, and version, which GetNumberOfReadModes reads.
 * SetChipResolution combines both into the row window, so they must be settled before a region is
 * set. Raw frames then go through PixelReAlignment, which relies on currentReadMode still being
 * the mode the camera runs in.
 */
#include "cameras/sisepro/kavsisepro.h"

#include <algorithm>
#include <iterator>

#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgrivbase.h"

namespace {

using namespace kavcontrols;

constexpr const char *kFile = "KAVSISEPRO.CPP";
constexpr const char *kErrorFile = "kavsisepro.cpp";

// Status pages of request 0xD5, 64 bytes each.
constexpr size_t kPageBytes = 64;
// Pages 55 and 56 are switches rather than data: requesting one changes the camera's global reset,
// so neither may be read just to look at it.
enum Page : uint16_t { kVersionPage = 6, kGlobalResetOn = 55, kGlobalResetOff = 56 };

// The trigger's enable and the routing register GPS stamping also sets (main FPGA registers).
constexpr uint16_t kRegTriggerInput = 58, kRegTriggerEnable = 142;
constexpr const char *kInterfaceNames[] = {"GPIO Mode", "SMA Mode"};
constexpr const char *kModeNames[] = {"STD Mode"};
constexpr kavcontrols::TriggerNames kTriggerNames{kInterfaceNames, 2, kModeNames,
                                             "Invalid index,this trigger mode is not exist."};
// The burst patch number of the armed trigger.
constexpr uint32_t kTriggerPatch = 32001;

// The gain block: (analogue, digital, analogue, 0, 0, 0) by the read mode's rule.
kavcommand::GainBlock GainBlockOf(const KAVBASE &cam, double gain) {
  // The analogue word goes out twice, in the first and third place. Gain 100 in a one-channel mode
  // splits into 32 and 76 and gives the block 32, 76, 32, 0, 0, 0.
  const kavsisepro::GainWords g = kavsisepro::Gain(cam.currentReadMode, gain);
  return {{g.analogue, g.digital, g.analogue, 0, 0, 0, 0, 0}};
}

constexpr kavcommand::Form kForm{.gain_block = GainBlockOf,
                                 .other_depth_refused = true,
                                 .six_gains = true,
                                 .offset_values = 2,
                                 .flag_changes = true,
                                 .ddr_on_byte = 1,
                                 .gps_window = true,
                                 .burst = &kavcommand::kSecondSetBurst,
                                 .stream_speed = true,
                                 .timing_block = true,
                                 .anti_rbi = true,
                                 .osd_kept = true};

// The ranges; CONTROL_SPEED's top follows the hardware version (GetControlMinMaxStepValue).
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_WBR, 1, 4000, 1}, {CONTROL_WBB, 1, 4000, 1}, {CONTROL_WBG, 1, 4000, 1},
    {CONTROL_GAIN, 0, 279, 1}, {CONTROL_OFFSET, 0, 41, 1}, {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 3, 1}, {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 255, 1}, {CONTROL_CURPWM, 0, 255, 1}, {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},
    {CAM_TRIGER_MODE, 0, 1, 1}, {CONTROL_GlobalReset, 0, 1, 1},
};
// The image, cooler, filter wheel and trigger controls, 1 x 1 and 2 x 2 binning, GPS, the
// chamber sensors, burst mode and the global reset.
constexpr ControlSet kImage{CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_SPEED, CONTROL_USBTRAFFIC,
                            CAM_BIN1X1MODE, CAM_BIN2X2MODE, CONTROL_VCAM, CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE};
constexpr ControlSet kExtras{CAM_GPS,          hasHardwareFrameCounter, CAM_HUMIDITY,   CAM_PRESSURE,
                             CAM_SensorPhaseReTrain, CAM_TRIGER_OUT, CAM_BURST_MODE, CONTROL_ImgProc,
                             CONTROL_GlobalReset};
constexpr ControlSet kOffer = kPicture | kBitDepths | kCooler | kFilterWheel | kTrigger | kImage | kExtras;
const kavscheme::Controls kControls{.ranges = kRanges, .offer = {.every = kOffer}};

// A function builds the row so that one field of its stream can be set while the rest of the
// stream keeps its defaults.
kavscheme::Row MakeRow() {
  kavscheme::Row row{.log = {kFile, kErrorFile},
                     .defaults = kavcommand::EightBitStart(22),
                     .ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterOdra),
                     .ddr_queries = true,
                     .controls = &kControls,
                     .raw_writes = kavscheme::Store::Quiet,
                     .fpga_version = kavscheme::FpgaVersion::Checked};
  row.stream.drop_answers_bytes = true;
  return row;
}
const kavscheme::Row kRow = MakeRow();

}  // namespace

KAVSISEPRO::KAVSISEPRO() : KAVGRIVREADMODES(std::span<const kavsisepro::ReadMode>(kavsisepro::kModes), kRow, kForm) {
  SetTriggerNames(kTriggerNames, kErrorFile);
  kavstartup::SetChipFromPixels(*this, kavsisepro::kWidth, kavsisepro::kHeight, kavsisepro::kPixelUm);
  camchannels = 1;
  usbspeed = 0;
  streammode = 0;
  specialdropbychip = 1;
  onlyStartX = onlyStartY = 0;
  // The image starts with mode 0's 4096 columns, while the chip output below starts with both
  // channels, 8192 columns. SetChipResolution later replaces the chip output with the current
  // mode's own size.
  onlySizeX = kavsisepro::kModes[0].width;
  onlySizeY = kavsisepro::kHeight;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  chipoutputsizex = roixsize = kavsisepro::kWidth;
  chipoutputsizey = roiysize = kavsisepro::kHeight;
}

KAVSISEPRO::~KAVSISEPRO() = default;

// The steps depend on each other: the work mode carries the read mode to the camera, the version
// read after it decides the row window, and the closing SetChipResolution needs mode, version and
// depth in place. Changing the read mode later therefore takes another run of this method.
uint32_t KAVSISEPRO::InitChipRegs(void *handle) {
  Trace(__func__, "InitChipRegs");
  readnum = 0;
  // A read mode outside the table gets mode 0's geometry here, and the work mode below sends 0 for
  // it as well, so the host and the camera agree.
  const kavsisepro::ReadMode &mode = kavsisepro::Mode(currentReadMode);
  ccdimagew = camx = mode.width;
  ccdimageh = camy = mode.height;
  Trace(__func__, "read mode %u image %u x %u", currentReadMode, ccdimagew, ccdimageh);
  InitHumiditySensor(handle);
  InitPressureSensor(handle);
  const bool single = streammode == 0;
  usbspeed = 1;
  cambits = chipoutputbits = single ? 16 : 8;
  SendWorkMode(handle, single ? 2 : 1, static_cast<uint8_t>(currentReadMode < kavsisepro::kModeCount ? currentReadMode : 0));
  specialdropbychip = single ? 0 : 1;
  uint32_t count = 0;
  // Called for its side effect: it stores the hardware version that SetChipResolution needs below.
  // The count itself is not used.
  GetNumberOfReadModes(handle, &count);
  // A failure here ends the set-up before the DDR is switched on and before a region is set.
  if (const uint32_t r = SendSpeedAndDepth(handle); r != KAVRIN_SUCCESS) return r;
  SetDDR(handle, 1.0);
  // The region applied before belongs to another read mode or camera state: the whole image.
  ForgetLastRegion();
  // SetChipResolution takes binned pixels, so the image is divided by the binning, with 1 standing
  // in for a factor of 0. Mode 0 at 2 x 2 asks for 2048 x 2059.
  return SetChipResolution(handle, 0, 0, ccdimagew / std::max(camxbin, 1u), ccdimageh / std::max(camybin, 1u));
}

uint32_t KAVSISEPRO::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the sensor reads is the unbinned one: it must lie on the image.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  isresolutionupdate = 1;
  // For 1000 rows from row 100 in mode 0, version 0 yields 4118 chip rows with the region at row
  // 100 and nothing to send. Version 3 yields 1000 chip rows, the region at row 0, and the window
  // 1000 from 100.
  const kavsisepro::RowWindow rows = kavsisepro::Rows(currentReadMode, version, unbinningy, roiysize);
  // No column window is sent: rows arrive at the mode's full width, and roixstart marks where the
  // region begins in them.
  chipoutputsizex = kavsisepro::Mode(currentReadMode).chip_width;
  chipoutputsizey = rows.chip_rows;
  roixstart = unbinningx;
  roiystart = rows.roi_y;
  // Rows fills ysize and ystart together or leaves both empty, so testing one covers both.
  if (rows.ysize) {
    Trace(__func__, "row window ysize %u ystart %u", *rows.ysize, *rows.ystart);
    SendRowWindow(handle, *rows.ysize, *rows.ystart);
  }
  lastcambits = cambits;
  kavcommand::EndRegion(*this, x, y, xsize, ysize);
  Trace(__func__, "roi %u %u %u %u chip output %u %u", roixstart, roiystart, roixsize, roiysize, chipoutputsizex,
        chipoutputsizey);
  return KeepLastRegion(x, y, xsize, ysize);
}

uint32_t KAVSISEPRO::SetChipBitsMode(void *handle, uint32_t bits) {
  const uint32_t ret = KAVGRIVCOMMAND::SetChipBitsMode(handle, bits);
  if (ret != KAVRIN_SUCCESS) LogLastError(kErrorFile, __func__, "the depth is 8 or 16 bits");
  return ret;
}

// The comparison is exact: 0 is refused, and so is any other number that is not 1, such as 0.5 or
// 2.
uint32_t KAVSISEPRO::SetDDR(void *handle, double on) {
  if (on != 1.0) {
    LogLastError(kErrorFile, __func__, "should not turn off ddr");
    return KAVRIN_ERROR;
  }
  return KAVGRIVCOMMAND::SetDDR(handle, on);
}

uint32_t KAVSISEPRO::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  const uint32_t ret = KAVGRIVCOMMAND::GetControlMinMaxStepValue(id, min, max, step);
  // The version stays 0 until GetNumberOfReadModes has run, so the speed's top is 3 before that,
  // even on a camera of version 3.
  if (ret == KAVRIN_SUCCESS && id == CONTROL_SPEED && max != nullptr) *max = version == 3 ? 4 : 3;
  return ret;
}

uint32_t KAVSISEPRO::GetNumberOfReadModes(void *handle, uint32_t *count) {
  // The page starts zeroed, so a request that writes nothing into it leaves version 0, which means
  // 3 modes and every row read out. Each call refreshes the stored version, even when count is
  // null.
  uint8_t page[kPageBytes] = {};
  LowLevelGetDataD5(handle, kVersionPage, page);
  version = page[0];
  Trace(__func__, "version %u", version);
  if (count != nullptr) *count = kavsisepro::ModesOffered(version);
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISEPRO::GetFPGAVersion(void *handle, uint8_t which, uint8_t *out) {
  if (which != 1) return KAVGRIVCOMMAND::GetFPGAVersion(handle, which, out);
  return SecondFpgaVersion(out, handle);
}

uint32_t KAVSISEPRO::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure");
  if (ExternalTriggerMode == 0 || usbtype == KAVCAM::PCIE) {
    StartExposureCommand(handle);
  } else {
    // The trigger will start this frame, so only the host's state is made ready for the read-out,
    // and the DDR memory is emptied of older data first.
    flagquit = 0;
    specialdropbychip = 0;
    Trace(__func__, "skip exp due to ExternalTriggerMode On");
    ClearDDR(handle);
    readoutstep = 1;
  }
  AnnounceCardFrame(handle);
  return KAVRIN_SUCCESS;
}

// The readmode argument is ignored in favour of currentReadMode. A frame whose width does not fit
// that mode passes through in its received order, as Reorder refuses it.
void KAVSISEPRO::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (raw == nullptr || width <= 0 || height <= 0) return;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const uint32_t depth = bits == 8 ? 8 : 16;
  // The product starts as size_t, so it is not computed in 32 bits on a 64-bit build. The largest
  // frame, 8192 x 4118 at 16 bits, has 67469312 bytes.
  const size_t frame = size_t{w} * h * (depth / 8);
  KeepGpsWhile(raw, frame, "KAVSISEPROPixelReAlignment",
               [&] { kavsisepro::Reorder(raw, w, h, depth, currentReadMode); });
}

void KAVSISEPRO::UpdateParameters(void *handle) {
  if (streammode != 1) return;
  // 16-bit samples carry the sensor's 12 bits.
  chipoutputbits = cambits == 8 ? 8 : 12;
  // Runs after chipoutputbits is set, because the depth is part of the output whose change
  // restarts the reader.
  RestartLiveOnChange(handle, "UpdateParameters");
}

uint32_t KAVSISEPRO::SetGPSOn(void *handle, uint8_t on) { return StampGps(handle, on, kRegTriggerInput); }

uint32_t KAVSISEPRO::SetGlobalReset(void *handle, bool on) {
  Trace(__func__, "GlobalResetEnable %d", on ? 1 : 0);
  uint8_t page[kPageBytes] = {};
  // The page request is the command: the switch is kept once the camera took it.
  const uint32_t ret = LowLevelGetDataD5(handle, on ? kGlobalResetOn : kGlobalResetOff, page);
  if (ret == KAVRIN_SUCCESS) GlobalResetEnable = on ? 1 : 0;
  return ret;
}

uint32_t KAVSISEPRO::SetTwoChannelCombineParameter(void *handle, double x, double ah, double bh, double al,
                                                   double bl) {
  Trace(__func__, "x %f ah %f bh %f al %f bl %f", x, ah, bh, al, bl);
  // All five words are worked out before the first write, so one value that does not fit leaves
  // every register as it was. Success makes 50 register writes, ten for each word.
  const auto words = kavsisepro::DspWords(x, ah, bh, al, bl);
  if (!words) {
    LogLastError(kErrorFile, __func__, "a combination parameter does not fit its register");
    return KAVRIN_ERROR;
  }
  for (const kavsisepro::DspWrite &w : *words)
    for (const kavsisepro::RegWrite &r : kavsisepro::DspRegisterWrites(w)) WriteMorskFPGA(handle, r.reg, r.value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISEPRO::EnableBurstMode(void *handle, bool on) {
  const uint32_t ret = KAVGRIVCOMMAND::EnableBurstMode(handle, on);
  // The flag follows the request, whatever the base call answered. EnableTrigerOut consults it
  // when the debug block reports 0.
  burstmode = on ? 1 : 0;
  return ret;
}

uint32_t KAVSISEPRO::SetTrigerFunction(void *handle, bool on) {
  Trace(__func__, "on %d interface %u", on ? 1 : 0, trigerInterface);
  // Another interface than GPIO or SMA routes nothing but still arms the burst.
  ArmTriggerBurst(handle, RouteTriggerInput(handle, on));
  if (on)
    SetBurstModePatchNumber(handle, kTriggerPatch);
  else
    WriteFPGA(handle, kRegTriggerEnable, 0);
  // BeginSingleExposure reads this flag: while it is 1, a camera on USB gets no start command.
  ExternalTriggerMode = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISEPRO::EnableTrigerOut(void *handle) {
  Trace(__func__, "EnableTrigerOut");
  RouteTriggerOutput(handle, 0);
  const uint8_t kept = DebugBurstByte(handle);
  // A kept byte of 1 arms the burst, and 0 arms it only while burstmode is set. Any other value
  // leaves the burst alone.
  if (kept == 1 || (kept == 0 && burstmode != 0)) ArmTriggerBurst(handle, true);
  return KAVRIN_SUCCESS;
}
