// The asynchronous live readout against simulated streaming cameras: the transfer ring, the
// reader thread, the frame read and the stop (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/kavopen.h"
#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "support/bus_camera.h"
#include "support/frames.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace {

using kavtest::CheckSeqFrame;
using kavtest::LiveCamera;
using kavtest::LiveReaderTest;

bool Logged(const kavtest::LogCapture &log, const std::string &line) { return log.contains(line); }

// Halt clears the code under test sent to the camera's image endpoint.
size_t ClearHalts(const LiveCamera &c) {
  size_t n = 0;
  for (const sim::LogEntry &e : sim::bus().log(c.id)) n += e.op == sim::Op::ClearHalt && e.endpoint == 0x82;
  return n;
}

// The ring reads from 0x81 for type codes 4000-4999 and from 0x82 for all others, whatever
// the camera's own bulk endpoint `usbep` says, unless the camera names its image endpoint.
TEST_F(LiveReaderTest, TransfersGoToTheEndpointOfTheTypeCode) {
  struct Case {
    uint32_t type;
    uint8_t endpoint;
    uint8_t named = 0;  // the camera's image endpoint where it names one
  };
  const Case cases[] = {{4000, 0x81}, {4112, 0x81}, {4999, 0x81}, {3999, 0x82}, {5000, 0x82}, {0, 0x82},
                        {4059, 0x82, 0x82}};
  LiveCamera &c = AddCamera(0);
  ASSERT_EQ(Init(c), 0u);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.type);
    c.cam->camtype = k.type;
    c.cam->usbep = k.endpoint == 0x81 ? 0x82 : 0x81;
    c.cam->image_endpoint = k.named;
    sim::bus().clear_log();
    ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
    EXPECT_EQ(c.slot().evtnumflag, OVERLAPS.load());
    StopAsyVAdeLive(c.handle);
    ExpectIdle(c);
    // Every transfer shows in the log once its cancellation has completed.
    size_t bulk = 0;
    for (const sim::LogEntry &e : sim::bus().log(c.id)) {
      if (e.op != sim::Op::Bulk) continue;
      ++bulk;
      EXPECT_EQ(e.endpoint, k.endpoint);
      EXPECT_EQ(e.result, LIBUSB_TRANSFER_CANCELLED);
    }
    EXPECT_EQ(bulk, OVERLAPS.load());
  }
}

// Frames pushed piece by piece: the first marker only synchronises, a frame still missing its
// last piece is not read (-1), and every complete frame comes out whole and once.
TEST_F(LiveReaderTest, ScriptedFramesComeOutThroughTheFrameRead) {
  LiveCamera &c = AddCamera(1);
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  std::vector<uint8_t> frame(c.frameLen);
  c.model->push_in(0x82, c.Period(0));
  ASSERT_TRUE(Await([&] { return c.cam->markers == 1; }));
  EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);  // synchronised only

  for (uint32_t seq = 1; seq <= 5; ++seq) {
    SCOPED_TRACE(seq);
    std::vector<uint8_t> period = c.Period(seq);
    const size_t half = c.frameLen / 2;
    c.model->push_in(0x82, {period.begin(), period.begin() + static_cast<long>(half)});
    // The parser has counted the first half (16384 bytes and the rest of the chunk).
    ASSERT_TRUE(Await([&] { return head_debug_data_len == static_cast<int32_t>(half); }));
    EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);
    c.model->push_in(0x82, {period.begin() + static_cast<long>(half), period.end()});
    ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
    EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), seq);
    EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);
  }
}

// An endless stream read while it runs: frames may be dropped when the reader is ahead (two
// queued), but each one that comes out is whole and newer than the last. The stop then ends
// the reader within its bounds (cut to a tenth by the clock: a reader that sat out its 1 s
// event wait would miss them) and leaves nothing in flight.
TEST_F(LiveReaderTest, StopWhileStreamingEndsPromptlyAndLeavesNothing) {
  kavtest::UseClock<kavtest::ScaledClock> clock(10);
  LiveCamera &c = AddCamera(2);
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  c.model->stream(sim::StreamModel::kEndless);
  std::vector<uint8_t> frame;
  int64_t last = -1;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
    int64_t seq = CheckSeqFrame(frame.data(), c.frameLen);
    ASSERT_GT(seq, last) << "torn or repeated frame";
    last = seq;
  }
  kavtest::LogCapture log;
  StopAsyVAdeLive(c.handle);
  EXPECT_FALSE(Logged(log, "KAVRIN|CMOSDLL|StopAsyVAdeLive|reader did not end"));
  EXPECT_TRUE(Logged(log, "KAVRIN|CMOSDLL|StopAsyVAdeLive|StopAsyVAdeLive"));
  ExpectIdle(c);
  EXPECT_EQ(sim::bus().stats().in_flight, 0u);
  EXPECT_EQ(sim::bus().stats().transfers, 0u);
  EXPECT_EQ(c.slot().live.frameX, 0);
  EXPECT_EQ(c.slot().live.frameY, 0);
  EXPECT_EQ(c.slot().live.frameDepth, 0);
  EXPECT_EQ(c.slot().live.frameLen, 0);
  EXPECT_EQ(c.slot().live.RawDataLen, -1);
  EXPECT_EQ(c.slot().imagequeue.GetDataLen(), 0u);
  EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);
}

// A ring whose device sends nothing: the reader waits for events with every transfer pending.
// The cancellations wake it, so the stop keeps within its cut bounds.
TEST_F(LiveReaderTest, StopOfAnIdleRingEndsPromptly) {
  kavtest::UseClock<kavtest::ScaledClock> clock(10);
  LiveCamera &c = AddCamera(3);
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  ASSERT_TRUE(Await([&] { return sim::bus().stats().in_flight == OVERLAPS.load(); }));
  kavtest::LogCapture log;
  StopAsyVAdeLive(c.handle);
  EXPECT_FALSE(Logged(log, "KAVRIN|CMOSDLL|StopAsyVAdeLive|reader did not end"));
  ExpectIdle(c);
}

// A second start while the reader runs answers 1 and submits nothing; a second stop does
// nothing (no stop line).
TEST_F(LiveReaderTest, StartAndStopAreIdempotent) {
  LiveCamera &c = AddCamera(4);
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  EXPECT_EQ(c.slot().evtnumflag, OVERLAPS.load());
  EXPECT_EQ(sim::bus().stats().transfers, OVERLAPS.load());
  kavtest::LogCapture log;
  StopAsyVAdeLive(c.handle);
  StopAsyVAdeLive(c.handle);
  size_t stops = 0;
  for (const std::string &line : log.lines()) stops += line == "KAVRIN|CMOSDLL|StopAsyVAdeLive|StopAsyVAdeLive";
  EXPECT_EQ(stops, 1u);
  ExpectIdle(c);
}

// A change of the transfer count while a ring runs: the stop still ends the ring that was set
// up, and the next start sets up one of the new size.
TEST_F(LiveReaderTest, RingKeepsItsSizeUntilItsStop) {
  LiveCamera &c = AddCamera(5);
  ASSERT_EQ(Init(c), 0u);
  OVERLAPS = 512;
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  OVERLAPS = 1024;
  StopAsyVAdeLive(c.handle);
  ExpectIdle(c);
  EXPECT_EQ(sim::bus().stats().transfers, 0u);
  ASSERT_EQ(Init(c), 0u);  // the stop cleared the geometry
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  EXPECT_EQ(c.slot().evtnumflag, 1024);
  c.model->stream(3);
  std::vector<uint8_t> frame;
  EXPECT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));  // the new, larger buffer is used
  StopAsyVAdeLive(c.handle);
  ExpectIdle(c);
  OVERLAPS = 512;
}

// A submit that fails part of the way: the start answers 0 and leaves nothing behind (the
// transfers already submitted are cancelled and freed, the live flag is clear), so the next
// start streams normally.
TEST_F(LiveReaderTest, FailedSubmitLeavesTheCameraStartableAgain) {
  for (int after : {0, 100, 511}) {
    SCOPED_TRACE(after);
    sim::bus().reset();
    sim::bus().set_log_limit(0);
    cameras_.clear();
    LiveCamera &c = AddCamera(6);
    ASSERT_EQ(Init(c), 0u);
    ASSERT_TRUE(sim::bus().fail_submit(c.id, LIBUSB_ERROR_IO, 1, after));
    kavtest::LogCapture log;
    EXPECT_EQ(BeginAsyVAdeLive(c.handle), 0);
    char line[128];
    snprintf(line, sizeof line, "KAVRIN|LIBUSBIO|alloc_transfers|init libusb_submit_transfer failed!!! %d %d",
             LIBUSB_ERROR_IO, after);
    EXPECT_TRUE(Logged(log, line));
    ExpectIdle(c);
    EXPECT_EQ(sim::bus().stats().in_flight, 0u);
    EXPECT_EQ(sim::bus().stats().transfers, 0u);

    ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
    c.model->stream(3);
    std::vector<uint8_t> frame;
    ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
    EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), 1);
    StopAsyVAdeLive(c.handle);
    ExpectIdle(c);
    ResetDeviceSlot(c.index);
    libusb_close(c.handle);
    c.handle = nullptr;
  }
}

// The ring's failures: a failed resubmit used to drop the data of the transfer that had just
// completed (here the end of a frame). A failed resubmit, a stall, an I/O error and an
// overflow each used to take their transfer out of the ring for good, and nothing cleared the
// halt that a stall leaves on the device, so the ring emptied while the reader served it.
// Now the reader fills the gap again; after a failure it first cancels what is in flight,
// clears the endpoint's halt and drops the frame that lost data, and the frames after it come
// whole. The stop still ends cleanly and the next start streams.
TEST_F(LiveReaderTest, RingFailuresAreRepairedWithoutLosingData) {
  OVERLAPS = 4;
  LiveCamera &c = AddCamera(7);
  ASSERT_EQ(Init(c), 0u);
  // The 4 first submits, 4 resubmits for the synchronising period, 3 for the next: the
  // resubmit of the transfer that ends frame 1 fails.
  ASSERT_TRUE(sim::bus().fail_submit(c.id, LIBUSB_ERROR_IO, 1, 11));
  kavtest::LogCapture log;
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  c.model->push_in(0x82, c.Period(0));
  c.model->push_in(0x82, c.Period(1));
  std::vector<uint8_t> frame;
  ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
  EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), 1);
  EXPECT_TRUE(Logged(log, "KAVRIN|LIBUSBIO|asyImageDataCallBack|libusb submit transfer failed"));
  ASSERT_TRUE(Await([&] { return c.slot().evtnumflag == 4; }));
  EXPECT_EQ(ClearHalts(c), 0u);  // nothing failed on the endpoint

  const struct {
    int status;
    const char *line;
  } failures[] = {{LIBUSB_ERROR_PIPE, "LIBUSB_TRANSFER_STALL"},
                  {LIBUSB_ERROR_IO, "LIBUSB_TRANSFER_ERROR"},
                  {LIBUSB_ERROR_OVERFLOW, "LIBUSB_TRANSFER_OVERFLOW"}};
  uint32_t seq = 2;
  size_t clears = 0;
  for (const auto &f : failures) {
    SCOPED_TRACE(f.line);
    // Half a period, then the failure: the frame that lost its end is dropped.
    const std::vector<uint8_t> lost = c.Period(seq++);
    c.model->push_in(0x82, {lost.begin(), lost.begin() + 16384});
    c.model->push_in_status(0x82, f.status);
    ASSERT_TRUE(Await([&] { return Logged(log, std::string("KAVRIN|LIBUSBIO|asyImageDataCallBack|") + f.line); }));
    // Repaired: the halt cleared once, the ring full again.
    ++clears;
    ASSERT_TRUE(Await([&] { return ClearHalts(c) == clears && c.slot().evtnumflag == 4; }));
    EXPECT_FALSE(c.model->halted(0x82));
    EXPECT_TRUE(Logged(log, std::string("KAVRIN|LIBUSBIO|ServiceLiveRing|") + f.line +
                                ": repair 1, clearing the halt of endpoint 0x82"));
    // The rest of the torn period ends at its marker and is dropped; the next comes whole.
    c.model->push_in(0x82, {lost.begin() + 16384 + 8192, lost.end()});
    c.model->push_in(0x82, c.Period(seq));
    ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
    EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), seq);
    ++seq;
    EXPECT_EQ(LiveReadoutError(c.handle), 0);
  }
  EXPECT_EQ(c.slot().ioThreadRunning, 1);
  StopAsyVAdeLive(c.handle);
  ExpectIdle(c);

  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  EXPECT_EQ(c.slot().evtnumflag, 4);
  c.model->push_in(0x82, c.Period(10));
  c.model->push_in(0x82, c.Period(11));
  ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
  EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), 11);
  StopAsyVAdeLive(c.handle);
  ExpectIdle(c);
  OVERLAPS = 512;
}

// An endpoint that stays halted whatever the reader clears: after its few repairs the
// readout ends with the stall instead of serving an empty ring for ever. Nothing is left in
// flight, the reader ends, frame reads answer -1, and the failure is told once as new. The
// next start clears the halt of the mended camera and streams again; a stop forgets the
// failure.
TEST_F(LiveReaderTest, EndpointThatStaysHaltedEndsTheReadoutUntilTheNextStart) {
  OVERLAPS = 4;
  LiveCamera &c = AddCamera(8);
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  c.model->stream(sim::StreamModel::kEndless);
  std::vector<uint8_t> frame;
  ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    kavtest::LogCapture log;
    const size_t before = ClearHalts(c);
    c.model->stall(0x82, sim::DeviceModel::kPersistent);
    ASSERT_TRUE(Await([&] { return c.slot().ioThreadRunning == 0; }));
    EXPECT_EQ(ClearHalts(c), before + 3);  // three repairs
    EXPECT_TRUE(Logged(log, "KAVRIN|LIBUSBIO|ServiceLiveRing|LIBUSB_TRANSFER_STALL: the ring cannot be repaired, "
                            "the readout ends"));
    EXPECT_EQ(c.slot().evtnumflag, 0);
    EXPECT_EQ(sim::bus().stats().in_flight, 0u);
    EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);
    bool first = false;
    EXPECT_EQ(LiveReadoutError(c.handle, &first), LIBUSB_TRANSFER_STALL);
    EXPECT_TRUE(first);
    EXPECT_EQ(LiveReadoutError(c.handle, &first), LIBUSB_TRANSFER_STALL);
    EXPECT_FALSE(first);

    c.model->stall(0x82);  // mended: the halt ends with the next clear
    if (round == 1) {
      StopAsyVAdeLive(c.handle);
      EXPECT_EQ(LiveReadoutError(c.handle), 0);
      ASSERT_EQ(Init(c), 0u);
    }
    ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);  // after the failure the start is a new one
    EXPECT_EQ(LiveReadoutError(c.handle), 0);
    EXPECT_EQ(ClearHalts(c), before + 4);
    ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
    EXPECT_GE(CheckSeqFrame(frame.data(), c.frameLen), 0);
  }
  StopAsyVAdeLive(c.handle);
  ExpectIdle(c);
  OVERLAPS = 512;
}

// A camera whose FIFO overflows because the host did not read in time: the periods that lost
// a piece (here one that lost its end and so runs into a later one) are dropped, never
// delivered torn, and the whole periods on either side come out.
TEST_F(LiveReaderTest, TornPeriodsOfAnOverflowingFifoAreDropped) {
  LiveCamera &c = AddCamera(9);
  auto now_us = std::make_shared<std::atomic<uint64_t>>(0);
  const uint32_t period = c.frameLen + 4;
  c.model->set_fifo(3 * period / 2, period, [now_us] { return now_us->load(); });  // a period per ms
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  c.model->stream(sim::StreamModel::kEndless);
  kavtest::LogCapture log;
  auto advance = [&](uint64_t ms) {
    *now_us += ms * 1000;
    c.model->tick();
  };
  std::vector<uint8_t> frame;
  // In step with the host: each period is read before the next is sent.
  advance(1);
  ASSERT_TRUE(Await([&] { return c.cam->markers == 1; }));  // period 0 synchronises
  for (int64_t seq = 1; seq <= 3; ++seq) {
    advance(1);
    ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
    EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), seq);
  }
  // Five periods' time unread: the FIFO keeps period 4 and half of 5; 5's end and 6 to 8 are
  // lost. Period 4 comes whole.
  advance(5);
  ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
  EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), 4);
  EXPECT_EQ(c.model->lost(), uint64_t{period - (3 * period / 2 - period)} + 3 * period);
  // Period 9 ends what is left of 5: too long, dropped up to its marker.
  advance(1);
  ASSERT_TRUE(Await([&] { return Logged(log, "KAVRINRD | CMOSDLL | VAdeImageParsing | no sigDetected lose head"); }));
  ASSERT_TRUE(Await([&] { return c.cam->markers == 6; }));  // periods 0 to 4, and 5-and-9
  EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);
  advance(1);
  ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
  EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), 10);
  StopAsyVAdeLive(c.handle);
  ExpectIdle(c);
}

// A stop that gave up (another camera's completion held the event handling), then the slot's
// release and the close of its device: the late completions used to find no slot for their
// handle and returned without freeing their transfer, so the count in flight never reached
// zero and the slot could never stream again; closing the handle under them is a misuse
// (libusb never completes them). Now they retire, the last one frees the buffer and closes the
// handle, and the slot streams again.
TEST_F(LiveReaderTest, LateCompletionsAfterAStopThatGaveUpLeaveTheSlotReady) {
  kavtest::UseClock<kavtest::ScaledClock> clock(1000);
  OVERLAPS = 8;
  LiveCamera &a = AddCamera(9);
  LiveCamera &b = AddCamera(10);
  ASSERT_EQ(Init(a), 0u);
  ASSERT_EQ(Init(b), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(a.handle), 1);
  ASSERT_EQ(BeginAsyVAdeLive(b.handle), 1);
  b.cam->holdMarkers = true;
  b.model->push_in(0x82, b.Period(0));
  ASSERT_TRUE(Await([&] { return b.cam->heldMarker.load(); }));

  StopAsyVAdeLive(a.handle);  // gives up: nobody completes a's cancelled transfers
  ASSERT_GT(a.slot().evtnumflag, 0);
  ResetDeviceSlot(a.index);  // the release: the slot lets go of the handle
  const size_t handles = sim::bus().stats().handles;
  CloseUsbHandle(a.handle);  // as the close does: left to the last completion
  EXPECT_EQ(sim::bus().stats().handles, handles);

  b.cam->holdMarkers = false;
  ASSERT_TRUE(Await([&] {
    return a.slot().evtnumflag == 0 && a.slot().ioThreadRunning == 0 && sim::bus().stats().handles == handles - 1;
  }));
  ExpectIdle(a);
  a.handle = nullptr;  // closed with its last transfer

  // Only the new reader handles events from here on: it empties the queue as it starts, so
  // frames that another reader completed before that would be lost to the test.
  StopAsyVAdeLive(b.handle);
  sim::bus().leave(a.id);
  LiveCamera &again = AddCamera(9);
  ASSERT_EQ(Init(again), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(again.handle), 1);
  again.model->stream(3);
  std::vector<uint8_t> frame;
  ASSERT_EQ(AwaitFrame(again, frame), static_cast<int32_t>(again.frameLen));
  StopAsyVAdeLive(again.handle);
  ExpectIdle(again);
  OVERLAPS = 512;
}

// The frame read writes no more than the caller's buffer holds: a frame longer than it stays
// in the queue (it used to be copied whole, past the buffer's end).
TEST_F(LiveReaderTest, FrameReadRefusesABufferShorterThanTheFrame) {
  LiveCamera &c = AddCamera(8);
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  c.model->push_in(0x82, c.Period(0));
  c.model->push_in(0x82, c.Period(1));
  ASSERT_TRUE(Await([&] { return c.slot().imagequeue.GetDataLen() == c.frameLen; }));
  std::vector<uint8_t> frame(c.frameLen + 8, 0xA5);
  EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), c.frameLen - 1, nullptr), -1);
  EXPECT_EQ(frame, std::vector<uint8_t>(c.frameLen + 8, 0xA5));
  EXPECT_EQ(ReadAsyVAdeLiveFrame(c.handle, frame.data(), c.frameLen, nullptr), static_cast<int32_t>(c.frameLen));
  EXPECT_EQ(CheckSeqFrame(frame.data(), c.frameLen), 1);
  EXPECT_EQ(frame[c.frameLen], 0xA5);
  StopAsyVAdeLive(c.handle);
  ExpectIdle(c);
}

// Completions run on whichever thread handles events. Camera A has a ring but no reader of
// its own, so only camera B's reader can complete A's transfers: A's frames still come out
// whole, and A's stop drains its ring without a reader.
TEST_F(LiveReaderTest, CompletionsRunOnAForeignReader) {
  LiveCamera &a = AddCamera(7);
  LiveCamera &b = AddCamera(8, 3001, 0x82, 0xC603);
  ASSERT_EQ(Init(a), 0u);
  ASSERT_EQ(Init(b), 0u);
  a.slot().Live = 1;
  ASSERT_EQ(alloc_transfers(a.handle), 0);
  ASSERT_EQ(BeginAsyVAdeLive(b.handle), 1);
  a.model->stream(sim::StreamModel::kEndless);
  b.model->stream(sim::StreamModel::kEndless);
  std::vector<uint8_t> frame;
  int64_t lastA = -1, lastB = -1;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(AwaitFrame(a, frame), static_cast<int32_t>(a.frameLen));
    int64_t seq = CheckSeqFrame(frame.data(), a.frameLen);
    ASSERT_GT(seq, lastA);
    lastA = seq;
    ASSERT_EQ(AwaitFrame(b, frame), static_cast<int32_t>(b.frameLen));
    seq = CheckSeqFrame(frame.data(), b.frameLen);
    ASSERT_GT(seq, lastB);
    lastB = seq;
  }
  EXPECT_EQ(a.cam->threads(), b.cam->threads());  // both parsed on B's reader
  EXPECT_EQ(a.cam->threads().count(std::this_thread::get_id()), 0u);
  StopAsyVAdeLive(a.handle);
  ExpectIdle(a);
  EXPECT_EQ(b.slot().Live, 1);  // B streams on
  ASSERT_EQ(AwaitFrame(b, frame), static_cast<int32_t>(b.frameLen));
  StopAsyVAdeLive(b.handle);
  ExpectIdle(b);
}

// A new frame geometry while the reader runs: frames of the old length still queued are
// dropped (read with the new length they would be cut wrong), and frames of the new length
// come out whole.
TEST_F(LiveReaderTest, NewGeometryWhileRunningDropsFramesOfTheOldLength) {
  LiveCamera &c = AddCamera(9);
  ASSERT_EQ(Init(c), 0u);
  ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
  c.model->stream(2);  // the first only synchronises
  ASSERT_TRUE(Await([&] { return c.slot().imagequeue.GetDataLen() == c.frameLen; }));
  const int32_t width = 200;
  ASSERT_EQ(InitAsyVAdeLive(c.handle, width, kHeight, kBits, 0), 0u);
  EXPECT_EQ(c.slot().imagequeue.GetDataLen(), 0u);
  const uint32_t length = uint32_t{width} * kHeight * kBits / 8;
  std::vector<uint8_t> period(length);
  for (uint32_t seq = 7; seq < 9; ++seq) {
    kavtest::FillSeqFrame(period.data(), length, seq);
    std::vector<uint8_t> p = period;
    p.insert(p.end(), kavtest::kUsbMarkerB.begin(), kavtest::kUsbMarkerB.end());
    c.model->push_in(0x82, p);
  }
  std::vector<uint8_t> frame(length);
  for (uint32_t seq = 7; seq < 9; ++seq) {
    int32_t n = -1;
    ASSERT_TRUE(Await([&] { return (n = ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr)) != -1; }));
    ASSERT_EQ(n, static_cast<int32_t>(length));
    EXPECT_EQ(CheckSeqFrame(frame.data(), length), seq);
  }
}

// The end of a streaming camera: unplugged (the ring ends by itself with NO_DEVICE), released
// (the leave callback's path) or closed, with a camera class whose own stop does not stop the
// reader. In each case the reader ends before the camera object and the buffers go.
TEST_F(LiveReaderTest, UnplugReleaseAndCloseEndTheReaderFirst) {
  struct CameraThatKeepsStreaming : kavtest::LiveTestCamera {
    using LiveTestCamera::LiveTestCamera;
    uint32_t StopLiveExposure(void *) override { return 0; }
    uint32_t CancelExposingAndReadout(void *) override { return 0; }
    uint32_t DisConnectCamera(void *) override { return 0; }
  };
  enum class End { UnplugThenRelease, Release, Close };
  for (End end : {End::UnplugThenRelease, End::Release, End::Close}) {
    SCOPED_TRACE(static_cast<int>(end));
    sim::bus().reset();
    sim::bus().set_log_limit(0);
    cameras_.clear();
    LiveCamera &c = AddCamera(10);
    auto cam = std::make_shared<CameraThatKeepsStreaming>(3001);
    c.cam = cam;
    c.slot().vade = cam;
    std::weak_ptr<KAVBASE> alive = cam;
    cam.reset();
    ASSERT_EQ(Init(c), 0u);
    ASSERT_EQ(BeginAsyVAdeLive(c.handle), 1);
    c.model->stream(sim::StreamModel::kEndless);
    std::vector<uint8_t> frame;
    ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
    if (end == End::UnplugThenRelease) {
      ASSERT_TRUE(sim::bus().leave(c.id));
      ASSERT_TRUE(Await([&] { return c.slot().evtnumflag == 0; }));  // NO_DEVICE for every transfer
      EXPECT_EQ(c.slot().Live, 1);                                    // until the stop comes
    }
    if (end == End::Close) {
      EXPECT_EQ(kavrin_close_slot(c.index), 0u);
      EXPECT_EQ(c.slot().isopen, 0);
      ExpectIdle(c);
    } else {
      numdev = 1;
      c.cam.reset();
      EXPECT_EQ(ReleaseKAVRINResourceOne(c.index), 0u);
      EXPECT_TRUE(alive.expired());
      ExpectIdle(c);
      EXPECT_EQ(c.slot().live.rawDataCache, nullptr);
    }
    EXPECT_EQ(sim::bus().stats().in_flight, 0u);
    EXPECT_EQ(sim::bus().stats().transfers, 0u);
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
    StopAsyVAdeLive(c.handle);
    ResetDeviceSlot(c.index);
    libusb_close(c.handle);
    c.handle = nullptr;
  }
}

// The camera interface's defaults start the reader with the stream (also when the stream
// request fails: the camera may stream all the same) and stop it; a single exposure while the
// stream runs reads directly.
TEST_F(LiveReaderTest, CameraDefaultsStartAndStopTheReader) {
  LiveCamera &c = AddCamera(11);
  ASSERT_EQ(Init(c), 0u);
  KAVBASE &cam = *c.cam;
  cam.BeginLiveExposure(c.handle);
  EXPECT_EQ(c.slot().Live, 1);
  EXPECT_EQ(cam.liverunning, 1);
  EXPECT_EQ(cam.flagquit, 0);
  EXPECT_EQ(cam.BeginSingleExposure(c.handle), KAVRIN_READ_DIRECTLY);
  c.model->stream(3);
  std::vector<uint8_t> frame;
  ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
  EXPECT_EQ(cam.StopLiveExposure(c.handle), 0u);
  EXPECT_EQ(cam.flagquit, 1);
  EXPECT_EQ(cam.liverunning, 0);
  ExpectIdle(c);

  // After a stop the single exposure starts the stream and the reader again.
  ASSERT_EQ(Init(c), 0u);
  cam.BeginSingleExposure(c.handle);
  EXPECT_EQ(c.slot().Live, 1);
  EXPECT_EQ(cam.liverunning, 1);
  cam.StopAsyVAdeLiveClearLibUsb(c.handle);
  ExpectIdle(c);
}

}  // namespace
