/*
 * Supplies KAVOLDQUAD with the table of a four-output CCD: per bin mode the transfer geometry and
 * the function that reorders the samples, and the focus strip. The line length stays 3328 in the
 * three modes while the image width falls to 1664 and 832, so geometry and reorder function must
 * be changed together.
 */
#include "cameras/kavold/kavka.h"

namespace {

using kavquad::PairLayout;

// clang-format off
constexpr QuadModel kModel = {
    .file = "KAVKA.CPP", .width = 3328, .height = 4640, .pixel_um = 5.12, .bayer_answer = 3, .reg46 = 30,
    .layout = PairLayout::kAbove,
    .modes = {
        // bin line vert extra psize   camx  camy  only                  overscan
        {1, 3328, 4680, 1190, 33280, 3328, 4640, {54, 8, 3072, 4608}, {3220, 30, 100, 4560},
         KAVKARawReorderBIN11, 3328, 4680, {8, 14, 2348, 2354}, 0, 0, 2320},
        {2, 3328, 2340, 1190, 33280, 1664, 2320, {27, 10, 1536, 2304}, {1610, 15, 50, 2250},
         KAVKARawReorderBIN22, 3328, 2340, {}, 14, 8, 2320},
        {4, 3328, 1170, 1190, 133120, 832, 1160, {13, 6, 768, 1152}, {804, 7, 20, 1120},
         KAVKARawReorderBIN44, 3328, 1170, {}, 9, 4, 1160},
    },
    .focus = {.rows_below = 1120, .last_centre = 1020, .line_size = 3328, .psize = 332800,
              .pairs = 1170, .width = 1664, .rows = 2340, .overscan = {7, 1120, 804, 20}},
};
// clang-format on

}  // namespace

// kModel has static storage, so it outlives the camera object.
KAVKA::KAVKA() : KAVOLDQUAD(kModel) {}

KAVKA::~KAVKA() = default;
