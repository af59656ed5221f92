// KAVBOSK on the family's simulated camera (record model 22): found, opened and initialised
// through the C API; its gain stages, live windows, row time, line-length reads and the
// reader following window and depth changes, as the sensor's registers, the camera's
// requests and the delivered frames show them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"

namespace {

using sim::Usb2CmosModel;

class Kavbosk : public kavtest::Usb2SensorTest {
 protected:
  void SetUp() override {
    StartSensor(22, 1);
    ASSERT_EQ(cam().initdone, 1u);
  }
};

// The user's road: the scan builds the class for the record, the initialisation brings the
// sensor up, and in single-frame mode the whole sensor is read whatever region is asked,
// the region cut on the host. 16 bits asked in single-frame guide mode are 8-bit data
// delivered as 16 bits.
TEST_F(Kavbosk, SingleFramesReadTheWholeSensorAndCutTheRegion) {
  EXPECT_EQ(id.rfind("KAVBOSK-", 0), 0u) << id;
  EXPECT_EQ(slot().vade.get()->camtype, 3008u);
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR), 2u);
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  sim::bus().clear_log();
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  EXPECT_EQ(Requests(0xCD).back().data, std::vector<uint8_t>{0});
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 50, 64, 48), 0u);
  EXPECT_EQ(model->window().width, 1280u);
  EXPECT_EQ(model->window().height, 960u);
  EXPECT_EQ(model->reg(0x3030), 0x2A);  // PLL setting 0
  Expose();
  ASSERT_EQ(Read(), 0u);
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 48u);
  EXPECT_EQ(bpp, 16u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      ASSERT_EQ(At16(r * w + c), Usb2CmosModel::Pixel8(54 + r, 104 + c) << 8) << r << " " << c;
}

// The stage search picks the analogue stage and fine gain closest to the target: a wrong
// tie rule, a stage past the fine gain's range, or a gain beyond the range wrapping the
// 16-bit fine value gives another brightness than asked.
TEST_F(Kavbosk, GainsTakeTheClosestStageAndTheLowerOneOnATie) {
  const struct {
    double gain, red, blue;
    uint16_t stage, boost, fine, red_fine, blue_fine;
    double kept;
  } cases[] = {
      {30, 50, 50, 0x1320, 0xD308, 81, 81, 81, 30},      // stage 2 (5 x 2 17/32)
      {1, 50, 50, 0x1300, 0xD308, 36, 36, 36, 1},        // stages 6 and 7 reach it alike: 6
      {12.5, 50, 50, 0x1320, 0xD208, 47, 47, 47, 12.5},  // stage 3
      {50, 50, 50, 0x1330, 0xD308, 65, 65, 65, 50},      // stage 0, between the stages' tops
      {100, 50, 50, 0x1330, 0xD308, 127, 127, 127, 100}, // the top
      {250, 50, 50, 0x1330, 0xD308, 127, 127, 127, 100}, // beyond the range: the top
      {30, 150, 0, 0x1320, 0xD308, 81, 162, 40, 30},     // red doubled, blue halved
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.gain);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBR, k.red), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBB, k.blue), 0u);
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    EXPECT_EQ(model->reg(0x30B0), k.stage);
    EXPECT_EQ(model->reg(0x3EE4), k.boost);
    EXPECT_EQ(model->reg(0x3056), k.fine);
    EXPECT_EQ(model->reg(0x305C), k.fine);
    EXPECT_EQ(model->reg(0x305A), k.red_fine);
    EXPECT_EQ(model->reg(0x3058), k.blue_fine);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), k.kept);
  }
}

// Green is only stored: it reads back, and neither the gain nor the red and blue fine
// gains move (a green balance that re-sent the gains, or was dropped, shows here).
TEST_F(Kavbosk, GreenBalanceIsKeptWithoutTouchingTheGains) {
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 30), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBR, 150), 0u);
  model->clear_writes();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_WBG, 80), 0u);
  EXPECT_TRUE(model->writes().empty());
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_WBG), 80.0);
  EXPECT_EQ(model->reg(0x305A), 162);
  EXPECT_EQ(model->reg(0x3058), 81);
}

// In live mode the sensor reads the smallest window holding the request, started at the
// request or at its limit, and the host cuts the rest: a window that misses part of the
// request, or a start that runs past the sensor, delivers the wrong pixels.
TEST_F(Kavbosk, LiveWindowsHoldTheRequestUpToTheSensorsFarCorner) {
  const struct {
    uint32_t x, y, w, h;
    uint32_t width, height, startx, starty, roix, roiy;
    uint16_t pll, frame_length, line_length;
  } cases[] = {
      {0, 0, 640, 480, 640, 480, 0, 0, 0, 0, 0x41, 506, 1388},
      {700, 100, 300, 200, 320, 240, 700, 100, 0, 0, 0x41, 266, 1388},
      {1000, 800, 200, 100, 320, 240, 960, 720, 40, 80, 0x41, 266, 1388},
      {100, 100, 700, 500, 800, 600, 100, 100, 0, 0, 0x39, 626, 1388},
      {280, 192, 1000, 768, 1024, 768, 256, 192, 24, 0, 0x2A, 795, 1388},
      {1, 0, 1279, 960, 1280, 960, 0, 0, 1, 0, 0x2A, 990, 1650},
      {1180, 860, 100, 100, 320, 240, 960, 720, 220, 140, 0x41, 266, 1388},  // the far corner
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << " " << k.y << " " << k.w << " " << k.h);
    ASSERT_EQ(SetKAVRINResolution(handle, k.x, k.y, k.w, k.h), 0u);
    const Usb2CmosModel::Window window = model->window();
    EXPECT_EQ(window.width, k.width);
    EXPECT_EQ(window.height, k.height);
    EXPECT_EQ(window.column, k.startx + 4);
    EXPECT_EQ(window.row, k.starty + 4);
    EXPECT_EQ(cam().roixstart, k.roix);
    EXPECT_EQ(cam().roiystart, k.roiy);
    EXPECT_EQ(model->reg(0x3030), k.pll);
    EXPECT_EQ(model->reg(0x300A), k.frame_length);
    EXPECT_EQ(model->reg(0x300C), k.line_length);
  }
  EXPECT_EQ(SetKAVRINResolution(handle, 1181, 860, 100, 100), KAVRIN_ERROR);  // one column past the sensor

  // The far corner's region, read live from its window.
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  ASSERT_EQ(w, 100u);
  ASSERT_EQ(h, 100u);
  EXPECT_EQ(bpp, 8u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      ASSERT_EQ(buf[r * w + c], Usb2CmosModel::Pixel8(864 + r, 1184 + c)) << r << " " << c;
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// The row time is the line length over the pixel clock: with traffic 30 on the full window
// 3150 / 12 MHz = 262.5 us, and 65000 rows = 17.06 s are timed by the sensor; beyond that
// the controller times the rest. A wrong row time or split exposes for the wrong time.
TEST_F(Kavbosk, ExposureSplitsAtTheLongestRowTimedExposure) {
  ASSERT_EQ(model->reg(0x300C), 3150);
  const struct {
    double us;
    uint16_t rows;
    std::vector<uint8_t> ms;
  } cases[] = {
      {20000, 76, {0, 0, 0, 0}},
      {17e6, 64761, {0, 0, 0, 0}},
      {1, 1, {0, 0, 0, 0}},                    // never 0 rows
      {20e6, 65000, {0, 0, 0x0B, 0x79}},       // 2937 ms beyond 17.0625 s
      {1e13, 65000, {0, 0x41, 0x46, 0x90}},    // beyond 32 bits of us: saturated, not wrapped
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.us);
    sim::bus().clear_log();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, k.us), 0u);
    EXPECT_EQ(model->reg(0x3012), k.rows);
    EXPECT_EQ(LongExposure(), k.ms);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_EXPOSURE), k.us);
  }
}

// A line length that reads 0 just after a change is asked again, 1 ms apart; taking the 0
// would divide by it, and a 0 that stays must not replace the last length the sensor gave.
TEST_F(Kavbosk, ALineLengthReadingZeroIsAskedAgainWithPauses) {
  for (int zeros : {3, 4}) {
    SCOPED_TRACE(zeros);
    model->clear_heard();
    model->answer_reads(0x300C, std::vector<uint16_t>(zeros, 0));
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 20000), 0u);
    const std::vector<Heard> reads = HeardOf(0xB7, 0x300C);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_GE(reads[2].us - reads[1].us, 1000u);
    EXPECT_GE(reads[3].us - reads[2].us, 1000u);
    EXPECT_EQ(model->reg(0x3012), 76);  // 20000 us at 262.5 us a row
  }
}

// The first exposure comes before any window has set the PLL: its row time must not be
// divided by an unset factor (which made it 1 row).
TEST_F(Kavbosk, TheFirstExposureBeforeAnyWindowHasItsRows) {
  const std::vector<Heard> rows = HeardOf(0xBB, 0x3012);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().value, 145u);  // 20000 us at 1650 / 12 MHz = 137.5 us a row
}

// A window or depth change while the stream runs changes the frame the camera sends: a
// reader left at the old length would never deliver a frame again (or a torn one).
TEST_F(Kavbosk, TheLiveReaderFollowsWindowAndDepthChanges) {
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 320, 240), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  EXPECT_EQ(w, 320u);

  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 640, 480), 0u);
  EXPECT_EQ(slot().live.frameLen, 640 * 480);
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  ASSERT_EQ(w, 640u);
  ASSERT_EQ(h, 480u);
  for (uint32_t i = 0; i < w * h; ++i) ASSERT_EQ(buf[i], Usb2CmosModel::Pixel8(4 + i / w, 4 + i % w)) << i;

  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  EXPECT_EQ(Requests(0xCD).back().data, std::vector<uint8_t>{1});
  EXPECT_EQ(slot().live.frameLen, 640 * 480 * 2);
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  EXPECT_EQ(bpp, 16u);
  for (uint32_t i = 0; i < w * h; ++i) ASSERT_EQ(At16(i), Usb2CmosModel::Pixel12(4 + i / w, 4 + i % w) << 4) << i;
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
