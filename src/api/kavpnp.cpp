// The hot-plug listener and the device-in notice.
//
// For now the listener thread ends at once and no device-in callback can be registered:
// the listener proper (callbacks on the hot-plug context, the arrival scan and the
// leave release) comes with the hot-plug events. The thread is already kept, so that
// the forced release can stop it before it ends the listener's context.
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/kavdevice.h"
#include "api/kavlog.h"

namespace {

std::mutex listener_mutex;
// Kept on the heap and never destroyed: when the process exits without a forced release
// the listener is still running, and a running std::thread must not be destroyed.
std::thread *listener = nullptr;

// The listener thread body.
void StartPnpEventListener() {}

}  // namespace

bool kavrin_start_pnp_listener() {
  std::lock_guard<std::mutex> lock(listener_mutex);
  if (listener != nullptr) return true;
  try {
    listener = new std::thread(StartPnpEventListener);
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

void StopPnpEventListener() {
  std::lock_guard<std::mutex> lock(listener_mutex);
  if (listener == nullptr) return;
  if (listener->joinable()) listener->join();
  delete listener;
  listener = nullptr;
}

void call_pnp_event_device_in_all_list() { OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent.in | Do Nothing"); }
