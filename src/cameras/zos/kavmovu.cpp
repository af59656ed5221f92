#include "cameras/zos/kavmovu.h"

#include <algorithm>
#include <array>
#include <span>

#include "camera/kavcontrols.h"
#include "cameras/zos/kavzos_scheme.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgpsmarkers.h"
#include "usb3/kavgrivscheme.h"

namespace {

using namespace kavcontrols;

constexpr const char *kFile = "KAVMOVU.CPP";
constexpr const char *kErrorFile = "kavmovu.cpp";
// The GPS block the camera writes behind its frame number.
constexpr size_t kGpsBlockBytes = 1024;
// The status block: request 0xD2, index 5, 64 bytes; byte 46 the array place.
constexpr uint8_t kStatusRequest = 0xD2;
constexpr uint16_t kStatusIndex = 5;
constexpr size_t kStatusBytes = 64, kArrayPlaceByte = 46;
// The array's sync register; the last place of the array, which takes 0 in it.
constexpr uint16_t kArraySync = 58;
constexpr uint8_t kLastPlace = 12, kSyncOthers = 4;
// An exposure change from above this to at most this drops the next live frames.
constexpr double kLongExposureUs = 500000;
// Both markers' pulse width.
constexpr uint8_t kMarkerWidth = 100;

// The hardware codes 1 and above 3, and array members, have the GPS unit; the others report
// CAM_IS_COLOR instead.
constexpr ControlSet kAutoExposure{CONTROL_AUTOEXPOSURE, CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode,
                                   CONTROL_AUTOEXPexpMax, CONTROL_AUTOEXPgainMax};
constexpr Range kAutoExposureRanges[] = {{CONTROL_AUTOEXPOSURE, 0, 3, 1},
                                         {CONTROL_AUTOEXPThreshold, 15, 240, 1},
                                         {CONTROL_AUTOEXPMaskMode, 0, 3, 1},
                                         {CONTROL_AUTOEXPexpMax, 1, 5000, 1},
                                         {CONTROL_AUTOEXPgainMax, 0, 511, 1}};

const kavscheme::Controls kControls{
    .ranges = kavzos::kRanges,
    .more_ranges = kAutoExposureRanges,
    .offer = {.every = kavzos::kImageControls | kAutoExposure | ControlSet{CAM_GPS, CAM_IS_COLOR, CAM_COLOR}}};
const kavscheme::Row kRow = kavzos::Row(kFile, kErrorFile, &kControls);

constexpr kavcommand::Sma kSma{"invalid index,triger interface not exist",
                               "Invalid index,this trigger mode is not exist.", {1, 0, 0}};
const kavcommand::Form kForm = kavzos::Form(&kSma, true);

constexpr const char *kReadModes[] = {"STANDARD MODE"};

// The GPS switch: main FPGA registers and values in order.
struct GpsWrite {
  uint16_t reg, value;
};
constexpr GpsWrite kOnMemberLive[] = {{142, 1}, {39, 1}, {36, 1}, {56, 1}, {35, 0}, {35, 1}};
constexpr GpsWrite kOnMemberSingle[] = {{142, 1}, {39, 1}, {56, 1}, {35, 0}};
constexpr GpsWrite kOnAlone[] = {{142, 1}, {39, 1}, {56, 1}, {35, 1}};
constexpr GpsWrite kOffMemberLive[] = {{142, 0}, {39, 1}, {56, 0}, {36, 0}};
constexpr GpsWrite kOff[] = {{142, 1}, {39, 1}, {56, 0}, {35, 0}};

std::span<const GpsWrite> GpsSwitch(bool on, bool member, bool live) {
  if (on) return member ? (live ? std::span<const GpsWrite>(kOnMemberLive) : kOnMemberSingle) : kOnAlone;
  return member && live ? std::span<const GpsWrite>(kOffMemberLive) : kOff;
}

}  // namespace

KAVMOVU::KAVMOVU() : KAVZOS(kRow, kForm, kOutputWidth, kOutputHeight, kGpsBlockBytes, kReadModes) {}

KAVMOVU::~KAVMOVU() = default;

uint8_t KAVMOVU::ArrayPlace(void *handle) {
  std::array<uint8_t, kStatusBytes> block{};
  if (vendRXD_Ex(handle, kStatusRequest, 0, kStatusIndex, block.data(), kStatusBytes) != KAVRIN_SUCCESS) return 0;
  return block[kArrayPlaceByte];
}

uint32_t KAVMOVU::InitChipRegs(void *handle) {
  Trace(__func__, "InitChipRegs");
  readnum = 0;
  const bool live = streammode != 0;
  cambits = chipoutputbits = live ? 8 : 16;
  usbspeed = live ? 0 : 3;
  SetImageArea();
  LowLevelA0(handle, live ? 0 : 1, 0, 0, 0);
  ReadHardwareCode(handle);
  const uint8_t place = ArrayPlace(handle);
  if (place != 0) {
    is_movuArray = 1;
    if (live) WriteMorskFPGA(handle, kArraySync, 0);
  }
  Trace(__func__, "hardwareCode %d array place %d is_movuArray %d", hardwareCode, place, is_movuArray);
  if (IsChipHasFunction(CONTROL_SPEED) == KAVRIN_SUCCESS)
    if (const uint32_t r = SetChipSpeed(handle, usbspeed); r != KAVRIN_SUCCESS) return r;
  // The stored region may be the constructor's whole sensor, larger than the image area
  // below the margins: it is taken as far as it lies on the image.
  const uint32_t xbin = std::max(camxbin, 1u), ybin = std::max(camybin, 1u);
  const uint32_t xsize = std::min(camx, ccdimagew / xbin), ysize = std::min(camy, ccdimageh / ybin);
  if (const uint32_t r = SetChipResolution(handle, 0, 0, xsize, ysize); r != KAVRIN_SUCCESS) return r;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == KAVRIN_SUCCESS)
    if (const uint32_t r = SetChipBitsMode(handle, cambits); r != KAVRIN_SUCCESS) return r;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOVU::SetChipExposeTime(void *handle, double us) {
  const double before = camtime;
  const uint8_t pending = isexposureupdate;
  if (const uint32_t r = KAVGRIVCOMMAND::SetChipExposeTime(handle, us); r != KAVRIN_SUCCESS) return r;
  prevExposure = before;
  isexposureupdate = pending;
  if (prevExposure > kLongExposureUs && camtime <= kLongExposureUs) isexposureupdate = 1;
  const kavgpsmarker::Markers m = kavgpsmarker::PlaceFromTable(usbspeed, chipoutputbits, camtime);
  SetGPSPOSA(handle, 0, m.a, kMarkerWidth);
  if (m.b) {
    SetGPSPOSB(handle, 0, *m.b, kMarkerWidth);
    Trace("Gondre_SetChipExposeTime", "marker B %u", *m.b);
  }
  SetGPSLedCalMode(handle, 0);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOVU::SetDDR(void *handle, double on) {
  LowLevelA9(handle, on == 1.0 ? 1 : 0, 0);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOVU::IsChipHasFunction(CONTROL_ID id) {
  const bool gps = HardwareHasGps() || is_movuArray == 1;
  if ((id == CAM_GPS && !gps) || (id == CAM_IS_COLOR && gps)) return KAVRIN_ERROR;
  return KAVGRIVCOMMAND::IsChipHasFunction(id);
}

uint32_t KAVMOVU::SetGPSOn(void *handle, uint8_t on) {
  const uint8_t place = ArrayPlace(handle);
  const bool live = streammode != 0;
  Trace(__func__, "on %d array place %d", on, place);
  if (place != 0 && live) WriteMorskFPGA(handle, kArraySync, place == kLastPlace ? 0 : kSyncOthers);
  for (const GpsWrite &w : GpsSwitch(on == 1, place != 0, live)) WriteMorskFPGA(handle, w.reg, w.value);
  gpson = on == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOVU::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure");
  if (gpsslavemode != 1) {
    StartExposureCommand(handle);
    return KAVRIN_SUCCESS;
  }
  // A slave's exposure is started by the GPS unit at the target time.
  flagquit = 0;
  specialdropbychip = 0;
  readoutstep = 1;
  return KAVRIN_SUCCESS;
}
