/*
 * Sends one set of register writes early in a long exposure and a second set near its end. Start
 * launches Run on the camera's exposure thread; Run sleeps in Pause and sends both sets through
 * Writes. Stop and the destructor set flagquit before waking the pause, so the run finds the flag
 * when it checks again. Starting and joining happen under lock_, which Run must not take, or a
 * join would deadlock.
 */
#include "usb3/kavdarkthread.h"

#include <algorithm>

#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"

KAVDARKTHREAD::KAVDARKTHREAD(KAVBASE &cam, const kavdark::Row &row) : cam_(cam), row_(row) {}

KAVDARKTHREAD::~KAVDARKTHREAD() {
  // The run uses the camera object: it must have ended before the object goes.
  cam_.flagquit = 1;
  wake_.wake();
  // There is no handle here to poll the slot with, so the join alone waits out the restore writes.
  std::lock_guard<std::mutex> lock(lock_);
  if (cam_.exposurethread.joinable()) cam_.exposurethread.join();
}

void KAVDARKTHREAD::Start(void *handle) {
  std::lock_guard<std::mutex> lock(lock_);
  cam_.StartExposureThread(
      handle, [this] { wake_.reset(); }, [this, handle] { Run(handle); }, row_.file,
      "\n Thread created successfully...\n", "\nCan't create thread");
}

void KAVDARKTHREAD::Stop(void *handle, const char *op) {
  cam_.flagquit = 1;
  wake_.wake();
  const uint32_t index = kavrin_handle2index(handle);
  // Polled before lock_ is taken. An unknown handle skips the poll, and after a timeout the join
  // below still blocks until the thread ends.
  if (index != KAVRIN_NO_INDEX &&
      !kavtime::await_ms(kStopWaitMs, kStopPollMs, [index] { return cydev[index].isExpThreadRunning == 0; }))
    OutputDebugPrintf(4, "KAVRIN|%s|%s|exposure thread still running after %d ms, going on", row_.file, op,
                      int(kStopWaitMs));
  std::lock_guard<std::mutex> lock(lock_);
  if (cam_.exposurethread.joinable()) cam_.exposurethread.join();
}

bool KAVDARKTHREAD::Pause(uint32_t index, int64_t ms) {
  const auto ended = [&] { return cam_.flagquit != 0 || cydev[index].CameraStatus == CAMERA_LOSE; };
  if (ended()) return false;
  // A zero or negative time skips the wait, leaving the end conditions to decide.
  if (ms > 0 && !kavtime::wait_ms(uint64_t(ms), wake_)) return false;
  return !ended();
}

void KAVDARKTHREAD::Writes(void *handle, std::span<const kavdark::Write> writes) {
  // Not checked: a failed write changes nothing of what the thread does next.
  for (const kavdark::Write &w : writes) {
    if (w.ampv && !auto_ampv) continue;
    if (w.bus == kavdark::Bus::Sensor)
      cam_.WriteMorskCMOS(handle, w.reg, w.value);
    else
      cam_.WriteMorskFPGA(handle, w.reg, w.value);
  }
}

void KAVDARKTHREAD::Run(void *handle) {
  const char *file = row_.file;
  OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTime|ThreadCountExposureTime start", file);
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return;  // the start claimed no slot for it
  const int64_t t0 = int64_t(kavtime::steady_ms());
  const double exposure = cam_.camtime;  // read once: a later change moves nothing
  const int64_t total = int64_t(exposure / 1000);
  int64_t t1 = t0;
  bool entered = false;
  if (exposure > row_.threshold_us) {
    OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTime|long exposure, settle %d ms", file, int(row_.settle_ms));
    // A pause cut short skips the enter writes and leaves entered false.
    if (Pause(index, row_.settle_ms)) {
      OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTime|enter the low dark current state", file);
      Writes(handle, row_.enter);
      entered = true;
      t1 = int64_t(kavtime::steady_ms());
      // Signed: an exposure shorter than the margin restores at once.
      const int64_t limit = total - int64_t(row_.end_margin_ms);
      // For 12000000 us and a 5000 ms margin this waits 7000 ms. The result is ignored because the
      // restore writes follow either way.
      Pause(index, limit);
    }
  }
  if (entered || !row_.restore_after_enter_only) {
    OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTime|restore the normal state", file);
    Writes(handle, row_.restore);
  }
  const int64_t t3 = int64_t(kavtime::steady_ms());
  OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTime|t1 %lld ms t3 %lld ms exposure %lld ms", file,
                    static_cast<long long>(t1 - t0), static_cast<long long>(t3 - t0), static_cast<long long>(total));
  // Cleared last, since Stop polls this flag to learn that the restore writes have been made.
  cydev[index].isExpThreadRunning = 0;
}
