// The generic USB3 camera's stream through a stall of its image endpoint, end to end through
// the C API: live and single frames come back once the reader has cleared the halt, and an
// endpoint that stays halted ends the stream with an error that the frame calls report
// within their bounds, until the next start brings the stream back (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <string>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/usb3_frames.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Image;
using kavtest::PollFrame;

constexpr uint16_t kGenericPid = 0x5301;
constexpr uint8_t kImageEndpoint = 0x81;  // the ring's endpoint for type code 4046
constexpr const char *kHalted = "image stream ended: endpoint halted";

std::atomic<int> transfer_errors{0};

class GenericHalt : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    Plug(kGenericPid);
    transfer_errors = 0;
    RegisterTransferEventError([] { ++transfer_errors; });
  }
  void TearDown() override {
    RegisterTransferEventError(nullptr);
    Usb3ScanTest::TearDown();
  }

  void Open64x48(uint8_t mode) {
    Open(mode);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 48), 0u);
    model->set_frame(64 * 48 * 2, sim::Usb3Frame(64, 48, 16));
  }

  // Halt clears sent to the image endpoint so far.
  size_t Clears() const {
    size_t n = 0;
    for (const sim::LogEntry &e : sim::bus().log(device)) n += e.op == sim::Op::ClearHalt && e.endpoint == kImageEndpoint;
    return n;
  }

  Image Live() {
    Image img;
    EXPECT_EQ(PollFrame([&] { return img.ReadApi(handle, false); }), 0u);
    return img;
  }
  Image Single() {
    EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    Image img;
    EXPECT_EQ(img.ReadApi(handle, true), 0u);
    return img;
  }
};

// Catches a live stream that a stall in its middle ends silently or for good. A stall that a
// clear ends: the reader clears the endpoint's halt and fills its ring again, and frames come
// back with nothing reported. One that stays: the live call must answer the error with its
// last-error text (not "no frame yet" for ever) and call the transfer-error callback once, and
// the next start, with or without a stop before it, must stream again.
TEST_F(GenericHalt, LiveThroughAStallAndAnEndpointThatStaysHalted) {
  Open64x48(LIVE_MODE);
  model->stream(sim::StreamModel::kEndless);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const Image want = Expected({0, 0, 64, 48}, 1, 16);
  EXPECT_EQ(Live(), want);
  model->stall(kImageEndpoint);
  ASSERT_TRUE(kavtest::WaitUntil([&] { return Clears() == 1; }));
  ClearKAVRINImageQueue(handle);  // a frame from now on came after the clear
  EXPECT_EQ(Live(), want);
  EXPECT_EQ(transfer_errors, 0);

  for (bool stop_first : {false, true}) {
    SCOPED_TRACE(stop_first);
    transfer_errors = 0;
    PutLastErrorInfo("before the stall");
    model->stall(kImageEndpoint, sim::DeviceModel::kPersistent);
    Image img;
    ASSERT_TRUE(kavtest::WaitUntil([&] {
      return img.ReadApi(handle, false) == KAVRIN_ERROR && std::string(GetLastErrorInfo()) == kHalted;
    }));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(img.ReadApi(handle, false), KAVRIN_ERROR);
      EXPECT_STREQ(GetLastErrorInfo(), kHalted);
    }
    EXPECT_EQ(transfer_errors, 1);
    EXPECT_EQ(sim::bus().stats().in_flight, 0u);

    const size_t clears = Clears();
    model->stall(kImageEndpoint);  // mended: the next clear ends the halt
    if (stop_first) {
      EXPECT_EQ(StopKAVRINLive(handle), 0u);
    }
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    EXPECT_EQ(Clears(), clears + 1);
    EXPECT_EQ(Live(), want);
    EXPECT_EQ(transfer_errors, 1);
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

std::atomic<void *> closing_camera{nullptr};
void CloseOnStreamEnd() {
  ++transfer_errors;
  CloseKAVRIN(closing_camera);
}

// Catches a live read that still holds its camera's use while it reports the end of the stream:
// a transfer-error callback that closes the camera made the close wait for the read that called
// it. The close ends, and the camera is closed.
TEST_F(GenericHalt, ATransferErrorCallbackMayCloseTheCameraWhoseLiveStreamEnded) {
  Open64x48(LIVE_MODE);
  model->stream(sim::StreamModel::kEndless);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(Live(), Expected({0, 0, 64, 48}, 1, 16));
  closing_camera = handle;
  RegisterTransferEventError(&CloseOnStreamEnd);
  model->stall(kImageEndpoint, sim::DeviceModel::kPersistent);
  kavtest::MustReturn([&] {
    Image img;
    ASSERT_TRUE(kavtest::WaitUntil([&] { return img.ReadApi(handle, false) == KAVRIN_ERROR && transfer_errors > 0; }));
  });
  EXPECT_EQ(transfer_errors, 1);
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), CAM_CONN_STATUS_TO_PC);
  EXPECT_EQ(kavrin_handle2index(handle), KAVRIN_NO_INDEX);
  handle = nullptr;
}

// Catches single frames that time out after a stall: a stall between exposures is repaired
// by the reader; an endpoint that stays halted ends the frame read with the error (not the
// read's time-out) and the transfer-error callback, and the next exposure start brings the
// stream back instead of answering "read directly" on a stream that has ended.
TEST_F(GenericHalt, SingleFramesThroughAStallAndAnEndpointThatStaysHalted) {
  Open64x48(SINGLE_MODE);
  const Image want = Expected({0, 0, 64, 48}, 1, 16);
  EXPECT_EQ(Single(), want);

  model->stall(kImageEndpoint);
  ASSERT_TRUE(kavtest::WaitUntil([&] { return Clears() == 1; }));
  EXPECT_EQ(Single(), want);
  EXPECT_EQ(transfer_errors, 0);

  // Once a repair has begun, no frame is on its way any more; the exposure start may find
  // the stream still repairing, or ended (then it starts it again, to end once more).
  model->stall(kImageEndpoint, sim::DeviceModel::kPersistent);
  ASSERT_TRUE(kavtest::WaitUntil([&] { return Clears() > 1; }));
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  Image img;
  EXPECT_EQ(img.ReadApi(handle, true), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), kHalted);
  EXPECT_EQ(transfer_errors, 1);

  model->stall(kImageEndpoint);  // mended
  const size_t starts = kavtest::Requests(device, 0xD0).size();
  EXPECT_EQ(Single(), want);
  EXPECT_EQ(kavtest::Requests(device, 0xD0).size(), starts + 1);  // the stream was started again
  EXPECT_EQ(Single(), want);
  EXPECT_EQ(transfer_errors, 1);
}

}  // namespace
