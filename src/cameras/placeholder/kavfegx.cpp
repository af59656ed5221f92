/*
 * Describes KAVFEGX to the placeholder base, which serves its calls from these bin, capability and
 * limit tables.
 */
#include "cameras/placeholder/placeholder_models.h"

namespace {

constexpr PlaceholderArea kUseless{0, 0, 0, 1024};
// Factor 4 must stay last, since the base takes the last row when none matches, as for 2 x 1.
constexpr PlaceholderBin kBins[] = {
    {1, 0, 0, 0, kPlaceholderEffective1, kPlaceholderOverscan1, kUseless},
    {2, 0, 0, 0, kPlaceholderEffective2, kPlaceholderOverscan2, kUseless},
    {4, 1024, 0, 0, kPlaceholderEffective4, kPlaceholderOverscan4, kUseless},
};

// CAM_COLOR holds the marker value, so the base answers with the camera's debayerformat in its
// place.
constexpr PlaceholderCapability kCapabilities[] = {
    {CONTROL_CURTEMP, 0},
    {CONTROL_CURPWM, 0},
    {CONTROL_MANULPWM, 0},
    {CONTROL_COOLER, 0},
    {CAM_COLOR, kAnswerBayerPattern},
    {CAM_BIN2X2MODE, 0},
    {CAM_BIN4X4MODE, 0},
    {CAM_IS_COLOR, 0},
};

constexpr PlaceholderModel kModel{
    .name = "KAVFEGX",
    .file = "kavfegx.cpp",
    .width = 1280,
    .height = 1024,
    .speed_limit = 2,
    .cool_pwm = true,
    .auto_temp = true,
    .bins = kBins,
    .capabilities = kCapabilities,
    .gain_max = 510,
};

}  // namespace

KAVFEGX::KAVFEGX() : KAVPLACEHOLDERBASE(kModel) {}
