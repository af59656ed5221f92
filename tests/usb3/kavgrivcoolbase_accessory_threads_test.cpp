// The accessory controller shared by the sensor-status thread and the API thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/usb3/usb3_cooler_model.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivcoolbase.h"

namespace {

using AccessoryThreadsTest = kavtest::Usb3CameraTest<KAVGRIVCOOLBASE, sim::Usb3CoolerModel>;

// Catches a position query and a pump command that read each other's reply: the wheel
// would report the pump's '2' and the pump the wheel's '5'.
TEST_F(AccessoryThreadsTest, WheelQueryAndPumpRepliesNeverCross) {
  model->set_wheel(true, '5');
  model->set_pump_reply("2");
  constexpr int kRounds = 200;
  std::atomic<int> wrong_position{0}, failed_pump{0};
  std::thread status([&] {  // what the sensor-status thread does while a wheel alarm is due
    for (int i = 0; i < kRounds; ++i) {
      char slot = 0;
      if (cam->GetCFWStatus(handle, &slot) != KAVRIN_SUCCESS || slot != '5') ++wrong_position;
    }
  });
  for (int i = 0; i < kRounds; ++i)
    if (cam->SetPumpStatus(handle, 1) != KAVRIN_SUCCESS) ++failed_pump;
  status.join();
  EXPECT_EQ(wrong_position, 0);
  EXPECT_EQ(failed_pump, 0);
}

}  // namespace
