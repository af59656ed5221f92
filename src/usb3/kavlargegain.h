// The arithmetic the large-format command-block cameras share: the three gain curves that turn
// a gain into the extended gain block's analog code, digital factor and mode words, the column
// cut of a region in the whole rows the camera sends, and the binning factor of a request.
// Each family picks its curve per read mode; the camera's FPGA does the sensor timing.
#pragma once

#include <cstdint>

namespace kavlarge {

// The gain groups of the read modes: A photographic, B high gain, C extended full well.
enum class GainGroup : uint8_t { A, B, C };

// The four numbers of a gain: the analog code (0..4000), the digital factor (8 is unity) and
// the two mode words.
struct GainWords {
  double analog, digital;
  uint16_t w7, w8;
  bool operator==(const GainWords &) const = default;
};
GainWords GainFor(GainGroup group, double gain);

// The region's first column and width in a chip output `width` wide, moved left so that the
// region ends at the output's right edge where it would pass it, and never wider than it.
struct Columns {
  uint32_t start, size;
  bool operator==(const Columns &) const = default;
};
Columns ColumnsFor(uint64_t start, uint32_t size, uint32_t width);

// The binning factor of a request by 10 x xbin + ybin: 22, 33, 44 give 2, 3, 4, any other 1.
uint32_t BinFactor(uint32_t xbin, uint32_t ybin);

}  // namespace kavlarge
