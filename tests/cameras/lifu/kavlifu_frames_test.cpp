// KAVLIFU's and KAVBULIL's frames through the C API, found by the scan on their simulated
// cameras: single frames read by polling the frame memory, with every pixel and trailer
// sample in its place at 16 and 8 bits; read-outs that fail; live frames and the frame
// dropped after a change, which answers its byte count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/lifu_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using sim::LifuModel;

struct Family {
  uint16_t product;
  uint32_t width, height;
  bool pairs;
};
constexpr Family kLifu{0x0205, 2116, 100, true};
constexpr Family kBulil{0x0769, 1028, 50, false};

// The whole frame the host must deliver: the camera's samples, and the trailer samples where
// the family's layout puts them (the first row of a pair only, for KAVLIFU; none at 8 bits
// for KAVBULIL, whose 8-bit blocks carry two rows of pixels).
std::vector<uint8_t> WholeFrame(const Family &f, uint32_t bits) {
  std::vector<uint8_t> out(size_t{f.width} * f.height * bits / 8);
  for (uint32_t r = 0; r < f.height; ++r)
    for (uint32_t c = 0; c < f.width; ++c) {
      uint32_t v = bits == 16 ? sim::Usb3Sample(r, c) : sim::Usb3Sample8(r, c);
      const uint32_t i = c + 4 - f.width;  // trailer sample 0..3
      if (c + 4 >= f.width && (bits == 16 || f.pairs)) {
        const std::array<uint8_t, 8> rec = LifuModel::Record(f.pairs ? r & ~1u : r);
        if (f.pairs && r % 2 == 1) {
          v = 0;
        } else if (bits == 16) {
          v = rec[2 * i] << 8 | rec[2 * i + 1];
        } else {
          const uint8_t picks[4] = {rec[1], rec[5], rec[6], rec[7]};
          v = picks[i];
        }
      }
      kavtest::PutSample(out, size_t{r} * f.width + c, v, bits);
    }
  return out;
}

std::string Difference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
  if (got == want) return "";
  if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  const size_t at = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
  return "byte " + std::to_string(at) + ": " + std::to_string(got[at]) + " != " + std::to_string(want[at]);
}

class LifuFrames : public kavtest::CommandScanTest, public ::testing::WithParamInterface<Family> {
 protected:
  void OpenLine(uint8_t mode) {
    const Family &f = GetParam();
    if (f.pairs)
      OpenCamera<LifuModel>(f.product, 0, mode);
    else
      OpenCamera<sim::BulilModel>(f.product, 0, mode);
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
  }
};

// Catches taps or rows left interleaved, trailer samples lost or stale, a byte swap before the
// re-alignment (or none at 16 bits), rows lost, and the region cut from the wrong place.
TEST_P(LifuFrames, EveryPixelInItsPlaceAt16And8Bits) {
  const Family &f = GetParam();
  OpenLine(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  EXPECT_GE(GetKAVRINMemLength(handle), size_t{f.width} * f.height * 2 * 3);
  for (uint32_t bits : {16u, 8u}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, f.width, f.height), 0u);
    Image img;
    ASSERT_EQ(Single(img, size_t{f.width} * f.height * bits / 8), 0u) << GetKAVRINLastError();
    EXPECT_EQ((std::vector<uint32_t>{img.width, img.height, img.bits}), (std::vector<uint32_t>{f.width, f.height, bits}));
    EXPECT_EQ(Difference(img.bytes, WholeFrame(f, bits)), "");
  }
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 10, 48, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 48 * 8 * 2), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({600, 10, 48, 8}, 1, 16));
}

// Catches a cancelled or never-filled read delivered as a frame (0 with a zero-filled buffer).
TEST_P(LifuFrames, FailedReadsAreErrors) {
  OpenLine(SINGLE_MODE);
  ASSERT_NO_FATAL_FAILURE(ExpectFailedReadsAreErrors());
}

// Catches a stall of the image endpoint left halted by the polling reader (every later single
// frame failing until the program ends), a stalled read delivered as a frame (the halt
// cleared and the packet tried again), and either read writing past the announced length.
TEST_P(LifuFrames, StalledReadEndsAlone) {
  OpenLine(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 10, 48, 8), 0u);
  kavtest::ExpectStalledReadEndsAlone(*camera, handle, kavtest::Expected({600, 10, 48, 8}, 1, 16));
}

// Catches live frames left in the camera's tap order, and a dropped frame after a change
// answered as an error (or as a frame) instead of its byte count.
TEST_P(LifuFrames, LiveFramesAndTheDropAfterAChange) {
  const Family &f = GetParam();
  OpenLine(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, f.width, f.height), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  const size_t bytes = size_t{f.width} * f.height;
  const auto read = [&] { return kavtest::PollFrame([&] { return img.ReadApi(handle, false, bytes); }); };
  // The region just set is a change too: the first frame may go.
  uint32_t first = read();
  if (first == bytes) first = read();
  ASSERT_EQ(first, 0u);
  EXPECT_EQ(Difference(img.bytes, WholeFrame(f, 8)), "");
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3000), 0u);
  EXPECT_EQ(read(), bytes);
  ASSERT_EQ(read(), 0u);
  EXPECT_EQ(Difference(img.bytes, WholeFrame(f, 8)), "");
  StopKAVRINLive(handle);
}

INSTANTIATE_TEST_SUITE_P(Models, LifuFrames, ::testing::Values(kLifu, kBulil),
                         [](const ::testing::TestParamInfo<Family> &i) { return i.param.pairs ? "Lifu" : "Bulil"; });

}  // namespace
