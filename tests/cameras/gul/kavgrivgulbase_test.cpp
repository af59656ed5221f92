// The uncooled GUL cameras on the simulated GUL camera: exposure to timing, the delta update
// and its requests, gain and offset registers, regions and the single-frame start.
#include "cameras/gul/kavgrivgulbase.h"

#include <gtest/gtest.h>

#include <vector>

#include "cameras/gul/kavgrivgul_models.h"
#include "sim/usb3/gul_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using sim::Sensor;
using Writes = std::vector<sim::RegWrite>;

// A request other than a register write: request, index and data.
struct Req {
  uint8_t request;
  uint16_t index;
  std::vector<uint8_t> data;
  bool operator==(const Req &) const = default;
};
void PrintTo(const Req &r, std::ostream *os) {
  *os << std::hex << "0x" << int(r.request) << " i=0x" << r.index << " [";
  for (uint8_t b : r.data) *os << " " << int(b);
  *os << " ]";
}

class Gul : public kavtest::Usb3CameraTest<KAVGRIVGULC, sim::GulCameraModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    cam->is_superspeed = 1;
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 16));
  }
  // The sensor writes (target 0 and 0x81) in order.
  Writes SensorWrites() const {
    Writes out;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == sim::Space::Sensor) out.push_back(w);
    return out;
  }
  // The requests that are not register writes.
  std::vector<Req> Others() const {
    std::vector<Req> out;
    for (const sim::Usb3Request &r : model->journal())
      if (r.setup.request != 0xB8 && r.setup.request != 0xB9) out.push_back({r.setup.request, r.setup.index, r.data});
    return out;
  }
  // The camera after its set-up's region and first update, the journal emptied.
  void Settled() {
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
    cam->UpdateParameters(handle);
    model->clear_journal();
  }
};

// Catches exposure ladders that are off: the shutter line within the frame, the frame
// length growing, the line growing at the longest frame, the slow clock, the 8 us floor.
TEST_F(Gul, ExposureToTiming) {
  cam->cambits = 16;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  ASSERT_EQ(cam->vmax_ref, 1144u);
  struct Case {
    double us;
    uint32_t hmax, vmax;
    int32_t shs;
    bool slow;
    double camtime;
  } cases[] = {
      {20000, 5696, 1144, 538, false, 20000},
      {5, 5696, 1144, 1143, false, 8},
      {1e6, 5696, 30277, 0, false, 1e6},
      {100e6, 16447, 0xFFFFF, 0, false, 100e6},       // the line grows at the longest frame
      {3600e6, 29605, 0xFFFFF, 0, true, 3600e6},      // an hour: the slow clock
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(cam->hmax, c.hmax) << c.us;
    EXPECT_EQ(cam->vmax, c.vmax) << c.us;
    EXPECT_EQ(cam->shs, c.shs) << c.us;
    EXPECT_EQ(cam->pixelperiod, c.slow ? KAVGRIVGULBASE::kSlowPixelPeriod : KAVGRIVGULBASE::kPixelPeriod) << c.us;
    EXPECT_EQ(cam->camtime, c.camtime);
  }
  EXPECT_TRUE(model->journal().empty());  // the setter only computes
  // Another link adds 960 to the line.
  cam->is_superspeed = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  cam->SetChipExposeTime(handle, 20000);
  EXPECT_EQ(cam->hmax, 15560u + 3200 + 960);
}

// Catches a first update that leaves groups unsent because their last-sent values start
// equal to the wanted ones (an offset of 0), a reader not started in single-frame mode, an
// index field that does not repeat the last timing register, and a second update that sends
// anything.
TEST_F(Gul, FirstUpdateSendsEverythingAndStartsTheReader) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  ASSERT_EQ(cam->liverunning, 0);
  cam->UpdateParameters(handle);
  EXPECT_EQ(cam->liverunning, 1);
  EXPECT_NE(cydev[0].Live, 0);

  const Writes sensor = SensorWrites();
  auto has = [&](const sim::RegWrite &w) { return std::find(sensor.begin(), sensor.end(), w) != sensor.end(); };
  for (const sim::RegWrite &w : {Sensor(0, 0x305E, 0x25), Sensor(0, 0x305F, 0x05), Sensor(0x81, 0x300A, 0),
                                 Sensor(0x81, 0x300B, 0), Sensor(0, 0x3014, 10), Sensor(0, 0x3009, 0x00),
                                 Sensor(0, 0x303E, 1099 & 0xFF), Sensor(0, 0x303F, 1099 >> 8),
                                 Sensor(0, 0x3042, 1924 & 0xFF), Sensor(0, 0x3043, 1924 >> 8),
                                 Sensor(0, 0x3046, 0xF0), Sensor(0, 0x3005, 0x00)})
    EXPECT_TRUE(has(w)) << testing::PrintToString(w);
  EXPECT_EQ(model->fpga(2), 0);

  // Clock first (index 0), then the glow flag and the two timing batches, each index the
  // sensor register the run wrote last.
  const std::vector<Req> want = {{0xC8, 0, {1}},      {0xF1, 0x305F, {0}}, {0xD0, 0x305F, {0}},
                                 {0xD0, 0x301A, {1}}, {0xD0, 0x301A, {0}}, {0xD0, 0x301D, {1}}};
  EXPECT_EQ(Others(), want);

  model->clear_journal();
  cam->UpdateParameters(handle);
  EXPECT_TRUE(model->journal().empty()) << testing::PrintToString(model->trace());
}

// Catches an hour-long exposure whose slow clock, long-exposure words or glow flag do not
// reach the camera, and a clock that is not switched back.
TEST_F(Gul, HourLongExposureSwitchesToTheSlowClock) {
  cam->cambits = 16;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  Settled();
  cam->SetChipExposeTime(handle, 3600e6);
  cam->UpdateParameters(handle);
  EXPECT_EQ(Others(), (std::vector<Req>{{0xC8, 0, {0}},
                                        {0xF0, 0x305F, {0xFB, 0xFF, 0x00, 0x0F, 0x10, 0x00, 0x00, 0x00}},
                                        {0xF1, 0x305F, {1}},
                                        {0xD0, 0x305F, {0}},
                                        {0xD0, 0x301A, {1}},
                                        {0xD0, 0x301A, {0}},
                                        {0xD0, 0x301D, {1}}}));
  EXPECT_EQ(model->long_exposures().at(0).first, 0xFFFFFu - 1024);
  EXPECT_EQ(model->long_exposures().at(0).second, 4096u);
  const Writes sensor = SensorWrites();
  ASSERT_GE(sensor.size(), 2u);
  EXPECT_EQ(Writes(sensor.begin(), sensor.begin() + 2), (Writes{Sensor(0, 0x305E, 0x25), Sensor(0, 0x305F, 0x05)}));
  EXPECT_EQ(model->sensor(0, 0x301C) | model->sensor(0, 0x301D) << 8, 29605u);
  EXPECT_EQ(model->sensor(0, 0x301A), 0x0Fu);

  // The glow flag by amplifier mode at the longest frame: 1 for modes 0 and 1, 0 for 2.
  for (auto [ampv, flag] : {std::pair{1.0, 1}, std::pair{2.0, 0}, std::pair{0.0, 1}}) {
    model->clear_journal();
    cam->camampv = ampv;
    cam->UpdateParameters(handle);
    EXPECT_EQ(Others(), (std::vector<Req>{{0xF1, 0, {uint8_t(flag)}}})) << ampv;
  }

  model->clear_journal();
  cam->SetChipExposeTime(handle, 20000);
  cam->UpdateParameters(handle);
  ASSERT_FALSE(Others().empty());
  EXPECT_EQ(Others()[0], (Req{0xC8, 0, {1}}));
}

// Catches gains mapped past the register (no high-gain bit above 32, a wrong subtraction,
// gains beyond the range wrapping) and a depth bit that does not follow the output.
TEST_F(Gul, GainRegisters) {
  Settled();
  struct Case {
    double gain;
    uint32_t bits;
    uint32_t mode, value;
  } cases[] = {{96, 8, 0x00, 32},  {99, 8, 0x10, 15},   {300, 8, 0x10, 82},  {729, 8, 0x10, 225},
               {96, 12, 0x01, 32}, {99, 12, 0x11, 15},  {5000, 8, 0x10, 225}, {-30, 8, 0x00, 0}};
  for (const Case &c : cases) {
    cam->chipoutputbits = c.bits;
    cam->SetChipGain(handle, c.gain);
    EXPECT_EQ(model->sensor(0, 0x3009), c.mode) << c.gain << " " << c.bits;
    EXPECT_EQ(model->sensor(0, 0x3014), c.value) << c.gain << " " << c.bits;
  }
}

// Catches the same gain or offset sent again, a failed write counted as sent (the value
// would never reach the camera), and offset bytes in the wrong order or request form.
TEST_F(Gul, SameGainOrOffsetSentOnceAndFailedWritesAgain) {
  Settled();
  cam->SetChipGain(handle, 60);
  cam->SetChipGain(handle, 60);
  EXPECT_EQ(SensorWrites(), (Writes{Sensor(0, 0x3009, 0x00), Sensor(0, 0x3014, 20)}));

  model->clear_journal();
  cam->SetChipOffset(handle, 300);
  cam->SetChipOffset(handle, 300);
  EXPECT_EQ(SensorWrites(), (Writes{Sensor(0x81, 0x300A, 0x2C), Sensor(0x81, 0x300B, 0x01)}));

  model->clear_journal();
  model->answer({0x40, 0xB8, -1, 0x3014}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  cam->SetChipGain(handle, 90);  // the register write fails
  cam->SetChipGain(handle, 90);
  EXPECT_EQ(SensorWrites(), (Writes{Sensor(0, 0x3009, 0x00), Sensor(0, 0x3009, 0x00), Sensor(0, 0x3014, 30)}));
}

// Catches windows and output frames off by their extra lines and columns, a region checked
// in binned pixels although the sensor reads it unbinned, and sums that wrap.
TEST_F(Gul, RegionsAndTheirWindows) {
  struct Case {
    uint8_t mode;
    uint32_t bin, x, y, w, h;
    uint32_t ok;
    std::vector<uint32_t> window, output;  // hstart hsize vstart vsize; x y roix roiy
  } cases[] = {
      {0, 1, 0, 0, 1920, 1080, 0, {0, 1924, 0, 1099}, {1928, 1112, 0, 16}},
      {1, 1, 100, 50, 640, 480, 0, {100, 644, 50, 499}, {648, 512, 0, 16}},
      {1, 1, 0, 0, 1002, 100, 0, {0, 1006, 0, 119}, {1006, 132, 0, 16}},
      {1, 2, 0, 5, 960, 535, 0, {0, 1924, 10, 1089}, {1928, 1102, 0, 16}},
      {0, 1, 1, 0, 1920, 1080, KAVRIN_ERROR, {}, {}},
      {1, 2, 0, 0, 1000, 500, KAVRIN_ERROR, {}, {}},        // 2000 sensor columns
      {1, 1, 0xFFFFFFFF, 0, 2, 2, KAVRIN_ERROR, {}, {}},
  };
  for (const Case &c : cases) {
    cam->streammode = c.mode;
    cam->camxbin = cam->camybin = c.bin;
    cam->chipoutputsizex = 7;
    const uint32_t r = cam->SetChipResolution(handle, c.x, c.y, c.w, c.h);
    EXPECT_EQ(r, c.ok) << c.x << " " << c.w << " bin " << c.bin;
    if (r != 0) {
      EXPECT_EQ(cam->chipoutputsizex, 7u);  // nothing changed
      continue;
    }
    EXPECT_EQ(std::vector<uint32_t>({cam->winhstart, cam->winhsize, cam->winvstart, cam->winvsize}), c.window);
    EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart}),
              c.output);
    EXPECT_EQ(cam->vmax_ref, c.output[1] + 32);
  }
  EXPECT_TRUE(model->journal().empty());  // the window follows with the next update
}

// Catches a single-frame start that does not restart the sensor after the update, a stop
// that stops the reader, and a second start that starts another reader.
TEST_F(Gul, SingleFrameStartRestartsTheSensor) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(cam->flagquit, 0);
  const Writes sensor = SensorWrites();
  ASSERT_GE(sensor.size(), 2u);
  EXPECT_EQ(Writes(sensor.end() - 2, sensor.end()), (Writes{Sensor(0x81, 0x3000, 1), Sensor(0x81, 0x3000, 0)}));
  EXPECT_EQ(cam->liverunning, 1);

  EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_NE(cydev[0].Live, 0);  // the reader keeps running
  model->clear_journal();
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(SensorWrites(), (Writes{Sensor(0x81, 0x3000, 1), Sensor(0x81, 0x3000, 0)}));
}

// Catches a depth change whose converter registers wait for the next update, or that the
// next update does not send again with the gain's depth bit.
TEST_F(Gul, DepthIsSentAtOnceAndAgainByTheUpdate) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  Settled();
  EXPECT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(model->fpga(2), 1);
  EXPECT_EQ(model->sensor(0, 0x3046), 0xF1u);
  EXPECT_EQ(model->sensor(0, 0x3005), 0x01u);
  model->clear_journal();
  cam->UpdateParameters(handle);
  const Writes sensor = SensorWrites();
  auto has = [&](const sim::RegWrite &w) { return std::find(sensor.begin(), sensor.end(), w) != sensor.end(); };
  EXPECT_TRUE(has(Sensor(0, 0x3046, 0xF1)));
  EXPECT_TRUE(has(Sensor(0, 0x3009, 0x01)));
}

// Catches capability answers that differ between the colour and monochrome models.
TEST(GulModels, Capabilities) {
  KAVGRIVGULC colour;
  KAVGRIVGULM mono;
  EXPECT_EQ(colour.IsChipHasFunction(CONTROL_WBR), 0u);
  EXPECT_EQ(colour.IsChipHasFunction(CAM_COLOR), 1u);
  EXPECT_EQ(colour.IsChipHasFunction(CONTROL_SPEED), KAVRIN_ERROR);
  EXPECT_EQ(mono.IsChipHasFunction(CONTROL_WBR), KAVRIN_ERROR);
  EXPECT_EQ(mono.IsChipHasFunction(CAM_IS_COLOR), KAVRIN_ERROR);
  EXPECT_EQ(mono.IsChipHasFunction(CONTROL_GAIN), 0u);
  double min = 0, max = 0, step = 0;
  EXPECT_EQ(mono.GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(std::vector<double>({min, max, step}), std::vector<double>({0, 729, 3}));
  EXPECT_EQ(mono.GetControlMinMaxStepValue(CONTROL_SPEED, &min, &max, &step), KAVRIN_ERROR);
}

// Catches a trace line under another token than the family's own (the row's).
TEST_F(Gul, TraceLinesCarryTheClassToken) {
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetFocusSetting(handle, 5, 6), 0u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVGULBASE.CPP|SetStreamMode|SetStreamMode 1"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVGULBASE.CPP|SetFocusSetting|SetFocusSetting focusCenterX=5 focusCenterY=6"));
}

}  // namespace
