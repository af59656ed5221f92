// The simulated bus under the threads the SDK runs: reader threads handling events on
// the main context while API threads submit and cancel, and a hot-plug listener
// handling events on a second context.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/bus/sim_test_util.h"

namespace {

using namespace std::chrono_literals;
using simtest::SimTest;

// Handles events on a context until stopped, as the SDK's reader thread does.
class EventThread {
 public:
  explicit EventThread(libusb_context *ctx, int timeout_s = 1) : ctx_(ctx) {
    thread_ = std::thread([this, timeout_s] {
      while (run_) {
        timeval tv{timeout_s, 0};
        libusb_handle_events_timeout(ctx_, &tv);
        ++rounds_;
      }
    });
  }
  ~EventThread() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    run_ = false;
    libusb_interrupt_event_handler(ctx_);
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }
  int rounds() const { return rounds_; }

 private:
  libusb_context *ctx_;
  std::atomic<bool> run_{true};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct ThreadedCompletion {
  std::atomic<int> calls{0};
  std::atomic<int> status{-1};
  std::atomic<bool> on_reader{false};
  std::thread::id reader;
  static void LIBUSB_CALL callback(libusb_transfer *t) {
    auto *c = static_cast<ThreadedCompletion *>(t->user_data);
    c->status = t->status;
    c->on_reader = std::this_thread::get_id() == c->reader;
    ++c->calls;
  }
};

// A cancel must wake a reader blocked in event handling at once, not after its time-out.
TEST_F(SimTest, CancelWakesTheReaderBlockedInEventHandling) {
  handle = open();
  std::vector<uint8_t> buf(64);
  ThreadedCompletion c;
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(t, handle, 0x82, buf.data(), 64, ThreadedCompletion::callback, &c, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    c.reader = std::this_thread::get_id();
    timeval tv{60, 0};
    libusb_handle_events_timeout(ctx, &tv);
    returned = true;
  });
  std::this_thread::sleep_for(20ms);  // let the reader block
  EXPECT_FALSE(returned.load());
  ASSERT_EQ(libusb_cancel_transfer(t), 0);
  EXPECT_TRUE(wait_for([&] { return returned.load(); }, 30s));
  reader.join();
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.status, LIBUSB_TRANSFER_CANCELLED);
  EXPECT_TRUE(c.on_reader);
  libusb_free_transfer(t);
}

// Readers stream while the API thread submits and cancels; every transfer ends once,
// on a thread handling events, and callbacks never overlap.
TEST_F(SimTest, ReadersStreamWhileApiThreadSubmitsAndCancels) {
  handle = open();
  sim::bus().set_log_limit(0);
  constexpr int kCount = 256, kSize = 4096;
  struct Shared {
    std::atomic<int> ended{0}, completed{0}, inside{0}, overlaps{0};
    std::atomic<bool> live{true};
    std::vector<uint8_t> received;  // only touched by callbacks, which never overlap
  } shared;
  struct Cb {
    static void LIBUSB_CALL on(libusb_transfer *t) {
      auto *s = static_cast<Shared *>(t->user_data);
      if (s->inside.fetch_add(1) != 0) ++s->overlaps;
      // A cancel that races a completion ends the transfer CANCELLED with its data.
      if (t->status == LIBUSB_TRANSFER_CANCELLED)
        s->received.insert(s->received.end(), t->buffer, t->buffer + t->actual_length);
      if (t->status == LIBUSB_TRANSFER_COMPLETED) {
        ++s->completed;
        s->received.insert(s->received.end(), t->buffer, t->buffer + t->actual_length);
        if (s->live && libusb_submit_transfer(t) == 0) {
          --s->inside;
          return;
        }
      }
      ++s->ended;
      --s->inside;
    }
  };
  std::vector<uint8_t> memory(static_cast<size_t>(kCount) * kSize);
  std::vector<libusb_transfer *> ts;
  for (int i = 0; i < kCount; ++i) {
    libusb_transfer *t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, handle, 0x82, memory.data() + static_cast<size_t>(i) * kSize, kSize, Cb::on,
                              &shared, 0);
    ts.push_back(t);
  }
  EventThread r1(ctx), r2(ctx);
  for (auto *t : ts) ASSERT_EQ(libusb_submit_transfer(t), 0);
  std::vector<uint8_t> expected = simtest::bytes_of(3, 3u * kCount * kSize);
  std::thread producer([&] {
    for (size_t pos = 0; pos < expected.size(); pos += 3000)
      model->push_in(0x82, std::vector<uint8_t>(expected.begin() + static_cast<long>(pos),
                                                expected.begin() + static_cast<long>(std::min(pos + 3000, expected.size()))));
  });
  producer.join();
  ASSERT_TRUE(wait_for([&] { return model->queued_in(0x82) == 0; }));
  shared.live = false;
  // A callback that read `live` before it turned false resubmits after a cancel pass has
  // gone by; cancel again until every transfer has ended (a cancel of one that is not in
  // flight answers NOT_FOUND).
  ASSERT_TRUE(wait_for([&] {
    for (auto *t : ts) libusb_cancel_transfer(t);
    return shared.ended == kCount;
  }));
  r1.stop();
  r2.stop();
  EXPECT_EQ(shared.overlaps, 0);
  EXPECT_TRUE(shared.received == expected);
  EXPECT_EQ(sim::bus().stats().in_flight, 0u);
  for (auto *t : ts) libusb_free_transfer(t);
}

// The hot-plug listener handles its own context on its own thread; a camera's reader
// on the main context never sees those callbacks, and the listener never sees transfers.
TEST_F(SimTest, HotplugListenerOnItsOwnContext) {
  libusb_context *hp = nullptr;
  ASSERT_EQ(libusb_init(&hp), 0);
  struct Seen {
    std::atomic<int> arrived{0}, left{0};
    std::atomic<bool> wrong_thread{false};
    std::thread::id listener;
    static int LIBUSB_CALL cb(libusb_context *, libusb_device *, libusb_hotplug_event e, void *user) {
      auto *s = static_cast<Seen *>(user);
      if (std::this_thread::get_id() != s->listener) s->wrong_thread = true;
      ++(e == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? s->arrived : s->left);
      return 0;
    }
  } seen, main_seen;
  ASSERT_EQ(libusb_hotplug_register_callback(hp, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                             0, -1, -1, -1, Seen::cb, &seen, nullptr),
            0);
  ASSERT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, -1, -1, -1, Seen::cb,
                                             &main_seen, nullptr),
            0);
  std::atomic<bool> run{true};
  std::thread listener([&] {
    while (run) libusb_handle_events(hp);
  });
  seen.listener = listener.get_id();
  handle = open();
  std::vector<uint8_t> buf(16);
  ThreadedCompletion c;
  EventThread reader(ctx);
  c.reader = reader.id();
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(t, handle, 0x82, buf.data(), 16, ThreadedCompletion::callback, &c, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);

  int other = sim::bus().add(simtest::camera_info(0x1619, 1), nullptr);
  ASSERT_TRUE(wait_for([&] { return seen.arrived == 1; }));
  model->push_in(0x82, std::vector<uint8_t>(16, 5));
  ASSERT_TRUE(wait_for([&] { return c.calls == 1; }));
  EXPECT_TRUE(c.on_reader);
  sim::bus().leave(other);
  ASSERT_TRUE(wait_for([&] { return seen.left == 1; }));
  EXPECT_FALSE(seen.wrong_thread.load());
  // The main context's arrival callback ran on the reader, the only thread handling it.
  ASSERT_TRUE(wait_for([&] { return main_seen.arrived == 1; }));

  run = false;
  libusb_interrupt_event_handler(hp);
  listener.join();
  reader.stop();
  libusb_free_transfer(t);
  libusb_exit(hp);
}

// A synchronous read waits for data that another thread scripts later.
TEST_F(SimTest, SynchronousReadWaitsForDataFromAnotherThread) {
  handle = open();
  std::thread pusher([&] {
    std::this_thread::sleep_for(20ms);
    model->push_in(0x83, {1, 2, 3});
  });
  unsigned char buf[8];
  int n = 0;
  EXPECT_EQ(libusb_interrupt_transfer(handle, 0x83, buf, 8, &n, 0), 0);
  EXPECT_EQ(n, 3);
  pusher.join();
}

// A device that leaves while a synchronous read waits ends that read, the transfer in
// progress, with an I/O error (as a surprise unplug does on a real bus).
TEST_F(SimTest, LeaveEndsAWaitingSynchronousRead) {
  handle = open();
  std::thread leaver([&] {
    std::this_thread::sleep_for(20ms);
    sim::bus().leave(id);
  });
  unsigned char buf[8];
  int n = -1;
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf, 8, &n, 0), LIBUSB_ERROR_IO);
  EXPECT_EQ(n, 0);
  leaver.join();
}

// A thread that waits for its own transfer while another thread handles events gets
// woken when that transfer completes.
TEST_F(SimTest, WaiterReturnsWhenAnotherThreadDelivers) {
  handle = open();
  EventThread reader(ctx);
  std::atomic<int> completed{0};
  struct Flag {
    static void LIBUSB_CALL done(libusb_transfer *t) { static_cast<std::atomic<int> *>(t->user_data)->store(1); }
  };
  unsigned char b[1];
  libusb_transfer *t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(t, handle, 0x01, b, 1, Flag::done, &completed, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  int seen = 0;
  for (int i = 0; i < 100 && !seen; ++i) {
    timeval tv{1, 0};
    libusb_handle_events_timeout_completed(ctx, &tv, &seen);
    seen = completed.load();
  }
  EXPECT_EQ(seen, 1);
  reader.stop();
  libusb_free_transfer(t);
}

}  // namespace
