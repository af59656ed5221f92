// The accessory controller of the cooled USB3 cameras (filter wheel, pump, error LED,
// pass-through) and the text-command format, against the simulated cooled camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "sim/usb3/usb3_cooler_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivaccessory.h"
#include "usb3/kavgrivcoolbase.h"

namespace {

namespace acc = kavgrivaccessory;

// A cooled camera whose class offers the filter-wheel slot count (or not).
class WheelCamera : public KAVGRIVCOOLBASE {
 public:
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    return id == CONTROL_CFWSLOTSNUM && has_wheel_control ? 0 : KAVRIN_ERROR;
  }
  bool has_wheel_control = true;
};

using AccessoryTest = kavtest::Usb3CameraTest<WheelCamera, sim::Usb3CoolerModel>;

std::string Block(const std::string &text, size_t size) {
  std::string b = text;
  b.resize(size, '\0');
  return b;
}

// Catches a refused order that is not stored (the position read falls back to it) or that
// is sent anyway, and a sent order that is not one byte.
TEST_F(AccessoryTest, WheelOrders) {
  char two[] = "35";
  EXPECT_EQ(cam->SendOrder2CFW(handle, two, 2), KAVRIN_ERROR);
  EXPECT_EQ(model->commands(), std::vector<std::string>{});
  EXPECT_EQ(cam->curfilterWheelOrder, '3');
  char one[] = "4";
  EXPECT_EQ(cam->SendOrder2CFW(handle, one, 1), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands(), std::vector<std::string>{"4"});
  EXPECT_EQ(model->wheel_position(), '4');
  EXPECT_EQ(cam->prefilterWheelOrder, '3');
  model->answer({0x40, 0xC1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->SendOrder2CFW(handle, one, 1), KAVRIN_SUCCESS);
}

// Catches a position query sent for 'R', a failed read answered with an unset byte
// instead of the earlier order, and a failed query answered as success.
TEST_F(AccessoryTest, WheelPosition) {
  model->set_wheel(true, '6');
  char status = 0;
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  EXPECT_EQ(status, '6');
  EXPECT_EQ(model->commands(), std::vector<std::string>{"NOW"});

  model->clear_journal();
  status = 'R';
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands(), std::vector<std::string>{});
  EXPECT_NE(model->position(0xC3), sim::Usb3CameraModel::npos);

  char order[] = "2";
  cam->SendOrder2CFW(handle, order, 1);  // the order before it was '0'
  model->answer({0xC0, 0xC3}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  status = 0;
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  EXPECT_EQ(status, '0');
  model->answer({0x40, 0xC1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_ERROR);
}

// Catches a wrong presence test or slot decoding and the missing last-error texts.
TEST_F(AccessoryTest, WheelPresenceAndSlots) {
  struct Case {
    bool control, plugged;
    char slots;
    uint32_t ret;
    const char *error;
  } cases[] = {
      {true, true, '9', 9, nullptr},
      {true, true, ' ', static_cast<uint32_t>(' ' - '0'), nullptr},
      {true, false, '7', KAVRIN_ERROR, "no CFW connect to camera"},
      {false, true, '7', KAVRIN_ERROR, "CONTROL_CFWSLOTSNUM is not available"},
  };
  for (const Case &c : cases) {
    cam->has_wheel_control = c.control;
    model->set_wheel(c.plugged, '1', c.slots);
    PutLastErrorInfo("none");
    EXPECT_EQ(cam->IsCFWPlugged(handle), c.control && c.plugged ? KAVRIN_SUCCESS : KAVRIN_ERROR);
    EXPECT_EQ(cam->GetCFWSlotsNum(handle), c.ret) << c.slots;
    EXPECT_STREQ(GetLastErrorInfo(), c.error ? c.error : "none");
  }
  cam->has_wheel_control = true;
  model->set_wheel(true);
  model->answer({0xC0, 0xC3}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->IsCFWPlugged(handle), KAVRIN_ERROR);
}

// Catches a wrong command for a pump or LED state, a block that is not zero-padded to 16
// bytes, a pump reply that is not checked, and an LED command that reads a reply.
TEST_F(AccessoryTest, PumpAndLedCommands) {
  struct Case {
    bool pump;
    double state;
    const char *text;
  } cases[] = {
      {true, 0, R"({"cmd_id":305})"},  {true, 1, R"({"cmd_id":304})"},  {true, 2.7, R"({"cmd_id":307})"},
      {true, 3, R"({"cmd_id":306})"},  {true, 5, R"({"cmd_id":305})"},  {true, -1, R"({"cmd_id":305})"},
      {false, 0, R"({"cmd_id":201})"}, {false, 1, R"({"cmd_id":202})"}, {false, 7, R"({"cmd_id":202})"},
  };
  for (const Case &c : cases) {
    model->clear_journal();
    const uint32_t ret = c.pump ? cam->SetPumpStatus(handle, c.state) : cam->SetErrorLedStatus(handle, c.state);
    EXPECT_EQ(ret, KAVRIN_SUCCESS) << c.text;
    EXPECT_EQ(model->commands(), std::vector<std::string>{Block(c.text, 16)});
    EXPECT_EQ(model->position(0xC3) != sim::Usb3CameraModel::npos, c.pump) << c.text;
  }
  model->set_pump_reply("1busy");
  EXPECT_EQ(cam->SetPumpStatus(handle, 1), KAVRIN_ERROR);
  model->set_pump_reply("2");
  model->answer({0xC0, 0xC3}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetPumpStatus(handle, 1), KAVRIN_ERROR);
  model->answer({0x40, 0xC1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->SetErrorLedStatus(handle, 1), KAVRIN_SUCCESS);
}

// Catches an uncapped pass-through, a terminating zero sent along, a null command
// measured, a failed read that overwrites the caller's reply, and a 64-byte reply without
// a zero logged past its end (the sanitizer build sees that).
TEST_F(AccessoryTest, RedirectCommand) {
  const std::string long_text(100, 'x');
  model->set_text_reply(std::vector<uint8_t>(64, 'A'));
  char reply[64] = {};
  EXPECT_EQ(cam->RedirectCommand(handle, long_text.c_str(), reply), KAVRIN_SUCCESS);
  EXPECT_EQ(std::string(reply, 64), std::string(64, 'A'));
  EXPECT_EQ(cam->RedirectCommand(handle, "", reply), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands(), (std::vector<std::string>{std::string(64, 'x'), ""}));

  model->clear_journal();
  EXPECT_EQ(cam->RedirectCommand(handle, nullptr, reply), KAVRIN_ERROR);
  EXPECT_EQ(model->journal().size(), 0u);
  std::memset(reply, 'z', sizeof reply);
  model->answer({0xC0, 0xC3}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->RedirectCommand(handle, "ping", reply), KAVRIN_ERROR);
  EXPECT_EQ(std::string(reply, 64), std::string(64, 'z'));
}

// Catches texts that differ from what the controller takes by a byte (number formats,
// member order, spaces) and an overlong text that is sent.
TEST(KavgrivTextCommand, BuildersAndBlocks) {
  EXPECT_EQ(acc::CommandText(104), R"({"cmd_id":104})");
  EXPECT_EQ(acc::CoolerTargetText(-25, 2), R"({"cmd_id":804,"t":-25.0000,"p":0.3300,"i":0.0000,"d":2})");
  EXPECT_EQ(acc::CoolerTargetText(-10, 1), R"({"cmd_id":804,"t":-10.0000,"p":0.3300,"i":0.0000,"d":1})");
  EXPECT_EQ(acc::CoolerPowerText(0), R"({"cmd_id":823,"clp":0})");
  EXPECT_EQ(acc::CoolerPowerText(100), R"({"cmd_id":823,"clp":39.2157})");
  EXPECT_EQ(acc::CoolerPowerText(255), R"({"cmd_id":823,"clp":100})");
  // No text carries a value beyond single precision (a power whose percentage is), nor inf or nan.
  for (double power : {1e39, -1e39, 1e38, double(NAN), double(INFINITY)}) {
    PutLastErrorInfo("none");
    EXPECT_EQ(acc::CoolerPowerText(power), std::nullopt) << power;
    EXPECT_STREQ(GetLastErrorInfo(), "the cooler power is out of range");
  }
  for (double target : {1e39, -1e39, double(NAN), double(-INFINITY)}) {
    PutLastErrorInfo("none");
    EXPECT_EQ(acc::CoolerTargetText(target, 2), std::nullopt) << target;
    EXPECT_STREQ(GetLastErrorInfo(), "the target temperature is out of range");
  }

  std::vector<uint8_t> block;
  ASSERT_EQ(acc::MakeBlock(acc::CommandText(201), acc::kShortBlock, block), KAVRIN_SUCCESS);
  EXPECT_EQ(std::string(block.begin(), block.end()), Block(R"({"cmd_id":201})", 16));
  EXPECT_EQ(acc::MakeBlock(std::string(128, 'a'), acc::kUsbBlock, block), KAVRIN_SUCCESS);
  PutLastErrorInfo("none");
  EXPECT_EQ(acc::MakeBlock(std::string(129, 'a'), acc::kUsbBlock, block), KAVRIN_ERROR);
  EXPECT_TRUE(block.empty());
  EXPECT_STREQ(GetLastErrorInfo(), "cmd too long");
}

// Catches a parser that reads past the reply, takes a malformed reply, or takes a string
// (whatever it holds), a number beyond the double range or one whose power is as a number.
TEST(KavgrivTextCommand, CoolerReplyParser) {
  struct Case {
    std::string text;
    acc::ReplyParse result;
    double temperature, power;
  } cases[] = {
      {R"({"idx":1,"temp":-10250,"c_r":50})", acc::ReplyParse::Ok, -10.25, 127.5},
      {R"({"idx":2,"temp":12500,"c_r":100.0})", acc::ReplyParse::Ok, 12.5, 255},
      {R"({"idx":"2","temp":"12500","c_r":"100"})", acc::ReplyParse::Member, 0, 0},
      {R"({"idx":1,"temp":"nan","c_r":50})", acc::ReplyParse::Member, 0, 0},
      {R"({"idx":1,"temp":1e400,"c_r":50})", acc::ReplyParse::Syntax, 0, 0},
      {R"({"idx":1,"temp":-10250,"c_r":1e308})", acc::ReplyParse::Member, 0, 0},
      {R"({"a":1})", acc::ReplyParse::Shape, 0, 0},
      {R"({"idx":1,"temp":-10250,"c_r":50)", acc::ReplyParse::Shape, 0, 0},
      {R"({"idx":1,"temp":,"c_r":50})", acc::ReplyParse::Syntax, 0, 0},
      {R"({"idx":1,"temp":-10250})", acc::ReplyParse::Member, 0, 0},
      {R"({"idx":1,"temp":"cold","c_r":50})", acc::ReplyParse::Member, 0, 0},
      {R"({"idx":1,"temp":[1],"c_r":50})", acc::ReplyParse::Member, 0, 0},
  };
  for (const Case &c : cases) {
    acc::CoolerReply r;
    EXPECT_EQ(acc::ParseCoolerReply(reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size(), r), c.result)
        << c.text;
    EXPECT_DOUBLE_EQ(r.temperature, c.temperature) << c.text;
    EXPECT_DOUBLE_EQ(r.power, c.power) << c.text;
  }
  // A reply that fills its buffer without a zero ends at the buffer's end.
  std::vector<uint8_t> full(128, ' ');
  full.front() = '{';
  acc::CoolerReply r;
  EXPECT_EQ(acc::ParseCoolerReply(full.data(), full.size(), r), acc::ReplyParse::Shape);
}

// Catches a cooler query whose failed or unreadable reply replaces the stored values, and
// a power or target block that is not the 128 bytes a USB camera takes.
TEST_F(AccessoryTest, CoolerTextExchangesOverUsb) {
  double temp = 3.0, power = 9.0;
  EXPECT_DOUBLE_EQ(acc::QueryCooler(*cam, handle, false, temp, power), -10.25);
  EXPECT_DOUBLE_EQ(power, 127.5);
  EXPECT_EQ(model->commands(), std::vector<std::string>{Block(R"({"cmd_id":104})", 16)});

  model->set_temperature_reply("{}");
  EXPECT_DOUBLE_EQ(acc::QueryCooler(*cam, handle, false, temp, power), -10.25);
  model->answer({0xC0, 0xC3}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_DOUBLE_EQ(acc::QueryCooler(*cam, handle, false, temp, power), 4294967295.0);
  EXPECT_DOUBLE_EQ(temp, -10.25);
  EXPECT_DOUBLE_EQ(power, 127.5);

  model->clear_journal();
  EXPECT_EQ(acc::SendCoolerText(*cam, handle, false, *acc::CoolerPowerText(100)), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands(), std::vector<std::string>{Block(R"({"cmd_id":823,"clp":39.2157})", 128)});
}

}  // namespace
