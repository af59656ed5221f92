#include "cameras/placeholder/placeholder_models.h"

namespace {

// The smaller shape: no bin set-ups, nothing beyond the controls every model has.
constexpr PlaceholderModel kModel{
    .name = "BRUNDAKOL",
    .file = "brundakol.cpp",
    .width = 4928,
    .height = 3264,
    .bits = 8,
    .record_shape = false,
    .live_answer = KAVRIN_ERROR,
    .quiet_getters = true,
    .correct_wh = true,
    .gain_max = 19,
    .cooler_ranges = false,
};

}  // namespace

BRUNDAKOL::BRUNDAKOL() : KAVPLACEHOLDERBASE(kModel) {}
