// Frames as tests check them: self-checking frames for the frame path's thread tests, a
// delivered frame with its sizes and sample checks, a live reader that races shape changes and
// checks every frame it gets, and test access to the frame queue.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camera/kavsample.h"
#include "core/kavlog.h"
#include "core/unlockimagequeue.h"
#include "kavrin.h"
#include "sim/device/pixels.h"
#include "support/test_env.h"

namespace kavtest {

// ---- Self-checking frames ----
// A frame carries its sequence number in its first 4 bytes and bytes derived from it after
// (row `seq` of the shared pixel function, which no shift of a frame or of another frame
// repeats), so a lost, repeated or torn frame shows.
inline void FillSeqFrame(uint8_t *frame, uint32_t length, uint32_t seq) {
  std::memcpy(frame, &seq, 4);
  for (uint32_t i = 4; i < length; ++i) frame[i] = sim::Pixel8(seq, i);
}

// The sequence number, or -1 when the frame is torn.
inline int64_t CheckSeqFrame(const uint8_t *frame, uint32_t length) {
  uint32_t seq;
  std::memcpy(&seq, frame, 4);
  for (uint32_t i = 4; i < length; ++i)
    if (frame[i] != sim::Pixel8(seq, i)) return -1;
  return seq;
}

// ---- A delivered frame ----
// A cleared frame buffer from calloc. Cameras announce tens of MB per frame; the fresh pages of
// so large a block are zero already, where a vector would clear them by hand on every frame
// (most of a test's time under the sanitizers on a loaded machine).
class FrameBuffer {
 public:
  // `bytes` bytes of `fill`.
  void assign(size_t bytes, uint8_t fill) {
    data_.reset(static_cast<uint8_t *>(std::calloc(bytes ? bytes : 1, 1)));
    size_ = data_ ? bytes : 0;
    if (fill != 0) std::memset(data_.get(), fill, size_);
  }
  // `bytes` bytes, the first ones kept, the new ones zero.
  void resize(size_t bytes) {
    FrameBuffer grown;
    grown.assign(bytes, 0);
    if (data_) std::memcpy(grown.data(), data_.get(), std::min(size_, grown.size_));
    *this = std::move(grown);
  }
  uint8_t *data() { return data_.get(); }
  const uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }
  uint8_t &operator[](size_t i) { return data_.get()[i]; }
  uint8_t operator[](size_t i) const { return data_.get()[i]; }

 private:
  struct Free {
    void operator()(uint8_t *p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// A frame read with its answer and sizes, its 16-bit samples in host order.
struct Frame {
  uint32_t result = KAVRIN_ERROR;
  uint32_t width = 0, height = 0, bits = 0, channels = 0;
  FrameBuffer data;
  uint16_t at(uint32_t row, uint32_t column) const {
    return kavimage::LoadSample<uint16_t>(data.data(), size_t{row} * width + column);
  }
};

// Whether every sample of `f` equals expected(row, column); names the first that does not.
template <class Expected>
::testing::AssertionResult SamplesAre(const Frame &f, Expected expected) {
  for (uint32_t r = 0; r < f.height; ++r)
    for (uint32_t c = 0; c < f.width; ++c)
      if (f.at(r, c) != expected(r, c))
        return ::testing::AssertionFailure() << "sample (" << r << ", " << c << ") is " << f.at(r, c) << ", not "
                                             << expected(r, c);
  return ::testing::AssertionSuccess();
}

// ---- Live frames read while their shape changes ----
// A camera's live frames read on one thread while another changes the shape of its frames:
// the reader polls GetKAVRINLiveFrame into a buffer filled with a canary byte and larger
// than any frame the test's shapes can have, and checks every delivered frame against the
// image its reported sizes must hold and the canary behind the reported length.
//
//   kavtest::LiveRace race(handle, {{{64, 32, 8, 1}, kavtest::LiveRace::Is(Expected8(...).bytes)}, ...});
//   race.Start();
//   for (...) { SetKAVRINResolution(...); race.AwaitFrames(race.Delivered() + 1); }
//   race.Stop();
//   EXPECT_EQ(race.Faults(), std::vector<std::string>{});
//
// MidReadChange puts a change in the middle of one live frame read: once the read has taken
// its frame from the queue and before it copies it out (the moment it logs a given line); it
// also waits for a read made under the settings of the moment.
// The sizes a live frame is reported with.
struct FrameShape {
  uint32_t width = 0, height = 0, bits = 0, channels = 0;
  uint64_t bytes() const { return uint64_t{width} * height * bits / 8 * channels; }
  bool operator<(const FrameShape &o) const {
    return std::tie(width, height, bits, channels) < std::tie(o.width, o.height, o.bits, o.channels);
  }
  friend std::ostream &operator<<(std::ostream &os, const FrameShape &s) {
    return os << s.width << " x " << s.height << " x " << s.bits << " bits x " << s.channels;
  }
};

class LiveRace {
 public:
  static constexpr uint8_t kCanary = 0xA5;
  // Whether the bytes of a frame (as long as its shape says) are what the camera sent for the
  // `n`-th delivered frame (from 0).
  using Check = std::function<bool(const uint8_t *frame, uint64_t n)>;
  // The check of a frame that is always the same image.
  static Check Is(std::vector<uint8_t> image) {
    return [image = std::move(image)](const uint8_t *frame, uint64_t) {
      return std::equal(image.begin(), image.end(), frame);
    };
  }

  // `shapes`: the shapes the camera may deliver, each with the check of its frames.
  LiveRace(void *handle, std::map<FrameShape, Check> shapes) : handle_(handle), shapes_(std::move(shapes)) {
    uint64_t largest = 0;
    for (const auto &[shape, check] : shapes_) largest = std::max(largest, shape.bytes());
    // Twice the largest frame: room for a frame of one shape written whole under another.
    buffer_.assign(2 * largest + 4096, kCanary);
  }
  ~LiveRace() { Stop(); }
  LiveRace(const LiveRace &) = delete;
  LiveRace &operator=(const LiveRace &) = delete;

  void Start() {
    reader_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  uint64_t Delivered() const { return delivered_; }
  // Waits (bounded, in real time) until `n` frames were delivered in all.
  bool AwaitFrames(uint64_t n) const {
    return WaitUntil([&] { return delivered_ >= n; }, 20000);
  }
  // Frames delivered per shape.
  std::map<FrameShape, uint64_t> Counts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return counts_;
  }
  uint64_t Count(const FrameShape &shape) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = counts_.find(shape);
    return it == counts_.end() ? 0 : it->second;
  }
  // Waits (bounded, in real time) until one more frame of `shape` than now was delivered: a
  // frame of a shape just set, which a read that ran under the shape before cannot give.
  bool AwaitNext(const FrameShape &shape) const {
    const uint64_t n = Count(shape) + 1;
    return WaitUntil([&] { return Count(shape) >= n; }, 20000);
  }
  // What was wrong with delivered frames (the first few).
  std::vector<std::string> Faults() const {
    std::lock_guard<std::mutex> lock(mu_);
    return faults_;
  }

 private:
  void Run() {
    while (!stop_) {
      FrameShape s;
      // The whole buffer is the canary again before every read, so that only this read's
      // writes show.
      std::fill(buffer_.begin(), buffer_.end(), kCanary);
      if (GetKAVRINLiveFrame(handle_, &s.width, &s.height, &s.bits, &s.channels, buffer_.data()) != 0) {
        std::this_thread::yield();
        continue;
      }
      Inspect(s);
      ++delivered_;
    }
  }

  void Inspect(const FrameShape &s) {
    std::ostringstream fault;
    fault << "frame " << delivered_ << " reported as " << s;
    bool wrong = false;
    const auto want = shapes_.find(s);
    const uint64_t length = s.bytes();
    if (want == shapes_.end()) {
      fault << ", a shape none of the camera's frames has;";
      wrong = true;
    } else if (!want->second(buffer_.data(), delivered_)) {
      fault << " does not hold what the camera sent for it;";
      wrong = true;
    }
    const auto end = buffer_.begin() + static_cast<long>(std::min<uint64_t>(length, buffer_.size()));
    const auto past = std::find_if(end, buffer_.end(), [](uint8_t b) { return b != kCanary; });
    if (past != buffer_.end()) {
      fault << " (" << length << " bytes) wrote byte " << (past - buffer_.begin());
      wrong = true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ++counts_[s];
    if (wrong && faults_.size() < 5) faults_.push_back(fault.str());
  }

  void *handle_;
  const std::map<FrameShape, Check> shapes_;
  std::vector<uint8_t> buffer_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> delivered_{0};
  mutable std::mutex mu_;
  std::map<FrameShape, uint64_t> counts_;
  std::vector<std::string> faults_;
};

// Runs changes of the frames' shape on the caller's thread while a live frame read of another
// thread (a LiveRace's) stands at the log line that begins with `marker`: the read waits
// there until the change is over, or, when the change waits for the read (as it must), for a
// grace of 100 ms, after which the read goes on and the change follows it. The change's call
// returns once the read has gone on from there, so that no later change overtakes it. A read
// that took the change's geometry for its copy, or its report, shows in the frame it delivers.
class MidReadChange {
 public:
  explicit MidReadChange(std::string marker) : state_(std::make_shared<State>()) {
    state_->marker = std::move(marker);
    std::shared_ptr<State> state = state_;
    SetDebugLogFunction([state](const std::string &line) { state->Reached(line); });
  }
  ~MidReadChange() { SetDebugLogFunction(nullptr); }
  MidReadChange(const MidReadChange &) = delete;
  MidReadChange &operator=(const MidReadChange &) = delete;

  // Waits (bounded) for a read to reach the marker and runs `change` there: its answer, or
  // KAVRIN_ERROR - 1 when no read came.
  uint32_t Run(const std::function<uint32_t()> &change) {
    State &s = *state_;
    std::unique_lock<std::mutex> lock(s.mu);
    s.armed = true;
    s.done = false;
    if (!s.cv.wait_for(lock, kBound, [&] { return !s.armed; })) {
      s.armed = false;
      return KAVRIN_ERROR - 1;
    }
    lock.unlock();
    const uint32_t answer = change();
    lock.lock();
    s.done = true;
    s.cv.notify_all();
    s.cv.wait_for(lock, kBound, [&] { return !s.holding; });
    return answer;
  }

  // Waits (bounded) until some thread logs a line that begins with `line` from now on: a
  // read that ran under the settings of now. False when none came.
  bool AwaitLine(std::string line) {
    State &s = *state_;
    std::unique_lock<std::mutex> lock(s.mu);
    s.awaited = std::move(line);
    const bool seen = s.cv.wait_for(lock, kBound, [&] { return s.awaited.empty(); });
    s.awaited.clear();
    return seen;
  }

 private:
  static constexpr std::chrono::seconds kBound{20};
  struct State {
    std::string marker, awaited;
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false, done = false, holding = false;

    void Reached(const std::string &line) {
      std::unique_lock<std::mutex> lock(mu);
      if (!awaited.empty() && line.compare(0, awaited.size(), awaited) == 0) {
        awaited.clear();
        cv.notify_all();
      }
      if (!armed || line.compare(0, marker.size(), marker) != 0) return;
      armed = false;
      holding = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
      holding = false;
      cv.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};

// ---- The frame queue ----
// Its counters, so that tests can start them near their wrap instead of pushing 4 GiB through
// the queue, and how much of its storage is resident.
// Bytes of [data, data + length) that the process holds resident (whole pages), as the
// system's page tables tell it; SIZE_MAX when they cannot be read.
inline size_t ResidentBytes(const void *data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(data) + length;
  std::vector<unsigned char> pages((end - first + page - 1) / page);
  if (mincore(reinterpret_cast<void *>(first), end - first, pages.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char p : pages) resident += (p & 1) ? page : 0;
  return resident;
}

}  // namespace kavtest

struct UnlockImageQueueProbe {
  static void SetCounters(UnlockImageQueue &q, uint32_t in, uint32_t out) {
    q.m_in.store(in);
    q.m_out.store(out);
  }
  static uint32_t In(const UnlockImageQueue &q) { return q.m_in.load(); }
  static uint32_t Out(const UnlockImageQueue &q) { return q.m_out.load(); }
  // Bytes of the queue's storage that the process holds resident.
  static size_t ResidentBytes(const UnlockImageQueue &q);
};

inline size_t UnlockImageQueueProbe::ResidentBytes(const UnlockImageQueue &q) {
  return kavtest::ResidentBytes(q.m_pBuffer, q.m_nsize);
}
