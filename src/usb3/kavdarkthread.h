// KAVDARKTHREAD: the low-dark-current exposure thread of the cooled CMOS cameras.
//
// While a long single exposure runs, the sensor is put into a low-dark-current state and
// taken out of it again shortly before the exposure's nominal end, so that the read-out
// happens with the normal settings. The camera's FPGA runs the exposure itself; this thread
// only writes registers at two moments and otherwise waits. A camera takes the thread with
// its own constexpr `kavdark::Row` (threshold, settle delay, the writes, end margin).
//
// One run per single exposure:
//   t0            the thread starts (right after the exposure-start command)
//   t0 + settle   the enter writes, only when the exposure is strictly longer than the
//                 threshold
//   + (T - margin) measured from the enter writes: the restore writes
// The restore writes are made at the end of every run, also when no switch happened, and
// also when the run was ended early.
//
// Threads. The start runs on the API thread under the camera's key-operation lock; it claims
// the slot's isExpThreadRunning before the thread exists (KAVBASE::StartExposureThread), so
// that two quick starts never make two threads, and gives the claim back when the thread
// cannot be created. Every pause goes through the time helper on a wakeup: a cancel, the
// disconnect, the close and an unplug set `flagquit`, wake the pause and wait, bounded, for
// the thread to write its restore values and end, then join it before the camera object can
// go. A lost camera ends the wait as well.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/pcieio.h"

class KAVBASE;

namespace kavdark {

enum class Bus : uint8_t { Sensor, Fpga };

// One register write: a sensor register (KAVCAM::WriteMorskCMOS) or an FPGA register
// (KAVCAM::WriteMorskFPGA).
struct Write {
  Bus bus;
  uint16_t reg;
  uint16_t value;
  // Made only while the configuration's `auto_ampv` is on.
  bool ampv = false;
};

// The numbers of one camera's thread.
struct Row {
  const char *file;          // the camera's log token ("KAVNIVC.CPP")
  double threshold_us;       // the switch happens only for an exposure strictly longer
  uint32_t settle_ms;        // from the thread's start to the enter writes
  std::span<const Write> enter;
  uint32_t end_margin_ms;    // the restore comes this long before the exposure's nominal end
  std::span<const Write> restore;
  // The restore writes only follow enter writes that were made (else every run ends with them).
  bool restore_after_enter_only = false;
};

// The writes of the cameras whose sensor register 494 and FPGA register 49 hold the state.
inline constexpr Write kEnter494[] = {{Bus::Sensor, 494, 4}, {Bus::Fpga, 49, 0}};
inline constexpr Write kRestore494[] = {{Bus::Fpga, 49, 1}, {Bus::Sensor, 494, 0}};
// The same with the state in sensor register 414.
inline constexpr Write kEnter414[] = {{Bus::Sensor, 414, 4}, {Bus::Fpga, 49, 0}};
inline constexpr Write kRestore414[] = {{Bus::Fpga, 49, 1}, {Bus::Sensor, 414, 0}};

// The row of a camera that switches for exposures longer than 10 s, `settle_ms` after the
// start, and switches back 5 s before the exposure's nominal end.
constexpr Row LongExposureRow(const char *file, uint32_t settle_ms, std::span<const Write> enter,
                              std::span<const Write> restore) {
  return {file, 10000000, settle_ms, enter, 5000, restore};
}

}  // namespace kavdark

class KAVDARKTHREAD {
 public:
  KAVDARKTHREAD(KAVBASE &cam, const kavdark::Row &row);
  // Ends a thread still running (see Stop).
  ~KAVDARKTHREAD();
  KAVDARKTHREAD(const KAVDARKTHREAD &) = delete;
  KAVDARKTHREAD &operator=(const KAVDARKTHREAD &) = delete;

  // Starts a run for the exposure in `camtime` unless one runs for this camera (an unknown
  // handle starts none).
  void Start(void *handle);
  // Sets `flagquit`, wakes the run's pause, waits (bounded) until it has made its restore
  // writes and joins it; logs `op` when the wait gave up.
  void Stop(void *handle, const char *op);

 private:
  void Run(void *handle);
  // Pauses `ms` on the wakeup: false when the run is to end (woken, `flagquit`, lost camera).
  bool Pause(uint32_t index, int64_t ms);
  void Writes(void *handle, std::span<const kavdark::Write> writes);

  // How long a stop waits for the restore writes before it logs and joins regardless (the
  // thread then ends within the transfer in progress).
  static constexpr uint64_t kStopWaitMs = 10000, kStopPollMs = 5;

  KAVBASE &cam_;
  const kavdark::Row &row_;
  kavtime::Wakeup wake_;
  // Guards the camera's `exposurethread`: the cancels come without the key-operation lock.
  std::mutex lock_;
};

// A camera class with the thread: `Base` (a USB3 base, with its cancels and disconnect) plus
// the thread of `row` (none for nullptr), started by ThreadCountExposureTimeStart and ended,
// after its restore writes, before the base's cancels and disconnect run and before the
// object goes.
template <class Base>
class KAVGRIVDARKCAMERA : public Base {
 public:
  template <class... Args>
  explicit KAVGRIVDARKCAMERA(const kavdark::Row *row, Args &&...args) : Base(std::forward<Args>(args)...) {
    if (row != nullptr) dark_ = std::make_unique<KAVDARKTHREAD>(*this, *row);
  }
  ~KAVGRIVDARKCAMERA() override { dark_.reset(); }

  uint32_t CancelExposing(void *handle) override {
    Stop(handle, "CancelExposing");
    return Base::CancelExposing(handle);
  }
  uint32_t CancelExposingAndReadout(void *handle) override {
    Stop(handle, "CancelExposingAndReadout");
    return Base::CancelExposingAndReadout(handle);
  }
  uint32_t DisConnectCamera(void *handle) override {
    Stop(handle, "DisConnectCamera");
    return Base::DisConnectCamera(handle);
  }

  // The single exposure of a command-block camera: the beep, the exposure start (A6), then
  // the thread.
  void StartDarkExposure(void *handle) {
    this->QBeep(1000, 100);
    this->StartExposureCommand(handle);
    ThreadCountExposureTimeStart(handle);
  }

  // The single exposure of a large-format camera that exposes into its DDR memory: the beep;
  // under external trigger over USB no start but the memory cleared for the trigger's frame;
  // else the start (A6) and then `after_start`; the thread; on the PCIe card the slot's frame
  // laid out for the read.
  template <class AfterStart>
  void StartMemoryExposure(void *handle, AfterStart after_start) {
    this->QBeep(1000, 100);
    if (this->ExternalTriggerMode == 1 && this->usbtype != Base::PCIE) {
      this->flagquit = 0;
      this->specialdropbychip = 0;
      OutputDebugPrintf(4, "KAVRIN | KAVNENBASE.CPP | skip exp due to ExternalTriggerMode On");
      this->ClearDDR(handle);
    } else {
      this->StartExposureCommand(handle);
      after_start();
    }
    ThreadCountExposureTimeStart(handle);
    this->readoutstep = 1;
    if (this->usbtype != Base::PCIE) return;
    const uint64_t bytes = this->RawFrameBytes();
    InitSyncVAdeSingle(handle, static_cast<int32_t>(this->chipoutputsizex),
                       static_cast<int32_t>(this->chipoutputsizey), static_cast<int32_t>(this->RawBits()),
                       static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
  }

  // Starts the thread for the exposure in `camtime` unless one runs (or there is none).
  void ThreadCountExposureTimeStart(void *handle) {
    if (dark_) dark_->Start(handle);
  }

 private:
  void Stop(void *handle, const char *op) {
    if (dark_) dark_->Stop(handle, op);
  }
  std::unique_ptr<KAVDARKTHREAD> dark_;
};
