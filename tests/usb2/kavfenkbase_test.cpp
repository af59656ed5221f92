// The shadow-register family base on the family's simulated camera, with KAVFENK_M (3002)
// standing for it: setters that send nothing, the register batch and its re-initialisation,
// the long-exposure split, the live windows, the gain steps, the bit depths, the offset, the
// focus band and the temperature from the frame's marker block.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/empty_region.h"
#include "support/usb2_camera.h"

namespace {

using sim::Usb2CmosModel;
using Lines = std::vector<std::string>;

class FenkBase : public kavtest::FenkCameraTest {
 protected:
  // Single-frame mode, the log empty.
  void StartSingle() {
    ASSERT_NO_FATAL_FAILURE(StartFenk(3002));
    ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
    sim::bus().clear_log();
  }
  // Live mode streaming, the first batch sent, the log empty.
  void StartLive() {
    ASSERT_NO_FATAL_FAILURE(StartFenk(3002));
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    sim::bus().clear_log();
  }

  static bool Reinitialises(const Lines &j) {
    return j.size() > 2 && j[0] == "long 00 00 00" && j[1] == Reg(0x30D4, 0xE00F);
  }
};

// A setter that talks to the camera, a batch out of order, a sequencer program cut short or
// a second batch that resends what the camera has: each shows in what the camera received.
TEST_F(FenkBase, SettersSendNothingAndTheFirstBatchSendsTheWholeSetInOrder) {
  StartSingle();
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 20000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 3), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 10), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 30), 0u);
  EXPECT_EQ(Journal(), Lines{});

  const uint64_t before = kavtime::steady_ms();
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  // The re-initialisation's pause and the power-up set's own waits.
  EXPECT_GE(kavtime::steady_ms() - before, 600u);
  const Lines j = Journal();
  const Lines head = {"speed 0",           "long 00 00 00",     Reg(0x30D4, 0xE00F),
                        Reg(0x301A, 0x0001), Reg(0x301A, 0x10D8), Reg(0x3088, 0x8000)};
  ASSERT_GT(j.size(), head.size());
  EXPECT_EQ(Lines(j.begin(), j.begin() + head.size()), head);
  auto sequencer = [](const std::string &s) { return s.rfind("reg 3086=", 0) == 0; };
  EXPECT_EQ(std::count_if(j.begin(), j.end(), sequencer), 276);
  EXPECT_EQ(j[head.size()], Reg(0x3086, 0x0025));
  EXPECT_EQ(j[head.size() + 275], Reg(0x3086, 0x2C2C));
  EXPECT_EQ(j[head.size() + 276], Reg(0x309E, 0x018A));
  const Lines tail = {
      Reg(0x30BA, 0x000A),  // the power-up set's end
      Reg(0x30B0, 0x5310),  // column gain x2 (gain 3)
      Reg(0x3002, 4),       Reg(0x3004, 4),       Reg(0x3006, 963),    Reg(0x3008, 1283),   Reg(0x300A, 990),
      Reg(0x301A, 0x10DC),  Reg(0x300C, 3150),    Reg(0x302A, 14),     Reg(0x302C, 1),      Reg(0x302E, 3),
      Reg(0x3030, 42),      Reg(0x3082, 0x0029),  Reg(0x30B0, 0x5310), Reg(0x3EE4, 0xD208), Reg(0x3064, 0x1802),
      Reg(0x301E, 60),      // offset 10 + 50
      Reg(0x305E, 32),      "long 00 00 00",
      Reg(0x3012, 76),      // 20000 us of 262.5 us rows
      "depth 0",            "stream",
  };
  ASSERT_GE(j.size(), tail.size());
  EXPECT_EQ(Lines(j.end() - tail.size(), j.end()), tail);

  model->frames(2);
  ASSERT_EQ(ReadSingle(), 0u);
  ASSERT_EQ(w, 1280u);
  ASSERT_EQ(h, 960u);
  EXPECT_EQ(bpp, 8u);
  EXPECT_TRUE(FrameIs(0, 0, Light));

  sim::bus().clear_log();
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  model->frames(1);
  ASSERT_EQ(ReadSingle(), 0u);
  EXPECT_EQ(Journal(), Lines{});
}

// The row time follows the line length; an exposure beyond the sensor's 65000 rows hands the
// rest to the controller in whole milliseconds, and the next batch must start the sensor
// afresh (else it keeps its long integration), the one after that not.
TEST_F(FenkBase, LongExposureSplitsAndTheNextBatchReinitialises) {
  StartLive();
  const struct {
    double traffic, us;
    std::string remainder;  // 2937 ms, 1062 ms
  } cases[] = {{30, 20e6, "long 00 0b 79"}, {0, 10e6, "long 00 04 26"}};
  double gain = 2;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.us);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, k.traffic), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, k.us), 0u);
    Update();
    Lines j = Journal();
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j[j.size() - 2], k.remainder);
    EXPECT_EQ(j.back(), Reg(0x3012, 65000));

    sim::bus().clear_log();
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 20000), 0u);
    Update();
    j = Journal();
    EXPECT_TRUE(Reinitialises(j));
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j[j.size() - 2], "long 00 00 00");

    sim::bus().clear_log();
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, gain++), 0u);
    Update();
    j = Journal();
    EXPECT_FALSE(Reinitialises(j));
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.front(), Reg(0x3002, 4));
    sim::bus().clear_log();
  }
  EXPECT_EQ(model->reg(0x300C), 1650);
  EXPECT_EQ(model->reg(0x3012), 145);  // 20000 us of 137.5 us rows
}

// A region near the sensor's end is read through the smallest window that holds it, placed
// so that it ends at the edge; the frame is the region the camera sent. One row further the
// region passes the edge and nothing changes.
TEST_F(FenkBase, LiveWindowNearTheSensorEndAndTheRegionOneRowFurther) {
  ASSERT_NO_FATAL_FAILURE(StartFenk(3002));
  ASSERT_EQ(SetKAVRINResolution(handle, 1100, 850, 100, 100), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const Usb2CmosModel::Window window = model->window();
  EXPECT_EQ(window.column, 960u);
  EXPECT_EQ(window.row, 720u);
  EXPECT_EQ(window.width, 320u);
  EXPECT_EQ(window.height, 240u);
  EXPECT_EQ(model->reg(0x3030), 65);  // the faster PLL of the small windows
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  ASSERT_EQ(w, 100u);
  ASSERT_EQ(h, 100u);
  EXPECT_TRUE(FrameIs(850, 1100, Light));

  const struct {
    uint32_t bin, x, y, w, h;
  } refused[] = {{1, 1100, 861, 100, 100}, {1, 0, 0, 1281, 1},   {1, 0, 0xFFFFFFFF, 1, 2},
                 {1, 0, 0, 0, 10},         {2, 0, 0, 641, 1},    {2, 0x80000000, 0, 1, 1}};
  for (const auto &k : refused) {
    SCOPED_TRACE(testing::Message() << k.bin << ": " << k.x << " " << k.y << " " << k.w << " " << k.h);
    ASSERT_EQ(SetKAVRINBinMode(handle, k.bin, k.bin), 0u);
    PutLastErrorInfo("");
    EXPECT_EQ(SetKAVRINResolution(handle, k.x, k.y, k.w, k.h), KAVRIN_ERROR);
    EXPECT_STRNE(GetLastErrorInfo(), "");
  }
  ASSERT_EQ(SetKAVRINBinMode(handle, 1, 1), 0u);
  sim::bus().clear_log();
  Update();
  EXPECT_EQ(RegisterWrites(), Lines{});
}

// Each live region is read through the smallest of the five windows that holds it (binned
// regions by their unbinned size), and the reader takes frames of that window.
TEST_F(FenkBase, LiveRegionsPickTheSmallestWindowThatHoldsThem) {
  StartLive();
  const struct {
    uint32_t bin, w, h, window_w, window_h;
  } cases[] = {{1, 320, 240, 320, 240},   {1, 321, 240, 640, 480},  {1, 640, 481, 800, 600},
               {1, 801, 600, 1024, 768},  {1, 1024, 769, 1280, 960}, {2, 160, 120, 320, 240}};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.bin << ": " << k.w << " x " << k.h);
    ASSERT_EQ(SetKAVRINBinMode(handle, k.bin, k.bin), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, k.w, k.h), 0u);
    Update();
    EXPECT_EQ(model->window().width, k.window_w);
    EXPECT_EQ(model->window().height, k.window_h);
    EXPECT_EQ(slot().live.frameLen, static_cast<int32_t>(k.window_w * k.window_h));
  }
}

// Whole gains 1 .. 7 choose the analog steps, above 7 the digital gain grows to its cap; a
// gain below the range or between the steps must not leave the digital gain at a fraction
// of x1 (a black frame): it is taken to the nearest whole gain of the range.
TEST_F(FenkBase, GainsReachTheGainRegistersAtBothEnds) {
  StartLive();
  const struct {
    double gain;
    uint16_t column, boost, digital;
    double kept;
  } cases[] = {
      {1, 0x5300, 0xD208, 32, 1},   {2, 0x5300, 0xD308, 32, 2},   {3, 0x5310, 0xD208, 32, 3},
      {7, 0x5330, 0xD208, 32, 7},   {8, 0x5330, 0xD308, 35, 8},   {29, 0x5330, 0xD308, 255, 29},
      {0.4, 0x5300, 0xD208, 32, 1}, {2.4, 0x5300, 0xD308, 32, 2}, {6.6, 0x5330, 0xD208, 32, 7},
      {100, 0x5330, 0xD308, 255, 29},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.gain);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    Update();
    EXPECT_EQ(model->reg(0x30B0), k.column);
    EXPECT_EQ(model->reg(0x3EE4), k.boost);
    EXPECT_EQ(model->reg(0x305E), k.digital);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), k.kept);
  }
  // A new region sets the PLL up again; the boost of the gain must come back with it.
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 300, 200), 0u);
  Update();
  EXPECT_EQ(model->reg(0x3EE4), 0xD308);
}

// The offset is kept as the caller gave it: every initialisation applies it again, and the
// pedestal must stay 50 above it instead of growing by 50 each time.
TEST_F(FenkBase, OffsetIsAddedOnceHoweverOftenTheCameraIsInitialised) {
  StartLive();
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 20), 0u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    EXPECT_EQ(model->reg(0x301E), 70);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_OFFSET), 20.0);
  }
}

// 16 bits live: 12-bit samples in two bytes, delivered in host order scaled by 16. After a
// stop forgot the applied window, the depth change must apply the caller's region again,
// not an empty one or the whole sensor.
TEST_F(FenkBase, SixteenBitLiveAfterAStopKeepsTheCallersRegion) {
  ASSERT_NO_FATAL_FAILURE(StartFenk(3002));
  ASSERT_EQ(SetKAVRINResolution(handle, 1100, 850, 100, 100), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_TRANSFERBIT, 16), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(model->depth_bytes(), 2u);
  EXPECT_EQ(model->window().column, 960u);
  EXPECT_EQ(model->window().width, 320u);
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  ASSERT_EQ(w, 100u);
  ASSERT_EQ(h, 100u);
  ASSERT_EQ(bpp, 16u);
  EXPECT_TRUE(FrameIs(850, 1100, [](uint32_t r, uint32_t c) { return Usb2CmosModel::Pixel12(r, c) << 4; }));
}

// 16 bits in single-frame mode with guide mode on: 8-bit data on the wire, delivered as 16
// bits with the sample in the high byte and 0 in the low byte.
TEST_F(FenkBase, SixteenBitSingleFramesWithGuideModeAreWidenedEightBitData) {
  StartSingle();
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 64, 48), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_TRANSFERBIT, 16), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(model->depth_bytes(), 1u);
  model->frames(2);
  ASSERT_EQ(ReadSingle(), 0u);
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 48u);
  ASSERT_EQ(bpp, 16u);
  EXPECT_TRUE(FrameIs(20, 10, [](uint32_t r, uint32_t c) { return Light(r, c) << 8; }));
}

// The focus band is centred on twice the asked row and kept inside the image: a centre
// near the top must not wrap to a start far below the image.
TEST_F(FenkBase, FocusBandStaysInsideTheImage) {
  StartSingle();
  ASSERT_EQ(SetKAVRINFocusSetting(handle, 0, 10), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  model->frames(2);
  ASSERT_EQ(ReadSingle(), 0u);
  ASSERT_EQ(w, 1280u);
  ASSERT_EQ(h, 200u);
  EXPECT_EQ(buf[0], Usb2CmosModel::Pixel8(0, 0));
  ASSERT_EQ(SetKAVRINFocusSetting(handle, 0, 700), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  model->frames(1);
  ASSERT_EQ(ReadSingle(), 0u);
  EXPECT_EQ(buf[0], Usb2CmosModel::Pixel8(760, 0));
  EXPECT_EQ(buf[199 * 1280 + 5], Usb2CmosModel::Pixel8(959, 5));
}

// The temperature is the signed byte after each frame's marker: -10 must not read as 246.
TEST_F(FenkBase, TemperatureComesFromTheFrameMarker) {
  StartLive();
  for (uint8_t byte : {uint8_t{0xF6}, uint8_t{35}}) {
    model->set_frame_temperature(byte);
    model->frames(2);
    ASSERT_TRUE(ReadLive());
    EXPECT_EQ(GetKAVRINParam(handle, CAM_CHIPTEMPERATURESENSOR_INTERFACE), static_cast<int8_t>(byte));
  }
}

// A batch the camera did not take whole is a failure of the exposure start, and is sent
// again by the next one; answering 0x2001 would read frames of the old settings.
TEST_F(FenkBase, AFailedBatchFailsTheStartAndIsSentAgain) {
  StartSingle();
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 5), 0u);
  model->answer({0x40, 0xBB, -1, 0x305E}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  PutLastErrorInfo("");
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_ERROR);
  EXPECT_STRNE(GetLastErrorInfo(), "");
  sim::bus().clear_log();
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  const Lines j = Journal();
  EXPECT_NE(std::find(j.begin(), j.end(), Reg(0x305E, 32)), j.end());
  EXPECT_EQ(model->reg(0x30B0), 0x5320);
}

// Catches an empty region taken as the camera's region.
TEST_F(FenkBase, AnEmptyRegionIsRefusedAndTheRegionKept) {
  ASSERT_NO_FATAL_FAILURE(StartFenk(3002));
  ASSERT_EQ(SetKAVRINResolution(handle, 1100, 850, 100, 100), 0u);
  kavtest::ExpectEmptyRegionsRefused(handle);
}

}  // namespace
