// KAVDOR on the family's simulated camera: found, opened, initialised and read through the C
// API; exposure, gain, traffic, speed, window, row-noise mode and bit depth as the sensor's
// registers and the camera's requests show them.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/test_env.h"
#include "support/usb2_camera.h"

namespace {

using sim::Usb2CmosModel;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

class Kavdor : public kavtest::Usb2CameraTest {
 protected:
  uint32_t Read() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data());
  }
  // The last long-exposure request's four bytes.
  std::vector<uint8_t> LongExposure() const {
    std::vector<sim::LogEntry> sent = Requests(0xC1);
    return sent.empty() ? std::vector<uint8_t>{} : sent.back().data;
  }
  uint16_t LastWrite(uint16_t reg) const {
    uint16_t value = 0xDEAD;
    for (const auto &[r, v] : model->writes())
      if (r == reg) value = v;
    return value;
  }

  std::vector<uint8_t> buf;
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
};

// The whole road of a user: the scan finds the camera by its record, the factory builds the
// class, the initialisation programs the full window and starts the stream, and a single
// frame of the whole sensor is what the camera sent.
TEST_F(Kavdor, OpensInitialisesAndDeliversTheFullSensor) {
  Start();
  EXPECT_EQ(id.rfind("KAVDOR-M-", 0), 0u) << id;
  EXPECT_EQ(slot().vade.get()->camtype, 3001u);
  EXPECT_EQ(model->reg(0x01), 8);
  EXPECT_EQ(model->reg(0x02), 16);
  EXPECT_EQ(model->reg(0x03), 1023);
  EXPECT_EQ(model->reg(0x04), 1279);
  EXPECT_EQ(model->reg(0x05), 1509);  // traffic 30
  EXPECT_EQ(model->reg(0x35), 0x59);  // gain 50
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CONTROL_ROWNOISERE), 0u);
  EXPECT_NE(IsKAVRINControlAvailable(handle, CONTROL_WBR), 0u);
  EXPECT_NE(IsKAVRINControlAvailable(handle, CONTROL_TRANSFERBIT), 0u);
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 100.0);

  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  model->frames(2);
  ASSERT_EQ(Read(), 0u);
  ASSERT_EQ(w, 1280u);
  ASSERT_EQ(h, 1024u);
  EXPECT_EQ(bpp, 8u);
  EXPECT_EQ(ch, 1u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) ASSERT_EQ(buf[r * w + c], Usb2CmosModel::Pixel8(8 + r, 16 + c)) << r << " " << c;
}

// The row time and the split between the sensor's rows and the controller's milliseconds
// follow the registers and the pixel clock; a wrong split exposes for the wrong time.
TEST_F(Kavdor, ExposureSplitsBetweenSensorRowsAndControllerMilliseconds) {
  Start();
  model->set_reg(0x05, 9);
  const struct {
    uint32_t speed;
    double us;
    uint16_t rows;
    std::vector<uint8_t> ms;
  } cases[] = {
      {0, 20000, 158, {0, 0, 0, 0}},
      {0, 5e6, 15000, {0, 0, 0x0C, 0x23}},  // 3107 ms beyond the longest row-timed exposure
      {0, 1, 1, {0, 0, 0, 0}},              // never 0 rows
      {2, 20000, 634, {0, 0, 0, 0}},        // 48 MHz
      {0, 1e13, 15000, {0, 0x41, 0x81, 0xD2}},  // beyond 32 bits of us: saturated, not wrapped
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.us);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, k.speed), 0u);
    model->set_reg(0x05, 9);
    sim::bus().clear_log();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, k.us), 0u);
    EXPECT_EQ(model->reg(0x09), k.rows);
    EXPECT_EQ(LongExposure(), k.ms);
  }
}

// A gain outside 0 .. 100 must not index past the table.
TEST_F(Kavdor, GainGoesThroughTheTableWithinItsRange) {
  Start();
  const struct {
    double gain;
    uint16_t value;
    double kept;
  } cases[] = {{0, 0x04, 0}, {38.9, 0x51, 38.9}, {50, 0x59, 50}, {100, 0x6FF, 100}, {150, 0x6FF, 100}, {-5, 0x04, 0}};
  for (const auto &k : cases) {
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    EXPECT_EQ(model->reg(0x35), k.value) << k.gain;
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), k.kept);
  }
}

// The row length changes the row time: it is written between a short exposure and the
// caller's exposure again, which must be the one the caller set; a value outside the
// register saturates instead of wrapping.
TEST_F(Kavdor, TrafficIsWrittenBetweenTwoExposures) {
  Start();
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 40000), 0u);
  const struct {
    double traffic;
    uint16_t value;
  } cases[] = {{30, 1509}, {0, 9}, {-1, 0}, {2000, 65535}};
  for (const auto &k : cases) {
    model->clear_writes();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, k.traffic), 0u);
    const Writes writes = model->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].first, 0x09);
    EXPECT_EQ(writes[1], std::make_pair(uint16_t{0x05}, k.value)) << k.traffic;
    EXPECT_EQ(writes[2].first, 0x09);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_EXPOSURE), 40000.0);
  }
}

// Single frames run at the slowest pixel clock whatever speed is asked.
TEST_F(Kavdor, SpeedIsZeroInSingleFrameMode) {
  Start();
  for (uint8_t mode : {0, 1}) {
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    sim::bus().clear_log();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, 2), 0u);
    const uint8_t expected = mode == 1 ? 2 : 0;
    ASSERT_EQ(Requests(0xC8).size(), 1u);
    EXPECT_EQ(Requests(0xC8)[0].data, std::vector<uint8_t>{expected});
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_SPEED), expected);
  }
}

// A window past the sensor (after binning, and with sums that would wrap) or an empty one
// must be refused before anything reaches the camera.
TEST_F(Kavdor, WindowsBeyondTheSensorAreRefused) {
  Start();
  const struct {
    uint32_t bin, x, y, w, h;
  } cases[] = {{1, 0, 0, 1281, 1},          {1, 1280, 0, 1, 1}, {1, 0, 0, 1280, 1025}, {1, 0xFFFFFFFF, 0, 2, 1},
               {1, 0, 0xFFFFFFFF, 1, 2},     {1, 0, 0, 0, 10},   {2, 0, 0, 641, 1},     {2, 0x80000000, 0, 1, 1}};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.bin << ": " << k.x << " " << k.y << " " << k.w << " " << k.h);
    ASSERT_EQ(SetKAVRINBinMode(handle, k.bin, k.bin), 0u);
    sim::bus().clear_log();
    PutLastErrorInfo("");
    EXPECT_EQ(SetKAVRINResolution(handle, k.x, k.y, k.w, k.h), KAVRIN_ERROR);
    EXPECT_TRUE(Requests(-1).empty());
    EXPECT_STRNE(GetLastErrorInfo(), "");
  }
  EXPECT_EQ(model->reg(0x04), 1279);
}

// The reader's frame length follows every applied window: a stream restarted at the old
// length would deliver no frame or a torn one.
TEST_F(Kavdor, EveryWindowRestartsTheStreamAtItsLength) {
  Start();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  sim::bus().clear_log();
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 50, 320, 240), 0u);
  EXPECT_EQ(model->reg(0x01), 58);
  EXPECT_EQ(model->reg(0x02), 116);
  EXPECT_EQ(model->reg(0x03), 239);
  EXPECT_EQ(model->reg(0x04), 319);
  EXPECT_EQ(Requests(0xB3).size(), 1u);
  EXPECT_EQ(slot().live.frameLen, 320 * 240);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  model->frames(2);
  ASSERT_EQ(Read(), 0u);
  ASSERT_EQ(w, 320u);
  ASSERT_EQ(h, 240u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) ASSERT_EQ(buf[r * w + c], Usb2CmosModel::Pixel8(58 + r, 116 + c)) << r << " " << c;
}

// Catches live frames of a window's old place handed out as frames of its new place: the
// frame keeps its length when the window moves, so only the pixels tell the frames the camera
// sent before the move (queued or on their way) from those after it.
TEST_F(Kavdor, ALiveWindowMovedToAnotherPlaceDeliversOnlyTheNewPlace) {
  Start();
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 32), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  model->frames(100);
  std::vector<uint8_t> live(GetKAVRINMemLength(handle), 0xEE);
  auto next_is = [&](uint32_t x, uint32_t y) -> testing::AssertionResult {
    if (!kavtest::WaitUntil([&] { return GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, live.data()) == 0; }))
      return testing::AssertionFailure() << "no frame";
    for (uint32_t r = 0; r < 32; ++r)
      for (uint32_t c = 0; c < 64; ++c)
        if (live[r * 64 + c] != Usb2CmosModel::Pixel8(8 + y + r, 16 + x + c))
          return testing::AssertionFailure() << "row " << r << " column " << c;
    return testing::AssertionSuccess();
  };
  ASSERT_TRUE(next_is(0, 0));
  ASSERT_TRUE(kavtest::WaitUntil([&] { return model->frames_sent() >= 10; }));  // more of the old place queued
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 50, 64, 32), 0u);
  // Frames are handed out as they are read: a reader that outruns a busy test would use up
  // a large budget at once and drop what its queue cannot hold.
  for (int i = 0; i < 4; ++i) {
    model->frames(20);
    EXPECT_TRUE(next_is(100, 50)) << "frame " << i;
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// What the row-noise correction leaves of an image pixel: its light over the row's dark
// level plus 10, nothing below 0, full scale above 245 (above 200 at a gain over 80).
uint8_t Corrected(uint32_t row, uint32_t column, double gain) {
  const int v = Usb2CmosModel::Light8(row, column) + 10;
  if (v > (gain > 80 ? 200 : 245)) return 255;
  return static_cast<uint8_t>(std::max(v, 0));
}

// Row-noise mode reads whole 1312-pixel rows and takes each row's dark level (its outer
// columns) off the rest; the region starts behind the 15 reference columns. The camera's
// pixels run from below the dark level to full scale: the frames cross both limits of the
// correction, and at high gain its lower saturation limit.
TEST_F(Kavdor, RowNoiseModeCorrectsEachRowByItsDarkColumns) {
  Start();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 64, 8), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_ROWNOISERE, 1), 0u);
  model->clear_writes();
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 64, 8), 0u);  // the same window, now applied again
  const Writes window = {{0x09, 200}, {0x01, 28}, {0x02, 0}, {0x03, 7}, {0x04, 1311}, {0x22, 0}, {0x23, 0}};
  EXPECT_EQ(model->writes(), window);
  EXPECT_EQ(slot().live.frameLen, 1312 * 8);
  for (const double gain : {50.0, 90.0}) {
    SCOPED_TRACE(gain);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, gain), 0u);
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    model->frames(2);
    ASSERT_EQ(Read(), 0u);
    ASSERT_EQ(w, 64u);
    ASSERT_EQ(h, 8u);
    int saturated = 0, cut = 0, between_limits = 0;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        const int light = Usb2CmosModel::Light8(28 + r, 25 + c) + 10;
        saturated += light > (gain > 80 ? 200 : 245);
        cut += light < 0;
        between_limits += light > 200 && light <= 245;
        ASSERT_EQ(buf[r * w + c], Corrected(28 + r, 25 + c, gain)) << r << " " << c;
      }
    // The frame reaches every branch of the correction.
    EXPECT_GT(saturated, 0);
    EXPECT_GT(cut, 0);
    EXPECT_GT(between_limits, 0);
  }
}

// The camera has 8-bit transfer only; a depth change after a cancel must apply the caller's
// region again, not the emptied one (a window of height 0 wraps the register to 0xFFFF).
TEST_F(Kavdor, BitDepthKeepsEightBitsAndTheCallersRegion) {
  Start();
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 64, 48), 0u);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  sim::bus().clear_log();
  model->clear_writes();
  EXPECT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(Requests(0xCD).size(), 1u);
  EXPECT_EQ(Requests(0xCD)[0].data, std::vector<uint8_t>{0});
  EXPECT_EQ(LastWrite(0x03), 47);
  EXPECT_EQ(LastWrite(0x04), 63);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_TRANSFERBIT), 8.0);
  EXPECT_EQ(cam().camx, 64u);
}

// An error code taken for a register value would set a nonsense exposure.
TEST_F(Kavdor, ARegisterThatDoesNotAnswerKeepsItsLastValue) {
  Start();
  model->set_reg(0x05, 9);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 20000), 0u);
  ASSERT_EQ(model->reg(0x09), 158);
  model->set_reg(0x09, 0);
  model->answer({0xC0, 0xB7, -1, 0x04}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 20000), 0u);
  EXPECT_EQ(model->reg(0x09), 158);
}

}  // namespace
