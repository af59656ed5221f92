/*
 * Runs cooled cameras that differ in a model description: set-up, regions, triggers, burst mode,
 * timing queries and single frames. An accepted region is kept as an unbinned window, from which
 * PlaceRegion derives the chip output and the crop that DeliverSingleFrame later applies to the
 * raw frame. Stream mode and read mode enter that derivation, so InitChipRegs repeats it after a
 * change, and the camera receives the new window with the next SetChipResolution. Many setters
 * only store a value that a later call sends. The frame-detection result travels from
 * DeliverSingleFrame to GetSingleFrame in a member.
 */
#include "cameras/nivc/kavgrivnivcbase.h"

#include <libusb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "camera/kavcontrols.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "camera/kavbase_detail.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"
#include "usb3/kavgrivcapabilities.h"

namespace {

using namespace kavcontrols;

// Both models: the cooled CMOS image with 3 to 8 x 8 binning, the cooler, the wheel, GPS,
// trigger, burst and frame detection.
constexpr ControlSet kEvery =
    kUsb3Cmos | kCooler | kFilterWheel | kPicture |
    ControlSet{CAM_BIN3X3MODE, CAM_BIN4X4MODE, CAM_BIN6X6MODE, CAM_BIN8X8MODE, CAM_TRIGER_INTERFACE, CAM_GPS,
               KAVRIN_3A_AUTOEXPOSURE, hasHardwareFrameCounter, CAM_32BITS, CAM_Sensor_ULVO_Status,
               CAM_InitConfigFromFlash, CAM_TRIGER_MODE, CAM_TRIGER_OUT, CAM_BURST_MODE, CONTROL_FrameDetect,
               CONTROL_DPC, CONTROL_DPC_value};
constexpr Offer kColour{.every = kEvery | kColourModel};
constexpr Offer kMono{.every = kEvery};

// Bit 7 of a USB endpoint address marks the direction towards the host, so this is input endpoint
// 1.
constexpr uint8_t kImageEndpoint = 0x81;
constexpr uint32_t kSettleMs = 200;
// The preparatory exposure of a single-frame set-up: a long one keeps the sensor from heating.
constexpr double kPrepExposureUs = 5000000.0;
// FPGA registers.
constexpr uint16_t kGpsLed = 142, kGpsMode = 39, kGpsStamp = 56, kIdle = 35, kWatchDog = 103;
constexpr uint16_t kGpsModeOn = 1, kGpsModeOff = 5;
// Extended registers of frame detection: a two-byte index, and one value byte (register 227
// of the window), the only one these registers take.
constexpr uint16_t kDetectPos = 256, kDetectOnOff = 257, kDetectCode = 258;
constexpr uint8_t kDetectIndexMask = 0x03, kDetectValueMask = 0x01;
constexpr uint32_t kDetectValueMax = 0xFF;
// Burst: the FPGA registers of the numbers, byte 0 being bits 0-7, in the order they are written.
struct ByteReg {
  uint16_t reg;
  uint8_t byte;
};
constexpr ByteReg kBurstStart[] = {{50, 0}, {48, 1}, {86, 2}, {87, 3}};
// The end number is written from its highest byte down, while the start number above goes from its
// lowest byte up. The table order is the order on the wire.
constexpr ByteReg kBurstEnd[] = {{85, 3}, {99, 2}, {51, 1}, {52, 0}};
constexpr ByteReg kBurstPatch[] = {{41, 3}, {42, 2}, {43, 1}, {44, 0}};
constexpr uint8_t kBurstBlock = 0xB2;
constexpr uint32_t kBurstSettleMs = 500;
// Trigger interfaces: their names and the code the trigger command carries.
constexpr const char *kTriggerInterfaces[] = {"GPIO Mode", "SMA Mode", "CL Mode"};
// Indexed like kTriggerInterfaces, so both tables have to change together. The codes do not follow
// the index: SMA at index 1 sends 2, and CL at index 2 sends 1.
constexpr uint8_t kTriggerCodes[] = {0, 2, 1}, kTriggerCodeOutside = 2;
constexpr const char *kTriggerModes[] = {"STD Mode"};
constexpr const char *kNoTriggerMode = "Invalid index,this trigger mode is not exist.";
constexpr uint32_t kTriggerFilterMax = 65535;
// The FPGA's free-running registers after a trigger, by stream mode.
struct RegValue {
  uint16_t reg, value;
};
// Register 39 is kGpsMode and 5 its off value, so both lists write a register that SetGPSOn and
// InitChipRegs also write. The live list additionally clears 45, 46 and 57.
constexpr RegValue kTriggerOffSingle[] = {{39, 5}, {50, 1}, {51, 0}, {52, 3}, {58, 0}};
constexpr RegValue kTriggerOffLive[] = {{45, 0}, {46, 0}, {39, 5}, {50, 1}, {51, 0}, {52, 3}, {57, 0}, {58, 0}};
// The exposure timing block: six words, then the flag byte.
constexpr uint16_t kTimingBlock = 14;
// The six words fill bytes 0 to 23; the flag stands apart from them at byte 32.
constexpr size_t kTimingWords = 6, kTimingFlag = 32;

// The rolling-shutter offset: the rows added to a row and the lead in microseconds, for the
// 2CMS read modes (3, 4, 5) and for the others (which count rows in pairs).
struct ShutterLaw {
  uint32_t rows;
  double lead;
};
constexpr ShutterLaw k2Cms{40, 69.611}, kOtherModes{38, 34.666};
constexpr uint32_t kFirst2Cms = 3, kLast2Cms = 5;
constexpr size_t kFrameDetectCodeBytes = 8;
// On the PCIe link the GPS header comes 4 bytes in; these bytes move to the frame's start.
constexpr size_t kPcieGpsShift = 4, kPcieGpsMoved = 512;
constexpr size_t kPcieHeadTrace = 18;  // bytes of the frame's start traced

}  // namespace

namespace kavnivc {
kavcommand::GainBlock ModeGainBlock(std::span<const ReadMode> modes, const KAVBASE &cam, double gain) {
  // A read mode outside the list gets the law None instead of an entry beyond the end of the
  // table.
  const GainLaw law = cam.currentReadMode < modes.size() ? modes[cam.currentReadMode].law : GainLaw::None;
  const kavnivc::GainBlock b = GainBlockFor(law, gain, cam.camred2green, cam.camgreen, cam.camblue2green);
  // The block starts zeroed, so words the copy does not reach stay 0. The family's block must not
  // be longer than this one.
  kavcommand::GainBlock out{};
  std::copy(b.begin(), b.end(), out.v);
  return out;
}

const kavscheme::Controls kColourControls{.ranges = kColourGain, .more_ranges = kRanges, .offer = kColour};
const kavscheme::Controls kMonoControls{.ranges = kMonoGain, .more_ranges = kRanges, .offer = kMono};
}  // namespace kavnivc

KAVGRIVNIVCBASE::KAVGRIVNIVCBASE(const kavscheme::Row &row, const kavnivc::Model &model, bool colour,
                                 bool alarmwatchdog)
    : KAVGRIVDARKCAMERA(model.dark, row, *model.form), model_(model) {
  const kavnivc::Geometry &g = model.geometry;
  alarmwatchdogenable = alarmwatchdog ? 1 : 0;
  currentReadMode = 0;
  IsColor = colour ? 1 : 0;
  camx = model.output_w;
  camy = model.output_h;
  camchannels = 1;
  usbspeed = 0;
  ccdimagew = g.image_w;
  ccdimageh = g.image_h;
  ccdpixelw = ccdpixelh = model.pixel_um;
  ccdchipw = camx * ccdpixelw / 1000;
  ccdchiph = camy * ccdpixelh / 1000;
  cutleftsize = g.cut_left;
  cutrightsize = g.cut_right;
  cuttopsize = g.cut_top;
  cutbottomsize = g.cut_bottom;
  onlyStartX = g.cut_left;
  onlyStartY = 0;
  onlySizeX = g.image_w - g.cut_left - g.cut_right;
  onlySizeY = g.image_h - g.cut_top;
  overScanStartX = overScanStartY = 0;
  overScanSizeX = 10;
  overScanSizeY = onlySizeY;
  curroixstart = curroiystart = 0;
  curroixsize = g.image_w;
  curroiysize = g.image_h;
  streammode = 0;
  autoexposureon = 0;
  autoexposuremaskmode = 0;
  autoexposuremode = 1;
  gpsheaderlines = 1;
  chipoutputbits = 16;
  // The whole image until a region is set: an early frame reads a window the camera sends.
  unbinningx = unbinningy = 0;
  unbinningxsize = g.image_w;
  unbinningysize = g.image_h;
  // Comes last because it reads the read mode, the stream mode and the unbinned window set above.
  PlaceRegion();
}

KAVGRIVNIVCBASE::~KAVGRIVNIVCBASE() = default;

const kavnivc::ReadMode &KAVGRIVNIVCBASE::Mode() const {
  // An index outside the list falls back to the first mode, so callers can use the width and
  // submode without a check of their own. This needs a model with at least one read mode.
  return currentReadMode < model_.modes.size() ? model_.modes[currentReadMode] : model_.modes[0];
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNIVCBASE::InitChipRegs(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  // The index is checked before it is used on cydev, and the halt is cleared only for a libusb
  // handle, the type the cast needs. A failure is logged and set-up goes on.
  if (index != KAVRIN_NO_INDEX && cydev[index].usbtype == LIBUSB &&
      libusb_clear_halt(static_cast<libusb_device_handle *>(handle), kImageEndpoint) != 0)
    OutputDebugPrintf(4, "KAVRIN | KAVNIVC.CPP | InitChipRegs | libusb_clear_halt failed");
  readnum = 0;
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  InitPressureSensor(handle);
  InitHumiditySensor(handle);
  usbspeed = 0;
  // Single frames use 16 bits, the long preparatory exposure and a 200 ms pause, with
  // specialdropbychip at 0. Live frames use 8 bits and set it to 1. The submode of the chosen read
  // mode reaches the camera here, so a new read mode needs this set-up.
  if (streammode == 0) {
    cambits = chipoutputbits = 16;
    SendWorkMode(handle, 1, Mode().submode);
    Trace(__func__, "SetChipExposeTime to a long exposure to reduce the thermal");
    SetChipExposeTime(handle, kPrepExposureUs);
    QSleep(kSettleMs);
    specialdropbychip = 0;
  } else {
    cambits = chipoutputbits = 8;
    SendWorkMode(handle, 1, Mode().submode);
    specialdropbychip = 1;
  }
  camddr = 1;
  ccdimagew = model_.geometry.image_w;
  ccdimageh = model_.geometry.image_h;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  // The areas depend on the read mode's width, which may have changed since the constructor or the
  // last set-up.
  ApplyNivcAreas();
  // The region in force for the stream mode now chosen; the camera gets it with the next region.
  PlaceRegion();
  ResetParameters(handle, 1.0);
  // The GPS mode register is written again from the stored gpson, so an earlier SetGPSOn still
  // holds after set-up.
  WriteFPGA(handle, kGpsMode, gpson == 1 ? kGpsModeOn : kGpsModeOff);
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) == KAVRIN_SUCCESS) {
    // The first speaker and LED state lasts 200 ms before the second call replaces it.
    SpeakerAndLED(handle, true, false, false, true);
    QSleep(kSettleMs);
    SpeakerAndLED(handle, false, false, true, false);
  } else {
    Trace(__func__, "no speaker and LED alarm");
  }
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNIVCBASE::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t factor = kavnivc::BinFactor(xbin, ybin);
  // Indexed by the binning factor, so a factor has to lie between 0 and 8. The unused slots 0, 5
  // and 7 point to 1 x 1 to keep the others in place.
  static constexpr CONTROL_ID kCaps[] = {CAM_BIN1X1MODE, CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_BIN3X3MODE,
                                         CAM_BIN4X4MODE, CAM_BIN1X1MODE, CAM_BIN6X6MODE, CAM_BIN1X1MODE,
                                         CAM_BIN8X8MODE};
  const uint32_t answer = IsChipHasFunction(kCaps[factor]);
  // A refused factor leaves the old binning, and the areas are rebuilt in either case. The stored
  // region is not touched: the new factor enters it when SetChipResolution is next called.
  if (answer == KAVRIN_SUCCESS) camxbin = camybin = factor;
  ApplyNivcAreas();
  return answer;
}

void KAVGRIVNIVCBASE::ApplyNivcAreas() { ApplyAreas(kavnivc::AreasFor(model_.geometry, Mode().width)); }

uint32_t KAVGRIVNIVCBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the sensor really reads is the unbinned one: at 8 x 8 a region that fits the
  // binned image may pass the chip eightfold.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  PlaceRegion();
  // Computed from the same inputs as in PlaceRegion, so the first row sent to the camera agrees
  // with the crop the host will apply. At 8 x 8 a region from row 100 with 200 rows enters here as
  // row 800 with 1600 rows.
  const kavnivc::RowWindow rows = kavnivc::RowsFor(model_.geometry, streammode == 1, unbinningy, unbinningysize);
  SendRegionWindow(handle, rows.start, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

void KAVGRIVNIVCBASE::PlaceRegion() {
  const bool live = streammode == 1;
  const kavnivc::RowWindow rows = kavnivc::RowsFor(model_.geometry, live, unbinningy, unbinningysize);
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = Mode().width;
  chipoutputsizey = rows.chip_rows;
  roixsize = unbinningxsize;
  roiysize = unbinningysize;
  roiystart = rows.roi_y;
  // The column start depends on the crop width and the output width, so both have to be assigned
  // before this line.
  roixstart = kavnivc::ColumnStart(model_.geometry, live, overScanRemove != 0, unbinningx, roixsize, chipoutputsizex);
}

// ---------------------------------------------------------------------------
// Read modes, capabilities, raw access
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNIVCBASE::GetNumberOfReadModes(void *, uint32_t *count) { return Modes().Count(count); }

uint32_t KAVGRIVNIVCBASE::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  return Modes().Size(mode, width, height);
}

uint32_t KAVGRIVNIVCBASE::GetReadModeName(void *, uint32_t mode, char *name) { return Modes().Name(mode, name); }

// The handle is unused and nothing is sent. The new mode counts from the next use of
// currentReadMode; its submode goes out and its width enters the crop at the next InitChipRegs.
uint32_t KAVGRIVNIVCBASE::SetReadMode(void *, uint32_t mode) { return Modes().Select(mode, currentReadMode); }

kavnivc::ReadModes KAVGRIVNIVCBASE::Modes() const {
  return {model_.modes, model_.geometry.image_w, model_.geometry.image_h};
}

uint32_t KAVGRIVNIVCBASE::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::IsChipHasFunction(CONTROL_ID id) {
  // These answers come from the constructor flag and the two sensor flags, ahead of the model's
  // control table. With a flag off, the question still goes on to the base.
  if (alarmwatchdogenable && (id == CAM_SPEAKER_LED_ALARM || id == CAM_WATCH_DOG_FPGA)) return KAVRIN_SUCCESS;
  if (id == CAM_PRESSURE && hasPressureSensor_base) return KAVRIN_SUCCESS;
  if (id == CAM_HUMIDITY && hasHumiditySensor_base) return KAVRIN_SUCCESS;
  return KAVGRIVCOOLBASE::IsChipHasFunction(id);
}

void KAVGRIVNIVCBASE::FeedWatchDogFPGA(void *handle) {
  // The register is returned to 0, so that the next call again produces a change from 0 to 1.
  WriteFPGA(handle, kWatchDog, 1);
  WriteFPGA(handle, kWatchDog, 0);
}

uint32_t KAVGRIVNIVCBASE::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  // Only FPGA 0 is accepted, and the one-byte register number reaches 0 to 255. The
  // frame-detection registers from 256 up are written through WriteFPGA_Extend instead.
  if (fpga != 0) return KAVRIN_ERROR;
  WriteMorskFPGA(handle, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetGPSOn(void *handle, uint8_t on) {
  // Only the value 1 means on; 2, for example, switches GPS off and stores 0.
  const bool gps = on == 1;
  WriteFPGA(handle, kGpsLed, gps ? 1 : 0);
  WriteFPGA(handle, kGpsMode, gps ? kGpsModeOn : kGpsModeOff);
  WriteFPGA(handle, kGpsStamp, gps ? 1 : 0);
  // Written as 1 for both on and off. This is the register HoldBurst uses, so a call here also
  // ends a hold made by SetBurstIDLE.
  WriteFPGA(handle, kIdle, 1);
  gpson = gps ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetFrameDetectPos(void *handle, uint32_t position) {
  Trace(__func__, "SetFrameDetectPos %u", position);
  // The camera writes eight bytes there in every frame: they must lie inside the largest raw
  // frame of the model (the widest read mode, every row with the margins, 16-bit samples).
  const kavnivc::Geometry &g = model_.geometry;
  const uint64_t largest = uint64_t{model_.output_w} * (uint64_t{g.image_h} + g.cut_top + g.cut_bottom) * 2;
  if (uint64_t{position} / 4 * 4 + kFrameDetectCodeBytes > largest) {
    LogLastError(scheme.log.file, __func__, "frame detect position outside the frame");
    return KAVRIN_ERROR;
  }
  // The register counts 4-byte words (one more in live mode) in its one byte: a position it
  // cannot hold would have the camera write the code elsewhere than the host looks.
  const uint64_t word = uint64_t{position} / 4 + (streammode == 1 ? 1 : 0);
  if (word > kDetectValueMax) {
    LogLastError(scheme.log.file, __func__, "frame detect position beyond the camera's register");
    return KAVRIN_ERROR;
  }
  // The host keeps the position rounded down to a multiple of 4, matching the word sent: 1021 is
  // stored as 1020. Both checks come before this, so a refusal leaves the old position in force.
  frameDetectPos = position / 4 * 4;
  WriteFPGA_Extend(handle, kDetectPos, kDetectIndexMask, static_cast<uint32_t>(word), kDetectValueMask);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetFrameDetectCode(void *handle, uint8_t code) {
  Trace(__func__, "SetFrameDetectCode %d", code);
  frameDetectCode = code;
  WriteFPGA_Extend(handle, kDetectCode, kDetectIndexMask, code, kDetectValueMask);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetFrameDetectOnOff(void *handle, bool on) {
  Trace(__func__, "SetFrameDetectOnOff %d", on ? 1 : 0);
  frameDetectOnOff = on ? 1 : 0;
  WriteFPGA_Extend(handle, kDetectOnOff, kDetectIndexMask, on ? 1 : 0, kDetectValueMask);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Burst mode
// ---------------------------------------------------------------------------

namespace {
template <size_t N>
void WriteBytes(KAVCAM &cam, void *handle, const ByteReg (&regs)[N], uint32_t number) {
  // The table says which byte goes to which register. Frame 300 is 1 x 256 + 44, so kBurstStart
  // writes 44 to register 50, 1 to 48 and 0 to 86 and 87.
  for (const ByteReg &r : regs) cam.WriteMorskFPGA(handle, r.reg, (number >> (8 * r.byte)) & 0xFF);
}
}  // namespace

uint32_t KAVGRIVNIVCBASE::EnableBurstMode(void *handle, bool on) {
  // The block is 16 bytes long: the block code, the switch, and zeros for the rest.
  uint8_t block[16] = {kBurstBlock, uint8_t(on ? 1 : 0)};
  if (!on) {
    vendTXD(handle, 0xD1, block, sizeof block);
    LeaveBurstMode(handle);
    return KAVRIN_SUCCESS;
  }
  Trace(__func__, "usbtype %d", int(usbtype));
  if (usbtype != PCIE) vendTXD(handle, 0xD1, block, sizeof block);
  // If the memory cannot be made ready, the method returns before burst mode is entered.
  if (!ReadyBurstMemory(handle)) return KAVRIN_ERROR;
  EnterBurstMode(handle, kBurstSettleMs);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::BurstModeStart(void *handle, uint32_t frame) {
  WriteBytes(*this, handle, kBurstStart, frame);
  burststart = frame;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::BurstModeEnd(void *handle, uint32_t frame) {
  WriteBytes(*this, handle, kBurstEnd, frame);
  burstend = frame;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetBurstModePatchNumber(void *handle, uint32_t number) {
  WriteBytes(*this, handle, kBurstPatch, number);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::EnableBurstCountFun(void *handle, bool on) {
  burstcountfun = on ? 1 : 0;
  // Register 56 is also the one SetGPSOn writes, so whichever of the two is called last decides
  // its value.
  WriteMorskFPGA(handle, kGpsStamp, burstcountfun);
  return KAVRIN_SUCCESS;
}

// Idle: the FPGA held first, so that nothing new arrives behind the drop; release: the drop
// first, so that the frames after it are all new.
uint32_t KAVGRIVNIVCBASE::SetBurstIDLE(void *handle) { return HoldBurst(handle, true); }
uint32_t KAVGRIVNIVCBASE::ReleaseBurstIDLE(void *handle) { return HoldBurst(handle, false); }

uint32_t KAVGRIVNIVCBASE::HoldBurst(void *handle, bool hold) {
  if (hold) WriteMorskFPGA(handle, kIdle, 0);
  DropGatheredFrames(handle);
  if (!hold) WriteMorskFPGA(handle, kIdle, 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::ResetFrameCounter(void *) {
  LogLastError(scheme.log.file, __func__, "ResetFrameCounter not implemented");
  return KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// Trigger
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNIVCBASE::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kTriggerInterfaces);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::GetTrigerModeNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kTriggerModes);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  return kavbase_detail::TableName(kTriggerInterfaces, index, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVNIVCBASE::GetTrigerModeName(void *, uint32_t index, char *name) {
  if (kavbase_detail::TableName(kTriggerModes, index, name)) return KAVRIN_SUCCESS;
  LogLastError(scheme.log.file, __func__, kNoTriggerMode);
  return KAVRIN_ERROR;
}

uint32_t KAVGRIVNIVCBASE::SetTrigerInterface(void *, uint32_t index) {
  if (index >= std::size(kTriggerInterfaces)) return KAVRIN_ERROR;
  // The choice is only stored. SetTrigerFunction turns it into a code when the trigger is switched
  // on, so a trigger already running has to be switched on again to use another interface.
  trigerInterface = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetTrigerMode(void *, uint32_t index) {
  if (index >= std::size(kTriggerModes)) {
    LogLastError(scheme.log.file, __func__, kNoTriggerMode);
    return KAVRIN_ERROR;
  }
  trigerMode = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetTrigerFunction(void *handle, bool on) {
  Trace(__func__, "SetTrigerFunction start %d", on ? 1 : 0);
  // Switching off sends no command of its own: the registers are written and the switch
  // answers success.
  uint32_t ret = KAVRIN_SUCCESS;
  if (on) {
    ExternalTriggerMode = 1;
    const uint8_t code = trigerInterface < std::size(kTriggerCodes) ? kTriggerCodes[trigerInterface] : kTriggerCodeOutside;
    // The filter time travels as two bytes, the low one first: 1000 is sent as 232 and 3.
    // SetTrigerFilterTime limits the value to 65535, so a time set there survives this narrowing.
    const uint16_t filter = static_cast<uint16_t>(trigerFilterTime);
    ret = LowLevelAC_VX(handle, 1, 1, uint8_t(filter), uint8_t(filter >> 8), 0, code, 1, 0);
  } else {
    ExternalTriggerMode = 0;
    // The list follows the stream mode at the time of switching off, not the mode in which the
    // trigger was switched on.
    const std::span<const RegValue> regs = streammode == 0 ? std::span<const RegValue>(kTriggerOffSingle)
                                                           : std::span<const RegValue>(kTriggerOffLive);
    for (const RegValue &r : regs) WriteFPGA(handle, r.reg, r.value);
  }
  Trace(__func__, "SetTrigerFunction end");
  return ret;
}

uint32_t KAVGRIVNIVCBASE::SetTrigerFilterOnOff(void *, bool on) {
  trigerFilterOnOff = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::SetTrigerFilterTime(void *, uint32_t time) {
  // A longer time is cut to the limit without an error: 70000 is stored as 65535. It reaches the
  // camera when the trigger is next switched on.
  trigerFilterTime = std::min(time, kTriggerFilterMax);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::EnableTrigerOutA(void *) {
  LogLastError(scheme.log.file, __func__, "EnableTrigerOutA not implemented");
  return KAVRIN_ERROR;
}

uint32_t KAVGRIVNIVCBASE::SendSoftTriger2Cam(void *) {
  LogLastError(scheme.log.file, __func__, "SendSoftTriger2Cam not implemented");
  return KAVRIN_ERROR;
}

uint32_t KAVGRIVNIVCBASE::EnableImageOSD(void *, uint32_t on) {
  imageosd = on;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Exposure timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNIVCBASE::ReadTimingBlock(void *handle, std::array<uint32_t, 6> &words, uint8_t &flag) {
  // Zeroed first: a failed read leaves no stale bytes to pass as the camera's.
  uint8_t block[64] = {};
  const uint32_t ret = LowLevelGetDataD5(handle, kTimingBlock, block);
  if (ret != KAVRIN_SUCCESS) std::memset(block, 0, sizeof block);
  // The words arrive with the highest byte first: bytes 0, 0, 39, 16 make 39 x 256 + 16 = 10000.
  // Widening each of the upper bytes before its shift keeps a set top bit out of the sign of an
  // int.
  for (size_t i = 0; i < kTimingWords; ++i)
    words[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
               block[4 * i + 3];
  flag = block[kTimingFlag];
  return ret;
}

uint32_t KAVGRIVNIVCBASE::GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4,
                                                 uint32_t *w5, uint32_t *w6, uint8_t *flag) {
  std::array<uint32_t, 6> words{};
  uint8_t f = 0;
  const uint32_t ret = ReadTimingBlock(handle, words, f);
  uint32_t *out[] = {w1, w2, w3, w4, w5, w6};
  // A null pointer skips that value. After a failed read the others receive zeros, so the return
  // value has to be checked before the numbers are used.
  for (size_t i = 0; i < kTimingWords; ++i)
    if (out[i] != nullptr) *out[i] = words[i];
  if (flag != nullptr) *flag = f;
  return ret;
}

uint32_t KAVGRIVNIVCBASE::GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  // The row counts from the start of the current region. The sum is taken in 64 bits so that a
  // very large row is refused and does not wrap round to a small one.
  if (uint64_t{curroiystart} + row >= ccdimageh) return KAVRIN_ERROR;
  std::array<uint32_t, 6> words{};
  uint8_t flag = 0;
  const uint32_t ret = ReadTimingBlock(handle, words, flag);
  if (ret != KAVRIN_SUCCESS) return ret;
  const double period = words[1];
  const uint32_t y = (curroiystart + row) * camybin;
  double value;
  // With a period of 20000 and row 100 unbinned, the 2CMS modes give 20000 x 140 / 1000 + 69.611 =
  // 2869.611. The others give ((138 >> 1) + 1) = 70 pairs, so 20000 x 70 / 1000 x 2 + 34.666 =
  // 2834.666. The shift makes rows 100 and 101 share one value in those modes.
  if (currentReadMode >= kFirst2Cms && currentReadMode <= kLast2Cms)
    value = period * (y + k2Cms.rows) / 1000 + k2Cms.lead;
  else
    value = period * (((y + kOtherModes.rows) >> 1) + 1) / 1000 * 2 + kOtherModes.lead;
  if (offset != nullptr) *offset = value;
  return ret;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNIVCBASE::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure start");
  StartDarkExposure(handle);
  AnnounceCardFrame(handle);
  Trace(__func__, "BeginSingleExposure end");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::StopLiveExposure(void *handle) {
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNIVCBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                         uint32_t *channels, uint8_t *image) {
  Trace(__func__, "GetSingleFrame start");
  // Reset before the read, because DeliverSingleFrame sets it only while frame detection is on;
  // otherwise an old failure would be returned for a new frame.
  detect_verdict_ = KAVRIN_SUCCESS;
  badframenum = 0;
  const uint32_t read = ReadSingleFromDDR(handle, width, height, bits, channels, image);
  if (read != KAVRIN_SUCCESS) return read;
  Trace(__func__, "GetSingleFrame end");
  // A read error has already been returned above. A detection failure is reported here although
  // the image has been written to the caller's buffer.
  return detect_verdict_;
}

void KAVGRIVNIVCBASE::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (usbtype != PCIE) return;  // the USB link delivers the frame in image order
  // Negative sizes count as 0, so they cannot turn into a huge unsigned length. The result limits
  // both the traced bytes and the move below to what the frame holds.
  const uint64_t frame = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bits, 0)) / 8;
  // Three characters for each of 18 bytes and one terminator make 55. An empty frame leaves the
  // string empty.
  char head[kPcieHeadTrace * 3 + 1] = {};
  for (size_t i = 0; i < std::min<uint64_t>(kPcieHeadTrace, frame); ++i) std::snprintf(head + 3 * i, 4, "%02x ", raw[i]);
  Trace("PixelReAlignment", "%s", head);
  // Source and target overlap, hence memmove. It reads up to byte 515, so the frame has to hold at
  // least 516 bytes. The pixels after the moved block stay where they are.
  if (gpson == 1 && frame >= kPcieGpsShift + kPcieGpsMoved) std::memmove(raw, raw + kPcieGpsShift, kPcieGpsMoved);
}

void KAVGRIVNIVCBASE::DeliverSingleFrame(void *handle, uint8_t *image) {
  const char *file = scheme.log.file;
  uint8_t *raw = rawarray.get();
  // The realignment comes before the GPS window is saved, because on the PCIe link the header is
  // not yet at the start of the frame.
  PixelReAlignment(handle, raw, static_cast<int>(chipoutputsizex), static_cast<int>(chipoutputsizey),
                   static_cast<int>(RawBits()), static_cast<int>(currentReadMode));
  FrameDetect detect;
  // The detection bytes and the GPS window are taken from the raw frame before the steps below
  // change its byte order or width. Both are put into the image after delivery, which would
  // otherwise overwrite them.
  if (frameDetectOnOff) detect = TakeFrameDetect(file, "GetSingleFrame");
  size_t gps_copied = 0;
  if (gpson == 1) gps_copied = SaveGpsWindow(chipoutputsizex);
  Trace("GetSingleFrame", "chipoutputbits %d", chipoutputbits);
  // The image processing does its own cropping from the raw frame. The other path swaps the byte
  // order first, then widens 16-bit samples when 32 bits are asked for, and crops last.
  if (turn_on_ISP) {
    SingleRAWimageProcess(handle, raw, chipoutputsizex, chipoutputsizey, cambits, roiarray.get(), roixstart,
                          roiystart, roixsize, roiysize, image, 2, true);
  } else {
    SwapRawOrder(file);
    if (cambits == 32 && chipoutputbits == 16) ImgProcess_RAW16_TO_RAW32(raw, chipoutputsizex, chipoutputsizey);
    // Brightness, contrast and gamma belong to live frames: a single frame is the sensor's.
    DeliverRegion(image, {file, IsColor != 0, false, uint64_t{roixsize} * roiysize * cambits / 8, false});
  }
  if (gpson == 1) PutGpsRowAfterCounter(image, gps_copied, file);
  if (!frameDetectOnOff) return;
  PutFrameDetect(image, detect, file, "GetSingleFrame");
  bool match = detect.fits;
  // The expected bytes count up from the code that was set: 16 expects 16, 17, 18 and so on. One
  // wrong byte, or a code that did not fit the frame, makes the whole check fail.
  for (size_t i = 0; i < kFrameDetectBytes; ++i) match = match && detect.code[i] == int{frameDetectCode} + int(i);
  Trace("GetSingleFrame", "%s", match ? "FrameDetect Success" : "FrameDetect Failed");
  detect_verdict_ = match ? KAVRIN_SUCCESS : KAVRIN_FRAMEDETECT_FAILED;
}

// ---------------------------------------------------------------------------
// The PCIe card
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNIVCBASE::PcieRecv(void *handle, uint8_t *buf, int32_t words, uint64_t timeout) {
  return static_cast<uint32_t>(QPCIERequestAndRecv(handle, buf, words, static_cast<unsigned long>(timeout)));
}

uint32_t KAVGRIVNIVCBASE::PcieGetDDRNum(void *handle) { return GetPCIESingleDDRNumber(handle); }
