// The live path of one USB3 camera, from the transfer completions to the caller's buffer:
// the generic camera (KAVGRIVCOMMON) streaming 16-bit 4096 x 4096 frames. Each period (the
// frame and its 4-byte marker) arrives as the reader's ring hands it over, in 16384-byte
// transfers that the USB frame parser puts into the slot's frame queue; GetKAVRINLiveFrame
// takes each frame from the queue, swaps its bytes and delivers it into the caller's buffer.
//
// BM_LivePathOneCore: parse and deliver on one core, as fast as it goes: bytes per second
// per core, and the share of one core a 400 MB/s stream costs (core_share_400MBps).
// BM_LiveStream400MBps: the parser on a thread of its own, paced at 400 MB/s as a camera
// sends, and the caller polling every millisecond: the cores both take together, and the
// frames dropped.
//
// The reader's ring is simulated: the transfers are handed to the parser as the completion
// handler does, without the USB library. The log lines are formatted as in the product,
// which by default writes them nowhere.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"
#include "usb3/kavgrivcommon.h"

namespace {

constexpr uint32_t kWidth = 4096, kHeight = 4096;
constexpr size_t kFrame = size_t{kWidth} * kHeight * 2;
constexpr size_t kTransfer = kLiveTransferSize;
constexpr size_t kRing = 512;
constexpr double kStreamRate = 400e6;  // bytes per second
constexpr int kStreamFrames = 40;      // 3.4 s at 400 MB/s

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The generic camera in slot 0, open and streaming, its reader's ring simulated.
struct LiveCamera {
  LiveCamera() : ring(kTransfer * kRing), image(kFrame) {
    gl_msgEnable = false;
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    CyDev &slot = cydev[0];
    cam = std::make_shared<KAVGRIVCOMMON>();
    cam->usbtype = KAVCAM::LIBUSB;
    slot.vade = cam;
    slot.handle = handle;
    slot.vid = 0x1618;
    slot.pid = 0x5301;
    slot.usbtype = KAVCAM::LIBUSB;
    slot.isopen = 1;
    slot.cam_conn_status = CAM_CONN_STATUS_TO_SDK;
    slot.CameraStatus = CAMERA_CONNECTED;
    // Sized as the factory sizes a slot's queue for this camera.
    slot.imagequeue.Initialize((kWidth + 100) * (kHeight + 100) * 4);
    cam->InitRawRoiArray(0);
    cam->SetChipResolution(handle, 0, 0, kWidth, kHeight);
    cam->SetChipBitsMode(handle, 16);
    // The reader prepared as the stream start prepares it; its transfers are the ring below.
    InitAsyVAdeLive(handle, kWidth, kHeight, 16, static_cast<int32_t>(kFrame));
    slot.Live = 1;
    cam->flagquit = 0;
    cam->liverunning = 1;
    std::memcpy(marker, slot.live.headMarker, sizeof marker);
    // Every page of the queue and the buffers once, as after a while of streaming.
    for (int i = 0; i < 8; ++i) {
      FeedPeriod();
      Take();
    }
  }

  ~LiveCamera() {
    CyDev &slot = cydev[0];
    slot.Live = 0;
    slot.handle = nullptr;
    slot.vade = nullptr;
  }

  size_t period() const { return kFrame + sizeof marker; }

  // One period: the frame in whole transfers, then the transfer that ends with the marker.
  void FeedPeriod() {
    LiveFrameState &s = cydev[0].live;
    for (size_t at = 0; at < kFrame; at += kTransfer) {
      VAdeImageParsing(s, ring.data() + next * kTransfer, kTransfer);
      next = (next + 1) % kRing;
    }
    VAdeImageParsing(s, marker, sizeof marker);
  }

  // The caller's frame call: true when a frame came.
  bool Take() {
    uint32_t w = 0, h = 0, bits = 0, channels = 0;
    return GetKAVRINLiveFrame(handle, &w, &h, &bits, &channels, image.data()) == KAVRIN_SUCCESS;
  }

  void *handle = reinterpret_cast<void *>(uintptr_t{0x5301});
  std::shared_ptr<KAVGRIVCOMMON> cam;
  std::vector<uint8_t> ring, image;
  size_t next = 0;
  uint8_t marker[4] = {};
};

LiveCamera &Shared() {
  static LiveCamera camera;
  return camera;
}

void BM_LivePathOneCore(benchmark::State &state) {
  LiveCamera &c = Shared();
  int64_t dropped = 0;
  const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    c.FeedPeriod();
    if (!c.Take()) ++dropped;
  }
  const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  const double bytes = static_cast<double>(state.iterations()) * c.period();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["core_share_400MBps"] = cpu * kStreamRate / bytes;
}
BENCHMARK(BM_LivePathOneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveStream400MBps(benchmark::State &state) {
  LiveCamera &c = Shared();
  for (auto _ : state) {
    std::atomic<bool> done{false};
    int delivered = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread reader([&] {
      const auto each = std::chrono::duration<double>(c.period() / kStreamRate);
      for (int i = 0; i < kStreamFrames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(each * i));
        c.FeedPeriod();
      }
      done = true;
    });
    for (;;) {
      const bool last = done.load();
      while (c.Take()) ++delivered;
      if (last) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    state.SetIterationTime(wall);
    state.SetBytesProcessed(static_cast<int64_t>(kStreamFrames * c.period()));
    state.counters["cores"] = cpu / wall;
    state.counters["dropped"] = kStreamFrames - delivered;
  }
}
BENCHMARK(BM_LiveStream400MBps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The reference: the period's bytes copied once from the ring into the caller's buffer.
void BM_Memcpy(benchmark::State &state) {
  LiveCamera &c = Shared();
  for (auto _ : state) {
    for (size_t at = 0; at < kFrame; at += kTransfer) {
      std::memcpy(c.image.data() + at, c.ring.data() + c.next * kTransfer, kTransfer);
      c.next = (c.next + 1) % kRing;
    }
    benchmark::DoNotOptimize(c.image.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.period()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
