/*
 * Describes KAVREPABG to the placeholder base through its bin, capability and limit tables.
 */
#include "cameras/placeholder/placeholder_models.h"

namespace {

constexpr PlaceholderArea kUseless{1688, 0, 16, 2560};
// A bin change replaces the image size here: 2 x 2 gives 1696 x 1280 and 4 x 4 gives 848 x 640,
// each half of the row above.
constexpr PlaceholderBin kBins[] = {
    {1, 7168, 3392, 2560, kPlaceholderEffective1, kPlaceholderOverscan1, kUseless},
    {2, 7168, 1696, 1280, kPlaceholderEffective2, kPlaceholderOverscan2, kUseless},
    {4, 1024, 848, 640, kPlaceholderEffective4, kPlaceholderOverscan4, kUseless},
};

// CAM_COLOR answers a fixed 3 and does not follow debayerformat.
constexpr PlaceholderCapability kCapabilities[] = {
    {CONTROL_CURTEMP, 0}, {CONTROL_CURPWM, 0}, {CONTROL_MANULPWM, 0},      {CONTROL_COOLER, 0},       {CAM_COLOR, 3},
    {CAM_BIN2X2MODE, 0},  {CAM_BIN4X4MODE, 0}, {CAM_MECHANICALSHUTTER, 0}, {CAM_TRIGER_INTERFACE, 0}, {CAM_IS_COLOR, 0},
    {CAM_TRIGER_MODE, 0},
};

constexpr PlaceholderModel kModel{
    .name = "KAVREPABG",
    .file = "kavrepabg.cpp",
    .width = 3378,
    .height = 2560,
    .speed_limit = 2,
    .quiet_getters = true,
    .zero_cool_temp = true,
    .correct_wh = true,
    .bins = kBins,
    .capabilities = kCapabilities,
    .gain_max = 100,
    .triger_mode_range = true,
};

}  // namespace

KAVREPABG::KAVREPABG() : KAVPLACEHOLDERBASE(kModel) {}
