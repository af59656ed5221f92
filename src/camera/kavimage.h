// The image routines of the frame path: region crop, software binning, vertical flip,
// shrinking resize, the fixed colour binnings of 8-bit mosaics and the Bayer demosaic.
//
// They hold no camera state: everything a routine needs comes in as arguments, so the
// camera classes (through KAVBASE) call them with their current region, binning, bit
// depth and channel count. Buffers are owned by the caller and hold packed rows (no
// padding), samples of 8, 16 or 32 bits in host byte order, the samples of one pixel
// next to each other. Results are KAVRIN_SUCCESS or KAVRIN_ERROR.
#pragma once

#include <cstdint>

#include "kavrin.h"

namespace kavimage {

// Copies the region (x_start, y_start, x_size, y_size) of a width x height frame into
// `destination` as packed rows of x_size samples. A region that does not lie inside the
// frame is refused and nothing is written. Source and destination may be the same buffer.
uint32_t KAVRINImageROI(void *source, unsigned int width, unsigned int height, unsigned int bits,
                        void *destination, unsigned int x_start, unsigned int y_start, unsigned int x_size,
                        unsigned int y_size);
// The same for a frame of 16-bit samples in the other byte order: each sample's two bytes
// are exchanged on the way, so that the region arrives in host order in one pass. The
// source is left as it is.
uint32_t KAVRINImageROISwap16(const void *source, unsigned int width, unsigned int height, void *destination,
                              unsigned int x_start, unsigned int y_start, unsigned int x_size, unsigned int y_size);

// Bins by saturating sums (8 and 16 bits; 32 bits add modulo 2^32) into a frame of
// (width / x_factor) x (height / y_factor). With `colour` the frame is a Bayer mosaic and
// only samples of the same site are added, so the output is a mosaic again; colour
// binning of a three-channel 8- or 16-bit image (`camchannels` 3) is refused.
// Source and destination may be the same buffer.
uint32_t PixelsDataSoftBin(unsigned char *source, unsigned char *destination, unsigned int width,
                           unsigned int height, unsigned int bits, unsigned int x_factor, unsigned int y_factor,
                           bool colour, unsigned int camchannels);

// Bins by averaging (truncated mean of each x_factor x y_factor block; no colour mode).
// Source and destination may be the same buffer.
uint32_t PixelsDataSoftBin_AVG(unsigned char *source, unsigned char *destination, unsigned int width,
                               unsigned int height, unsigned int bits, unsigned int x_factor, unsigned int y_factor);

// Does nothing and answers KAVRIN_ERROR: there is no 32-bit software binning.
uint32_t PixelsDataSoftBinTo32BIT(unsigned char *source, unsigned char *destination, unsigned int width,
                                  unsigned int height, unsigned int bits, unsigned int x_factor,
                                  unsigned int y_factor);

// Does nothing and answers KAVRIN_SUCCESS.
uint32_t RoiTwoChannels2OneImage(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e,
                                 unsigned int f, unsigned int g, unsigned char *image);

// Upside-down flip (mode 0 is the only mode): destination row i = source row height-1-i.
uint32_t KAVRINFlip(void *source, unsigned int width, unsigned int height, unsigned int bits, int channels,
                    void *destination, int mode);
// The same in place.
uint32_t KAVRINFlip(void *image, unsigned int width, unsigned int height, unsigned int bits, int channels,
                    int mode);

// Shrinks by bilinear interpolation (8 bits: any channel count; 16 bits: one channel).
// A destination larger than the source in either direction is refused. A destination of
// one column (or row) samples the source's first column (or row).
uint32_t KAVImgResize(void *source, unsigned int bits, unsigned int channels, unsigned int source_width,
                      unsigned int source_height, void *destination, unsigned int destination_width,
                      unsigned int destination_height);

// Colour binning of an 8-bit mosaic by 2, 3 and 4: every 2n x 2n block gives one 2 x 2
// cell of truncated means. Output row r starts at byte r * width / n of the destination.
uint32_t KAVConvertToSoftBIN22(void *source, unsigned int unused, unsigned int width, unsigned int height,
                               void *destination);
uint32_t KAVConvertToSoftBIN33(void *source, unsigned int unused, unsigned int width, unsigned int height,
                               void *destination);
uint32_t KAVConvertToSoftBIN44(void *source, unsigned int unused, unsigned int width, unsigned int height,
                               void *destination);

// Bilinear demosaic of an 8- or 16-bit Bayer mosaic into three samples a pixel (output
// channel 1 is green). `pattern` 1 to 4 names the colours of the top-left 2 x 2 cell
// (1: G c0 / c2 G, 2: G c2 / c0 G, 3: c0 G / G c2, 4: c2 G / G c0); other codes and other
// bit depths leave the destination untouched. The first and last row and the first and
// last pixel of every row are 0. Rows are packed for every width (16-bit odd widths too).
// Source and destination may be the same buffer (holding 3 x width x height samples).
void KAVRINDemosaic(void *source, unsigned int width, unsigned int height, unsigned int bits, void *destination,
                    unsigned char pattern);

// Demosaic of an 8-bit quad mosaic, whose colours each cover a 2 x 2 group of pixels, so that
// one pattern cell is 4 x 4: rows 0-1 hold channel 1 then channel 0, rows 2-3 channel 2 then
// channel 1 (cells from row and column 0). Each output pixel keeps its own sample in its
// channel and takes each other one from a touching pixel of that colour, the average of two
// (channel 1) or four pixels on a diagonal weighted 5, 2, 2 and 1 tenths, each term rounded
// down. Computed are the cells from row and column 4 whose neighbours all lie in the image
// (a cell row r needs r + 8 < height, a cell column c needs c + 8 <= width rounded down to 4);
// output rows 0 to 3 and the last row are zeroed, every other pixel is left as it was. Rows
// are packed (width samples in, 3 x width out). `pattern` is not used: the layout is fixed.
// Other depths leave the destination untouched. Source and destination may be the same
// buffer (holding 3 x width x height bytes).
void KAVRINDemosaic_quad(void *source, unsigned int width, unsigned int height, unsigned int bits,
                         void *destination, unsigned char pattern);

}  // namespace kavimage
