// The array masters that drive the shared cooler controller with JSON texts (KAVZON,
// KAVFUPMODRA), through the C API: replies to the temperature query that hold no usable value,
// and powers and targets that no text can carry, as tables both families run on their own
// simulated cameras (over USB and over the card).
//
//   kavtest::cooler::ExpectHostileRepliesKeepTheValues(handle, cam, [&](const std::string &t) {
//     ... the camera's next reply to the query is `t` ... });
//   kavtest::cooler::ExpectHostileValuesRefused(handle, cam, "ttemp too low,lowest -39",
//                                               [&] { return ...the texts sent (0xC1)...; });
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "kavrin.h"
#include "support/logs.h"

namespace kavtest::cooler {

// The controller's good reply the tables start from: -15.25 deg C, power 40 % (102 of 255).
inline const std::string kGoodReply = R"({"idx":1,"temp":-15250,"c_r":40})";
inline constexpr double kGoodTemperature = -15.25, kGoodPower = 102;

// A reply of the right shape ("{...}", more than 10 characters) whose values are no finite
// JSON numbers, or that lacks one.
struct HostileReply {
  const char *what;
  std::string text;
};
inline const std::vector<HostileReply> &HostileReplies() {
  static const std::vector<HostileReply> replies = {
      {"temp a string of digits", R"({"idx":1,"temp":"-5000","c_r":40})"},
      {"temp \"nan\"", R"({"idx":1,"temp":"nan","c_r":40})"},
      {"temp \"inf\"", R"({"idx":1,"temp":"inf","c_r":40})"},
      {"c_r a string of digits", R"({"idx":1,"temp":-5000,"c_r":"-5000"})"},
      {"c_r \"nan\"", R"({"idx":1,"temp":-5000,"c_r":"nan"})"},
      {"c_r \"-inf\"", R"({"idx":1,"temp":-5000,"c_r":"-inf"})"},
      {"temp beyond the double range", R"({"idx":1,"temp":1e400,"c_r":40})"},
      {"c_r beyond the double range", R"({"idx":1,"temp":-5000,"c_r":-1e400})"},
      {"c_r whose power passes the double range", R"({"idx":1,"temp":-5000,"c_r":1e308})"},
      {"temp null", R"({"idx":1,"temp":null,"c_r":40})"},
      {"temp an object", R"({"idx":1,"temp":{"v":-5000},"c_r":40})"},
      {"c_r an array", R"({"idx":1,"temp":-5000,"c_r":[40]})"},
      {"c_r true", R"({"idx":1,"temp":-5000,"c_r":true})"},
      {"idx a string", R"({"idx":"1","temp":-5000,"c_r":40})"},
      {"temp missing", R"({"idx":1,"c_r":40,"t":-5000})"},
      {"c_r missing", R"({"idx":1,"temp":-5000,"cr":40})"},
      {"idx missing", R"({"temp":-5000,"c_r":40})"},
      {"two objects", R"({"idx":1,"temp":-5000,"c_r":40} {})"},
  };
  return replies;
}

inline size_t LinesStartingWith(const LogCapture &log, const std::string &head) {
  size_t n = 0;
  for (const std::string &line : log.lines()) n += line.rfind(head, 0) == 0;
  return n;
}

// The master's temperature through GetKAVRINParam: the good reply sets it and the power;
// after it every hostile reply answers the same temperature, keeps temperature and power,
// and is logged with its reason. `reply` makes the camera's next reply to the query.
inline void ExpectHostileRepliesKeepTheValues(void *handle, const KAVBASE &cam,
                                              const std::function<void(const std::string &)> &reply) {
  reply(kGoodReply);
  ASSERT_DOUBLE_EQ(GetKAVRINParam(handle, CONTROL_CURTEMP), kGoodTemperature);
  ASSERT_DOUBLE_EQ(cam.currentPWM, kGoodPower);
  for (const HostileReply &c : HostileReplies()) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    reply(c.text);
    EXPECT_DOUBLE_EQ(GetKAVRINParam(handle, CONTROL_CURTEMP), kGoodTemperature);
    EXPECT_DOUBLE_EQ(cam.currentTEMP, kGoodTemperature);
    EXPECT_DOUBLE_EQ(cam.currentPWM, kGoodPower);
    EXPECT_EQ(LinesStartingWith(log, "KAVRIN|KAVRIN.CPP|GetChipCoolTemp| ERROR   "), 1u);
  }
}

// A power or target set through SetKAVRINParam that no controller text can carry: refused
// with the last error `error` (a part of it), nothing sent, and the master's target,
// regulation flag and manual power as they were.
struct HostileValue {
  CONTROL_ID id;
  double value;
  const char *error;
};

// The master set to -20 deg C and then a power of 100 first; after the table the -39 edge:
// -39.0001 refused as too low (`too_low`), -39 itself sent.
inline void ExpectHostileValuesRefused(void *handle, const KAVBASE &cam, const char *too_low,
                                       const std::function<std::vector<std::string>()> &sent) {
  constexpr const char *kPower = "the cooler power is out of range";
  constexpr const char *kTarget = "the target temperature is out of range";
  constexpr const char *kNoNumber = "is not a finite number";
  const HostileValue cases[] = {
      {CONTROL_MANULPWM, 1e39, kPower},
      {CONTROL_MANULPWM, -1e39, kPower},
      // Fits a float; its hundredfold percentage does not.
      {CONTROL_MANULPWM, 1e38, kPower},
      {CONTROL_MANULPWM, DBL_MAX, kPower},
      {CONTROL_MANULPWM, NAN, kNoNumber},
      {CONTROL_MANULPWM, INFINITY, kNoNumber},
      {CONTROL_MANULPWM, -INFINITY, kNoNumber},
      {CONTROL_COOLER, 1e39, kTarget},
      {CONTROL_COOLER, DBL_MAX, kTarget},
      {CONTROL_COOLER, -1e39, too_low},
      {CONTROL_COOLER, NAN, kNoNumber},
      {CONTROL_COOLER, INFINITY, kNoNumber},
      {CONTROL_COOLER, -INFINITY, kNoNumber},
  };
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -20), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_MANULPWM, 100), 0u);
  const std::vector<std::string> before = sent();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1], R"({"cmd_id":823,"clp":39.2157})");
  const double last_pwm = cam.lastPWM;
  for (const HostileValue &c : cases) {
    SCOPED_TRACE(::testing::Message() << "control " << c.id << " value " << c.value);
    PutLastErrorInfo("");
    EXPECT_EQ(SetKAVRINParam(handle, c.id, c.value), KAVRIN_ERROR);
    EXPECT_NE(std::string(GetKAVRINLastError()).find(c.error), std::string::npos) << GetKAVRINLastError();
    EXPECT_EQ(sent(), before);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_COOLER), -20.0);
    EXPECT_EQ(cam.flagtempauto, 1);
    EXPECT_EQ(cam.lastPWM, last_pwm);
  }
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -39.0001), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), too_low);
  EXPECT_EQ(sent(), before);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -39), 0u);
  const std::vector<std::string> after = sent();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].rfind(R"({"cmd_id":804,"t":-39.0000,"p":0.3300,)", 0), 0u) << after[2];
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_COOLER), -39.0);
}

}  // namespace kavtest::cooler
