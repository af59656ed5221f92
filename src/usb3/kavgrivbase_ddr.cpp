// KAVGRIVBASE: the read-out of single frames that the camera keeps in its DDR memory, and
// the DDR fill counters.
//
// How a DDR camera hands over a frame. Once the FPGA leaves idle it exposes and writes
// the frame into its DDR memory behind a marker EE 11 DD 22; the fill counter (FPGA read
// address 4) tells how many units the memory holds and falls again as the host reads.
// The host waits until the count reaches the frame's size less a margin and stays the
// same for one poll, then drains the memory from endpoint 0x81: cycle 1 in 16 KiB
// packets, cycle 2 one more 16 KiB packet, cycle 3 the rest in 2 KiB packets as the
// counter then says. The frame begins after the marker: a packet of cycle 1 that ends
// with it restarts the frame; when no packet did, the first marker in what was read does.
//
// Bounds. Every copy into the buffer is bounded by the camera's raw buffer length
// (`rawarray_mem_len`, the buffer the camera classes pass): data that would pass its end
// raise "memory copy error" in every cycle, which the API's single-frame read catches.
// Every wait and packet loop ends on `flagquit` (a cancel, the close, or the bulk transfer
// finding the device gone), on a camera marked lost, on the camera's read-out time-out
// (`timeOut` beyond the exposure, counted from the exposure start, not in trigger or
// synchronised modes) and, whatever the mode or a `timeOut` of 0 say, on the read bound:
// the exposure plus `timeOut` counted from this call's start, which the API's own read
// time-out also allows. Time-out and bound set `flagquit`, so the API's read ends too.
//
// A stall. A packet read that stalls leaves the image endpoint halted on the camera: every
// later packet, and every later frame, would stall as well, whatever product the camera is.
// The read-out clears the halt of the endpoint it reads at once (on this thread, outside any
// transfer callback) and ends there: the frame lost data around the stall, so the read
// answers the error, and the next exposure's frame arrives on the cleared endpoint.
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/kavcam.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"
#include "transport/pcieio.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivfpga.h"

namespace {

constexpr uint8_t kFrameMarker[4] = {0xEE, 0x11, 0xDD, 0x22};
constexpr const char *kStalledReadOut = "image endpoint stalled during the read-out";
constexpr uint32_t kMarkerLen = sizeof kFrameMarker;
constexpr uint8_t kImageEndpoint = 0x81;  // unless the camera names its own
constexpr uint32_t kBigPacket = 16384;   // cycles 1 and 2
constexpr uint32_t kSmallPacket = 2048;  // cycle 3
constexpr uint32_t kPacketTimeoutMs = 1000;

// The fill wait: the target is the expected count less a margin, a small fixed count for
// small frames; above kLongTarget counts the polls are slower.
constexpr int64_t kTargetMargin = 100;
constexpr int64_t kSmallApprox = 110;
constexpr int64_t kSmallTarget = 10;
constexpr int64_t kLongTarget = 2000;
constexpr uint32_t kFillPollMs = 50;
constexpr uint32_t kFillPollLongMs = 100;
constexpr uint32_t kPciePollMs = 10;

// The Kelvund counter counts bytes and its memory keeps this many back.
constexpr uint32_t kKelvundReserve = 51200;
// Its 2 KiB packets keep 50 back while more than 50 units remain, else 1.
constexpr uint32_t kKelvundTailUnits = 50;
constexpr int kKelvundKeepMany = 50, kKelvundKeepOne = 1;

// With frame-end flag 1, a marker that ends at or before this byte still starts the frame;
// a later one belongs to the frame that is being read.
constexpr uint64_t kEarlyHeadLast = 819199;

constexpr uint32_t kFlagRestartAlways = 0;

constexpr uint32_t kBeepFrequency = 3000;
constexpr uint32_t kTimeoutBeepMs = 500;
constexpr uint32_t kLastReadBeepMs = 100;

constexpr uint8_t kCounterRequest = 0xBC;

// A time in ms as a whole count of ms, at most a year: no sum below can wrap.
uint64_t BoundedMs(double ms) { return ms > 0 ? static_cast<uint64_t>(std::min(ms, 3.2e10)) : 0; }

[[noreturn]] void ThrowCopyError() {
  OutputDebugPrintf(4, "%s | %s | %s | capture failed, throw memory copy error !!!", "KAVRINERROR", __FILE_NAME__,
                    "ReadImageInDDR_Morsk");
  throw std::runtime_error("memory copy error");
}

}  // namespace

// The state of one read-out, and the tests its loops make.
struct KAVGRIVBASE::DDRRead {
  KAVGRIVBASE &self;
  void *handle;
  CameraRef cam;  // the slot's camera: its time-out, exposure, trigger mode and raw buffer
  uint32_t x, y, bits;
  int kp1, kp2;
  uint32_t unit, frame_end_flag;
  uint8_t *buffer;
  uint32_t counter;
  uint32_t &length;
  int64_t target = 0;     // the fill count to wait for
  uint64_t bound_ms = 0;  // the read bound on the steady clock
  uint64_t capacity = 0;  // bytes the buffer holds
  uint64_t k = 0;         // bytes stored
  bool cut = false;       // ended by a time-out, the bound, a cancel, a lost camera or a stall
  bool stalled = false;   // a packet read stalled (and the halt was cleared)
  bool lost_logged = false;

  KAVBASE &Cam() const { return *cam; }

  // The line of the time since the exposure start; `road` is "" or " PCIE".
  void Timing(const char *road) const {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk%s| glTimeStamp: now to expStart:%d exptime(ms):%f,"
                      "timeOut(ms):%d",
                      road, static_cast<int>(KAVCAM::QGetTimerMS() - Cam().glTimeStamp_SingleFrameExposureStart),
                      Cam().EXPcamtime.load(), static_cast<int>(Cam().timeOut.load()));
  }

  // The camera's read-out time-out (its line is `text`) and the read bound: either ends the
  // read-out and, through `flagquit`, the read that called it.
  void CheckTime(const char *road, const char *text) {
    if (cut) return;
    KAVBASE &c = Cam();
    if (self.ExternalTriggerMode != 1 && self.gpsslavemode != 1 && self.arraycamsync != 1 && c.timeOut != 0) {
      const uint32_t since = KAVCAM::QGetTimerMS() - c.glTimeStamp_SingleFrameExposureStart;
      if (static_cast<double>(since) > static_cast<double>(c.timeOut.load()) + c.EXPcamtime) {
        OutputDebugPrintf(4, "%s", text);
        Quit();
        return;
      }
    }
    if (kavtime::steady_ms() > bound_ms) {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk%s|Error:read bound passed, exposure %f ms + "
                        "time-out %d ms",
                        road, c.EXPcamtime.load(), static_cast<int>(c.timeOut.load()));
      Quit();
    }
  }

  void Quit() {
    KAVCAM::QBeep(kBeepFrequency, kTimeoutBeepMs);
    self.flagquit = 1;
    cut = true;
  }

  // Whether the loops end: a quit request, a camera marked lost or gone from its slot, or a
  // read-out already cut short (a stall).
  bool Ended() {
    if (cut) return true;
    if (self.flagquit) {
      cut = true;
      return true;
    }
    if (cam.slot().CameraStatus == CAMERA_LOSE || !cam.still_in_slot()) {
      if (!lost_logged) OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|camera lost, read-out ends");
      lost_logged = true;
      cut = true;
      return true;
    }
    return false;
  }

  // One bulk read of `size` bytes from `endpoint` into `packet`: whether it brought data. A
  // transfer that timed out still reports the whole packets that came before the time-out:
  // those bytes are the frame's and are kept. A stall clears the halt and ends the read-out.
  bool Packet(uint8_t endpoint, uint8_t *packet, int32_t size, int32_t &got) {
    got = 0;
    if (stalled) return false;
    const int code =
        static_cast<int>(KAVRINLibusbBulkTransfer(handle, endpoint, packet, size, &got, kPacketTimeoutMs));
    if (code == 0 || (code == LIBUSB_ERROR_TIMEOUT && got > 0)) return true;
    if (code == LIBUSB_ERROR_PIPE) {
      ClearStalledEndpoint(handle, endpoint, "ReadImageInDDR_Morsk");
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:image endpoint 0x%02x stalled, read-out "
                           "ends",
                        endpoint);
      KAVRIN_LOG_ERROR(kStalledReadOut);
      self.SetReadoutFailure(kStalledReadOut);
      stalled = cut = true;
    }
    return false;
  }

  // Copies `l` bytes behind what is stored; data that would pass the buffer's end raise the
  // copy error instead.
  void Store(const uint8_t *data, uint64_t l) {
    if (k + l > capacity) ThrowCopyError();
    if (l > 0) memcpy(buffer + k, data, l);
    k += l;
  }

  // Zeroes the first x * y * bits / 8 bytes of `where`, a buffer of `size` bytes.
  void ClearFrame(uint8_t *where, uint64_t size) const {
    const uint64_t n = std::min<uint64_t>(uint64_t{x} * y * (bits / 8), size);
    if (where != nullptr && n > 0) memset(where, 0, n);
  }
};

// ---------------------------------------------------------------------------
// The read-out
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::ReadImageInDDR_Morsk(void *handle, uint32_t x, uint32_t y, uint32_t bits, uint32_t frames,
                                           int kp1, int kp2, uint32_t ddr_unit, uint32_t frame_end_flag,
                                           uint8_t *buffer, uint32_t counter, uint32_t &length) {
  if (ddr_unit == 0) {
    KAVRIN_LOG_ERROR("DDR unit is 0");
    return KAVRIN_ERROR;
  }
  // The expected count in the 32 bits the camera firmware counts in.
  uint32_t approx = x * y * frames * (bits / 8) / ddr_unit;
  if (counter == kDDRCounterKelvund) approx -= kKelvundReserve;
  readoutstep = 2;
  OutputDebugPrintf(4,
                    "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| x:%d y:%d bits:%d frames:%d KP1:%d KP2:%d "
                    "DDRunit:%d frameEndFlag:%d counter:%d ApproxDDR:%d",
                    x, y, bits, frames, kp1, kp2, ddr_unit, frame_end_flag, counter, static_cast<int>(approx));
  const int64_t signed_approx = static_cast<int32_t>(approx);
  const int64_t target = signed_approx > kSmallApprox ? signed_approx - kTargetMargin : kSmallTarget;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ApproxDDR_Target:%d", static_cast<int>(target));

  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) {
    KAVRIN_LOG_ERROR("handle to index error");
    return KAVRIN_ERROR;
  }
  CameraRef cam = kavrin_index2camera(index);
  if (!cam) {
    KAVRIN_LOG_ERROR("vade class is NULL");
    return KAVRIN_ERROR;
  }
  DDRRead r{*this, handle, cam, x, y, bits, kp1, kp2, ddr_unit, frame_end_flag, buffer, counter, length};
  r.target = target;
  r.capacity = buffer != nullptr ? cam->rawarray_mem_len : 0;
  r.bound_ms = kavtime::steady_ms() + BoundedMs(cam->EXPcamtime) + cam->timeOut;
  length = 0;
  switch (cydev[index].usbtype) {
    case KAVCAM::CYUSB:
    case KAVCAM::LIBUSB: return ReadDDRUsb(r);
    case KAVCAM::PCIE: return ReadDDRPcie(r);
    default:
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| link type %d reads nothing",
                        static_cast<int>(cydev[index].usbtype));
      return KAVRIN_ERROR;
  }
}

uint32_t KAVGRIVBASE::ReadDDRUsb(DDRRead &r) {
  KAVBASE &c = r.Cam();
  void *handle = r.handle;
  const uint8_t endpoint = c.image_endpoint != 0 ? c.image_endpoint : kImageEndpoint;
  if (c.ExternalTriggerMode) ClearDDR(handle);
  // The one transfer buffer of the call.
  auto packet = std::make_unique<uint8_t[]>(kBigPacket);

  auto read_count = [&] {
    const uint32_t count = ReadDDRCounter(handle, r.counter);
    c.ddrbuffercap = count;
    return count;
  };
  // Until the memory holds (about) the frame, then until its count stays the same.
  uint32_t count = read_count();
  uint32_t prev = 0;
  auto poll = [&](const char *timeout_line, uint32_t pause) {
    prev = count;
    count = read_count();
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ddrnum:%d", count);
    r.Timing("");
    r.CheckTime("", timeout_line);
    QSleep(pause);
  };
  const uint32_t pause = r.target > kLongTarget ? kFillPollLongMs : kFillPollMs;
  while (int64_t{count} < r.target && !r.Ended())
    poll("KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:timeout in wait DDR fill (#1)", pause);
  while (count != prev && !r.Ended())
    poll("KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:timeout in wait DDR fill (#2)", kFillPollMs);

  // Cycle 1: 16 KiB packets; a packet that ends with the marker starts the frame afresh.
  const uint32_t max_total = c.GetChipMemoryLength() / kBigPacket;
  int64_t total = int64_t{static_cast<uint32_t>(count * r.unit) / kBigPacket} - r.kp1;
  if (total > max_total)
    OutputDebugPrintf(4,
                      "KAVRIN | KAVGRIVBASE.CPP | ReadImageInDDR_Morsk | Wrong totalRead length = %d "
                      "maxTotalRead(GetChipMemoryLength) = %d",
                      static_cast<int>(total), max_total);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ddrnum:%d totalRead:%d KP1:%d", count,
                    static_cast<int>(total), r.kp1);
  r.Timing("");
  readoutstep = 3;
  bool head = false;
  while (total > 0 && !r.Ended()) {
    r.CheckTime("", "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:timeout in 80KB readout loop (#3)");
    int32_t got = 0;
    // A failed packet is tried again until the bounds above end the loop; a stall ends it.
    if (!r.Packet(endpoint, packet.get(), kBigPacket, got)) continue;
    const uint64_t l = static_cast<uint64_t>(std::max(got, 0));
    const int64_t diff = static_cast<int64_t>(r.k + l) - static_cast<int64_t>(r.capacity);
    OutputDebugPrintf(4, "==========================>  totalRead:%d    l:%d   k=%d     diff=%d", static_cast<int>(total),
                      static_cast<int>(l), static_cast<int>(r.k), static_cast<int>(diff));
    if (diff > 0) ThrowCopyError();
    --total;
    if (l < kMarkerLen) continue;  // too short to mean anything
    if (memcmp(packet.get() + l - kMarkerLen, kFrameMarker, kMarkerLen) == 0) {
      const uint64_t head_at = r.k + l - 1;
      head = true;
      OutputDebugPrintf(4,
                        "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|           + Head +     start_position  %d  k=%d   "
                        "frameSize=%d",
                        static_cast<int>(head_at), static_cast<int>(r.k), c.rawarray_mem_len);
      if (r.frame_end_flag == kFlagRestartAlways) {
        r.k = 0;
        OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|=================> reset K A ");
        r.ClearFrame(c.rawarray.get(), c.rawarray_mem_len);
        continue;
      }
      if (head_at <= kEarlyHeadLast) {
        OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|=================> reset K B ");
        r.k = 0;
        r.ClearFrame(r.buffer, r.capacity);
        continue;
      }
    }
    r.Store(packet.get(), l);
  }

  // Cycle 2: one more 16 KiB packet, also after a time-out (not after a stall): what remains
  // of the frame.
  int32_t got = 0;
  if (!r.stalled && r.Packet(endpoint, packet.get(), kBigPacket, got)) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| Last 80K Read l:%d", got);
    r.Store(packet.get(), static_cast<uint64_t>(std::max(got, 0)));
  } else if (!r.stalled) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error in Last 80K Read: Readout Timeout and There "
                      "is data remain in DDR. Continous to Read");
    QBeep(kBeepFrequency, kLastReadBeepMs);
  }

  // Cycle 3: the rest in 2 KiB packets, as the counter now says.
  count = read_count();
  int kp2 = r.kp2;
  if (r.counter == kDDRCounterKelvund) kp2 = count / r.unit > kKelvundTailUnits ? kKelvundKeepMany : kKelvundKeepOne;
  int64_t total2 = int64_t{static_cast<uint32_t>(count * r.unit) / kSmallPacket} - kp2;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ddrnum:%d totalRead2:%d KP2:%d", count,
                    static_cast<int>(total2), kp2);
  r.Timing("");
  // Packets asked beyond the fill count (a negative KP2) may never come: the first of them
  // that does not arrive ends the read-out there, which is whole when the frame arrived.
  const int64_t beyond_count = kp2 < 0 ? -int64_t{kp2} : 0;
  while (total2 > 0 && !r.Ended()) {
    r.CheckTime("", "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:timeout in 2KB readout loop (#4)");
    got = 0;
    if (!r.Packet(endpoint, packet.get(), kSmallPacket, got)) {
      if (total2 <= beyond_count) break;
      continue;
    }
    --total2;
    r.Store(packet.get(), static_cast<uint64_t>(std::max(got, 0)));
  }

  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| k:%d", static_cast<int>(r.k));
  r.length = static_cast<uint32_t>(r.k);
  readoutstep = 4;
  count = read_count();
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ddrnum after read-out:%d", count);
  if (c.ExternalTriggerMode != 1) SetIDLE(handle);

  // No packet ended with the marker: the frame starts after the first marker in the data.
  if (!head) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| Image Head Detector: No image head found, now try to "
                      "do global search for imagebuffer to seek image head");
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| rawarray_mem_len:%d", c.rawarray_mem_len);
    // A marker needs at least one byte behind it to start a frame.
    if (r.k > kMarkerLen) {
      uint8_t *end = r.buffer + r.k - 1;
      uint8_t *at = std::search(r.buffer, end, std::begin(kFrameMarker), std::end(kFrameMarker));
      if (at != end) {
        const uint64_t i = static_cast<uint64_t>(at - r.buffer);
        const uint64_t moved = r.k - i - kMarkerLen;
        OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| Image Head found at %d",
                          static_cast<int>(i));
        memmove(r.buffer, at + kMarkerLen, moved);
        r.length = static_cast<uint32_t>(moved);
        OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| moved from %d length %d",
                          static_cast<int>(i + kMarkerLen), static_cast<int>(moved));
      }
    }
  }

  if (r.cut) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| Get Image cut short, %d bytes", r.length);
    r.Timing("");
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| Get Image Success");
  r.Timing("");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBASE::ReadDDRPcie(DDRRead &r) {
  KAVBASE &c = r.Cam();
  auto *pcie = static_cast<KAVPCIEHANDLE *>(r.handle);
  if (c.ExternalTriggerMode) pcie->RstPCIEDDR();
  const int64_t frame = std::max<int32_t>(r.cam.slot().live.frameLen, 0);
  for (;;) {
    r.CheckTime(" PCIE", "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk PCIE|Error:timeout in wait DDR fill (#1)");
    if (r.Ended()) return KAVRIN_ERROR;
    const uint32_t n = GetPCIESingleDDRNumber(r.handle);
    r.Timing(" PCIE");
    if (int64_t{n} >= frame) break;
    QSleep(kPciePollMs);
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|PCIE|ddrnum %d", n);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|PCIE|ddrnum > framelen. Next will read data %d",
                    static_cast<int>(frame));
  if (r.Ended()) return KAVRIN_ERROR;
  // The card's read may run one chunk past the frame.
  const uint64_t chunk = pcie->card != nullptr ? static_cast<uint64_t>(std::max<int64_t>(pcie->card->pack_size, 0)) : 0;
  if (static_cast<uint64_t>(frame) + chunk > r.capacity) ThrowCopyError();
  if (QPCIEReadForDatasingle(r.handle, r.buffer, static_cast<uint32_t>(std::min<uint64_t>(r.capacity, UINT32_MAX)),
                             static_cast<uint32_t>(frame), &flagquit) != 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|PCIE|frame read failed");
    return KAVRIN_ERROR;
  }
  r.length = static_cast<uint32_t>(frame);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Fill counters
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::readDDRNum(void *handle) {
  uint8_t b[3] = {};
  if (vendRXD_Ex(handle, kCounterRequest, 0, kavgrivfpga::kReadDDRCount, b, sizeof b) != 0) return 0;
  return uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2];
}

uint32_t KAVGRIVBASE::readDDRNumOdra(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|readDDRNumOdra| start");
  uint8_t b[4] = {};
  if (vendRXD_Ex(handle, kCounterRequest, 0, kavgrivfpga::kReadDDRCount, b, sizeof b) != 0) return 0;
  const uint32_t v = uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
  const uint32_t count = (v << 5) >> 11;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|readDDRNumOdra| ddrnumber %d", count);
  return count;
}

uint32_t KAVGRIVBASE::readDDRNumKelvund(void *handle) {
  uint8_t b[3] = {};
  if (vendRXD_Ex(handle, kCounterRequest, 0, kavgrivfpga::kReadDDRCount, b, sizeof b) != 0) return 0;
  const uint32_t count = (uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]) * 512u;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|readDDRNumKelvund| ddrnumber %d", count);
  return count;
}

uint32_t KAVGRIVBASE::readDDRNumVASKO(void *handle) {
  uint8_t b[4] = {};
  if (vendRXD_Ex(handle, kCounterRequest, 0, kavgrivfpga::kReadDDRCount, b, sizeof b) != 0) return 0;
  return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

uint32_t KAVGRIVBASE::ReadDDRCounter(void *handle, uint32_t counter) {
  switch (counter) {
    case kDDRCounterMorsk: return readDDRNum(handle);
    case kDDRCounterOdra: return readDDRNumOdra(handle);
    case kDDRCounterKelvund: return readDDRNumKelvund(handle);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// The settling wait
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::WaitDDRFillSettles(void *handle, uint64_t bound_ms, const char *fill_log,
                                         const char *stable_log) {
  constexpr uint64_t kSettlePollMs = 200;
  const uint64_t deadline = kavtime::steady_ms() + bound_ms;
  // A pass of either loop may go on: no cancel, the camera still there, the bound not passed.
  // Answers the error when it must end without a settled count.
  uint32_t failed = KAVRIN_SUCCESS;
  auto may_go_on = [&]() {
    if (flagquit) return false;
    const uint32_t index = kavrin_handle2index(handle);
    CameraRef cam = index == KAVRIN_NO_INDEX ? CameraRef{} : kavrin_index2camera(index);
    if (!cam || cam.slot().CameraStatus == CAMERA_LOSE || !cam.still_in_slot()) {
      KAVRIN_LOG_ERROR("camera lost while the DDR settled");
      failed = KAVRIN_ERROR;
      return false;
    }
    if (kavtime::steady_ms() > deadline) {
      KAVRIN_LOG_ERROR("DDR count did not settle in time");
      failed = KAVRIN_ERROR;
      return false;
    }
    return true;
  };
  while (readDDRNum(handle) == 0 && may_go_on()) {
    kavtime::sleep_ms(kSettlePollMs);
    OutputDebugPrintf(4, "%s", fill_log);
  }
  if (failed != KAVRIN_SUCCESS || flagquit) return failed;
  uint32_t previous = 0;
  uint32_t current = readDDRNum(handle);
  while (previous != current && may_go_on()) {
    previous = current;
    current = readDDRNum(handle);
    kavtime::sleep_ms(kSettlePollMs);
    OutputDebugPrintf(4, stable_log, static_cast<int>(current));
  }
  return failed;
}

void KAVGRIVBASE::AnnounceCardFrame(void *handle) {
  if (usbtype != PCIE) return;
  const uint64_t bytes = RawFrameBytes();
  InitSyncVAdeSingle(handle, static_cast<int32_t>(chipoutputsizex), static_cast<int32_t>(chipoutputsizey),
                     static_cast<int32_t>(RawBits()), static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
}
