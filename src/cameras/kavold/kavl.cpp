#include "cameras/kavold/kavl.h"

#include <algorithm>

namespace {

constexpr kavcontrols::ControlSet kCapabilities =
    kavcontrols::kCcd | kavcontrols::kFilterWheel | kavcontrols::ControlSet{CONTROL_COOLER};

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVL.CPP", .width = 2112, .height = 2072, .pixel_um = 7.4, .usbspeed = 1, .integral = 5.0,
    .modes = {
        // bin hbin vbin line vertical extra psize camx  camy  effective            overscan
        {1, 1, 1, 2112, 2072, 0, 40960, 2112, 2072, {50, 12, 2048, 2048}, {8, 30, 20, 1950}},
        {2, 2, 2, 1056, 1036, 0, 40960, 1056, 1036, {30, 6, 1024, 1024}, {8, 15, 10, 925}},
        {4, 2, 4, 1056, 518, 0, 40960, 528, 518, {15, 4, 512, 512}, {4, 8, 8, 480}},
    },
    .focus = {},
    .overscan_shift = false, .trace_geometry = false,
    .capabilities = kCapabilities, .ranges = kOldCcdCoolerRanges,
    .chip_w = 15.15, .chip_h = 15.15, .derivative = 0.4, .reg_word19 = 0, .status_read_length = 64,
    .exposure_ms = true, .init = OldCcdInit::kTemperature, .mode_resets = OldCcdModeResets::kReadout,
    .areas_at_construction = true,
    .bin_warning = OldCcdBinWarning::kAlways, .eight_bits = false,
    .wheel_port = false, .trigger_input = false, .refuses_live = true, .silent_read = true,
};
// clang-format on

// The strip: 200 rows whose centre row `a` lies in 100 .. 1972, cut from the 1x1 frame.
constexpr uint32_t kStripRows = 200, kStripHalf = 100, kStripScale = 4, kStripLast = 1972;
// The overscan area of the strip: the columns of the 1x1 mode, the rows of it that the strip covers.
constexpr uint32_t kStripOverscanX = 8, kStripOverscanWidth = 20;
constexpr uint32_t kOverscanTop = 130, kOverscanBelow = 70, kOverscanFull = 1880, kOverscanEnd = 2080;

}  // namespace

KAVL::KAVL() : KAVOLDCCD(kModel) {}

KAVL::~KAVL() = default;

uint32_t KAVL::SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) {
  KAVOLDCCD::SetChipBinMode(handle, xbin, ybin);
  return SendRegisters(handle);
}

uint32_t KAVL::SetChipSpeed(void *, uint32_t speed) {
  usbspeed = speed;
  ccdreg.Speed = static_cast<uint8_t>(std::min<uint32_t>(speed, UINT8_MAX));
  return KAVRIN_SUCCESS;
}

uint32_t KAVL::SetFocusSetting(void *handle, uint32_t, uint32_t y) {
  // Wide enough that no row wraps the centre round.
  const auto a = static_cast<uint32_t>(std::clamp<uint64_t>(uint64_t{kStripScale} * y, kStripHalf, kStripLast));
  InitBIN11Mode(0, a - kStripHalf, ccdimagew, kStripRows);
  ccdreg.SKIP_TOP = ccdreg.SKIP_BOTTOM = 0;
  ccdreg.RegByte32 = 1;
  ccdreg.RegByte46 = 30;
  onlyStartX = onlyStartY = 0;
  onlySizeX = ccdimagew;
  onlySizeY = kStripRows;
  overScanStartX = kStripOverscanX;
  overScanSizeX = kStripOverscanWidth;
  overScanStartY = a < kOverscanTop ? kOverscanTop - a : 0;
  overScanSizeY = a < kOverscanTop ? a + kOverscanBelow : a > kOverscanFull ? kOverscanEnd - a : kStripRows;
  return SendRegisters(handle);
}
