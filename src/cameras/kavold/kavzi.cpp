/*
 * Gives KAVOLDCCD the constant table of a 2048 x 1500 sensor and overrides one hook to write a
 * trace. In each mode psize is line times vertical, for example 1024 x 750 = 768,000, so these
 * numbers must be changed together.
 */
#include "cameras/kavold/kavzi.h"

#include "core/kavlog.h"

namespace {

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVZI.CPP", .width = 2048, .height = 1500, .pixel_um = 4.54, .usbspeed = 0, .integral = 20.0,
    .modes = {
        // bin hbin vbin line vertical extra psize      camx  camy  effective              overscan
        {1, 1, 1, 2048, 1500, 0, 3072000, 2048, 1500, {50, 18, 1940, 1460}, {2000, 30, 20, 1400}},
        {2, 2, 2, 1024, 750, 0, 768000, 1024, 750, {30, 10, 970, 70}, {1010, 15, 10, 700}},
        {4, 2, 4, 1024, 375, 0, 384000, 512, 375, {14, 6, 480, 360}, {500, 7, 8, 350}},
    },
    .focus = {.scale = 4, .centre = 0, .top_less = 100, .span = 1400, .lowest = 100, .highest = 1400,
              .low_bottom = 1300, .high_top = 1300, .width = 2048, .extra_pixels = 234, .psize = 20480,
              .reg46 = 0, .overscan = {2000, 7, 20, 180}, .send_now = true},
    .overscan_shift = false, .trace_geometry = false,
    .capabilities = kOldCcdCapabilities, .ranges = kOldCcdRanges,
};
// clang-format on

}  // namespace

KAVZI::KAVZI() : KAVOLDCCD(kModel) {}

KAVZI::~KAVZI() = default;

// Only logs and changes no state. The casts are needed because %d expects an int, so the exposure
// time loses its fraction.
void KAVZI::FrameRead() {
  OutputDebugPrintf(4, "KAVRIN|KAVZI.CPP|GetSingleFrame|GetSinleFrame readUSB2B psize totalp readp,camtime %d %d %d %d",
                    static_cast<int>(psize), static_cast<int>(totalp.load()), static_cast<int>(readp.load()),
                    static_cast<int>(camtime));
}
