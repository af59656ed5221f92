// DUVOH through the factory and the C API on its simulated camera: the exposure split and
// the gains as interrupt commands, the register block, the live stream read frame by frame,
// the refused single frames and the guide port.
#include "cameras/kavold/duvoh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/usb2/duvoh_model.h"
#include "support/api_camera.h"
#include "support/frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::Frame;
using sim::DuvohCamera;

class Duvoh : public kavtest::ScannedCameraTest<DuvohCamera, DUVOH> {
 protected:
  void SetUp() override {
    // The model's identifier is its prefix alone.
    Start(std::make_shared<DuvohCamera>(), DuvohCamera::Info(), "DUVOH-M-");
    Init();
  }
  // The interrupt commands the camera received since `from`.
  std::vector<Bytes> CommandsSince(size_t from) const {
    std::vector<Bytes> all = model->commands();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }
  Frame LiveFrame() {
    Frame f;
    f.data.assign(GetKAVRINMemLength(handle), 0xAB);
    f.result = GetKAVRINLiveFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data());
    return f;
  }
  // Whether frame `f` is the window at column 32, row 12 of the camera's frame `n`.
  static ::testing::AssertionResult IsWindowOf(const Frame &f, uint32_t n) {
    return kavtest::SamplesAre(f, [n](uint32_t r, uint32_t c) { return DuvohCamera::Sample(n, r + 12, c + 32); });
  }
};

// Catches a wrong split of the exposure into the coarse count and the line count, or the two
// commands out of their order or bytes.
TEST_F(Duvoh, ExposuresGoOutAsCoarseAndFineCommands) {
  struct Case {
    double us;
    uint32_t coarse;
    uint16_t fine;
  };
  const Case cases[] = {{1000, 0, 491}, {20000, 0, 203}, {35000, 1, 36}, {100000, 64, 6}, {1000000, 964, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.us);
    const size_t before = model->commands().size();
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, c.us), 0u);
    const Bytes coarse = {4, static_cast<uint8_t>(c.coarse >> 16), static_cast<uint8_t>(c.coarse >> 8),
                          static_cast<uint8_t>(c.coarse)};
    const Bytes fine = {5, static_cast<uint8_t>(c.fine >> 8), static_cast<uint8_t>(c.fine)};
    EXPECT_EQ(CommandsSince(before), (std::vector<Bytes>{coarse, fine}));
  }
}

// Catches analog and digital gain mixed up, a gain code that wraps (negative gains), or a
// command for a gain the camera has no setting for.
TEST_F(Duvoh, GainsGoOutAsDigitalThenAnalogCommands) {
  struct Case {
    double gain;
    std::vector<Bytes> commands;
  };
  const Case cases[] = {
      {10, {{6, 0}, {2, 0x00, 0xA0}}},
      {63.9, {{6, 0}, {2, 0x03, 0xFE}}},
      {66, {{6, 2}, {2, 0x03, 0xFF}}},
      {64.5, {}},
      {-3, {{6, 0}, {2, 0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gain);
    const size_t before = model->commands().size();
    EXPECT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(CommandsSince(before), c.commands);
  }
}

// Catches a register block without the frame's width and pad, so that the camera sends
// another frame than the one the live read takes apart.
TEST_F(Duvoh, TheRegionCallSendsTheRegisterBlock) {
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 640, 480), 0u);
  ASSERT_FALSE(model->blocks().empty());
  const std::array<uint8_t, 64> b = model->blocks().back().bytes;
  EXPECT_EQ(b[7] << 8 | b[8], 692);
  EXPECT_EQ(b[17] << 8 | b[18], 160);
  EXPECT_EQ(b[58], 32);
  EXPECT_EQ(b[32] | b[33] | b[36] | b[42] | b[59] | b[60] | b[61], 0);
}

// Catches a live start in the wrong order, a frame read of another size, a window cut at the
// wrong place (pad not skipped, rows or columns moved), a stale frame delivered again, or a
// region that changes the delivered image.
TEST_F(Duvoh, LiveReadsDeliverTheWindowOfEachFrame) {
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 100, 50), 0u);
  const size_t before = model->commands().size();
  sim::bus().clear_log();
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(CommandsSince(before), std::vector<Bytes>{{0xFF}});
  ASSERT_EQ(Requests(0xB3).size(), 1u);
  EXPECT_TRUE(model->streaming());

  for (uint32_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    Frame f = LiveFrame();
    ASSERT_EQ(f.result, 0u);
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.height, 480u);
    EXPECT_EQ(f.bits, 16u);
    EXPECT_TRUE(IsWindowOf(f, n));
  }
  const std::vector<sim::LogEntry> reads = Transfers(0x86);
  ASSERT_EQ(reads.size(), 2u);
  for (const sim::LogEntry &r : reads) EXPECT_EQ(r.length, 697856u);

  ASSERT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_FALSE(model->streaming());
  EXPECT_EQ(model->commands().back(), Bytes{0xFF});
}

// Catches a failed read answered with success, or the previous frame's pixels handed out.
TEST_F(Duvoh, AFailedLiveReadDeliversNothing) {
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(LiveFrame().result, 0u);
  model->push_in_status(DuvohCamera::kImageEndpoint, LIBUSB_ERROR_PIPE);
  Frame f = LiveFrame();
  EXPECT_NE(f.result, 0u);
  EXPECT_EQ(f.data[0], 0xAB);
  EXPECT_EQ(f.data[614399], 0xAB);
  Frame next = LiveFrame();
  ASSERT_EQ(next.result, 0u);
  EXPECT_TRUE(IsWindowOf(next, 1));
  StopKAVRINLive(handle);
}

// Catches a live read that waits for ever on a camera that sends nothing: it ends after the
// read-out time-out and the exposure, with an error.
TEST_F(Duvoh, ALiveReadOfASilentCameraEnds) {
  sim::bus().set_timeout_scale(0.001);
  cam->timeOut = 5000;
  uint32_t w, h, b, ch;
  Bytes data(cam->GetChipMemoryLength());
  EXPECT_FALSE(model->streaming());
  EXPECT_EQ(cam->GetLiveFrame(handle, &w, &h, &b, &ch, data.data()), KAVRIN_ERROR);
  const std::vector<sim::LogEntry> reads = Transfers(0x86);
  // The wait runs in 200 ms slices; all of them belong to the first piece and time out,
  // and together they stay within the time-out and the exposure.
  ASSERT_FALSE(reads.empty());
  EXPECT_LE(reads.size(), (5000 + static_cast<size_t>(cam->camtime / 1000) + 199) / 200);
  for (const sim::LogEntry &r : reads) {
    EXPECT_EQ(r.result, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(r.length, 0u);
  }
}

// Catches the single-frame read answering the retry code, which the API would repeat until
// its time-out: it ends at once, with a reason, and reads nothing.
TEST_F(Duvoh, SingleFramesAreRefusedAtOnce) {
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  Frame f;
  f.data.assign(GetKAVRINMemLength(handle), 0);
  const uint64_t start = kavtime::steady_ms();
  EXPECT_NE(GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_LT(kavtime::steady_ms() - start, 1000u);
  EXPECT_NE(std::string(GetKAVRINLastError()).find("live frames only"), std::string::npos);
  EXPECT_TRUE(Transfers(0x86).empty());
  CancelKAVRINExposingAndReadout(handle);
}

// Catches a guide pulse with the wrong direction index or duration bytes, a pulse not waited
// out, or a pulse that is not ended.
TEST_F(Duvoh, GuidePulsesAreSentWaitedAndEnded) {
  struct Case {
    uint32_t direction;
    uint16_t ms;
    uint16_t index, end;
  };
  const Case cases[] = {{0, 100, 0x10, 0x18}, {3, 300, 0x80, 0x18}, {5, 20, 0, 0x22}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.direction);
    sim::bus().clear_log();
    const uint64_t start = kavtime::steady_ms();
    EXPECT_EQ(ControlKAVRINGuide(handle, c.direction, c.ms), 0u);
    EXPECT_GE(kavtime::steady_ms() - start, c.ms);
    const std::vector<sim::LogEntry> guide = Requests(0x10);
    ASSERT_EQ(guide.size(), 2u);
    EXPECT_FALSE(guide[0].setup.is_in());
    EXPECT_EQ(guide[0].setup.index, c.index);
    const uint8_t lo = static_cast<uint8_t>(c.ms), hi = static_cast<uint8_t>(c.ms >> 8);
    EXPECT_EQ(guide[0].data, (Bytes{lo, hi, 0, 0, lo, hi, 0, 0}));
    EXPECT_TRUE(guide[1].setup.is_in());
    EXPECT_EQ(guide[1].setup.index, c.end);
  }
}

// Catches a focus strip that leaves the image at either end (a centre near the top wrapping
// round to a huge start row).
TEST_F(Duvoh, FocusStripsStayInsideTheImage) {
  struct Case {
    uint32_t y, start;
  };
  for (const Case &c : {Case{100, 0}, Case{300, 200}, Case{400, 280}, Case{30, 0}}) {
    SCOPED_TRACE(c.y);
    ASSERT_EQ(SetKAVRINFocusSetting(handle, 5, c.y), 0u);
    EXPECT_EQ(cam->roiystart, c.start);
    EXPECT_EQ(cam->roiysize, 200u);
    EXPECT_EQ(cam->roixsize, 640u);
  }
}

// Catches a close that leaves the camera exposing.
TEST_F(Duvoh, TheCloseSetsTheExposureToZero) {
  ASSERT_EQ(CloseKAVRIN(handle), 0u);
  handle = nullptr;
  EXPECT_EQ(model->commands().back(), (Bytes{4, 0, 0, 0}));
}

}  // namespace
