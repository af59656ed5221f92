// The KEM cameras on the simulated KEM camera: the delta, the timing, gains, the region,
// live frames and single frames out of the DDR memory.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "cameras/kem/kavkem.h"
#include "kavrin.h"
#include "sim/usb3/kem_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::LogCapture;
using sim::RegWrite;

constexpr uint16_t kS = 0x81;  // wValue of the sensor writes

// The colour camera in front of its board (memory counted in 1024-byte units), the
// monochrome one in front of its own.
template <class Camera, class Model = std::conditional_t<std::is_same_v<Camera, KAVKEMC>, sim::KemColourModel, sim::KemModel>>
class KemFixture : public kavtest::Usb3CameraTest<Camera, Model> {
 protected:
  void SetUp() override {
    kavtest::Usb3CameraTest<Camera, Model>::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    this->cam->is_superspeed = 1;
  }
  std::vector<RegWrite> Sensor() const { return this->model->sensor_writes(); }
  std::vector<uint32_t> SensorValues(uint32_t reg) const {
    std::vector<uint32_t> out;
    for (const RegWrite &w : Sensor())
      if (w.reg == reg) out.push_back(w.value);
    return out;
  }
  size_t At(const RegWrite &w, size_t from = 0) const { return this->model->position(w, from); }
  uint32_t Fpga32(uint16_t first) const {
    uint32_t v = 0;
    for (uint16_t i = 0; i < 4; ++i) v = v << 8 | (this->model->fpga(static_cast<uint16_t>(first + i)) & 0xFF);
    return v;
  }
};

using KemColour = KemFixture<KAVKEMC>;
using KemMono = KemFixture<KAVKEM>;

// Catches a first delta that leaves a group out or sends them out of order, a shorter frame
// sent without the idle bracket (or a longer one with it), and a second delta that repeats
// groups that did not change.
TEST_F(KemColour, DeltaGroupsInOrderWithTheIdleBracket) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 16), 0u);
  model->clear_journal();
  cam->UpdateParameters(handle);
  // Sensor: crop start and margin, gain 30 (code 1992 = 0x7C8), offset, shutter 1249, SPL,
  // then the 8-bit output format. SVR 0 equals its last-sent value and is not written.
  EXPECT_EQ(Sensor(), (std::vector<RegWrite>{
                          sim::Sensor(kS, 111, 0), sim::Sensor(kS, 112, 0), sim::Sensor(kS, 113, 0),
                          sim::Sensor(kS, 114, 0), sim::Sensor(kS, 9, 0xC8), sim::Sensor(kS, 10, 7),
                          sim::Sensor(kS, 17, 0), sim::Sensor(kS, 69, 0), sim::Sensor(kS, 11, 1249 & 0xFF),
                          sim::Sensor(kS, 12, 1249 >> 8), sim::Sensor(kS, 15, 0), sim::Sensor(kS, 16, 0),
                          sim::Sensor(kS, 4, 0), sim::Sensor(kS, 5, 1), sim::Sensor(kS, 6, 0x20),
                          sim::Sensor(kS, 7, 0x50)}));
  const std::vector<size_t> order = {At(sim::Fpga(30, 1)), At(sim::Fpga(11, 1)),  At(sim::Fpga(38, 4)),
                                     At(sim::Fpga(36, 0)), At(sim::Fpga(40, 2)),  At(sim::Fpga(35, 0)),
                                     At(sim::Fpga(25, 3960 & 0xFF)), At(sim::Fpga(35, 1)),
                                     At(sim::Fpga(29, 922 & 0xFF)), At(sim::Fpga(33, 39890 & 0xFF)),
                                     At(sim::Fpga(44, 8000 & 0xFF)), At(sim::Fpga(15, 7000 & 0xFF)),
                                     At(sim::Fpga(8, 0)), At(sim::Sensor(kS, 111, 0)), At(sim::Fpga(2, 0)),
                                     At(sim::Sensor(kS, 4, 0))};
  for (size_t i = 0; i < order.size(); ++i) ASSERT_NE(order[i], sim::Usb3CameraModel::npos) << i;
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // Both lengths were shorter than the never-sent sentinel: each is bracketed by idle.
  const size_t hmax_idle = At(sim::Fpga(35, 0), order[7]);
  EXPECT_LT(hmax_idle, order[8]);
  EXPECT_EQ(Fpga32(22), 3960u);
  EXPECT_EQ(Fpga32(26), 922u);
  EXPECT_EQ(model->fpga(31), 0);
  EXPECT_EQ(model->fpga(32), 39890 >> 8);

  // In single-frame mode only the output format goes again.
  model->clear_journal();
  cam->UpdateParameters(handle);
  EXPECT_EQ(Sensor(), (std::vector<RegWrite>{sim::Sensor(kS, 4, 0), sim::Sensor(kS, 5, 1), sim::Sensor(kS, 6, 0x20),
                                             sim::Sensor(kS, 7, 0x50)}));
  EXPECT_EQ(model->writes().size(), 5u);

  // A longer frame: no idle, the lock's second frame 3 past the patch position.
  model->clear_journal();
  cam->isexposureupdate = 0;
  cam->SetChipExposeTime(handle, 1000000);
  cam->UpdateParameters(handle);
  EXPECT_EQ(At(sim::Fpga(35, 0)), sim::Usb3CameraModel::npos);
  EXPECT_EQ(model->fpga(38), 3);
  EXPECT_EQ(cam->isexposureupdate, 0);
  EXPECT_EQ(Fpga32(22), 54234u);
  // Shorter again: bracketed, the exposure marked changed.
  model->clear_journal();
  cam->SetChipExposeTime(handle, 50000);
  cam->UpdateParameters(handle);
  const size_t idle = At(sim::Fpga(35, 0)), vmax = At(sim::Fpga(25, 3960 & 0xFF)), release = At(sim::Fpga(35, 1));
  EXPECT_LT(idle, vmax);
  EXPECT_LT(vmax, release);
  EXPECT_EQ(cam->isexposureupdate, 1);
  EXPECT_EQ(model->fpga(38), 4);
}

// Catches the line time, frame length, shutter line or amplifier window computed wrongly on
// either side of the in-frame limit, and a window not sent by the delta.
TEST_F(KemColour, ExposureToLinesAndTheAmplifierWindow) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 16), 0u);
  const double line = 922 * 0.02;  // 18.44 us at 8 bits
  const struct {
    double us;
    uint32_t vmax;
    int32_t shr;
    uint8_t ampvon;
  } cases[] = {
      {50000, 3960, 1249, 0},
      {3955 * line, 3960, 5, 0},        // exactly the in-frame limit
      {3954.5 * line, 3960, 6, 0},
      {3956.5 * line, 3961, 5, 0},      // past the limit: the frame grows
      {1000000, 54234, 5, 1},
      {999999, 54234, 5, 0},            // long frame, but below 1 s
  };
  for (const auto &c : cases) {
    cam->SetChipExposeTime(handle, c.us);
    EXPECT_EQ(cam->hmax, 922u) << c.us;
    EXPECT_EQ(cam->vmax, c.vmax) << c.us;
    EXPECT_EQ(cam->shr, c.shr) << c.us;
    EXPECT_EQ(cam->ampvon, c.ampvon) << c.us;
  }
  cam->SetChipExposeTime(handle, 1000000);
  EXPECT_EQ(cam->ampvstart, 7000u);
  EXPECT_EQ(cam->ampvend, 54234u - 200);
  EXPECT_TRUE(model->journal().empty());  // the setter computes only
  cam->UpdateParameters(handle);
  EXPECT_EQ(model->fpga(8), 1);
  EXPECT_EQ(model->fpga(9), (54034 >> 8) & 0xFF);
  EXPECT_EQ(model->fpga(10), 54034 & 0xFF);
  EXPECT_EQ(model->fpga(12), 0);
  EXPECT_EQ(model->fpga(13), 0);
  EXPECT_EQ(model->fpga(14), 7000 >> 8);
  EXPECT_EQ(SensorValues(11).back(), 5u);
  cam->camampv = 2;
  cam->SetChipExposeTime(handle, 1000000);
  EXPECT_EQ(cam->ampvon, 0);
  // 12-bit output: a line twice as long.
  cam->camampv = 0;
  cam->SetChipBitsMode(handle, 16);
  cam->SetChipExposeTime(handle, 1000000);
  EXPECT_EQ(cam->vmax, 27119u);
  EXPECT_EQ(model->fpga(11), 2);
}

// Catches a live line length taken from the wrong row of the link, depth and DDR table.
TEST_F(KemColour, LiveLineLengthByLinkDepthAndDdr) {
  cam->streammode = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 16), 0u);
  const double w = (5640 + 96) / 7.8;
  const struct {
    uint8_t usb3;
    uint32_t bits;
    uint16_t ddr;
    double hmax;
  } cases[] = {
      {1, 8, 0, w + 80 * 10},          {1, 8, 1, w + 80 * 13},       {1, 16, 1, 80 * 10 + 922},
      {0, 8, 1, w + 5722 + 800 + 960}, {0, 16, 0, w + 22888 + 800 + 960}, {0, 16, 1, w + 8583 + 800},
  };
  for (const auto &c : cases) {
    cam->is_superspeed = c.usb3;
    cam->cambits = c.bits;
    cam->camddr = c.ddr;
    cam->usbtraffic = 10;
    cam->SetChipExposeTime(handle, 1000);
    EXPECT_EQ(cam->hmax, static_cast<uint32_t>(c.hmax)) << int(c.usb3) << " " << c.bits << " " << c.ddr;
  }
}

// Catches a gain index read past the table, a gain code split wrongly over its registers,
// and offsets that wrap instead of clamping.
TEST_F(KemColour, GainsThroughTheTableAndOffsetsClamp) {
  const struct {
    double gain;
    uint16_t code;
  } gains[] = {{0, 1}, {12.7, 1586}, {54, 2044}, {300, 2044}, {-3, 1}, {1e300, 2044}};
  for (const auto &g : gains) {
    model->clear_journal();
    cam->lastgain = -1;
    EXPECT_EQ(cam->SetChipGain(handle, g.gain), 0u);
    EXPECT_EQ(SensorValues(9), (std::vector<uint32_t>{g.code & 0xFFu})) << g.gain;
    EXPECT_EQ(SensorValues(10), (std::vector<uint32_t>{(g.code & 0x700u) >> 8})) << g.gain;
    EXPECT_EQ(SensorValues(17), (std::vector<uint32_t>{0})) << g.gain;
  }
  double lo = 9, hi = 9, step = 9;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ(hi, 54);
  const struct {
    double offset;
    uint32_t sent;
  } offsets[] = {{300, 255}, {70000, 255}, {-5, 0}, {17.9, 17}};
  for (const auto &o : offsets) {
    model->clear_journal();
    cam->lastoffset = 0xFFFFFFFF;
    cam->SetChipOffset(handle, o.offset);
    EXPECT_EQ(SensorValues(69), (std::vector<uint32_t>{o.sent})) << o.offset;
  }
}

// Catches a region checked on its binned size (whose unbinned window would leave the
// sensor), a crop start not pulled back under the sensor's limit, and a crop margin that
// underflows.
TEST_F(KemColour, RegionWindowAndRefusals) {
  cam->streammode = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 2500, 5544, 1000), 0u);
  EXPECT_EQ(cam->cropvmargin, 1346);
  EXPECT_EQ(cam->cropvstart, 2378);
  EXPECT_EQ(cam->chipoutputsizey, 1018u);
  EXPECT_EQ(cam->vmax_ref, 1036u);
  cam->SetChipBinMode(handle, 2, 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2772, 1842), 0u);
  EXPECT_EQ(cam->cropvmargin, (3692 - 3684) / 2);
  EXPECT_EQ(cam->roiysize, 3684u);
  EXPECT_EQ(cam->roixstart, 96u);
  LogCapture log;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 2773, 16), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 1, 16, 1842), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0xFFFFFFF0u, 0, 0x20, 16), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivkembase.cpp | SetChipResolution | the region lies outside the sensor"));
  EXPECT_EQ(cam->roiysize, 3684u);
  EXPECT_TRUE(model->journal().empty());
}

class KemLive : public KemColour {
 protected:
  // The reader's stop waits for its thread in real time: a clock that skipped those waits
  // would let a stop return before the reader has ended.
  kavtest::UseClock<kavtest::ScaledClock> scaled{10};
  void SetUp() override {
    KemColour::SetUp();
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(4 << 20));
    cam->campid = pid;
    cam->camtype = 4045;  // the live stream's endpoint follows the type code
    cam->InitRawRoiArray(0);
  }
};

// Catches live crop registers or an output size that do not follow the region, and live
// frames cut from the wrong rows or columns of what the camera streams.
TEST_F(KemLive, LiveRegionCropsTheSensorAndDelivers) {
  cam->streammode = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 3000, 32, 20), 0u);
  cam->SetChipBitsMode(handle, 8);
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  // The margin centres 20 rows in 3692; start + margin may not pass 3724.
  EXPECT_EQ(model->sensor(kS, 111) | model->sensor(kS, 112) << 8, 3724u - 1836);
  EXPECT_EQ(model->sensor(kS, 113) | model->sensor(kS, 114) << 8, 1836u);
  EXPECT_EQ(model->frame_rows(), 38u);
  EXPECT_EQ(model->fpga(36), 0);
  EXPECT_EQ(cam->vmax_ref, 56u);
  EXPECT_EQ(Fpga32(22), cam->vmax);
  EXPECT_EQ(cam->liverunning, 1);
  kavtest::Image got;
  ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false, 32 * 20); }), 0u);
  ASSERT_EQ((std::vector<uint32_t>{got.width, got.height, got.bits, got.channels}),
            (std::vector<uint32_t>{32, 20, 8, 1}));
  for (uint32_t r = 0; r < 20; ++r)
    for (uint32_t c = 0; c < 32; ++c)
      ASSERT_EQ(got.bytes[r * 32 + c], sim::Usb3Sample8(18 + r, 106 + c)) << r << " " << c;
  EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(model->fpga(35), 0);
  ASSERT_TRUE(kavtest::WaitUntil([] { return cydev[0].ioThreadRunning == 0 && cydev[0].evtnumflag == 0; }));
}

template <class Camera>
class KemSingle : public KemFixture<Camera> {
 protected:
  void SetUp() override {
    KemFixture<Camera>::SetUp();
    this->cam->InitRawRoiArray(0);
    this->cam->timeOut = 1000;
  }
  uint32_t Expose(double us) {
    this->cam->SetChipExposeTime(this->handle, us);
    this->cam->EXPcamtime = us / 1000;
    this->cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    return this->cam->BeginSingleExposure(this->handle);
  }
};
using KemColourSingle = KemSingle<KAVKEMC>;
using KemMonoSingle = KemSingle<KAVKEM>;

// Catches a single frame cut from the wrong place of the chip output or left in the camera's
// byte order, and an exposure start that does not wait for the first frame's data.
TEST_F(KemColourSingle, SingleFrameAfterTheDiscard) {
  cam->SetChipBitsMode(handle, 16);
  ASSERT_EQ(cam->SetChipResolution(handle, 40, 7, 24, 6), 0u);
  model->clear_journal();
  ASSERT_EQ(Expose(1000), 0u);
  EXPECT_EQ(model->fpga(36), 1);
  EXPECT_EQ(model->fpga(35), 1);
  // The fill count was read until the first frame's data had come.
  EXPECT_NE(model->position(0xBC, 4), sim::Usb3CameraModel::npos);
  kavtest::Image got;
  ASSERT_EQ(got.Read(*cam, handle, true, 24 * 6 * 2), 0u);
  EXPECT_EQ(got, kavtest::Expected({40 + 96, 7 + 18, 24, 6}, 1, 16));
  EXPECT_EQ(cam->readoutstep, 5);
  EXPECT_EQ(model->fpga(35), 0);  // idle until the next start
}

// Catches a discard wait that has no bound but a cancel: under the key-operation lock it
// must end at the exposure plus the read time-out with an error.
TEST_F(KemColourSingle, TheDiscardWaitEndsAtItsBound) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  model->set_fill_rate(0);
  cam->timeOut = 300;
  LogCapture log;
  const uint64_t start = kavtime::steady_ms();
  EXPECT_EQ(Expose(2000000), KAVRIN_ERROR);
  EXPECT_GE(kavtime::steady_ms() - start, 2300u);
  EXPECT_LT(kavtime::steady_ms() - start, 2600u);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivkembase.cpp | BeginSingleExposure | the camera sent no frame data "
                           "within the exposure and the read time-out"));
  EXPECT_EQ(cydev[0].isExpThreadRunning, 0);
}

// Catches the monochrome camera waiting for DDR data at its start, and a two-frame read that
// does not deliver the exposure's frame (8-bit, binned).
TEST_F(KemMonoSingle, TwoFrameReadWithoutTheDiscardWait) {
  cam->SetChipBitsMode(handle, 8);
  cam->SetChipBinMode(handle, 2, 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 5, 6, 8, 4), 0u);
  model->clear_journal();
  ASSERT_EQ(Expose(500), 0u);
  EXPECT_EQ(model->position(0xBC, 4), sim::Usb3CameraModel::npos);
  std::vector<uint8_t> image(8 * 4);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  ASSERT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h, bpp, ch}), (std::vector<uint32_t>{8, 4, 8, 1}));
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 8; ++c) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j) sum += sim::Usb3Sample8(18 + 12 + 2 * r + i, 96 + 10 + 2 * c + j);
      EXPECT_EQ(image[r * 8 + c], std::min<uint32_t>(sum, 255)) << r << " " << c;
    }
  EXPECT_EQ(cam->vrreadstatus, 0);
}

// Catches a read-out that timed out answering 0 with a zeroed frame.
TEST_F(KemMonoSingle, AReadOutThatTimesOutIsAnError) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  model->set_fill_rate(0);
  cam->timeOut = 100;
  ASSERT_EQ(Expose(1000), 0u);
  std::vector<uint8_t> image(16 * 16 * 2, 0xCC);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  LogCapture log;
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivkembase.cpp | GetSingleFrame | single frame read-out failed"));
  EXPECT_EQ(image, std::vector<uint8_t>(16 * 16 * 2, 0xCC));
  EXPECT_EQ(cam->flagquit, 1);
}

// Catches colour answers on the monochrome camera, bins it lacks, and a raw FPGA write to a
// second FPGA that is sent instead of refused.
TEST_F(KemMono, CapabilitiesAndRawWrites) {
  EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN4X4MODE), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_IS_COLOR), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), KAVRIN_ERROR);
  auto colour = std::make_unique<KAVKEMC>();
  EXPECT_EQ(colour->IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(colour->IsChipHasFunction(CAM_BIN3X3MODE), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 5, 6), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 5, 6), 0u);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 3, 0x123, 0x456), 0u);
  EXPECT_EQ(model->writes(), (std::vector<RegWrite>{sim::Fpga(5, 6), sim::Sensor(kS, 0x123, 0x56)}));
}

}  // namespace
