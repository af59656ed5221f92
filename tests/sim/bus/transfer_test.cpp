// Asynchronous transfers and hot-plug on one thread: when completions run, what
// cancels, leaves, faults and time-outs turn into, and which context hears of what.
#include <gtest/gtest.h>
#include <libusb.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus/sim_test_util.h"

namespace {

using simtest::Completion;
using simtest::SimTest;

libusb_transfer *bulk(libusb_device_handle *h, uint8_t ep, std::vector<uint8_t> &buf, Completion *c,
                      unsigned timeout = 0) {
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(t, h, ep, buf.data(), static_cast<int>(buf.size()), Completion::callback, c, timeout);
  return t;
}

TEST_F(SimTest, CompletionRunsOnlyInsideEventHandling) {
  handle = open();
  std::vector<uint8_t> buf(8);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_BUSY);
  model->push_in(0x82, {1, 2, 3, 4, 5, 6, 7, 8});
  // Neither time nor libusb calls outside event handling run the callback (a synchronous
  // transfer handles events: SynchronousTransferAnsweredAtOnceStillRunsAnEventRound).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(libusb_kernel_driver_active(handle, 0), 0);
  EXPECT_EQ(libusb_clear_halt(handle, 0x81), 0);
  EXPECT_EQ(c.calls, 0);
  EXPECT_EQ(sim::bus().stats().in_flight, 1u);
  timeval tv{5, 0};
  ASSERT_EQ(libusb_handle_events_timeout(ctx, &tv), 0);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(c.actual_length, 8);
  EXPECT_EQ(buf[7], 8);
  libusb_free_transfer(t);
  EXPECT_EQ(sim::bus().stats().transfers, 0u);
}

TEST_F(SimTest, CancelledTransferCompletesAsCancelled) {
  handle = open();
  std::vector<uint8_t> buf(16);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  EXPECT_EQ(libusb_cancel_transfer(t), LIBUSB_ERROR_NOT_FOUND);  // not submitted
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  ASSERT_EQ(libusb_cancel_transfer(t), 0);
  EXPECT_EQ(libusb_cancel_transfer(t), LIBUSB_ERROR_NOT_FOUND);  // already cancelling
  EXPECT_EQ(c.calls, 0);
  ASSERT_TRUE(pump([&] { return c.calls > 0; }));
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.status, LIBUSB_TRANSFER_CANCELLED);
  EXPECT_EQ(c.actual_length, 0);
  // Data pushed afterwards is not lost to the cancelled transfer.
  model->push_in(0x82, {1});
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  ASSERT_TRUE(pump([&] { return c.calls > 1; }));
  EXPECT_EQ(c.status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(c.actual_length, 1);
  libusb_free_transfer(t);
}

// The readout ring: 4096 transfers of 16384 bytes, resubmitted as they complete,
// must hand over a scripted byte sequence in order, without loss or reordering.
struct Ring {
  static constexpr int kCount = 4096;
  static constexpr int kSize = 16384;
  std::vector<uint8_t> memory = std::vector<uint8_t>(static_cast<size_t>(kCount) * kSize);
  std::vector<uint8_t> received;
  std::vector<libusb_transfer *> transfers;
  int completed = 0, ended = 0;
  bool resubmit = true;

  static void LIBUSB_CALL callback(libusb_transfer *t) {
    auto *r = static_cast<Ring *>(t->user_data);
    if (t->status == LIBUSB_TRANSFER_COMPLETED) {
      r->received.insert(r->received.end(), t->buffer, t->buffer + t->actual_length);
      ++r->completed;
      if (r->resubmit && libusb_submit_transfer(t) == 0) return;
    }
    ++r->ended;
  }
  void submit_all(libusb_device_handle *h, uint8_t ep) {
    for (int i = 0; i < kCount; ++i) {
      libusb_transfer *t = libusb_alloc_transfer(0);
      libusb_fill_bulk_transfer(t, h, ep, memory.data() + static_cast<size_t>(i) * kSize, kSize, callback, this, 0);
      ASSERT_EQ(libusb_submit_transfer(t), 0);
      transfers.push_back(t);
    }
  }
  void free_all() {
    for (auto *t : transfers) libusb_free_transfer(t);
  }
};

TEST_F(SimTest, RingOf4096TransfersStreamsInOrder) {
  handle = open();
  sim::bus().set_log_limit(0);
  Ring ring;
  ring.submit_all(handle, 0x82);
  // More than the ring holds, in chunks of varying size, so that transfers are
  // resubmitted and some end short at chunk ends.
  std::vector<uint8_t> expected = simtest::bytes_of(7, (Ring::kCount + 512u) * Ring::kSize);
  size_t pos = 0, step = 0;
  while (pos < expected.size()) {
    size_t n = std::min(expected.size() - pos, static_cast<size_t>(Ring::kSize) * (1 + step % 5) + (step % 3) * 100);
    model->push_in(0x82, std::vector<uint8_t>(expected.begin() + static_cast<long>(pos),
                                              expected.begin() + static_cast<long>(pos + n)));
    pos += n;
    ++step;
  }
  // Thousands of completions: under a sanitizer on a loaded machine this takes far longer
  // than the usual limit, which is only there so that a lost completion cannot hang the test.
  const auto limit = std::chrono::seconds(120);
  ASSERT_TRUE(pump([&] { return ring.received.size() == expected.size(); }, limit));
  EXPECT_TRUE(ring.received == expected);
  EXPECT_GT(ring.completed, Ring::kCount + 512);
  EXPECT_EQ(ring.ended, 0);
  ring.resubmit = false;
  for (auto *t : ring.transfers) EXPECT_EQ(libusb_cancel_transfer(t), 0);
  ASSERT_TRUE(pump([&] { return ring.ended == Ring::kCount; }, limit));
  EXPECT_EQ(sim::bus().stats().in_flight, 0u);
  ring.free_all();
}

TEST_F(SimTest, LeaveDuringStreamingEndsEveryPendingTransfer) {
  handle = open();
  sim::bus().set_log_limit(0);
  Ring ring;
  ring.resubmit = false;
  ring.submit_all(handle, 0x82);
  model->push_in(0x82, simtest::bytes_of(1, 10 * Ring::kSize));
  ASSERT_TRUE(pump([&] { return ring.completed == 10; }));
  ASSERT_TRUE(sim::bus().leave(id));
  ASSERT_TRUE(pump([&] { return ring.ended == Ring::kCount; }));
  // The transfer in progress fails with an I/O error, the ones behind it see NO_DEVICE.
  int no_device = 0, io = 0;
  for (auto *t : ring.transfers) {
    no_device += t->status == LIBUSB_TRANSFER_NO_DEVICE;
    io += t->status == LIBUSB_TRANSFER_ERROR;
  }
  EXPECT_EQ(io, 1);
  EXPECT_EQ(ring.transfers[10]->status, LIBUSB_TRANSFER_ERROR);
  EXPECT_EQ(no_device, Ring::kCount - 11);
  EXPECT_EQ(ring.completed, 10);
  EXPECT_EQ(sim::bus().stats().in_flight, 0u);
  // A new submit on the departed device is refused.
  EXPECT_EQ(libusb_submit_transfer(ring.transfers[0]), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_cancel_transfer(ring.transfers[0]), LIBUSB_ERROR_NOT_FOUND);
  ring.free_all();
}

TEST_F(SimTest, SubmitFailsOnDemand) {
  handle = open();
  std::vector<uint8_t> buf(4);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  ASSERT_TRUE(sim::bus().fail_submit(id, LIBUSB_ERROR_IO, 2));
  EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_IO);
  EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_IO);
  EXPECT_EQ(libusb_submit_transfer(t), 0);
  EXPECT_EQ(libusb_cancel_transfer(t), 0);
  ASSERT_TRUE(pump([&] { return c.calls == 1; }));
  auto log = sim::bus().log(id);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3].result, LIBUSB_ERROR_IO);
  EXPECT_TRUE(log.back().async);
  EXPECT_EQ(log.back().result, LIBUSB_TRANSFER_CANCELLED);
  libusb_transfer *bad = bulk(handle, 0x85, buf, &c);
  EXPECT_EQ(libusb_submit_transfer(bad), LIBUSB_ERROR_IO);  // no such endpoint
  libusb_free_transfer(bad);
  libusb_free_transfer(t);
}

// A ring that fails part of the way: the first `after` submits pass, the next one fails,
// and the one after it passes again.
TEST_F(SimTest, SubmitFailsAfterSomePass) {
  handle = open();
  std::vector<uint8_t> buf(4);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  ASSERT_TRUE(sim::bus().fail_submit(id, LIBUSB_ERROR_IO, 1, 2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(libusb_submit_transfer(t), 0);
    EXPECT_EQ(libusb_cancel_transfer(t), 0);
    ASSERT_TRUE(pump([&] { return c.calls == i + 1; }));
  }
  EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_IO);
  EXPECT_EQ(libusb_submit_transfer(t), 0);
  EXPECT_EQ(libusb_cancel_transfer(t), 0);
  ASSERT_TRUE(pump([&] { return c.calls == 3; }));
  libusb_free_transfer(t);
}

// Outcomes of asynchronous transfers, per scripted device answer.
TEST_F(SimTest, AsynchronousOutcomes) {
  handle = open();
  sim::bus().set_timeout_scale(0.01);
  struct Case {
    const char *name;
    std::function<void()> script;
    uint8_t ep;
    unsigned timeout;
    uint8_t flags;
    libusb_transfer_status status;
    int length;
  };
  const Case cases[] = {
      {"full", [&] { model->push_in(0x81, std::vector<uint8_t>(8, 1)); }, 0x81, 0, 0, LIBUSB_TRANSFER_COMPLETED, 8},
      {"short", [&] { model->push_in(0x81, {1, 2, 3}); }, 0x81, 0, 0, LIBUSB_TRANSFER_COMPLETED, 3},
      {"short not ok", [&] { model->push_in(0x81, {1, 2, 3}); }, 0x81, 0, LIBUSB_TRANSFER_SHORT_NOT_OK,
       LIBUSB_TRANSFER_ERROR, 3},
      {"stall", [&] { model->push_in_status(0x81, LIBUSB_ERROR_PIPE); }, 0x81, 0, 0, LIBUSB_TRANSFER_STALL, 0},
      {"overflow", [&] { model->push_in_status(0x81, LIBUSB_ERROR_OVERFLOW); }, 0x81, 0, 0,
       LIBUSB_TRANSFER_OVERFLOW, 0},
      {"no data before the time-out", [] {}, 0x81, 500, 0, LIBUSB_TRANSFER_TIMED_OUT, 0},
      {"device does not answer", [&] { model->push_in_status(0x81, LIBUSB_ERROR_TIMEOUT); }, 0x81, 500, 0,
       LIBUSB_TRANSFER_TIMED_OUT, 0},
      {"out taken", [] {}, 0x01, 0, 0, LIBUSB_TRANSFER_COMPLETED, 8},
      {"out short", [&] { model->answer_out(0x01, sim::Answer::take(5)); }, 0x01, 0, 0, LIBUSB_TRANSFER_COMPLETED, 5},
  };
  for (const Case &c : cases) {
    c.script();
    std::vector<uint8_t> buf(8);
    Completion done;
    libusb_transfer *t = bulk(handle, c.ep, buf, &done, c.timeout);
    t->flags = c.flags;
    ASSERT_EQ(libusb_submit_transfer(t), 0) << c.name;
    ASSERT_TRUE(pump([&] { return done.calls > 0; })) << c.name;
    EXPECT_EQ(done.status, c.status) << c.name;
    EXPECT_EQ(done.actual_length, c.length) << c.name;
    libusb_free_transfer(t);
    // The stalled endpoint stays halted until the host clears it.
    if (c.status == LIBUSB_TRANSFER_STALL) {
      EXPECT_EQ(libusb_clear_halt(handle, c.ep), 0);
    }
  }
}

// A device keeps an endpoint that stalled halted until the host clears the halt: every
// transfer on it stalls in turn, without reaching the device, and the data behind the stall
// comes once the halt is cleared. A halt the device raises itself (stall()) behaves the same,
// and a fault that persists halts the endpoint again after every clear. A kinder bus that
// stalls only the one transfer fails here.
TEST_F(SimTest, StalledEndpointStaysHaltedUntilCleared) {
  handle = open();
  struct Case {
    const char *name;
    uint8_t ep;
    std::function<void()> stall;
    int clears;  // clears the halt needs
  };
  const Case cases[] = {
      {"scripted in", 0x81, [&] { model->push_in_status(0x81, LIBUSB_ERROR_PIPE); }, 1},
      {"scripted out", 0x01, [&] { model->answer_out(0x01, sim::Answer::fail(LIBUSB_ERROR_PIPE)); }, 1},
      {"raised in", 0x82, [&] { model->stall(0x82); }, 1},
      {"raised twice", 0x82, [&] { model->stall(0x82, 2); }, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool in = (c.ep & 0x80) != 0;
    c.stall();
    if (in) model->push_in(c.ep, {7, 8, 9});
    auto transfer = [&] {
      std::vector<uint8_t> buf(8);
      Completion done;
      libusb_transfer *t = bulk(handle, c.ep, buf, &done);
      EXPECT_EQ(libusb_submit_transfer(t), 0);
      EXPECT_TRUE(pump([&] { return done.calls > 0; }));
      libusb_free_transfer(t);
      return done;
    };
    for (int clear = 0; clear < c.clears; ++clear) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(transfer().status, LIBUSB_TRANSFER_STALL) << clear << " " << i;
      unsigned char b[8] = {};
      int moved = -1;
      EXPECT_EQ(libusb_bulk_transfer(handle, c.ep, b, 8, &moved, 100), LIBUSB_ERROR_PIPE);
      EXPECT_TRUE(model->halted(c.ep));
      EXPECT_EQ(libusb_clear_halt(handle, c.ep), 0);
    }
    EXPECT_FALSE(model->halted(c.ep));
    const Completion after = transfer();
    EXPECT_EQ(after.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(after.actual_length, in ? 3 : 8);
  }
  // A fault that stays halts the endpoint through every clear, until it is mended; a reset
  // of the device ends every halt.
  model->stall(0x81, sim::DeviceModel::kPersistent);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(libusb_clear_halt(handle, 0x81), 0);
    EXPECT_TRUE(model->halted(0x81));
  }
  model->stall(0x81);  // mended: the next clear ends the halt
  EXPECT_EQ(libusb_clear_halt(handle, 0x81), 0);
  EXPECT_FALSE(model->halted(0x81));
  model->stall(0x81, sim::DeviceModel::kPersistent);
  EXPECT_EQ(libusb_reset_device(handle), 0);
  EXPECT_FALSE(model->halted(0x81));
}

// A transfer stuck at the head of an endpoint holds back the ones behind it, as an
// endpoint serves its queue in order.
TEST_F(SimTest, EndpointServesItsQueueInOrder) {
  handle = open();
  // The first transfer's time-out must not run out before the device is first asked,
  // or the second transfer would take the scripted time-out: keep it well above the
  // scheduling delays of a loaded machine.
  std::vector<uint8_t> a(4), b(4);
  Completion ca, cb;
  libusb_transfer *ta = bulk(handle, 0x81, a, &ca, 500);
  libusb_transfer *tb = bulk(handle, 0x81, b, &cb, 0);
  model->push_in_status(0x81, LIBUSB_ERROR_TIMEOUT);
  model->push_in(0x81, {4, 4});
  ASSERT_EQ(libusb_submit_transfer(ta), 0);
  ASSERT_EQ(libusb_submit_transfer(tb), 0);
  ASSERT_TRUE(pump([&] { return cb.calls > 0; }));
  EXPECT_EQ(ca.calls, 1);
  EXPECT_EQ(ca.status, LIBUSB_TRANSFER_TIMED_OUT);
  EXPECT_EQ(cb.actual_length, 2);
  libusb_free_transfer(ta);
  libusb_free_transfer(tb);
}

TEST_F(SimTest, AsynchronousControlTransfer) {
  handle = open();
  model->answer({0xC0, 0xC2, 0, 0}, sim::Answer::bytes({0x10, 0x20, 0x30}));
  std::vector<uint8_t> buf(LIBUSB_CONTROL_SETUP_SIZE + 4);
  libusb_fill_control_setup(buf.data(), 0xC0, 0xC2, 0, 0, 4);
  Completion c;
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_control_transfer(t, handle, buf.data(), Completion::callback, &c, 1000);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  ASSERT_TRUE(pump([&] { return c.calls > 0; }));
  EXPECT_EQ(c.status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(c.actual_length, 3);
  EXPECT_EQ(libusb_control_transfer_get_data(t)[2], 0x30);
  auto log = sim::bus().log(id);
  EXPECT_EQ(log.back().setup, (sim::Setup{0xC0, 0xC2, 0, 0, 4}));
  EXPECT_EQ(log.back().data, (std::vector<uint8_t>{0x10, 0x20, 0x30}));
  // A setup that announces more data than the buffer holds is refused.
  libusb_fill_control_setup(buf.data(), 0xC0, 0xC2, 0, 0, 5);
  EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_INVALID_PARAM);
  libusb_free_transfer(t);
}

TEST_F(SimTest, FreeTransferFlagsFreeAfterTheCallback) {
  handle = open();
  auto *mem = static_cast<unsigned char *>(std::malloc(4));
  Completion c;
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_interrupt_transfer(t, handle, 0x03, mem, 4, Completion::callback, &c, 0);
  t->flags = LIBUSB_TRANSFER_FREE_TRANSFER | LIBUSB_TRANSFER_FREE_BUFFER;
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  ASSERT_TRUE(pump([&] { return c.calls > 0; }));
  EXPECT_EQ(sim::bus().stats().transfers, 0u);
}

TEST_F(SimTest, CompletedFlagEndsEventHandling) {
  handle = open();
  model->push_in(0x81, {1});
  int completed = 0;
  struct Flag {
    static void LIBUSB_CALL done(libusb_transfer *t) { *static_cast<int *>(t->user_data) = 1; }
  };
  unsigned char b[1];
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(t, handle, 0x81, b, 1, Flag::done, &completed, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  while (!completed) ASSERT_EQ(libusb_handle_events_completed(ctx, &completed), 0);
  // With the flag already set, the call returns at once instead of waiting 60 s.
  EXPECT_EQ(libusb_handle_events_completed(ctx, &completed), 0);
  timeval tv{0, 0};
  EXPECT_EQ(libusb_handle_events_timeout_completed(ctx, &tv, &completed), 0);
  libusb_free_transfer(t);
}

// libusb never calls back the transfers of a closed handle: whoever waits for them waits for
// ever. The simulator used to cancel them kindly; now it drops them and records the misuse.
TEST_F(SimTest, CloseWithTransfersInFlightDropsThemAsAMisuse) {
  libusb_device_handle *h = open();
  std::vector<uint8_t> buf(4);
  Completion c;
  libusb_transfer *t = bulk(h, 0x82, buf, &c);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  libusb_close(h);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  EXPECT_EQ(sim::bus().stats().in_flight, 0u);
  EXPECT_FALSE(pump([&] { return c.calls > 0; }, std::chrono::milliseconds(100)));
  ASSERT_EQ(sim::bus().misuses().size(), 1u);
  EXPECT_NE(sim::bus().misuses()[0].find("libusb_close with transfers in flight"), std::string::npos);
  libusb_free_transfer(t);
  sim::bus().reset();  // the fixture checks for misuses
}

// Synchronous transfers handle their context's events while they wait, as libusb's do: a
// ring's completion may run on the API thread inside a control request.
TEST_F(SimTest, SynchronousTransferRunsOtherCompletionsWhileItWaits) {
  handle = open();
  sim::bus().set_timeout_scale(0.01);
  std::vector<uint8_t> buf(8);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  model->push_in(0x82, {1, 2, 3});
  unsigned char b[4];
  int moved = -1;
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x81, b, 4, &moved, 1000), LIBUSB_ERROR_TIMEOUT);  // no data on 0x81
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.actual_length, 3);
  libusb_free_transfer(t);
}

// libusb reaps a synchronous transfer in a round of event handling even when the device
// answers at once: completions that are ready run inside any control request, on the
// caller's thread. A bus that runs them only while the call waits fails here.
TEST_F(SimTest, SynchronousTransferAnsweredAtOnceStillRunsAnEventRound) {
  handle = open();
  std::vector<uint8_t> buf(8);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  model->push_in(0x82, {1, 2, 3});
  model->answer({0xC0, 0xCA, -1, -1}, sim::Answer::bytes({5, 6}));
  unsigned char b[2] = {};
  EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0xCA, 0, 0, b, 2, 1000), 2);  // answered at once
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.actual_length, 3);
  libusb_free_transfer(t);
}

// A synchronous transfer inside a callback of its own context deadlocks on libusb; the
// simulator answers it but records the misuse.
TEST_F(SimTest, SynchronousTransferInsideACallbackIsAMisuse) {
  handle = open();
  struct Inner {
    libusb_device_handle *h;
    int result = 99;  // not yet called
    static void LIBUSB_CALL cb(libusb_transfer *t) {
      auto *in = static_cast<Inner *>(t->user_data);
      unsigned char byte = 0;
      in->result = libusb_control_transfer(in->h, 0x40, 1, 0, 0, &byte, 1, 100);
    }
  } inner{handle};
  std::vector<uint8_t> buf(4);
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(t, handle, 0x82, buf.data(), 4, Inner::cb, &inner, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  model->push_in(0x82, {9});
  ASSERT_TRUE(pump([&] { return inner.result != 99; }));
  ASSERT_EQ(sim::bus().misuses().size(), 1u);
  EXPECT_NE(sim::bus().misuses()[0].find("inside a callback of its own context"), std::string::npos);
  libusb_free_transfer(t);
  sim::bus().reset();
}

// A surprise unplug ends the synchronous transfer in progress with an I/O error; the next
// one sees NO_DEVICE. The unplug comes only once the device has been asked for the data:
// before that the transfer is not in progress yet and would rightly see NO_DEVICE.
TEST_F(SimTest, UnplugEndsTheTransferInProgressWithAnIoError) {
  handle = open();
  std::mutex mu;
  std::condition_variable asked_cv;
  bool asked = false;
  model->on_in([&](uint8_t, std::span<uint8_t>, sim::Pipe) {
    {
      std::lock_guard lock(mu);
      asked = true;
    }
    asked_cv.notify_all();
    return sim::Reply::pending();
  });
  unsigned char b[4];
  int result = 0;
  std::thread waiting([&] {
    int moved = 0;
    result = libusb_bulk_transfer(handle, 0x81, b, 4, &moved, 10000);
  });
  {
    // The waiting thread must run to reach the device; the bound only keeps a broken bus
    // from hanging the test.
    std::unique_lock lock(mu);
    const bool reached = asked_cv.wait_for(lock, std::chrono::seconds(60), [&] { return asked; });
    if (!reached) {
      lock.unlock();
      sim::bus().leave(id);
      waiting.join();
      FAIL() << "the transfer never reached the device";
    }
  }
  ASSERT_TRUE(sim::bus().leave(id));
  waiting.join();
  EXPECT_EQ(result, LIBUSB_ERROR_IO);
  int moved = 0;
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x81, b, 4, &moved, 100), LIBUSB_ERROR_NO_DEVICE);
}

// A cancel that meets a transfer the device has answered races its completion: the transfer
// ends CANCELLED with its data, and the cancel answers 0 or NOT_FOUND (here in turn).
TEST_F(SimTest, CancelRacingACompletionEndsCancelledWithData) {
  handle = open();
  struct Pair {
    libusb_transfer *other = nullptr;
    int cancel = 1;
    static void LIBUSB_CALL first(libusb_transfer *t) {
      auto *p = static_cast<Pair *>(t->user_data);
      p->cancel = libusb_cancel_transfer(p->other);
    }
  };
  for (int expected : {0, int{LIBUSB_ERROR_NOT_FOUND}}) {
    SCOPED_TRACE(expected);
    Pair pair;
    std::vector<uint8_t> a(8), b(8);
    Completion done;
    libusb_transfer *ta = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(ta, handle, 0x82, a.data(), 8, Pair::first, &pair, 0);
    pair.other = bulk(handle, 0x82, b, &done);
    model->push_in(0x82, std::vector<uint8_t>(16, 7));  // both answered in one round
    ASSERT_EQ(libusb_submit_transfer(ta), 0);
    ASSERT_EQ(libusb_submit_transfer(pair.other), 0);
    ASSERT_TRUE(pump([&] { return done.calls > 0; }));
    EXPECT_EQ(pair.cancel, expected);
    EXPECT_EQ(done.status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(done.actual_length, 8);
    EXPECT_EQ(b[7], 7);
    libusb_free_transfer(ta);
    libusb_free_transfer(pair.other);
  }
}

// A bulk IN transfer ends only when full, at a short packet or at a zero-length packet:
// chunks of whole packets (1024 bytes at SuperSpeed) run on into the next chunk.
TEST_F(SimTest, BulkInEndsOnlyAtAShortOrZeroLengthPacket) {
  handle = open();
  std::vector<uint8_t> buf(4096);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  const struct {
    const char *name;
    std::vector<std::vector<uint8_t>> chunks;
    int length;
  } rows[] = {
      {"whole packets then a short one", {std::vector<uint8_t>(1024, 1), std::vector<uint8_t>(100, 2)}, 1124},
      {"whole packets then a zero-length one", {std::vector<uint8_t>(2048, 3), {}}, 2048},
      {"full", {std::vector<uint8_t>(3072, 4), std::vector<uint8_t>(1024, 5)}, 4096},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    c = Completion{};
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    for (const auto &chunk : row.chunks) {
      model->push_in(0x82, chunk);
      timeval tv{0, 20000};
      libusb_handle_events_timeout(ctx, &tv);  // each chunk on its own: the transfer waits between
    }
    ASSERT_TRUE(pump([&] { return c.calls > 0; }));
    EXPECT_EQ(c.actual_length, row.length);
  }
  libusb_free_transfer(t);
  // The synchronous read follows the same rule.
  model->push_in(0x82, std::vector<uint8_t>(1024, 6));
  model->push_in(0x82, std::vector<uint8_t>(10, 7));
  int moved = 0;
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf.data(), 4096, &moved, 1000), 0);
  EXPECT_EQ(moved, 1034);
}

TEST_F(SimTest, FreeingATransferInFlightIsAMisuse) {
  handle = open();
  std::vector<uint8_t> buf(4);
  Completion c;
  libusb_transfer *t = bulk(handle, 0x82, buf, &c);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  libusb_free_transfer(t);
  EXPECT_EQ(sim::bus().take_misuses().size(), 1u);
  EXPECT_EQ(sim::bus().stats().in_flight, 0u);
}

// --- Hot-plug ---------------------------------------------------------------------

struct Events {
  std::vector<std::pair<libusb_hotplug_event, uint16_t>> seen;
  libusb_context *ctx = nullptr;
  bool wrong_context = false;
  int answer = 0;
  static int LIBUSB_CALL cb(libusb_context *ctx, libusb_device *dev, libusb_hotplug_event event, void *user) {
    auto *e = static_cast<Events *>(user);
    libusb_device_descriptor d;
    libusb_get_device_descriptor(dev, &d);
    e->seen.push_back({event, d.idProduct});
    if (ctx != e->ctx) e->wrong_context = true;
    return e->answer;
  }
};

TEST_F(SimTest, HotplugEventsReachOnlyTheirContext) {
  libusb_context *other = nullptr;
  ASSERT_EQ(libusb_init(&other), 0);
  Events mine, theirs;
  mine.ctx = ctx;
  theirs.ctx = other;
  libusb_hotplug_callback_handle hm, ho;
  const int both = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
  ASSERT_EQ(libusb_hotplug_register_callback(ctx, both, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, Events::cb, &mine, &hm),
            0);
  ASSERT_EQ(libusb_hotplug_register_callback(other, both, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, Events::cb, &theirs, &ho),
            0);
  EXPECT_EQ(libusb_hotplug_get_user_data(ctx, hm), &mine);
  int second = sim::bus().add(simtest::camera_info(0x1619, 0x0201), nullptr);
  ASSERT_TRUE(sim::bus().leave(id));
  EXPECT_TRUE(mine.seen.empty());  // nothing outside event handling
  ASSERT_TRUE(pump([&] { return mine.seen.size() == 2; }));
  EXPECT_TRUE(theirs.seen.empty());  // the other context's events wait for its own handler
  EXPECT_EQ(mine.seen[0], std::make_pair(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, uint16_t{0x0201}));
  EXPECT_EQ(mine.seen[1], std::make_pair(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, uint16_t{0xC184}));
  timeval tv{0, 0};
  libusb_handle_events_timeout(other, &tv);
  EXPECT_EQ(theirs.seen.size(), 2u);
  EXPECT_FALSE(mine.wrong_context || theirs.wrong_context);

  // A device that returns gets a new device object and a new arrival.
  ASSERT_TRUE(sim::bus().arrive(id, 9));
  ASSERT_TRUE(pump([&] { return mine.seen.size() == 3; }));
  libusb_device *dev = device();
  EXPECT_EQ(libusb_get_device_address(dev), 9);
  libusb_unref_device(dev);

  libusb_hotplug_deregister_callback(ctx, hm);
  sim::bus().leave(second);
  libusb_handle_events_timeout(ctx, &tv);
  EXPECT_EQ(mine.seen.size(), 3u);
  libusb_exit(other);
}

// Catches a replug that gave the departed device object the new address: a leave handled
// after the device came back named the place the device now is, not the one it left.
TEST_F(SimTest, AReplugIsANewDeviceAndTheDepartedOneKeepsItsAddress) {
  struct Places {
    std::vector<std::pair<libusb_hotplug_event, int>> seen;  // event, address
    static int LIBUSB_CALL cb(libusb_context *, libusb_device *dev, libusb_hotplug_event event, void *user) {
      static_cast<Places *>(user)->seen.push_back({event, libusb_get_device_address(dev)});
      return 0;
    }
  } places;
  libusb_device *before = device();
  ASSERT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                             0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, Places::cb, &places, nullptr),
            0);
  ASSERT_TRUE(sim::bus().leave(id));
  ASSERT_TRUE(sim::bus().arrive(id, 9));
  // Both events handled after the replug, in their order.
  ASSERT_TRUE(pump([&] { return places.seen.size() == 2; }));
  EXPECT_EQ(places.seen[0], std::make_pair(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 7));
  EXPECT_EQ(places.seen[1], std::make_pair(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 9));
  libusb_device *after = device();
  EXPECT_NE(after, before);
  EXPECT_EQ(libusb_get_device_address(before), 7);
  EXPECT_EQ(libusb_get_device_address(after), 9);
  EXPECT_EQ(libusb_get_bus_number(before), libusb_get_bus_number(after));
  EXPECT_EQ(libusb_get_port_number(before), libusb_get_port_number(after));
  libusb_unref_device(after);
  libusb_unref_device(before);
}

TEST_F(SimTest, HotplugFiltersEnumerationAndDeregistration) {
  Events any, only_c184, by_answer;
  any.ctx = only_c184.ctx = by_answer.ctx = ctx;
  by_answer.answer = 1;  // deregisters itself after the first event
  ASSERT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, Events::cb, &any, nullptr),
            0);
  EXPECT_EQ(any.seen.size(), 1u);  // the attached device, on the registering thread
  ASSERT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE, 0x1618,
                                             0xC184, LIBUSB_HOTPLUG_MATCH_ANY, Events::cb, &only_c184, nullptr),
            0);
  EXPECT_TRUE(only_c184.seen.empty());  // enumeration announces arrivals only
  ASSERT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, Events::cb,
                                             &by_answer, nullptr),
            0);
  sim::bus().add(simtest::camera_info(0x1618, 0x0202), nullptr);
  sim::bus().add(simtest::camera_info(0x1618, 0x0203), nullptr);
  sim::bus().leave(id);
  ASSERT_TRUE(pump([&] { return any.seen.size() == 3 && only_c184.seen.size() == 1; }));
  EXPECT_EQ(by_answer.seen.size(), 1u);
  EXPECT_EQ(libusb_hotplug_register_callback(ctx, 0, 0, -1, -1, -1, Events::cb, &any, nullptr),
            LIBUSB_ERROR_INVALID_PARAM);
  sim::bus().set_hotplug_supported(false);
  EXPECT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, -1, -1, -1, Events::cb, &any,
                                             nullptr),
            LIBUSB_ERROR_NOT_SUPPORTED);
}

}  // namespace
