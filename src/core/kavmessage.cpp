#include "core/kavmessage.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/kavlog.h"

std::atomic<KAVRIN_MSG_CALLBACK> callback_message{nullptr};

std::optional<uint32_t> kavrin_send_message(void *handle, long code, char *id, void *data) {
  KAVRIN_MSG_CALLBACK callback = callback_message.load();
  if (callback == nullptr) return std::nullopt;
  return static_cast<uint32_t>(callback(handle, code, id, data));
}

std::atomic<KAVRIN_ERROR_EVENT> callback_transfer_event_error{nullptr};

namespace {

// Calls `callback`, read once for this event by whoever raised it, with its log line.
void CallTransferError(KAVRIN_ERROR_EVENT callback) {
  if (callback == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent.error| Do Nothing");
    return;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent.error| Calling");
  callback();
}

}  // namespace

void call_transfer_event_error() { CallTransferError(callback_transfer_event_error.load()); }

// ---- The message thread ---------------------------------------------------------------------
//
// One queue and one thread for the process. The thread takes a message off the queue, lets go
// of the queue's lock and delivers it; so a callback may post again, call the library, close
// cameras (whose closes wait for their own threads and uses, never for this thread) or ask for
// the stop. The raising side only appends under the queue's lock, which is held for nothing else.
//
// The raising side reads the registered callback once and the message carries what it read:
// whether a callback runs for the event, and on which thread, is decided by that one read, so a
// registration made meanwhile never moves the call onto the raising thread (one of the camera's
// own, which its close joins).
//
// The queue is bounded by what waits in it, not by how often an event is raised: a message
// identical to one still waiting (same callback, code, handle and identifier) is not queued
// again. A lost camera is reported by every request that meets the loss, from as many threads
// as call it, until its departure is handled (which may be late, or never where the platform
// reports no hot-plug); the queue holds one report of it. A loss met again after that report was
// taken off the queue is reported again.

namespace {

constexpr size_t kIdLen = 64;  // a slot's identifier, NUL included

struct Posted {
  // The callback read when the event was raised: the transfer-error callback, else the
  // message callback.
  KAVRIN_ERROR_EVENT transfer_error = nullptr;
  KAVRIN_MSG_CALLBACK message = nullptr;
  void *handle = nullptr;
  long code = 0;
  bool has_id = false;
  char id[kIdLen] = {};

  bool operator==(const Posted &other) const {
    return transfer_error == other.transfer_error && message == other.message && handle == other.handle &&
           code == other.code && has_id == other.has_id && strncmp(id, other.id, kIdLen) == 0;
  }
};

struct Messages {
  std::mutex mutex;
  std::condition_variable wake;  // a message queued, or the stop asked
  std::deque<Posted> queue;
  bool delivering = false;
  bool stop = false;
  bool joining = false;  // a stop waits for the thread: the thread leaves its object to it
  std::mutex stopping;   // one stop at a time joins the thread
  // Null while no thread runs. Kept on the heap: a process that ends without the release ends
  // with the thread waiting, and a running std::thread must not be destroyed.
  std::thread *thread = nullptr;
};

// Never destroyed, for the same reason: the thread may wait on it while the process ends.
Messages &messages() {
  static Messages *m = new Messages;
  return *m;
}

void Deliver(Posted &m) {
  try {
    if (m.transfer_error != nullptr) {
      CallTransferError(m.transfer_error);
    } else {
      m.message(m.handle, m.code, m.has_id ? m.id : nullptr, nullptr);
    }
  } catch (...) {
    // A C++ callback that throws must not end the process's message delivery.
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|message| the callback of message %ld threw", m.code);
  }
}

void DeliverUntilStopped() {
  Messages &s = messages();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return !s.queue.empty() || s.stop; });
    if (s.queue.empty()) break;  // stopped, and everything queued before is delivered
    Posted m = s.queue.front();
    s.queue.pop_front();
    s.delivering = true;
    lock.unlock();
    Deliver(m);
    lock.lock();
    s.delivering = false;
  }
  // A stop asked from a callback on this thread only: nobody joins it, it lets go of itself.
  if (!s.joining && s.thread != nullptr && s.thread->get_id() == std::this_thread::get_id()) {
    s.thread->detach();
    delete s.thread;
    s.thread = nullptr;
    s.stop = false;
  }
}

// Starts the thread when none runs; with the queue's lock held. False when it cannot start.
bool Started(Messages &s) {
  if (s.thread != nullptr) return true;
  try {
    s.thread = new std::thread(DeliverUntilStopped);
    return true;
  } catch (...) {  // no thread, or no memory for it
    return false;
  }
}

// Queues `m` for the thread, unless the same message still waits; with the queue's lock held.
void Queue(Messages &s, const Posted &m) {
  for (const Posted &waiting : s.queue) {
    if (waiting == m) return;
  }
  s.queue.push_back(m);
  if (!Started(s)) {
    s.queue.pop_back();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|message| no message thread, message %ld dropped", m.code);
    return;
  }
  s.wake.notify_one();
}

}  // namespace

void kavrin_post_message(void *handle, long code, const char *id) {
  Posted m;
  m.message = callback_message.load();
  if (m.message == nullptr) return;
  m.handle = handle;
  m.code = code;
  if (id != nullptr) {
    m.has_id = true;
    memcpy(m.id, id, strnlen(id, kIdLen - 1));
  }
  Messages &s = messages();
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue(s, m);
}

void post_transfer_event_error() {
  Posted m;
  m.transfer_error = callback_transfer_event_error.load();
  if (m.transfer_error == nullptr) {
    CallTransferError(nullptr);  // only its line, here: no callback runs for this event
    return;
  }
  Messages &s = messages();
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue(s, m);
}

size_t kavrin_messages_waiting() {
  Messages &s = messages();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.queue.size();
}

bool kavrin_messages_idle() {
  Messages &s = messages();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.queue.empty() && !s.delivering;
}

bool kavrin_on_message_thread() {
  Messages &s = messages();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.thread != nullptr && s.thread->get_id() == std::this_thread::get_id();
}

void kavrin_stop_messages() {
  Messages &s = messages();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.thread == nullptr) return;
    // From a callback: the thread ends once the callback has returned.
    if (s.thread->get_id() == std::this_thread::get_id()) {
      s.stop = true;
      return;
    }
  }
  std::lock_guard<std::mutex> stopping(s.stopping);
  std::thread *thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.thread == nullptr) return;  // ended meanwhile
    s.stop = true;
    s.joining = true;
    s.wake.notify_one();
    thread = s.thread;
  }
  thread->join();
  std::lock_guard<std::mutex> lock(s.mutex);
  delete thread;
  s.thread = nullptr;
  s.stop = false;
  s.joining = false;
  // Queued after the thread had found the queue empty: a thread of its own delivers it.
  if (!s.queue.empty() && !Started(s)) s.queue.clear();
}
