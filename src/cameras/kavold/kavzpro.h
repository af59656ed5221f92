// KAVZPRO: a cooled camera with the 3328 x 2030 interlaced CCD of KAVZL, whose camera sends
// two image rows in every transferred line: separated at 1x1, summed in pairs (2x2) and in
// fours (4x4) by the host. It follows the register-block pattern of KAVOLDCCD with neither
// filter wheel nor trigger input; it has no live mode, and a bin change makes the whole
// image the region (with the overscan removed at 1x1, the size of the effective area).
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

// The geometry KAVZPRO and KAVZ share: the sensor, its three bin modes and the focus strip.
inline constexpr uint32_t kRowPairWidth = 3328, kRowPairHeight = 2030;
inline constexpr double kRowPairPixelUm = 7.8, kRowPairChipW = 24.0, kRowPairChipH = 16.4;
// clang-format off
inline constexpr OldCcdMode kRowPairModes[3] = {
    // bin hbin vbin line vertical extra psize    camx  camy  effective            overscan
    {1, 1, 1, 6656, 1015, 1500, 26624, 3328, 2030, {28, 12, 3040, 2016}, {3160, 30, 100, 1950},
     OldCcdReorder::kRowPairs},
    {2, 2, 1, 3328, 1015, 1250, 26624, 1664, 1015, {17, 6, 1520, 1008}, {1590, 15, 50, 925},
     OldCcdReorder::kSumPairs},
    {4, 2, 2, 3328, 507, 0, 3375104, 832, 507, {17, 2, 760, 504}, {790, 7, 25, 480}, OldCcdReorder::kSumQuads},
};
// The strip: 200 rows of 3328 in 100 lines of 6656 samples, with the padding of the mode before.
inline constexpr OldCcdFocus kRowPairFocus = {
    .scale = 2, .centre = 0, .top_less = 50, .span = 965, .lowest = 100, .highest = 915,
    .low_bottom = 965, .high_top = 965, .width = 3328, .extra_pixels = 0, .psize = 4096,
    .reg46 = 25, .overscan = {3160, 7, 100, 180}, .send_now = false,
    .line_size = 6656, .lines = 100, .keeps_extra = true};
// clang-format on

class KAVZPRO : public KAVOLDCCD {
 public:
  KAVZPRO();
  ~KAVZPRO() override;

  // flagquit, then the force stop to the camera; the transfer's result.
  uint32_t StopSingleExposure(void *handle);
};
