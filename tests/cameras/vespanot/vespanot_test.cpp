// The cooled VESPANOT series on the family's simulated camera with its cooler board and
// filter wheel: manual power and regulation commands, the board's readings, the wheel's
// orders and status, the bound of a status read, and the colour gain search of VESPANOTS_C.
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"
#include "transport/kavcam.h"

namespace {

using Lines = std::vector<std::string>;

class Vespanot : public kavtest::FenkCameraTest {
 protected:
  void StartLogged(uint32_t code) {
    ASSERT_NO_FATAL_FAILURE(StartFenk(code));
    sim::bus().clear_log();
  }
  // The board's target command for `degrees`: the bridge voltage in steps of 1.024 mV, low
  // byte first.
  static std::string Target(double degrees) {
    const auto raw = static_cast<uint16_t>(static_cast<int16_t>(KAVCAM::DegreeTomV(degrees) / 1.024));
    char text[32];
    std::snprintf(text, sizeof text, "board 02 %02x %02x", raw & 0xFF, raw >> 8);
    return text;
  }
};

// Manual power is taken within 0 .. 255 with the power bit set only for a power above 0,
// and a repeated power is not sent again.
TEST_F(Vespanot, ManualPowerIsClampedWithItsPowerBit) {
  StartLogged(3009);
  const struct {
    double pwm;
    Lines sent;
    double read;
  } cases[] = {{300, {"board 01 ff 81"}, 255}, {-5, {"board 01 00 01"}, 0},
               {-5, {}, 0},                    {100.6, {"board 01 64 81"}, 100.6}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.pwm);
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_MANULPWM, k.pwm), 0u);
    EXPECT_EQ(Journal(), k.sent);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_CURPWM), k.read);
    sim::bus().clear_log();
  }
}

// The board keeps its target: a repeated target sends nothing, but after a manual power the
// same target must be sent again (the board left regulation). A command the board did not
// take is sent again by the next call instead of being taken as done.
TEST_F(Vespanot, TargetsAreSentOncePerNewTargetAndAgainAfterAManualPower) {
  StartLogged(3009);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -10), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -10), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_MANULPWM, 50), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -10), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, 5), 0u);
  EXPECT_EQ(Journal(), (Lines{Target(-10), "board 01 32 81", Target(-10), Target(5)}));

  sim::bus().clear_log();
  model->answer_out(kBoardCommandEndpoint, sim::Answer::fail(LIBUSB_ERROR_IO));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, 0), KAVRIN_ERROR);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, 0), 0u);
  EXPECT_EQ(Journal(), (Lines{Target(0), Target(0)}));
}

// The readings: a signed bridge reading (a negative one must not read as a large positive
// one), and in regulation the board's drive turned into the power it stands for.
TEST_F(Vespanot, RegulatedPowerAndTemperatureAreReadFromTheBoard) {
  StartLogged(3013);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -10), 0u);
  const struct {
    int16_t reading;
    uint8_t drive;
    double power;
  } cases[] = {{-500, 0, 255}, {300, 127, 1}, {0, 100, 55}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.reading);
    model->set_board(k.reading, k.drive);
    EXPECT_DOUBLE_EQ(GetKAVRINParam(handle, CONTROL_CURTEMP), KAVCAM::mVToDegree(k.reading * 1.024));
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_CURPWM), k.power);
  }
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_MANULPWM, 80), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_CURPWM), 80.0);
}

// The wheel moves to the ordered digit and reports where it stands; an order outside the nine
// positions (or longer than one character) sends nothing. A failed status read answers the
// failure, with the position ordered before the last order.
TEST_F(Vespanot, WheelOrdersStatusAndRefusals) {
  StartLogged(3009);
  char order[2] = {'3', '4'};
  EXPECT_EQ(SendOrder2KAVRINCFW(handle, order, 1), 0u);
  EXPECT_EQ(model->wheel(), 3);
  char status = 0;
  EXPECT_EQ(GetKAVRINCFWStatus(handle, &status), 0u);
  EXPECT_EQ(status, '3');
  EXPECT_EQ(Journal(), Lines{"wheel 3"});

  sim::bus().clear_log();
  char nine = '9';
  EXPECT_EQ(SendOrder2KAVRINCFW(handle, &nine, 1), KAVRIN_ERROR);
  EXPECT_EQ(SendOrder2KAVRINCFW(handle, order, 2), KAVRIN_ERROR);
  EXPECT_EQ(Journal(), Lines{});
  EXPECT_EQ(model->wheel(), 3);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_CFWSLOTSNUM), 9.0);
  EXPECT_EQ(IsKAVRINCFWPlugged(handle), 0u);

  char five = '5';
  EXPECT_EQ(SendOrder2KAVRINCFW(handle, &five, 1), 0u);
  model->push_in_status(sim::Usb2CmosModel::kBoardEndpoint, LIBUSB_ERROR_PIPE);
  status = 0;
  EXPECT_EQ(GetKAVRINCFWStatus(handle, &status), KAVRIN_ERROR);
  EXPECT_EQ(status, '3');
  EXPECT_EQ(GetKAVRINCFWStatus(handle, &status), 0u);
  EXPECT_EQ(status, '5');
}

// A board that never answers must not hold the camera's link: the status read ends within its
// bound, keeps the last temperature, and the next request goes out.
TEST_F(Vespanot, SilentBoardEndsTheStatusReadWithinItsBound) {
  StartLogged(3009);
  model->set_board(-500, 0);
  const double last = GetKAVRINParam(handle, CONTROL_CURTEMP);
  sim::bus().set_timeout_scale(0.01);
  model->push_in_status(sim::Usb2CmosModel::kBoardEndpoint, LIBUSB_ERROR_TIMEOUT);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_CURTEMP), last);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  sim::bus().clear_log();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_MANULPWM, 10), 0u);
  EXPECT_EQ(Journal(), Lines{"board 01 0a 81"});
}

// VESPANOTS_C splits its total gain into the analog setting and the fine digital gain that
// come closest (the first of equals winning), scales red and blue by the white balance and
// sends the four colour gains, not the global one.
TEST_F(Vespanot, ColourGainSearchOfTheColourModel) {
  StartLogged(3010);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), 30.0);  // live mode's start gain
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBR, 100), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBB, 150), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const struct {
    double gain;
    uint16_t column, boost, digital;
  } cases[] = {{1, 0x5300, 0xD308, 36}, {30, 0x5320, 0xD308, 81}, {100, 0x5330, 0xD308, 127}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.gain);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    sim::bus().clear_log();
    Update();
    EXPECT_EQ(model->reg(0x30B0), k.column);
    EXPECT_EQ(model->reg(0x3EE4), k.boost);
    EXPECT_EQ(model->reg(0x3056), k.digital);
    EXPECT_EQ(model->reg(0x305C), k.digital);
    EXPECT_EQ(model->reg(0x305A), k.digital * 150 / 100);
    EXPECT_EQ(model->reg(0x3058), k.digital * 200 / 100);
    const Lines writes = RegisterWrites();
    Lines gains;
    for (const std::string &s : writes)
      if (s.rfind("reg 305", 0) == 0) gains.push_back(s.substr(0, 8));
    EXPECT_EQ(gains, (Lines{"reg 3058", "reg 305a", "reg 305c", "reg 3056"}));
  }
}

}  // namespace
