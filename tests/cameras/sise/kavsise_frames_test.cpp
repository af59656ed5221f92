// KAVSISE's frames through the C API, found by the scan on its simulated camera, which sends
// every row with its columns interleaved in eight groups: single frames with every pixel in
// its place at 8 and 16 bits, the GPS header at the frame's start and its checks, read-outs
// that fail, and live frames with the reader restarted only for a new chip output.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cameras/sise/sise_live.h"
#include "kavrin.h"
#include "sim/usb3/sise_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using kavtest::LogCapture;
using sim::SiseModel;

constexpr uint16_t kProduct = 0x4041;
constexpr uint32_t kW = 4096, kH = 4118;

// The whole frame the host must deliver at `bits`: every column in order, the camera's frame
// number over the pixels it takes the place of (raw bytes 0-3: columns 0 and 512 at 16
// bits, 0, 512, 1024 and 1536 at 8).
std::vector<uint8_t> WholeFrame(uint32_t bits) {
  std::vector<uint8_t> out(size_t{kW} * kH * bits / 8);
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t c = 0; c < kW; ++c) kavtest::PutSample(out, size_t{r} * kW + c, SiseModel::Sample(r, c, bits), bits);
  const uint8_t *n = SiseModel::kFrameNumber;
  if (bits == 16) {
    kavtest::PutSample(out, 0, n[0] << 8 | n[1], 16);
    kavtest::PutSample(out, 512, n[2] << 8 | n[3], 16);
  } else {
    for (uint32_t k = 0; k < 4; ++k) out[512 * k] = n[k];
  }
  return out;
}

// Where two frames first differ ("" when they do not), without printing megabytes.
std::string Difference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, size_t from = 0) {
  if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  for (size_t i = from; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]);
  return "";
}

class SiseFrames : public kavtest::CommandFramesTest {
 protected:
  void OpenSise(uint8_t mode, bool row_window = false) {
    sise = std::make_shared<sim::SiseCameraModel>();
    sise->set_status_page(6, {static_cast<uint8_t>(row_window ? 1 : 0)});
    Plug(kProduct, sise);
    Open(mode);
    // The whole chip output is read: seconds of real time under load, far more on the
    // scaled clock.
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
  }
  std::shared_ptr<sim::SiseCameraModel> sise;
};

// Catches columns left interleaved or put back with the groups or bytes swapped, a byte swap
// before the re-order (or none at 16 bits, or one at 8), rows lost, and a region cut on the
// host from the wrong place or, with the camera's row window, from rows the camera did not
// send.
TEST_F(SiseFrames, EveryPixelInItsPlaceAt8And16Bits) {
  OpenSise(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  for (uint32_t bits : {16u, 8u}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, kW, kH), 0u);
    Image img;
    ASSERT_EQ(Single(img, size_t{kW} * kH * bits / 8), 0u) << GetKAVRINLastError();
    EXPECT_EQ((std::vector<uint32_t>{img.width, img.height, img.bits}), (std::vector<uint32_t>{kW, kH, bits}));
    EXPECT_EQ(Difference(img.bytes, WholeFrame(bits)), "");
  }
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 32, 48, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 48 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({600, 32, 48, 8}, 1, 16));
}

TEST_F(SiseFrames, TheCameraSideRowWindow) {
  OpenSise(SINGLE_MODE, true);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 32, 48, 8), 0u);
  EXPECT_EQ((std::vector<uint32_t>{sise->first_row(), sise->frame_rows()}), (std::vector<uint32_t>{32, 8}));
  Image img;
  ASSERT_EQ(Single(img, 48 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({600, 32, 48, 8}, 1, 16));
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 300, 16, 24, 4), 0u);
  EXPECT_EQ((std::vector<uint32_t>{sise->first_row(), sise->frame_rows()}), (std::vector<uint32_t>{32, 8}));
  ASSERT_EQ(Single(img, 24 * 4 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({600, 32, 48, 8}, 2, 16));
}

// Catches a header byte-swapped with the pixels or re-ordered with them, pixels after the
// moved block out of place, a header decoded from outside the camera's 44 bytes, and the
// checks missing a header not locked, without the pulse or with an exposure 100 ms off (or
// reporting one that is not).
TEST_F(SiseFrames, GpsHeaderAtTheFrameStartAndItsChecks) {
  OpenSise(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  EXPECT_EQ(sise->fpga(56), 1);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, kW, 4), 0u);
  GPSHeaderFields good{};
  good.seqNumber = 0x01020304;
  good.start_flag = kGPSLockedFlag;
  good.start_sec = 900000000;
  good.end_sec = 900000000;
  good.start_us = 1000;
  good.end_us = 1000 + 2000 * 10;
  good.mac_clock = 10000000;
  struct Case {
    const char *name;
    void (*spoil)(GPSHeaderFields &);
    const char *error;
  };
  const Case cases[] = {
      {"good", [](GPSHeaderFields &) {}, nullptr},
      {"not locked", [](GPSHeaderFields &g) { g.start_flag = 50; }, "ERROR : NOT LOCKED"},
      {"no pulse", [](GPSHeaderFields &g) { g.mac_clock = kGPSNoPulseClock; }, "ERROR : Missing PPS Signal"},
      {"exposure off", [](GPSHeaderFields &g) { g.end_sec += 1; }, "ERROR : Exposure error exceed 100ms"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GPSHeaderFields g = good;
    c.spoil(g);
    sise->set_gps(g);
    // The camera wrote the header over raw pixels 2-23 (bytes 4-47): column 512 k + j of
    // raw pixel 8 j + k holds two of its bytes.
    const std::vector<uint8_t> header = sim::GpsHeaderBytes(g);
    std::vector<uint8_t> whole = WholeFrame(16);
    for (uint32_t p = 2; p < 24; ++p)
      kavtest::PutSample(whole, 512 * (p % 8) + p / 8, header[2 * p - 4] << 8 | header[2 * p - 3], 16);
    LogCapture log;
    Image img;
    ASSERT_EQ(Single(img, kW * 4 * 2), 0u);
    EXPECT_EQ(std::vector<uint8_t>(img.bytes.begin(), img.bytes.begin() + 44), header);
    // After the 512 bytes moved to the start, every pixel is in its place.
    EXPECT_EQ(Difference(img.bytes, std::vector<uint8_t>(whole.begin(), whole.begin() + kW * 4 * 2), 512), "");
    for (const char *e : {"ERROR : NOT LOCKED", "ERROR : Missing PPS Signal", "ERROR : Exposure error exceed 100ms"})
      EXPECT_EQ(kavtest::CountLines(log, std::string("KAVRIN|KAVSISE.CPP|KAVSISEPixelReAlignment|GPS|") + e),
                c.error != nullptr && std::string(c.error) == e ? 1u : 0u)
          << e;
  }
}

// Catches a read-out that timed out or failed delivered as a cleared frame with success.
struct Failing {
  const char *name;
  void (*spoil)(sim::SiseCameraModel &);
};
void PrintTo(const Failing &f, std::ostream *os) { *os << f.name; }

class SiseFailingReads : public SiseFrames, public ::testing::WithParamInterface<Failing> {};

TEST_P(SiseFailingReads, EndInAnError) {
  OpenSise(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 1000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  GetParam().spoil(*sise);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  Image img;
  EXPECT_EQ(img.ReadApi(handle, true, 64 * 8 * 2), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
}

INSTANTIATE_TEST_SUITE_P(Reads, SiseFailingReads,
                         ::testing::Values(Failing{"MemoryNeverFills", [](sim::SiseCameraModel &m) { m.set_fill_rate(0); }},
                                           Failing{"ReadsFail",
                                                   [](sim::SiseCameraModel &m) { m.fail_reads(1000, LIBUSB_ERROR_IO); }}),
                         [](const ::testing::TestParamInfo<Failing> &info) { return std::string(info.param.name); });

// Catches live frames not put back in order, a reader restarted although the chip output
// stayed (or kept although it changed), and no frame (or two) dropped after a change.
TEST_F(SiseFrames, LiveReaderRestartsOnlyForANewChipOutput) {
  OpenSise(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(sisetest::DropsAfterAnExposureChange(handle), 1u);
  Image img;
  const auto read = [&] { return kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8); }); };
  LogCapture log;
  // Another region of the same chip output: the reader goes on.
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 0, 48, 8), 0u);
  ASSERT_EQ(read(), 0u);
  EXPECT_EQ(kavtest::CountLines(log, "reader started again"), 0u);
  // 16 bits: one restart, and none with the next frames.
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  EXPECT_EQ(kavtest::CountLines(log, "reader started again"), 1u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8 * 2); }), 0u);
    EXPECT_EQ(img, kavtest::Expected({8, 0, 48, 8}, 1, 16));
  }
  EXPECT_EQ(kavtest::CountLines(log, "reader started again"), 1u);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
