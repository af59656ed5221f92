// The slots' ring locks and what every live source does unless it says otherwise.
#include "transport/livesource.h"

#include "core/kavdevice.h"
#include "core/kavtime.h"

namespace {

std::mutex ring_locks[KAVRIN_DEVICE_SLOTS];

constexpr uint64_t kPollMs = 10;  // hand-over polls of the start and stop

// A connection type without a live stream: the reader starts and ends at once.
class Idle final : public LiveSource {
 public:
  bool Start(uint32_t, void *) override { return true; }
  void Abandon(uint32_t) override {}
  void Read(uint32_t) override {}
};

}  // namespace

std::mutex &LiveRingLock(uint32_t index) { return ring_locks[index % KAVRIN_DEVICE_SLOTS]; }

bool WaitCleared(const std::atomic<uint8_t> &flag, uint64_t boundMs) {
  return kavtime::await_ms(boundMs, kPollMs, [&] { return flag == 0; });
}

bool LiveSource::Prepare(void *) { return true; }

void LiveSource::Settle(uint32_t, uint64_t) {}

int32_t LiveSource::Failure(uint32_t, bool *first) {
  if (first != nullptr) *first = false;
  return 0;
}

bool LiveSource::Clear(void *) { return true; }

void LiveSource::ForgetFailure(uint32_t) {}

void LiveSource::Wake(uint32_t) {}

bool LiveSource::Finish(uint32_t, bool) { return true; }

LiveSource &NoLiveSource() {
  static Idle source;
  return source;
}
