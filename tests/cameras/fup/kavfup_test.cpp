// KAVFUP on its simulated camera, through the class, on the manual clock: the geometry of
// both stream modes, regions with and without the automatic hardware region, the gain and
// offset words, the depth change re-applying the current region, the white balance, and the
// single-frame reader (start pulses, fill target and poll period by depth, the reader row's
// targets and pauses, packet counts, a marker packet restarting the frame and clearing its
// area, a marker inside the data, a cancel and a lost camera);
// and through the C API, a stall of the image endpoint during the reader's packets.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "cameras/fup/kavfup.h"
#include "cameras/fup/kavfup_sensor.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/fup_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::B;
using kavtest::Block;
using kavtest::Image;
using sim::Fpga;
using sim::RegWrite;

class Fup : public kavtest::CommandCameraTest<KAVFUP, sim::FupModel> {
 protected:
  Fup() : CommandCameraTest(0xC412) {}
  void SetUp() override {
    CommandCameraTest::SetUp();
    saved_auto_ = auto_hard_roi.load();
    auto_hard_roi = true;
  }
  void TearDown() override {
    auto_hard_roi = saved_auto_;
    CommandCameraTest::TearDown();
  }
  void Init(uint8_t stream) {
    cam->streammode = stream;
    cam->InitCameraConstructParam();
    cam->InitRawRoiArray(0);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  std::vector<uint32_t> Geometry() const {
    return {cam->ccdimagew, cam->ccdimageh, cam->chipoutputsizex, cam->chipoutputsizey,
            cam->roixstart, cam->roiystart, cam->roixsize,        cam->roiysize};
  }
  bool saved_auto_ = true;
};

// Catches margins of the wrong stream mode, the image size not the output less its margins,
// and a first region other than the whole image.
TEST_F(Fup, ConstructionGeometryByStreamMode) {
  Init(0);
  EXPECT_EQ(Geometry(), (std::vector<uint32_t>{14208, 10656, 14304, 10840, 48, 92, 14208, 10656}));
  uint32_t x = 9, y = 9, w = 0, h = 0;
  ASSERT_EQ(cam->GetEffectiveArea(&x, &y, &w, &h), 0u);
  EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{0, 0, 14208, 10656}));
  Init(1);
  EXPECT_EQ(Geometry(), (std::vector<uint32_t>{14304, 10748, 14304, 10840, 0, 92, 14304, 10748}));
}

// Catches the row window not following the automatic hardware region (or its blank rows left
// out), the crop column without the left margin, and a region past the image (the full
// width, or a binned one whose unbinned window leaves it) taken or sent.
TEST_F(Fup, RegionsWithAndWithoutTheAutomaticHardwareRegion) {
  Init(0);
  struct Case {
    bool automatic;
    uint32_t x, y, w, h;
    Block window;
    std::vector<uint32_t> geometry;
  };
  const Case cases[] = {
      {true, 0, 0, 14208, 10656, kavtest::Window({10840, 0}), {14208, 10656, 14304, 10840, 48, 92, 14208, 10656}},
      {true, 100, 1000, 2000, 1500, kavtest::Window({1684, 1000}), {14208, 10656, 14304, 1684, 148, 92, 2000, 1500}},
      {false, 100, 1000, 2000, 1500, kavtest::Window({10840, 0}), {14208, 10656, 14304, 10840, 148, 1092, 2000, 1500}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " auto " << c.automatic);
    auto_hard_roi = c.automatic;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    EXPECT_EQ(model->blocks(), std::vector<Block>{c.window});
    EXPECT_EQ(Geometry(), c.geometry);
  }
  const std::vector<uint32_t> before = Geometry();
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 14304, 10656), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 7105, 100), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 5300, 100, 29), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(Geometry(), before);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 7104, 100), 0u);
}

// Catches the analogue word not scaled to 4000 at 100, the digital base other than 16, an
// offset not times 16, and a white balance that does not send the exposure again.
TEST_F(Fup, GainOffsetAndBalanceWords) {
  Init(0);
  struct Case {
    double gain;
    uint16_t analogue, digital;
  };
  for (const Case c : {Case{50, 2000, 16}, Case{100, 4000, 16}, Case{0.5, 20, 16}, Case{101.7, 4000, 17},
                       Case{339, 4000, 255}}) {
    SCOPED_TRACE(c.gain);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(model->blocks(),
              std::vector<Block>{B({0xA4, static_cast<uint8_t>(c.analogue >> 8), static_cast<uint8_t>(c.analogue),
                                    static_cast<uint8_t>(c.digital >> 8), static_cast<uint8_t>(c.digital)})});
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 10), 0u);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 0x010203), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 2000), 0u);
  EXPECT_EQ(cam->camred2green, 2000);
  EXPECT_EQ(model->blocks(), (std::vector<Block>{B({0xA8, 0, 160}), B({0xA3, 0, 1, 2, 3}), B({0xA3, 0, 1, 2, 3})}));
}

// Catches a depth change that applies a 0 x 0 window (or none) after a region was set, one
// that applies a window before any, and the two depths' blocks swapped.
TEST_F(Fup, DepthChangeReappliesTheCurrentRegion) {
  Init(0);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{B({0xA7, 0})});
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 1000, 2000, 1500), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Block>{B({0xA7, 1}), kavtest::Window({1684, 1000})}));
  EXPECT_EQ(Geometry(), (std::vector<uint32_t>{14208, 10656, 14304, 1684, 148, 92, 2000, 1500}));
  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{kavtest::Window({1684, 1000})});
  EXPECT_EQ(cam->cambits, 16u);
}

// Catches start pulses in another order, on other registers or without their pauses (the last
// one's included).
TEST_F(Fup, StartPulses) {
  Init(0);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(model->writes(),
            (std::vector<RegWrite>{Fpga(63, 0), Fpga(63, 1), Fpga(63, 0), Fpga(98, 1), Fpga(57, 1), Fpga(57, 0)}));
  std::vector<uint64_t> at;
  for (const sim::Usb3Request &r : model->journal())
    if (r.setup.request == 0xB9) at.push_back(r.at_us / 1000);
  ASSERT_EQ(at.size(), 6u);
  std::vector<uint64_t> gaps;
  for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  EXPECT_EQ(gaps, (std::vector<uint64_t>{50, 50, 50, 50, 100}));
  // The last pulse's pause too, before the exposure start returns.
  EXPECT_EQ(kavtime::steady_ms() - at.back(), 100u);
  EXPECT_EQ(cam->readoutstep, 1);
}

// One exposure and its frame of region (x, y, w, h) read through the class.
uint32_t ReadSingle(KAVFUP &cam, void *handle, Image &img) {
  EXPECT_EQ(cam.BeginSingleExposure(handle), 0u);
  return img.Read(cam, handle, true, size_t{cam.roixsize} * cam.roiysize * cam.cambits / 8);
}

// The first `n` pauses of the fill wait (ms): the gaps between the fill counter's reads
// after the first two (the wait reads the count once more before its first pause).
std::vector<uint64_t> PollGaps(const sim::FupModel &m, size_t n) {
  const std::vector<uint64_t> t = m.count_reads_ms();
  std::vector<uint64_t> gaps;
  for (size_t i = 2; i < t.size() && gaps.size() < n; ++i) gaps.push_back(t[i] - t[i - 1]);
  return gaps;
}

// Catches a fill target of two bytes a pixel at 8 bits (the camera never stores that much:
// the read waits until it is cancelled), the poll period not following the target, the frame
// read from a region other than asked, the byte swap missing at 16 bits, and register 98 not
// released before the packets.
TEST_F(Fup, FillTargetAndPollPeriodByDepth) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 64, 16, 48, 8), 0u);  // 8 + 184 rows of 14304
  struct Case {
    uint32_t bits;
    uint32_t approx, target;
    uint64_t poll_ms;
  };
  for (const Case c : {Case{16, 14304 * 192 * 2 / 4, 14304 * 192 * 2 / 4 - 56320, 300},
                       Case{8, 14304 * 192 / 4, 14304 * 192 / 4 - 56320, 100}}) {
    SCOPED_TRACE(c.bits);
    ASSERT_EQ(cam->SetChipBitsMode(handle, c.bits), 0u);
    model->set_fill_rate(4096);  // several polls before the memory holds the frame
    model->clear_journal();
    Image img;
    ASSERT_EQ(ReadSingle(*cam, handle, img), 0u) << GetKAVRINLastError();
    EXPECT_EQ((std::vector<uint32_t>{cam->approxDDR, cam->approxDDRTarget}), (std::vector<uint32_t>{c.approx, c.target}));
    EXPECT_EQ(PollGaps(*model, 2), (std::vector<uint64_t>{c.poll_ms, c.poll_ms}));
    EXPECT_EQ(img, c.bits == 16 ? kavtest::Expected({48 + 64, 92 + 16, 48, 8}, 1, 16)
                                : kavtest::Expected8({48 + 64, 92 + 16, 48, 8}));
    const size_t released = model->position(Fpga(98, 0));
    EXPECT_NE(released, sim::Usb3CameraModel::npos);
  }
}

// Catches the 16 KiB packet count without the one kept back or the 10840 / 10766 scaling (a
// term of it one off, or its product wrapping), the 2 KiB packets not taking what the counter
// says is left, and the count read again on another pass than every hundredth (before the
// 100th packet: 99 before it).
TEST_F(Fup, PacketCountsForTheFillCount) {
  Init(0);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 1), 0u);  // 1 + 184 rows of 14304
  constexpr size_t kLaid = 16384 + 14304 * 185;                 // the lead and the frame
  struct Case {
    size_t memory;  // with what the camera writes behind the frame
    size_t bigs, smalls;
  };
  const Case cases[] = {
      // The camera's 32 KiB behind the frame: 673,848 counts give 164 - 1 packets of 16 KiB,
      // 164 once scaled, and the 2104 counts left 4 of 2 KiB.
      {kLaid + 32768, 164, 4},
      // 290 packets scaled to 291 (291.99), the 4 KiB left in 2 of 2 KiB.
      {291 * 16384 + 4096, 291, 2},
      // 291 scaled to 293 (293.0003): the last one takes the 4 KiB left.
      {292 * 16384 + 4096, 293, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.memory);
    model->set_surplus(c.memory - kLaid);
    model->clear_reads();
    sim::bus().clear_log();
    Image img;
    ASSERT_EQ(ReadSingle(*cam, handle, img), 0u) << GetKAVRINLastError();
    EXPECT_EQ(img, kavtest::Expected8({48, 92, 64, 1}));
    size_t bigs = 0, smalls = 0;
    for (const auto &r : model->reads()) (r.asked == 16384 ? bigs : smalls) += r.got > 0;
    EXPECT_EQ((std::vector<size_t>{bigs, smalls}), (std::vector<size_t>{c.bigs, c.smalls}));
    const std::vector<size_t> recounts = kavtest::PacketsBeforeCountReads(id);
    ASSERT_FALSE(recounts.empty());
    EXPECT_EQ(recounts[0], 99u);
  }
}

// Catches the target's margin or floor changed (or its comparison made inclusive), and the
// slow pause's threshold of 1,024,000 counts moved or made inclusive.
TEST_F(Fup, PollTargetsAndPauses) {
  kavtest::ExpectPollTargets(*cam, handle, *model, kavfup::kPollRow,
                             {
                                 {14304, 10840, 2, 77527680, 77471360, 0},  // the whole output
                                 {100, 200, 2, 10000, 5120, 0},
                                 {352, 320, 2, 56320, 5120, 100},  // up to 56320 counts: the floor
                                 {2, 56321, 2, 56321, 1, 100},
                                 {3376, 640, 2, 1080320, 1024000, 100},
                                 {2, 1080321, 2, 1080321, 1024001, 300},
                             });
}

// Catches the frame area cleared at a head marker that ends after byte 16,383,999, or left as
// it was at one that ends there: a frame the camera sent short shows the area in the raw
// buffer behind what arrived.
TEST_F(Fup, AHeadUpToByte16383999ClearsTheFrameArea) {
  Init(0);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 1), 0u);
  constexpr size_t kFrame = 14304 * 185, kCut = 100000;
  model->set_surplus(0);
  for (const size_t packets : {999, 1000}) {  // ahead of the lead: the marker ends at 16,383,999, then 16,400,383
    SCOPED_TRACE(packets);
    sim::FupModel::Memory memory;
    memory.prefix.assign(packets * 16384, 0x77);
    memory.cut = kCut;
    model->set_layout(memory);
    Image img;
    EXPECT_EQ(ReadSingle(*cam, handle, img), KAVRIN_ERROR);
    const std::vector<uint8_t> rest(cam->rawarray.get() + kFrame - kCut, cam->rawarray.get() + kFrame);
    EXPECT_EQ(rest, std::vector<uint8_t>(kCut, packets == 999 ? 0 : 0x77));
  }
}

// Catches data ahead of a marker packet kept (the frame shifted), and a marker inside the
// data (no packet ending with it) not found, or the data after it moved short or 4 bytes
// long.
TEST_F(Fup, MarkersRestartTheFrame) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 64, 16, 48, 8), 0u);
  const Image want = kavtest::Expected({48 + 64, 92 + 16, 48, 8}, 1, 16);
  sim::FupModel::Memory stale;
  stale.prefix.assign(5 * 16384, 0x77);
  model->set_layout(stale);
  Image img;
  ASSERT_EQ(ReadSingle(*cam, handle, img), 0u);
  EXPECT_EQ(img, want);
  sim::FupModel::Memory late;
  late.head_inside = 1000;
  model->set_layout(late);
  ASSERT_EQ(ReadSingle(*cam, handle, img), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, want);
}

// Catches a frame the camera wrote short (less behind the head than the chip output holds)
// delivered with the rest of the buffer as its pixels.
TEST_F(Fup, AShortFrameEndsWithAnError) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 8), 0u);
  sim::FupModel::Memory short_frame;
  short_frame.cut = 40000;  // more than the 32 KiB the camera writes behind a frame
  model->set_layout(short_frame);
  Image img;
  EXPECT_EQ(ReadSingle(*cam, handle, img), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "single frame came back short");
}

// Catches a read-out cut short by a cancel while the memory fills, or by a camera that is
// gone, answered as a frame.
TEST_F(Fup, CancelAndALostCameraEndWithAnError) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 8), 0u);
  model->set_fill_rate(0);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  std::atomic<bool> done{false};
  std::thread cancel([&] {
    while (!done && model->count_reads_ms().size() < 3) std::this_thread::yield();
    cam->CancelExposingAndReadout(handle);
  });
  Image img;
  EXPECT_EQ(img.Read(*cam, handle, true, 64 * 8 * 2), KAVRIN_ERROR);
  done = true;
  cancel.join();
  EXPECT_STRNE(GetKAVRINLastError(), "");

  model->set_fill_rate(1 << 20);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  model->fail_reads(1000, LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(img.Read(*cam, handle, true, 64 * 8 * 2), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
}

// Catches a stall of the image endpoint left halted by the reader (every later single frame
// failing until the program ends), a stalled read delivered as a frame (the halt cleared and
// the packet tried again), and either read writing past the announced length.
class FupFrames : public kavtest::CommandScanTest {};

TEST_F(FupFrames, StalledReadEndsAlone) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera<sim::FupModel>(0xC412, 0, SINGLE_MODE));
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  kavtest::ExpectStalledReadEndsAlone(*camera, handle, kavtest::Expected({48, 92, 64, 8}, 1, 16));
}

}  // namespace
