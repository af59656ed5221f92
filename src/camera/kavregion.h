// The bookkeeping a camera does around the sensor window of a region, written once for the
// families whose sensors take a window: what the last applied region was, where the region
// lies in the frame the sensor sends, and the fall-back to the whole frame when the region
// reaches beyond it. The window itself, its margins and its registers stay the family's.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

namespace kavregion {

// Records the region (x, y, xsize, ysize), in binned pixels, as the one applied: the last-region
// fields, the region's unbinned size, the image size from the window's unbinned `width` x
// `height` (the region raised to the sensor's alignment), no overscan and one part per frame.
void RecordRegion(KAVBASE &cam, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint32_t width,
                  uint32_t height);

// How the fall-back lines name the region: with its values, or by the field names alone.
enum class FitLog { kValues, kNames };

// A region reaching beyond the frame the sensor sends (chipoutputsizex x chipoutputsizey)
// takes that whole frame instead, on each axis by itself (compared without a sum that could
// wrap); then (x, y, xsize, ysize) is the caller's current region.
void FitRegionToOutput(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize,
                       FitLog log = FitLog::kValues);

// The depth's fields: 16 bits take `deep_chip_bits` from the sensor; any other depth is 8 bits.
// True for 16 bits.
bool SetDepth(KAVBASE &cam, uint32_t bits, uint32_t deep_chip_bits);

}  // namespace kavregion
