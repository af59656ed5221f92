// Single-frame capture through the C API against a camera that records what it receives:
// the exposure start, the frame read loop with its ends (cancel, lost camera, time-out),
// the exception path, the cancels and the small calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavpnp.h"
#include "api/kavslotrelease.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"

namespace {

using kavtest::CaptureTest;
using Calls = std::vector<std::string>;

void *const kUnknown = kavtest::FakeHandle(0x7777);

std::atomic<int> transfer_errors{0};
void OnTransferError() { ++transfer_errors; }

class Single : public CaptureTest {
 protected:
  void TearDown() override {
    histogram_equalization = false;
    callback_transfer_event_error = nullptr;
    CaptureTest::TearDown();
  }
  uint32_t Read() {
    buf.assign(cam().memory_length, 0xEE);
    return GetKAVRINSingleFrame(handle(), &w, &h, &bpp, &ch, buf.data());
  }
  std::vector<uint8_t> Head() const { return {buf.begin(), buf.begin() + 8}; }

  std::vector<uint8_t> buf;
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  const std::vector<uint8_t> kTurned = {8, 7, 6, 5, 4, 3, 2, 1};  // the frame turned by 180 degrees
};

// The read loop asks the camera exactly as often as the answers and the drop count make it:
// failed reads are repeated, each dropped frame costs one more read, and a frame rejected by
// frame detection is not read again. Only a delivered frame is turned.
TEST_F(Single, ReadLoopCallsTheCameraAsScripted) {
  struct Case {
    uint8_t badframenum;
    std::deque<uint32_t> answers;
    size_t reads;
    uint32_t result;
  };
  const uint32_t E = KAVRIN_ERROR, D = KAVRIN_FRAMEDETECT_FAILED;
  const Case cases[] = {
      {0, {}, 1, 0},         {0, {E, E, 0}, 3, 0},    {2, {}, 3, 0},
      {1, {E, 0, E, 0}, 4, 0}, {0, {D}, 1, D},          {1, {D, 0}, 2, 0},
      {1, {0, D}, 2, D},
  };
  cam().imgprocmode = 1;
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << "badframenum " << int(k.badframenum) << " answers " << k.answers.size());
    cam().clear();
    cam().badframenum = k.badframenum;
    cam().single_answers = k.answers;
    EXPECT_EQ(Read(), k.result);
    EXPECT_EQ(cam().count("GetSingleFrame"), k.reads);
    if (k.result == 0) {
      EXPECT_EQ(Head(), kTurned);
    } else {
      EXPECT_NE(Head(), kTurned);
    }
    EXPECT_EQ(cam().count("AbortNextExpAlarm"), k.result == 0 ? 1u : 0u);
    EXPECT_EQ(slot().readState, READ_IDLE);
  }
}

TEST_F(Single, ADeliveredFrameIsEqualisedAndClearsTheChangedFlags) {
  histogram_equalization = true;
  cam().frame = {10, 20, 10, 20, 10, 20, 10, 20};
  cam().isexposureupdate = cam().isdepthupdate = 1;
  ASSERT_EQ(Read(), 0u);
  EXPECT_EQ(Head(), (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(cam().isexposureupdate + cam().isdepthupdate, 0);
}

// The camera reports a frame of 8 x 8 16-bit samples into a buffer of 64 bytes: the turn would
// write 128 bytes. Refused, nothing written past the buffer length.
TEST_F(Single, AFrameLargerThanTheBufferLengthIsRefused) {
  cam().w = 8;
  cam().h = 8;
  cam().bpp = 16;
  cam().imgprocmode = 3;
  EXPECT_EQ(Read(), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "frame larger than the frame buffer");
  EXPECT_EQ(Head(), cam().frame);
}

TEST_F(Single, AThrowingReadAnswersUnexpectedErrorAndSignalsTheFailure) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  RegisterTransferEventError(OnTransferError);
  cam().on_single = [](int) { throw std::runtime_error("transfer failed"); };
  EXPECT_EQ(Read(), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "unexpected error");
  EXPECT_EQ(transfer_errors, 1);
  EXPECT_EQ(cam().calls(), (Calls{"IsChipHasFunction 8", "GetSingleFrame", "SpeakerAndLED 1 1 0 0",
                                  "SpeakerAndLED 0 1 0 0"}));
  EXPECT_EQ(clock->slept_us(), 200000u);
  EXPECT_EQ(slot().readState, READ_IDLE);
  // The lock was given back: the next read goes through.
  cam().on_single = nullptr;
  EXPECT_EQ(Read(), 0u);
}

// A cancel after the first of three reads (two to drop): the frame read so far was to be
// dropped, so the call must not answer success with it.
TEST_F(Single, ACancelBeforeTheLastDroppedFrameNeverAnswersSuccess) {
  cam().badframenum = 2;
  cam().imgprocmode = 1;
  cam().on_single = [&](int) { CancelKAVRINExposing(handle()); };
  EXPECT_EQ(Read(), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "single frame read cancelled");
  EXPECT_EQ(cam().count("GetSingleFrame"), 1u);
  EXPECT_EQ(Head(), cam().frame);  // not turned
}

// The camera leaves during the read: the next attempt sees it and the call ends with an
// error, also when an earlier read of a dropped frame had succeeded.
TEST_F(Single, ALostCameraEndsTheReadWithAnError) {
  struct Case {
    uint8_t badframenum;
    std::deque<uint32_t> answers;
  };
  const Case cases[] = {{0, {KAVRIN_ERROR, KAVRIN_ERROR}}, {1, {0}}};
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.badframenum));
    slot().CameraStatus = CAMERA_CONNECTED;
    cam().clear();
    cam().badframenum = k.badframenum;
    cam().single_answers = k.answers;
    cam().isgainupdate = 1;
    cam().on_single = [&](int) { slot().CameraStatus = CAMERA_LOSE; };
    EXPECT_EQ(Read(), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "camera lost during single frame read");
    EXPECT_EQ(cam().count("GetSingleFrame"), 1u);
    EXPECT_EQ(cam().isgainupdate, 0);
    EXPECT_EQ(slot().readState, READ_IDLE);
  }
}

// A camera that never delivers: the retries end once the exposure (2 s) and the time-out
// (1 s) have passed, with an error. Each read costs 100 ms of the test clock.
TEST_F(Single, RetriesEndAtExposurePlusTimeOut) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle(), 1000), 0u);
  cam().camtime = 2e6;
  cam().single_default = KAVRIN_ERROR;
  cam().on_single = [&](int) { clock->advance_ms(100); };
  EXPECT_EQ(Read(), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "single frame read timed out");
  EXPECT_EQ(cam().count("GetSingleFrame"), 30u);
  EXPECT_EQ(slot().readState, READ_IDLE);
}

// The bound takes the exposure in the unit the camera keeps it in: a camera that keeps
// milliseconds is given its whole exposure, not a thousandth of it. Each read costs 100 ms.
TEST_F(Single, RetriesEndAtExposurePlusTimeOutInTheCamerasUnit) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle(), 1000), 0u);
  struct Case {
    bool in_ms;
    double camtime;
    size_t reads;
  };
  const Case cases[] = {{false, 2e6, 30}, {true, 2000, 30}, {true, 90000, 910}};
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.camtime << (k.in_ms ? " ms" : " us"));
    cam().clear();
    cam().camtime_in_ms = k.in_ms;
    cam().camtime = k.camtime;
    cam().single_default = KAVRIN_ERROR;
    cam().on_single = [&](int) { clock->advance_ms(100); };
    EXPECT_EQ(Read(), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "single frame read timed out");
    EXPECT_EQ(cam().count("GetSingleFrame"), k.reads);
  }
}

TEST_F(Single, ReadRefusals) {
  PutLastErrorInfo("before");
  EXPECT_EQ(GetKAVRINSingleFrame(kUnknown, &w, &h, &bpp, &ch, nullptr), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "before");  // no text of its own
  slot().readState = READ_SINGLE;  // another single-frame read runs
  EXPECT_EQ(Read(), KAVRIN_ERROR);
  EXPECT_EQ(slot().readState, READ_SINGLE);
  slot().readState = READ_IDLE;
  cam().flagquit = 1;  // cancelled: no read until the next exposure start
  EXPECT_EQ(Read(), KAVRIN_ERROR);
  cam().flagquit = 0;
  slot().isopen = 0;
  EXPECT_EQ(Read(), KAVRIN_ERROR);
  EXPECT_EQ(cam().count("GetSingleFrame"), 0u);
}

// A start that answers 0 empties the queue, starts the remaining-time count, arms the
// exposure alarm for the whole seconds of the exposure and counts the exposure; the first
// start after open marks the slot as exposing.
TEST_F(Single, TheExposureStartCleansTheQueueAndArmsTheAlarm) {
  const uint8_t old[16] = {9};
  slot().imagequeue.Put(old, sizeof old);
  cam().camtime = 2.9e6;
  EXPECT_EQ(ExpKAVRINSingleFrame(handle()), 0u);
  EXPECT_EQ(slot().imagequeue.GetDataLen(), 0u);
  EXPECT_EQ(cam().calls(), (Calls{"BeginSingleExposure", "StartRemainingTimesCount", "SetNextExpAlarm 2"}));
  EXPECT_EQ(cam().sdk_single_frame_counter, 1u);
  EXPECT_EQ(slot().isExposing, 1);
}

// The alarm is due after the whole seconds of the exposure, whichever unit the camera keeps
// it in (a camera that keeps milliseconds, two hours among them).
TEST_F(Single, TheAlarmCountsTheExposureInTheCamerasUnit) {
  struct Case {
    bool in_ms;
    double camtime;
    const char *alarm;
  };
  const Case cases[] = {{false, 2.9e6, "SetNextExpAlarm 2"},
                        {true, 2900, "SetNextExpAlarm 2"},
                        {true, 90000, "SetNextExpAlarm 90"},
                        {true, 7.2e6, "SetNextExpAlarm 7200"},
                        {false, 7.2e9, "SetNextExpAlarm 7200"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.alarm);
    cam().clear();
    cam().camtime_in_ms = k.in_ms;
    cam().camtime = k.camtime;
    EXPECT_EQ(ExpKAVRINSingleFrame(handle()), 0u);
    EXPECT_EQ(cam().calls(), (Calls{"BeginSingleExposure", "StartRemainingTimesCount", k.alarm}));
  }
}

TEST_F(Single, AReadDirectlyStartCountsTimeButArmsNoAlarm) {
  struct Case {
    uint32_t answer;
    Calls calls;
  };
  const Case cases[] = {{KAVRIN_READ_DIRECTLY, {"BeginSingleExposure", "StartRemainingTimesCount"}},
                        {7, {"BeginSingleExposure"}}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.answer);
    cam().clear();
    cam().answer = k.answer;
    kavtest::LogCapture log;
    EXPECT_EQ(ExpKAVRINSingleFrame(handle()), k.answer);
    EXPECT_EQ(cam().calls(), k.calls);
    EXPECT_EQ(cam().sdk_single_frame_counter, 0u);
    EXPECT_TRUE(log.contains(
        "KAVRIN|KAVRIN|Exp Alarm skip because BeginSingleExposure return Not Success (may be KAVRIN_READ_DIRECTLY ?) "));
  }
}

// A camera behind the PCIe card: the first exposure after open re-initialises its channel
// (command counters reset on the very first), and every exposure start and live start clears
// its frame memory, so that no frame of before is delivered.
TEST_F(Single, APcieCameraStartsItsChannelAfreshAndClearsItsFrameMemory) {
  using Writes = std::vector<std::pair<int, int>>;
  constexpr uint32_t kPcieSlot = 4;
  kavtest::PcieChannel ch(3);
  ASSERT_TRUE(ch.ok());
  KAVPCIEHANDLE &pcie = ch.pcie;
  auto &model = ch.model;
  pcie_ddr_r1_counter = 5;
  auto pcam = std::make_shared<kavtest::RecordingCamera>();
  pcam->usbtype = KAVCAM::PCIE;
  kavtest::PlaceCamera(kPcieSlot, pcam, "KAVPCIE-0", &pcie, true);
  const Writes clear = {{10, 1}, {10, 0}};
  Writes first = {{10, 1}, {10, 0}, {11, 0}, {11, 1}, {12, 1}, {12, 0}, {13, 0}, {14, 2}, {14, 0}};
  first.insert(first.end(), clear.begin(), clear.end());

  auto since = [&](size_t from) {
    Writes all = model->reg1_writes();
    return Writes(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  };
  kavtest::LogCapture log;
  EXPECT_EQ(ExpKAVRINSingleFrame(&pcie), 0u);
  EXPECT_EQ(since(0), first);
  EXPECT_EQ(pcie_ddr_r1_counter, first.size());  // counted afresh from the reset, not from 5
  size_t n = model->reg1_writes().size();
  EXPECT_EQ(ExpKAVRINSingleFrame(&pcie), 0u);
  EXPECT_EQ(since(n), clear);
  n = model->reg1_writes().size();
  EXPECT_EQ(BeginKAVRINLive(&pcie), 0u);
  EXPECT_EQ(since(n), clear);
  // Each clear goes through the card call PCIEClearDDR, with its lines.
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "KAVRIN|kavpciedata.cpp|PCIEClearDDR|PCIE Reset DDR"), 3);
  ResetDeviceSlot(kPcieSlot);
  cydev[kPcieSlot].vade.reset();
}

TEST_F(Single, StartRefusals) {
  EXPECT_EQ(ExpKAVRINSingleFrame(kUnknown), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(ExpKAVRINSingleFrame(handle()), KAVRIN_ERROR);
  EXPECT_EQ(cam().calls(), Calls{});
}

TEST_F(Single, CancelsStopTheCountAndClearTheExposingMark) {
  struct Case {
    uint32_t (*call)(void *);
    const char *op;
  };
  const Case cases[] = {{CancelKAVRINExposing, "CancelExposing"},
                        {CancelKAVRINExposingAndReadout, "CancelExposingAndReadout"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.op);
    cam().clear();
    slot().isopen = 1;
    slot().isExposing = 1;
    slot().CameraStatus = CAMERA_LOSE;  // only the open state counts
    cam().answer = 7;                   // the cancel's own answer is not reported
    EXPECT_EQ(k.call(handle()), 0u);
    EXPECT_EQ(cam().calls(), (Calls{k.op, "StopRemainingTimesCount"}));
    EXPECT_EQ(slot().isExposing, 0);
    slot().isopen = 0;
    EXPECT_EQ(k.call(handle()), KAVRIN_ERROR);
    EXPECT_EQ(k.call(kUnknown), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  }
}

// After a cancel a streaming camera delivers no live frame until live mode starts again.
TEST_F(Single, AfterACancelLiveFramesWaitForTheNextStart) {
  uint32_t a, b, c, d;
  std::vector<uint8_t> live(64);
  ASSERT_EQ(BeginKAVRINLive(handle()), 0u);
  ASSERT_EQ(CancelKAVRINExposing(handle()), 0u);
  cam().live_answers = {0, 0};
  EXPECT_EQ(GetKAVRINLiveFrame(handle(), &a, &b, &c, &d, live.data()), KAVRIN_ERROR);
  EXPECT_EQ(cam().count("GetLiveFrame"), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle()), 0u);
  EXPECT_EQ(GetKAVRINLiveFrame(handle(), &a, &b, &c, &d, live.data()), 0u);
}

TEST_F(Single, SmallCalls) {
  EXPECT_EQ(GetKAVRINMemLength(handle()), 64u);
  EXPECT_EQ(GetKAVRINMemLength(kUnknown), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");

  cam().remaining = {42};
  EXPECT_EQ(GetKAVRINExposureRemaining(handle()), 42u);
  EXPECT_EQ(GetKAVRINExposureRemaining(kUnknown), KAVRIN_ERROR);

  slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(GetKAVRINMemLength(handle()), KAVRIN_ERROR);
  cam().remaining = {42};
  EXPECT_EQ(GetKAVRINExposureRemaining(handle()), 0u);
  // The time-out is stored also for a lost camera.
  EXPECT_EQ(SetKAVRINSingleFrameTimeOut(handle(), 1234), 0u);
  EXPECT_EQ(cam().timeOut, 1234u);
  EXPECT_EQ(SetKAVRINSingleFrameTimeOut(kUnknown, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
}

}  // namespace
