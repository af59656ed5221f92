// Live mode of a PCIe camera found and opened through the API: the receive thread fills the
// ring, the reader parses frames into the frame queue, the caller takes them; the stop ends
// both threads before anything they use is freed; a deep scan meanwhile leaves the stream
// alone. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/frames.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"
#include "transport/cmosdll.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pciedataprocess.h"

namespace {

constexpr int kCard = 3;
constexpr uint32_t kChunk = 4096;
constexpr int32_t kWidth = 100, kHeight = 50, kBits = 8;  // 5000 bytes: two chunks a frame
constexpr uint32_t kFrameLen = kWidth * kHeight * kBits / 8;

class PcieLive : public ::testing::Test {
 protected:
  // The camera on the pair 1/2 of a card, found by the start and opened. `fill`: the memory
  // fill the card reports.
  void Start(uint32_t fill) {
    gl_msgEnable = false;
    sim::bus().reset();
    fpgasim::reset();
    card_model = kavtest::InstallPcieCard(kCard, 5);
    card_model->set_memory_fill(fill);
    kavtest::AddPcieTestType(0x4043);
    camera = kavtest::PlugPcieCamera(kCard, 1, {});
    camera->set_frame_memory(kavtest::FrameStream{kFrameLen, kChunk});
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 1u);
    handle = OpenKAVRIN(kavtest::PcieId({}).c_str());
    ASSERT_NE(handle, nullptr);
    pcie = static_cast<KAVPCIEHANDLE *>(handle);
    pcie->card->pack_size = kChunk;
    ASSERT_EQ(InitAsyVAdeLive(handle, kWidth, kHeight, kBits, kFrameLen), 0u);
    EXPECT_EQ(pcie->ring->GetCapacity(), 6 * kChunk);
  }

  // Takes `count` frames; each must be whole and later than the one before.
  void ExpectFrames(int count) {
    std::vector<uint8_t> frame(kFrameLen);
    for (int i = 0; i < count; ++i) {
      int32_t n = -1;
      ASSERT_TRUE(kavtest::WaitUntil([&] { return (n = ReadAsyVAdeLiveFrame(handle, frame.data(), uint32_t(frame.size()), nullptr)) != -1; }));
      ASSERT_EQ(n, int32_t(kFrameLen));
      const int64_t seq = kavtest::CheckSeqFrame(frame.data(), kFrameLen);
      ASSERT_NE(seq, -1) << "torn frame after " << last_seq;
      ASSERT_GT(seq, last_seq);
      last_seq = seq;
    }
  }

  // Both threads ended, nothing of them left, the ring's storage freed.
  void ExpectStopped() {
    const CyDev &slot = cydev[0];
    EXPECT_EQ(slot.Live, 0);
    EXPECT_EQ(slot.ioThreadRunning, 0);
    EXPECT_EQ(slot.pcieThreadRunning, 0);
    EXPECT_EQ(pcie->data_path_users, 0);
    EXPECT_EQ(pcie->ring->GetCapacity(), 0u);
    EXPECT_EQ(ReadAsyVAdeLiveFrame(handle, nullptr, 0, nullptr), -1);
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
  kavtest::TestDir dir{"[debug]\nforce_release = 1\n"};  // only the release test releases
  std::shared_ptr<fpgasim::CardModel> card_model;
  std::shared_ptr<fpgasim::CameraModel> camera;
  void *handle = nullptr;
  KAVPCIEHANDLE *pcie = nullptr;
  int64_t last_seq = -1;
};

// The stop used to free the ring as soon as the receive thread ended, while the reader could
// still be copying out of it.
TEST_F(PcieLive, FramesArriveWholeAndTheStopEndsBothThreadsFirst) {
  Start(1 << 20);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  EXPECT_EQ(BeginAsyVAdeLive(handle), 1);  // running: no second reader or receive thread
  ExpectFrames(20);
  EXPECT_EQ(cydev[0].pcieThreadRunning, 1);
  StopAsyVAdeLive(handle);
  ExpectStopped();

  // Live mode again: a new ring, a new receive thread.
  const uint64_t served = camera->chunks_served();
  ASSERT_EQ(InitAsyVAdeLive(handle, kWidth, kHeight, kBits, kFrameLen), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  ExpectFrames(5);
  EXPECT_GT(camera->chunks_served(), served);
  StopAsyVAdeLive(handle);
  ExpectStopped();
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// With no data in the camera the receive thread waits for the memory to fill; that wait used
// to ignore the live flag, and the stop, which waits for the thread, hung.
TEST_F(PcieLive, StopEndsTheReceiveThreadWhileNoDataComes) {
  Start(0);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  ASSERT_TRUE(kavtest::WaitUntil([this] { return card_model->register_reads() > 8; }));
  StopAsyVAdeLive(handle);
  ExpectStopped();
  EXPECT_EQ(camera->chunks_served(), 1u);  // the first request only: nothing was received
}

// A short receive used to move the ring off the chunk grid for good, so that no frame was
// found again; the chunks of a frame with a gap in it must not make a frame either.
TEST_F(PcieLive, ShortReceivesAndAFullRingLoseOnlyTheFramesTheyCut) {
  Start(1 << 20);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  ExpectFrames(3);
  fpgasim::short_recv(kCard, 1, 100, 3);
  ExpectFrames(10);
  // No frame taken for a while: the ring fills and drops chunks.
  const uint64_t served = camera->chunks_served();
  ASSERT_TRUE(kavtest::WaitUntil([&] { return camera->chunks_served() > served + 100; }));
  ExpectFrames(10);
  StopAsyVAdeLive(handle);
  ExpectStopped();
}

// A deep scan (as after a USB hot-plug) while the PCIe camera streams: it used to probe the
// pair again, reset the card under the stream and register the camera a second time.
TEST_F(PcieLive, DeepScanWhileStreamingLeavesTheCameraAlone) {
  Start(1 << 20);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  ExpectFrames(3);
  const int resets = fpgasim::resets(kCard);
  const size_t commands = camera->vendor_commands().size();
  is_deep_scan = 1;
  EXPECT_EQ(ScanKAVRIN(), 1u);
  EXPECT_EQ(fpgasim::resets(kCard), resets);
  EXPECT_EQ(camera->vendor_commands().size(), commands);
  EXPECT_EQ(cydev[0].handle.load(), handle);
  for (uint32_t i = 1; i < KAVRIN_DEVICE_SLOTS; ++i) EXPECT_EQ(cydev[i].cam_conn_status, 0) << i;
  ExpectFrames(10);
  StopAsyVAdeLive(handle);
  ExpectStopped();
}

// Closing a streaming camera stops both threads before the connection goes.
TEST_F(PcieLive, CloseWhileStreaming) {
  Start(1 << 20);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  ExpectFrames(2);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  ExpectStopped();
}

// Holds the live reader in its chunk read (as a slow log callback does) until released, so
// that the stop's bounded wait for it runs out.
class ReaderGate {
 public:
  ReaderGate() {
    SetDebugLogFunction([this](const std::string &line) {
      if (line.rfind("KAVRIN|PCIEIO|QPCIEReadForData|", 0) != 0) return;
      while (closed_) {
        held_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ReaderGate() {
    open();
    SetDebugLogFunction(nullptr);
  }
  bool held() const { return held_; }
  void open() { closed_ = false; }

 private:
  std::atomic<bool> closed_{true};
  std::atomic<bool> held_{false};
};

// A stop that gave up on the reader, then the release of the slot: the release used to free
// the handle (and its ring) under the reader, which read the slot's handle again at its end
// (SIGSEGV), and a handle kept for it was never freed. The last thread frees it now
// (AddressSanitizer sees both a use after free and a leak).
TEST_F(PcieLive, ReleaseAfterAStopThatGaveUpFreesTheHandleWithTheLateReader) {
  Start(1 << 20);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  ExpectFrames(2);
  ReaderGate gate;
  ASSERT_TRUE(kavtest::WaitUntil([&] { return gate.held(); }));
  StopAsyVAdeLive(handle);  // gives up on the reader
  EXPECT_EQ(cydev[0].ioThreadRunning, 1);
  EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  EXPECT_EQ(cydev[0].handle.load(), nullptr);
  gate.open();
  ASSERT_TRUE(kavtest::WaitUntil([] { return cydev[0].ioThreadRunning == 0 && cydev[0].pcieThreadRunning == 0; }));
}

// A stop that gave up, then a close: the slot cannot stream again while the late reader runs
// (no second reader beside it), its close does not free the assembly buffer under it, and once
// it has ended the camera opens and streams again.
TEST_F(PcieLive, LateReaderEndsAndTheSlotStreamsAgain) {
  Start(1 << 20);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  ExpectFrames(2);
  {
    ReaderGate gate;
    ASSERT_TRUE(kavtest::WaitUntil([&] { return gate.held(); }));
    EXPECT_EQ(CloseKAVRIN(handle), 0u);  // its stop gives up on the reader
    EXPECT_EQ(cydev[0].ioThreadRunning, 1);
    EXPECT_EQ(BeginAsyVAdeLive(handle), 0);  // the last readout has not ended
    gate.open();
    ASSERT_TRUE(kavtest::WaitUntil([] { return cydev[0].ioThreadRunning == 0; }));
  }
  EXPECT_EQ(pcie->data_path_users, 0);
  ASSERT_EQ(OpenKAVRIN(kavtest::PcieId({}).c_str()), handle);
  ASSERT_EQ(InitAsyVAdeLive(handle, kWidth, kHeight, kBits, kFrameLen), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(handle), 1);
  last_seq = -1;
  ExpectFrames(3);
  StopAsyVAdeLive(handle);
  ExpectStopped();
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

}  // namespace
