// A LOD camera class in front of the simulated LOD camera, in slot 0 as an open camera, on
// the step clock: the per-exposure thread's 300 ms pauses end only as the clock moves (the
// code's own sleeps move it), so the thread never spins while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cameras/lod/kavlodc.h"
#include "sim/usb3/lod_model.h"
#include "support/usb3_camera.h"

namespace kavtest {

// 60 us per line at the start-up pixel clock (2250 clocks of 1/37.5 us).
constexpr double kLodLineUs = 60.0;

template <class Camera = KAVLODC>
class LodFixture : public Usb3CameraTest<Camera, sim::LodModel, StepClock> {
 protected:
  using Base = Usb3CameraTest<Camera, sim::LodModel, StepClock>;
  LodFixture() { this->pid = 0xC368; }  // the reader frames the stream by the product ID
  void SetUp() override {
    Base::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    this->cam->camtype = 4043;  // the live reader takes a USB3 camera's image endpoint by it
    this->cam->is_superspeed = 1;
    this->cam->InitRawRoiArray(0);
    this->cam->timeOut = 1000;
  }
  void TearDown() override {
    // The per-exposure thread ends before the handle closes.
    this->cam->CancelExposing(this->handle);
    Base::TearDown();
  }
  // The camera initialised in `mode` (0 single frame, 1 live), then the journal cleared.
  void Init(uint8_t mode) {
    this->cam->streammode = mode;
    ASSERT_EQ(this->cam->InitChipRegs(this->handle), 0u);
    this->model->clear_journal();
  }
  // What the API does around the camera's exposure start.
  uint32_t Expose(double us) {
    this->cam->SetChipExposeTime(this->handle, us);
    this->cam->EXPcamtime = us / 1000;
    this->cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    return this->cam->BeginSingleExposure(this->handle);
  }
  uint32_t SleepFramesSent() const { return uint32_t{this->model->fpga(56)} << 8 | this->model->fpga(57); }
  uint32_t LockFramesSent() const { return uint32_t{this->model->fpga(37)} << 8 | this->model->fpga(38); }
  uint32_t FpgaWord(uint16_t first) const {
    uint32_t v = 0;
    for (uint16_t r = first; r < first + 4; ++r) v = v << 8 | this->model->fpga(r);
    return v;
  }
};

}  // namespace kavtest
