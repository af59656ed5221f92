// KAVT through the factory and the C API on its simulated camera: the gain codes, the
// parameter requests, the exposure request with one read per frame, the limits of the
// 16-bit exposure, failed requests, the region and focus strip, and the guide port.
#include "cameras/kavold/kavt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/usb2/kavt_model.h"
#include "support/api_camera.h"
#include "support/frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::Frame;
using sim::KavtCamera;

class Kavt : public kavtest::ScannedCameraTest<KavtCamera, KAVT> {
 protected:
  void SetUp() override {
    // The model's identifier is its prefix alone.
    Start(std::make_shared<KavtCamera>(), KavtCamera::Info(), "KAVT-M-");
    Init();
  }
  Frame SingleFrame() {
    Frame f;
    f.data.assign(GetKAVRINMemLength(handle), 0);
    f.result = GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data());
    return f;
  }
};

// Catches a gain index off the table (the top of the range one past its end, values outside
// the range further) or a wrong code in it.
TEST_F(Kavt, GainsBecomeTheSensorsCodes) {
  struct Case {
    double gain;
    uint16_t code;
  };
  const Case cases[] = {{0, 0}, {10, 10}, {20, 18}, {50, 89}, {70, 1750}, {99, 1791}, {100, 1791}, {250, 1791}, {-5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gain);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, c.gain), 0u);
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    const sim::KavtParameters p = model->parameters().back();
    for (uint16_t code : p.gain_code) EXPECT_EQ(code, c.code);
  }
}

// Catches a parameter block with the wrong geometry or frame size, a height not rounded to
// the camera's steps, or the requests out of their order.
TEST_F(Kavt, ParametersCarryTheGeometryAndTheFrameSize) {
  struct Case {
    uint32_t height;
    uint16_t height_less_one, height_more;
    uint32_t frame_bytes;
  };
  for (const Case &c : {Case{1024, 1023, 1049, 1600200}, Case{1023, 1019, 1045, 1594104}}) {
    SCOPED_TRACE(c.height);
    sim::bus().clear_log();
    ASSERT_EQ(cam->setParameters(handle, 0, 0, 1280, c.height, 10), 0u);
    const sim::KavtParameters p = model->parameters().back();
    EXPECT_EQ(p.word8, 12);
    EXPECT_EQ(p.word10, 20);
    EXPECT_EQ(p.height_less_one, c.height_less_one);
    EXPECT_EQ(p.width_less_one, 1279);
    EXPECT_EQ(p.height_more, c.height_more);
    EXPECT_EQ(p.frame_bytes, c.frame_bytes);
    EXPECT_EQ(cam->framebytes, c.frame_bytes);
    std::vector<int> order;
    for (const sim::LogEntry &e : sim::bus().log(device))
      if (e.op == sim::Op::Control) order.push_back(e.setup.request);
    EXPECT_EQ(order, (std::vector<int>{0x13, 0x14, 0x16}));
    EXPECT_EQ(Requests(0x14)[0].setup.value, 0x3098);
  }
}

// Catches a frame read without its exposure request, more than one read per frame, or a
// region cut from rows of the wrong length.
TEST_F(Kavt, AFrameIsOneExposureRequestAndOneRead) {
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 50, 64, 32), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  sim::bus().clear_log();
  Frame f = SingleFrame();
  ASSERT_EQ(f.result, 0u);
  EXPECT_EQ(f.width, 64u);
  EXPECT_EQ(f.height, 32u);
  EXPECT_EQ(f.bits, 8u);
  ASSERT_EQ(Requests(0x12).size(), 1u);
  EXPECT_EQ(Requests(0x12)[0].setup.value, 20);  // the default 20 ms
  const std::vector<sim::LogEntry> reads = Transfers(0x82);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].length, 1600200u);
  for (uint32_t r = 0; r < f.height; ++r)
    for (uint32_t c = 0; c < f.width; ++c)
      ASSERT_EQ(f.data[size_t{r} * f.width + c], KavtCamera::Pixel(r + 50, c + 100)) << r << "," << c;
}

// Catches an exposure that wraps round in the request's 16 bits, or a range that announces
// exposures the camera cannot take.
TEST_F(Kavt, ExposuresStopAtTheLongestTheRequestHolds) {
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_EXPOSURE, &min, &max, &step), 0u);
  EXPECT_EQ(max, 65535000.0);
  for (double us : {65535000.0, 70000000.0, 3600000000.0}) {
    SCOPED_TRACE(us);
    ASSERT_EQ(cam->SetChipExposeTime(handle, us), 0u);
    ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
    sim::bus().clear_log();
    uint32_t w, h, b, ch;
    Bytes data(cam->GetChipMemoryLength());
    ASSERT_EQ(cam->GetSingleFrame(handle, &w, &h, &b, &ch, data.data()), 0u);
    EXPECT_EQ(model->exposures().back(), 65535);
  }
}

// Catches a failed parameter request reported as an exposure start, and a frame read
// afterwards with a frame size the camera never took.
TEST_F(Kavt, AFailedParameterRequestFailsTheExposureStart) {
  model->answer({0x40, 0x13, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_ERROR);
  EXPECT_TRUE(Requests(0x14).empty());
  EXPECT_TRUE(Requests(0x16).empty());
  uint32_t w, h, b, ch;
  Bytes data(cam->GetChipMemoryLength());
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &b, &ch, data.data()), KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_TRUE(Requests(0x12).empty());

  model->answer({0x40, 0x12, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &b, &ch, data.data()), KAVRIN_ERROR);
  EXPECT_TRUE(Transfers(0x82).empty());
}

// Catches a region past the sensor accepted (an unsigned sum that wraps included).
TEST_F(Kavt, RegionsOutsideTheSensorAreRefused) {
  struct Case {
    uint32_t x, y, w, h;
  };
  for (const Case &c : {Case{1000, 0, 281, 100}, Case{0, 1000, 10, 25}, Case{0xFFFFFFF0u, 0, 0x20, 10}}) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(SetKAVRINResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_EQ(std::string(GetKAVRINLastError()), "resolution parameters setting error");
  }
  EXPECT_EQ(SetKAVRINResolution(handle, 1000, 0, 280, 1024), 0u);
}

// Catches a focus strip outside the sensor (a centre near the top wrapping round), parameters
// not sent again, or a bin call that does not bring the region back.
TEST_F(Kavt, FocusStripsAndTheBinCallThatEndsThem) {
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 300, 400), 0u);
  struct Case {
    uint32_t y, start;
  };
  for (const Case &c : {Case{500, 400}, Case{1000, 824}, Case{50, 0}}) {
    SCOPED_TRACE(c.y);
    const size_t sent = model->parameters().size();
    ASSERT_EQ(SetKAVRINFocusSetting(handle, 0, c.y), 0u);
    EXPECT_EQ(cam->roiystart, c.start);
    EXPECT_EQ(cam->roiysize, 200u);
    EXPECT_EQ(cam->roixsize, 1280u);
    EXPECT_EQ(model->parameters().size(), sent + 1);
  }
  const size_t sent = model->parameters().size();
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->roixstart, 10u);
  EXPECT_EQ(cam->roiystart, 20u);
  EXPECT_EQ(cam->roixsize, 300u);
  EXPECT_EQ(cam->roiysize, 400u);
  EXPECT_EQ(model->parameters().size(), sent + 1);
  EXPECT_EQ(model->parameters().back().width_less_one, 1279);
}

// Catches a guide pulse with the wrong index or duration bytes, or one not waited out.
TEST_F(Kavt, GuidePulses) {
  struct Case {
    uint32_t direction;
    uint16_t ms, index;
  };
  for (const Case &c : {Case{2, 250, 0x40}, Case{1, 30, 0x20}, Case{7, 10, 0}}) {
    SCOPED_TRACE(c.direction);
    sim::bus().clear_log();
    const uint64_t start = kavtime::steady_ms();
    EXPECT_EQ(ControlKAVRINGuide(handle, c.direction, c.ms), 0u);
    EXPECT_GE(kavtime::steady_ms() - start, c.ms);
    const std::vector<sim::LogEntry> guide = Requests(0x10);
    ASSERT_EQ(guide.size(), 1u);
    EXPECT_EQ(guide[0].setup.index, c.index);
    const uint8_t lo = static_cast<uint8_t>(c.ms), hi = static_cast<uint8_t>(c.ms >> 8);
    EXPECT_EQ(guide[0].data, (Bytes{lo, hi, 0, 0, lo, hi, 0, 0}));
  }
}

}  // namespace
