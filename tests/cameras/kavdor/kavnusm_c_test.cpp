// KAVNUSM_C on the family's simulated camera (record model 9): its register list at every
// window, the live windows, gain and white balance sharing the colour registers, speed by its
// own request, the exposure registers, its tables and frame length, and its exposure start
// restarting the stream after a window change.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "camera/kavimage.h"
#include "cameras/kavdor/kavnusm_c.h"
#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"

namespace {

using sim::Usb2CmosModel;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

class Kavnusm : public kavtest::Usb2SensorTest {
 protected:
  void SetUp() override {
    StartSensor(9, 1);
    ASSERT_EQ(cam().initdone, 1u);
  }
  KAVNUSM_C &nusm() { return static_cast<KAVNUSM_C &>(cam()); }
  // The time of the journal's write with this index among the sensor register writes.
  uint64_t WriteTime(size_t n) const { return HeardOf(0xBB).at(n).us; }
};

// Every window loads the whole register list (the exposure around it), then the window: a
// list cut short, reordered or without its pauses leaves the sensor half set up.
TEST_F(Kavnusm, EveryWindowLoadsTheRegisterListThenItsWindow) {
  EXPECT_EQ(id.rfind("KAVNUSM-C-", 0), 0u) << id;
  const struct {
    uint32_t x, y, w, h;
    Writes window;
    uint32_t roix, roiy;
  } cases[] = {
      {0, 0, 320, 240,
       {{0x301A, 0x10D0}, {0x3002, 0}, {0x3004, 0}, {0x300A, 0x010D}, {0x3006, 239}, {0x3008, 319},
        {0x300C, 0x0109}, {0x3012, 0x5A}, {0x3012, 0x5A}, {0x301A, 0x10D0}, {0x301A, 0x10D4}},
       0, 0},
      {500, 300, 200, 200,  // at the start limits, the rest cut on the host
       {{0x301A, 0x10D0}, {0x3002, 272}, {0x3004, 408}, {0x300A, 0x010D}, {0x3006, 511}, {0x3008, 727},
        {0x300C, 0x0109}, {0x3012, 0x5A}, {0x3012, 0x5A}, {0x301A, 0x10D0}, {0x301A, 0x10D4}},
       92, 28},
      {40, 20, 600, 400,
       {{0x301A, 0x10D0}, {0x3002, 20}, {0x3004, 40}, {0x300A, 0x01FD}, {0x3006, 499}, {0x3008, 679},
        {0x300C, 0x01A9}, {0x3012, 0x38}, {0x3012, 0x38}, {0x301A, 0x10D0}, {0x301A, 0x10D4}},
       0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << " " << k.y << " " << k.w << " " << k.h);
    model->clear_writes();
    model->clear_heard();
    ASSERT_EQ(SetKAVRINResolution(handle, k.x, k.y, k.w, k.h), 0u);
    const Writes writes = model->writes();
    ASSERT_EQ(writes.size(), 2 + 54 + 2 + k.window.size());
    EXPECT_EQ(writes[0].first, 0xC840);  // the list's exposure
    EXPECT_EQ(writes[2], std::make_pair(uint16_t{0x001A}, uint16_t{0x0026}));
    EXPECT_EQ(writes[48], std::make_pair(uint16_t{0x3058}, uint16_t{0x103B}));
    EXPECT_EQ(writes[52], std::make_pair(uint16_t{0x300C}, uint16_t{0x01D5}));
    EXPECT_EQ(writes[55], std::make_pair(uint16_t{0x3015}, uint16_t{0x0000}));
    EXPECT_EQ(writes[56].first, 0xC840);  // the caller's exposure at the list's line length
    EXPECT_GE(WriteTime(3) - WriteTime(2), 20'000u);
    EXPECT_GE(WriteTime(49) - WriteTime(48), 20'000u);
    EXPECT_EQ(Writes(writes.end() - k.window.size(), writes.end()), k.window);
    EXPECT_EQ(cam().roixstart, k.roix);
    EXPECT_EQ(cam().roiystart, k.roiy);
    EXPECT_EQ(nusm().linelengthbase, k.window[6].second);
  }
}

// The red and blue registers carry the gain's coarse step and multiplier and a fine part of
// their own from white balance: a change of one must keep the other's bits.
TEST_F(Kavnusm, GainAndWhiteBalanceKeepEachOthersBits) {
  const struct {
    CONTROL_ID control;
    double value;
    uint16_t red, blue, green;
  } steps[] = {
      {CONTROL_WBR, 20, 0, 0, 0},  // (set up)
      {CONTROL_WBB, 20, 0, 0, 0},
      {CONTROL_GAIN, 50, 0x20E0, 0x20E0, 0x20D0},
      {CONTROL_GAIN, 100, 0x70E0, 0x70E0, 0x70D0},
      {CONTROL_WBR, 40, 0x70FF, 0x70E0, 0x70D0},  // the whole fine range
      {CONTROL_WBB, 39, 0x70FF, 0x70FE, 0x70D0},
      {CONTROL_GAIN, 10, 0x103F, 0x103E, 0x1010},
      {CONTROL_WBR, 0, 0x1000, 0x103E, 0x1010},
      {CONTROL_WBG, 35, 0x1000, 0x103E, 0x1010},  // green's level does not follow its value
      {CONTROL_GAIN, 150, 0x70C0, 0x70FE, 0x70D0}, // beyond the range: the top step
  };
  for (const auto &k : steps) {
    SCOPED_TRACE(testing::Message() << k.control << " " << k.value);
    EXPECT_EQ(SetKAVRINParam(handle, k.control, k.value), 0u);
    if (k.green == 0) continue;
    EXPECT_EQ(model->reg(0x305A), k.red);
    EXPECT_EQ(model->reg(0x3058), k.blue);
    EXPECT_EQ(model->reg(0x3056), k.green);
    EXPECT_EQ(model->reg(0x305C), k.green);
  }
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), 100.0);
}

// The speed goes by request 0xC9 with a byte that depends on the depth; the family's 0xC8
// would be taken for something else.
TEST_F(Kavnusm, SpeedGoesByItsOwnRequest) {
  const struct {
    uint32_t bits, speed;
    uint8_t byte;
  } cases[] = {{8, 0, 1}, {8, 1, 1}, {8, 2, 2}, {16, 0, 0}, {16, 1, 1}, {16, 2, 1}};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.bits << " " << k.speed);
    ASSERT_EQ(SetKAVRINBitsMode(handle, k.bits), 0u);
    sim::bus().clear_log();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, k.speed), 0u);
    ASSERT_EQ(Requests(0xC9).size(), 1u);
    EXPECT_EQ(Requests(0xC9)[0].data, std::vector<uint8_t>{k.byte});
    EXPECT_TRUE(Requests(0xC8).empty());
  }
}

// With a line length of 469 at 24 MHz a row takes 9.77 us and 65000 rows 635 ms: shorter
// exposures are rows (latched 10 ms later), longer ones 65000 rows and the rest in
// milliseconds. Just above the limit the rest is below 0 and must not become hours.
TEST_F(Kavnusm, ExposureGoesToTheRowRegistersAndTheRestToTheController) {
  model->set_reg(0x300C, 469);
  const struct {
    double us;
    uint16_t rows;
    std::vector<uint8_t> ms;
  } cases[] = {
      {20000, 2046, {0, 0, 0, 0}},
      {1, 1, {0, 0, 0, 0}},                  // never 0 rows
      {1e6, 65000, {0, 0, 0x01, 0x6B}},      // 363 ms after 65535 rows more
      {635200, 65000, {0, 0, 0, 0}},         // just above the limit: nothing left
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.us);
    sim::bus().clear_log();
    model->clear_heard();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, k.us), 0u);
    EXPECT_EQ(model->reg(0xC840), k.rows);
    EXPECT_EQ(LongExposure(), k.ms);
    const std::vector<Heard> rows = HeardOf(0xBB, 0xC840), latch = HeardOf(0xBB, 0xC842);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(latch.size(), 1u);
    EXPECT_EQ(latch[0].value, 0xFFFFu);
    EXPECT_GE(latch[0].us - rows[0].us, 10'000u);
  }
}

// Its own tables: offset and a narrower white balance, colour by pattern code only; the
// offset goes to the sensor without changing the stored one; the frame length announced
// holds a demosaiced frame of 16-bit samples, which its own formula alone does not.
TEST_F(Kavnusm, TablesOffsetAndAFrameLengthForDemosaicedSixteenBitFrames) {
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR), 2u);
  EXPECT_NE(IsKAVRINControlAvailable(handle, CAM_IS_COLOR), 0u);
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CONTROL_OFFSET), 0u);
  double min = -7, max = -7, step = -7;
  ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_WBR, &min, &max, &step), 0u);
  EXPECT_EQ(max, 40.0);
  ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_OFFSET, &min, &max, &step), 0u);
  EXPECT_EQ(max, 255.0);
  min = max = step = -7;
  EXPECT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_TRANSFERBIT, &min, &max, &step), 0u);
  EXPECT_EQ(max, -7.0);

  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 40), 0u);
  EXPECT_EQ(model->reg(0x301E), 40);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_OFFSET), 32.0);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 70000), 0u);
  EXPECT_EQ(model->reg(0x301E), 0xFFFF);  // saturated, not wrapped

  EXPECT_GE(GetKAVRINMemLength(handle), 728u * 512 * 3 * 2);
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_KAVDOR_GUIDE_MODE, 0), 0u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, true), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 728, 512), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_EQ(ReadPaced(3), 0u);
  ASSERT_EQ(w, 728u);
  ASSERT_EQ(h, 512u);
  EXPECT_EQ(bpp, 16u);
  ASSERT_EQ(ch, 3u);
  std::vector<uint16_t> raw(w * h), rgb(w * h * 3);
  for (uint32_t i = 0; i < w * h; ++i) raw[i] = static_cast<uint16_t>(Usb2CmosModel::Pixel12(i / w, i % w) << 4);
  kavimage::KAVRINDemosaic(raw.data(), w, h, 16, rgb.data(), 2);
  for (uint32_t i = 0; i < w * h * 3; ++i) ASSERT_EQ(At16(i), rgb[i]) << i;
}

// The exposure start after a window change restarts the stream at the new frame length; the
// gain it sends first must be the caller's, not one higher at every restart.
TEST_F(Kavnusm, AWindowChangeRestartsTheStreamWithoutGainDrift) {
  const struct {
    uint32_t w, h;
  } windows[] = {{320, 240}, {640, 480}};
  for (const auto &k : windows) {
    SCOPED_TRACE(k.w);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, k.w, k.h), 0u);
    const uint32_t starts = model->stream_starts();
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    EXPECT_EQ(model->stream_starts(), starts + 1);
    EXPECT_EQ(slot().live.frameLen, static_cast<int32_t>(k.w * k.h));
    ASSERT_EQ(ReadPaced(3), 0u);
    ASSERT_EQ(w, k.w);
    ASSERT_EQ(h, k.h);
    for (uint32_t i = 0; i < w * h; ++i) ASSERT_EQ(buf[i], Usb2CmosModel::Pixel8(i / w, i % w)) << i;
  }
  const uint32_t starts = model->stream_starts();
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);  // nothing changed: no restart
  EXPECT_EQ(model->stream_starts(), starts);
  for (int restart = 0; restart < 3; ++restart) {
    ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), 50.0);
    EXPECT_EQ(model->reg(0x3056), 0x20D0);
  }
  EXPECT_EQ(model->stream_starts(), starts + 3);
}

}  // namespace
