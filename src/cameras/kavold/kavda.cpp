/*
 * Describes one camera as a constexpr table and passes it to KAVOLDNEWREG, which does the work.
 * Nothing but the destructor is overridden, so the camera's behaviour is changed through the
 * table's fields or in the base, where a change reaches the sibling models too.
 */
#include "cameras/kavold/kavda.h"

#include "cameras/kavold/kavnewreg_caps.h"

namespace {

// The 3x3 mode added here needs its row in the modes table: the third one, whose 906 rows are 2720
// / 3 rounded down.
constexpr kavcontrols::ControlSet kCapabilities =
    kOldCcdWheel | kavcontrols::ControlSet{CAM_BIN3X3MODE, CAM_IGNOREOVERSCAN_INTERFACE};

// clang-format off
constexpr NewRegModel kModel = {
    .file = "KAVDA.CPP", .width = 4096, .height = 2720, .pixel_um = 9.0, .chip_w_mm = 36.0, .chip_h_mm = 24.0,
    .usbspeed = 1, .integral = 30, .intreadlength = 0,
    .has_areas = false, .only = {}, .overscan = {},
    .modes = {
        // line  full  skip   psize   only                    overscan
        {4096, 2720, 2720, 40960, {34, 17, 4032, 2688}, {4072, 17, 14, 2688}},
        {2048, 1360, 1360, 20480, {22, 9, 2016, 1344}, {2041, 5, 15, 1340}},
        {1368, 906, 906, 10240, {18, 6, 1344, 896}, {1364, 2, 15, 850}},
        {1024, 680, 680, 10240, {15, 5, 1008, 672}, {2, 3, 7, 650}},
    },
    .rows = NewRegRows::kToRegionBottom, .exposure_in_ms = true, .free_binning = true, .bin_prelude = true,
    .init_wheel = true, .init_trace = false, .bits_log = true, .wheel_order = false,
    .focus = {.rows_below = 2520, .psize = 40960, .strip_word19 = false, .only = {0, 0, 4096, 200},
              .overscan = {4072, 7, 20, 180}},
    .capabilities = kCapabilities, .ranges = kNewRegRanges,
};
// clang-format on

}  // namespace

KAVDA::KAVDA() : KAVOLDNEWREG(kModel) {
  // The base constructor has already run, so these values replace any it gave the two fields.
  isReadoutData = 0;
  lasttargettemp = -100;
}

KAVDA::~KAVDA() = default;
