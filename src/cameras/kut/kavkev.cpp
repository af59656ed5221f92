#include "cameras/kut/kavkev.h"

#include <algorithm>
#include <iterator>

#include "camera/kavbase_detail.h"
#include "cameras/kut/kavkut_models.h"
#include "cameras/kut/kavkut_taps.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr uint32_t kWidth = 19776, kHeight = 13120;
// The effective area (the margins: 268 left, right and top, 12 below) and the overscan.
constexpr uint32_t kMarginLeft = 268, kMarginRight = 268, kMarginTop = 268, kMarginBottom = 12;

struct ReadMode {
  const char *name;
  uint32_t width, height;
};
constexpr ReadMode kModes[] = {{"Normal Mode", kWidth, kHeight}, {"2x2 FD Binning", 9888, 6608}};
constexpr const char *kModeNames[] = {kModes[0].name, kModes[1].name};
// Every number but 1 works as mode 0.
const ReadMode &ModeOf(uint32_t mode) { return mode == 1 ? kModes[1] : kModes[0]; }

// Two taps split every row alike, whatever the window: any window with a row is read.
constexpr uint32_t kMinRows = 1;

enum Pump : uint8_t { kPumpOn = 3, kPumpOff = 4 };

}  // namespace

KAVKEV::KAVKEV()
    : KAVKUT(kavkut::kKevRow, kavkut::kKevForm,
             {kWidth, kHeight, 0.0, /*beep=*/false, /*gps_off_run=*/1, /*min_rows=*/kMinRows}) {
  onlyStartX = kMarginLeft;
  onlyStartY = kMarginTop;
  onlySizeX = kWidth - kMarginLeft - kMarginRight;
  onlySizeY = kHeight - kMarginTop - kMarginBottom;
  overScanSizeX = kMarginLeft;
  overScanSizeY = kMarginTop;
}

KAVKEV::~KAVKEV() = default;

void KAVKEV::InitCameraConstructParam() {}

void KAVKEV::TakeReadMode() {
  const ReadMode &m = ModeOf(currentReadMode);
  if (ccdimagew == m.width && ccdimageh == m.height && rawarray_mem_len >= GetChipMemoryLength()) return;
  ccdimagew = m.width;
  ccdimageh = m.height;
  // The buffers follow the mode in use, also when the camera was opened in another one.
  InitRawRoiArray(0);
}

uint8_t KAVKEV::WorkSubMode() const { return static_cast<uint8_t>(currentReadMode); }

uint32_t KAVKEV::SetChamberCyclePump(void *handle, uint8_t mode) {
  if (mode != kPumpOn && mode != kPumpOff) {
    LogLastError(scheme.log.error_file, __func__, "invalid param");
    return KAVRIN_ERROR;
  }
  LowLevelAE(handle, mode);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKEV::GetChipMemoryLength() {
  Trace(__func__, "ccdimagew %u camx %u chipoutputsizex %u", ccdimagew, camx, chipoutputsizex);
  const uint64_t length = (uint64_t{ccdimagew} + 100) * (uint64_t{ccdimageh} + 100) * (IsColor ? 4 : 2);
  // Never less than the largest frame the settings can make (a 16-bit frame of the output).
  const uint64_t frame = std::max(uint64_t{ccdimagew} * ccdimageh, uint64_t{chipoutputsizex} * chipoutputsizey) *
                         std::max<uint64_t>(2, cambits / 8);
  return static_cast<uint32_t>(std::min<uint64_t>(std::max(length, frame), UINT32_MAX));
}

uint32_t KAVKEV::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVKEV::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kModes);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKEV::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = mode < std::size(kModes);
  if (width != nullptr) *width = known ? kModes[mode].width : 0;
  if (height != nullptr) *height = known ? kModes[mode].height : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVKEV::GetReadModeName(void *, uint32_t mode, char *name) {
  return kavbase_detail::TableName(kModeNames, mode, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// Kept as it is: the chip size follows at the next InitChipRegs or region (TakeReadMode).
uint32_t KAVKEV::SetReadMode(void *, uint32_t mode) {
  Trace(__func__, "SetReadMode %u", mode);
  currentReadMode = mode;
  return KAVRIN_SUCCESS;
}

void KAVKEV::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (width <= 0 || height <= 0) return;
  Trace("PixelReAlignment", "width %d height %d bits %d gpson %d", width, height, bits, gpson);
  if (!kavkut::ReAlignTwoTap(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             static_cast<uint32_t>(bits), gpson == 1))
    Trace("PixelReAlignment", "an odd width, left as received");
}
