#include "cameras/bos/kavfim.h"

#include <iterator>

#include "camera/kavbase_detail.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr const char *kModeNames[] = {"Global Shutter Mode", "Rolling Shutter Mode"};
// The rolling shutter (read mode 1): its extra live rows and its least traffic.
constexpr uint32_t kRolling = 1, kRollingExtraRows = 4;
constexpr double kRollingTrafficMin = 2;

// Status pages of request 0xD5: the GPS module's code, the board (byte 9: 2 the Odra board)
// and the anti-exposure line.
constexpr uint8_t kStatusRequest = 0xD5, kOdraBoard = 2;
constexpr uint16_t kGpsDetectPage = 5, kBoardPage = 4, kAntiExposurePage = 33;
constexpr size_t kPageBytes = 64, kBoardByte = 9;

constexpr uint16_t kRegRun = 35;
// The overscan area, whatever the binning.
constexpr uint32_t kOverscanX = 1308, kOverscanWidth = 50, kOverscanRows = 1050;

}  // namespace

KAVFIM::KAVFIM() : KAVBOS(kavbos::kFimRow, kavbos::kFimForm, kavbos::kFimModel) {
  currentReadMode = 0;
  DefineEffectiveAndOverscanArea();
}

KAVFIM::~KAVFIM() = default;

uint32_t KAVFIM::LiveExtraRows() const { return currentReadMode == kRolling ? kRollingExtraRows : 0; }

const char *KAVFIM::NoSuchTriggerMode() const { return "invalid index,triger mode not exist"; }

uint32_t KAVFIM::SingleReadCounter() const {
  return usingOdraBoard ? KAVGRIVBASE::kDDRCounterOdra : KAVGRIVBASE::kDDRCounterMorsk;
}

void KAVFIM::DefineEffectiveAndOverscanArea() {
  const uint32_t xbin = camxbin == 0 ? 1 : camxbin, ybin = camybin == 0 ? 1 : camybin;
  onlyStartX = onlyStartY = 0;
  onlySizeX = (model.width - marginLeft - marginRight - marginRightExtra) / xbin;
  onlySizeY = (model.height - marginTop - marginBottom) / ybin;
  overScanStartX = kOverscanX;
  overScanStartY = marginTop;
  overScanSizeX = kOverscanWidth;
  overScanSizeY = kOverscanRows - marginTop;
}

uint32_t KAVFIM::InitChipRegs(void *handle) {
  readnum = 0;
  ForgetLastRegion();
  const bool single = streammode == 0;
  usbspeed = single ? 3 : 0;
  cambits = chipoutputbits = single ? 16 : 8;
  ccdimagew = model.width - marginLeft - marginRight;
  ccdimageh = model.height - marginTop;
  RecomputeChipSize();
  SendStreamWorkMode(handle, currentReadMode == kRolling ? 1 : 0);
  uint8_t code = 0;
  vendRXD_Ex(handle, kStatusRequest, 0, kGpsDetectPage, &code, 1);
  detectGPS = code;
  Trace(__func__, "detectGPS %d", detectGPS);
  if (IsChipHasFunction(CONTROL_SPEED) == KAVRIN_SUCCESS)
    if (const uint32_t r = SetChipSpeed(handle, usbspeed); r != KAVRIN_SUCCESS) return r;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == KAVRIN_SUCCESS)
    if (const uint32_t r = SetChipBitsMode(handle, cambits); r != KAVRIN_SUCCESS) return r;
  SensorAntiExposureLine(handle);
  UsingOdraBoard(handle);
  SetDDR(handle, 1.0);
  WriteFPGA(handle, kRegRun, 0);
  WriteFPGA(handle, kRegRun, 1);
  return KAVRIN_SUCCESS;
}

void KAVFIM::SensorAntiExposureLine(void *handle) {
  if (anti_exposure_line) {
    Trace(__func__, "anti_exposure_line is set: the command is skipped");
    return;
  }
  uint8_t page[kPageBytes] = {};
  LowLevelGetDataD5(handle, kAntiExposurePage, page);
}

void KAVFIM::UsingOdraBoard(void *handle) {
  usingOdraBoard = 0;
  if (kavrin_handle2index(handle) == KAVRIN_NO_INDEX) {
    Trace(__func__, "no camera for the handle");
    return;
  }
  uint8_t page[kPageBytes] = {};
  if (LowLevelGetDataD5(handle, kBoardPage, page) != KAVRIN_SUCCESS) {
    Trace(__func__, "the board query failed: Morsk board");
    return;
  }
  for (size_t i = 0; i < kPageBytes; i += 8)
    Trace(__func__, "%02x %02x %02x %02x %02x %02x %02x %02x", page[i], page[i + 1], page[i + 2], page[i + 3],
          page[i + 4], page[i + 5], page[i + 6], page[i + 7]);
  usingOdraBoard = page[kBoardByte] == kOdraBoard ? 1 : 0;
  Trace(__func__, "board code %d usingOdraBoard %d", page[kBoardByte], usingOdraBoard);
}

uint32_t KAVFIM::IsChipHasFunction(CONTROL_ID id) {
  Trace(__func__, "detectGPS %d", detectGPS);
  if (id == CAM_GPS) return detectGPS == 1 || detectGPS > 3 ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  return KAVBOS::IsChipHasFunction(id);
}

uint32_t KAVFIM::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  const uint32_t r = KAVBOS::GetControlMinMaxStepValue(id, min, max, step);
  if (r == KAVRIN_SUCCESS && id == CONTROL_USBTRAFFIC && currentReadMode == kRolling && min != nullptr)
    *min = kRollingTrafficMin;
  return r;
}

uint32_t KAVFIM::SetChipUSBTraffic(void *handle, double traffic) {
  Trace(__func__, "SetChipUSBTraffic %f", traffic);
  const bool raise = currentReadMode == kRolling && traffic < kRollingTrafficMin;
  return KAVBOS::SetChipUSBTraffic(handle, raise ? kRollingTrafficMin : traffic);
}

uint32_t KAVFIM::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t key = xbin * 10 + ybin;
  const uint32_t factor = key == 22 ? 2 : key == 33 ? 3 : key == 44 ? 4 : 1;
  static constexpr CONTROL_ID kCaps[] = {CAM_BIN1X1MODE, CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_BIN3X3MODE,
                                         CAM_BIN4X4MODE};
  const uint32_t answer = IsChipHasFunction(kCaps[factor]);
  if (answer == KAVRIN_SUCCESS) camxbin = camybin = factor;
  DefineEffectiveAndOverscanArea();
  return answer;
}

uint32_t KAVFIM::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kModeNames);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFIM::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = mode < std::size(kModeNames);
  if (width != nullptr) *width = known ? model.width - marginLeft - marginRight : 0;
  if (height != nullptr) *height = known ? model.height - marginTop : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVFIM::GetReadModeName(void *, uint32_t mode, char *name) {
  return kavbase_detail::TableName(kModeNames, mode, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVFIM::SetReadMode(void *, uint32_t mode) {
  const bool known = mode < std::size(kModeNames);
  currentReadMode = known ? mode : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVFIM::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVFIM::SetDDR(void *handle, double on) {
  if (on != 1.0) {
    LogLastError(scheme.log.error_file, __func__, "should not turn off DDR");
    return KAVRIN_ERROR;
  }
  LowLevelA9(handle, 1, 0);
  return KAVRIN_SUCCESS;
}
