// The GOM cameras: the uncooled KAVGRIVGOMC (4019) and the cooled KAVGOMC (4023) in front of
// the simulated GOM camera. Register journals through the class, frames end to end through
// the scan and the C API.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cameras/gom/gomsensor.h"
#include "cameras/gom/kavgomc.h"
#include "cameras/gom/kavgrivgomc.h"
#include "sim/usb3/gom_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using kavtest::PollFrame;
using sim::GomCameraModel;

constexpr uint32_t kSensor = 0;  // the request value of the plain sensor writes

// The sensor timing as the registers hold it, for the requests that carried `target`.
struct SensorTiming {
  uint32_t vmax, hmax, shs;
  bool operator==(const SensorTiming &) const = default;
  friend void PrintTo(const SensorTiming &t, std::ostream *os) {
    *os << "vmax " << t.vmax << " hmax " << t.hmax << " shs " << t.shs;
  }
};
SensorTiming TimingOf(const GomCameraModel &m, uint16_t target) {
  auto s = [&](uint32_t reg) { return m.sensor(target, reg); };
  return {s(0x3018) | s(0x3019) << 8 | s(0x301A) << 16, s(0x301B) | s(0x301C) << 8,
          s(0x3020) | s(0x3021) << 8 | s(0x3022) << 16};
}
// A 16-bit pair of window registers, low byte first.
uint32_t Pair(const GomCameraModel &m, uint32_t low) {
  return m.sensor(kSensor, low) | m.sensor(kSensor, low + 1) << 8;
}

std::vector<sim::RegWrite> SensorWrites(const GomCameraModel &m) {
  std::vector<sim::RegWrite> out;
  for (const sim::RegWrite &w : m.writes())
    if (w.space == sim::Space::Sensor) out.push_back(w);
  return out;
}

template <class Camera>
class GomRegs : public kavtest::Usb3CameraTest<Camera, GomCameraModel> {
 protected:
  GomRegs() { this->pid = GomCameraModel::kUncooledPid; }
  void SetUp() override {
    kavtest::Usb3CameraTest<Camera, GomCameraModel>::SetUp();
    this->cam->is_superspeed = 1;  // as the scan finds it on a USB3 link
  }
  // Full frame in single-frame mode, the journal emptied.
  void FullFrame() {
    ASSERT_EQ(this->cam->SetChipResolution(this->handle, 0, 0, 1280, 960), 0u);
    this->model->clear_journal();
  }
};
using GomC = GomRegs<KAVGRIVGOMC>;
using GomCool = GomRegs<KAVGOMC>;

// ---------------------------------------------------------------------------
// Window
// ---------------------------------------------------------------------------

// Catches window registers, chip output or region start that differ from the sensor's
// layout in either mode, a vmax_ref that does not follow the window, and window bytes in
// the wrong order.
TEST_F(GomC, WindowRegistersAndChipOutputOfBothModes) {
  struct Case {
    uint8_t mode;
    uint32_t x, y, w, h;
    uint32_t hpos, hlen, vpos, vlen, outx, outy, roix, roiy, vmax_ref, camx, camy;
  } cases[] = {
      {0, 0, 0, 1280, 960, 0, 1281, 0, 967, 1284, 984, 0, 24, 992, 1280, 960},
      {1, 0, 0, 1280, 960, 0, 1281, 0, 967, 1284, 984, 0, 24, 992, 1280, 960},
      {1, 101, 51, 640, 480, 104, 641, 52, 487, 644, 504, 0, 24, 512, 640, 480},
      {0, 101, 51, 640, 480, 0, 1281, 0, 967, 1284, 984, 101, 75, 992, 640, 480},
  };
  for (const Case &c : cases) {
    cam->SetStreamMode(handle, c.mode);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " x " << c.x);
    EXPECT_EQ(std::vector<uint32_t>({Pair(*model, 0x303C), Pair(*model, 0x303E), Pair(*model, 0x3038),
                                     Pair(*model, 0x303A)}),
              std::vector<uint32_t>({c.hpos, c.hlen, c.vpos, c.vlen}));
    EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart,
                                     cam->roixsize, cam->roiysize, cam->vmax_ref, cam->camx, cam->camy}),
              std::vector<uint32_t>({c.outx, c.outy, c.roix, c.roiy, c.w, c.h, c.vmax_ref, c.camx, c.camy}));
    const std::vector<sim::RegWrite> w = SensorWrites(*model);
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[0], sim::Sensor(0, 0x3007, 0x40));
    std::vector<uint32_t> order;
    for (const sim::RegWrite &x : w) order.push_back(x.reg);
    EXPECT_EQ(order, std::vector<uint32_t>({0x3007, 0x3038, 0x3039, 0x303A, 0x303B, 0x303C, 0x303D, 0x303E, 0x303F}));
    // The simulated camera streams what the registers ask for: the chip output.
    EXPECT_EQ(std::vector<uint32_t>({model->width(), model->height()}), std::vector<uint32_t>({c.outx, c.outy}));
  }
}

// Catches the limit checked on the binned region while the sensor reads the unbinned window
// (at 2 x 2 a frame past the frame buffer), sums that wrap, and a refused region that changes
// state or sends anything.
TEST_F(GomC, RegionsAreCheckedOnTheWindowTheSensorReads) {
  struct Case {
    uint32_t bin, x, y, w, h;
    bool taken;
  } cases[] = {
      {1, 0, 0, 1312, 994, true},        {1, 1, 0, 1312, 994, false},  {1, 0, 1, 1312, 994, false},
      {2, 0, 0, 656, 497, true},         {2, 0, 0, 657, 497, false},   {2, 0, 0, 1280, 960, false},
      {2, 600, 0, 57, 10, false},        {1, 0xFFFFFFFF, 0, 2, 2, false}, {1, 0, 0xFFFFFFF0, 4, 0x20, false},
  };
  cam->SetStreamMode(handle, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bin << " " << c.x << " " << c.y << " " << c.w << " " << c.h);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 48), 0u);
    const uint32_t outx = cam->chipoutputsizex, outy = cam->chipoutputsizey;
    model->clear_journal();
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), c.taken ? 0u : KAVRIN_ERROR);
    if (c.taken) {
      EXPECT_LE(uint64_t{cam->chipoutputsizex} * cam->chipoutputsizey * 2 * 3, cam->GetChipMemoryLength());
      EXPECT_EQ(cam->chipoutputsizex, (c.w * c.bin + 3) / 4 * 4 + 4);
    } else {
      EXPECT_TRUE(model->journal().empty());
      EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputsizex, cam->chipoutputsizey}),
                std::vector<uint32_t>({outx, outy}));
    }
  }
}

// Catches a repeated region that is sent again, and one that is not applied again after a
// change of depth, binning or stream mode (each changes the window the sensor must read).
TEST_F(GomC, ARepeatedRegionAnswersZeroWithoutTraffic) {
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 8, 320, 240), 0u);
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 8, 8, 320, 240), 0u);
  EXPECT_TRUE(model->journal().empty());

  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);  // applies the region again at 16 bits
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 8, 8, 320, 240), 0u);
  EXPECT_TRUE(model->journal().empty());

  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 8, 8, 320, 240), 0u);
  EXPECT_EQ(cam->roixsize, 640u);
  cam->SetStreamMode(handle, 1);
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 8, 8, 320, 240), 0u);
  EXPECT_EQ(Pair(*model, 0x303E), 641u);  // now the live window
}

// ---------------------------------------------------------------------------
// Exposure, gain, offset
// ---------------------------------------------------------------------------

// Catches a wrong line length, frame length or shutter line, a long exposure without its
// words (or with words taken after the frame limit), and a batch out of its order.
TEST_F(GomC, ExposureLadderAndTheLongExposureWords) {
  FullFrame();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  EXPECT_EQ(TimingOf(*model, kSensor), (SensorTiming{992, 3445, 62}));
  EXPECT_TRUE(model->long_exposures().empty());
  const std::vector<std::string> t = model->trace();
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4),
            (std::vector<std::string>{"out 0xd0 v=0x0 i=0x0 [00]", "out 0xc8 v=0x0 i=0x0 [01]",
                                      "sensor[0x0] 0x305d=0x0", "out 0xf1 v=0x0 i=0x305d [01]"}));
  EXPECT_EQ(t.back(), "out 0xd0 v=0x0 i=0x3022 [01]");
  // The offset and gain close the batch, after the timing.
  EXPECT_LT(model->position(sim::Sensor(0, 0x3022, 0)), model->position(sim::Sensor(0, 0x300A, 0)));

  model->clear_journal();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 1000000), 0u);
  const uint32_t vmax = static_cast<uint32_t>(1000000 / 0.00625 / 3445);
  EXPECT_EQ(TimingOf(*model, kSensor), (SensorTiming{vmax, 3445, 0}));
  EXPECT_EQ(model->long_exposures(), (std::vector<sim::LongExposure>{{0, 0x305D, vmax - 1024, 4096}}));

  model->clear_journal();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 3600e6), 0u);
  const uint32_t unlimited = static_cast<uint32_t>(3600e6 / 0.00625 / 3445);
  EXPECT_EQ(TimingOf(*model, kSensor), (SensorTiming{0xFFFFF, 0xFFFF, 0}));
  EXPECT_EQ(model->long_exposures(), (std::vector<sim::LongExposure>{{0, 0x305D, unlimited - 1024, 4096}}));
}

// Catches a traffic term of the wrong link: the USB2 line is ten times as long per step.
TEST_F(GomC, OtherLinkLineLength) {
  cam->is_superspeed = 0;
  FullFrame();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  EXPECT_EQ(TimingOf(*model, kSensor).hmax, 5370u + 800 * 30);
}

// Catches gains and offsets off the table or past its ends (a value beyond the announced
// range read past the table or wrapped the 9-bit offset), and a wrong high-gain bit.
TEST_F(GomC, GainsAndOffsetsThroughTheTable) {
  struct Case {
    double gain, offset;
    uint32_t high, g0, g1, o0, o1;
  } cases[] = {
      {7, 300, 0x00, 70, 0, 0x2C, 1},  {8, 511, 0x10, 80, 0, 0xFF, 1}, {72, 0, 0x10, 0xD0, 2, 0, 0},
      {100, 600, 0x10, 0xD0, 2, 0xFF, 1}, {-5, -3, 0x00, 0, 0, 0, 0},   {0, 1, 0x00, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " offset " << c.offset);
    ASSERT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    ASSERT_EQ(cam->SetChipOffset(handle, c.offset), 0u);
    std::vector<uint32_t> got;
    for (uint32_t reg : {0x3009, 0x3014, 0x3015, 0x300A, 0x300B}) got.push_back(model->sensor(kSensor, reg));
    EXPECT_EQ(got, std::vector<uint32_t>({c.high, c.g0, c.g1, c.o0, c.o1}));
  }
}

// Catches the amplifier-glow flag sent for other values than 1.
TEST_F(GomC, AmplifierGlowFlag) {
  for (double ampv : {1.0, 0.0, 2.0}) {
    cam->camampv = ampv;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
    const size_t at = model->position(0xF1);
    ASSERT_NE(at, sim::Usb3CameraModel::npos);
    EXPECT_EQ(model->journal()[at].data, std::vector<uint8_t>({ampv == 1.0 ? uint8_t{1} : uint8_t{0}})) << ampv;
  }
}

// Catches depth values taken as a depth they are not, a window not re-sent after a depth
// change, and a depth change after a live stop that shrinks the window to the forgotten region.
TEST_F(GomC, BitModesAndTheRegionAfterAStop) {
  cam->SetStreamMode(handle, 1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 48), 0u);
  ASSERT_EQ(cam->StopLiveExposure(handle), 0u);
  for (uint32_t bits : {16u, 12u, 16u, 8u}) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipBitsMode(handle, bits), 0u);
    const bool wide = bits == 16;
    EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputbits, cam->cambits}),
              std::vector<uint32_t>({wide ? 12u : 8u, wide ? 16u : 8u}));
    EXPECT_EQ(model->trace().front(), wide ? "out 0xd1 v=0x0 i=0x0 [01]" : "out 0xd1 v=0x0 i=0x0 [00]");
    EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputsizex, cam->chipoutputsizey}), std::vector<uint32_t>({68, 72}));
    EXPECT_NE(model->position(sim::Sensor(0, 0x303F, 0)), sim::Usb3CameraModel::npos);
  }
}

// Catches a focus setting that sends anything, and the pass-through writes of the wrong form.
TEST_F(GomC, FocusAndPassThroughWrites) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->SetFocusSetting(handle, 10, 10), 0u);
  EXPECT_EQ(std::vector<uint32_t>({cam->camxbin, cam->camybin, cam->camx, cam->camy}),
            std::vector<uint32_t>({1, 1, 728, 512}));
  EXPECT_TRUE(model->journal().empty());

  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 5, 6), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 5, 6), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 7, 8), 0u);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 9, 0x3014, 0x1A5), 0u);
  EXPECT_EQ(model->writes(),
            (std::vector<sim::RegWrite>{sim::Fpga(5, 6), sim::Fpga2(7, 8), sim::Sensor(0x30, 0x3014, 0xA5)}));
}

// Catches a capability or range table that differs from the uncooled camera's (the speed
// it does not have, the white-balance ranges of its 8-bit gains), and a range query for an
// unknown control that writes its outputs.
TEST_F(GomC, CapabilitiesAndRanges) {
  const CONTROL_ID offered[] = {
      CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_WBR,         CONTROL_WBB,         CONTROL_WBG,
      CONTROL_GAMMA,      CONTROL_GAIN,     CONTROL_OFFSET,      CONTROL_EXPOSURE,    CONTROL_TRANSFERBIT,
      CONTROL_USBTRAFFIC, CONTROL_ST4PORT,  CAM_BIN1X1MODE,      CAM_BIN2X2MODE,      CAM_8BITS,
      CAM_16BITS,         CONTROL_AMPV,     CONTROL_VCAM,        CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,
      CAM_IS_COLOR,       CONTROL_ImgProc,  CONTROL_AUTOWHITEBALANCE};
  for (int id = 0; id <= 1024; id = id == 94 ? 1024 : id + 1) {
    const CONTROL_ID control = static_cast<CONTROL_ID>(id);
    const bool has = std::find(std::begin(offered), std::end(offered), control) != std::end(offered);
    EXPECT_EQ(cam->IsChipHasFunction(control), control == CAM_COLOR ? 1u : has ? 0u : KAVRIN_ERROR) << id;
  }
  const kavgom::Range ranges[] = {{CONTROL_WBR, 1, 255, 1},       {CONTROL_GAIN, 0, 72, 1},
                                  {CONTROL_OFFSET, 0, 511, 1},    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
                                  {CONTROL_AMPV, 0, 2, 1},        {CONTROL_CFWSLOTSNUM, 0, 9, 1},
                                  {CONTROL_CURTEMP, -50, 50, 0.5}};
  for (const kavgom::Range &r : ranges) {
    double lo = 0, hi = 0, step = 0;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(r.id, &lo, &hi, &step), 0u) << r.id;
    EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({r.min, r.max, r.step})) << r.id;
  }
  double lo = -7, hi = -7, step = -7;
  for (CONTROL_ID id : {CONTROL_SPEED, CONTROL_DDR}) {
    EXPECT_EQ(cam->GetControlMinMaxStepValue(id, &lo, &hi, &step), KAVRIN_ERROR);
    EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({-7, -7, -7}));
  }
}

// ---------------------------------------------------------------------------
// The cooled camera
// ---------------------------------------------------------------------------

// Catches the cooled camera's shutter line taken from the uncooled formula (one line
// fewer), a short exposure not raised, the long-line term missing from one second on, and
// the amplifier-glow window, flag and request value field that go with it.
TEST_F(GomCool, TimingAndAmplifierGlow) {
  FullFrame();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 10), 0u);
  EXPECT_EQ(cam->camtime, 40);

  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  EXPECT_EQ(TimingOf(*model, 0), (SensorTiming{992, 3445, 63}));  // KAVGRIVGOMC: 62 for the same
  EXPECT_EQ(std::vector<uint32_t>({cam->hmax, cam->vmax}), std::vector<uint32_t>({3445, 992}));
  EXPECT_EQ(model->fpga(8), 0u);
  EXPECT_EQ(std::vector<uint32_t>({model->fpga(30), model->fpga(11)}), std::vector<uint32_t>({1, 1}));

  for (double ampv : {0.0, 1.0, 2.0}) {
    SCOPED_TRACE(ampv);
    cam->camampv = ampv;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, 1000000), 0u);
    const uint32_t vmax = static_cast<uint32_t>(1000000 / 0.00625 / 5845);
    const uint16_t glow = ampv == 2.0 ? 0 : 1;
    EXPECT_EQ(TimingOf(*model, glow), (SensorTiming{vmax, 5845, 0}));
    EXPECT_EQ(model->fpga(8), glow);
    auto reg = [&](uint16_t r) { return model->fpga(r); };
    EXPECT_EQ(reg(16) << 24 | reg(17) << 16 | reg(14) << 8 | reg(15), 992u);
    EXPECT_EQ(reg(12) << 24 | reg(13) << 16 | reg(9) << 8 | reg(10), vmax - 10);
    EXPECT_EQ(model->sensor(0, 0x3014), 0x2Cu);  // gain 30 (300) at value 0
    EXPECT_TRUE(model->long_exposures().empty());  // within the frame limit
    EXPECT_EQ(model->position(0xF1), sim::Usb3CameraModel::npos);
  }
}

// Catches the long-exposure words of the cooled camera taken before the limit, sent for
// exposures within it, or without their amplifier-glow request.
TEST_F(GomCool, BeyondTheFrameLimit) {
  FullFrame();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 3600e6), 0u);
  EXPECT_EQ(model->long_exposures(), (std::vector<sim::LongExposure>{{1, 11, 0xFFFFF - 1024, 4096}}));
  const size_t f0 = model->position(0xF0);
  ASSERT_NE(f0, sim::Usb3CameraModel::npos);
  EXPECT_EQ(model->journal()[f0].data, std::vector<uint8_t>({0xFB, 0xFF, 0x00, 0x0F, 0x10, 0x00, 0x00, 0x00}));
  const size_t f1 = model->position(0xF1);
  ASSERT_NE(f1, sim::Usb3CameraModel::npos);
  EXPECT_GT(f1, f0);
  EXPECT_EQ(model->journal()[f1].setup.value, 1);
  EXPECT_EQ(model->journal()[f1].setup.index, 11);
  EXPECT_EQ(std::vector<uint32_t>({cam->vmax, cam->hmax}), std::vector<uint32_t>({0xFFFFF, 0xFFFF}));
}

// Catches FPGA timing written in single-frame mode (it goes with the next start) and a live
// timing without its sequence (idle, DDR pulse, patch, lock, VMAX, HMAX, idle released).
TEST_F(GomCool, LiveTimingGoesToTheFpgaAtOnce) {
  FullFrame();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  for (const sim::RegWrite &w : model->writes())
    EXPECT_FALSE(w.space == sim::Space::Fpga && w.reg >= 22 && w.reg <= 29) << w.reg;

  cam->SetStreamMode(handle, 1);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  std::vector<sim::RegWrite> fpga;
  for (const sim::RegWrite &w : model->writes())
    if (w.space == sim::Space::Fpga && w.reg != 30 && w.reg != 11 && w.reg != 8) fpga.push_back(w);
  EXPECT_EQ(fpga, (std::vector<sim::RegWrite>{
                      sim::Fpga(35, 0), sim::Fpga(1, 1), sim::Fpga(1, 0), sim::Fpga(43, 0x1F), sim::Fpga(44, 0x40),
                      sim::Fpga(37, 0), sim::Fpga(38, 3), sim::Fpga(36, 0), sim::Fpga(40, 2), sim::Fpga(22, 0),
                      sim::Fpga(23, 0), sim::Fpga(24, 3), sim::Fpga(25, 0xE0), sim::Fpga(26, 0), sim::Fpga(27, 0),
                      sim::Fpga(28, 0x0D), sim::Fpga(29, 0x75), sim::Fpga(35, 1)}));
  EXPECT_EQ(cam->specialdropbychip, 1);
}

// Catches the cooled camera's own capability and range rows, and a DDR fill count asked for
// in single-frame mode.
TEST_F(GomCool, CapabilitiesRangesAndTheDdrCount) {
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_AUTOWHITEBALANCE), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_SPEED), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_DDR), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 1u);
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &lo, &hi, &step), 0u);
  EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({0, 1, 1}));
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({0, 72, 1}));
  EXPECT_EQ(cam->GetDDR(handle), 1u);

  model->set_fpga_read(4, {0x00, 0x01, 0x02});
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
  cam->SetStreamMode(handle, 1);
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0x102);
}

// ---------------------------------------------------------------------------
// End to end: found by the scan, opened, streamed through the C API
// ---------------------------------------------------------------------------

class GomScan : public kavtest::Usb3ScanTest {
 protected:
  void PlugGom(uint16_t product) {
    gom = std::make_shared<GomCameraModel>();
    Plug(product, gom);
    std::vector<uint8_t> record(16, 0);
    record[1] = 1;  // the colour model of both GOM cameras
    model->reply(0xCA, record, 8);
  }
  // The image the region (x, y, w, h) of the chip output must give, unbinned.
  static Image Want(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bits) {
    Image img{w, h, bits, 1, std::vector<uint8_t>(size_t{w} * h * bits / 8)};
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c)
        kavtest::PutSample(img.bytes, size_t{r} * w + c,
                           bits == 8 ? GomCameraModel::Sample8(y + r, x + c) : GomCameraModel::Sample(y + r, x + c),
                           bits);
    return img;
  }
  std::shared_ptr<GomCameraModel> gom;
};

// Catches the factory rows, the live window and its output size, frames cut from the wrong
// place of the chip output, and a 2 x 2 region whose unbinned window is not what the sensor
// reads.
TEST_F(GomScan, UncooledLiveRegionWindowAndFrames) {
  PlugGom(GomCameraModel::kUncooledPid);
  Open(LIVE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGRIVGOMC-"));
  ASSERT_NE(dynamic_cast<KAVGRIVGOMC *>(&cam()), nullptr);
  EXPECT_EQ(cam().camtype, 4019u);
  EXPECT_GE(GetKAVRINMemLength(handle), 1316u * 1020 * 2 * 3);

  ASSERT_EQ(SetKAVRINResolution(handle, 101, 51, 64, 48), 0u);
  EXPECT_EQ(std::vector<uint32_t>({Pair(*gom, 0x303C), Pair(*gom, 0x303E), Pair(*gom, 0x3038), Pair(*gom, 0x303A)}),
            std::vector<uint32_t>({104, 65, 52, 55}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  const size_t length = GetKAVRINMemLength(handle);
  ASSERT_EQ(PollFrame([&] { return img.ReadApi(handle, false, length); }), 0u);
  EXPECT_EQ(img, Want(0, 24, 64, 48, 8));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);

  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 0, 1280, 960), KAVRIN_ERROR);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 10, 32, 24), 0u);
  EXPECT_EQ(std::vector<uint32_t>({Pair(*gom, 0x303C), Pair(*gom, 0x303E), Pair(*gom, 0x3038), Pair(*gom, 0x303A)}),
            std::vector<uint32_t>({20, 65, 20, 55}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(PollFrame([&] { return img.ReadApi(handle, false, length); }), 0u);
  EXPECT_EQ(std::vector<uint32_t>({img.width, img.height, img.bits}), std::vector<uint32_t>({32, 24, 8}));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches single frames not cut from the whole-chip output (header lines, region start),
// 12-bit samples not brought to host order, a single start without the sensor restart, and
// a cancel after which the next start does not start the stream again.
TEST_F(GomScan, UncooledSingleFramesRestartTheSensor) {
  PlugGom(GomCameraModel::kUncooledPid);
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 32, 16), 0u);
  const size_t length = GetKAVRINMemLength(handle);
  for (int round = 0; round < 2; ++round) {
    model->clear_journal();
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    const std::vector<std::string> t = model->trace();
    auto has = [&](const std::string &s) { return std::find(t.begin(), t.end(), s) != t.end(); };
    EXPECT_TRUE(has("sensor[0x81] 0x200=0x1"));
    EXPECT_TRUE(has("sensor[0x81] 0x200=0x0"));
    EXPECT_EQ(has("out 0xd0 v=0x0 i=0x0 [01]"), true) << round;  // the stream (re)started
    Image img;
    ASSERT_EQ(img.ReadApi(handle, true, length), 0u);
    EXPECT_EQ(img, Want(8, 28, 32, 16, 16));
    ASSERT_EQ(CancelKAVRINExposingAndReadout(handle), 0u);
  }
}

// Catches a single-frame read that answers 0 with an empty or stale frame when the camera
// sends none: the read ends with the time-out and says so.
TEST_F(GomScan, ASingleFrameThatNeverComesTimesOut) {
  PlugGom(GomCameraModel::kUncooledPid);
  gom->set_frames_per_start(0);
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 1000), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  Image img;
  EXPECT_EQ(img.ReadApi(handle, true, GetKAVRINMemLength(handle)), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "single frame read timed out");
}

// Catches the cooled camera not built by its row, or its frames not reaching the caller
// through the DDR base's exposure start.
TEST_F(GomScan, CooledSingleFrame) {
  PlugGom(GomCameraModel::kCooledPid);
  Open(SINGLE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGOMC-"));
  ASSERT_NE(dynamic_cast<KAVGOMC *>(&cam()), nullptr);
  EXPECT_DOUBLE_EQ(cam().ccdchipw, 10.78);
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 40, 16, 8), 0u);
  const size_t length = GetKAVRINMemLength(handle);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  Image img;
  ASSERT_EQ(img.ReadApi(handle, true, length), 0u);
  EXPECT_EQ(img, Want(100, 64, 16, 8, 16));
}

}  // namespace
