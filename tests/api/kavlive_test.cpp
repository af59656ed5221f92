// Live capture through the C API: start, the frame call, stop, the frame queue and the
// transfer count, against a recording camera; and a live round trip through the real
// asynchronous USB reader from a simulated streaming device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "kavrin.h"
#include "support/bus_camera.h"
#include "support/frames.h"
#include "support/test_env.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace {

using kavtest::CaptureTest;
using Calls = std::vector<std::string>;

void *const kUnknown = kavtest::FakeHandle(0x7777);

struct Message {
  void *handle;
  long code;
  char *id;
};
std::vector<Message> messages;
int OnMessage(void *handle, long code, char *id, void *) {
  messages.push_back({handle, code, id});
  return 0;
}

class Live : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    messages.clear();
  }
  void TearDown() override {
    histogram_equalization = false;
    callback_message = nullptr;
    CaptureTest::TearDown();
  }
  uint32_t Read(std::vector<uint8_t> &buf) {
    buf.assign(cam().memory_length, 0xEE);
    return GetKAVRINLiveFrame(handle(), &w, &h, &bpp, &ch, buf.data());
  }
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
};

TEST_F(Live, BeginRefusesUnknownLostAndClosedCameras) {
  EXPECT_EQ(BeginKAVRINLive(kUnknown), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(BeginKAVRINLive(handle()), KAVRIN_ERROR);
  slot().CameraStatus = CAMERA_CONNECTED;
  slot().isopen = 0;
  EXPECT_EQ(BeginKAVRINLive(handle()), KAVRIN_ERROR);
  EXPECT_EQ(cam().calls(), Calls{});
  EXPECT_EQ(slot().isExposing, 0);
}

// A frame left in the queue from before the start would be read as the first live frame.
TEST_F(Live, BeginEmptiesTheQueueAndAnswersTheCamera) {
  const uint8_t old[16] = {9};
  slot().imagequeue.Put(old, sizeof old);
  cam().answer = 7;
  EXPECT_EQ(BeginKAVRINLive(handle()), 7u);
  EXPECT_EQ(slot().imagequeue.GetDataLen(), 0u);
  EXPECT_EQ(slot().isExposing, 1);
  EXPECT_EQ(cam().calls(), Calls{"BeginLiveExposure"});
}

// The frame call must not wait for a frame: with none complete it answers the camera's code
// at once, sleeps nothing and leaves the buffer as it was (no equalisation, no rotation).
TEST_F(Live, FrameCallNeverWaitsAndLeavesTheBufferWithoutAFrame) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  histogram_equalization = true;
  cam().imgprocmode = 1;
  std::vector<uint8_t> buf;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(buf), KAVRIN_ERROR);
  EXPECT_EQ(clock->slept_us(), 0u);
  EXPECT_EQ(cam().count("GetLiveFrame"), 3u);
  EXPECT_EQ(buf, std::vector<uint8_t>(cam().memory_length, 0xEE));
  EXPECT_EQ(slot().readState, READ_IDLE);
}

TEST_F(Live, FrameIsTurnedByTheModeAndClearsTheChangedFlags) {
  cam().live_answers = {0};
  cam().imgprocmode = 2;
  cam().isgainupdate = cam().isresolutionupdate = cam().isusbtrafficupdate = 1;
  std::vector<uint8_t> buf;
  ASSERT_EQ(Read(buf), 0u);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 4u);
  EXPECT_EQ(bpp, 8u);
  EXPECT_EQ(ch, 1u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), (std::vector<uint8_t>{4, 8, 3, 7, 2, 6, 1, 5}));
  EXPECT_EQ(cam().isgainupdate + cam().isresolutionupdate + cam().isusbtrafficupdate, 0);
  EXPECT_EQ(slot().readState, READ_IDLE);
}

TEST_F(Live, EqualisationRunsOnDeliveredFramesOnly) {
  histogram_equalization = true;
  cam().frame = {10, 20, 10, 20, 10, 20, 10, 20};
  cam().live_answers = {0};
  std::vector<uint8_t> buf;
  ASSERT_EQ(Read(buf), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 255}));
}

// A camera that reports a frame larger than the announced buffer length: turning it in place
// would write past the caller's buffer. The call refuses the frame and writes nothing more.
TEST_F(Live, AFrameLargerThanTheBufferLengthIsNotTurnedNorDelivered) {
  cam().w = 8;
  cam().h = 8;
  cam().bpp = 16;  // 128 bytes, buffer of 64
  cam().imgprocmode = 1;
  cam().live_answers = {0};
  std::vector<uint8_t> buf;
  EXPECT_EQ(Read(buf), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "frame larger than the frame buffer");
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), cam().frame);  // not turned
  EXPECT_EQ(slot().readState, READ_IDLE);
}

// A camera class without a live read of its own keeps the base class's, which answers 0
// and writes nothing, neither sizes nor pixels (a CCD model whose live start streams through
// the base class, say). Answered as success, the caller would take its buffer, and its own
// size variables, for a frame; the call answers "no frame" and leaves the buffer alone.
TEST_F(Live, ACameraThatAnswersWithoutAFrameDeliversNone) {
  auto bare = std::make_shared<KAVBASE>();
  bare->usbtype = KAVCAM::LIBUSB;
  bare->imgprocmode = 1;
  kavtest::PlaceCamera(kIndex, bare, "KAVCAPTURE-0", handle(), true);
  std::vector<uint8_t> buf(64, 0xEE);
  w = 2, h = 4, bpp = 8, ch = 1;  // what a caller's variables might hold
  EXPECT_EQ(GetKAVRINLiveFrame(handle(), &w, &h, &bpp, &ch, buf.data()), KAVRIN_ERROR);
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0xEE));  // not turned as a 2 x 4 frame
  EXPECT_EQ(slot().readState, READ_IDLE);
}

// A callback of the SDK that runs inside a live frame read (a lost camera's message from a
// transfer of the read, say) and calls back into the SDK to change the frames' shape: the
// change must neither wait for the read it runs in (it would wait for ever) nor happen in the
// middle of it. It is refused at once, and the read delivers its frame as it began it.
TEST_F(Live, AShapeChangeFromInsideTheLiveReadIsRefusedNotAwaited) {
  struct CallingBack : kavtest::RecordingCamera {
    uint32_t inner = 0;
    uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override {
      inner = SetKAVRINBitsMode(handle, 16);
      return RecordingCamera::GetLiveFrame(handle, width, height, bits, channels, image);
    }
  };
  auto calling = std::make_shared<CallingBack>();
  calling->live_answers = {0};
  kavtest::PlaceCamera(kIndex, calling, "KAVCAPTURE-0", handle(), true);
  std::vector<uint8_t> buf(64, 0xEE);
  ASSERT_EQ(GetKAVRINLiveFrame(handle(), &w, &h, &bpp, &ch, buf.data()), 0u);
  EXPECT_EQ(calling->inner, KAVRIN_ERROR);
  EXPECT_EQ(calling->count("SetChipBitsMode"), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), calling->frame);
  EXPECT_EQ(SetKAVRINBitsMode(handle(), 16), 0u);  // outside the read it goes through
  EXPECT_EQ(calling->count("SetChipBitsMode"), 1u);
}

TEST_F(Live, FrameCallRefusals) {
  std::vector<uint8_t> buf(64);
  uint32_t a, b, c, d;
  EXPECT_EQ(GetKAVRINLiveFrame(kUnknown, &a, &b, &c, &d, buf.data()), KAVRIN_ERROR);
  cam().flagquit = 1;  // cancelled: no read until the next start
  cam().live_answers = {0};
  EXPECT_EQ(Read(buf), KAVRIN_ERROR);
  cam().flagquit = 0;
  slot().readState = READ_LIVE;  // another live read runs
  EXPECT_EQ(Read(buf), KAVRIN_ERROR);
  EXPECT_EQ(slot().readState, READ_LIVE);
  slot().readState = READ_IDLE;
  slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(Read(buf), KAVRIN_ERROR);
  EXPECT_EQ(cam().count("GetLiveFrame"), 0u);
}

// A message callback with another delivery mode changes nothing: the frame is read and
// delivered by the call itself, and no request is posted.
TEST_F(Live, OtherDeliveryModesStillDeliverTheFrame) {
  ASSERT_EQ(SetKAVRINCallBack(OnMessage, 1), 0u);
  cam().live_answers = {0};
  std::vector<uint8_t> buf;
  EXPECT_EQ(Read(buf), 0u);
  EXPECT_EQ(slot().asyncRequest, 0);
  EXPECT_EQ(cydev[0].asyncData, nullptr);
}

TEST_F(Live, StopStopsTheCameraAndSendsMessage9503) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  ASSERT_EQ(SetKAVRINCallBack(OnMessage, 0), 0u);
  slot().isExposing = 1;
  slot().asyncRequest = 9503;
  cam().answer = 3;
  EXPECT_EQ(StopKAVRINLive(handle()), 3u);
  EXPECT_EQ(cam().calls(), Calls{"StopLiveExposure"});
  EXPECT_EQ(clock->slept_us(), 100000u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].handle, cydev[0].handle.load());
  EXPECT_EQ(messages[0].code, 9503);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(messages[0].id), 10005u);
  EXPECT_EQ(slot().isExposing, 0);
  EXPECT_EQ(slot().asyncRequest, 0);
}

TEST_F(Live, StopAnswers0WithoutTheCameraWhenItCannotStop) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  ASSERT_EQ(SetKAVRINCallBack(OnMessage, 0), 0u);
  PutLastErrorInfo("before");
  EXPECT_EQ(StopKAVRINLive(kUnknown), 0u);
  EXPECT_STREQ(GetKAVRINLastError(), "before");
  slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(StopKAVRINLive(handle()), 0u);
  EXPECT_EQ(clock->slept_us(), 0u);
  slot().CameraStatus = CAMERA_CONNECTED;
  slot().isopen = 0;
  EXPECT_EQ(StopKAVRINLive(handle()), 0u);
  EXPECT_EQ(clock->slept_us(), 100000u);  // a closed camera still waits
  EXPECT_EQ(cam().calls(), Calls{});
  EXPECT_TRUE(messages.empty());
}

TEST_F(Live, ClearEmptiesTheQueueAlsoOfALostCamera) {
  const uint8_t old[16] = {9};
  slot().imagequeue.Put(old, sizeof old);
  slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(ClearKAVRINImageQueue(handle()), 0u);
  EXPECT_EQ(slot().imagequeue.GetDataLen(), 0u);
  EXPECT_TRUE(slot().live.restartRequested);
  EXPECT_EQ(ClearKAVRINImageQueue(kUnknown), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
}

TEST(BufferNumber, IsClampedTo512To4096) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 512},     {100, 512},   {511, 512},   {512, 512},
                                                  {1000, 1000}, {4096, 4096}, {4097, 4096}, {5000, 4096}};
  for (auto [count, stored] : cases) {
    SetKAVRINBufferNumber(count);
    EXPECT_EQ(OVERLAPS.load(), stored) << count;
  }
  SetKAVRINBufferNumber(512);
}

}  // namespace
