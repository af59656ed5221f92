#include "cameras/placeholder/placeholder_models.h"

namespace {

// Bin 1 is the whole sensor (psize kept); bins 2 and 4 are those of the 3584 x 2574 record.
constexpr PlaceholderBin kBins[] = {
    {1, 0, 8400, 6220, {40, 40, 3336, 2496}, kPlaceholderOverscan1, {}},
    kPlaceholderRecordBin2,
    kPlaceholderRecordBin4,
};

constexpr PlaceholderCapability kCapabilities[] = {
    {CONTROL_CURTEMP, 0}, {CONTROL_CURPWM, 0}, {CONTROL_MANULPWM, 0},
    {CONTROL_COOLER, 0},  {CAM_BIN2X2MODE, 0}, {CAM_BIN4X4MODE, 0},
};

// The one model that keeps its exposure in microseconds.
constexpr PlaceholderModel kModel{
    .name = "KAVSAGX",
    .file = "kavsagx.cpp",
    .width = 8400,
    .height = 6220,
    .pixel_um = 6.0,
    .chipw_mm = 49.1,
    .chiph_mm = 36.8,
    .exposure_in_ms = false,
    .speed_limit = 1,
    .live_answer = KAVRIN_ERROR,
    .quiet_getters = true,
    .zero_cool_temp = true,
    .correct_wh = true,
    .cool_pwm = true,
    .logs_frame_read = true,
    .bins = kBins,
    .capabilities = kCapabilities,
    .gain_max = 511,
};

}  // namespace

KAVSAGX::KAVSAGX() : KAVPLACEHOLDERBASE(kModel) {}
