/*
 * Supplies KAVOLDCCD with the constant table of a 3584 x 2728 sensor and adds a trace of the
 * exposure time. The 4x4 row reads lines of 1792 samples at hbin 2 for a camx of 896, so a factor
 * of two remains after the read-out.
 */
#include "cameras/kavold/kavvu.h"

#include "core/kavlog.h"

namespace {

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVVU.CPP", .width = 3584, .height = 2728, .pixel_um = 3.69, .usbspeed = 1, .integral = 30.0,
    .modes = {
        // bin hbin vbin line vertical extra psize    camx  camy  effective              overscan
        {1, 1, 1, 3584, 2728, 1045, 71680, 3584, 2728, {50, 25, 3388, 2702}, {17, 25, 20, 2677}},
        {2, 2, 2, 1792, 1364, 1040, 35840, 1792, 1364, {29, 13, 1696, 1350}, {10, 20, 10, 1300}},
        {4, 2, 4, 1792, 682, 1043, 35840, 896, 682, {14, 7, 848, 675}, {4, 22, 8, 650}},
    },
    .focus = {.scale = 4, .centre = 100, .top_less = 0, .span = 2528, .lowest = 0, .highest = 2528,
              .low_bottom = 2528, .high_top = 2528, .width = 3468, .extra_pixels = 750, .psize = 102400,
              .reg46 = 0, .overscan = {17, 7, 20, 180}, .send_now = false},
    .overscan_shift = true, .trace_geometry = false,
    .capabilities = kOldCcdCapabilities, .ranges = kOldCcdRanges,
};
// clang-format on

}  // namespace

KAVVU::KAVVU() : KAVOLDCCD(kModel) {}

KAVVU::~KAVVU() = default;

// Logs before the base acts, so the trace shows the time as requested.
uint32_t KAVVU::SetChipExposeTime(void *handle, double exposure_us) {
  OutputDebugPrintf(4, "KAVRIN|KAVVU.CPP|SetChipExposeTime| SetExposureTime %f", exposure_us);
  // The class name is needed here: without it the method would call itself without end.
  return KAVOLDCCD::SetChipExposeTime(handle, exposure_us);
}
