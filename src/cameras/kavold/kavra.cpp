/*
 * Hands KAVOLDNEWREG a constant table for a 3108 x 3086 sensor and adds nothing of its own but a
 * log line. Each mode row has its own line length, areas and psize. The focus strip is 200 rows
 * high, so rows_below is 3086 - 200 = 2886 and must change with either number.
 */
#include "cameras/kavold/kavra.h"

#include "cameras/kavold/kavnewreg_caps.h"
#include "core/kavlog.h"

namespace {

// The 3x3 capability goes with the 1040 x 1029 mode row below, so keep the two together.
constexpr kavcontrols::ControlSet kCapabilities = kOldCcdWheel | kavcontrols::ControlSet{CAM_BIN3X3MODE};

// clang-format off
constexpr NewRegModel kModel = {
    .file = "KAVRA.CPP", .width = 3108, .height = 3086, .pixel_um = 12.0, .chip_w_mm = 36.8, .chip_h_mm = 36.8,
    .usbspeed = 1, .integral = 30, .intreadlength = 0,
    .has_areas = false, .only = {}, .overscan = {},
    .modes = {
        // line  full  skip   psize   only                    overscan
        {3108, 3086, 3086, 40960, {44, 22, 3056, 3056}, {14, 30, 5, 3050}},
        {1556, 1543, 1543, 40960, {27, 11, 1528, 1528}, {5, 15, 2, 1500}},
        {1040, 1029, 1029, 4096, {20, 3, 1018, 1018}, {15, 7, 3, 950}},
        {784, 778, 778, 4096, {19, 4, 764, 764}, {13, 5, 2, 750}},
    },
    .rows = NewRegRows::kFullFromTop, .exposure_in_ms = true, .free_binning = false, .bin_prelude = true,
    .init_wheel = true, .init_trace = false, .bits_log = false, .wheel_order = false,
    .focus = {.rows_below = 2886, .psize = 4096, .strip_word19 = false, .only = {0, 0, 3108, 200},
              .overscan = {14, 7, 5, 180}},
    .capabilities = kCapabilities, .ranges = kNewRegRanges,
};
// clang-format on

}  // namespace

KAVRA::KAVRA() : KAVOLDNEWREG(kModel) { OutputDebugPrintf(4, "KAVRIN|KAVRIN.CPP|KAVRA CLASS BUILD"); }

KAVRA::~KAVRA() = default;
