// KAVMOMU's frames through the C API, found by the scan on its simulated camera, which sends
// every row (plain) or pair of rows (Pro) in the order of its eight read-out channels from
// image endpoint 0x82: single frames of the plain and Pro cameras with every sample in its
// place (the Pro's 16-bit samples in the host's order), the plain camera's whole frame, the
// GPS block, read-outs that fail, live frames with the drop after a change, and the GPS
// unit's rows with the receiver's text block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cameras/momu/kavmomu.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/momu_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using sim::MomuCameraModel;

constexpr uint16_t kPlain = 0x6061, kPro = 0x6063;
constexpr uint32_t kW = 7936;

// The region x, y, w x h the host must deliver at `bits`.
std::vector<uint8_t> Region(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bits) {
  std::vector<uint8_t> out(size_t{w} * h * bits / 8);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      kavtest::PutSample(out, size_t{r} * w + c, MomuCameraModel::Sample(y + r, x + c, bits), bits);
  return out;
}

class MomuFrames : public kavtest::CommandFramesTest {
 protected:
  // The plain camera answers hardware version `version`.
  void OpenMomu(uint16_t product, uint8_t stream, uint8_t version = 1) {
    momu = std::make_shared<MomuCameraModel>(product == kPro);
    momu->set_status_page(6, {version});
    Plug(product, momu);
    Open(stream);
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  }
  // The bulk reads the camera saw, by endpoint.
  size_t BulkReads(uint8_t endpoint) const {
    size_t n = 0;
    for (const sim::LogEntry &e : sim::bus().log(device)) n += e.op == sim::Op::Bulk && e.endpoint == endpoint;
    return n;
  }
  std::shared_ptr<MomuCameraModel> momu;
};

// Catches rows left in channel order, the plain camera's block order wrong, Pro rows taken
// one by one (or plain rows in pairs), the Pro's odd last row moved, a byte swap of the Pro's
// 16-bit samples (or none of the plain camera's), a region cut from the wrong rows of the
// hardware window, and frames read from another endpoint than the camera's.
class MomuSamples : public MomuFrames, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(MomuSamples, EverySampleInItsPlace) {
  struct Region4 {
    uint32_t x, y, w, h;
  };
  OpenMomu(GetParam(), SINGLE_MODE);
  for (uint32_t bits : {16u, 8u}) {
    for (const Region4 &r : {Region4{0, 10, kW, 3}, Region4{1000, 333, 64, 4}}) {
      SCOPED_TRACE(::testing::Message() << "bits " << bits << " region " << r.x << " " << r.y << " " << r.w << " x "
                                        << r.h);
      ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
      ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
      Image img;
      ASSERT_EQ(Single(img, size_t{r.w} * r.h * bits / 8), 0u);
      EXPECT_EQ((std::vector<uint32_t>{img.width, img.height, img.bits}), (std::vector<uint32_t>{r.w, r.h, bits}));
      EXPECT_EQ(kavtest::FirstDifference(img.bytes, Region(r.x, r.y, r.w, r.h, bits)), "");
    }
  }
  // The frame memory is read on the camera's image endpoint only.
  EXPECT_GT(BulkReads(MomuCameraModel::kEndpoint), 0u);
  EXPECT_EQ(BulkReads(0x81), 0u);
}

// Catches a stall of image endpoint 0x82 left halted (the read-out clearing 0x81, or nothing),
// so that every later single frame fails until the program ends, a stalled read delivered
// as a frame, and either read writing past the announced length.
TEST_P(MomuSamples, StalledReadEndsAlone) {
  OpenMomu(GetParam(), SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 1000, 333, 64, 4), 0u);
  kavtest::ExpectStalledReadEndsAlone(*momu, handle, Image{64, 4, 16, 1, Region(1000, 333, 64, 4, 16)});
}

INSTANTIATE_TEST_SUITE_P(PlainAndPro, MomuSamples, ::testing::Values(kPlain, kPro),
                         [](const ::testing::TestParamInfo<uint16_t> &i) {
                           return std::string(i.param == kPro ? "Pro" : "Plain");
                         });

// Catches a window sent by a plain camera of the first hardware version, and its rows cut
// on the host from the wrong start of the whole frame.
TEST_F(MomuFrames, PlainCameraOfTheFirstVersionSendsTheWholeFrame) {
  OpenMomu(kPlain, SINGLE_MODE, 0);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 3000, 48, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 48 * 8 * 2), 0u);
  EXPECT_EQ(momu->frame_rows(), 6134u);
  EXPECT_EQ(kavtest::FirstDifference(img.bytes, Region(64, 3000, 48, 8, 16)), "");
}

// Catches the GPS block left where the re-order moved it, or cut short; on the plain camera
// the block is byte-swapped in pairs like the samples it lies over, on the Pro it is not.
class MomuGps : public MomuFrames, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(MomuGps, BlockAtTheSingleFramesStart) {
  const uint16_t product = GetParam();
  OpenMomu(product, SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  GPSHeaderFields gps{};
  gps.seqNumber = 0x01020304;
  gps.width = 7936;
  gps.start_flag = 51;
  momu->set_gps(gps);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, kW, 2), 0u);
  Image img;
  ASSERT_EQ(Single(img, size_t{kW} * 2 * 2), 0u);
  const std::vector<uint8_t> raw = momu->frame();
  // The samples the number and the header took the place of are re-ordered like any other
  // (in the host's byte order), then the 512 bytes behind the number go over the start, byte-
  // swapped in pairs on the plain camera like the samples they lie over.
  constexpr uint32_t kPlainBlocks[8] = {7, 6, 3, 2, 0, 4, 5, 1};
  std::vector<uint8_t> want = Region(0, 0, kW, 2, 16);
  for (uint32_t i = 0; i < 24; ++i) {
    const uint32_t at = product == kPro ? (i % 16) * 992 + i / 16 : kPlainBlocks[i % 8] * 992 + i / 8;
    const uint16_t sample = product == kPro ? raw[2 * i] | raw[2 * i + 1] << 8 : raw[2 * i] << 8 | raw[2 * i + 1];
    kavtest::PutSample(want, at, sample, 16);
  }
  for (size_t i = 0; i < 512; i += 2) {
    want[i] = raw[4 + i + (product == kPlain ? 1 : 0)];
    want[i + 1] = raw[4 + i + (product == kPlain ? 0 : 1)];
  }
  EXPECT_EQ(kavtest::FirstDifference(img.bytes, want), "");
}

INSTANTIATE_TEST_SUITE_P(PlainAndPro, MomuGps, ::testing::Values(kPlain, kPro),
                         [](const ::testing::TestParamInfo<uint16_t> &i) {
                           return std::string(i.param == kPro ? "Pro" : "Plain");
                         });

// Catches the receiver's state not checked on a frame's header: an unlocked receiver, a
// missing pulse per second and an exposure the stamps put 100 ms off the setting are
// reported, a locked one on time is not; the frame is delivered either way.
TEST_F(MomuFrames, GpsErrorLinesOfTheHeader) {
  OpenMomu(kPro, SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 2), 0u);
  gl_msgEnable = true;
  struct Case {
    uint8_t start_flag;
    uint32_t clock;
    uint32_t end_sec;
    std::vector<std::string> lines;
  };
  // The exposure is 2 ms: stamps 2 ms apart are on time, 1 s apart are not.
  for (const Case &c : {Case{51, 1, 0, {}},
                        Case{48, 10000500, 1, {"ERROR : NOT LOCKED", "ERROR : Missing PPS Signal",
                                               "ERROR : Exposure error exceed 100ms"}}}) {
    SCOPED_TRACE(int(c.start_flag));
    GPSHeaderFields gps{};
    gps.start_flag = c.start_flag;
    gps.mac_clock = c.clock;
    gps.end_sec = c.end_sec;
    gps.end_us = c.end_sec == 0 ? 20000 : 0;  // 0.1 us counts
    momu->set_gps(gps);
    kavtest::LogCapture log;
    Image img;
    ASSERT_EQ(Single(img, 64 * 2 * 2), 0u);
    for (const char *line : {"ERROR : NOT LOCKED", "ERROR : Missing PPS Signal", "ERROR : Exposure error exceed 100ms"}) {
      const bool want = std::find(c.lines.begin(), c.lines.end(), line) != c.lines.end();
      EXPECT_EQ(kavtest::CountLines(log, line) > 0, want) << line;
    }
  }
  gl_msgEnable = false;
}

// Catches the Pro's 16-bit live samples byte-swapped, and a live depth change that leaves the
// reader parsing frames of the old size.
TEST_F(MomuFrames, ProLiveSixteenBitSamplesUnswapped) {
  OpenMomu(kPro, LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  const std::vector<uint8_t> want = Region(64, 32, 48, 8, 16);
  // Frames of the old depth may still be queued, and the first after the change is dropped.
  Image img;
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i)
    seen = kavtest::PollFrame([&] { return img.ReadApi(handle, false, want.size()); }) == 0 && img.bytes == want;
  EXPECT_TRUE(seen);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a read-out that never filled or was cancelled answered with a frame.
TEST_F(MomuFrames, FailedReadsAreErrors) {
  OpenMomu(kPro, SINGLE_MODE);
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectUnfilledAndCancelledReadsFail(*momu, handle));
}

// Catches a frame after a settings change delivered (or answered 0 with nothing delivered),
// the dropped frame not answering its byte count, live frames read from another endpoint,
// and the Pro's 8-bit rows out of order.
TEST_F(MomuFrames, LiveDropAfterAChangeAnswersItsByteCount) {
  OpenMomu(kPro, LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const std::vector<uint8_t> want = Region(64, 32, 48, 8, 8);
  // After the region, then after a gain change: the first frame answers the length of the
  // camera's frame (8 rows of 7936) and is not delivered, the next one is.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Image img;
    EXPECT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8); }), kW * 8);
    ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8); }), 0u);
    EXPECT_EQ(img.bytes, want);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 40), 0u);
  }
  EXPECT_GT(BulkReads(MomuCameraModel::kEndpoint), 0u);
  EXPECT_EQ(BulkReads(0x81), 0u);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// The GPS unit's stamp block with the receiver's text: the marker at `at`, the length, the text.
std::vector<uint8_t> StampWithText(size_t at, uint32_t length, const std::string &text) {
  std::vector<uint8_t> block = sim::GpsHeaderBytes(GPSHeaderFields{});
  block.resize(at, 0);
  for (uint8_t b : {uint8_t(0x11), uint8_t(0x22), uint8_t(0x33), uint8_t(0x66), uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                    uint8_t(length)})
    block.push_back(b);
  block.insert(block.end(), text.begin(), text.end());
  return block;
}

// Catches the GPS unit's rows left out of the live image (or written past it), the
// receiver's text not logged, and a length from the frame that wraps the bound in 32 bits
// (or runs past the block) printed.
TEST_F(MomuFrames, LiveGpsRowsAndTheReceiversText) {
  OpenMomu(kPro, LIVE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 2, 128, 12), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  gl_msgEnable = true;
  struct Case {
    uint32_t length;
    bool logged;
  };
  const std::string text = "$GPRMC,123519,A,4807.038,N";
  for (const Case c : {Case{uint32_t(text.size()), true}, Case{0xFFFFFFF8u, false}, Case{1000, false}}) {
    SCOPED_TRACE(c.length);
    momu->set_stamp(StampWithText(100, c.length, text));
    const std::vector<uint8_t> raw = momu->frame();
    kavtest::LogCapture log;
    Image img;
    // Frames made before the new stamp may still be queued, and a frame after a change is
    // dropped: read until one carries the new stamp.
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
      log.clear();  // the lines of the frame read last only
      const uint32_t got = kavtest::PollFrame([&] { return img.ReadApi(handle, false, 128 * 12); });
      if (got != 0) continue;
      seen = std::equal(raw.begin() + 4, raw.begin() + 516, img.bytes.begin());
    }
    ASSERT_TRUE(seen);
    // Whatever the region, the image starts with the GPS unit's 11 rows of the frame as the
    // host re-ordered it (as far as the image reaches): the stamp's bytes went where the
    // Pro's first row pair sends them, the block then over the start.
    std::vector<uint8_t> frame = Region(0, 2, kW, 12, 8);
    for (size_t i = 0; i < 516; ++i) frame[(i % 16) * 992 + i / 16] = raw[i];
    std::copy(raw.begin() + 4, raw.begin() + 516, frame.begin());
    EXPECT_EQ(kavtest::FirstDifference(img.bytes, std::vector<uint8_t>(frame.begin(), frame.begin() + 128 * 12)), "");
    EXPECT_EQ(kavtest::CountLines(log, text) > 0, c.logged);
  }
  gl_msgEnable = false;
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
