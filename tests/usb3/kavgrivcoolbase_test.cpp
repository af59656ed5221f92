// The cooled USB3 base in front of the simulated cooled camera: cooler requests and
// status, chamber sensors, the cancels.
#include "usb3/kavgrivcoolbase.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/usb3/usb3_cooler_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using CoolTest = kavtest::Usb3CameraTest<KAVGRIVCOOLBASE, sim::Usb3CoolerModel>;

// Catches a wrong sign threshold, byte order or a magnitude computed in single precision
// (-11.9 gives 125 there) or losing a tenth to rounding (-24.9).
TEST(KavgrivCoolTarget, EncodesSignAndTenthsFromTheOffset) {
  struct Case {
    double target;
    std::array<uint8_t, 3> bytes;
  } cases[] = {
      {-10, {1, 0x00, 0x6B}}, {-30, {1, 0x01, 0x33}}, {5, {0, 0x00, 0x2B}},   {0.7, {0, 0, 0}},
      {0.69, {1, 0, 0}},      {0, {1, 0, 7}},         {-11.9, {1, 0, 126}},   {-24.9, {1, 0x01, 0x00}},
      {-1e9, {1, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) EXPECT_EQ(KAVGRIVCOOLBASE::TargetBytes(c.target), c.bytes) << c.target;
}

// Catches a target that is resent when unchanged, or not resent after a manual power.
TEST_F(CoolTest, SameTargetSendsOnceUntilAManualPowerIntervenes) {
  EXPECT_EQ(cam->AutoTempControl(handle, -10), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 1);
  EXPECT_EQ(cam->AutoTempControl(handle, -10), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 0);
  EXPECT_EQ(cam->targetTEMP, -100.0);
  EXPECT_EQ(cam->AutoTempControl(handle, -10), KAVRIN_SUCCESS);
  EXPECT_EQ(model->cooler_requests(), (std::vector<Bytes>{{0xF4, 1, 0},
                                                          {0xF3, 1, 0, 0x6B},
                                                          {0xF4, 0, 50},
                                                          {0xF4, 1, 0},
                                                          {0xF3, 1, 0, 0x6B}}));
}

// Catches a failed mode request deciding the answer, or a failed target answered as success.
TEST_F(CoolTest, TargetAnswerIsTheTargetRequests) {
  model->answer({0x40, 0xF4}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->AutoTempControl(handle, -5), KAVRIN_SUCCESS);
  model->answer({0x40, 0xF3}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->AutoTempControl(handle, -6), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 1);
}

// Catches an unclamped power (wrapping byte) and a manual power not remembered.
TEST_F(CoolTest, ManualPowerIsClampedAndHalved) {
  struct Case {
    double power;
    uint8_t sent;
    double stored;
  } cases[] = {{-5, 0, 0}, {300, 127, 255}, {201, 100, 201}, {255, 127, 255}};
  for (const Case &c : cases) {
    model->clear_journal();
    EXPECT_EQ(cam->SetChipCoolPWM(handle, c.power), KAVRIN_SUCCESS);
    EXPECT_EQ(model->cooler_requests(), (std::vector<Bytes>{{0xF4, 0, c.sent}})) << c.power;
    EXPECT_EQ(cam->GetChipCoolPWM(), c.stored) << c.power;
  }
}

// Catches a wrong decoding of the status block and a regulation power that is not
// reported as read (with 1 or less as 0), or a manual power replaced by the camera's.
TEST_F(CoolTest, StatusGivesTemperatureAndPower) {
  EXPECT_EQ(cam->GetChipCoolPWM(), 0.0);  // manual, nothing set yet
  model->set_cooler(-300, 200);
  EXPECT_EQ(cam->GetChipCoolTemp(handle), -30.0);
  EXPECT_EQ(cam->GetChipCoolPWM(), 0.0);  // manual mode: the last manual power
  cam->AutoTempControl(handle, -30);
  cam->GetChipCoolTemp(handle);
  EXPECT_EQ(cam->GetChipCoolPWM(), 200.0);
  model->set_cooler(125, 1);
  EXPECT_EQ(cam->GetChipCoolTemp(handle), 12.5);
  EXPECT_EQ(cam->GetChipCoolPWM(), 0.0);
  cam->SetChipCoolPWM(handle, 90);
  model->set_cooler(125, 255);
  cam->GetChipCoolTemp(handle);
  EXPECT_EQ(cam->GetChipCoolPWM(), 90.0);
}

// Catches a status read during an image transfer, and a failed read whose unset reply
// replaces the last good values.
TEST_F(CoolTest, SkippedAndFailedReadsKeepTheValues) {
  model->set_cooler(-150, 80);
  cam->AutoTempControl(handle, -15);
  ASSERT_EQ(cam->GetChipCoolTemp(handle), -15.0);
  model->set_cooler(-200, 10);
  model->clear_journal();
  cam->vrreadstatus = 1;
  EXPECT_EQ(cam->GetChipCoolTemp(handle), -15.0);
  EXPECT_EQ(model->position(0xF2), sim::Usb3CameraModel::npos);
  cam->vrreadstatus = 0;
  model->answer({0xC0, 0xF2}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->GetChipCoolTemp(handle), -15.0);
  EXPECT_EQ(cam->GetChipCoolPWM(), 80.0);
}

// Catches wrong indexes or divisors, a failed presence read taken as present, and a failed
// or absent reading that is not the error value 0.0.
TEST_F(CoolTest, ChamberSensors) {
  struct Case {
    std::optional<uint16_t> humidity, pressure;
    bool fail_presence, fail_reading;
    uint32_t ret;
    double h, p;
  } cases[] = {
      {4567, 10132, false, false, KAVRIN_SUCCESS, 45.67, 1013.2},
      {std::nullopt, std::nullopt, false, false, KAVRIN_ERROR, 0.0, 0.0},
      {4567, 10132, true, false, KAVRIN_ERROR, 0.0, 0.0},
      {4567, 10132, false, true, KAVRIN_ERROR, 0.0, 0.0},
  };
  for (const Case &c : cases) {
    model->set_humidity(c.humidity);
    model->set_pressure(c.pressure);
    if (c.fail_presence) model->answer({0xC0, 0xD5}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 2);
    cam->InitPressureSensor(handle);
    cam->InitHumiditySensor(handle);
    if (c.fail_reading) model->answer({0xC0, 0xD5}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 2);
    double h = -1, p = -1;
    EXPECT_EQ(cam->GetChipHumidity(handle, &h), c.ret);
    EXPECT_EQ(cam->GetChipPressure(handle, &p), c.ret);
    EXPECT_DOUBLE_EQ(h, c.h);
    EXPECT_DOUBLE_EQ(p, c.p);
  }
}

// Catches the "no sensor" texts going astray or an error text stored for a missing sensor.
TEST_F(CoolTest, MissingSensorLogsWithoutLastError) {
  kavtest::LogCapture log;
  PutLastErrorInfo("before");
  double v = 1;
  EXPECT_EQ(cam->GetChipPressure(handle, &v), KAVRIN_ERROR);
  EXPECT_EQ(cam->GetChipHumidity(handle, &v), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipPressure|no sensor"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipHumidity|no sensor"));
  EXPECT_STREQ(GetLastErrorInfo(), "before");
}

// Catches the retraining command sent to the wrong index or not at all.
TEST_F(CoolTest, SensorPhaseReTrainReadsIndex11) {
  cam->SensorPhaseReTrain(handle);
  EXPECT_NE(model->position(0xD5, 11), sim::Usb3CameraModel::npos);
}

// Catches a cancel that stops the reader or forgets the region, and a wait for the
// per-exposure thread that never ends.
TEST_F(CoolTest, CancelsWaitBoundedAndKeepTheReader) {
  cam->liverunning = 1;
  cam->lastxsize = 640;
  cydev[0].isExpThreadRunning = 1;  // a thread that never ends
  const uint64_t before = kavtime::steady_ms();
  EXPECT_EQ(cam->CancelExposing(handle), KAVRIN_SUCCESS);
  EXPECT_GE(kavtime::steady_ms() - before, 1000u);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(cam->liverunning, 1);
  EXPECT_EQ(cam->lastxsize, 640u);
  cydev[0].isExpThreadRunning = 0;
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->lastxsize, 640u);
}

}  // namespace
