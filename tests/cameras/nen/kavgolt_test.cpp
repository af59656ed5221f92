// KAVGOLT on the large-format family's simulated camera: the set-up that sends nothing, one
// read mode, the family commands it has not answering "function not implemented" with nothing
// sent, the family's window, its live frames with the GPS rows, its low-dark-current thread, and
// its single frames through the C API.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameras/nen/kavgolt.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "sim/usb3/nen_model.h"
#include "support/command_blocks.h"
#include "support/dark_writes.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

class Golt : public kavtest::Usb3CameraTest<KAVGOLT, sim::NenModel> {
 protected:
  Golt() { pid = 0x807C; }
};

// Catches the factory building another class for 4132, and the offer and ranges it gives.
TEST(GoltConstruction, FactoryRowOfferAndRanges) {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(4132, 0, 0);
  ASSERT_NE(row, nullptr);
  std::unique_ptr<KAVBASE> cam(kavdisc::FindCameraClass(row->cls)->make(row->args));
  ASSERT_NE(dynamic_cast<KAVGOLT *>(cam.get()), nullptr);
  for (CONTROL_ID id : {CONTROL_GAIN, CAM_BIN4X4MODE, CAM_TRIGER_OUT, CAM_BURST_MODE, CAM_GPS, CONTROL_DPC})
    EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
  for (CONTROL_ID id : {CAM_GainDBConversion, CONTROL_AUTOEXPOSURE, CONTROL_AUTOEXPgainMax, CONTROL_WBR, CAM_COLOR})
    EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
  double lo = -1, hi = -1, step = -1;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ(hi, 200);
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_AUTOEXPThreshold, &lo, &hi, &step), KAVRIN_ERROR);
  EXPECT_EQ(cam->camoffset, 255);
}

// Catches a set-up that sends anything, and a live set-up that drops frames after a change.
TEST_F(Golt, SetUpSendsNothing) {
  for (uint8_t live : {0, 1}) {
    ASSERT_EQ(cam->SetStreamMode(handle, live), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_TRUE(model->journal().empty()) << int(live);
    EXPECT_EQ(cam->cambits, live ? 8u : 16u);
    EXPECT_EQ(cam->specialdropbychip, 0);
  }
}

// Catches a second read mode taken, and the absent commands sending something or answering 0.
TEST_F(Golt, OneReadModeAndTheAbsentCommands) {
  uint32_t n = 0;
  cam->GetNumberOfReadModes(handle, &n);
  EXPECT_EQ(n, 1u);
  char name[64] = {};
  ASSERT_EQ(cam->GetReadModeName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "STANDARD");
  EXPECT_EQ(cam->SetReadMode(handle, 1), KAVRIN_ERROR);
  double d = 0;
  uint32_t u = 0;
  const std::function<uint32_t()> absent[] = {
      [&] { return cam->SetChipGain(handle, 30); },
      [&] { return cam->GainValueToDbGain(handle, 30, &d); },
      [&] { return cam->SetTrigerFunction(handle, true); },
      [&] { return cam->GetTrigerInterfaceNumber(handle, &u); },
      [&] { return cam->EnableBurstMode(handle, true); },
      [&] { return cam->BurstModeEnd(handle, 300); },
      [&] { return cam->GetRollingShutterEndOffset(handle, 1, &d); },
      [&] { return cam->GetFPGATemp(handle, &d); },
      [&] { return cam->SetChamberCyclePump(handle, 3); },
      [&] { return cam->SetFocusSetting(handle, 1, 2); },
  };
  for (size_t i = 0; i < std::size(absent); ++i) {
    model->clear_journal();
    EXPECT_EQ(absent[i](), KAVRIN_ERROR) << "case " << i;
    EXPECT_TRUE(model->journal().empty()) << "case " << i;
    EXPECT_STREQ(GetKAVRINLastError(), "function not implemented") << "case " << i;
  }
  // GPS is recorded only; the DDR refusal has its own text.
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->gpson, 1);
  EXPECT_EQ(cam->SetDDR(handle, 0), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "should not turn off ddr");
}

// Catches the family's window or its binned-region check not shared.
TEST_F(Golt, TheFamilysWindow) {
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 64, 100), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<kavtest::Block>{kavtest::B({0xA2, 0, 0, 0, 0, 0, 0x01, 0x2C, 0, 35})}));
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 2400, 6422), KAVRIN_ERROR);
}

class GoltLive : public kavtest::Usb3CameraTest<KAVGOLT, sim::GoltModel> {
 protected:
  GoltLive() {
    vid = sim::GoltModel::kVendor;
    pid = sim::GoltModel::kProduct;
  }
  kavtest::UseClock<kavtest::ScaledClock> scaled{10};  // the reader's stop waits in real time
  uint32_t Live(kavtest::Image &img, size_t bytes) {
    return kavtest::PollFrame([&] { return img.Read(*cam, handle, false, bytes); });
  }
};

// Catches a live start that needs a command this camera is never sent, a frame dropped after a
// change, 16-bit samples left in the camera's order, and the GPS rows cut to the family's 44
// bytes, taken before the frame's realignment, or swapped with the image.
TEST_F(GoltLive, EveryFrameWithTheGpsRowsAsSent) {
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  ASSERT_NO_FATAL_FAILURE(kavtest::ReadyForLiveFrames(*cam, pid, 4132));
  model->set_frame_number(0x01020304);
  const uint32_t w = 9576, h = 12;
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, w, h), 0u);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  const size_t bytes = size_t{w} * h * 2;
  const kavtest::Image plain = kavtest::Expected({8, 34, w, h}, 1, 16);
  kavtest::Image img;
  kavtest::LogCapture log;
  ASSERT_EQ(Live(img, bytes), 0u);
  EXPECT_TRUE(img == plain);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 30000), 0u);
  ASSERT_EQ(cam->isexposureupdate, 1);
  ASSERT_EQ(Live(img, bytes), 0u);
  EXPECT_TRUE(img == plain);
  EXPECT_EQ(kavtest::CountLines(log, "SKIP one frame"), 0u);
  // GPS on: the frame's first 11 rows as sent, the 512 bytes behind its frame number moved to
  // the front; the image behind them.
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  std::vector<uint8_t> raw = model->frame();
  std::memmove(raw.data(), raw.data() + 4, 512);
  const size_t rows = size_t{9600} * 11;
  ASSERT_GT(bytes, rows);
  kavtest::Image want = plain;
  std::copy(raw.begin(), raw.begin() + rows, want.bytes.begin());
  ASSERT_EQ(Live(img, bytes), 0u);
  EXPECT_TRUE(img == want);
  ASSERT_EQ(cam->StopLiveExposure(handle), 0u);
}

class GoltDark : public kavtest::Usb3CameraTest<KAVGOLT, sim::NenModel, kavtest::StepClock> {
 protected:
  GoltDark() { pid = 0x807C; }
};

// Catches the low-dark-current switch missing from this camera's exposures.
TEST_F(GoltDark, LongExposureSwitches) {
  cam->SetChipExposeTime(handle, 30000000);
  model->clear_journal();
  const uint64_t t0 = kavtime::steady_us();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(2000);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(25000);
  ASSERT_TRUE(kavtest::WaitExposureThreadIdle(0));
  const std::vector<kavtest::TimedWrite> got = kavtest::TimedWrites(*model, t0, [](const sim::RegWrite &w) {
    return (w.space == sim::Space::Sensor && w.reg == 414) || (w.space == sim::Space::Fpga && w.reg == 49);
  });
  EXPECT_EQ(got, (std::vector<kavtest::TimedWrite>{{2000, sim::Sensor(0x81, 414, 4)},
                                                   {2000, sim::Fpga(49, 0)},
                                                   {27000, sim::Fpga(49, 1)},
                                                   {27000, sim::Sensor(0x81, 414, 0)}}));
  EXPECT_EQ(model->state().starts, 1u);
}

// ---- Single frames through the C API ----

// KAVGOLT found by the scan under its own vendor and opened in single-frame mode.
class GoltApi : public kavtest::CommandScanTest {
 protected:
  void SetUp() override {
    golt = std::make_shared<sim::GoltModel>();
    Plug(sim::GoltModel::kProduct, golt, sim::GoltModel::kVendor);
    sim::bus().set_timeout_scale(0.001);
    ASSERT_NO_FATAL_FAILURE(Open(SINGLE_MODE));
    EXPECT_EQ(id.rfind("KAVGOLT-", 0), 0u) << id;
  }
  std::shared_ptr<sim::GoltModel> golt;
};

// Catches single frames that never come from a camera that streamed since power-up (its
// memory filled only by the exposure start), rows or columns cut from the wrong place of what
// the camera sent, samples left in its byte order, a depth the camera was not told, and a
// binned frame that is not the sums of the region's pixels.
TEST_F(GoltApi, SingleFramesOfTheRegion) {
  struct RegionCase {
    kavtest::Region asked;  // binned pixels, at 1 x 1 the camera's
    uint32_t bits;
    uint32_t rows, start;   // the row window the camera was sent
    kavtest::Image want;    // the pixels of the frame the camera sent for it
  };
  const RegionCase cases[] = {
      {{8, 10, 64, 10}, 16, 300, 35, kavtest::Expected({8, 34, 64, 10}, 1, 16)},
      // The image's far corner: the last columns of the whole rows, the last rows of the image.
      {{9000, 6000, 600, 422}, 16, 456, 6025, kavtest::Expected({9000, 34, 600, 422}, 1, 16)},
      {{8, 11, 64, 12}, 32, 300, 37, kavtest::Expected({8, 34, 64, 12}, 1, 32)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const RegionCase &c = cases[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(SetKAVRINBitsMode(handle, c.bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, c.asked.x, c.asked.y, c.asked.w, c.asked.h), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
    kavtest::Image img;
    ASSERT_EQ(Single(img, size_t{c.asked.w} * c.asked.h * c.bits / 8), 0u) << GetKAVRINLastError();
    EXPECT_TRUE(img == c.want);
    EXPECT_EQ(golt->state().rows, c.rows);
    EXPECT_EQ(golt->state().start, c.start);
    EXPECT_EQ(golt->state().starts, i + 1);  // one exposure start for each frame
  }
  // 8 bits: the camera's 8-bit samples; 2 x 2 at 16 bits: the sums of the rows it sent.
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 12), 0u);
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectEightBitsAndBinning(handle, {8, 10, 64, 12}, {8, 34, 64, 12},
                                                             [&](kavtest::Image &img, size_t bytes) {
                                                               return Single(img, bytes);
                                                             }));
}

// Catches a long exposure through the API without the low-dark-current switch (too early, or
// not back to normal in time), or whose frame does not come once it ended.
TEST_F(GoltApi, LongExposureSwitchesAndDelivers) {
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 12000000), 0u);
  golt->clear_journal();
  const uint64_t t0 = kavtime::steady_us();
  kavtest::Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u) << GetKAVRINLastError();
  EXPECT_TRUE(img == kavtest::Expected({8, 34, 64, 10}, 1, 16));
  ASSERT_TRUE(kavtest::WaitExposureThreadIdle(index));
  // On the scaled clock the moments are bounds: the switch 2 s after the start at the
  // earliest, the way back 5 s before the exposure's end at the earliest.
  const std::vector<kavtest::TimedWrite> got = kavtest::DarkWrites(*golt, t0, 414);
  ASSERT_EQ(got.size(), 4u);
  const sim::RegWrite want[] = {sim::Sensor(0x81, 414, 4), sim::Fpga(49, 0), sim::Fpga(49, 1),
                                sim::Sensor(0x81, 414, 0)};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].w, want[i]) << i;
    EXPECT_GE(got[i].ms, i < 2 ? 2000u : 2000u + 12000 - 5000) << i;
  }
  EXPECT_EQ(golt->state().starts, 1u);
}

// Catches a stall in the middle of a single frame's read-out that leaves the image endpoint
// halted, so that no later frame comes, or that is handed out as a frame.
TEST_F(GoltApi, StalledReadEndsAlone) {
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectStalledReadEndsAlone(*golt, handle, kavtest::Expected({8, 34, 64, 10}, 1, 16)));
}

}  // namespace
