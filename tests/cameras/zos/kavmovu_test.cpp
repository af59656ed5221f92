// KAVMOVU on its simulated camera, through the class: the set-up's order with the first set-up
// succeeding on the constructor's region, the areas, the array place of the status block, the
// capabilities by hardware code and array place, the GPS switch by place and stream mode, GPS
// master and slave with the slave's timing, the slave's exposure start, the exposure-drop rule
// of the marker table, and the DDR switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/zos/kavmovu.h"
#include "kavrin.h"
#include "sim/usb3/zos_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"
#include "zos_requests.h"

namespace {

using zostest::kMovu;

template <class Model>
class MovuTest : public kavtest::CommandCameraTest<KAVMOVU, Model> {
 protected:
  MovuTest() : kavtest::CommandCameraTest<KAVMOVU, Model>(kMovu) {}
  void Init(uint8_t mode) {
    this->cam->streammode = mode;
    ASSERT_EQ(this->cam->InitChipRegs(this->handle), 0u);
    this->model->clear_journal();
  }
  std::vector<std::string> Sent() { return zostest::Sent(*this->model); }
  std::vector<uint32_t> Areas() const { return zostest::Areas(*this->cam); }
};

using Movu = MovuTest<sim::MovuModel>;
using MovuMember = MovuTest<sim::MovuMemberModel>;

// Catches the first set-up failing on the constructor's 4144 x 3018 region (larger than the
// image area below the margins) before the depth is sent, a step out of order, a DDR, LED or
// board request that this camera does not take, and an array member's live sync register left.
TEST_F(MovuMember, SetUpInOrderOnAFreshCamera) {
  struct Case {
    uint8_t mode;
    std::vector<std::string> sent;
  };
  // The first case's camera is the fixture's fresh one.
  const Case cases[] = {
      {1, {"a0", "d5 v0 i5", "d2 v0 i5", "fpga 58=0", "a1", "a2", "a7"}},
      {0, {"a0", "d5 v0 i5", "d2 v0 i5", "a1", "a7"}},
  };
  EXPECT_EQ((std::vector<uint32_t>{cam->camx, cam->camy}), (std::vector<uint32_t>{4144, 3018}));
  for (const Case &c : cases) {
    SCOPED_TRACE(int{c.mode});
    cam->streammode = c.mode;
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(model->frame_bits(), c.mode == 0 ? 16u : 8u);
    EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->camx, cam->camy}),
              (std::vector<uint32_t>{4128, 2998, 4128, 2998}));
    EXPECT_EQ(cam->is_movuArray, 1);
    // Live, the region's rows with the top margin.
    if (c.mode == 1) {
      EXPECT_EQ(model->frame_rows(), 2998u + 20);
    }
  }
}

// Catches the effective area or the overscan of the 768-column camera, the overscan divided
// by the binning, a refused 3 x 3 that changes the binning, and read modes of that camera.
TEST_F(Movu, AreasAndOneReadMode) {
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{4144, 3018}));
  Init(0);
  EXPECT_EQ(Areas(), (std::vector<uint32_t>{0, 0, 4032, 2998, 660, 0, 50, 2996}));
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(Areas(), (std::vector<uint32_t>{0, 0, 2016, 1499, 660, 0, 50, 2996}));
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ(cam->camxbin, 2u);
  uint32_t count = 0, w = 0, h = 0;
  char name[64] = {};
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &count), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(cam->GetReadModeName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "STANDARD MODE");
  ASSERT_EQ(cam->GetReadModeResolution(handle, 0, &w, &h), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{4128, 2998}));
  EXPECT_EQ(cam->SetReadMode(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 0u);
}

// Catches a binned region checked in binned pixels (at 2 x 2 a whole-image region reads twice
// the sensor) or with sums that wrap, and a refused region that changes or sends anything.
TEST_F(Movu, OversizedRegionsRefused) {
  struct Refused {
    uint8_t mode;
    uint32_t bin, x, y, w, h;
  };
  const Refused refused[] = {{0, 1, 1, 0, 4128, 2998}, {1, 2, 0, 0, 2065, 1499},     {1, 2, 0, 1, 2064, 1499},
                             {0, 1, 0xFFFFFFFFu, 0, 2, 2}, {1, 2, 0, 0x80000000u, 8, 8}};
  for (const Refused &c : refused) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << " " << c.bin << ": " << c.x << " " << c.y << " " << c.w
                                      << " " << c.h);
    Init(c.mode);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 8, 8), 0u);
    Sent();
    const std::vector<uint32_t> before = {cam->chipoutputsizey, cam->roixstart, cam->roiystart, cam->roixsize,
                                          cam->roiysize};
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizey, cam->roixstart, cam->roiystart, cam->roixsize,
                                     cam->roiysize}),
              before);
    EXPECT_TRUE(Sent().empty());
  }
  // The whole image at 2 x 2 fits; single frames read the whole 4144 x 3018 output.
  Init(0);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2064, 1499), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart}),
            (std::vector<uint32_t>{4144, 3018, 4, 20}));
}

// Catches the GPS capability not following the hardware code or the array place, and the
// colour report of a camera without GPS lost or given to one with it.
TEST(MovuCapabilities, ByHardwareCodeAndArrayPlace) {
  struct Case {
    uint8_t code, member;
    uint32_t gps, is_colour;
  };
  const Case cases[] = {{2, 0, KAVRIN_ERROR, 0}, {2, 1, 0, KAVRIN_ERROR}, {1, 0, 0, KAVRIN_ERROR},
                        {3, 0, KAVRIN_ERROR, 0}, {4, 0, 0, KAVRIN_ERROR}, {0, 1, 0, KAVRIN_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.code} << " " << int{c.member});
    KAVMOVU cam;
    cam.hardwareCode = c.code;
    cam.is_movuArray = c.member;
    EXPECT_EQ(cam.IsChipHasFunction(CAM_GPS), c.gps);
    EXPECT_EQ(cam.IsChipHasFunction(CAM_IS_COLOR), c.is_colour);
    EXPECT_EQ(cam.IsChipHasFunction(CAM_COLOR), 4u);
    for (CONTROL_ID id : {CONTROL_AUTOEXPOSURE, CONTROL_AUTOEXPgainMax, CAM_TRIGER_OUT, CONTROL_DDR})
      EXPECT_EQ(cam.IsChipHasFunction(id), 0u) << id;
    for (CONTROL_ID id : {CONTROL_DPC, CONTROL_DPC_value, CAM_BIN3X3MODE})
      EXPECT_EQ(cam.IsChipHasFunction(id), KAVRIN_ERROR) << id;
  }
  KAVMOVU cam;
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(cam.GetControlMinMaxStepValue(CONTROL_AUTOEXPThreshold, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{15, 240, 1}));
  EXPECT_EQ(cam.GetControlMinMaxStepValue(CONTROL_DPC, &min, &max, &step), KAVRIN_ERROR);
}

// Catches the array flag taken from the wrong byte or cleared again by a later set-up.
TEST_F(Movu, ArrayFlagFromTheStatusBlock) {
  Init(0);
  EXPECT_EQ(cam->is_movuArray, 0);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), KAVRIN_ERROR);
  model->set_place(7);
  Init(0);
  EXPECT_EQ(cam->is_movuArray, 1);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), 0u);
  model->set_place(0);
  Init(0);
  EXPECT_EQ(cam->is_movuArray, 1);
}

// Catches the GPS registers of the wrong sequence for the array place and stream mode, the
// sync register not set by place in live mode, and markers sent at the switch.
TEST_F(Movu, GpsSwitchByPlaceAndStreamMode) {
  struct Case {
    uint8_t place, mode, on;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {0, 0, 1, {"fpga 142=1", "fpga 39=1", "fpga 56=1", "fpga 35=1"}},
      {0, 1, 1, {"fpga 142=1", "fpga 39=1", "fpga 56=1", "fpga 35=1"}},
      {0, 1, 0, {"fpga 142=1", "fpga 39=1", "fpga 56=0", "fpga 35=0"}},
      {5, 1, 1, {"fpga 58=4", "fpga 142=1", "fpga 39=1", "fpga 36=1", "fpga 56=1", "fpga 35=0", "fpga 35=1"}},
      {12, 1, 1, {"fpga 58=0", "fpga 142=1", "fpga 39=1", "fpga 36=1", "fpga 56=1", "fpga 35=0", "fpga 35=1"}},
      {5, 0, 1, {"fpga 142=1", "fpga 39=1", "fpga 56=1", "fpga 35=0"}},
      {5, 1, 0, {"fpga 58=4", "fpga 142=0", "fpga 39=1", "fpga 56=0", "fpga 36=0"}},
      {5, 0, 2, {"fpga 142=1", "fpga 39=1", "fpga 56=0", "fpga 35=0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.place} << " " << int{c.mode} << " " << int{c.on});
    model->set_place(0);
    Init(c.mode);
    model->set_place(c.place);
    ASSERT_EQ(cam->SetGPSOn(handle, c.on), 0u);
    std::vector<std::string> want = {"d2 v0 i5"};
    want.insert(want.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(Sent(), want);
    EXPECT_EQ(cam->gpson, c.on == 1 ? 1 : 0);
  }
}

// Catches the slave's registers in another order or set, the start window's bytes swapped,
// the master writing the sensor in single-frame mode, the slave's timing in the wrong
// registers, and a slave that starts its own exposures.
TEST_F(Movu, MasterSlaveAndTheSlavesExposure) {
  Init(0);
  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 1), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"cmos 0x3400=1", "fpga2 142=1", "fpga2 58=255", "fpga2 1=1", "fpga 41=0",
                                              "fpga 42=0", "fpga 43=125", "fpga 44=1"}));
  EXPECT_EQ(cam->gpsslavemode, 1);
  const int exposures = model->exposures();
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(model->exposures(), exposures);
  EXPECT_EQ(cam->readoutstep, 1);

  ASSERT_EQ(cam->SetGPSSlaveModeParameter(handle, 0x01020304, 0xAA0B0C0D, 7, 8, 0x11223344), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"fpga2 14=17", "fpga2 15=34", "fpga2 16=51", "fpga2 17=68",
                                              "fpga2 19=1", "fpga2 20=2", "fpga2 21=3", "fpga2 22=4",
                                              "fpga2 23=11", "fpga2 24=12", "fpga2 25=13"}));

  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 0), 0u);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(cam->gpsslavemode, 0);
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"a6"});
  Init(1);
  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 0), 0u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"cmos 0x3400=0"});
}

// Catches every exposure change dropping the next live frames (only a long exposure that
// became a short one does), a pending drop cleared, and the DDR switch taking any value as on.
TEST_F(Movu, ExposureDropRuleAndDdrSwitch) {
  Init(1);
  struct Case {
    double from, to;
    uint8_t drop;
  };
  for (const Case c : {Case{1e6, 2e5, 1}, Case{2e5, 1e6, 0}, Case{6e5, 5e5, 1}, Case{5e5, 4e5, 0},
                       Case{1e6, 2e6, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.from), 0u);
    cam->isexposureupdate = 0;
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.to), 0u);
    EXPECT_EQ(cam->isexposureupdate, c.drop);
    EXPECT_EQ(cam->prevExposure, c.from);
  }
  cam->isexposureupdate = 1;
  ASSERT_EQ(cam->SetChipExposeTime(handle, 3e6), 0u);
  EXPECT_EQ(cam->isexposureupdate, 1);
  const double kept = cam->camtime;
  EXPECT_EQ(cam->SetChipExposeTime(handle, -1), KAVRIN_ERROR);
  EXPECT_EQ(cam->camtime, kept);
  Sent();
  for (double v : {1.0, 0.0, 2.0}) ASSERT_EQ(cam->SetDDR(handle, v), 0u);
  const std::vector<std::vector<uint8_t>> blocks = model->blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ((std::vector<uint8_t>{blocks[0][1], blocks[1][1], blocks[2][1]}), (std::vector<uint8_t>{1, 0, 0}));
}

}  // namespace
