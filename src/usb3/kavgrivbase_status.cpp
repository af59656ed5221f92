// KAVGRIVBASE: the sensor-status and watchdog threads, the speaker and LED, and the FPGA
// watchdog feed.
//
// Threads. Each open USB3 camera runs at most one sensor-status thread and, with
// CAM_WATCH_DOG_FPGA, one watchdog thread. InitKAVRIN starts them through
// GetSensorWorkingStatus and FeedWatchDog; each claims its running flag before its thread
// starts, so that a second InitKAVRIN starts no twin. They work while the camera's slot is
// open (state 3) and holds this camera, and look at that before every step.
//
// Stop. The close marks the slot closed, wakes `threadstop` and joins both threads: their
// pauses (kavtime::wait_ms on `threadstop`) end at once, so a close never waits for a
// second, let alone a 10 s watchdog period, to run out. `threadstop` is reset when a
// thread starts after a close. The camera object outlives both: the close joins them
// before anything frees it.
//
// Both threads talk to the camera beside the API thread and the frame reader: every
// request takes the camera's USB-link lock inside the transport; they take no
// key-operation lock. The alarm members they read are atomic.
#include <array>
#include <cstdint>
#include <system_error>
#include <thread>

#include "camera/kavbase_detail.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "core/kavtime.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivfpga.h"

namespace {

constexpr uint64_t kStatusPeriodMs = 1000;
constexpr uint64_t kWatchDogStepMs = 1000;
constexpr int kWatchDogSteps = 10;       // the watchdog is fed every 10 steps, the first at once
constexpr time_t kUlvoEverySeconds = 5;  // the sensor status is read in these seconds
constexpr time_t kFeedEverySeconds = 6;  // the status thread feeds the watchdog in these seconds
constexpr time_t kAirPumpRunSeconds = 180;

// D5 commands.
constexpr uint16_t kD5SdkFeedsWatchDog = 3;
constexpr uint16_t kD5SensorStatus = 36;
constexpr size_t kD5Length = 64;

// The sensor status byte (D5 command 36) values that raise the alarm.
constexpr uint8_t kStatusCheckError = 2, kStatusMonitorError = 3, kStatusPowerChipError = 9;

// SetChamberCyclePump: 3 runs the pump for its start-up run, 4 stops it.
constexpr uint8_t kPumpStart = 3, kPumpStop = 4;

// The LED colour code of the speaker and LED register, by red, green, blue (index r*4 + g*2 + b).
constexpr uint8_t kLedColour[8] = {
    0,  // none
    4,  // blue
    3,  // green
    4,  // green and blue: blue
    2,  // red
    6,  // red and blue
    8,  // red and green
    8,  // all three: red and green
};
constexpr uint8_t kSpeakerOn = 2;

constexpr const char *kFile = __FILE_NAME__;

// Whether the slot of `handle` is open and holds `cam`; logs why not with `why`.
enum class SlotState { Open, NoSlot, Closed };
SlotState Look(void *handle, const KAVBASE *cam) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return SlotState::NoSlot;
  const CyDev &slot = cydev[index];
  if (slot.cam_conn_status != CAM_CONN_STATUS_TO_SDK || !slot.vade.holds(cam)) return SlotState::Closed;
  return SlotState::Open;
}

// Starts `body` on `thread` of `cam`, whose running flag the caller has claimed; false when
// it cannot start (also for a thread of an earlier open left unjoined there, which cannot be
// replaced). The pauses' wakeup starts over unless the other thread runs.
template <class Body>
bool Launch(KAVBASE &cam, std::thread &thread, bool other_running, Body body) {
  if (thread.joinable()) return false;
  if (!other_running) cam.threadstop.reset();
  try {
    thread = std::thread(body);
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Speaker, LED and the FPGA watchdog
// ---------------------------------------------------------------------------

void KAVGRIVBASE::SpeakerAndLED(void *handle, bool speaker, bool red, bool green, bool blue) {
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|SpeakerAndLED|speaker Skip");
    return;
  }
  const uint8_t value =
      static_cast<uint8_t>(kLedColour[(red ? 4 : 0) | (green ? 2 : 0) | (blue ? 1 : 0)] * 16 + (speaker ? kSpeakerOn : 0));
  WriteFPGA(handle, kavgrivfpga::kSpeakerLED, value);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|SpeakerAndLED|speaker [%d] r[%d]  g[%d]  b[%d] param[%x]", speaker, red,
                    green, blue, value);
}

void KAVGRIVBASE::ShowFxDebug(void *) { OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ShowFxDebug| skip"); }

void KAVGRIVBASE::LogFxStatus(void *handle) {
  std::array<uint8_t, 64> block{};  // the debug page
  if (LowLevelGetDebugData(handle, block.data()) != KAVRIN_SUCCESS) {
    Trace("ShowFxDebug", "status read failed");
    return;
  }
  const uint8_t *s = block.data();
  const auto be = [s](size_t at, size_t n) { return kavbase_detail::BigEndian(s + at, n); };
  Trace("ShowFxDebug", "VMax %u SHR0 %u HMax %u line period %u (%u %u) word2 %u", be(41, 4), be(50, 3), be(4, 2),
        be(10, 2), s[10], s[11], be(2, 2));
  Trace("ShowFxDebug", "roiStart %u fxExp %u fxActExp %u frameP %u sleepS %u", be(14, 4), be(18, 4), be(22, 4),
        be(26, 2), be(28, 2));
  Trace("ShowFxDebug", "roiStart %u roiHeight %u ImageX %u ImageY %u", be(30, 2), be(32, 2), be(34, 2), be(36, 2));
  Trace("ShowFxDebug", "16bit %u Single %u ddr %u", s[38], s[39], s[40]);
}

void KAVGRIVBASE::FeedWatchDogFPGA(void *handle) {
  if (IsChipHasFunction(CAM_WATCH_DOG_FPGA) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|FeedWatchDogFPGA Skip|");
    return;
  }
  WriteFPGA(handle, kavgrivfpga::kWatchDogFeed, 1);
  WriteFPGA(handle, kavgrivfpga::kWatchDogFeed, 0);
  OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|FeedWatchDogFPGA| Done");
}

// ---------------------------------------------------------------------------
// The watchdog thread
// ---------------------------------------------------------------------------

void KAVGRIVBASE::FeedWatchDog(void *handle) {
  auto note = [](const char *text) { OutputDebugPrintf(4, "%s | %s | %s | %s", "KAVRIN", kFile, "FeedWatchDog", text); };
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return note("handle index error");
  if (cydev[index].cam_conn_status != CAM_CONN_STATUS_TO_SDK) return note("cam_conn_status != CAM_CONN_STATUS_TO_SDK");
  if (IsChipHasFunction(CAM_WATCH_DOG_FPGA) != 0) return note("CAM_WATCH_DOG_FPGA not supported");
  if (watchdogthreadon.exchange(1) == 1) return;  // it runs already
  if (!Launch(*this, watchdogthread, sensorstatusthreadon, [this, handle] { FeedWatchDogThread(handle); })) {
    watchdogthreadon = 0;
    return note("Create FeedWatchDogThread Failed");
  }
  note("Create FeedWatchDogThread Success");
  uint8_t reply[kD5Length] = {};
  LowLevelGetDataD5(handle, kD5SdkFeedsWatchDog, reply);
}

void KAVGRIVBASE::FeedWatchDogThread(void *handle) {
  int steps = kWatchDogSteps;
  for (;;) {
    const SlotState state = Look(handle, this);
    if (state == SlotState::NoSlot) {
      OutputDebugPrintf(4, "%s | %s | %s | break handle index error", "KAVRIN", kFile, "FeedWatchDogThread");
      return;
    }
    if (state == SlotState::Closed) {
      OutputDebugPrintf(4, "%s | %s | %s | break cam_conn_status != CAM_CONN_STATUS_TO_SDK", "KAVRIN", kFile,
                        "FeedWatchDogThread");
      return;
    }
    if (steps >= kWatchDogSteps) {
      steps = 0;
      FeedWatchDogFPGA(handle);
      OutputDebugPrintf(4, "%s | %s | %s | Feed WatchDog FPGA", "KAVRIN", kFile, "FeedWatchDogThread");
    }
    if (!kavtime::wait_ms(kWatchDogStepMs, threadstop)) {
      OutputDebugPrintf(4, "%s | %s | %s | break woken by the close", "KAVRIN", kFile, "FeedWatchDogThread");
      return;
    }
    ++steps;
  }
}

// ---------------------------------------------------------------------------
// The sensor-status thread
// ---------------------------------------------------------------------------

void KAVGRIVBASE::GetSensorWorkingStatus(void *handle) {
  if (sensorstatusthreadon.exchange(1) == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus already running ");
    return;
  }
  if (!Launch(*this, sensorstatusthread, watchdogthreadon, [this, handle] { SensorWorkingStatusThread(handle); })) {
    sensorstatusthreadon = 0;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus Error ");
    return;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus started ");
}

void KAVGRIVBASE::SensorWorkingStatusThread(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus thread start");
  bool ulvo = false, feed = false, pump = false;
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) {
    OutputDebugPrintf(4, "KAVRIN|GetSensorWorkingStatus index error [%x]  [%x]",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), index);
  } else {
    ulvo = IsChipHasFunction(CAM_Sensor_ULVO_Status) == 0;
    feed = IsChipHasFunction(CAM_WATCH_DOG_FPGA) == 0;
    pump = IsChipHasFunction(CONTROL_SensorChamberCycle_PUMP) == 0;
    if (skip_chamber_cycle_pump) {
      pump = false;
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AirPump auto start skip by skip_chamber_cycle_pump");
    }
    // The pump runs only while the camera is open.
    if (pump && Look(handle, this) == SlotState::Open) {
      SetChamberCyclePump(handle, kPumpStart);
      airpumpstoptime = kavtime::wall_seconds() + kAirPumpRunSeconds;
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AirPump auto start and stop at start +");
    }
  }
  OutputDebugPrintf(4,
                    "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus end, index=[%d] ulvo=[%d] feedDog=[%d] "
                    "airPump=[%d]|",
                    static_cast<int>(index), ulvo, feed, pump);

  for (;;) {
    const SlotState state = Look(handle, this);
    if (state == SlotState::NoSlot) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus end,due to  handle index error|");
      break;
    }
    if (state == SlotState::Closed) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus end,due to device not open|");
      break;
    }
    const time_t now = kavtime::wall_seconds();

    if (ulvo && now % kUlvoEverySeconds == 0) {
      uint8_t reply[kD5Length] = {};  // a failed read leaves the status 0
      LowLevelGetDataD5(handle, kD5SensorStatus, reply);
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus vrreadstatus = %d", vrreadstatus.load());
      const uint8_t status = reply[0];
      ulvostatus = status;
      OutputDebugPrintf(4,
                        "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus = %x   [0:init  1:good  2:checkErr  "
                        "3:monitorErr  8:good 9:powerChipErr] ",
                        status);
      if (status == kStatusCheckError || status == kStatusMonitorError || status == kStatusPowerChipError) {
        if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) == 0) {
          SpeakerAndLED(handle, true, true, false, false);
          OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|ULVO Warn Alarm  |");
        }
        // Queued for the message thread: the close joins this thread, and the callback may
        // close the camera.
        post_transfer_event_error();
      }
    }

    // The exposure alarm sounds every second until the exposure's read disarms it.
    if (expalarmon && expalarmtime < now) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|Exp Warn Alarm  %d", static_cast<int>(now));
      SpeakerAndLED(handle, true, true, false, false);
    }

    // The filter wheel had its time: one last look at where it stands, which disarms the
    // alarm when the wheel has arrived; only a wheel still on its way sounds it.
    if (cfwalarmon && cfwalarmtime < now) {
      char slot = 0;
      if (GetCFWStatus(handle, &slot) == KAVRIN_SUCCESS) {
        AbortNextCfwAlarm(slot);
      } else {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN.CPP|CFW Alarm GetCFWStatus return false ");
      }
      if (cfwalarmon) {
        OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|CFW Warn Alarm  ");
        SpeakerAndLED(handle, true, true, false, false);
      }
    }

    if (feed && now % kFeedEverySeconds == 0) FeedWatchDogFPGA(handle);

    if (pump && airpumpstoptime < now) {
      SetChamberCyclePump(handle, kPumpStop);
      pump = false;
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AirPump auto start and stop at start -");
    }

    if (!kavtime::wait_ms(kStatusPeriodMs, threadstop)) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus end, woken by the close|");
      break;
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus thread exit");
}
