// KAVSISEPRO's frames through the C API, found by the scan on its simulated camera, whose
// parallel outputs send every row (a pair of rows in the 2 x 2 modes) in groups of
// consecutive pixels: single frames with every pixel in its place in each kind of read mode
// at 8 and 16 bits, the GPS header at the frame's start, read-outs that fail, and live frames
// with the 12-bit restart and the frame dropped after a change answering its byte count.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cameras/sisepro/kavsisepro.h"
#include "kavrin.h"
#include "sim/usb3/sisepro_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using kavtest::LogCapture;
using sim::SiseProModel;

constexpr uint16_t kProduct = 0x4043;

using Mode = SiseProModel::Mode;
constexpr const Mode *kModes = SiseProModel::kModes;

// Rows [y, y + h) of mode `m`'s image at `bits` as the host must deliver them when the camera
// sent exactly those rows: every pixel in its place, the camera's 4-byte frame number and
// the `stamp` behind it over the pixels whose raw bytes they took (raw pixel g x N + k of the
// first unit is the unit's pixel P(k) x G + g, P reversing the octets at 16 bits).
std::vector<uint8_t> Rows(uint32_t m, uint32_t bits, uint32_t y, uint32_t h, const std::vector<uint8_t> &stamp = {}) {
  const Mode &mode = kModes[m];
  const uint32_t w = mode.width, bytes = bits / 8;
  std::vector<uint8_t> out(size_t{w} * h * bytes);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) kavtest::PutSample(out, size_t{r} * w + c, SiseProModel::Sample(y + r, c, bits), bits);
  std::vector<uint8_t> raw(std::begin(SiseProModel::kFrameNumber), std::end(SiseProModel::kFrameNumber));
  raw.insert(raw.end(), stamp.begin(), stamp.end());
  for (uint32_t p = 0; p < raw.size() / bytes; ++p) {
    const uint32_t g = p / mode.per_group, k = p % mode.per_group;
    const uint32_t block = bits == 8 ? k : (mode.per_group / 8 - 1 - k / 8) * 8 + k % 8;
    const uint32_t q = block * mode.groups + g;
    kavtest::PutSample(out, q, bits == 8 ? raw[p] : raw[2 * p] << 8 | raw[2 * p + 1], bits);
  }
  return out;
}

class SiseProFrames : public kavtest::CommandScanTest {
 protected:
  void OpenSisePro(uint8_t stream, uint32_t read_mode, uint8_t version) {
    OpenCamera<SiseProModel>(kProduct, 0, stream, static_cast<int>(read_mode),
                             [version](SiseProModel &m) { m.set_version(version); });
    pro = std::static_pointer_cast<SiseProModel>(camera);
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
  }
  std::shared_ptr<SiseProModel> pro;
};

// Catches a unit re-ordered by another mode's groups or with the octets not reversed at 16
// bits (or reversed at 8), the second row of a 2 x 2 unit taken from the first, a byte swap
// before the re-order, rows the camera did not send, and a region from an odd row of a 2 x 2
// mode that loses its first row to the row pairs.
TEST_F(SiseProFrames, EveryPixelInItsPlaceInEachKindOfReadMode) {
  struct Case {
    uint32_t mode;
    uint32_t y, h;
    uint32_t sent_first, sent_rows;  // the rows the camera sends for it
  };
  OpenSisePro(SINGLE_MODE, 0, 3);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  for (const Case c : {Case{0, 7, 3, 7, 3}, Case{3, 11, 2, 11, 2}, Case{4, 5, 4, 4, 6}, Case{7, 8, 3, 8, 4}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    // A read mode reaches the camera with the initialisation.
    ASSERT_EQ(SetKAVRINReadMode(handle, c.mode), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    const uint32_t w = kModes[c.mode].width;
    for (uint32_t bits : {16u, 8u}) {
      SCOPED_TRACE(bits);
      ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
      ASSERT_EQ(SetKAVRINResolution(handle, 0, c.y, w, c.h), 0u);
      EXPECT_EQ((std::vector<uint32_t>{pro->sent().first, pro->sent().count}),
                (std::vector<uint32_t>{c.sent_first, c.sent_rows}));
      Image img;
      ASSERT_EQ(Single(img, size_t{w} * c.h * bits / 8), 0u) << GetKAVRINLastError();
      EXPECT_EQ((std::vector<uint32_t>{img.width, img.height, img.bits}), (std::vector<uint32_t>{w, c.h, bits}));
      const std::vector<uint8_t> sent = Rows(c.mode, bits, c.sent_first, c.sent_rows);
      const size_t row = size_t{w} * bits / 8, skip = (c.y - c.sent_first) * row;
      EXPECT_EQ(kavtest::FirstDifference(img.bytes, std::vector<uint8_t>(sent.begin() + skip, sent.begin() + skip + c.h * row)), "");
    }
  }
}

// Catches a region cut from the wrong rows of a camera that sends every row (version 0), or
// the row window sent to it.
TEST_F(SiseProFrames, VersionZeroSendsEveryRow) {
  OpenSisePro(SINGLE_MODE, 0, 0);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 32, 48, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 48 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({600, 32, 48, 8}, 1, 16));
  const SiseProModel::Sent sent = pro->sent();
  EXPECT_EQ((std::vector<uint32_t>{sent.first, sent.count}), (std::vector<uint32_t>{0, 4118}));
}

// Catches a header re-ordered or byte-swapped with the pixels, pixels after the moved block
// out of place, and the checks of the header missing.
TEST_F(SiseProFrames, GpsHeaderAtTheFrameStart) {
  OpenSisePro(SINGLE_MODE, 3, 2);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 8192, 2), 0u);
  GPSHeaderFields g{};
  g.seqNumber = 0x01020304;
  g.start_flag = 50;  // not locked
  g.start_sec = g.end_sec = 900000000;
  g.start_us = 1000;
  g.end_us = 1000 + 2000 * 10;
  g.mac_clock = 10000000;
  pro->set_gps(g);
  LogCapture log;
  Image img;
  ASSERT_EQ(Single(img, 8192 * 2 * 2), 0u);
  EXPECT_EQ(std::vector<uint8_t>(img.bytes.begin(), img.bytes.begin() + 44), sim::GpsHeaderBytes(g));
  // The camera wrote the header over raw pixels 2-23; after the 512 bytes moved to the start
  // every pixel is in its place.
  EXPECT_EQ(kavtest::FirstDifference(img.bytes, Rows(3, 16, 0, 2, sim::GpsHeaderBytes(g)), 512), "");
  EXPECT_EQ(kavtest::CountLines(log, "KAVSISEPROPixelReAlignment|GPS|ERROR : NOT LOCKED"), 1u);
}

// Catches a read-out that timed out or failed delivered as a cleared frame with success.
TEST_F(SiseProFrames, FailedReadsEndInAnError) {
  OpenSisePro(SINGLE_MODE, 0, 1);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  ExpectFailedReadsAreErrors();
}

// Catches live frames not put in order, a 16-bit setting that does not stream 12 bits in
// 16-bit samples (or restarts the reader for every frame), and a frame dropped after a change
// answered as 0 with a stale image or as an error instead of its byte count.
TEST_F(SiseProFrames, LiveRestartAndDroppedFrame) {
  OpenSisePro(LIVE_MODE, 4, 3);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 6, 2048, 4), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  const size_t bytes8 = 2048 * 4;
  const auto read = [&](size_t n) { return kavtest::PollFrame([&] { return img.ReadApi(handle, false, n); }); };
  // The first frame after the region was set is dropped.
  EXPECT_EQ(read(bytes8), bytes8);
  ASSERT_EQ(read(bytes8), 0u);
  EXPECT_EQ(kavtest::FirstDifference(img.bytes, Rows(4, 8, 6, 4)), "");
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3000), 0u);
  EXPECT_EQ(read(bytes8), bytes8);
  ASSERT_EQ(read(bytes8), 0u);
  EXPECT_EQ(kavtest::FirstDifference(img.bytes, Rows(4, 8, 6, 4)), "");

  LogCapture log;
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  for (int i = 0; i < 3; ++i) {
    const uint32_t r = read(bytes8 * 2);
    if (r == bytes8 * 2) continue;  // the frame dropped after the depth change
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(kavtest::FirstDifference(img.bytes, Rows(4, 16, 6, 4)), "");
  }
  EXPECT_EQ(pro->frame_bits(), 16u);
  EXPECT_EQ(kavtest::CountLines(log, "reader started again"), 1u);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
