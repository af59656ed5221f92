/*
 * Drives a colour CCD through KAVOLDCCD, with a constant table and overrides that mostly log
 * around the base calls. The table picks a re-order per mode: kFields at 1x1, none at 2x2 and
 * kSumPairs at 4x4, where 1664 samples per line become 832. The focus strip uses bin 2 and
 * therefore repeats the width 1664 and the 1120 extra samples of the 2x2 row.
 */
#include "cameras/kavold/kavzl.h"

#include "core/kavlog.h"

namespace {

constexpr kavcontrols::ControlSet kCapabilities =
    kOldCcdCooled | kavcontrols::ControlSet{CAM_IGNOREOVERSCAN_INTERFACE, CAM_IS_COLOR};
constexpr uint32_t kColourAnswer = 1;

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVZL.CPP", .width = 3328, .height = 2030, .pixel_um = 7.8, .usbspeed = 0, .integral = 25.0,
    .modes = {
        // bin hbin vbin line vertical extra psize  camx  camy  effective             overscan
        {1, 1, 1, 3328, 2030, 1200, 26624, 3328, 2030, {60, 4, 3040, 2024}, {3160, 30, 100, 1950},
         OldCcdReorder::kFields},
        {2, 2, 2, 1664, 1015, 1120, 26624, 1664, 1015, {34, 2, 1520, 1012}, {1590, 15, 50, 925}},
        {4, 2, 4, 1664, 508, 0, 26624, 832, 508, {17, 1, 760, 506}, {790, 7, 25, 480}, OldCcdReorder::kSumPairs},
    },
    .focus = {.scale = 2, .centre = 0, .top_less = 100, .span = 915, .lowest = 100, .highest = 850,
              .low_bottom = 915, .high_top = 815, .width = 1664, .extra_pixels = 1120, .psize = 26624,
              .reg46 = 0, .overscan = {1590, 7, 50, 180}, .send_now = true, .bin = 2},
    .overscan_shift = true, .trace_geometry = false,
    .capabilities = kCapabilities, .ranges = kOldCcdCoolerRanges,
    .bayer = 3, .init = OldCcdInit::kTemperature, .init_region = true,
    .mode_resets = OldCcdModeResets::kSkips,
    .wheel_port = false, .trigger_input = false, .silent_read = true,
};
// clang-format on

}  // namespace

KAVZL::KAVZL() : KAVOLDCCD(kModel) {}

KAVZL::~KAVZL() = default;

// CAM_COLOR is answered here, without asking the base; other ids go through the base and its
// capability set.
uint32_t KAVZL::IsChipHasFunction(CONTROL_ID id) {
  return id == CAM_COLOR ? kColourAnswer : KAVOLDCCD::IsChipHasFunction(id);
}

uint32_t KAVZL::SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) {
  OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|SetChipBinMode|wbin hbin %d %d", static_cast<int>(xbin),
                    static_cast<int>(ybin));
  return KAVOLDCCD::SetChipBinMode(handle, xbin, ybin);
}

uint32_t KAVZL::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|SetChipResolution|x y xsize ysize %d %d %d %d", static_cast<int>(x),
                    static_cast<int>(y), static_cast<int>(xsize), static_cast<int>(ysize));
  // The base goes first because it may refuse the region; in that case the unbinned region below
  // keeps its earlier values.
  const uint32_t ret = KAVOLDCCD::SetChipResolution(handle, x, y, xsize, ysize);
  if (ret != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|SetChipResolution:ERROR (x + xsize > camx OR y + ysize > camy");
    return ret;
  }
  // Converts the region from binned to sensor pixels, using the bin factors in force now. At 2x2,
  // x = 100 and xsize = 800 become 200 and 1600.
  unbinningx = camxbin * x;
  unbinningy = camybin * y;
  unbinningxsize = camxbin * xsize;
  unbinningysize = camybin * ysize;
  // Logged after the base call, so the trace shows the register block as that call left it.
  OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|SetChipResolution|ccdreg.LineSize,VericalSize,SKIP_TOP,SKIP_BOTTOM %d %d %d %d",
                    ccdreg.LineSize, ccdreg.VericalSize, ccdreg.SKIP_TOP, ccdreg.SKIP_BOTTOM);
  OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|SetChipResolution|ccdreg.HBIN VBIN %d %d", ccdreg.HBIN, ccdreg.VBIN);
  return ret;
}

// The result is held back until psize, totalp and patchnumber are logged, so they appear in the
// trace for a failed start as well.
uint32_t KAVZL::BeginSingleExposure(void *handle) {
  const uint32_t ret = KAVOLDCCD::BeginSingleExposure(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|BeginSingleFrame|psize,totalp,patchnumber %d %d %d",
                    static_cast<int>(psize), static_cast<int>(totalp.load()), static_cast<int>(patchnumber));
  return ret;
}

uint32_t KAVZL::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                               uint8_t *image) {
  OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|GetSingleFrame|START");
  return KAVOLDCCD::GetSingleFrame(handle, width, height, bits, channels, image);
}
