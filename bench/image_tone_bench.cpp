// Per-frame costs of the tone curve, the 16-to-8-bit conversions and the histogram
// equalisation on a 4096 x 4096 frame, each next to memcpy of the bytes it reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "camera/kavimage_repair.h"
#include "camera/kavimage_tone.h"
#include "kavrin.h"

namespace {

constexpr unsigned kWidth = 4096, kHeight = 4096;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

std::vector<unsigned char> Frame(size_t bytes) {
  std::vector<unsigned char> frame(bytes);
  std::mt19937 random(12);
  for (auto &b : frame) b = static_cast<unsigned char>(random());
  return frame;
}

// A camera-like 16-bit frame: a smooth background with noise, in a 12-bit range. Its
// look-ups stay in a small part of a 16-bit table, where random samples reach all of it.
std::vector<unsigned char> SceneFrame16() {
  std::vector<unsigned char> frame(2 * kPixels);
  std::mt19937 random(13);
  std::normal_distribution<double> noise(0, 30);
  for (size_t i = 0; i < kPixels; ++i) {
    const size_t x = i % kWidth, y = i / kWidth;
    const double v = 1000 + x / 2.0 + y / 4.0 + noise(random);
    const auto sample = static_cast<uint16_t>(v < 0 ? 0 : v);
    std::memcpy(&frame[2 * i], &sample, 2);
  }
  return frame;
}

void Quiet() { EnableKAVRINMessage(false); }

void Memcpy(benchmark::State &state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> source = Frame(bytes), destination(bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(Memcpy)->Arg(kPixels)->Arg(2 * kPixels)->Unit(benchmark::kMillisecond);

// Arguments: bits, and 1 for the camera-like frame instead of random samples. The curve
// works in place: each round starts from a fresh copy of the frame, made outside the timing.
void ToneCurve(benchmark::State &state) {
  Quiet();
  const unsigned bits = static_cast<unsigned>(state.range(0));
  const size_t bytes = kPixels * bits / 8;
  const std::vector<unsigned char> original = state.range(1) ? SceneFrame16() : Frame(bytes);
  std::vector<unsigned char> frame = original;
  kavimage::ImageLut lut;
  kavimage::BuildlLut_Contrast_Brightness_Gamma(lut, bits, 0.1, 0.2, 1.3);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.data(), original.data(), bytes);
    state.ResumeTiming();
    kavimage::ImgProcess_Contrast_Brightness_Gamma(lut, 0.1, 0.2, 1.3, frame.data(), kWidth, kHeight, bits);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(ToneCurve)->Args({8, 0})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMillisecond);

void ToneTableBuild(benchmark::State &state) {
  const unsigned bits = static_cast<unsigned>(state.range(0));
  kavimage::ImageLut lut;
  for (auto _ : state) {
    kavimage::BuildlLut_Contrast_Brightness_Gamma(lut, bits, 0.1, 0.2, 1.3);
    benchmark::DoNotOptimize(lut.imagelut.data());
  }
}
BENCHMARK(ToneTableBuild)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The narrowing works in place: each round starts from a fresh copy of the 16-bit frame,
// made outside the timing.
void Raw16ToRaw8(benchmark::State &state) {
  const std::vector<unsigned char> original = Frame(2 * kPixels);
  std::vector<unsigned char> frame = original;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.data(), original.data(), frame.size());
    state.ResumeTiming();
    kavimage::ImgProcess_RAW16_TO_RAW8(frame.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kPixels));
}
BENCHMARK(Raw16ToRaw8)->Unit(benchmark::kMillisecond);

void Bit16To8Stretch(benchmark::State &state) {
  Quiet();
  const std::vector<unsigned char> frame = state.range(0) ? SceneFrame16() : Frame(2 * kPixels);
  std::vector<unsigned char> out(kPixels);
  for (auto _ : state) {
    kavimage::Bit16To8_Stretch(frame.data(), out.data(), kWidth, kHeight, 1000, 60000);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kPixels));
}
BENCHMARK(Bit16To8Stretch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void EqualizeHistogram(benchmark::State &state) {
  Quiet();
  const unsigned bits = static_cast<unsigned>(state.range(0));
  const size_t bytes = kPixels * bits / 8;
  // Equalisation maps a frame onto the full range, and a second pass over the result
  // changes little: each round starts from the same narrow-range frame.
  std::vector<unsigned char> original = Frame(bytes);
  for (auto &b : original) b = static_cast<unsigned char>(64 + b / 4);
  std::vector<unsigned char> frame = original;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.data(), original.data(), bytes);
    state.ResumeTiming();
    equalizeHistogram(frame.data(), int(kWidth), int(kHeight), bits);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(EqualizeHistogram)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
