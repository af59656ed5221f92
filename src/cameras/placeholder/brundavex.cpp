/*
 * Supplies the constants of the BRUNDAVEX placeholder: three bin set-ups, a capability list and a
 * model that spans both, which the constructor hands to the base that does the work.
 */
#include "cameras/placeholder/placeholder_models.h"

namespace {

constexpr PlaceholderBin kBins[] = {
    {1, 7168, 3584, 2574, {40, 40, 3336, 2496}, {3486, 30, 30, 2450}, {}},
    kPlaceholderRecordBin2,
    kPlaceholderRecordBin4,
};

constexpr PlaceholderCapability kCapabilities[] = {
    {CONTROL_CFWPORT, 0},       {CONTROL_COOLER, 0},       {CAM_BIN2X2MODE, 0},      {CAM_BIN4X4MODE, 0},
    {CAM_MECHANICALSHUTTER, 0}, {CAM_TRIGER_INTERFACE, 0}, {CONTROL_CFWSLOTSNUM, 0}, {CAM_TRIGER_MODE, 0},
};

// Needs static storage, because the base keeps a reference to the model and the model's spans only
// point at the two arrays.
constexpr PlaceholderModel kModel{
    .name = "BRUNDAVEX",
    .file = "brundavex.cpp",
    .width = 3584,
    .height = 2574,
    .speed_limit = 1,
    .live_answer = KAVRIN_ERROR,
    .quiet_getters = true,
    .zero_cool_temp = true,
    .correct_wh = true,
    .cool_pwm = true,
    .auto_temp = true,
    .cfw_order = true,
    .bins = kBins,
    .capabilities = kCapabilities,
    .gain_max = 511,
    .triger_mode_range = true,
};

}  // namespace

BRUNDAVEX::BRUNDAVEX() : KAVPLACEHOLDERBASE(kModel) {}
