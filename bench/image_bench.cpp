// The image routines of the frame path on a 4096 x 4096 frame, in pixels per second,
// beside what they are measured against: memcpy of the same bytes for the crop and, when
// OpenCV is present, its Bayer-to-BGR conversion and its 2 x 2 area resize (single thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "camera/kavimage.h"

#ifdef KAVRIN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr unsigned kWidth = 4096, kHeight = 4096;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
// The crop cuts a 128-pixel margin off every side.
constexpr unsigned kMargin = 128, kCropWidth = kWidth - 2 * kMargin, kCropHeight = kHeight - 2 * kMargin;
constexpr int64_t kCropPixels = int64_t{kCropWidth} * kCropHeight;

// A raw frame of random samples of `bits` bits.
std::vector<unsigned char> Frame(unsigned bits) {
  std::vector<unsigned char> frame(size_t{kWidth} * kHeight * bits / 8);
  std::mt19937 rng(42);
  for (size_t i = 0; i + 4 <= frame.size(); i += 4) {
    const uint32_t v = rng();
    std::memcpy(&frame[i], &v, 4);
  }
  return frame;
}

// Runs `step` once an iteration and counts `items` pixels for each. One untimed run first
// faults in the destination's pages and lets OpenCV do its one-time set-up (which costs
// more than a second run of its conversion and would otherwise be timed).
template <typename F>
void Run(benchmark::State &state, int64_t items, F &&step) {
  step();
  for (auto _ : state) {
    step();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * items);
}

unsigned Bits(const benchmark::State &state) { return static_cast<unsigned>(state.range(0)); }

void Crop(benchmark::State &state) {
  const unsigned bits = Bits(state);
  std::vector<unsigned char> src = Frame(bits), dst(size_t{kCropWidth} * kCropHeight * bits / 8);
  Run(state, kCropPixels, [&] {
    kavimage::KAVRINImageROI(src.data(), kWidth, kHeight, bits, dst.data(), kMargin, kMargin, kCropWidth,
                             kCropHeight);
  });
}

// The reference for the crop: one memcpy of the bytes the crop writes.
void CropMemcpy(benchmark::State &state) {
  const unsigned bits = Bits(state);
  std::vector<unsigned char> src = Frame(bits), dst(size_t{kCropWidth} * kCropHeight * bits / 8);
  Run(state, kCropPixels, [&] { std::memcpy(dst.data(), src.data(), dst.size()); });
}

// Input pixels per second for the binnings.
void Bin2x2(benchmark::State &state) {
  const unsigned bits = Bits(state);
  std::vector<unsigned char> src = Frame(bits), dst(src.size() / 4);
  Run(state, kPixels, [&] { kavimage::PixelsDataSoftBin(src.data(), dst.data(), kWidth, kHeight, bits, 2, 2, false, 1); });
}

void Bin2x2Average(benchmark::State &state) {
  const unsigned bits = Bits(state);
  std::vector<unsigned char> src = Frame(bits), dst(src.size() / 4);
  Run(state, kPixels, [&] { kavimage::PixelsDataSoftBin_AVG(src.data(), dst.data(), kWidth, kHeight, bits, 2, 2); });
}

void Demosaic(benchmark::State &state) {
  const unsigned bits = Bits(state);
  std::vector<unsigned char> src = Frame(bits), dst(3 * src.size());
  Run(state, kPixels, [&] { kavimage::KAVRINDemosaic(src.data(), kWidth, kHeight, bits, dst.data(), 1); });
}

#ifdef KAVRIN_BENCH_OPENCV
int CvType(unsigned bits) { return bits == 8 ? CV_8UC1 : CV_16UC1; }

// OpenCV's 2 x 2 reduction: the area resize to half size (a mean of each 2 x 2 block).
void OpenCVBin2x2(benchmark::State &state) {
  const unsigned bits = Bits(state);
  std::vector<unsigned char> frame = Frame(bits);
  cv::Mat src(kHeight, kWidth, CvType(bits), frame.data()), dst(kHeight / 2, kWidth / 2, CvType(bits));
  Run(state, kPixels, [&] { cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA); });
}

// OpenCV's bilinear Bayer conversion to three channels.
void OpenCVDemosaic(benchmark::State &state) {
  const unsigned bits = Bits(state);
  std::vector<unsigned char> frame = Frame(bits);
  cv::Mat src(kHeight, kWidth, CvType(bits), frame.data());
  cv::Mat dst(kHeight, kWidth, bits == 8 ? CV_8UC3 : CV_16UC3);
  Run(state, kPixels, [&] { cv::cvtColor(src, dst, cv::COLOR_BayerGR2BGR); });
}
#endif

// Side by side: each routine next to what it is measured against.
#define KAVRIN_IMAGE_BENCH(name) BENCHMARK(name)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()
KAVRIN_IMAGE_BENCH(Crop);
KAVRIN_IMAGE_BENCH(CropMemcpy);
KAVRIN_IMAGE_BENCH(Bin2x2);
KAVRIN_IMAGE_BENCH(Bin2x2Average);
#ifdef KAVRIN_BENCH_OPENCV
KAVRIN_IMAGE_BENCH(OpenCVBin2x2);
#endif
KAVRIN_IMAGE_BENCH(Demosaic);
#ifdef KAVRIN_BENCH_OPENCV
KAVRIN_IMAGE_BENCH(OpenCVDemosaic);
#endif

}  // namespace

int main(int argc, char **argv) {
#ifdef KAVRIN_BENCH_OPENCV
  cv::setNumThreads(0);  // one core, like the routines measured against it
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
