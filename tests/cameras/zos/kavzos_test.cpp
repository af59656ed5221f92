// KAVZOS on its simulated camera, through the class: the set-up's order, the image and
// effective areas by binning, the regions of both stream modes and shutters, the traffic of
// the rolling shutter, the GPS switch and the LED-calibration markers it keeps the GPS unit
// told of, and the capabilities by hardware code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/zos/kavzos.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/zos_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"
#include "zos_requests.h"

namespace {

using zostest::kZos;

template <class Model>
class ZosTest : public kavtest::CommandCameraTest<KAVZOS, Model> {
 protected:
  ZosTest() : kavtest::CommandCameraTest<KAVZOS, Model>(kZos) {}
  void TearDown() override {
    anti_exposure_line = true;
    kavtest::CommandCameraTest<KAVZOS, Model>::TearDown();
  }
  void Init(uint8_t mode, uint32_t read_mode = 0) {
    this->cam->streammode = mode;
    ASSERT_EQ(this->cam->SetReadMode(this->handle, read_mode), 0u);
    ASSERT_EQ(this->cam->InitChipRegs(this->handle), 0u);
    this->model->clear_journal();
  }
  std::vector<std::string> Sent() { return zostest::Sent(*this->model); }
  std::vector<uint32_t> Areas() const { return zostest::Areas(*this->cam); }
  std::vector<uint32_t> Geometry() const {
    const auto &c = *this->cam;
    return {c.chipoutputsizex, c.chipoutputsizey, c.roixstart, c.roiystart, c.roixsize, c.roiysize};
  }
};

using Zos = ZosTest<sim::ZosModel>;
using ZosOdra = ZosTest<sim::ZosOdraModel>;

// Catches a step of the set-up out of order or missing, the anti-exposure-line command sent
// although the setting skips it, the hardware code or board not read, and a stream mode's
// depth or image area left as constructed.
TEST_F(Zos, SetUpInOrder) {
  struct Case {
    uint8_t mode;
    bool anti;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {0, true, {"a0", "d5 v0 i5", "a1", "a7", "d5 v0 i4", "a9", "d9 v0 i0"}},
      {0, false, {"a0", "d5 v0 i5", "a1", "a7", "d5 v0 i33", "d5 v0 i4", "d5 v0 i33", "a9", "d9 v0 i0"}},
      {1, true, {"a0", "d5 v0 i5", "a1", "a7", "d5 v0 i4", "a9", "d9 v0 i0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << " " << c.anti);
    anti_exposure_line = c.anti;
    cam->streammode = c.mode;
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(cam->cambits, c.mode == 0 ? 16u : 8u);
    EXPECT_EQ(cam->usbspeed, 0u);
    EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{752, 520}));
    EXPECT_EQ(cam->hardwareCode, 1);
    EXPECT_EQ(cam->useOdraBoard, 0);
    EXPECT_EQ(model->work_mode(), c.mode == 0 ? 1 : 0);
  }
}

// Catches the effective area divided wrongly or the overscan divided by the binning, a
// refused 3 x 3 that changes the binning, and the areas not recomputed after it.
TEST_F(Zos, AreasByBinning) {
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{768, 540}));
  Init(0);
  struct Case {
    uint32_t bin;
    uint32_t answer, kept_bin;
    std::vector<uint32_t> areas;
  };
  const Case cases[] = {{1, 0, 1, {0, 0, 656, 520, 660, 0, 50, 518}},
                        {2, 0, 2, {0, 0, 328, 260, 660, 0, 50, 518}},
                        {3, KAVRIN_ERROR, 2, {0, 0, 328, 260, 660, 0, 50, 518}},
                        {4, KAVRIN_ERROR, 2, {0, 0, 328, 260, 660, 0, 50, 518}},
                        {5, 0, 1, {0, 0, 656, 520, 660, 0, 50, 518}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bin);
    cam->onlySizeX = 0;
    EXPECT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), c.answer);
    EXPECT_EQ(cam->camxbin, c.kept_bin);
    EXPECT_EQ(Areas(), c.areas);
  }
  EXPECT_TRUE(Sent().empty());
  uint32_t w = 0, h = 0;
  ASSERT_EQ(cam->GetReadModeResolution(handle, 1, &w, &h), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{752, 520}));
  EXPECT_EQ(cam->GetReadModeResolution(handle, 2, &w, &h), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetReadMode(handle, 2), KAVRIN_ERROR);
  uint32_t mode = 9;
  cam->GetReadMode(handle, &mode);
  EXPECT_EQ(mode, 0u);
}

// Catches the margins left out of the region, the live rows not sent or sent with the
// rolling shutter's extra rows, a single frame that reads less than the whole output, and a
// binned region checked in binned pixels (at 2 x 2 a whole-image region reads twice the
// sensor) or with sums that wrap.
TEST_F(Zos, Regions) {
  struct Case {
    uint8_t mode;
    uint32_t read_mode, bin, x, y, w, h;
    std::vector<uint32_t> geometry;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0, 752, 520, {768, 540, 4, 20, 752, 520}, {}},
      {0, 0, 1, 10, 30, 100, 50, {768, 540, 14, 50, 100, 50}, {}},
      {1, 0, 1, 10, 30, 100, 50, {768, 70, 14, 20, 100, 50}, {"a2"}},
      {1, 1, 1, 0, 0, 752, 520, {768, 544, 4, 24, 752, 520}, {"a2"}},
      {0, 0, 2, 0, 5, 376, 250, {768, 540, 4, 30, 752, 500}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << " " << c.read_mode << " " << c.bin << ": " << c.x << " "
                                      << c.y << " " << c.w << " " << c.h);
    Init(c.mode, c.read_mode);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    EXPECT_EQ(Geometry(), c.geometry);
    EXPECT_EQ(Sent(), c.sent);
  }
  // The live rows: count with the top margin, the first row of the region.
  Init(1);
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 30, 752, 50), 0u);
  EXPECT_EQ(model->first_row(), 30u);
  EXPECT_EQ(model->frame_rows(), 70u);

  struct Refused {
    uint8_t mode;
    uint32_t bin, x, y, w, h;
  };
  const Refused refused[] = {{0, 1, 1, 0, 752, 520},        {0, 1, 0, 1, 752, 520}, {0, 2, 0, 0, 752, 520},
                             {1, 2, 0, 0, 377, 260},        {1, 2, 0, 1, 376, 260}, {0, 1, 0xFFFFFFFFu, 0, 2, 2},
                             {0, 2, 0x80000000u, 0, 8, 8}, {1, 1, 0, 0xFFFFFFF0u, 8, 0x20}};
  for (const Refused &c : refused) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << " " << c.bin << ": " << c.x << " " << c.y << " " << c.w
                                      << " " << c.h);
    Init(c.mode, 1);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 8, 8), 0u);
    Sent();
    const std::vector<uint32_t> before = Geometry();
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_EQ(Geometry(), before);
    EXPECT_TRUE(Sent().empty());
  }
}

// Catches the rolling shutter's lowest traffic not applied (or applied to the global
// shutter), and a second identical region that flags a change again.
TEST_F(Zos, RollingShutterTrafficAndRepeatedRegion) {
  struct Case {
    uint32_t read_mode;
    double asked, kept;
  };
  for (const Case c : {Case{1, 0, 2}, Case{1, 1, 2}, Case{1, 30, 30}, Case{0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.read_mode << " " << c.asked);
    Init(1, c.read_mode);
    ASSERT_EQ(cam->SetChipUSBTraffic(handle, c.asked), 0u);
    EXPECT_EQ(cam->usbtraffic, c.kept);
    const std::vector<std::vector<uint8_t>> blocks = model->blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0][0], 0xA5);
    EXPECT_EQ(blocks[0][1], static_cast<uint8_t>(c.kept));
  }
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 10, 64, 32), 0u);
  cam->isresolutionupdate = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 10, 64, 32), 0u);
  EXPECT_EQ(cam->isresolutionupdate, 0);
}

// Catches the GPS registers written in another order or with other values, the markers not
// placed at the switch or after an exposure, speed or traffic change, placed after a gain
// change or with GPS off, marker A and B in the wrong LED-calibration modes, and the marker
// positions of a single frame at 16 bits.
TEST_F(Zos, GpsSwitchAndMarkers) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 752, 520), 0u);
  Sent();
  // Single frame, 16 bits, traffic 0, speed 0, 540 rows, 20 ms: P = 1072 * 0.72725, T =
  // (1072 - 992) * 0.72725; A = trunc(T) + 1289; B = trunc(trunc(556 * P) / 1.0018).
  const std::vector<std::string> markers = {"d9 v2 i0", "da v100 pos 1347", "d9 v1 i0", "da v0 pos 432685"};
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  std::vector<std::string> want = {"fpga 142=1", "fpga 39=1", "fpga 56=1", "fpga 35=1"};
  want.insert(want.end(), markers.begin(), markers.end());
  EXPECT_EQ(Sent(), want);
  EXPECT_EQ(cam->gpson, 1);

  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  want = {"a3"};
  want.insert(want.end(), markers.begin(), markers.end());
  EXPECT_EQ(Sent(), want);
  ASSERT_EQ(cam->SetChipGain(handle, 10), 0u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"a4"});
  ASSERT_EQ(cam->SetChipSpeed(handle, 2), 0u);  // single frames: speed 0
  want = {"a1"};
  want.insert(want.end(), markers.begin(), markers.end());
  EXPECT_EQ(Sent(), want);

  ASSERT_EQ(cam->SetGPSOn(handle, 0), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"fpga 142=0", "fpga 39=1", "fpga 56=0", "fpga 35=0"}));
  ASSERT_EQ(cam->SetChipExposeTime(handle, 30000), 0u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"a3"});
}

// Catches a constant of the marker formula changed where the camera's read-out makes it
// count: marker A of each branch; marker B capped at the frame's upper limit (the branch's C
// keeps the position above it, by 464 counts at 16 bits live on one row, 1513 at 8 bits and
// 539 at super speed: a C lowered by more shows); without the anti-exposure line the
// constant and counts per ms of each speed for exposures below 1 ms (999 us, where a change
// of one in either shows) and from 1 ms on (1000 us exactly being the latter); and the late
// marker B, 16.1 lines and 11400 counts, for an exposure past the frame's end ((rows + 1)
// lines), not for one that ends with the frame.
TEST_F(Zos, MarkersFollowTheReadOut) {
  struct Case {
    const char *what;
    uint8_t mode;
    bool superspeed, anti;
    uint32_t bits, speed;
    double traffic;
    uint32_t rows;  // of the region; the chip output has 20 more live, 540 for single frames
    double us;
    uint32_t a, b;
  };
  // A single frame's end: 541 lines of (1072 x 0.72725) / 12.5 us.
  const double frame_end = 541 * (1072 * 0.72725 / 12.5);
  const Case cases[] = {
      {"16 bits live, one row", 1, false, true, 16, 0, 0, 1, 1000, 7649, 261547},
      {"8 bits live", 1, false, true, 8, 1, 10, 50, 2000, 5636, 447436},
      {"super speed", 1, true, true, 16, 0, 10, 50, 2000, 1497, 92064},
      {"single frame, no line, below 1 ms", 0, false, false, 16, 0, 0, 520, 999, 1194, 421947},
      {"single frame, no line, 1 ms", 0, false, false, 16, 0, 0, 520, 1000, 1194, 421954},
      {"speed 1, no line, below 1 ms", 1, false, false, 8, 1, 0, 50, 999, 1981, 110873},
      {"speed 1, no line, 2 ms", 1, false, false, 8, 1, 0, 50, 2000, 1981, 85646},
      {"speed 2, no line, below 1 ms", 1, false, false, 8, 2, 0, 50, 999, 1981, 86110},
      {"speed 2, no line, 2 ms", 1, false, false, 8, 2, 0, 50, 2000, 1981, 35782},
      {"single frame ending with the frame", 0, false, true, 16, 0, 0, 520, frame_end, 1347, 432685},
      {"single frame past the end", 0, false, true, 16, 0, 0, 520, 33742, 1347, 12336},
      {"8 bits live past the end", 1, false, true, 8, 2, 0, 50, 2300, 2000, 25005},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Init(c.mode);
    anti_exposure_line = c.anti;
    cam->is_superspeed = c.superspeed ? 1 : 0;  // the link the scan finds the camera on
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 752, c.rows), 0u);
    ASSERT_EQ(cam->SetChipBitsMode(handle, c.bits), 0u);
    ASSERT_EQ(cam->SetChipUSBTraffic(handle, c.traffic), 0u);
    ASSERT_EQ(cam->SetChipSpeed(handle, c.speed), 0u);
    ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
    Sent();
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"a3", "d9 v2 i0", "da v100 pos " + std::to_string(c.a), "d9 v1 i0",
                                                "da v0 pos " + std::to_string(c.b)}));
    ASSERT_EQ(cam->SetGPSOn(handle, 0), 0u);
  }
}

// Catches a readout speed without a clock that still sends a (wrapped) marker, and a live
// window taller than 540 rows (rolling shutter) whose marker B wraps past the upper limit.
TEST_F(Zos, MarkersOfUnknownSpeedAndTallWindows) {
  Init(1);
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  Sent();
  ASSERT_EQ(cam->SetChipSpeed(handle, 7), 0u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"a1"});

  Init(1, 1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 752, 520), 0u);
  ASSERT_EQ(cam->chipoutputsizey, 544u);
  Sent();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 1000), 0u);
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1], "d9 v2 i0");
  EXPECT_EQ(sent[3], "d9 v1 i0");
  // Live, 8 bits, traffic 2: P = (2 * 500 + 2154) * 0.72725; the upper limit is
  // trunc(560 * P) = 1284498 and the position may not pass it.
  const uint32_t b = static_cast<uint32_t>(std::stoul(sent[4].substr(sent[4].find("pos ") + 4)));
  EXPECT_GT(b, 0u);
  EXPECT_LE(b, 1284498u);
}

// Catches a role other than 0 or 1 that still sends a calibration mode or pulse, and the
// roles' modes swapped.
TEST_F(Zos, MarkerRoles) {
  Init(0);
  cam->SetGPSPOSA(handle, 2, 1000, 100);
  cam->SetGPSPOSB(handle, 2, 1000, 0);
  EXPECT_TRUE(Sent().empty());
  cam->SetGPSPOSA(handle, 1, 1000, 100);
  cam->SetGPSPOSB(handle, 1, 2000, 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"d9 v1 i0", "da v100 pos 1000", "d9 v2 i0", "da v0 pos 2000"}));
  ASSERT_EQ(cam->SetGPSVCOXFreq(handle, 0x1ABC), 0u);
  const std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].setup.request, 0xDD);
  EXPECT_EQ(j[0].data, (std::vector<uint8_t>{0x0A, 0xBC}));
}

// Catches the capability list not following the hardware code, the Odra board not found,
// and the GPS registers not written for a camera that does not offer GPS.
TEST_F(ZosOdra, HardwareCodeAndBoard) {
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), KAVRIN_ERROR);
  Init(0);
  EXPECT_EQ(cam->hardwareCode, 2);
  EXPECT_EQ(cam->useOdraBoard, 1);
  for (CONTROL_ID id : {CAM_GPS, CONTROL_DPC, CONTROL_DPC_value, CAM_BIN3X3MODE})
    EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
  for (CONTROL_ID id : {CONTROL_GAIN, CONTROL_DDR, CAM_TRIGER_OUT, CAM_BIN2X2MODE})
    EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  const std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
            (std::vector<std::string>{"fpga 142=1", "fpga 39=1", "fpga 56=1", "fpga 35=1"}));
}

TEST_F(Zos, GpsOfferedByHardwareCode) {
  Init(0);
  for (CONTROL_ID id : {CAM_GPS, CONTROL_DPC, CONTROL_DPC_value, CONTROL_GAIN})
    EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{0, 511, 1}));
}

}  // namespace
