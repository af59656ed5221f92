// KAVKUT's and KAVKEV's frames through the C API, found by the scan on their simulated
// cameras, which send every frame in the order of their read-out taps: single frames of
// windows in every layout with every pixel in its place, at 8 bits and binned with saturation;
// read-outs that fail; live frames with the frame dropped after a change and the GPS window.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/kut_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Image;
using kavtest::Region;

class KutFrames : public kavtest::CommandScanTest {
 protected:
  // These frames are tens of megabytes of full-width rows: on the scaled clock a loaded,
  // sanitised build needs more than the fixture's read time-out to move and re-order them.
  void OpenKut(uint8_t mode) {
    OpenCamera<sim::KutCameraModel>(0xC662, 0, mode);
    SetKAVRINSingleFrameTimeOut(handle, 5'000'000);
  }
  sim::KutModel &Kut() { return static_cast<sim::KutModel &>(*camera); }
  uint32_t ReadRegion(Region r, Image &img, uint32_t bits = 16) {
    EXPECT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
    return Single(img, size_t{r.w} * r.h * bits / 8);
  }
};

// Catches a layout chosen on the wrong side of the taps' meeting row, a section's rows taken
// from the wrong place, the columns of a group swapped, and 16-bit samples whose bytes are
// exchanged: windows in each layout read through the API with every pixel in its place (the
// frame number at the first bytes lies outside these regions).
TEST_F(KutFrames, SingleFramesInEveryLayout) {
  OpenKut(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  const Region regions[] = {
      {64, 100, 48, 128},    // one half
      {100, 4600, 40, 400},  // above the centre
      {100, 4700, 40, 300},  // below the centre
      {100, 4648, 40, 400},  // centred
      {13900, 9568, 68, 128},  // the sensor's last rows and columns
  };
  for (const Region &r : regions) {
    SCOPED_TRACE(::testing::Message() << r.x << " " << r.y << " " << r.w << " x " << r.h);
    Image img;
    ASSERT_EQ(ReadRegion(r, img), 0u);
    EXPECT_EQ(img, Expected(r, 1, 16));
  }
}

// Catches 8-bit frames taken from the wrong byte of the camera's samples, and a binning that
// wraps instead of saturating or bins other rows than the window's.
TEST_F(KutFrames, EightBitsAndSaturatingBinning) {
  OpenKut(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  Image img;
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(ReadRegion({200, 3000, 48, 128}, img, 8), 0u);
  EXPECT_EQ(img, kavtest::Expected8({200, 3000, 48, 128}));
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(ReadRegion({100, 1500, 24, 64}, img), 0u);
  const Image want = Expected({200, 3000, 48, 128}, 2, 16);
  EXPECT_EQ(img, want);
  // Far from the origin the samples are large: some of the sums must saturate.
  size_t saturated = 0;
  for (size_t i = 0; i + 1 < want.bytes.size(); i += 2) saturated += want.bytes[i] == 0xFF && want.bytes[i + 1] == 0xFF;
  EXPECT_GT(saturated, 0u);
}

// Catches a read-out that timed out or was cancelled answered as a frame (zeros or a part of
// one): the API's read answers an error with a last error.
TEST_F(KutFrames, FailedReadOutsAreErrors) {
  OpenKut(SINGLE_MODE);
  camera->set_fill_rate(0);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 1000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 128), 0u);
  Image img;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  EXPECT_EQ(img.ReadApi(handle, true, 64 * 128 * 2), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  EXPECT_EQ(img.ReadApi(handle, true, 64 * 128 * 2), KAVRIN_ERROR);
}

// Catches a frame of the old settings delivered after a change, or dropped with an error
// instead of its length, and a next frame that is not delivered.
TEST_F(KutFrames, LiveDropsOneFrameAfterAChange) {
  OpenKut(LIVE_MODE);
  const Region r{64, 200, 48, 128};
  ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  const auto read = [&] { return kavtest::PollFrame([&] { return img.ReadApi(handle, false, r.w * r.h); }); };
  // The window's change is still flagged: its first frame is dropped.
  EXPECT_EQ(read(), 13968u * 128);
  ASSERT_EQ(read(), 0u);
  EXPECT_EQ(img, kavtest::Expected8(r));
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3000), 0u);
  EXPECT_EQ(read(), 13968u * 128);
  ASSERT_EQ(read(), 0u);
  EXPECT_EQ(img, kavtest::Expected8(r));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// The stamp block the camera writes behind its frame number: the GPS header, then the
// receiver's text with its marker and length `length`.
std::vector<uint8_t> Stamp(uint32_t length, const std::string &text) {
  GPSHeaderFields g{};
  g.seqNumber = 7;
  std::vector<uint8_t> block = sim::GpsHeaderBytes(g);
  block.resize(100, 0);
  const uint8_t head[8] = {0x11, 0x22, 0x33, 0x66, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                           uint8_t(length)};
  block.insert(block.end(), head, head + 8);
  block.insert(block.end(), text.begin(), text.end());
  block.resize(512, 0);
  return block;
}

// Catches the stamp block re-ordered with the pixels or not put over the image's start, the
// receiver text logged past its length or without its unprintable bytes escaped, and a
// length near 2^32 (whose sum with the position wraps in 32 bits) read past the block.
TEST_F(KutFrames, LiveGpsWindowAndReceiverText) {
  OpenKut(LIVE_MODE);
  const Region r{64, 200, 48, 128};
  ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  struct Case {
    uint32_t length;
    const char *line;
  };
  for (const Case &c : {Case{6, "raw data $GP\\x01\\x0aX"}, Case{0xFFFFFFF8u, "beyond the block"}}) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> stamp = Stamp(c.length, std::string("$GP\x01\nXYZ", 9));
    Kut().set_stamp(stamp);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    kavtest::LogCapture log;
    Image img;
    uint32_t got = 0;
    for (int i = 0; i < 4 && (got = kavtest::PollFrame([&] { return img.ReadApi(handle, false, r.w * r.h); })) != 0; ++i) {
    }
    ASSERT_EQ(got, 0u);
    EXPECT_EQ(std::vector<uint8_t>(img.bytes.begin(), img.bytes.begin() + 512), stamp);
    EXPECT_EQ(kavtest::CountLines(log, c.line), 1u);
    EXPECT_EQ(kavtest::CountLines(log, "XYZ"), 0u);
    EXPECT_EQ(StopKAVRINLive(handle), 0u);
  }
}

// KAVKEV's single frame with its halves put back and the binned read mode's width. Its two
// taps split every row alike, so windows of any height are read: catches the four-tap
// layouts' bound of 128 rows applied to this camera (a 48-row window refused), and a window
// with no rows taken.
TEST_F(KutFrames, KevTwoTapsInBothReadModes) {
  OpenCamera<sim::KevCameraModel>(0xC812, 0, SINGLE_MODE, 1);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  Image img;
  const Region regions[] = {
      {9800, 6400, 88, 200},  // the sensor's last columns
      {100, 3000, 64, 48},    // fewer rows than KAVKUT's layouts need
      {2000, 6607, 16, 1},    // one row, the last
  };
  for (const Region &r : regions) {
    SCOPED_TRACE(::testing::Message() << r.x << " " << r.y << " " << r.w << " x " << r.h);
    ASSERT_EQ(ReadRegion(r, img), 0u);
    EXPECT_EQ(img, Expected(r, 1, 16));
  }
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 100, 64, 0), KAVRIN_ERROR);  // refused before the camera
  EXPECT_STREQ(GetKAVRINLastError(), "region of 64x0 pixels is empty");
  uint32_t w = 0, h = 0, bits = 0;
  double cw = 0, ch = 0, pw = 0, ph = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &w, &h, &pw, &ph, &bits), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{9888, 6608}));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SensorChamberCycle_PUMP, 1), 0u);
  EXPECT_EQ(camera->blocks().back(), kavtest::B({0xAE, 3}));
}

}  // namespace
