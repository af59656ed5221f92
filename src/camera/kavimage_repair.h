// Pixel repair of the frame path: bad sensor columns, hot pixels, and the black/white
// point conversion of 16-bit images to 8 bits used for display.
//
// The routines hold no camera state: what KAVBASE keeps (the hot-pixel threshold
// `dpcvalue`, the Bayer pattern code `debayerformat`) comes in as arguments, so the camera
// class wraps each in one line. Buffers are owned by the caller and hold packed rows of
// 8- or 16-bit samples, a 16-bit sample low byte first; each routine works in place.
#pragma once

#include <cstdint>

#include "kavrin.h"

namespace kavimage {

// Repairs one bad column (`columns` 1) or two adjacent ones (`columns` 2: `column` and
// `column` + 1) on rows start_row .. end_row - 1 from the neighbouring columns. Samples
// are 16-bit when `bits` is 16 and 8-bit otherwise. `simple`: the mean of the left and
// right neighbours (two columns: 2/3 of the near one plus 1/3 of the far one); otherwise
// a weighted mean that takes the neighbours above and below into account as well.
// A request whose neighbours lie outside the width x height frame (the first or last
// column, a row range past the frame or ending before it starts, or, weighted, the first
// or last row) and any other column count change nothing. Answers 0.
uint32_t KAVBadLineProc(void *image, unsigned int width, unsigned int height, unsigned int bits,
                        unsigned int column, unsigned int start_row, unsigned int columns, unsigned int end_row,
                        bool simple);

// Replaces every hot pixel of an 8- or 16-bit frame, one brighter than each of its four
// neighbours by more than `dpcvalue`, with the mean of those neighbours. A colour mosaic
// (`debayerformat` not 0) compares with the neighbours of the same colour, two pixels
// away. The border without four neighbours (1 pixel wide, 2 for a mosaic) is left as it
// is, and so are frames of other depths. Answers 0.
uint32_t RemoveThermalNoise(int32_t dpcvalue, uint32_t debayerformat, unsigned char *image, unsigned int width,
                            unsigned int height, unsigned int bits);

// Maps width x height 16-bit samples to 8 bits: `black` and below give 0, and the range
// above it is scaled by (white - black) / 256 (1 when the two are equal); results above
// 255, and every sample above `black` when `white` lies below it, give 255. `output` may
// be `input`.
void Bit16To8_Stretch(const unsigned char *input, unsigned char *output, unsigned int width, unsigned int height,
                      unsigned short black, unsigned short white);

// Hooks kept empty on this platform: they leave every buffer as it is.
void HistInfo(unsigned int width, unsigned int height, unsigned char *image, unsigned char *histogram);
void calibration_difference(unsigned char *image, unsigned char *reference, unsigned int, unsigned int,
                            unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                            unsigned int, unsigned int, unsigned int);
void CalibrateOverScan(unsigned char *source, unsigned char *destination, unsigned int, unsigned int, unsigned int,
                       unsigned int, unsigned int, unsigned int);

}  // namespace kavimage
