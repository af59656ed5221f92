// The USB3 camera base's disconnect beside a per-exposure thread of its camera class.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/usb3_camera.h"

namespace {

using kavtest::GrivTest;
using Strings = std::vector<std::string>;

// Catches a disconnect that stops the reader or closes the device while a per-exposure
// thread still runs, that does not tell that thread to end, or that skips the alarms, the
// watchdog or the air pump.
TEST_F(GrivTest, DisconnectEndsEverythingInOrderAndWaitsForTheExposureThread) {
  // Its sleeps move a clock fast enough for the wait, slow enough for the thread below.
  kavtest::UseClock<kavtest::ScaledClock> scaled(10);
  cam->has = {CAM_SPEAKER_LED_ALARM, CAM_WATCH_DOG_FPGA, CONTROL_SensorChamberCycle_PUMP};
  cam->InitRawRoiArray(0);
  cam->SetChipResolution(handle, 0, 0, 64, 48);
  cam->expalarmon = 1;
  cam->cfwalarmon = 1;
  cam->flagquit = 0;
  cam->liverunning = 1;
  cam->events.clear();

  // A per-exposure thread of a camera class: it runs until it sees the quit flag.
  cydev[0].isExpThreadRunning = 1;
  std::thread exposure([this] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cam->flagquit == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    cam->events.add("exposure thread ends");
    cydev[0].isExpThreadRunning = 0;
  });
  EXPECT_EQ(cam->DisConnectCamera(handle), 0u);
  exposure.join();

  EXPECT_EQ(cam->events.get(), (Strings{"SpeakerAndLED 0001", "fpga 105=0x0", "SetChamberCyclePump 4",
                                        "exposure thread ends", "reader stop, flagquit 1"}));
  // The reader stop still reached the device (its version read): it came before the close.
  EXPECT_NE(model->position(0xC2), sim::Usb3CameraModel::npos);
  EXPECT_TRUE(DeviceClosed());
  EXPECT_EQ(cam->expalarmon, 0);
  EXPECT_EQ(cam->cfwalarmon, 0);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->lastxsize + cam->lastysize + cam->lastcambits, 0u);
  EXPECT_NE(cam->rawarray, nullptr);  // the destructor frees the buffers
}

}  // namespace
