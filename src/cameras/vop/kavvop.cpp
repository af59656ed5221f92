/*
 * Drives one sensor in two read modes, as a mono or a colour model that differ only in the table
 * row handed to the base class. The tables at the top describe the controls, ranges and names; the
 * methods mostly choose values from them and leave the transfers to the base classes.
 * currentReadMode and streammode are the shared state: they are only stored when chosen,
 * InitChipRegs brings the camera into line with them, and SetChipResolution then sets a region to
 * match. The order is therefore modes, InitChipRegs, region. gpson links SetGPSOn to
 * PixelReAlignment, which rescues the GPS bytes from the merge.
 */
#include "cameras/vop/kavvop.h"

#include <array>
#include <cstring>
#include <iterator>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavhdrmerge.h"

namespace {

using namespace kavcontrols;
using kavbase_detail::TableName;

constexpr const char *kErrorFile = "kavvop.cpp";
// The position is the read mode number and the array's size is the bound SetReadMode checks. A
// third name would open a mode 2, which RowWidth and InitChipRegs would treat like the HDR mode,
// since they test only for 0.
constexpr const char *kModeNames[] = {"Full Resolution", "Linearity HDR"};
constexpr const char *kTriggerInterfaces[] = {"SMA Mode"};
constexpr const char *kTriggerModes[] = {"STD Mode"};
constexpr const char *kNoTriggerMode = "invalid index,triger mode not exist";
constexpr uint8_t kHdrSubmode = 3;
constexpr int kWorkModeTimes = 2;
constexpr uint32_t kLiveRowMultiple = 4;
// FPGA registers of the trigger and the GPS stamp.
constexpr uint16_t kRegTriggerSource = 39, kRegTriggerOn = 58, kRegGpsLed = 142, kRegGpsStamp = 56;
constexpr uint16_t kTriggerSource = 2, kTriggerOn = 3, kGpsSource = 1;
// The GPS window the camera writes behind the 4-byte frame number, put at the frame's start.
constexpr size_t kGpsAt = 4, kGpsBytes = 512;

// wIndex and starting data byte of guide directions 0 to 3.
constexpr KAVGRIVBASE::GuidePort kGuidePorts[] = {{0x10, 0x20}, {0x80, 0x40}, {0x20, 0x80}, {0x40, 0x10}};

constexpr ControlSet kEvery =
    kPicture | kCooler | kFilterWheel | kGuidePort | kBitDepths |
    ControlSet{CONTROL_GAIN,          CONTROL_OFFSET,          CONTROL_EXPOSURE,         CONTROL_USBTRAFFIC,
               CAM_BIN1X1MODE,        CAM_BIN2X2MODE,          CAM_BIN3X3MODE,           CAM_BIN4X4MODE,
               CAM_TRIGER_INTERFACE,  CAM_GPS,                 KAVRIN_3A_AUTOEXPOSURE,   CONTROL_VCAM,
               CAM_SINGLEFRAMEMODE,   CAM_LIVEVIDEOMODE,       hasHardwareFrameCounter,  CAM_HUMIDITY,
               CAM_PRESSURE,          CAM_TRIGER_MODE,         CAM_TRIGER_OUT,           CONTROL_ImgProc,
               CAM_GainDBConversion,  CONTROL_AUTOEXPOSURE,    CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode,
               CONTROL_AUTOEXPexpMax, CONTROL_AUTOEXPgainMax,  CONTROL_ImageStabilization, CONTROL_DPC,
               CONTROL_DPC_value,     CONTROL_HDR_correction,  CONTROL_HDR_L_k,          CONTROL_HDR_L_b,
               CONTROL_HDR_showKB};
// Added to kEvery for the colour model alone. kRanges is shared and lists CONTROL_AUTOWHITEBALANCE
// for both models, so the offer, not the range table, tells them apart.
constexpr ControlSet kColour = kColourModel | ControlSet{CONTROL_AUTOWHITEBALANCE};

// The picture, white balance, gain and offset; exposure, speed, depth and traffic; the cooler;
// the automatic exposure and white balance, stabilisation and hot-pixel repair.
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_WBR, 8, 255, 1}, {CONTROL_WBB, 8, 255, 1}, {CONTROL_WBG, 8, 255, 1}, {CONTROL_GAIN, 0, 230, 1},
    {CONTROL_OFFSET, 0, 255, 1}, {CONTROL_EXPOSURE, 1, 3600000000.0, 1}, {CONTROL_SPEED, 0, 1, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1}, {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5}, {CONTROL_CURPWM, 0, 255, 1}, {CONTROL_MANULPWM, 0, 255, 1},
    {KAVRIN_3A_AUTOEXPOSURE, 0, 3, 1}, {CONTROL_AUTOEXPOSURE, 0, 3, 1}, {CONTROL_AUTOEXPMaskMode, 0, 3, 1},
    {CONTROL_AUTOEXPThreshold, 15, 240, 1}, {CONTROL_AUTOEXPexpMax, 1, 5000, 1}, {CONTROL_AUTOEXPgainMax, 0, 230, 1},
    {CONTROL_AUTOWHITEBALANCE, 0, 1, 1}, {CONTROL_ImageStabilization, 0, 1, 1}, {CONTROL_DPC, 0, 1, 1},
    {CONTROL_DPC_value, 0, 80, 1}};

const kavscheme::Controls kMonoControls{
    .ranges = kRanges, .more_ranges = kavhdr::kKavVopRanges, .offer = {.every = kEvery}};
const kavscheme::Controls kColourControls{
    .ranges = kRanges, .more_ranges = kavhdr::kKavVopRanges, .offer = {.every = kEvery | kColour}};

constexpr kavscheme::Areas kAreas = kavcommand::WholeAreas(kavdualgain::kWidth, kavdualgain::kHeight);

// The Odra board's 4-byte fill counter; the raw writes answer the transfer.
const kavscheme::Row kMonoRow = kavcommand::CommandRow({"KAVVOP.CPP", kErrorFile, 0, &kAreas, &kMonoControls,
                                                        KAVGRIVBASE::kDDRCounterOdra, 64, kavscheme::Store::Quiet});
// Differs from the mono row only in the 4 in place of 0 and in the control set; a change to any
// other entry belongs in both rows.
const kavscheme::Row kColourRow = kavcommand::CommandRow(
    {"KAVVOP.CPP", kErrorFile, 4, &kAreas, &kColourControls, KAVGRIVBASE::kDDRCounterOdra, 64, kavscheme::Store::Quiet});

// The gain block by the sensor's split; the offset in one value; the ISP processing of single
// frames where it is on.
constexpr kavcommand::Form kForm{.gain_block = kavdualgain::GainBlock, .isp = true};

// Samples in one row as the camera sends it: 3856 in mode 0, 7712 in the HDR mode, where both
// halves arrive side by side. The region, the chip output size and the memory length all take
// their width from here, so that they agree about the same frame.
constexpr uint32_t RowWidth(uint32_t mode) { return mode == 0 ? kavdualgain::kWidth : kavdualgain::kHdrRowWidth; }

}  // namespace

KAVVOP::KAVVOP(bool colour) : KAVDUALGAINCAMERA(kavhdr::kKavVop, colour ? kColourRow : kMonoRow, kForm) {
  IsColor = colour ? 1 : 0;
  kavstartup::SetChipFromPixels(*this, kavdualgain::kWidth, kavdualgain::kHeight, kavdualgain::kPixelUm);
  camchannels = 1;
  usbspeed = 0;
  camddr = 0;
  ApplyAreas();
  streammode = 0;
  currentReadMode = 0;
  specialdropbychip = 1;
  // The whole read-out until a region is set, so that an early frame is read whole.
  kavcommand::StartWindow(*this, kavdualgain::kWidth, kavdualgain::kHeight);
}

KAVVOP::~KAVVOP() = default;

uint32_t KAVVOP::InitChipRegs(void *handle) {
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  // This is where a read mode chosen with SetReadMode reaches the camera: any mode but 0 selects
  // the HDR sub-mode.
  kavcommand::SetUp(*this, handle, kavdualgain::kWidth, kavdualgain::kHeight, kWorkModeTimes,
                    currentReadMode != 0 ? kHdrSubmode : 0, std::nullopt);
  // The camera now sends rows of the read mode's width: a frame read before the next region
  // is read as such rows, not cut across them.
  chipoutputsizex = RowWidth(currentReadMode);
  return KAVRIN_SUCCESS;
}

// The stream mode, overscan setting and read mode are taken as they stand at the call, so a change
// to any of them needs the region set again. The first function passed on turns the wanted rows
// into the number to read, the second places those rows on the sensor. Live mode takes precedence
// over overscan removal in the trace text.
uint32_t KAVVOP::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  const bool live = streammode == 1;
  const bool overscan = overScanRemove != 0;
  Trace(__func__, "%s", live ? "live mode" : overscan ? "overscan removed mode" : "normal mode");
  return SetRowRegion(
      handle, x, y, xsize, ysize, RowWidth(currentReadMode),
      [live](uint32_t rows) {
        // Rounds up, so that no wanted row is lost: 1090 rows become 1092, while 1080 stay 1080.
        return live ? (rows + kLiveRowMultiple - 1) / kLiveRowMultiple * kLiveRowMultiple
                    : kavcommand::ChipRows(rows, false);
      },
      [live, overscan](uint32_t rows, uint32_t first) { return kavcommand::StandardRows(live, overscan, rows, first); });
}

// Follows currentReadMode at once, even before InitChipRegs has switched the camera. A buffer
// sized in mode 0 can be too small for the HDR rows, so the length has to be asked for again after
// SetReadMode.
uint32_t KAVVOP::GetChipMemoryLength() {
  return kavdualgain::MemoryLength(RowWidth(currentReadMode), KAVDUALGAINCAMERA::GetChipMemoryLength());
}

uint32_t KAVVOP::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kModeNames);
  return KAVRIN_SUCCESS;
}

// Both modes report the same width because the merge folds the 7712 samples back into 3856. Either
// pointer may be null, and an unknown mode still writes zeros before it is refused.
uint32_t KAVVOP::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = mode < std::size(kModeNames);
  if (width != nullptr) *width = known ? kavdualgain::kWidth : 0;
  if (height != nullptr) *height = known ? kavdualgain::kHeight : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVVOP::GetReadModeName(void *, uint32_t mode, char *name) {
  return TableName(kModeNames, mode, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// Only stores the number and sends nothing. Until InitChipRegs runs, the camera keeps its old row
// width while RowWidth already answers for the new mode, so a region must not be set in between.
uint32_t KAVVOP::SetReadMode(void *, uint32_t mode) {
  Trace(__func__, "SetReadMode %u", mode);
  if (mode >= std::size(kModeNames)) return KAVRIN_ERROR;
  currentReadMode = mode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOP::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOP::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) {
  Trace(__func__, "direction %d duration %d", direction, duration);
  return GuidePulse(handle, direction, duration, kGuidePorts, kErrorFile);
}

uint32_t KAVVOP::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kTriggerInterfaces);
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOP::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  return TableName(kTriggerInterfaces, index, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// With one entry in the table only index 0 passes; a refused index leaves trigerInterface as it
// was.
uint32_t KAVVOP::SetTrigerInterface(void *, uint32_t index) {
  if (index >= std::size(kTriggerInterfaces)) return KAVRIN_ERROR;
  trigerInterface = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOP::GetTrigerModeNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kTriggerModes);
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOP::GetTrigerModeName(void *, uint32_t index, char *name) {
  if (TableName(kTriggerModes, index, name)) return KAVRIN_SUCCESS;
  LogLastError(kErrorFile, __func__, kNoTriggerMode);
  return KAVRIN_ERROR;
}

uint32_t KAVVOP::SetTrigerMode(void *, uint32_t index) {
  if (index < std::size(kTriggerModes)) {
    trigerMode = index;
    return KAVRIN_SUCCESS;
  }
  LogLastError(kErrorFile, __func__, kNoTriggerMode);
  return KAVRIN_ERROR;
}

// The source is selected before the trigger is armed. Switching off clears only the second
// register and leaves the source selected.
uint32_t KAVVOP::SetTrigerFunction(void *handle, bool on) {
  Trace(__func__, "on %d", on ? 1 : 0);
  WriteFPGA(handle, kRegTriggerSource, kTriggerSource);
  WriteFPGA(handle, kRegTriggerOn, on ? kTriggerOn : 0);
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOP::SetGPSOn(void *handle, uint8_t on) {
  // Only exactly 1 switches on; any other value, 2 for instance, counts as off. The same 0 or 1
  // goes to both switch registers and to gpson, so the frame handling follows the last call.
  const uint16_t gps = on == 1 ? 1 : 0;
  WriteMorskFPGA(handle, kRegGpsLed, gps);
  WriteMorskFPGA(handle, kRegTriggerSource, kGpsSource);
  WriteMorskFPGA(handle, kRegGpsStamp, gps);
  gpson = static_cast<uint8_t>(gps);
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOP::SetChamberCyclePump(void *handle, uint8_t value) { return LowLevelAE(handle, value); }

void KAVVOP::ShowFxDebug(void *handle) { LogFxStatus(handle); }

// The merge works on the same buffer the GPS bytes arrive in, so they are copied out before it and
// put back after it. Put back earlier, they would be merged as if they were pixels.
void KAVVOP::PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) {
  // Sizes of 0 or less count as no bytes, which also keeps a negative number from turning into a
  // huge unsigned one. Depths round up to whole bytes, so 12 bits take 2.
  const uint64_t bytes = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) * ((bits + 7) / 8) : 0;
  // The frame must hold at least 4 + 512 = 516 bytes; a shorter one, or a null buffer, goes
  // through without the GPS copy.
  const bool gps = gpson == 1 && raw != nullptr && bytes >= kGpsAt + kGpsBytes;
  std::array<uint8_t, kGpsBytes> window{};
  if (gps) std::memcpy(window.data(), raw + kGpsAt, kGpsBytes);
  KAVDUALGAINCAMERA::PixelReAlignment(handle, raw, width, height, bits, readmode);
  // This replaces the start of the finished picture: at 16 bits the first 256 samples of the top
  // row are GPS data, not image.
  if (gps) std::memcpy(raw, window.data(), kGpsBytes);
}
