// KAVBASE: the image routines of the frame path as members of the camera, and the raw
// pipeline that runs them in their fixed order on each frame a camera class reads.
//
// The routines themselves hold no state (camera/kavimage*.h); the members fill in what
// the camera keeps: channel count, Bayer pattern, hot-pixel threshold and tone table.
#include <cstring>
#include <utility>

#include "camera/kavbase.h"
#include "camera/kavimage.h"
#include "camera/kavimage_repair.h"
#include "camera/kavimage_tone.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"

// ---------------------------------------------------------------------------
// Region crop, binning, flip, resize, demosaic
// ---------------------------------------------------------------------------

uint32_t KAVBASE::KAVRINImageROI(void *source, unsigned int width, unsigned int height, unsigned int bits,
                                 void *destination, unsigned int x_start, unsigned int y_start,
                                 unsigned int x_size, unsigned int y_size) {
  // The coordinates pass through unchecked here; SingleRAWimageProcess tests that the region fits
  // the frame before it calls.
  return kavimage::KAVRINImageROI(source, width, height, bits, destination, x_start, y_start, x_size, y_size);
}

// The channel count is not a parameter: it comes from camchannels, so the result follows the
// camera object as well as the arguments.
uint32_t KAVBASE::PixelsDataSoftBin(unsigned char *source, unsigned char *destination, unsigned int width,
                                    unsigned int height, unsigned int bits, unsigned int x_factor,
                                    unsigned int y_factor, bool colour) {
  return kavimage::PixelsDataSoftBin(source, destination, width, height, bits, x_factor, y_factor, colour,
                                     camchannels);
}

// Unlike PixelsDataSoftBin this takes neither a colour flag nor a channel count, so nothing of the
// camera's state enters. Use_Average_Binning makes the pipeline choose it.
uint32_t KAVBASE::PixelsDataSoftBin_AVG(unsigned char *source, unsigned char *destination, unsigned int width,
                                        unsigned int height, unsigned int bits, unsigned int x_factor,
                                        unsigned int y_factor) {
  return kavimage::PixelsDataSoftBin_AVG(source, destination, width, height, bits, x_factor, y_factor);
}

uint32_t KAVBASE::PixelsDataSoftBinTo32BIT(unsigned char *source, unsigned char *destination, unsigned int width,
                                           unsigned int height, unsigned int bits, unsigned int x_factor,
                                           unsigned int y_factor) {
  return kavimage::PixelsDataSoftBinTo32BIT(source, destination, width, height, bits, x_factor, y_factor);
}

// All seven numbers share one type, so a swapped pair would still compile; keep the order equal to
// that of the kavimage function.
uint32_t KAVBASE::RoiTwoChannels2OneImage(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                                          unsigned int e, unsigned int f, unsigned int g, unsigned char *image) {
  return kavimage::RoiTwoChannels2OneImage(a, b, c, d, e, f, g, image);
}

// This overload takes seven arguments and writes to a separate destination; the six-argument one
// below has a single buffer and flips in place.
uint32_t KAVBASE::KAVRINFlip(void *source, unsigned int width, unsigned int height, unsigned int bits, int channels,
                             void *destination, int mode) {
  return kavimage::KAVRINFlip(source, width, height, bits, channels, destination, mode);
}

uint32_t KAVBASE::KAVRINFlip(void *image, unsigned int width, unsigned int height, unsigned int bits, int channels,
                             int mode) {
  return kavimage::KAVRINFlip(image, width, height, bits, channels, mode);
}

// Bits and channels come before the sizes here, unlike in the other wrappers, and the channel
// count is the caller's, not camchannels.
uint32_t KAVBASE::KAVImgResize(void *source, unsigned int bits, unsigned int channels, unsigned int source_width,
                               unsigned int source_height, void *destination, unsigned int destination_width,
                               unsigned int destination_height) {
  return kavimage::KAVImgResize(source, bits, channels, source_width, source_height, destination, destination_width,
                                destination_height);
}

// The second argument is handed on only to keep the parameter positions; width and height are the
// third and fourth, here and in the two variants below.
uint32_t KAVBASE::KAVConvertToSoftBIN22(void *source, unsigned int unused, unsigned int width, unsigned int height,
                                        void *destination) {
  return kavimage::KAVConvertToSoftBIN22(source, unused, width, height, destination);
}

uint32_t KAVBASE::KAVConvertToSoftBIN33(void *source, unsigned int unused, unsigned int width, unsigned int height,
                                        void *destination) {
  return kavimage::KAVConvertToSoftBIN33(source, unused, width, height, destination);
}

uint32_t KAVBASE::KAVConvertToSoftBIN44(void *source, unsigned int unused, unsigned int width, unsigned int height,
                                        void *destination) {
  return kavimage::KAVConvertToSoftBIN44(source, unused, width, height, destination);
}

// Nothing is returned, so a caller cannot learn from the call that a pattern code was refused and
// the destination left alone.
void KAVBASE::KAVRINDemosaic(void *source, unsigned int width, unsigned int height, unsigned int bits,
                             void *destination, unsigned char pattern) {
  kavimage::KAVRINDemosaic(source, width, height, bits, destination, pattern);
}

// ---------------------------------------------------------------------------
// Pixel repair
// ---------------------------------------------------------------------------

uint32_t KAVBASE::KAVBadLineProc(void *image, unsigned int width, unsigned int height, unsigned int bits,
                                 unsigned int column, unsigned int start_row, unsigned int columns,
                                 unsigned int end_row, bool simple) {
  // Horizontal and vertical values alternate in this list (column, start_row, columns, end_row),
  // and all have the same type, so check the order at each call.
  return kavimage::KAVBadLineProc(image, width, height, bits, column, start_row, columns, end_row, simple);
}

// The handle is ignored: threshold and Bayer pattern come from this object. dpcvalue is what
// SetDPCValue stored, and the image is the sole buffer, so the repair overwrites its input.
uint32_t KAVBASE::RemoveThermalNoise(void *, unsigned char *image, unsigned int width, unsigned int height,
                                     unsigned int bits) {
  return kavimage::RemoveThermalNoise(dpcvalue, debayerformat, image, width, height, bits);
}

// Black and white are the caller's arguments; the points stored by SetScreenStretchB and
// SetScreenStretchW are not read here.
void KAVBASE::Bit16To8_Stretch(unsigned char *input, unsigned char *output, unsigned int width, unsigned int height,
                               unsigned short black, unsigned short white) {
  kavimage::Bit16To8_Stretch(input, output, width, height, black, white);
}

void KAVBASE::HistInfo(unsigned int width, unsigned int height, unsigned char *image, unsigned char *histogram) {
  kavimage::HistInfo(width, height, image, histogram);
}

// Eleven numbers of one type follow the two buffers, and the compiler cannot notice a changed
// order, so any edit must keep a to k aligned with the kavimage function.
void KAVBASE::calibration_difference(unsigned char *image, unsigned char *reference, unsigned int a, unsigned int b,
                                     unsigned int c, unsigned int d, unsigned int e, unsigned int f,
                                     unsigned int g, unsigned int h, unsigned int i, unsigned int j,
                                     unsigned int k) {
  kavimage::calibration_difference(image, reference, a, b, c, d, e, f, g, h, i, j, k);
}

void KAVBASE::CalibrateOverScan(unsigned char *source, unsigned char *destination, unsigned int a, unsigned int b,
                                unsigned int c, unsigned int d, unsigned int e, unsigned int f) {
  kavimage::CalibrateOverScan(source, destination, a, b, c, d, e, f);
}

// ---------------------------------------------------------------------------
// Tone curve and bit-depth conversions
// ---------------------------------------------------------------------------

void KAVBASE::BuildlLut_Contrast_Brightness_Gamma(unsigned int bits, double brightness, double contrast,
                                                  double gamma) {
  // Writes the camera's one table, imagelut, replacing the previous curve. SetBrightness,
  // SetContrast and SetGamma call this after each change with cambits as the depth.
  kavimage::BuildlLut_Contrast_Brightness_Gamma(imagelut, bits, brightness, contrast, gamma);
}

// Works in place, with the table as last built and the three stored settings; it does not rebuild
// the table itself.
void KAVBASE::ImgProcess_Contrast_Brightness_Gamma(unsigned char *image, unsigned int width, unsigned int height,
                                                   unsigned int bits) {
  kavimage::ImgProcess_Contrast_Brightness_Gamma(imagelut, cambrightness, camcontrast, camgamma, image, width,
                                                 height, bits);
}

void KAVBASE::ImgProcess_RAW16_TO_RAW8(unsigned char *image, unsigned int width, unsigned int height) {
  kavimage::ImgProcess_RAW16_TO_RAW8(image, width, height);
}

// The result goes back into the same buffer at four bytes a sample, so the buffer must be sized
// for the output: 100 x 100 samples take 20,000 bytes before and 40,000 after.
void KAVBASE::ImgProcess_RAW16_TO_RAW32(unsigned char *image, unsigned int width, unsigned int height) {
  kavimage::ImgProcess_RAW16_TO_RAW32(image, width, height);
}

void KAVBASE::ImgProcess_RGB24ToGrayscale_Stretch(unsigned char *image, unsigned int width, unsigned int height) {
  kavimage::ImgProcess_RGB24ToGrayscale_Stretch(image, width, height);
}

// ---------------------------------------------------------------------------
// The raw pipeline
// ---------------------------------------------------------------------------

void KAVBASE::SingleRAWimageProcess(void *handle, unsigned char *raw, unsigned int raw_width,
                                    unsigned int raw_height, unsigned int bits, unsigned char *region,
                                    unsigned int x_start, unsigned int y_start, unsigned int x_size,
                                    unsigned int y_size, unsigned char *destination, int mode, bool swap12) {
  // Data moves from raw to region to destination. The byte swap and the pixel repair change raw in
  // place, so it no longer holds the sensor's bytes afterwards, and a second run on the same
  // buffer would swap them back. The tone curve and the widening to 32 bits likewise change region
  // in place.
  OutputDebugPrintf(4, "KAVRIN | KAV ISP | SingleRAWimageProcess start cambits=%d  chipoutbit=%d", bits,
                    chipoutputbits);
  OutputDebugPrintf(4, "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | chopx = %d chopy = %d cambits = %d",
                    raw_width, raw_height, bits);
  OutputDebugPrintf(4,
                    "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | roixstart = %d roiystart = %d "
                    "roixsize = %d roiysize = %d",
                    x_start, y_start, x_size, y_size);
  OutputDebugPrintf(4, "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | SWITCHvar = %d", mode);
  OutputDebugPrintf(4, "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | debayeronoff = %d", debayeronoff);
  OutputDebugPrintf(4, "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | camxbin = %d camybin = %d", camxbin,
                    camybin);
  // Tested before the first write, so a null pointer leaves all three buffers untouched; the
  // caller gets no error, as the method returns nothing.
  if (raw == nullptr || region == nullptr || destination == nullptr) return;

  // The sensor sends its samples high byte first.
  if (bits == 14 || bits == 16 || (bits == 12 && swap12)) {
    // Widening the first factor to size_t makes the product 64-bit on 64-bit platforms; 70,000 x
    // 70,000 would overflow 32 bits. The 12-bit case swaps only when the caller asks through
    // swap12, and 8-bit data has no byte order to change.
    const size_t samples = size_t{raw_width} * raw_height;
    // Each sample takes two bytes, also at 12 and 14 bits: bytes 12 34 (hex) become 34 12, which a
    // little-endian host reads as 0x1234. The length is even, so stepping by two meets end
    // exactly, and an empty frame runs no pass.
    for (unsigned char *p = raw, *end = raw + 2 * samples; p != end; p += 2) std::swap(p[0], p[1]);
    OutputDebugPrintf(4, "KAVRIN | KAV ISP | SingleRAWimageProcess SWIFT_MSBLSB end");
  }

  // Comes after the swap because the repair must see samples in host byte order, and before the
  // crop so that it works on the whole frame, where pixels at the region's edge still have their
  // outer neighbours.
  if (remove_thermal_noise) {
    RemoveThermalNoise(handle, raw, raw_width, raw_height, bits);
    OutputDebugPrintf(4, "KAVRIN | KAV ISP | SingleRAWimageProcess RemoveThermalNoise end");
  }

  // A region outside the raw frame leaves the region buffer as it was.
  if (x_size <= raw_width && x_start <= raw_width - x_size && y_size <= raw_height &&
      y_start <= raw_height - y_size) {
    // The test above subtracts instead of adding, so it cannot wrap: once x_size <= raw_width
    // holds, raw_width - x_size is not negative. With a width of 100 and a size of 40, starts 0 to
    // 60 pass and 61 fails.
    KAVRINImageROI(raw, raw_width, raw_height, bits, region, x_start, y_start, x_size, y_size);
    OutputDebugPrintf(4, "KAVRIN | KAV ISP | SingleRAWimageProcess ROI end");
  }

  // Both modes work on the cropped region, so pixels outside it cost nothing. Any mode other than
  // 1 or 2 leaves the region as cropped.
  if (mode == 1) {
    // Brightness 0, contrast 0 and gamma 1 are the neutral settings; with exactly these the pass
    // is skipped and the samples stay bit for bit the same.
    if (!(cambrightness == 0.0 && camcontrast == 0.0 && camgamma == 1.0))
      ImgProcess_Contrast_Brightness_Gamma(region, x_size, y_size, bits);
  } else if (mode == 2) {
    // Widening is needed only when the output is 32 bits but the chip delivers 16. Afterwards the
    // region holds four bytes a sample, which agrees with the bits value that the steps below
    // receive.
    if (bits == 32 && chipoutputbits == 16) {
      OutputDebugPrintf(4, "KAVRIN | KAV ISP | SingleRAWimageProcess ImgProcess_RAW16_TO_RAW32 start");
      ImgProcess_RAW16_TO_RAW32(region, x_size, y_size);
    }
  }

  // Demosaic takes precedence: while it is on, camxbin and camybin have no effect here. The
  // pattern code is limited before it is narrowed to unsigned char, so a larger code goes on as 0
  // and not as its low byte.
  if (debayeronoff) {
    // Pattern codes are 1 to 4; any other leaves the destination as it is.
    KAVRINDemosaic(region, x_size, y_size, bits, destination,
                   static_cast<unsigned char>(debayerformat <= 4 ? debayerformat : 0));
    OutputDebugPrintf(4, "KAVRIN | KAV ISP | SingleRAWimageProcess KAVRINDemosaic end");
  } else if (camxbin <= 1 && camybin <= 1) {
    // Multiplying before dividing keeps the size exact: 100 x 50 samples at 16 bits give 10,000
    // bytes. memmove also allows destination to overlap region or be the same buffer.
    std::memmove(destination, region, size_t{x_size} * y_size * bits / 8);
  } else if (Use_Average_Binning) {
    // Reached when at least one factor is above 1, so 1 x 2 binning comes here too. The sizes
    // passed are those of the region before binning.
    PixelsDataSoftBin_AVG(region, destination, x_size, y_size, bits, camxbin, camybin);
    OutputDebugPrintf(4, "KAVRIN | KAV ISP | SingleRAWimageProcess RawBIN_AVG end");
  } else {
    PixelsDataSoftBin(region, destination, x_size, y_size, bits, camxbin, camybin, IsColor != 0);
  }
}
