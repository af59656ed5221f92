// The command-block setters and the DDR single frame of the command-block cameras
// (KAVGRIVCOMMAND), on a small camera of their kind in front of the simulated USB3 camera
// with frame memory: the blocks as the camera receives them, caller values that cannot
// travel, and the single frame out of the memory.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/usb3_ddr_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivcommand.h"

namespace {

using Block = std::vector<uint8_t>;
using kavtest::LogCapture;

constexpr uint32_t kW = 64, kH = 48;

// A gain block of the layout the template camera uses: 2 x gain, the three colours with a
// zero after each, the read-mode flag last.
kavcommand::GainBlock TestGain(const KAVBASE &cam, double gain) {
  return {{2 * gain, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green, 0, cam.currentReadMode != 0 ? 1.0 : 0.0}};
}

constexpr kavcommand::Form kPlain{.gain_block = TestGain};
constexpr kavcommand::Form kWide{
    .gain_block = TestGain, .offset_scale = 16, .wide_depth = true, .other_depth_refused = true, .ddr_off_refused = true};

constexpr kavcontrols::Range kRanges[] = {{CONTROL_GAIN, 0, 100, 1}};
const kavscheme::Controls kControls{.ranges = kRanges,
                                    .offer = {.every = kavcontrols::kUsb3Cmos | kavcontrols::kColourModel}};
constexpr kavscheme::Row kRow{.log = {"CMDCAM.CPP", "cmdcam.cpp"},
                              .ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterMorsk),
                              .controls = &kControls};

class CommandCamera : public KAVGRIVCOMMAND<KAVGRIVBASE> {
 public:
  explicit CommandCamera(const kavcommand::Form &f = kPlain) : KAVGRIVCOMMAND(kRow, f) {
    ccdimagew = camx = chipoutputsizex = roixsize = kW;
    ccdimageh = camy = chipoutputsizey = roiysize = kH;
    camred2green = camgreen = camblue2green = 64;
    camgain = 30;
    chipoutputbits = 16;
  }
  int realigned = 0;
  void PixelReAlignment(void *, uint8_t *, int, int, int, int) override { ++realigned; }
};

class WideCamera : public CommandCamera {
 public:
  WideCamera() : CommandCamera(kWide) {}
};

class Command : public kavtest::Usb3CameraTest<CommandCamera, sim::Usb3DdrCameraModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
  }
  std::vector<Block> Blocks() const { return model->blocks(); }
  // A 16-byte block: the code, then `bytes`, zeros after.
  static Block B(std::vector<uint8_t> bytes, size_t size = 16) {
    bytes.resize(size, 0);
    return bytes;
  }
};

// Catches a value rounded instead of truncated, a field written in the wrong byte order or
// position, a white-balance change that sends only its colour, a read mode missing from the
// gain block, and the DDR switch off for a value that is not 0.
TEST_F(Command, BlocksAreByteExact) {
  EXPECT_EQ(cam->SetChipExposeTime(handle, 20000.7), 0u);
  EXPECT_EQ(cam->isexposureupdate, 1);
  EXPECT_EQ(cam->SetChipGain(handle, 30.9), 0u);
  EXPECT_EQ(cam->SetChipWBRed(handle, 100.5), 0u);
  cam->currentReadMode = 1;
  EXPECT_EQ(cam->SetChipWBBlue(handle, 33), 0u);
  EXPECT_EQ(cam->SetChipOffset(handle, 301.99), 0u);
  EXPECT_EQ(cam->SetChipUSBTraffic(handle, 59.5), 0u);
  EXPECT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(cam->SetDDR(handle, 0), 0u);
  EXPECT_EQ(cam->SetDDR(handle, 0.5), 0u);
  EXPECT_EQ(cam->SetDDR(handle, std::nan("")), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{
                          B({0xA3, 0x00, 0x00, 0x4E, 0x20}),
                          B({0xA4, 0, 61, 0, 64, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0}, 32),
                          B({0xA4, 0, 61, 0, 100, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0}, 32),
                          B({0xA4, 0, 61, 0, 100, 0, 0, 0, 64, 0, 0, 0, 33, 0, 0, 0, 1}, 32),
                          B({0xA8, 0x01, 0x2D}),
                          B({0xA5, 59}),
                          B({0xA7, 0}),
                          B({0xA7, 1}),
                          B({0xA9, 0}),
                          B({0xA9, 255}),
                          B({0xA9, 255}),
                      }));
  EXPECT_EQ(cam->camtime, 20000.7);
  EXPECT_EQ(cam->camgain, 30.9);
  EXPECT_EQ(cam->camred2green, 100.5);
  EXPECT_EQ(cam->camddr, 0);  // the plain form keeps nothing
}

// Catches a value that is no number, negative or too large for its field sent as whatever
// the conversion makes of it, or stored although refused.
TEST_F(Command, ValuesThatCannotTravelAreRefused) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  LogCapture log;
  const struct {
    const char *what;
    std::function<uint32_t()> set;
  } cases[] = {
      {"exposure nan", [&] { return cam->SetChipExposeTime(handle, nan); }},
      {"exposure -1", [&] { return cam->SetChipExposeTime(handle, -1); }},
      {"exposure 2^32", [&] { return cam->SetChipExposeTime(handle, 4294967296.0); }},
      {"gain inf", [&] { return cam->SetChipGain(handle, inf); }},
      {"gain 32768 (block 65536)", [&] { return cam->SetChipGain(handle, 32768); }},
      {"gain -0.6 (block -1.2)", [&] { return cam->SetChipGain(handle, -0.6); }},
      {"red 65536", [&] { return cam->SetChipWBRed(handle, 65536); }},
      {"green nan", [&] { return cam->SetChipWBGreen(handle, nan); }},
      {"blue -1", [&] { return cam->SetChipWBBlue(handle, -1); }},
      {"offset 65536", [&] { return cam->SetChipOffset(handle, 65536); }},
      {"offset -inf", [&] { return cam->SetChipOffset(handle, -inf); }},
      {"traffic 256", [&] { return cam->SetChipUSBTraffic(handle, 256); }},
      {"traffic nan", [&] { return cam->SetChipUSBTraffic(handle, nan); }},
  };
  for (const auto &c : cases) EXPECT_EQ(c.set(), KAVRIN_ERROR) << c.what;
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->camtime, 20000);
  EXPECT_EQ(cam->camgain, 30);
  EXPECT_EQ((std::vector<double>{cam->camred2green, cam->camgreen, cam->camblue2green}),
            (std::vector<double>{64, 64, 64}));
  EXPECT_TRUE(log.contains("KAVRINERROR | cmdcam.cpp | SetChipGain | the value does not fit the camera's command"));
  // Values just inside their fields go, truncated.
  EXPECT_EQ(cam->SetChipExposeTime(handle, 4294967295.9), 0u);
  EXPECT_EQ(cam->SetChipOffset(handle, 65535.5), 0u);
  EXPECT_EQ(cam->SetChipUSBTraffic(handle, -0.5), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA3, 0xFF, 0xFF, 0xFF, 0xFF}), B({0xA8, 0xFF, 0xFF}), B({0xA5, 0})}));
}

// Catches the form's scale, wide depth and DDR rule not taken: the offset times 16, 32 bits
// sent as 16 and widened, another depth refused, and the DDR kept on.
using CommandWide = kavtest::Usb3CameraTest<WideCamera, sim::Usb3DdrCameraModel>;
TEST_F(CommandWide, TheFormDecides) {
  LogCapture log;
  EXPECT_EQ(cam->SetChipOffset(handle, 10.5), 0u);
  EXPECT_EQ(cam->SetChipOffset(handle, 4096), KAVRIN_ERROR);  // 65536 on the wire
  EXPECT_EQ(cam->SetChipBitsMode(handle, 32), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits}), (std::vector<uint32_t>{32, 16}));
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), KAVRIN_ERROR);
  CommandCamera plain;  // the plain form ignores it
  EXPECT_EQ(plain.SetChipBitsMode(handle, 12), 0u);
  EXPECT_EQ(plain.cambits, 16u);
  EXPECT_EQ(cam->SetDDR(handle, 0), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | cmdcam.cpp | SetDDR | should not turn off ddr"));
  EXPECT_EQ(cam->SetDDR(handle, 2), 0u);
  EXPECT_EQ(cam->camddr, 2);
  std::vector<Block> want = {{0xA8, 0, 168}, {0xA7, 1}, {0xA9, 255}};
  for (Block &b : want) b.resize(16, 0);
  EXPECT_EQ(model->blocks(), want);
}

// Catches the work-mode block sent once, with the wrong mode for the stream mode, or without
// the FPGA's pause; a row window not cut to 16 bits; and a re-send that misses a setting.
TEST_F(Command, WorkModeRowWindowAndResend) {
  cam->streammode = 1;
  const uint64_t start = kavtime::steady_ms();
  cam->SendWorkMode(handle, 2, 3);
  EXPECT_EQ(kavtime::steady_ms() - start, 200u);
  cam->streammode = 0;
  cam->SendWorkMode(handle, 1);
  cam->SendRowWindow(handle, 0x12345, 0x10001);
  cam->camoffset = 7;
  cam->usbtraffic = 3;
  cam->ResetParameters(handle, 1.0);
  EXPECT_EQ(Blocks(), (std::vector<Block>{
                          B({0xA0, 0, 0, 0, 0, 0, 3}),
                          B({0xA0, 0, 0, 0, 0, 0, 3}),
                          B({0xA0, 1}),
                          B({0xA2, 0, 0, 0, 0, 0, 0x23, 0x45, 0x00, 0x01}),
                          B({0xA4, 0, 60, 0, 64, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0}, 32),
                          B({0xA8, 0, 7}),
                          B({0xA5, 3}),
                          B({0xA9, 255}),
                      }));
}

class CommandSingle : public Command {
 protected:
  void SetUp() override {
    Command::SetUp();
    cam->InitRawRoiArray(0);
    cam->timeOut = 1000;
    model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, sim::Usb3FrameBytes(kW, kH, 16)));
    model->set_surplus(64 * 1024);  // the count passes the read-out's least target
  }
  uint32_t Expose() {
    cam->EXPcamtime = 1.0;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    const uint32_t r = cam->BeginSingleExposure(handle);
    cam->ReleaseIDLE(handle);  // this generic memory fills from the idle's release
    return r;
  }
};

// Catches an exposure start that is not the start block, a frame left in the camera's byte
// order, a region cut from the wrong place, the family's realignment skipped, the live
// frames' tone applied to a single frame, and the FPGA left running.
TEST_F(CommandSingle, FrameOutOfTheMemory) {
  cam->camgamma = 2;
  cam->cambrightness = 0.5;
  cam->roixstart = 8;
  cam->roiystart = 4;
  cam->roixsize = 20;
  cam->roiysize = 10;
  ASSERT_EQ(Expose(), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA6, 0})}));
  EXPECT_EQ(cam->readoutstep, 1);
  EXPECT_EQ(cam->flagquit, 0);
  kavtest::Image got;
  ASSERT_EQ(got.Read(*cam, handle, true, 20 * 10 * 2), 0u);
  EXPECT_EQ(got, kavtest::Expected({8, 4, 20, 10}, 1, 16));
  EXPECT_EQ(cam->realigned, 1);
  EXPECT_EQ(cam->readoutstep, 5);
  EXPECT_EQ(model->fpga(35), 0);
}

// Catches a read-out that timed out or was cancelled, or a crop window outside the chip
// output, answering success (or the retry code) instead of a final error.
TEST_F(CommandSingle, FailuresAreFinal) {
  model->set_fill_rate(0);
  cam->timeOut = 100;
  ASSERT_EQ(Expose(), 0u);
  std::vector<uint8_t> image(kW * kH * 2, 0xCC);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  LogCapture log;
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | cmdcam.cpp | GetSingleFrame | single frame read-out failed"));
  EXPECT_EQ(image, std::vector<uint8_t>(kW * kH * 2, 0xCC));
  EXPECT_EQ(cam->flagquit, 1);

  // A cancelled exposure: the read ends at once, with an error and no frame.
  model->set_fill_rate(1 << 20);
  ASSERT_EQ(Expose(), 0u);
  EXPECT_EQ(cam->CancelExposing(handle), 0u);
  log.clear();
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | cmdcam.cpp | GetSingleFrame | single frame read-out failed"));
  EXPECT_EQ(image, std::vector<uint8_t>(kW * kH * 2, 0xCC));

  cam->roixstart = 1;
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | cmdcam.cpp | GetSingleFrame | invalid roi parameters setting"));
}

class CommandLive : public kavtest::Usb3CameraTest<CommandCamera> {
 protected:
  // The reader's stop waits for its thread in real time.
  kavtest::UseClock<kavtest::ScaledClock> scaled{10};
  CommandLive() { pid = 0x0483; }  // its frames begin with the period's first byte
  void SetUp() override {
    Usb3CameraTest::SetUp();
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(4 << 20));
    cam->campid = pid;
    cam->camtype = kavtest::CaptureCamera::kTypeCode;
    cam->InitRawRoiArray(0);
    cam->streammode = 1;
  }
};

// Catches a live start that sends a stream request these cameras do not take, or a reader
// started for another frame than the chip output.
TEST_F(CommandLive, TheReaderTakesTheWorkModesStream) {
  model->set_frame(kW * kH * 2, sim::Usb3Frame(kW, kH, 16));
  model->stream(sim::StreamModel::kEndless);
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->liverunning, 1);
  EXPECT_EQ(cam->flagquit, 0);
  kavtest::Image got;
  ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false, kW * kH * 2); }), 0u);
  EXPECT_EQ(got, kavtest::Expected({0, 0, kW, kH}, 1, 16));
  EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 0);
  ASSERT_TRUE(kavtest::WaitUntil([] { return cydev[0].ioThreadRunning == 0 && cydev[0].evtnumflag == 0; }));
}

}  // namespace
