// KAVDEMAS and KAVROMOLAAD through the factory and the C API on their simulated camera: the
// register writes of every setting, the exposure start per binning, KAVDEMAS's frames
// widened from 8 bits, the close, and KAVROMOLAAD's fine tone, refused frames and cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cameras/regwrite/kavdemas.h"
#include "cameras/regwrite/kavromolaad.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/usb2/regwrite_model.h"
#include "support/api_camera.h"
#include "support/empty_region.h"
#include "support/frames.h"

namespace {

using Writes = std::vector<std::string>;
using kavtest::Frame;
using sim::RegWriteCamera;

// The writes the camera received since `from`.
Writes WritesSince(const RegWriteCamera &model, size_t from) {
  Writes all = model.writes();
  return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

// A setting made through the API and the register writes it must make.
struct WriteCase {
  CONTROL_ID control;
  double value;
  Writes writes;
};
void ExpectWrites(void *handle, const RegWriteCamera &model, std::span<const WriteCase> cases) {
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.value);
    const size_t before = model.writes().size();
    ASSERT_EQ(SetKAVRINParam(handle, c.control, c.value), 0u);
    EXPECT_EQ(WritesSince(model, before), c.writes);
  }
}

class Demas : public kavtest::ScannedCameraTest<RegWriteCamera, KAVDEMAS> {
 protected:
  void SetUp() override {
    Start(std::make_shared<RegWriteCamera>(true, kavtest::Serial(1)), RegWriteCamera::Info(RegWriteCamera::kDemasPid),
          kavtest::TestId(1, "KAVDEMAS-M-"));
    Init();
  }
  Frame TakeFrame() {
    Frame f;
    f.data.assign(GetKAVRINMemLength(handle), 0);
    f.result = ExpKAVRINSingleFrame(handle);
    if (f.result == 0) f.result = GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data());
    return f;
  }
  // Whether every sample of `f` is the camera's pixel x 256, and the pixels the camera does
  // not send are 0.
  static ::testing::AssertionResult IsWidened(const Frame &f) {
    const size_t sent = size_t{f.width} * f.height - RegWriteCamera::kMissing;
    return kavtest::SamplesAre(f, [&](uint32_t r, uint32_t c) {
      return size_t{r} * f.width + c < sent ? static_cast<uint16_t>(RegWriteCamera::Pixel(r, c) * 256) : uint16_t{0};
    });
  }
};

class Romolaad : public kavtest::ScannedCameraTest<RegWriteCamera, KAVROMOLAAD> {
 protected:
  void SetUp() override {
    Start(std::make_shared<RegWriteCamera>(false, kavtest::Serial(1)),
          RegWriteCamera::Info(RegWriteCamera::kRomolaadPid), kavtest::TestId(1, "KAVROMOLAAD-M-"));
    Init();
  }
};

// Catches a setting, mode set-up or final write missing from the initialisation, or out of
// order.
TEST_F(Demas, TheInitialisationWritesEveryRegister) {
  EXPECT_EQ(model->writes(), (Writes{"B 25=0", "B 24=0", "G 4=0", "G 5=0", "G 6=0", "G 7=0", "B 19=0", "W 28=0",
                                     "W 30=1024", "B 0=1"}));
}

// Catches exposures that wrap round in the 16-bit register pair, the bytes in the wrong
// registers or order, gains in the wrong byte order, and negative gains that wrap.
TEST_F(Demas, ExposureAndGainRegisters) {
  const WriteCase cases[] = {
      {CONTROL_EXPOSURE, 1000000, {"B 25=232", "B 24=3"}},
      {CONTROL_EXPOSURE, 999, {"B 25=0", "B 24=0"}},
      {CONTROL_EXPOSURE, 70000000, {"B 25=255", "B 24=255"}},
      {CONTROL_GAIN, 300, {"G 4=0", "G 5=0", "G 6=1", "G 7=44"}},
      {CONTROL_GAIN, -2, {"G 4=0", "G 5=0", "G 6=0", "G 7=0"}},
  };
  ExpectWrites(handle, *model, cases);
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_EXPOSURE, &min, &max, &step), 0u);
  EXPECT_EQ(max, 65535000.0);
}

// Catches a read-out mode set-up missing, another pair than 1x1 taking the full frame, or the
// mode written before the start.
TEST_F(Demas, TheExposureStartNamesTheReadOutOfTheBinning) {
  struct Case {
    uint32_t x, y;
    const char *mode;
  };
  for (const Case &c : {Case{1, 1, "B 0=0"}, Case{2, 2, "B 0=1"}, Case{3, 3, "B 0=1"}, Case{1, 4, "B 0=1"}}) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y);
    size_t before = model->writes().size();
    ASSERT_EQ(cam->SetChipBinMode(handle, c.x, c.y), 0u);
    EXPECT_EQ(WritesSince(*model, before), (Writes{"B 19=0", "W 28=0", "W 30=1024"}));
    EXPECT_EQ(cam->camy, c.x == 1 && c.y == 1 ? 3328u : 560u);
    before = model->writes().size();
    ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
    EXPECT_EQ(WritesSince(*model, before), (Writes{"START", c.mode}));
  }
}

// Catches samples not widened (or widened in the wrong byte order), reads of the wrong size
// or endpoint, and the last pixels the camera does not send left from an earlier frame.
TEST_F(Demas, FramesAreWidenedAndTheirUnsentPixelsBlack) {
  struct Case {
    uint32_t bin, height, reads, read_bytes;
  };
  for (const Case &c : {Case{4, 560, 1, 2776576}, Case{1, 3328, 597, 27648}}) {
    SCOPED_TRACE(c.bin);
    ASSERT_EQ(SetKAVRINBinMode(handle, c.bin, c.bin), 0u);
    std::memset(cam->rawarray.get(), 0x77, cam->rawarray_mem_len);  // an earlier frame's bytes
    sim::bus().clear_log();
    Frame f = TakeFrame();
    ASSERT_EQ(f.result, 0u);
    EXPECT_EQ(f.width, 4960u);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.bits, 16u);
    EXPECT_TRUE(IsWidened(f));
    const std::vector<sim::LogEntry> reads = Transfers(0x86);
    ASSERT_EQ(reads.size(), c.reads);
    for (const sim::LogEntry &r : reads) ASSERT_EQ(r.length, c.read_bytes);
    EXPECT_EQ(GetKAVRINReadingProgress(handle), 100.0);
  }
}

// Catches a failed read answered with success.
TEST_F(Demas, AFailedReadIsAnError) {
  ASSERT_EQ(SetKAVRINBinMode(handle, 4, 4), 0u);
  model->push_in_status(RegWriteCamera::kImageEndpoint, LIBUSB_ERROR_PIPE);  // ahead of the frame
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  uint32_t w, h, b, ch;
  std::vector<uint8_t> data(cam->GetChipMemoryLength());
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &b, &ch, data.data()), KAVRIN_ERROR);
}

// Catches failed register writes or a failed start reported as success.
TEST_F(Demas, FailedWritesAreReported) {
  model->answer({0x40, 0xB4, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 5), KAVRIN_ERROR);
  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 5000), KAVRIN_ERROR);
  model->answer({0x40, 0xB3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
}

// Catches a refused focus window that still changes the read-out, an empty region taken as the
// camera's region, and live calls answered with success.
TEST_F(Demas, RefusedCallsChangeNothing) {
  ASSERT_EQ(SetKAVRINBinMode(handle, 4, 4), 0u);
  kavtest::ExpectEmptyRegionsRefused(handle);
  EXPECT_EQ(SetKAVRINFocusSetting(handle, 0, 500), KAVRIN_ERROR);
  EXPECT_EQ(cam->camx, 4960u);
  EXPECT_EQ(cam->camy, 560u);
  EXPECT_EQ(cam->psize, 2776576u);
  EXPECT_EQ(cam->camxbin, 4u);
  EXPECT_EQ(BeginKAVRINLive(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->StopLiveExposure(handle), KAVRIN_ERROR);
}

// Catches a close that leaves a long exposure in the camera.
TEST_F(Demas, TheCloseLeavesTwoMilliseconds) {
  const size_t before = model->writes().size();
  ASSERT_EQ(CloseKAVRIN(handle), 0u);
  handle = nullptr;
  EXPECT_EQ(WritesSince(*model, before), (Writes{"B 25=2", "B 24=0"}));
}

// Catches the initialisation's writes at the wrong registers.
TEST_F(Romolaad, TheInitialisationWritesEveryRegister) {
  EXPECT_EQ(model->writes(), (Writes{"B 21=0", "B 20=0", "G 7=0", "G 8=0", "G 9=0", "G 10=0", "B 1=1"}));
}

// Catches exposures or gains that wrap round in their registers, or bytes in the wrong ones.
TEST_F(Romolaad, ExposureAndGainRegisters) {
  const WriteCase cases[] = {
      {CONTROL_EXPOSURE, 1000000, {"B 21=232", "B 20=3"}},
      {CONTROL_EXPOSURE, 70000000, {"B 21=255", "B 20=255"}},
      {CONTROL_GAIN, 300, {"G 7=0", "G 8=0", "G 9=1", "G 10=44"}},
      {CONTROL_GAIN, 70000, {"G 7=0", "G 8=0", "G 9=255", "G 10=255"}},
  };
  ExpectWrites(handle, *model, cases);
}

// Catches the bin code written after the start, or the start register missing.
TEST_F(Romolaad, TheExposureStartCarriesTheBinCode) {
  struct Case {
    uint32_t bin;
    const char *code;
  };
  for (const Case &c : {Case{1, "B 1=1"}, Case{4, "B 1=4"}, Case{2, "B 1=4"}}) {
    SCOPED_TRACE(c.bin);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    const size_t before = model->writes().size();
    ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
    EXPECT_EQ(WritesSince(*model, before), (Writes{c.code, "START", "B 0=1"}));
  }
}

// Catches the fine-tone value built from the wrong fields or sent in the wrong byte order.
TEST_F(Romolaad, FineTone) {
  ASSERT_EQ(SetKAVRINFineTone(handle, 9, 1, 2, 3), 0u);
  EXPECT_EQ(model->writes().back(), "T 0F000030 81");
}

// Catches a single-frame read that answers the retry code, which the API would repeat until
// its time-out (and which no cancel could end in live mode): it ends at once with a reason.
TEST_F(Romolaad, SingleFrameReadsEndAtOnce) {
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  uint32_t w = 1, h = 1, b = 1, ch = 1;
  std::vector<uint8_t> data(GetKAVRINMemLength(handle));
  const uint64_t start = kavtime::steady_ms();
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &b, &ch, data.data()), KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_LT(kavtime::steady_ms() - start, 1000u);
  EXPECT_NE(std::string(GetKAVRINLastError()).find("no frame read-out"), std::string::npos);
  EXPECT_EQ(BeginKAVRINLive(handle), KAVRIN_ERROR);
}

// Catches a cancel in live stream mode that reaches the camera, or one in single-frame mode
// that does not stop it.
TEST_F(Romolaad, CancelsOnlyInSingleFrameMode) {
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  sim::bus().clear_log();
  EXPECT_EQ(cam->CancelExposing(handle), KAVRIN_ERROR);
  EXPECT_EQ(std::string(GetKAVRINLastError()), "Only single frame mode can call this function.");
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), KAVRIN_ERROR);
  EXPECT_TRUE(Transfers(0x01).empty());

  ASSERT_EQ(cam->SetStreamMode(handle, 0), 0u);
  EXPECT_EQ(cam->CancelExposing(handle), 0u);
  const std::vector<sim::LogEntry> sent = Transfers(0x01);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data, std::vector<uint8_t>{0x00});
  EXPECT_EQ(sent[1].data, std::vector<uint8_t>{0xFF});
  EXPECT_EQ(cam->flagquit, 1);
}

}  // namespace
