// KAVDOVK_C on the family's simulated camera (record model 2, colour 1): its window rounded
// to multiples of 4, the whole sensor in single-frame mode, white balance through the shared
// colour gain formula and the 8-bit data delivered as 16 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"

namespace {

using sim::Usb2CmosModel;

class Kavdovk : public kavtest::Usb2SensorTest {
 protected:
  void SetUp() override {
    StartSensor(2, 1);
    ASSERT_EQ(cam().initdone, 1u);
  }
};

// Single-frame mode reads the whole sensor and cuts the region, its size rounded up to
// multiples of 4, on the host; the 8-bit data arrive as 16-bit samples. A 16-bit request
// keeps the 8-bit transfer.
TEST_F(Kavdovk, SingleFramesAreTheRoundedRegionOfTheWholeSensorInSixteenBits) {
  EXPECT_EQ(id.rfind("KAVDOVK-C-", 0), 0u) << id;
  EXPECT_EQ(cam().camtype, 3015u);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 61, 30), 0u);
  EXPECT_EQ(model->reg(0x01), 20);
  EXPECT_EQ(model->reg(0x02), 28);
  EXPECT_EQ(model->reg(0x03), 1535);
  EXPECT_EQ(model->reg(0x04), 2047);
  sim::bus().clear_log();
  EXPECT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  EXPECT_EQ(Requests(0xCD).back().data, std::vector<uint8_t>{0});
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_TRANSFERBIT), 8.0);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  // The first period only lets the reader find the frame start (the whole sensor spans many
  // transfers); one frame is dropped after the change.
  ASSERT_EQ(ReadPaced(3, true), 0u);
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 32u);
  EXPECT_EQ(bpp, 16u);
  EXPECT_EQ(ch, 1u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      ASSERT_EQ(At16(r * w + c), Usb2CmosModel::Pixel8(40 + r, 38 + c) << 8) << r << " " << c;
  EXPECT_EQ(buf[w * h * 2], 0xEE);  // nothing past the frame
}

// In live mode the sensor reads the rounded window itself. The check is made on the rounded
// size the sensor reads: a request fitting only before rounding would read past the sensor.
TEST_F(Kavdovk, LiveWindowsAreRoundedToMultiplesOfFour) {
  ASSERT_EQ(SetKAVRINStreamMode(handle, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 1001, 750), 0u);
  EXPECT_EQ(model->reg(0x01), 20);
  EXPECT_EQ(model->reg(0x02), 28);
  EXPECT_EQ(model->reg(0x03), 751);
  EXPECT_EQ(model->reg(0x04), 1003);
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 40, 30, 10), 0u);
  model->clear_writes();
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 40, 31, 9), 0u);  // the same rounded window
  EXPECT_TRUE(model->writes().empty());
  EXPECT_EQ(SetKAVRINResolution(handle, 1, 0, 2047, 4), KAVRIN_ERROR);  // 2048 columns from column 1
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 1533, 8, 2), KAVRIN_ERROR);  // 4 rows from row 1533
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 1532, 2045, 2), 0u);

  ASSERT_EQ(SetKAVRINResolution(handle, 100, 40, 30, 10), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  ASSERT_EQ(w, 32u);
  ASSERT_EQ(h, 12u);
  EXPECT_EQ(bpp, 8u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) ASSERT_EQ(buf[r * w + c], Usb2CmosModel::Pixel8(60 + r, 128 + c)) << r << " " << c;
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// White balance scales red and blue through the shared colour gain formula with factors of
// the value / 100 (50 = half); green has no control of its own.
TEST_F(Kavdovk, WhiteBalanceGoesThroughTheSharedGainFormula) {
  const struct {
    CONTROL_ID control;
    double value;
    uint16_t green, red, blue;
  } steps[] = {
      {CONTROL_GAIN, 30, 0x1F5F, 8015, 8015},
      {CONTROL_WBR, 100, 0x1F5F, 8031, 8015},
      {CONTROL_WBB, 200, 0x1F5F, 8031, 8062},
      {CONTROL_GAIN, 10, 0x0A2C, 44 + 256 * 10, 44 + 256 * 28},
      {CONTROL_WBG, 80, 0x0A2C, 44 + 256 * 10, 44 + 256 * 28},
  };
  for (const auto &k : steps) {
    SCOPED_TRACE(testing::Message() << k.control << " " << k.value);
    EXPECT_EQ(SetKAVRINParam(handle, k.control, k.value), 0u);
    EXPECT_EQ(model->reg(0x2B), k.green);
    EXPECT_EQ(model->reg(0x2E), k.green);
    EXPECT_EQ(model->reg(0x2D), k.red);
    EXPECT_EQ(model->reg(0x2C), k.blue);
  }
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_WBG), 50.0);
}

}  // namespace
