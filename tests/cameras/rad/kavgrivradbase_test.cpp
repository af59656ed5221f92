// The RAD cameras with sensor-side timing, on the simulated RAD camera: the timing of short,
// one-second and very long exposures with their sub-frames, the amplifier-glow request, the
// temperature, and a single frame out of the stream after the standby pulse, also when the
// reader asked the camera while the stream was stopped.
#include "cameras/rad/kavgrivradbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "kavrin.h"
#include "sim/usb3/rad_model.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using sim::Sensor;

class CooledRad : public KAVGRIVRADBASE {
 public:
  CooledRad() : KAVGRIVRADBASE(true) { camtype = 4094; }
};

// The camera as the scan and the set-up leave it: super-speed link, buffers, the whole
// sensor in single-frame mode (vmax_ref 2111).
void Prepare(CooledRad &cam, void *handle) {
  cam.is_superspeed = 1;
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 26));
  cam.InitRawRoiArray(0);
  ASSERT_GT(cam.rawarray_mem_len, 0u);
  ASSERT_EQ(cam.SetChipResolution(handle, 0, 0, 3056, 2048), 0u);
}

class Rad : public kavtest::Usb3CameraTest<CooledRad, sim::RadCameraModel> {
 protected:
  Rad() { pid = 0x0179; }
  void SetUp() override {
    Usb3CameraTest::SetUp();
    Prepare(*cam, handle);
    model->clear_journal();
  }

  // A value over consecutive sensor registers, low byte first.
  uint32_t Reg(uint32_t low, int bytes) const {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | model->sensor(0, low + i);
    return v;
  }
  // The data of every OUT request `request`.
  std::vector<std::vector<uint8_t>> Sent(uint8_t request) const {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::Usb3Request &r : model->journal())
      if (!r.setup.is_in() && r.setup.request == request) out.push_back(r.data);
    return out;
  }
};

// Catches a frame length that does not grow with the exposure, a 5 s sub-frame count that is
// off by one, timing registers in the wrong byte order, an amplifier-glow request with its
// words in the camera's order slipped, and a sequence not held around its writes.
TEST_F(Rad, SensorTimingForShortSecondAndVeryLongExposures) {
  struct Case {
    double us;
    uint32_t vmax, shs, svs;
    std::vector<std::vector<uint8_t>> ampv;
  } cases[] = {{100000, 2111, 1012, 0, {}},
               {1000000, 10982, 0, 0, {{0x26, 0xE6, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}}},
               {200000000, 54912, 0, 39, {{0xD2, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}}}};
  for (const Case &c : cases) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(cam->ComputeTiming(c.us), (KAVGRIVRADBASE::Timing{5008, c.vmax, c.shs, c.svs})) << c.us;
    EXPECT_EQ(Reg(0x302C, 3), c.vmax) << c.us;
    EXPECT_EQ(Reg(0x302F, 2), 5008u);
    EXPECT_EQ(Reg(0x3034, 3), c.shs) << c.us;
    EXPECT_EQ(Reg(0x3041, 2), c.svs) << c.us;
    EXPECT_EQ(Sent(0xF0), c.ampv) << c.us;
    EXPECT_EQ(model->fpga(8), c.ampv.empty() ? 0 : 1) << c.us;
    const std::vector<sim::Usb3Request> j = model->journal();
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(j.front().text(), "out 0xd0 v=0x0 i=0x0 [00]");
    EXPECT_EQ(j.back().setup.request, 0xD0);
    EXPECT_EQ(j.back().setup.index, 0x3042);
    EXPECT_EQ(j.back().data, std::vector<uint8_t>{1});
  }
}

// Catches an amplifier-glow setting that does not reach the long exposures after it.
TEST_F(Rad, AmplifierGlowSetting) {
  for (const auto &[v, on] : {std::pair{2.0, 0}, std::pair{0.0, 1}, std::pair{1.0, 1}}) {
    ASSERT_EQ(cam->SetAMPV(handle, v), 0u);
    EXPECT_EQ(model->fpga(8), on) << v;
    ASSERT_EQ(cam->SetChipExposeTime(handle, 1000000), 0u);
    EXPECT_EQ(model->fpga(8), on) << v;
  }
}

// Catches the 16-bit offset not scaled to 0..4095 and an 8-bit offset that is.
TEST_F(Rad, OffsetScaledAtSixteenBits) {
  for (const auto &[bits, value] : {std::pair{16u, 4095u}, std::pair{8u, 1023u}}) {
    cam->cambits = bits;
    ASSERT_EQ(cam->SetChipOffset(handle, 1023), 0u);
    EXPECT_EQ(Reg(0x3015, 2), value) << bits;
  }
}

// Catches a temperature sign or scale slip, a failed request whose zeroed reply is taken for
// 0 degrees, and a read while an image transfer runs.
TEST_F(Rad, TemperatureDecoding) {
  model->reply(0xF2, {0x01, 0x01, 0x2C, 200});
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -30.0);
  EXPECT_DOUBLE_EQ(cam->currentPWM, 200.0);
  model->reply(0xF2, {0x00, 0x00, 0xFB, 17});
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), 25.1);

  model->answer({0xC0, 0xF2}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), 25.1);
  EXPECT_DOUBLE_EQ(cam->currentPWM, 17.0);

  model->clear_journal();
  cam->vrreadstatus = 1;
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), 25.1);
  EXPECT_TRUE(model->journal().empty());
}

// Catches capability answers that ignore the type code or the cooler, the FPGA version of
// another index, a stream mode reduced to 0 or 1, and a cooler power that is sent.
TEST_F(Rad, IdentityAndPassThrough) {
  struct Case {
    uint32_t type;
    bool cooler;
    uint32_t colour;
  } cases[] = {{4007, false, 1}, {4008, false, KAVRIN_ERROR}, {4094, true, 1}};
  for (const Case &c : cases) {
    KAVGRIVRADBASE other(c.cooler);
    other.camtype = c.type;
    EXPECT_EQ(other.IsChipHasFunction(CAM_COLOR), c.colour) << c.type;
    EXPECT_EQ(other.IsChipHasFunction(CONTROL_COOLER), c.cooler ? 0u : KAVRIN_ERROR) << c.type;
    EXPECT_EQ(other.IsChipHasFunction(CAM_WATCH_DOG_FPGA), c.cooler ? 0u : KAVRIN_ERROR) << c.type;
    EXPECT_DOUBLE_EQ(other.ccdchipw, 9.993);
  }
  uint8_t version[4] = {9, 9, 9, 9};
  EXPECT_EQ(cam->GetFPGAVersion(handle, 1, version), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4), std::vector<uint8_t>(4, 0));
  model->set_fpga_read(201, {7});
  EXPECT_EQ(cam->GetFPGAVersion(handle, 0, version), 0u);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{0, 7, 0, 0}));
  EXPECT_EQ(cam->SetStreamMode(handle, 2), 0u);
  EXPECT_EQ(cam->streammode, 2);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 5, 5), KAVRIN_ERROR);

  model->clear_journal();
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), 0u);
  EXPECT_EQ(cam->AutoTempControl(handle, -10), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->targetTEMP, -10.0);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x3014, 0x1F0), 0u);
  EXPECT_EQ(model->sensor(0x30, 0x3014), 0xF0u);
}

// The frames come from the reader thread: the waits run on a scaled clock.
template <class Model>
class RadStreamOn : public kavtest::Usb3CameraTest<CooledRad, Model, kavtest::ScaledClock> {
 protected:
  RadStreamOn() { this->pid = 0x0179; }
  void SetUp() override {
    kavtest::Usb3CameraTest<CooledRad, Model, kavtest::ScaledClock>::SetUp();
    Prepare(*this->cam, this->handle);
  }
};
using RadStream = RadStreamOn<sim::RadCameraModel>;

// A RAD camera that keeps the first stream stop (0xD0 [0]) after arm() until the reader has
// asked the image endpoint while the stream is stopped (at most 20 s of real time): the
// interleaving that a loaded machine gives now and then, every time.
class AskedWhileStopped : public sim::RadCameraModel {
 public:
  void arm() { armed_ = true; }
  // Whether the reader asked while the stop was kept.
  bool asked() const { return asked_; }
  sim::Reply control(const sim::Setup &s, std::span<uint8_t> data) override {
    const sim::Reply r = sim::RadCameraModel::control(s, data);
    if (armed_ && !s.is_in() && s.request == 0xD0 && data.size() == 1 && data[0] == 0) {
      armed_ = false;
      stopped_ = true;
      asked_ = gate_.wait();
      stopped_ = false;
    }
    return r;
  }
  sim::Reply in(uint8_t endpoint, std::span<uint8_t> buffer, sim::Pipe pipe) override {
    const bool stopped = stopped_;
    const sim::Reply r = sim::RadCameraModel::in(endpoint, buffer, pipe);
    if (stopped) gate_.open();  // answered while the stream was stopped
    return r;
  }

 private:
  std::atomic<bool> armed_{false}, stopped_{false}, asked_{false};
  kavtest::Gate gate_;
};
using RadStreamAskedWhileStopped = RadStreamOn<AskedWhileStopped>;

// Catches a single frame taken from before the standby pulse or without the dropped frame,
// a standby written the wrong way round, and a cancel that leaves the next exposure without
// its reader.
TEST_F(RadStream, SingleFrameFromTheStreamAfterTheStandbyPulse) {
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 4, 16, 8), 0u);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 60000), 0u);
  for (int round = 0; round < 2; ++round) {
    model->clear_journal();
    EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY) << round;
    const size_t sleep = model->position(Sensor(0x81, 0x3000, 1)), wake = model->position(Sensor(0x81, 0x3000, 0));
    ASSERT_NE(wake, sim::Usb3CameraModel::npos);
    EXPECT_LT(sleep, wake);
    Image img;
    ASSERT_EQ(img.ReadApi(handle, true, 16 * 8 * 2), 0u) << round;
    EXPECT_EQ(img, kavtest::Expected({8, 20, 16, 8}, 1, 16)) << round;
    EXPECT_EQ(CancelKAVRINExposing(handle), 0u);
    EXPECT_EQ(cam->flagquit, 1);
  }
  EXPECT_EQ(cam->liverunning, 1);  // the reader runs on until the close
}

// Catches a reader left without frames for good when it asks the camera while the next
// exposure's start has the stream stopped around its timing writes: after a cancel the
// reader runs on, and the start sends the exposure again (0xD0 [0], the timing, 0xD0 [1]).
TEST_F(RadStreamAskedWhileStopped, SingleFrameAfterTheReaderAskedWhileTheStreamWasStopped) {
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 4, 16, 8), 0u);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 60000), 0u);
  Image first;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_EQ(first.ReadApi(handle, true, 16 * 8 * 2), 0u);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);

  model->arm();
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_TRUE(model->asked());
  Image img;
  ASSERT_EQ(img.ReadApi(handle, true, 16 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, 20, 16, 8}, 1, 16));
}

}  // namespace
