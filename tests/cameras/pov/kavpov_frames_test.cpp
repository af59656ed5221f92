// The V22-window cameras' frames through the C API, found by the scan on their simulated
// cameras: single frames out of the DDR memory with the region cut below the blank lines
// at 16 and 8 bits and binned, KAVTUB's samples in camera order, read-outs that fail, and
// live frames prepared again for a new chip output with the GPS rows over the image's start.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/pov_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using kavtest::LogCapture;

constexpr uint16_t kPov = 0xC531, kTub = 0xC488, kFubPro = 0x0345;

class V22Frames : public kavtest::CommandScanTest {
 protected:
  template <class M>
  void OpenV22(uint16_t product, uint8_t mode) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera<M>(product, 0, mode));
    pov = std::static_pointer_cast<sim::PovModel>(camera);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  }
  uint32_t Live(Image &img, size_t bytes) {
    return kavtest::PollFrame([&] { return img.ReadApi(handle, false, bytes); });
  }
  std::shared_ptr<sim::PovModel> pov;
};

// Catches the region cut from the blank lines instead of below them, the region cut from the
// window's aligned first line instead of the line asked for (the camera starts at the aligned
// one, the request's lines lie 8 lines above it), a byte swap missing at 16 bits or done at 8,
// and software binning of the wrong rows.
TEST_F(V22Frames, PovSingleFramesBelowTheBlankLines) {
  OpenV22<sim::PovCameraModel>(kPov, SINGLE_MODE);
  Image img;
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 0, 64, 16), 0u);
  ASSERT_EQ(Single(img, 64 * 16 * 2), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({8, 64, 64, 16}, 1, 16));
  // Line 200 asked: the camera's window starts at 208, its first 64 lines those above line
  // 208 of the image; the image's line 200 is the sensor's line 264.
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 200, 64, 16), 0u);
  EXPECT_EQ((std::vector<uint32_t>{pov->first_row(), pov->frame_rows()}), (std::vector<uint32_t>{208, 80}));
  ASSERT_EQ(Single(img, 64 * 16 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, 264, 64, 16}, 1, 16));
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 0, 64, 16), 0u);
  ASSERT_EQ(Single(img, 64 * 16), 0u);
  EXPECT_EQ(img, kavtest::Expected8({8, 64, 64, 16}));
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 0, 32, 8), 0u);
  ASSERT_EQ(Single(img, 32 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, 64, 64, 16}, 2, 16));
}

// Catches KAVTUB's samples swapped over USB 3 although the camera sends them in the host's
// order, and its unaligned window start.
TEST_F(V22Frames, TubSamplesInCameraOrder) {
  OpenV22<sim::TubCameraModel>(kTub, SINGLE_MODE);
  Image img;
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 200, 64, 16), 0u);
  EXPECT_EQ((std::vector<uint32_t>{pov->first_row(), pov->frame_rows()}), (std::vector<uint32_t>{200, 80}));
  ASSERT_EQ(Single(img, 64 * 16 * 2), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({8, 264, 64, 16}, 1, 16));
}

// Catches a width the camera's window widened to its step delivered at the window's width
// or sheared, and the columns of another start.
TEST_F(V22Frames, FubProDeliversTheWidthAsked) {
  OpenV22<sim::FubProCameraModel>(kFubPro, SINGLE_MODE);
  Image img;
  ASSERT_EQ(SetKAVRINResolution(handle, 96, 200, 61, 10), 0u);
  EXPECT_EQ((std::vector<uint32_t>{pov->first_column(), pov->first_row(), pov->frame_rows()}),
            (std::vector<uint32_t>{96, 200, 10}));
  ASSERT_EQ(Single(img, 61 * 10 * 2), 0u) << GetKAVRINLastError();
  // The camera's window starts at the region: its frame number takes the first two pixels.
  Image want = kavtest::Expected({96, 200, 61, 10}, 1, 16);
  const uint8_t *n = sim::PovModel::kFrameNumber;
  for (size_t i = 0; i < 4; ++i) want.bytes[i] = n[i ^ 1];
  EXPECT_EQ(img, want);
}

// Catches a stall of the image endpoint left halted by the frame memory's read-out (every
// later single frame failing until the program ends), a stalled read delivered as a frame,
// and either read writing past the announced length.
TEST_F(V22Frames, TubStalledReadEndsAlone) {
  OpenV22<sim::TubCameraModel>(kTub, SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 200, 64, 16), 0u);
  kavtest::ExpectStalledReadEndsAlone(*pov, handle, kavtest::Expected({8, 264, 64, 16}, 1, 16));
}

// Catches a DDR read that timed out, failed or was cancelled delivered as a good frame.
TEST_F(V22Frames, FailedReadsAreErrors) {
  OpenV22<sim::PovCameraModel>(kPov, SINGLE_MODE);
  ExpectFailedReadsAreErrors();
}

// Catches a reader left on the old frame length after a region change (frames of the old
// length delivered as the new region, or none at all), and an exposure change that drops a
// frame of a camera that drops none.
TEST_F(V22Frames, PovLiveFramesFollowTheRegion) {
  OpenV22<sim::PovCameraModel>(kPov, LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 0, 64, 16), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(Live(img, 64 * 16), 0u);
  EXPECT_EQ(img, kavtest::Expected8({8, 64, 64, 16}));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 0, 64, 32), 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Live(img, 64 * 32), 0u);
    EXPECT_EQ(img, kavtest::Expected8({8, 64, 64, 32}));
  }
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3000), 0u);
  LogCapture log;
  ASSERT_EQ(Live(img, 64 * 32), 0u);
  EXPECT_EQ(kavtest::CountLines(log, "SKIP one frame"), 0u);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a packed frame of the hidden read mode 7 unpacked, swapped, narrowed or refused as
// a short frame, a reader left on whole rows when the depth that packs them came in live, and
// 8-bit frames of that mode taken as packed.
TEST_F(V22Frames, PovPackedLiveFramesOfReadModeSeven) {
  OpenV22<sim::PovCameraModel>(kPov, LIVE_MODE);
  ASSERT_EQ(SetKAVRINReadMode(handle, 7), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 5328, 64), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(Live(img, 5328 * 64), 0u);
  EXPECT_EQ(img, kavtest::Expected8({0, 64, 5328, 64}));
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  const std::vector<uint8_t> frame = pov->frame();
  // The camera's rows of (5336 / 4) x 3 words: more than the image the sizes describe.
  ASSERT_EQ(frame.size(), size_t{5336} / 4 * 3 * 2 * pov->frame_rows());
  const size_t image = size_t{5328} * 64 * 2;
  ASSERT_GT(frame.size(), image);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Live(img, image), 0u);
    EXPECT_EQ((std::vector<uint32_t>{img.width, img.height, img.bits}), (std::vector<uint32_t>{5328, 64, 16}));
    EXPECT_TRUE(img.bytes == std::vector<uint8_t>(frame.begin(), frame.begin() + image));
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches the GPS rows taken from the frame's first byte (the frame number) instead of
// behind it, rows written past the delivered image, the three checks missing or reported
// when they hold, and a receiver text logged past the header block or not logged at all.
TEST_F(V22Frames, PovLiveGpsRowsAndTheirChecks) {
  OpenV22<sim::PovCameraModel>(kPov, LIVE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  for (uint16_t reg : {142, 39, 56, 35}) EXPECT_EQ(pov->fpga(reg), 1) << reg;
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 5328, 16), 0u);
  // Locked, with the pulse, 2 ms between the stamps as set.
  const GPSHeaderFields good{.seqNumber = 7, .tempNumber = 0, .width = 0, .height = 0, .latitude = 0, .longitude = 0,
                             .start_flag = kGPSLockedFlag, .start_sec = 900000000, .start_us = 1000, .end_flag = 0,
                             .end_sec = 900000000, .end_us = 1000 + 2000 * 10, .now_flag = 0, .now_sec = 0,
                             .now_us = 0, .mac_clock = 10000000};
  struct Case {
    const char *name;
    void (*spoil)(GPSHeaderFields &);
    const char *error;
    uint32_t text_length;
  };
  const Case cases[] = {
      {"good", [](GPSHeaderFields &) {}, nullptr, 12},
      {"not locked", [](GPSHeaderFields &g) { g.start_flag = 50; }, "ERROR : NOT LOCKED", 12},
      {"no pulse", [](GPSHeaderFields &g) { g.mac_clock = kGPSNoPulseClock; }, "ERROR : Missing PPS Signal", 12},
      {"exposure off", [](GPSHeaderFields &g) { g.end_sec += 1; }, "ERROR : Exposure error exceed 100ms", 12},
      // A length far past the header block: only what the block holds is logged.
      {"text too long", [](GPSHeaderFields &) {}, nullptr, 0xFFFFFFF0u},
  };
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GPSHeaderFields g = good;
    c.spoil(g);
    std::vector<uint8_t> block = sim::GpsHeaderBytes(g);
    block.resize(100, 0);
    const std::vector<uint8_t> text = {'$', 'G', 'P', 'R', 'M', 'C', ',', '1', '2', '3', '4', '5'};
    const uint32_t n = c.text_length;
    block.insert(block.end(), {0x11, 0x22, 0x33, 0x66, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    block.insert(block.end(), text.begin(), text.end());
    pov->set_gps(block);
    // The frame the camera sends now; the image gets its bytes from byte 4 on.
    const std::vector<uint8_t> frame = pov->frame();
    const std::vector<uint8_t> header(frame.begin() + 4, frame.begin() + 48);
    Image img;
    // Frames the camera sent before the new block may still be queued.
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(Live(img, 5328 * 16), 0u);
      if (std::vector<uint8_t>(img.bytes.begin(), img.bytes.begin() + 44) == header) break;
    }
    LogCapture log;
    ASSERT_EQ(Live(img, 5328 * 16), 0u);
    const size_t rows = 5336 * 11;
    ASSERT_EQ(img.bytes.size(), 5328u * 16);
    EXPECT_EQ(std::vector<uint8_t>(img.bytes.begin(), img.bytes.begin() + rows),
              std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 4 + rows));
    const Image plain = kavtest::Expected8({0, 64, 5328, 16});
    EXPECT_EQ(std::vector<uint8_t>(img.bytes.begin() + rows, img.bytes.end()),
              std::vector<uint8_t>(plain.bytes.begin() + rows, plain.bytes.end()));
    for (const char *e : {"ERROR : NOT LOCKED", "ERROR : Missing PPS Signal", "ERROR : Exposure error exceed 100ms"})
      EXPECT_EQ(kavtest::CountLines(log, std::string("KAVRIN|KAVPOV.CPP|GetLiveFrame|GPS|") + e),
                c.error != nullptr && std::string(c.error) == e ? 1u : 0u)
          << e;
    EXPECT_EQ(kavtest::CountLines(log, "$GPRMC,12345"), 1u);
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
