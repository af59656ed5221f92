// The capture and control calls across threads (also run under ThreadSanitizer): a cancel
// that ends a waiting single-frame read, the key-operation lock of the control calls, and a
// live round trip through the asynchronous USB reader from a simulated streaming device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "kavrin.h"
#include "support/bus_camera.h"
#include "support/frames.h"
#include "support/test_env.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace {

using Calls = std::vector<std::string>;

class CaptureThreads : public kavtest::CaptureTest {};

// A cancel from another thread ends the 20 ms wait of a long exposure; no read is made.
TEST_F(CaptureThreads, ACancelFromAnotherThreadEndsTheSingleFrameWait) {
  kavtest::UseClock<kavtest::ScaledClock> clock(10);
  cam().camtime = 1e9;  // far beyond the test: only the cancel ends the wait
  cam().remaining_default = 50;
  std::atomic<int> polls{0};
  cam().on_remaining = [&] { ++polls; };
  uint32_t result = 0;
  std::string error;
  std::thread reader([&] {
    std::vector<uint8_t> buf(cam().memory_length);
    uint32_t w, h, bpp, ch;
    result = GetKAVRINSingleFrame(handle(), &w, &h, &bpp, &ch, buf.data());
    error = GetKAVRINLastError();
  });
  ASSERT_TRUE(kavtest::WaitUntil([&] { return polls >= 3; }));
  EXPECT_EQ(CancelKAVRINExposing(handle()), 0u);
  reader.join();
  EXPECT_EQ(result, KAVRIN_ERROR);
  EXPECT_EQ(error, "single frame read cancelled");
  EXPECT_EQ(cam().count("GetSingleFrame"), 0u);
  EXPECT_EQ(slot().readState, READ_IDLE);
}


// A set from a second thread waits while the key-operation lock is held (by a single-frame
// read, say), and goes on once it is given back.
TEST_F(CaptureThreads, SetAndGetWaitForTheKeyOperationLock) {
  CameraRef ref = kavrin_handle2camera(handle());
  auto lock = std::make_unique<KeyOperationLock>(ref, "test");
  std::atomic<bool> done{false};
  std::thread other([&] {
    SetKAVRINParam(handle(), CONTROL_GAIN, 5);
    GetKAVRINParam(handle(), CONTROL_GAIN);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_EQ(cam().calls(), Calls{});
  lock.reset();
  other.join();
  EXPECT_EQ(cam().calls(), (Calls{"SetChipGain 5", "GetChipGain"}));
}


// A live frame read while another thread changes the frames' shape (it holds the camera's
// frame-shape lock) must neither wait for the change nor read across it: it answers "no
// frame" at once without asking the camera, whose frame stays for the next poll, which
// delivers it once the change is over.
TEST_F(CaptureThreads, ALiveReadDuringAShapeChangeAnswersAtOnceAndGetsTheFrameAfter) {
  cam().live_answers = {0};
  kavtest::Gate held, done;
  std::thread change([&] {
    FrameShapeLock shape(kavrin_handle2camera(handle()), "test");
    held.open();
    done.wait();
  });
  ASSERT_TRUE(held.wait());
  std::vector<uint8_t> buf(cam().memory_length, 0xEE);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  EXPECT_EQ(GetKAVRINLiveFrame(handle(), &w, &h, &bpp, &ch, buf.data()), KAVRIN_ERROR);
  EXPECT_EQ(cam().count("GetLiveFrame"), 0u);
  EXPECT_EQ(slot().readState, READ_IDLE);
  done.open();
  change.join();
  EXPECT_EQ(GetKAVRINLiveFrame(handle(), &w, &h, &bpp, &ch, buf.data()), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), cam().frame);
}

// ---- Round trip through the asynchronous reader ----------------------------------------

// A camera whose live mode is the real asynchronous USB readout of its slot: the start
// prepares and starts the reader, a frame read takes the next whole frame of the frame queue.
class StreamingCamera : public kavtest::LiveTestCamera {
 public:
  StreamingCamera(uint32_t frame_length) : LiveTestCamera(3001), frame_length_(frame_length) {}
  uint32_t BeginLiveExposure(void *handle) override {
    flagquit = 0;
    if (InitAsyVAdeLive(handle, kW, kH, kBits, static_cast<int32_t>(frame_length_)) != 0) return KAVRIN_ERROR;
    if (BeginAsyVAdeLive(handle) != 1) return KAVRIN_ERROR;
    liverunning = 1;
    return 0;
  }
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override {
    if (ReadAsyVAdeLiveFrame(handle, image, frame_length_, nullptr) != static_cast<int32_t>(frame_length_)) return KAVRIN_ERROR;
    *width = kW;
    *height = kH;
    *bits = kBits;
    *channels = 1;
    return 0;
  }
  uint32_t GetChipMemoryLength() override { return frame_length_; }

  static constexpr int32_t kW = 300, kH = 100, kBits = 16;

 private:
  uint32_t frame_length_;
};

class LiveRoundTrip : public kavtest::LiveReaderTest {};

// Frames streamed by the device reach the caller's buffer whole and in order, none lost or
// repeated, through BeginKAVRINLive, GetKAVRINLiveFrame and StopKAVRINLive; the transfer
// count set before the start is the ring's size.
TEST_F(LiveRoundTrip, StreamedFramesArriveIntactAndInOrder) {
  static_assert(StreamingCamera::kW == kWidth && StreamingCamera::kH == kHeight && StreamingCamera::kBits == kBits);
  kavtest::UseClock<kavtest::ScaledClock> clock(10);
  kavtest::LiveCamera &c = AddCamera(5);
  auto cam = std::make_shared<StreamingCamera>(c.frameLen);
  c.slot().vade = cam;
  SetKAVRINBufferNumber(1000);
  ASSERT_EQ(BeginKAVRINLive(c.handle), 0u);
  EXPECT_EQ(c.slot().evtnumflag, 1000u);
  c.model->stream(1);  // the first frame's marker only synchronises the reader

  std::vector<uint8_t> buf(c.frameLen);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  uint32_t expected = 1;
  for (int batch = 0; batch < 6; ++batch) {
    // Two at a time: the parser drops a frame that completes while two wait in the queue.
    c.model->stream(2);
    for (int i = 0; i < 2; ++i, ++expected) {
      SCOPED_TRACE(expected);
      ASSERT_TRUE(Await([&] { return GetKAVRINLiveFrame(c.handle, &w, &h, &bpp, &ch, buf.data()) == 0; }));
      EXPECT_EQ(w, uint32_t{kWidth});
      EXPECT_EQ(h, uint32_t{kHeight});
      EXPECT_EQ(bpp, uint32_t{kBits});
      ASSERT_EQ(kavtest::CheckSeqFrame(buf.data(), c.frameLen), int64_t{expected}) << "torn, lost or repeated";
    }
  }
  EXPECT_EQ(StopKAVRINLive(c.handle), 0u);
  ExpectIdle(c);
  EXPECT_EQ(GetKAVRINLiveFrame(c.handle, &w, &h, &bpp, &ch, buf.data()), KAVRIN_ERROR);  // stopped
  SetKAVRINBufferNumber(512);
}

}  // namespace
