// The USB3 base's speaker and LED, the FPGA watchdog feed and the refusals of the watchdog
// thread's start, through the simulated USB3 camera.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivbase.h"

namespace {

using kavtest::LogCapture;
using Writes = std::vector<sim::RegWrite>;

class StatusCamera : public KAVGRIVBASE {
 public:
  std::set<CONTROL_ID> has;
  std::vector<uint8_t> pump;  // the chamber pump commands given
  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : KAVRIN_ERROR; }
  uint32_t SetChamberCyclePump(void *, uint8_t on) override {
    pump.push_back(on);
    return 0;
  }
};

using Status = kavtest::Usb3CameraTest<StatusCamera>;

// Catches a wrong colour code or speaker bit, and a camera without the alarm that is sent one.
TEST_F(Status, SpeakerAndLEDWriteTheirRegister) {
  cam->has = {CAM_SPEAKER_LED_ALARM};
  const struct {
    bool speaker, red, green, blue;
    uint16_t value;
  } rows[] = {
      {true, true, true, false, 0x82}, {false, false, false, true, 0x40}, {true, true, false, true, 0x62},
      {false, false, false, false, 0x00}, {false, false, true, false, 0x30}, {false, false, true, true, 0x40},
      {true, true, false, false, 0x22}, {false, true, true, true, 0x80},
  };
  for (const auto &row : rows) {
    model->clear_journal();
    cam->SpeakerAndLED(handle, row.speaker, row.red, row.green, row.blue);
    EXPECT_EQ(model->writes(), Writes{sim::Fpga(61, row.value)});
  }
  cam->has.clear();
  model->clear_journal();
  LogCapture log;
  cam->SpeakerAndLED(handle, true, true, false, false);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|SpeakerAndLED|speaker Skip"));
}

// Catches a feed that does not pulse register 104, or one sent to a camera without the watchdog.
TEST_F(Status, FeedWatchDogFPGAPulsesTheFeedRegister) {
  LogCapture log;
  cam->FeedWatchDogFPGA(handle);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE.H|FeedWatchDogFPGA Skip|"));
  cam->has = {CAM_WATCH_DOG_FPGA};
  cam->FeedWatchDogFPGA(handle);
  EXPECT_EQ(model->writes(), (Writes{sim::Fpga(104, 1), sim::Fpga(104, 0)}));
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE.H|FeedWatchDogFPGA| Done"));
  cam->ShowFxDebug(handle);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|ShowFxDebug| skip"));
}

// Catches a watchdog thread started for an unknown handle, a closed camera or a camera
// without the watchdog.
TEST_F(Status, FeedWatchDogRefusesWithoutAnOpenCameraThatHasTheWatchdog) {
  auto refused = [&](void *which, const std::string &why) {
    LogCapture log;
    cam->FeedWatchDog(which);
    EXPECT_TRUE(log.contains("KAVRIN | kavgrivbase_status.cpp | FeedWatchDog | " + why)) << why;
    EXPECT_EQ(cam->watchdogthreadon, 0) << why;
    EXPECT_FALSE(cam->watchdogthread.joinable()) << why;
    EXPECT_TRUE(model->journal().empty()) << why;
  };
  cam->has = {CAM_WATCH_DOG_FPGA};
  refused(kavtest::FakeHandle(0x77), "handle index error");
  cydev[0].cam_conn_status = CAM_CONN_STATUS_TO_PC;
  refused(handle, "cam_conn_status != CAM_CONN_STATUS_TO_SDK");
  cydev[0].cam_conn_status = CAM_CONN_STATUS_TO_SDK;
  cam->has.clear();
  refused(handle, "CAM_WATCH_DOG_FPGA not supported");
}

// Catches a stop of the close that sends to a camera without the feature, leaves an alarm
// armed, or writes the wrong register: the alarm reset, the watchdog stop and the pump stop.
TEST_F(Status, TheStopsOfTheDisconnectFollowTheirCapability) {
  const struct {
    const char *name;
    void (KAVGRIVBASE::*stop)(void *);
    CONTROL_ID feature;
    Writes writes;
    std::vector<uint8_t> pump;
  } rows[] = {
      {"AbortAllAlarm", &KAVGRIVBASE::AbortAllAlarm, CAM_SPEAKER_LED_ALARM, {sim::Fpga(61, 0x40)}, {}},
      {"StopFeedWatchDog", &KAVGRIVBASE::StopFeedWatchDog, CAM_WATCH_DOG_FPGA, {sim::Fpga(105, 0)}, {}},
      {"StopAirPump", &KAVGRIVBASE::StopAirPump, CONTROL_SensorChamberCycle_PUMP, {}, {4}},
  };
  for (const auto &row : rows) {
    for (bool available : {false, true}) {
      cam->has.clear();
      if (available) cam->has.insert(row.feature);
      cam->expalarmon = 1;
      cam->cfwalarmon = 1;
      cam->pump.clear();
      model->clear_journal();
      LogCapture log;
      ((*cam).*row.stop)(handle);
      const std::string line = std::string("KAVRIN|KAVBASE.H|") + row.name + (available ? "| Done" : " Skip|");
      EXPECT_TRUE(log.contains(line)) << line;
      EXPECT_EQ(model->writes(), available ? row.writes : Writes{}) << row.name;
      EXPECT_EQ(cam->pump, available ? row.pump : std::vector<uint8_t>{}) << row.name;
      const bool disarms = available && row.feature == CAM_SPEAKER_LED_ALARM;
      EXPECT_EQ(cam->expalarmon, disarms ? 0 : 1) << row.name;
      EXPECT_EQ(cam->cfwalarmon, disarms ? 0 : 1) << row.name;
    }
  }
}

}  // namespace
