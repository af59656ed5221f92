// KAVNE: the dark-map helpers. They work on frames of little-endian 16-bit samples and on
// text files in the working directory: "output.txt" lists the samples far from the mean,
// "input.txt" lists the samples to replace by the mean of their neighbours.
#include <cstdio>
#include <memory>

#include "core/kavlog.h"
#include "camera/kavbase_detail.h"
#include "camera/kavsample.h"
#include "cameras/kavold/kavne.h"

namespace {

constexpr uint64_t kMeanFirst = 3300;     // first sample of the mean
constexpr uint64_t kMeanCount = 400000;   // samples in the mean
constexpr uint32_t kMaxPositions = 10000;  // triples read from the input file

struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint16_t Sample(const uint8_t *frame, uint64_t index) { return kavimage::LoadSample<uint16_t>(frame, index); }

}  // namespace

uint32_t KAVNE::KAVRINDarkGenerate(uint8_t *frame, uint32_t width, uint32_t height, uint32_t) {
  const uint64_t samples = uint64_t{width} * height;
  if (frame == nullptr || samples < kMeanFirst + kMeanCount) {
    OutputDebugPrintf(4, "KAVRIN|KAVNE.CPP|KAVRINDarkGenerate|frame of %u x %u too small", width, height);
    return KAVRIN_ERROR;
  }
  File out(fopen("output.txt", "w"));
  if (!out) return KAVRIN_SUCCESS;
  uint64_t mean = 0;
  for (uint64_t i = 0; i < kMeanCount; ++i) mean = (Sample(frame, kMeanFirst + i) + mean * i) / (i + 1);
  // Nothing is far from a mean of 0 in proportion to it.
  if (mean == 0) return KAVRIN_SUCCESS;
  for (uint64_t i = 0; i + 1 < samples; ++i) {
    const uint64_t v = Sample(frame, i);
    if (2 * mean < v || 5 * v < mean)
      fprintf(out.get(), "%d %d %.2f\n", static_cast<int>(i % width), static_cast<int>(i / width),
              static_cast<float>(v) / static_cast<float>(mean));
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVNE::KAVRINDarkProcess(uint32_t width, uint32_t height, uint32_t, uint8_t *frame) {
  File in(fopen("input.txt", "r"));
  if (!in) return KAVRIN_SUCCESS;
  int x = 0, y = 0;
  double ratio = 0;
  for (uint32_t n = 0; n < kMaxPositions && fscanf(in.get(), "%d %d %lf", &x, &y, &ratio) == 3; ++n)
    AverageFour(x, y, kavbase_detail::TruncClamp(ratio), width, height, frame);
  return KAVRIN_SUCCESS;
}

// Positions come from a file: only a sample with all four neighbours in the frame is
// replaced.
uint32_t KAVNE::AverageFour(int32_t x, int32_t y, int32_t ratio, uint32_t width, uint32_t height, uint8_t *frame) {
  OutputDebugPrintf(4, "KAVRIN|KAVNE.CPP|AverageFour|x y ratio height %d %d %d %d", x, y, ratio,
                    static_cast<int>(height));
  if (frame == nullptr || x < 1 || y < 1 || uint64_t(x) + 1 >= width || uint64_t(y) + 1 >= height)
    return KAVRIN_ERROR;
  const uint64_t at = uint64_t(y) * width + uint64_t(x);
  const uint32_t sum = Sample(frame, at - 1) + Sample(frame, at + 1) + Sample(frame, at - width) +
                       Sample(frame, at + width);
  kavimage::StoreSample<uint16_t>(frame, at, static_cast<uint16_t>(sum >> 2));
  return KAVRIN_SUCCESS;
}
