// KAVMIRT_C and KAVMIRT_M on the family's simulated camera (record model 5, colour 1 and 0):
// exposure from the row time with the long-exposure request, the colour gains and the mono
// gain table, traffic, the focus band, the frames dropped after a change and the reader
// following a depth change, as registers, requests and frames show them.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"

namespace {

using sim::Usb2CmosModel;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

class Kavmirt : public kavtest::Usb2SensorTest {
 protected:
  void StartColour() { StartMirt(1, "KAVMIRT-C-", 3011); }
  void StartMono() { StartMirt(0, "KAVMIRT-M-", 3014); }

  // The speed byte each depth and speed send (request 0xC8), and the speed read back.
  void ExpectSpeedBytes(bool colour) {
    const struct {
      uint32_t bits;
      double speed;
      uint8_t colour_byte, mono_byte;
    } cases[] = {
        {16, 5, 1, 5}, {16, 0, 0, 0}, {8, 5, 5, 5}, {8, 2, 2, 2},
    };
    for (const auto &k : cases) {
      SCOPED_TRACE(testing::Message() << k.bits << " bits, speed " << k.speed);
      ASSERT_EQ(SetKAVRINBitsMode(handle, k.bits), 0u);
      sim::bus().clear_log();
      EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, k.speed), 0u);
      const auto sent = Requests(0xC8);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].data, std::vector<uint8_t>{colour ? k.colour_byte : k.mono_byte});
      EXPECT_EQ(GetKAVRINParam(handle, CONTROL_SPEED), k.speed);
    }
  }

 private:
  void StartMirt(uint8_t colour, const char *prefix, uint32_t code) {
    StartSensor(5, colour);
    ASSERT_EQ(cam().initdone, 1u);
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    EXPECT_EQ(cam().camtype, code);
  }
};

// The row time follows the sensor's blanking and width: at 12 MHz with the whole sensor
// (width 2592, blanking 450) a row takes 291 us and 15000 rows about 4.365 s. Shorter
// exposures are rows after the controller was told to stand aside and 100 ms to settle;
// longer ones hand the whole exposure to the controller.
TEST_F(Kavmirt, ExposuresAreRowsOrTheControllersMilliseconds) {
  StartMono();
  const struct {
    double us;
    uint16_t rows;
    std::vector<uint8_t> ms;
  } cases[] = {
      {1e6, 3436, {0, 0, 0, 0}},
      {1, 1, {0, 0, 0, 0}},                   // never 0 rows
      {10e6, 15000, {0, 0, 0x27, 0x10}},      // the whole 10000 ms
      {1e11, 15000, {0, 0xFF, 0xFF, 0xFF}},   // beyond 24 bits of ms: saturated, not wrapped
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.us);
    sim::bus().clear_log();
    model->clear_heard();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, k.us), 0u);
    EXPECT_EQ(model->reg(0x09), k.rows);
    EXPECT_EQ(LongExposure(), k.ms);
    const std::vector<Heard> heard = model->heard();
    ASSERT_GE(heard.size(), 2u);
    const Heard &last = heard.back(), &before = heard[heard.size() - 2];
    if (k.rows < 15000) {
      EXPECT_EQ(before.request, 0xC1);
      EXPECT_EQ(last.index, 0x09);
      EXPECT_GE(last.us - before.us, 100'000u);  // the pause after the long-exposure request
    } else {
      EXPECT_EQ(before.index, 0x09);
      EXPECT_EQ(last.request, 0xC1);
    }
  }
  // A register read that fails must not be taken as its error code (a blanking of 0xFFFF).
  model->answer({0xC0, 0xB7, -1, 0x05}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  model->set_reg(0x09, 0);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1e6), 0u);
  EXPECT_EQ(model->reg(0x09), 3436);
}

// The colour gains come from one formula in three branches, red and blue scaled by their
// white balance (50 = as green), written green, green, red, blue; a wrong branch or factor
// tints the image.
TEST_F(Kavmirt, ColourGainsFollowTheFormulaWithWhiteBalance) {
  StartColour();
  const struct {
    double gain, red, blue;
    uint16_t green, r, b;
  } cases[] = {
      {30, 50, 50, 0x1F5F, 0x1F5F, 0x1F5F},  // digital branch
      {10, 50, 50, 0x0A2C, 0x0A2C, 0x0A2C},  // low analogue branch
      {18, 50, 50, 0x0A68, 0x0A68, 0x0A68},  // high analogue branch
      {18, 150, 0, 0x0A68, 7272, 360},       // red doubled, blue halved
      {30, 150, 0, 0x1F5F, 8062, 8015},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.gain << " " << k.red << " " << k.blue);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBR, k.red), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBB, k.blue), 0u);
    model->clear_writes();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    Writes gains;
    for (const auto &write : model->writes())
      if (write.first >= 0x2B && write.first <= 0x2E) gains.push_back(write);
    EXPECT_EQ(gains, (Writes{{0x2B, k.green}, {0x2E, k.green}, {0x2D, k.r}, {0x2C, k.b}}));
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), k.gain);
  }
}

// The colour model keeps its green balance and sends nothing for it (its colour gains do not
// depend on green).
TEST_F(Kavmirt, TheColourModelKeepsItsGreenBalance) {
  StartColour();
  model->clear_writes();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_WBG, 80), 0u);
  EXPECT_TRUE(model->writes().empty());
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_WBG), 80.0);
}

// The mono gain indexes a 67-entry table: a gain past it must not read beyond, and the
// first gain must reach the sensor even when it equals the stored starting gain.
TEST_F(Kavmirt, MonoGainsGoThroughTheTable) {
  StartMono();
  EXPECT_EQ(model->reg(0x35), 0x06);  // gain 0 at the initialisation, not the power-up value
  const struct {
    double gain;
    uint16_t value;
    double kept;
  } cases[] = {{36, 0x30, 36}, {66, 0x7830, 66}, {10.7, 0x10, 10.7}, {0, 0x06, 0}, {90, 0x7830, 66}, {-3, 0x06, 0}};
  for (const auto &k : cases) {
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    EXPECT_EQ(model->reg(0x35), k.value) << k.gain;
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), k.kept);
  }
  model->clear_writes();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 0), 0u);
  EXPECT_TRUE(model->writes().empty());  // the sensor holds it already
}

// Traffic changes the row time: it is written between a short exposure and the caller's own
// exposure again.
TEST_F(Kavmirt, TrafficIsWrittenBetweenTwoExposures) {
  StartColour();
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 40000), 0u);
  model->clear_writes();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 30), 0u);
  EXPECT_EQ(model->writes(), (Writes{{0x09, 3}, {0x05, 2509}, {0x06, 25}, {0x09, 63}}));
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_EXPOSURE), 40000.0);
}

// Two frames are dropped after a change in single-frame mode: the frame delivered is one
// exposed with the new settings.
TEST_F(Kavmirt, TwoFramesAreDroppedAfterAChange) {
  StartColour();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 64, 48), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 20), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_EQ(ReadPaced(3, true), 0u);  // two dropped, the third delivered
  EXPECT_EQ(bpp, 8u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) ASSERT_EQ(buf[r * w + c], Usb2CmosModel::Pixel8(58 + r, 24 + c)) << r << " " << c;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_EQ(ReadPaced(1), 0u);  // nothing changed: the next frame is the one
}

// The speed byte (request 0xC8): the colour model at 16 bits takes speeds 0 and 1 only, at
// 8 bits the speed itself; the monochrome model the speed itself at either depth. The value
// read back is the caller's speed.
TEST_F(Kavmirt, TheColourSpeedByteFollowsTheDepth) {
  StartColour();
  ExpectSpeedBytes(true);
}

TEST_F(Kavmirt, TheMonoSpeedByteIsTheSpeed) {
  StartMono();
  ExpectSpeedBytes(false);
}

// KAVMIRT_M keeps its window at a depth change in single-frame mode: the running reader
// must still follow the new frame length, or no frame is ever delivered again.
TEST_F(Kavmirt, AMonoDepthChangeInSingleFrameModeKeepsTheReaderInStep) {
  StartMono();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_KAVDOR_GUIDE_MODE, 0), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 64, 48), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_EQ(ReadPaced(3), 0u);
  model->clear_writes();
  sim::bus().clear_log();
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  EXPECT_EQ(Requests(0xCD).back().data, std::vector<uint8_t>{1});
  EXPECT_TRUE(model->writes().empty());  // the window is not sent again
  EXPECT_EQ(slot().live.frameLen, 64 * 48 * 2);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_EQ(ReadPaced(3), 0u);
  EXPECT_EQ(bpp, 16u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      ASSERT_EQ(At16(r * w + c), Usb2CmosModel::Pixel12(58 + r, 24 + c) << 4) << r << " " << c;
}

// The focus band is centred on the asked row and stays inside the 1944 rows; near the top it
// must clamp rather than wrap. Only single-frame mode has one.
TEST_F(Kavmirt, TheFocusBandStaysOnTheSensor) {
  StartMono();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  const struct {
    uint32_t y, start;
  } cases[] = {{1000, 900}, {50, 0}, {1900, 1744}};
  for (const auto &k : cases) {
    ASSERT_EQ(SetKAVRINFocusSetting(handle, 5, k.y), 0u);
    EXPECT_EQ(cam().roiystart, k.start) << k.y;
    EXPECT_EQ(cam().roixsize, 2592u);
    EXPECT_EQ(cam().roiysize, 200u);
  }
  ASSERT_EQ(SetKAVRINStreamMode(handle, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 48), 0u);
  ASSERT_EQ(SetKAVRINFocusSetting(handle, 5, 1000), 0u);
  EXPECT_EQ(cam().roiysize, 48u);
}

}  // namespace
