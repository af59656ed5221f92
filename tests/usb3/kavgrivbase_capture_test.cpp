// Capture of the USB3 base through the simulated USB3 camera: the stream starts, the live and
// single-frame reads with every transform the settings ask for, the GPS header window, the
// frame-detect bytes, and reads that cannot fit.
#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::CaptureCamera;
using kavtest::Expected;
using kavtest::Image;
using kavtest::PollFrame;
using kavtest::Region;

constexpr uint32_t kW = CaptureCamera::kWidth, kH = CaptureCamera::kHeight;
constexpr uint32_t kFrame16 = kW * kH * 2;

// The camera in slot 0, its simulated device streaming 16-bit frames of the whole sensor
// from the first stream request on.
class Capture : public kavtest::Usb3CameraTest<CaptureCamera> {
 protected:
  Capture() { pid = 0xC414; }  // frames begin at the first byte of the period

  // The reader's stop waits for its thread in real time: a clock that skipped those waits
  // would let a stop return before the reader has ended.
  kavtest::UseClock<kavtest::ScaledClock> scaled{10};

  void SetUp() override {
    Usb3CameraTest::SetUp();
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 20));
    cam->campid = pid;
    cam->InitRawRoiArray(0);
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, kW, kH), 0u);
    model->set_frame(kFrame16, sim::Usb3Frame(kW, kH, 16));
  }

  size_t StreamRequests() const {
    size_t n = 0;
    for (const sim::Usb3Request &r : model->journal()) n += r.setup.request == 0xD0 && r.data == std::vector<uint8_t>{1};
    return n;
  }

  // The next live frame (bounded).
  Image Live() {
    Image img;
    EXPECT_EQ(PollFrame([&] { return img.Read(*cam, handle, false); }), 0u);
    return img;
  }
};

// Catches a second exposure that sends the stream request again or starts a second reader,
// an exposure that leaves an earlier frame in the queue, a cancel after which the stream is
// not started again, and a failed stream request that leaves the stream marked as running.
TEST_F(Capture, SingleExposuresStartTheStreamOnce) {
  const uint8_t stale[16] = {};
  cydev[0].imagequeue.Put(stale, sizeof stale);  // before the reader runs: it is the queue's only producer
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
    EXPECT_EQ(cydev[0].imagequeue.GetDataLen() % kFrame16, 0u);  // no stale bytes, whole frames only
    EXPECT_EQ(StreamRequests(), 1u);
    EXPECT_EQ(cam->flagquit, 0);
    EXPECT_EQ(cam->liverunning, 1);
    EXPECT_EQ(cydev[0].Live, 1);
  }
  EXPECT_EQ(cam->CancelExposing(handle), 0u);
  EXPECT_EQ(cydev[0].Live, 0);
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(StreamRequests(), 2u);
  EXPECT_EQ(cydev[0].Live, 1);
  Image img;
  EXPECT_EQ(PollFrame([&] { return img.Read(*cam, handle, true); }), 0u);
  EXPECT_EQ(img, Expected({0, 0, kW, kH}, 1, 16));

  // A stream the camera refused is not running: the next exposure asks again.
  cam->CancelExposing(handle);
  model->answer({0x40, 0xD0, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(cydev[0].Live, 0);
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(cydev[0].Live, 1);
}

// Catches a transform that is skipped, done in the wrong order (the narrowing before the byte
// swap, the cut before the narrowing), applied to the wrong region, or reported with sizes
// that do not describe the image written (the demosaic does not bin).
TEST_F(Capture, LiveFramesBecomeTheImageTheSettingsAsk) {
  const struct {
    const char *what;
    uint32_t cambits, bin;
    Region region;  // unbinned
    uint8_t demosaic;
    Image want;
  } rows[] = {
      {"16 bits", 16, 1, {0, 0, kW, kH}, 0, Expected({0, 0, kW, kH}, 1, 16)},
      {"8 bits from 16", 8, 1, {0, 0, kW, kH}, 0, Expected({0, 0, kW, kH}, 1, 8)},
      {"32 bits from 16", 32, 1, {0, 0, kW, kH}, 0, Expected({0, 0, kW, kH}, 1, 32)},
      {"a region", 16, 1, {8, 4, 20, 10}, 0, Expected({8, 4, 20, 10}, 1, 16)},
      {"a region at 8 bits", 8, 1, {8, 4, 20, 10}, 0, Expected({8, 4, 20, 10}, 1, 8)},
      {"2 x 2 binning", 16, 2, {0, 0, kW, kH}, 0, Expected({0, 0, kW, kH}, 2, 16)},
      {"a binned region", 16, 2, {4, 2, 20, 16}, 0, Expected({4, 2, 20, 16}, 2, 16)},
      {"demosaic", 16, 1, {8, 4, 20, 10}, 1, kavtest::ExpectedDemosaic({8, 4, 20, 10}, 1)},
      {"demosaic, not binned", 16, 2, {8, 4, 20, 10}, 3, kavtest::ExpectedDemosaic({8, 4, 20, 10}, 3)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    cam->cambits = row.cambits;
    cam->debayeronoff = row.demosaic != 0;
    cam->debayerformat = row.demosaic;
    ASSERT_EQ(cam->SetChipBinMode(handle, row.bin, row.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, row.region.x / row.bin, row.region.y / row.bin, row.region.w / row.bin,
                                     row.region.h / row.bin),
              0u);
    ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
    EXPECT_EQ(Live(), row.want);
    EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  }
}

// Catches a single-frame read that swaps or cuts wrongly, and GPS header lines that are not
// the frame's raw bytes (a byte count: 11 rows of the chip output, whatever the depth).
TEST_F(Capture, SingleFramesAndTheirGpsLines) {
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 4, 20, 30), 0u);
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  Image img;
  ASSERT_EQ(PollFrame([&] { return img.Read(*cam, handle, true); }), 0u);
  EXPECT_EQ(img, Expected({8, 4, 20, 30}, 1, 16));

  cam->gpson = 1;
  ASSERT_EQ(PollFrame([&] { return img.Read(*cam, handle, true); }), 0u);
  std::vector<uint8_t> raw(kFrame16);
  sim::Usb3Frame(kW, kH, 16)(raw.data(), kFrame16, 0);
  const size_t lines = size_t{kW} * 11;
  ASSERT_EQ(img.bytes.size(), 20u * 30 * 2);
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + lines, img.bytes.begin()));
  const Image rest = Expected({8, 4, 20, 30}, 1, 16);
  EXPECT_TRUE(std::equal(rest.bytes.begin() + lines, rest.bytes.end(), img.bytes.begin() + lines));
}

// Catches a live frame after a parameter change that is delivered instead of dropped, a drop
// without its log line, or a count that does not start again after the delivered frame.
TEST_F(Capture, TheFrameAfterAParameterChangeIsDropped) {
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  Live();
  cam->SetChipGain(handle, 5);
  kavtest::LogCapture log;
  Image img;
  ASSERT_EQ(PollFrame([&] { return img.Read(*cam, handle, false); }), 0u);
  EXPECT_EQ(img, Expected({0, 0, kW, kH}, 1, 16));
  size_t skipped = 0;
  for (const std::string &l : log.lines()) skipped += l == "KAVRIN|3A KAVGRIVBASE.CPP|GetLiveFrame|SKIP one frame";
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(cam->readnum, 0);
}

// Catches a GPS window of the wrong length for the model, a window taken after the byte swap,
// and a long window whose raw block is not reported.
TEST_F(Capture, LiveGpsWindowOfEachModel) {
  GPSHeaderFields g{};
  g.seqNumber = 42;
  g.start_flag = kGPSLockedFlag;
  const std::vector<uint8_t> window = sim::GpsWindow(g, 1024, 500, "$GPGGA,ok");
  model->set_frame(kFrame16, sim::Usb3Frame(kW, kH, 16, window));
  cam->gpson = 1;
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  const Image processed = [&] {
    Image e = Expected({0, 0, kW, kH}, 1, 16);
    for (size_t i = 0; i + 1 < window.size(); i += 2) {  // what the window becomes when swapped
      e.bytes[i] = window[i + 1];
      e.bytes[i + 1] = window[i];
    }
    return e;
  }();
  for (uint16_t product : {0xC991, 0xC993, 0xC414}) {
    SCOPED_TRACE(product);
    cam->campid = product;
    const size_t kept = product == 0xC414 ? 44 : 1024;
    kavtest::LogCapture log;
    const Image img = Live();
    ASSERT_EQ(img.bytes.size(), kFrame16);
    EXPECT_TRUE(std::equal(window.begin(), window.begin() + kept, img.bytes.begin()));
    EXPECT_TRUE(std::equal(processed.bytes.begin() + kept, processed.bytes.end(), img.bytes.begin() + kept));
    EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|GetLiveFrame|GPS|seqNumber:42"));
    EXPECT_EQ(log.contains("$GPGGA,ok"), product == 0xC991);
  }
}

// Catches frame-detect bytes taken in the wrong order, and a caller's position that reads or
// writes past the frame or the image instead of being skipped.
TEST_F(Capture, FrameDetectBytesAreKeptWhereTheyFit) {
  std::vector<uint8_t> raw(kFrame16);
  sim::Usb3Frame(kW, kH, 16)(raw.data(), kFrame16, 0);
  const Image plain = Expected({0, 0, kW, kH}, 1, 16);
  cam->frameDetectOnOff = 1;
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  for (uint32_t p : {0u, 100u, kFrame16 - 8, kFrame16 - 7, 0xFFFFFFFCu}) {
    SCOPED_TRACE(p);
    cam->frameDetectPos = p;
    kavtest::LogCapture log;
    const Image img = Live();
    const bool fits = p <= kFrame16 - 8;
    Image want = plain;
    if (fits) {
      const uint8_t order[8] = {3, 2, 1, 0, 7, 6, 5, 4};
      for (size_t i = 0; i < 8; ++i) want.bytes[p + i] = raw[p + order[i]];
    }
    EXPECT_EQ(img, want);
    bool skipped = false;
    for (const std::string &l : log.lines()) skipped |= l.find("frame detect position") != std::string::npos;
    EXPECT_EQ(skipped, !fits);
  }
}

// Catches a read that runs without frame buffers or with a region outside the chip output,
// and sizes that are not written when no frame is ready.
TEST_F(Capture, ReadsThatCannotFitAreRefused) {
  uint32_t w = 0, h = 0, b = 0, c = 0;
  std::vector<uint8_t> image(kFrame16);
  EXPECT_EQ(cam->GetLiveFrame(handle, &w, &h, &b, &c, image.data()), KAVRIN_ERROR);  // not streaming
  EXPECT_EQ(std::vector<uint32_t>({w, h, b, c}), std::vector<uint32_t>({kW, kH, 16, 1}));

  cam->roixstart = 60;  // a region a camera class left beyond the chip output
  EXPECT_EQ(cam->GetLiveFrame(handle, &w, &h, &b, &c, image.data()), KAVRIN_ERROR);
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &b, &c, image.data()), KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_STREQ(GetLastErrorInfo(), "the region lies outside the chip output");

  CaptureCamera bare;  // never initialised: no frame buffers
  bare.SetChipResolution(handle, 0, 0, kW, kH);
  EXPECT_EQ(bare.GetSingleFrame(handle, &w, &h, &b, &c, image.data()), KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_STREQ(GetLastErrorInfo(), "the camera is not initialised");
  EXPECT_EQ(bare.GetLiveFrame(handle, &w, &h, &b, &c, image.data()), KAVRIN_ERROR);
}

// The same camera class found by the scan and driven through the C API.
class CaptureApi : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    AddType(0xC414, CaptureCamera::kTypeCode, "KAVCAPTEST-", [](const kavdisc::CameraArgs &) -> KAVBASE * { return new CaptureCamera; });
    Plug(0xC414);
  }
  size_t Skipped(const kavtest::LogCapture &log) const {
    size_t n = 0;
    for (const std::string &l : log.lines()) n += l == "KAVRIN|3A KAVGRIVBASE.CPP|GetLiveFrame|SKIP one frame";
    return n;
  }
};

// Catches frames that do not reach the C API's live read as the class made them (8 bits in
// live mode), a setting changed through the API whose next frame is delivered, and a drop
// that goes on after the API has delivered a frame.
TEST_F(CaptureApi, LiveFramesAndTheDropAfterASettingChange) {
  Open(LIVE_MODE);
  model->set_frame(kFrame16, sim::Usb3Frame(kW, kH, 16));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(PollFrame([&] { return img.ReadApi(handle, false); }), 0u);
  EXPECT_EQ(img, Expected({0, 0, kW, kH}, 1, 8));
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 5), 0u);
  for (size_t drops : {1u, 0u}) {
    kavtest::LogCapture log;
    ASSERT_EQ(PollFrame([&] { return img.ReadApi(handle, false); }), 0u);
    EXPECT_EQ(img, Expected({0, 0, kW, kH}, 1, 8));
    EXPECT_EQ(Skipped(log), drops);
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches single frames that do not come through the C API, and an exposure after a setting
// change that hands over the frame it should have dropped.
TEST_F(CaptureApi, SingleFramesThroughTheApi) {
  Open(SINGLE_MODE);
  model->set_frame(kFrame16, sim::Usb3Frame(kW, kH, 16));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 20, 30), 0u);
  // The set-up's gain is a change too: the first exposure drops a frame as well.
  for (bool change : {true, false, true}) {
    if (change) {
      ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 5), 0u);
    }
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    Image img;
    ASSERT_EQ(img.ReadApi(handle, true), 0u);
    EXPECT_EQ(img, Expected({8, 4, 20, 30}, 1, 16));
    EXPECT_EQ(cam().badframenum, change ? 1 : 0);  // the frames the API's read dropped
  }
  EXPECT_EQ(kavtest::Requests(device, 0xD0).size(), 2u);  // the set-up's and the first exposure's
}

}  // namespace
