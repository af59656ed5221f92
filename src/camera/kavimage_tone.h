// The tone curve (brightness, contrast, gamma) and the bit-depth conversions of the frame
// path: 16 to 8 bits, 16 to 32 bits, and colour to grey.
//
// The routines hold no camera state: the camera class owns the tone table and its three
// parameters (`cambrightness`, `camcontrast`, `camgamma`) and passes them in. Buffers are
// owned by the caller, packed rows of 8-, 16- or 32-bit samples, low byte first; each
// routine works in place. Calls on one table are not synchronised: the camera serialises
// the setters and the frame path that share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kavrin.h"

namespace kavimage {

constexpr size_t kImageLutSize = 65536;

// The tone table of a camera: one entry per sample value, for the depth it was built for.
struct ImageLut {
  // Starts as the identity, which is right for 8- and 16-bit samples alike.
  ImageLut();
  // For 8-bit data entries 0 to 255 are used, for 16-bit data all of them.
  std::array<int32_t, kImageLutSize> imagelut;
  // 8 or 16 after a build; 0 while the table is the identity.
  unsigned int bits = 0;
  // The low 16 bits of every entry, as 16-bit frames are mapped; kept by the build.
  // Change the table only through BuildlLut_Contrast_Brightness_Gamma.
  std::array<uint16_t, kImageLutSize> samples;
};

// Builds the curve for 8- or 16-bit samples (max M = 255 or 65535) in three steps over
// every entry v: brightness L = v + M * brightness, contrast L = (1 + contrast) *
// (L - H) + H with H = 128 or 32768 (each truncated and limited to 0 .. M), then gamma
// L = S * ((L + 0.5) / S) ^ gamma - 0.5 with S = M + 1, truncated, of which the low 8 or
// 16 bits are kept (for gamma >= 0 that is all of it).
// Other depths leave the table as it is.
void BuildlLut_Contrast_Brightness_Gamma(ImageLut &lut, unsigned int bits, double brightness, double contrast,
                                         double gamma);

// Maps every sample of an 8- or 16-bit frame through the table (the entry's low 8 or 16
// bits). A table built for the other depth, or not built yet, is first rebuilt for this
// depth from the three parameters, so no frame is mapped by a curve of another depth.
// Other depths leave the frame as it is.
void ImgProcess_Contrast_Brightness_Gamma(ImageLut &lut, double brightness, double contrast, double gamma,
                                          unsigned char *image, unsigned int width, unsigned int height,
                                          unsigned int bits);

// Narrows width x height 16-bit samples to their high bytes; the 8-bit frame then fills
// the first width x height bytes of the buffer.
void ImgProcess_RAW16_TO_RAW8(unsigned char *image, unsigned int width, unsigned int height);

// Widens width x height 16-bit samples to 32 bits (same value, upper half 0). The buffer
// must hold 4 bytes per sample.
void ImgProcess_RAW16_TO_RAW32(unsigned char *image, unsigned int width, unsigned int height);

// Replaces each of width x height pixels of three 8-bit samples (c0, c1, c2) by three
// copies of its grey value (299 c0 + 587 c1 + 114 c2 + 500) / 1000.
void ImgProcess_RGB24ToGrayscale_Stretch(unsigned char *image, unsigned int width, unsigned int height);

}  // namespace kavimage
