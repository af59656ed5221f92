// A camera of the USB2 CMOS family, as support/usb2_camera.h opens it, with what the tests of
// the sensor leaves share: frame reads into a buffer of the announced length, the last value
// written to a sensor register, the last long-exposure request, and the camera's request
// journal timed on the test's clock (from the open on).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"
#include "support/wait.h"

namespace kavtest {

class Usb2SensorTest : public Usb2CameraTest {
 protected:
  using Heard = sim::Usb2CmosModel::Heard;

  // Opens and initialises the camera whose record answers `model_byte` and `colour`. A read
  // that waits for a frame that never comes ends after 200 s of the test's clock (a few
  // seconds for real) instead of the fixture's generous bound.
  void StartSensor(uint8_t model_byte, uint8_t colour = 0) {
    Start(model_byte, colour);
    model->set_clock([] { return kavtime::steady_us(); });
    SetKAVRINSingleFrameTimeOut(handle, 200'000);
  }

  // An exposure start, and the frames the camera needs to send for one to be read: the
  // first only lets the reader find the frame marker when it starts afresh; a camera that
  // drops frames after a change needs as many more.
  void Expose(uint64_t frames = 2) {
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    model->frames(frames);
  }
  uint32_t Read() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data());
  }
  // A single frame read while the camera sends up to `frames` periods at its own pace: each
  // once the reader has the last one and its queue is empty (the reader keeps at most two
  // frames and drops more), so a read that drops frames after a change finds each of them.
  // With `exact` the read must need all of them: it must still be waiting (for 50 ms) once
  // all but the last were taken.
  uint32_t ReadPaced(uint64_t frames, bool exact = false) {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    std::atomic<bool> done{false};
    uint32_t result = KAVRIN_ERROR;
    std::thread read([&] {
      result = GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data());
      done = true;
    });
    const uint64_t sent = model->frames_sent();
    for (uint64_t i = 1; i <= frames && !done; ++i) {
      if (exact && i == frames) {
        EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 50)) << "the read ended after " << i - 1 << " frames";
      }
      model->frames(1);
      WaitUntil([&] { return done || (model->frames_sent() >= sent + i && slot().imagequeue.GetDataLen() == 0); });
    }
    read.join();
    return result;
  }
  // The next live frame (bounded wait).
  bool ReadLive() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return WaitUntil([&] { return GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, buf.data()) == 0; });
  }
  uint16_t At16(size_t i) const { return static_cast<uint16_t>(buf[2 * i] | buf[2 * i + 1] << 8); }

  // The last value written to `reg` since the writes were cleared (0xDEAD: none).
  uint16_t LastWrite(uint16_t reg) const {
    uint16_t value = 0xDEAD;
    for (const auto &[r, v] : model->writes())
      if (r == reg) value = v;
    return value;
  }
  // The last long-exposure request's four bytes.
  std::vector<uint8_t> LongExposure() const {
    std::vector<sim::LogEntry> sent = Requests(0xC1);
    return sent.empty() ? std::vector<uint8_t>{} : sent.back().data;
  }
  // The journal's requests with this request code (and register, unless -1).
  std::vector<Heard> HeardOf(uint8_t request, int reg = -1) const {
    std::vector<Heard> out;
    for (const Heard &e : model->heard())
      if (e.request == request && (reg < 0 || e.index == reg)) out.push_back(e);
    return out;
  }

  std::vector<uint8_t> buf;
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
};

}  // namespace kavtest
