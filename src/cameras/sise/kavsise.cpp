/*
 * Drives the camera by command blocks and a few FPGA registers, and works out where the caller's
 * region lies in the frame the chip sends. InitChipRegs fixes the work mode, depth and row-window
 * capability, then applies the whole sensor through SetChipResolution, which derives the chip
 * output, the region's place in it and the frame's size. In live mode a change of depth goes on to
 * UpdateParameters, which may restart the reader. Frames pass through PixelReAlignment to get
 * their columns in order. The trigger and GPS methods work here only when trigger_gps is set;
 * otherwise they hand over to KAVBASE.
 */
#include "cameras/sise/kavsise.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camera/kavstartup.h"
#include "camera/kavbase_detail.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr uint32_t kWidth = 4096, kHeight = 4118;
constexpr double kPixelUm = 9.0;

// Status page of request 0xD5, 64 bytes.
constexpr size_t kPageBytes = 64;
enum Page : uint16_t { kRowWindowPage = 6 };

// The trigger's enable (main FPGA register).
constexpr uint16_t kRegTriggerEnable = 142;
constexpr const char *kInterfaceNames[] = {"GPIO Mode", "SMA Mode"};
constexpr const char *kModeNames[] = {"STD Mode"};
constexpr const char *kNoSuchMode = "Invalid index,this trigger mode is not exist.";

}  // namespace

// Delegates to the protected constructor for what the family shares and adds this sensor's
// geometry. A derived camera calls the protected one and must set its own geometry.
KAVSISE::KAVSISE() : KAVSISE(kavsise::kSiseRow, kavsise::kSiseForm, true) {
  kavstartup::SetChipFromPixels(*this, kWidth, kHeight, kPixelUm);
  onlyStartX = onlyStartY = 0;
  onlySizeX = kWidth;
  onlySizeY = kHeight;
  chipoutputsizex = roixsize = kWidth;
  chipoutputsizey = roiysize = kHeight;
}

KAVSISE::KAVSISE(const kavscheme::Row &row, const kavcommand::Form &form, bool trigger_gps)
    : KAVGRIVCOMMAND(row, form), trigger_gps(trigger_gps) {
  camchannels = 1;
  usbspeed = 0;
  streammode = 0;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
}

KAVSISE::~KAVSISE() = default;

uint32_t KAVSISE::ChipWidth() const { return kWidth; }
uint32_t KAVSISE::ChipHeight() const { return kHeight; }
// Empty because the effective area is set to the whole sensor in the constructor and a region does
// not alter it; a derived camera overrides this to follow the region.
void KAVSISE::TakeEffectiveArea(uint32_t, uint32_t, uint32_t, uint32_t) {}

void KAVSISE::ReadRoiVersion(void *handle) {
  // The page starts as zeros, so a read that fills nothing leaves roiversion 0, the case in which
  // every row is taken and the host cuts the region out.
  uint8_t page[kPageBytes] = {};
  LowLevelGetDataD5(handle, kRowWindowPage, page);
  roiversion = page[0] == 1 ? 1 : 0;
  Trace("InitChipRegs", "roiversion %u", roiversion);
}

void KAVSISE::SetUpStreamMode(void *handle, uint8_t live_drop) {
  const bool single = streammode == 0;
  usbspeed = single ? 1 : 2;
  cambits = chipoutputbits = single ? 16 : 8;
  SendWorkMode(handle, single ? 2 : 1);
  // live_drop counts only for live streaming; single frames drop none.
  specialdropbychip = single ? 0 : live_drop;
}

uint32_t KAVSISE::InitChipRegs(void *handle) {
  Trace(__func__, "InitChipRegs");
  readnum = 0;
  InitHumiditySensor(handle);
  InitPressureSensor(handle);
  // This and the next call must precede SetChipResolution: it uses cambits for the frame's size
  // and roiversion to choose the row window.
  SetUpStreamMode(handle, 1);
  ReadRoiVersion(handle);
  // The region applied before is not the camera's any more.
  ForgetLastRegion();
  // A binning of 0 is taken as 1 here, so the division cannot fail.
  return SetChipResolution(handle, 0, 0, ccdimagew / std::max(camxbin, 1u), ccdimageh / std::max(camybin, 1u));
}

bool KAVSISE::SameAsLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) const {
  // Depth and binning belong to the comparison because the same numbers then mean another frame
  // size or another unbinned window.
  return x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize && cambits == lastcambits &&
         camxbin == lastcamxbin && camybin == lastcamybin;
}

uint32_t KAVSISE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the sensor reads is the unbinned one: it must lie on the chip.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  // Tested after AcceptRegion, so a region off the chip is refused even when it repeats the last
  // one.
  if (SameAsLastRegion(x, y, xsize, ysize)) return KAVRIN_SUCCESS;
  lastcambits = cambits;
  lastcamxbin = camxbin;
  lastcamybin = camybin;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  TakeEffectiveArea(x, y, xsize, ysize);
  isresolutionupdate = 1;
  Trace(__func__, "the real resolution is %dx%d", xsize, ysize);
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = ChipWidth();
  roixstart = unbinningx;
  // For unbinned rows 1000 to 1499 the row window gives an output of 500 rows with the region at
  // row 0. Without it the output has all 4,118 rows and the region starts at row 1000. roiystart
  // and chipoutputsizey must change together, or the host would cut the wrong rows.
  if (roiversion == 1) {
    roiystart = 0;
    chipoutputsizey = roiysize;
    SendRowWindow(handle, roiysize, unbinningy);
  } else {
    roiystart = unbinningy;
    chipoutputsizey = ChipHeight();
  }
  totalp = readp = 1;
  // Counted in 64 bits because the product is in bits before the division, then limited to what
  // psize holds. The whole sensor at 16 bits gives 4096 x 4118 x 16 / 8 = 33,734,656 bytes.
  // cambits is used, not chipoutputbits, since live 12-bit data still fills 16-bit samples.
  const uint64_t frame = uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8;
  psize = static_cast<uint32_t>(std::min<uint64_t>(frame, UINT32_MAX));
  Trace(__func__, "roi %u %u %u %u chip output %u %u", roixstart, roiystart, roixsize, roiysize, chipoutputsizex,
        chipoutputsizey);
  return KeepLastRegion(x, y, xsize, ysize);
}

uint32_t KAVSISE::SetChipBitsMode(void *handle, uint32_t bits) {
  const uint32_t ret = KAVGRIVCOMMAND::SetChipBitsMode(handle, bits);
  if (ret != KAVRIN_SUCCESS) {
    LogLastError(scheme.log.error_file, __func__, "the depth is 8 or 16 bits");
    return ret;
  }
  // Reached only once the new depth is accepted; for single frames UpdateParameters returns at
  // once.
  UpdateParameters(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISE::GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) {
  if (which != 1) return KAVGRIVCOMMAND::GetFPGAVersion(handle, which, version);
  return SecondFpgaVersion(version, handle);
}

uint32_t KAVSISE::BeginSingleExposure(void *handle) {
  QBeep(1000, 100);
  StartExposureCommand(handle);
  return KAVRIN_SUCCESS;
}

void KAVSISE::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (raw == nullptr || width <= 0 || height <= 0) return;
  const uint32_t pixel = bits == 8 ? 1 : 2;
  const size_t frame = size_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * pixel;
  KeepGpsWhile(raw, frame, "KAVSISEPixelReAlignment", [&] {
    // Eight groups of 512 columns fit only rows of 4,096 pixels; Deinterleave leaves rows of any
    // other width as they are.
    kavsise::Deinterleave(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixel, 8);
  });
}

void KAVSISE::UpdateParameters(void *handle) {
  if (streammode != 1) return;
  // 16-bit samples carry the sensor's 12 bits.
  chipoutputbits = cambits == 8 ? 8 : 12;
  RestartReaderOnChange(handle);
}

void KAVSISE::RestartReaderOnChange(void *handle) { RestartLiveOnChange(handle, "UpdateParameters"); }

uint32_t KAVSISE::SetGPSOn(void *handle, uint8_t on) {
  // Cameras built with trigger_gps false get the KAVBASE answer; the trigger methods below branch
  // the same way.
  if (!trigger_gps) return KAVBASE::SetGPSOn(handle, on);
  return StampGps(handle, on);
}

uint32_t KAVSISE::GetTrigerInterfaceNumber(void *handle, uint32_t *count) {
  if (!trigger_gps) return KAVBASE::GetTrigerInterfaceNumber(handle, count);
  if (count != nullptr) *count = std::size(kInterfaceNames);
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISE::GetTrigerInterfaceName(void *handle, uint32_t index, char *name) {
  if (!trigger_gps) return KAVBASE::GetTrigerInterfaceName(handle, index, name);
  return kavbase_detail::TableName(kInterfaceNames, index, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVSISE::SetTrigerInterface(void *handle, uint32_t index) {
  if (!trigger_gps) return KAVBASE::SetTrigerInterface(handle, index);
  if (index >= std::size(kInterfaceNames)) return KAVRIN_ERROR;
  // Only stored: nothing is sent until the trigger or its output is switched on.
  trigerInterface = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISE::GetTrigerModeNumber(void *handle, uint32_t *count) {
  if (!trigger_gps) return KAVBASE::GetTrigerModeNumber(handle, count);
  if (count != nullptr) *count = std::size(kModeNames);
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISE::GetTrigerModeName(void *handle, uint32_t index, char *name) {
  if (!trigger_gps) return KAVBASE::GetTrigerModeName(handle, index, name);
  const uint32_t ret = kavbase_detail::TableName(kModeNames, index, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  // The caller's last error is set here, unlike for an unknown interface name, which only returns
  // KAVRIN_ERROR.
  if (ret != KAVRIN_SUCCESS) LogLastError(scheme.log.error_file, __func__, kNoSuchMode);
  return ret;
}

uint32_t KAVSISE::SetTrigerMode(void *handle, uint32_t index) {
  if (!trigger_gps) return KAVBASE::SetTrigerMode(handle, index);
  if (index >= std::size(kModeNames)) {
    LogLastError(scheme.log.error_file, __func__, kNoSuchMode);
    return KAVRIN_ERROR;
  }
  trigerMode = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISE::SetTrigerFunction(void *handle, bool on) {
  if (!trigger_gps) return KAVBASE::SetTrigerFunction(handle, on);
  Trace(__func__, "on %d read mode %u", on ? 1 : 0, currentReadMode);
  // The interface is checked only when switching on, so the trigger can be switched off whatever
  // index is stored.
  if (on && trigerInterface >= std::size(kInterfaceNames)) return KAVRIN_ERROR;
  // The input is routed first, since the answer of RouteTriggerInput decides how ArmTriggerBurst
  // leaves burst mode. When switching off, the enable register is cleared after both.
  ArmTriggerBurst(handle, RouteTriggerInput(handle, on));
  if (!on) WriteFPGA(handle, kRegTriggerEnable, 0);
  ExternalTriggerMode = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVSISE::EnableTrigerOut(void *handle) {
  if (!trigger_gps) return KAVBASE::EnableTrigerOut(handle);
  if (trigerInterface >= std::size(kInterfaceNames)) return KAVRIN_ERROR;
  RouteTriggerOutput(handle, 2);
  ArmTriggerBurst(handle, true);
  return KAVRIN_SUCCESS;
}
