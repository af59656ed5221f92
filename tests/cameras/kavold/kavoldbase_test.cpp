// The family base of the older CCD cameras on its simulated camera: the cooler, the two
// cancels and the filter wheel that is ordered but not asked.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <vector>

#include "core/kavlog.h"
#include "cameras/kavold/kavzi.h"
#include "cameras/kavold/old_ccd_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class KavOldBase : public kavtest::OldCcdTest<KAVZI> {};

// Catches: power outside 0..255 wrapping round in the byte sent, the same power sent again,
// and a value that never reached the cooler being taken as sent.
TEST_F(KavOldBase, ManualPowerIsLimitedAndSentOncePerNewValue) {
  EXPECT_EQ(cam->GetChipCoolPWM(), -100.0);  // nothing ordered yet
  struct Case {
    double pwm;
    std::vector<Bytes> sent;  // cooler commands this call sends
  };
  const Case cases[] = {
      {-5, {{0x01, 0, 0x01}}},        // below the range: 0, fan on
      {300, {{0x01, 255, 0x81}}},     // above: 255
      {300, {}},                      // the same value again: nothing
      {255, {}},                      // equal after the limit: nothing
      {128.7, {{0x01, 128, 0x81}}},   // whole steps
      {NAN, {{0x01, 0, 0x01}}},       // no number: 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pwm);
    size_t before = model->commands().size();
    EXPECT_EQ(cam->SetChipCoolPWM(handle, c.pwm), KAVRIN_SUCCESS);
    std::vector<Bytes> commands = model->commands();
    EXPECT_EQ(std::vector<Bytes>(commands.begin() + before, commands.end()), c.sent);
    EXPECT_EQ(cam->targetTEMP, -100.0);
    EXPECT_EQ(cam->flagtempauto, 0);
  }
  EXPECT_EQ(cam->GetChipCoolPWM(), 0.0);

  model->answer_out(sim::CcdCameraModel::kCommandEndpoint, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 40), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 40), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands().back(), (Bytes{0x01, 40, 0x81}));
}

// Catches: a temperature that does not come from the cooler controller's reading, a failed
// read taken as a reading, and traffic while the host regulation owns the cooler.
TEST_F(KavOldBase, TemperatureComesFromTheControllerUnlessRegulationRuns) {
  model->set_cooler_reading(-1000);
  const double expected = KAVCAM::mVToDegree(-1000 * 1.024);
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), expected);
  EXPECT_DOUBLE_EQ(cam->nowVoltage, -1024.0);

  model->push_in_status(sim::CcdCameraModel::kStatusEndpoint, LIBUSB_ERROR_PIPE);
  model->set_cooler_reading(500);
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), expected);  // the failed read changes nothing

  // The regulation steps alternate: the first regulates on the last reading, the second
  // reads.
  const size_t before = model->status_reads();
  EXPECT_EQ(cam->AutoTempControl(handle, -10), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->AutoTempControl(handle, -10), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 1);
  EXPECT_EQ(cam->targetTEMP, -10.0);
  const size_t reads = model->status_reads();
  EXPECT_EQ(reads, before + 1);
  const double regulated = cam->currentTEMP;
  EXPECT_DOUBLE_EQ(regulated, KAVCAM::mVToDegree(500 * 1.024));
  EXPECT_EQ(cam->GetChipCoolTemp(handle), regulated);
  EXPECT_EQ(cam->GetChipCoolPWM(), cam->currentPWM);
  EXPECT_EQ(model->status_reads(), reads);
}

// Catches: the cancels sending the wrong command, and a plain cancel ending the read-out.
TEST_F(KavOldBase, CancelsSendTheirCommandOnTheInterruptEndpoint) {
  cam->flagquit = 0;
  EXPECT_EQ(cam->CancelExposing(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagquit, 0);
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(model->commands(), (std::vector<Bytes>{{0x00, 0}, {0xFF, 0}}));

  model->answer_out(sim::CcdCameraModel::kCommandEndpoint, sim::Answer::fail(LIBUSB_ERROR_IO));
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), KAVRIN_ERROR);
}

// Catches: the wrong slot byte, an order of another length reaching the wheel, and a
// status other than the last order.
TEST_F(KavOldBase, WheelTakesOneCharacterOrdersAndReportsTheLastOne) {
  char three[] = "3";
  EXPECT_EQ(cam->SendOrder2CFW(handle, three, 1), KAVRIN_SUCCESS);
  ASSERT_EQ(Requests(0xC1).size(), 1u);
  EXPECT_EQ(Requests(0xC1)[0].data, Bytes{3});
  EXPECT_EQ(model->wheel().slot, 3);
  char status = 0;
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  EXPECT_EQ(status, '3');
  EXPECT_EQ(cam->prefilterWheelOrder, '0');
  EXPECT_NE(cam->lastcfwordertime, -1);

  char twelve[] = "12";
  EXPECT_EQ(cam->SendOrder2CFW(handle, twelve, 2), KAVRIN_ERROR);
  EXPECT_EQ(Requests(0xC1).size(), 1u);
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  EXPECT_EQ(status, '1');  // the order is recorded before its length is looked at

  model->answer({0x40, 0xC1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SendOrder2CFW(handle, three, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->GetCFWSlotsNum(handle), 9u);
  EXPECT_EQ(cam->IsCFWPlugged(handle), KAVRIN_SUCCESS);  // this camera has the port
  EXPECT_EQ(cam->KAVOLDBASE::IsCFWPlugged(handle), KAVRIN_ERROR);
}

// Catches: values beyond a register byte wrapping round, and a speed the camera lacks.
TEST_F(KavOldBase, GainOffsetAndSpeedFillTheRegisterSet) {
  struct Case {
    double value;
    uint8_t reg;
  };
  for (const Case &c : {Case{63.7, 63}, Case{300, 255}, Case{-4, 0}, Case{NAN, 0}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(cam->SetChipGain(handle, c.value), KAVRIN_SUCCESS);
    EXPECT_EQ(cam->ccdreg.Gain, c.reg);
    EXPECT_EQ(cam->SetChipOffset(handle, c.value), KAVRIN_SUCCESS);
    EXPECT_EQ(cam->ccdreg.Offset, c.reg);
  }
  EXPECT_EQ(cam->SetChipGain(handle, 63.7), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->camgain, 63.7);
  EXPECT_EQ(cam->SetChipSpeed(handle, 1), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipSpeed(handle, 2), KAVRIN_ERROR);
  EXPECT_EQ(cam->usbspeed, 1u);
  EXPECT_EQ(cam->ccdreg.Speed, 1);
  EXPECT_TRUE(sim::bus().log(id).empty());  // settings cost no transfer
}

}  // namespace
