// KAVVESPANOZ on the simulated camera of its family: what it offers beyond KAVGRIVVOP (the
// cooler, the filter wheel, the hour-long exposure), the offset of each read mode, the read
// modes its FPGA takes, its regions (whole rows whatever the firmware, 400 rows at least for a
// single frame), its one-line trigger and the names of the trigger's interface and mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cameras/pem/kavdualgain_fixture.h"
#include "cameras/pem/vespanoz.h"

namespace {

using kavtest::B, kavtest::Band, kavtest::Block;
using VespanozMono = kavtest::Built<KAVVESPANOZ, false>;
using VespanozColour = kavtest::Built<KAVVESPANOZ, true>;
using Vespanoz =
    kavtest::DualGainTest<VespanozMono, sim::VespanozCameraModel, sim::VespanozCameraModel::kProduct, 24, 12, 5>;

// Catches the cooler, the filter wheel or the hour-long exposure not reported (or the trigger
// controls reported), and the colour answers on the wrong model.
TEST(VespanozControls, CoolerFilterWheelAndTheHourLongExposure) {
  VespanozMono mono;
  VespanozColour colour;
  for (CONTROL_ID id : {CONTROL_CURTEMP, CONTROL_CURPWM, CONTROL_MANULPWM, CONTROL_CFWPORT, CONTROL_COOLER,
                        CONTROL_CFWSLOTSNUM, CONTROL_ST4PORT, CONTROL_HDR_L_k, CAM_GainDBConversion}) {
    EXPECT_EQ(mono.IsChipHasFunction(id), 0u) << id;
    EXPECT_EQ(colour.IsChipHasFunction(id), 0u) << id;
  }
  for (CONTROL_ID id : {CAM_TRIGER_INTERFACE, CAM_TRIGER_MODE, CONTROL_HDR_x, CONTROL_SPEED, CONTROL_DDR})
    EXPECT_EQ(mono.IsChipHasFunction(id), KAVRIN_ERROR) << id;
  EXPECT_EQ(mono.IsChipHasFunction(CAM_COLOR), KAVRIN_ERROR);
  EXPECT_EQ(colour.IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(colour.IsChipHasFunction(CONTROL_WBR), 0u);
  using kavtest::RangeOf;
  using R = std::vector<double>;
  EXPECT_EQ(RangeOf(mono, CONTROL_EXPOSURE), (R{1, 3600000000.0, 1}));
  EXPECT_EQ(RangeOf(mono, CONTROL_GAIN), (R{0, 230, 1}));
  EXPECT_EQ(RangeOf(mono, CONTROL_CURTEMP), (R{-50, 50, 0.5}));
  EXPECT_EQ(RangeOf(mono, CONTROL_MANULPWM), (R{0, 255, 1}));
  EXPECT_EQ(RangeOf(mono, CONTROL_HDR_L_k), (R{16, 19, 0.01}));
  EXPECT_EQ(RangeOf(mono, CONTROL_HDR_L_b), (R{-10000, -2000, 1}));
}

// Catches the offset fixed in test HDR as KAVGRIVVOP fixes it (or not fixed in Linearity
// HDR), and the HDR read modes' fixed gain block lost.
TEST_F(Vespanoz, OffsetKeptInTestHdr) {
  const struct {
    uint32_t mode;
    double offset;
  } cases[] = {{0, 20}, {1, 100}, {2, 20}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    HdrMode(c.mode);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipOffset(handle, 20), 0u);
    EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA8, 0, static_cast<uint8_t>(c.offset)})}));
    EXPECT_EQ(cam->camoffset, c.offset);
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipGain(handle, 100), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{kavtest::Gains({9, 64, 1, 64, 0, 64, 9, 0})}));
  EXPECT_EQ(cam->camgain, 9);
}

// Catches a mode without a name taken on a recent FPGA, the gate's bytes compared wrongly, and
// a failed version read counted as whatever its reply held (here a recent version).
TEST_F(Vespanoz, ReadModesOnlyTheNamedOnesFromTheGate) {
  ExpectReadModeGate({{"below", {24, 12, 4}, false, 1, {0}},
                      {"at the gate", {24, 12, 5}, false, 2, {0, 1, 2}},
                      {"later", {25, 1, 1}, false, 2, {0, 1, 2}},
                      {"read fails", {25, 1, 1}, true, 1, {0}}},
                     {1, 2, 3, 0, 7, 2, 0xFFFFFFFFu});
}

// Catches the class's own texts lost: the decibel conversions in Linearity HDR, the HDR
// parameter index, the guide port; and the operations it leaves to the all-camera base.
TEST_F(Vespanoz, ItsOwnTextsAndWhatItLeavesOut) {
  HdrMode(1);
  double out = -1;
  for (auto convert : {&KAVVESPANOZ::GainValueToDbGain, &KAVVESPANOZ::DbGainToGainValue}) {
    PutLastErrorInfo("");
    EXPECT_EQ(((*cam).*convert)(handle, 30, &out), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "This function is not supported in Linearity HDR read mode.");
  }
  EXPECT_EQ(out, -1);
  EXPECT_EQ(cam->SetHDRParameter(handle, 3, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,can only 0,1,2 under Linearity HDR read mode.");
  EXPECT_EQ(cam->GetHDRParameter(handle, 3), 4294967295.0);
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,can only 0,1,2");
  EXPECT_EQ(cam->SetTwoChannelCombineParameter(handle, 1000, 1, 2, 17, -5000), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "function not implemented");
  EXPECT_EQ(cam->GetHDRParameter(handle, 0), 3500);
  HdrMode(0);
  EXPECT_EQ(cam->GainValueToDbGain(handle, 30, &out), 0u);
  EXPECT_NEAR(out, 11.7, 1e-9);
  model->clear_journal();
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
  ExpectGuidePulse(1, 0x80, 0x40);
}

// Catches a column band asked for with recent firmware, the single frame's 600-row minimum
// of KAVGRIVVOP, live rows not rounded to 4, rows of the wrong read mode's width, and
// requests held against the wrong image or with sums that wrap.
TEST_F(Vespanoz, RegionsAreWholeRows) {
  cam->isFX3 = 1;
  model->reply(0xC2, {25, 3, 1, 0, 1, 2, 0, 0, 0, 0});  // firmware with the band on KAVGRIVVOP
  ExpectRegions(
      {
          {"single, few rows", 0, 0, 0, 1, 0, 0, 3856, 100, Band(0, 0, 0, 400, 1), 3856, 400},
          {"single, many rows", 0, 0, 0, 1, 10, 7, 100, 700, Band(0, 0, 0, 700, 7), 3856, 700},
          {"single, overscan removed", 0, 1, 0, 1, 0, 10, 64, 8, Band(0, 0, 0, 400, 25), 3856, 400},
          {"single, Linearity HDR", 0, 0, 1, 1, 100, 0, 3756, 2180, Band(0, 0, 0, 2180, 1), 7712, 2180},
          {"single, test HDR", 0, 0, 2, 1, 3700, 0, 100, 10, Band(0, 0, 0, 400, 1), 7712, 400},
          {"live, recent firmware", 1, 0, 0, 1, 100, 50, 1000, 501, Band(0, 0, 0, 504, 50), 3856, 504},
          {"live, binned", 1, 0, 0, 2, 10, 10, 100, 50, Band(0, 0, 0, 100, 20), 3856, 100},
          {"live, Linearity HDR", 1, 0, 1, 1, 100, 51, 1000, 8, Band(0, 0, 0, 8, 50), 7712, 8},
          {"one column past", 0, 0, 0, 1, 1, 0, 3856, 2180, {}, 0, 0},
          {"Linearity HDR past the sensor", 0, 0, 1, 1, 0, 0, 3857, 100, {}, 0, 0},
          {"test HDR past both readings", 0, 0, 2, 1, 7700, 0, 13, 100, {}, 0, 0},
          {"wrapping sum", 1, 0, 0, 1, 0xFFFFFFF0u, 0, 0x20, 10, {}, 0, 0},
          {"wrapping product", 0, 0, 0, 2, 0, 0x80000000u, 10, 0x80000000u, {}, 0, 0},
      },
      // No firmware date is asked for: the rows are whole whatever it is.
      [&] { EXPECT_EQ(model->position(0xC2), sim::Usb3CameraModel::npos); });
}

// Catches the trigger's registers in the wrong order or with the wrong values, and a switch
// that leaves other state behind.
TEST_F(Vespanoz, TriggerSwitchesTwoRegisters) {
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    model->clear_journal();
    EXPECT_EQ(cam->SetTrigerFunction(handle, on), 0u);
    EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(39, 2), sim::Fpga(58, on ? 3 : 0)}));
    EXPECT_EQ(model->journal().size(), 2u);
    EXPECT_EQ(cam->ExternalTriggerMode, 0);
  }
}

// Catches names of interfaces or modes the camera has not, a refusal that stores the index,
// and the last errors: none for an interface, the class's text for a mode.
TEST_F(Vespanoz, TriggerNamesAndTheirErrors) {
  ExpectTriggerNames({"SMA Mode"}, "Invalid index,this trigger mode is not exist.");
}

}  // namespace
