/*
 * Hands KAVOLDNEWREG the table of a CCD with the same pixel count and focus strip as KAVNS, but
 * one that reads the rows down to the region's bottom edge instead of skipping around it.
 * Effective areas, transfer sizes and start-up options differ as well, so the two tables cannot be
 * merged.
 */
#include "cameras/kavold/kavnt.h"

#include "cameras/kavold/kavnewreg_caps.h"

namespace {

// Unlike the set of KAVNS this one announces no mechanical shutter, and the class has no shutter
// override.
constexpr kavcontrols::ControlSet kCapabilities = kOldCcdWheel | kavcontrols::ControlSet{CAM_BIN3X3MODE};

// clang-format off
constexpr NewRegModel kModel = {
    .file = "KAVNT.CPP", .width = 3584, .height = 2574, .pixel_um = 5.4, .chip_w_mm = 17.96, .chip_h_mm = 13.52,
    .usbspeed = 0, .integral = 30, .intreadlength = 0,
    .has_areas = true, .only = {40, 40, 3336, 2496}, .overscan = {3486, 30, 30, 2450},
    .modes = {
        // line  full  skip   psize   only                    overscan
        {3584, 2574, 2574, 28672, {40, 40, 3336, 2496}, {3486, 30, 30, 2450}},
        {1792, 1287, 1287, 7168, {24, 17, 1668, 1248}, {1750, 15, 20, 1200}},
        {1196, 858, 858, 1024, {20, 9, 1112, 832}, {1170, 15, 10, 800}},
        {896, 644, 644, 1024, {16, 11, 832, 624}, {876, 7, 5, 600}},
    },
    .rows = NewRegRows::kToRegionBottom, .exposure_in_ms = false, .free_binning = false, .bin_prelude = false,
    .init_wheel = false, .init_trace = false, .bits_log = true, .wheel_order = true,
    .focus = {.rows_below = 2374, .psize = 7168, .strip_word19 = true, .only = {40, 0, 3336, 200},
              .overscan = {3486, 0, 30, 200}},
    .capabilities = kCapabilities, .ranges = kNewRegRanges,
};
// clang-format on

}  // namespace

// The table is static and constant, so it can be shared by several camera objects.
KAVNT::KAVNT() : KAVOLDNEWREG(kModel) {}

KAVNT::~KAVNT() = default;
