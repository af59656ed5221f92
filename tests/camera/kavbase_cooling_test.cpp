// The host cooling loop of KAVBASE on the simulated bus: the alternation of reading,
// regulating and idle steps, the regulation arithmetic, the power limits and the exact
// interrupt bytes sent; the direct temperature-and-PWM read; the loop coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::Bytes;
using kavtest::LogCapture;

constexpr uint8_t kIn = 0x83;   // the device's interrupt IN endpoint
constexpr uint8_t kOut = 0x03;  // and its interrupt OUT endpoint
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The power command of the cooler: 1, PWM, 0x80 when the PWM is not 0 | 0x01 for the fan.
std::vector<uint8_t> PowerCommand(uint8_t pwm) { return Bytes({1, pwm, (pwm ? 0x80 : 0) | 0x01}); }

// A cooler reply carrying the bridge reading `raw` (steps of 1.024 mV) and PWM byte `pwm`.
std::vector<uint8_t> Reply(int16_t raw, uint8_t pwm = 0x40) {
  return Bytes({0x5A, (raw >> 8) & 0xFF, raw & 0xFF, pwm, 0x11, 0x22});
}

class KavbaseCooling : public kavtest::SimCameraTest {
 protected:
  void OpenCooler() {
    Open();
    cam->intinep = kIn;
    cam->intoutep = kOut;
  }

  // The interrupt traffic in order: "read" for each reply read, the bytes of each command.
  struct Step {
    bool read;
    std::vector<uint8_t> sent;
    bool operator==(const Step &) const = default;
  };
  std::vector<Step> Traffic() const {
    std::vector<Step> out;
    for (const sim::LogEntry &e : sim::bus().log(id)) {
      if (e.op != sim::Op::Bulk && e.op != sim::Op::Interrupt) continue;
      if (e.endpoint == kIn) out.push_back({true, {}});
      if (e.endpoint == kOut) out.push_back({false, e.data});
    }
    return out;
  }
  static Step Read() { return {true, {}}; }
  static Step Sent(uint8_t pwm) { return {false, PowerCommand(pwm)}; }

  // Makes the next ControlCamTemp a regulation step with the error `e` mV.
  void NextStepRegulates(double e) {
    cam->flag_timer = 1;
    cam->flag_timer_2 = 1;
    cam->nowVoltage = KAVCAM::DegreeTomV(cam->targetTEMP) + e;
  }

  kavtest::UseClock<kavtest::ManualClock> clock_;
};

// Catches a changed alternation: the loop must read every second call and regulate every
// fourth, starting with a regulation, and send nothing on the idle call.
TEST_F(KavbaseCooling, FiveCallsRegulateReadIdleReadRegulate) {
  OpenCooler();
  cam->SetPIDParas(handle, 1, 4, 0);
  cam->targetTEMP = -10;
  const double target_mv = KAVCAM::DegreeTomV(-10);
  model->push_in(kIn, Reply(-1000));
  model->push_in(kIn, Reply(-1000));

  // Call 1 regulates on the constructor's reading of 0 mV: far too warm, full power (200).
  cam->ControlCamTemp(handle, 200);
  EXPECT_DOUBLE_EQ(cam->NowErr0r, 0 - target_mv);
  EXPECT_EQ(cam->currentPWM, 200);
  EXPECT_EQ(Traffic(), (std::vector<Step>{Sent(200)}));

  cam->ControlCamTemp(handle, 200);  // 2: reads -1000 steps
  EXPECT_DOUBLE_EQ(cam->nowVoltage, -1024.0);
  EXPECT_DOUBLE_EQ(cam->currentTEMP, KAVCAM::mVToDegree(-1024.0));
  cam->ControlCamTemp(handle, 200);  // 3: idle
  EXPECT_EQ(Traffic().size(), 2u);
  cam->ControlCamTemp(handle, 200);  // 4: reads again

  // Call 5 regulates: e = -1024 - target; k1 = 2, k2 = 1 (outside the band), k3 = 0.
  const double e = -1024.0 - target_mv;
  const double want = 200 + 2 * e - 1 * (0 - target_mv);
  ASSERT_LT(want, 0) << "the step must ask for less than nothing";
  cam->ControlCamTemp(handle, 200);
  EXPECT_DOUBLE_EQ(cam->NowErr0r, e);
  EXPECT_DOUBLE_EQ(cam->LastErr0r, e);
  EXPECT_DOUBLE_EQ(cam->PrevErr0r, 0 - target_mv);
  EXPECT_EQ(cam->currentPWM, 0);
  EXPECT_EQ(Traffic(), (std::vector<Step>{Sent(200), Read(), Read(), Sent(0)}));
  EXPECT_EQ(cam->tempcontrolbusy, 0);
}

TEST_F(KavbaseCooling, ReadingIsASignedBridgeVoltage) {
  OpenCooler();
  cam->flag_timer = 0;  // the next call reads
  for (int16_t raw : {int16_t{1000}, int16_t{-200}, int16_t{0x7FFF}, int16_t{-0x8000}}) {
    model->push_in(kIn, Reply(raw));
    cam->ControlCamTemp(handle, 255);
    EXPECT_DOUBLE_EQ(cam->nowVoltage, raw * 1.024) << raw;
    EXPECT_DOUBLE_EQ(cam->currentTEMP, KAVCAM::mVToDegree(raw * 1.024)) << raw;
    cam->flag_timer = 0;
  }
}

struct PidCase {
  const char *name;
  double p, i, d;
  double e, last, prev;  // the error now and the two before (mV)
  double rise;           // how much currentPWM rises
};

// The regulation step, from a power of 100.5 (the half keeps the sent byte away from a
// rounding edge).
TEST_F(KavbaseCooling, RegulationStepIsAnIncrementalPid) {
  const PidCase rows[] = {
      {"20 mV, no history: k1 = 2", 1, 4, 0, 20, 0, 0, 40},
      {"5 mV, no history", 1, 4, 0, 5, 0, 0, 10},
      {"inside the band: k2 = 2/3", 2, 4, 4, 4, 8, 0, 6 * 4 - 2.0 / 3 * 8},
      {"outside the band: k2 = 6", 2, 4, 4, 20, 8, 0, 6 * 20 - 6 * 8},
      {"the error before last: k3 = 1", 1, 4, 4, 20, 0, 10, 3 * 20 + 1 * 10},
      // An integral coefficient of 0 used to divide by zero: the term is left out.
      {"integral 0: no integral term", 1, 0, 0, 20, 0, 0, 20},
      {"integral 0 inside the band", 1, 0, 0, 5, 2, 0, 5 - 2},
  };
  OpenCooler();
  cam->targetTEMP = -5;
  for (const PidCase &row : rows) {
    SCOPED_TRACE(row.name);
    sim::bus().clear_log();
    cam->SetPIDParas(handle, row.p, row.i, row.d);
    cam->currentPWM = 100.5;
    cam->LastErr0r = row.last;
    cam->PrevErr0r = row.prev;
    NextStepRegulates(row.e);
    cam->ControlCamTemp(handle, 255);
    EXPECT_NEAR(cam->currentPWM, 100.5 + row.rise, 1e-9);
    EXPECT_NEAR(cam->NowErr0r, row.e, 1e-9);
    EXPECT_NEAR(cam->LastErr0r, row.e, 1e-9);
    EXPECT_EQ(cam->PrevErr0r, row.last);
    EXPECT_EQ(Traffic(), (std::vector<Step>{Sent(static_cast<uint8_t>(100.5 + row.rise))}));
  }
}

TEST_F(KavbaseCooling, PowerIsHeldBetweenZeroAndTheLimit) {
  struct Row {
    double from, e, max;
    double power;  // kept in currentPWM
    uint8_t sent;
  } rows[] = {
      {10, -20, 255, 0, 0},        // computes -30
      {100, 100, 255, 255, 255},   // computes 300
      {100, 100, 200, 200, 200},   // a class's lower limit
      {100, 27.9, 255, 155.8, 155},  // whole steps are sent
  };
  OpenCooler();
  cam->SetPIDParas(handle, 1, 4, 0);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.from + 2 * row.e);
    sim::bus().clear_log();
    cam->currentPWM = row.from;
    cam->LastErr0r = cam->PrevErr0r = 0;
    NextStepRegulates(row.e);
    cam->ControlCamTemp(handle, row.max);
    EXPECT_NEAR(cam->currentPWM, row.power, 1e-9);
    EXPECT_EQ(Traffic(), (std::vector<Step>{Sent(row.sent)}));
  }
}

// A computation that goes infinite or NaN used to be cast to an integer and sent to the
// cooler (for an infinite power: full power after the limit).
TEST_F(KavbaseCooling, NonFinitePowerIsNeverSent) {
  struct Row {
    const char *name;
    double p, i, d, target;
  } rows[] = {
      {"infinite proportional coefficient", kInf, 4, 0, -5},
      {"NaN integral coefficient", 1, kNaN, 0, -5},
      {"derivative -2 zeroes the band's divisor", 1, 4, -2, -5},
      {"NaN target", 1, 4, 0, kNaN},
  };
  OpenCooler();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    sim::bus().clear_log();
    cam->SetPIDParas(handle, row.p, row.i, row.d);
    cam->targetTEMP = -5;
    NextStepRegulates(3);
    cam->targetTEMP = row.target;
    cam->currentPWM = 50;
    cam->NowErr0r = cam->LastErr0r = cam->PrevErr0r = 1;
    LogCapture log;
    cam->ControlCamTemp(handle, 255);
    EXPECT_TRUE(Traffic().empty());
    EXPECT_EQ(cam->currentPWM, 50);
    EXPECT_EQ(cam->NowErr0r, 1);
    EXPECT_EQ(cam->LastErr0r, 1);
    EXPECT_EQ(cam->PrevErr0r, 1);
    EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|ControlCamTemp|PWM not finite, nothing sent"));
  }
}

// While a frame is read the loop leaves the link alone; its alternation goes on.
TEST_F(KavbaseCooling, ReadOutPausesTheLoop) {
  OpenCooler();
  cam->SetPIDParas(handle, 1, 4, 0);
  cam->isReadoutData = 1;
  LogCapture log;
  for (int call = 0; call < 3; ++call) cam->ControlCamTemp(handle, 255);
  EXPECT_TRUE(Traffic().empty());
  EXPECT_EQ(cam->flag_timer, 0);
  EXPECT_EQ(cam->flag_timer_2, 1);
  EXPECT_EQ(cam->tempcontrolbusy, 0);
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|ControlCamTemp|ControlCamTemp"));
  cam->isReadoutData = 0;
  model->push_in(kIn, Reply(10));
  cam->ControlCamTemp(handle, 255);  // the fourth call reads
  EXPECT_EQ(Traffic(), (std::vector<Step>{Read()}));
}

// tempcontrolbusy tells the class's other code that the loop is on the link.
TEST_F(KavbaseCooling, BusyWhileTalkingToTheCooler) {
  OpenCooler();
  int busy_seen = -1;
  model->on_in([&](uint8_t, std::span<uint8_t> buf, sim::Pipe) {
    busy_seen = cam->tempcontrolbusy;
    const auto reply = Reply(1);
    std::copy(reply.begin(), reply.end(), buf.begin());
    return sim::Reply::ok(reply.size());
  });
  cam->flag_timer = 0;
  cam->ControlCamTemp(handle, 255);
  EXPECT_EQ(busy_seen, 1);
  EXPECT_EQ(cam->tempcontrolbusy, 0);
}

TEST_F(KavbaseCooling, CoefficientsAreStoredAndNothingElse) {
  OpenCooler();
  cam->LastErr0r = 7;
  cam->currentPWM = 9;
  EXPECT_EQ(cam->SetPIDParas(handle, 1.5, 2.5, 3.5), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->Proportion, 1.5);
  EXPECT_EQ(cam->Integral, 2.5);
  EXPECT_EQ(cam->Derivative, 3.5);
  EXPECT_EQ(cam->LastErr0r, 7);
  EXPECT_EQ(cam->currentPWM, 9);
  EXPECT_TRUE(Traffic().empty());
}

// ---------------------------------------------------------------------------
// The direct temperature and PWM read
// ---------------------------------------------------------------------------

TEST_F(KavbaseCooling, TemperatureAndPwmFromOneReply) {
  OpenCooler();
  model->push_in(kIn, Reply(-300, 0xC8));
  double temperature = 0, pwm = 0;
  EXPECT_EQ(cam->GetTempAndPwm(handle, temperature, pwm), KAVRIN_SUCCESS);
  EXPECT_EQ(pwm, 200);
  EXPECT_DOUBLE_EQ(temperature, KAVCAM::mVToDegree(-300 * 1.024));
  const auto reads = Transfers(kIn);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].length, 6u);  // intreadlength
}

TEST_F(KavbaseCooling, FailedReadLeavesTheOutputs) {
  OpenCooler();
  model->push_in_status(kIn, LIBUSB_ERROR_IO);
  double temperature = 12, pwm = 34;
  EXPECT_EQ(cam->GetTempAndPwm(handle, temperature, pwm), KAVRIN_ERROR);
  EXPECT_EQ(temperature, 12);
  EXPECT_EQ(pwm, 34);
}

// The reply is read into a 72-byte block: a longer read length set by a class must not run past it.
TEST_F(KavbaseCooling, ReplyReadNeverRunsPastItsBlock) {
  OpenCooler();
  cam->intreadlength = 500;
  model->push_in(kIn, std::vector<uint8_t>(500, 0x01));
  double temperature = 0, pwm = 0;
  EXPECT_EQ(cam->GetTempAndPwm(handle, temperature, pwm), KAVRIN_SUCCESS);
  EXPECT_EQ(pwm, 1);
  ASSERT_EQ(Transfers(kIn).size(), 1u);
  EXPECT_EQ(Transfers(kIn)[0].length, 72u);
}

}  // namespace
