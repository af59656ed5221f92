/*
 * Describes KAVDEMASG as tables in which the shared placeholder base looks up bin set-ups,
 * capabilities and limits.
 */
#include "cameras/placeholder/placeholder_models.h"

namespace {

// Bins 1 and 2 keep the image size and psize; 4 and 8 set psize only.
constexpr PlaceholderBin kBins[] = {
    {1, 0, 0, 0, kPlaceholderEffective1, kPlaceholderOverscan1, {2489, 0, 142, 3328}},
    {2, 0, 0, 0, kPlaceholderEffective2, kPlaceholderOverscan2, {2489, 0, 144, 1664}},
    {4, 1024, 0, 0, kPlaceholderEffective4, kPlaceholderOverscan4, {2489, 0, 144, 832}},
    {8, 1024, 0, 0, kPlaceholderEffective4, kPlaceholderOverscan4, {2489, 0, 144, 416}},
};

constexpr PlaceholderCapability kCapabilities[] = {
    {CAM_BIN2X2MODE, 0},
    {CAM_BIN4X4MODE, 0},
    {CAM_TRIGER_INTERFACE, 0},
    {CAM_TRIGER_MODE, 0},
};

// live_answer keeps its default, so live start and stop succeed although no frame follows. With 8
// as the last bin row, a 3 x 3 request ends up as 8 x 8.
constexpr PlaceholderModel kModel{
    .name = "KAVDEMASG",
    .file = "kavdemasg.cpp",
    .width = 4960,
    .height = 3328,
    .speed_limit = 1,
    .bins = kBins,
    .capabilities = kCapabilities,
    .gain_max = 510,
    .triger_mode_range = true,
};

}  // namespace

KAVDEMASG::KAVDEMASG() : KAVPLACEHOLDERBASE(kModel) {}
