/*
 * Gives the placeholder base the bin rows, capabilities and limits that make it answer as a
 * KAVMEVG.
 */
#include "cameras/placeholder/placeholder_models.h"

namespace {

// The zero camx and camy leave the image size alone on a bin change.
constexpr PlaceholderBin kBins[] = {
    {1, 0, 0, 0, kPlaceholderEffective1, kPlaceholderOverscan1, {1732, 0, 120, 2728}},
    {2, 0, 0, 0, kPlaceholderEffective2, kPlaceholderOverscan2, {1732, 0, 120, 1364}},
    {4, 1024, 0, 0, kPlaceholderEffective4, kPlaceholderOverscan4, {1732, 0, 128, 682}},
};

constexpr PlaceholderCapability kCapabilities[] = {
    {CAM_COLOR, kAnswerBayerPattern}, {CAM_BIN2X2MODE, 0}, {CAM_BIN4X4MODE, 0},
    {CAM_TRIGER_INTERFACE, 0},        {CAM_IS_COLOR, 0},   {CAM_TRIGER_MODE, 0},
};

// With a speed_limit of 2, SetChipSpeed takes 0, 1 and 2 and refuses 3.
constexpr PlaceholderModel kModel{
    .name = "KAVMEVG",
    .file = "kavmevg.cpp",
    .width = 3584,
    .height = 2728,
    .speed_limit = 2,
    .cool_pwm = true,
    .auto_temp = true,
    .bins = kBins,
    .capabilities = kCapabilities,
    .gain_max = 510,
    .triger_mode_range = true,
};

}  // namespace

KAVMEVG::KAVMEVG() : KAVPLACEHOLDERBASE(kModel) {}
