// Resident memory of one generic USB3 camera (KAVGRIVCOMMON, a 19776 x 13124 sensor) found
// on the simulated bus, opened through the C API and streaming 16-bit live frames through the
// asynchronous reader: 256 x 256 frames, and the whole sensor.
//
// Counters (MiB): rss, the process after the stream (the simulator's frame and the caller's
// buffer included); queue, raw and roi, the pages of the slot's frame queue and of the
// camera's raw and region buffers that are resident; open, the process before the first
// frame. Run one size per process, so that the numbers of one do not carry into the other:
//   usb3_resident_bench --benchmark_filter=BM_GenericResident/256
//   usb3_resident_bench --benchmark_filter=BM_GenericResident/0
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "api/kavslotaccess.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_camera_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/api_camera.h"
#include "support/frames.h"
#include "support/test_env.h"

namespace {

double RssMiB() {
  double kib = 0;
  if (FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib / 1024;
}

double MiB(size_t bytes) { return bytes / 1048576.0; }

// The library starts once per process: its release keeps it running (and its cameras listed)
// unless the configuration forces it. So the library starts with the first repetition, and each
// repetition plugs a fresh camera in, as a user would, and unplugs it at its end.
bool StartLibrary() {
  static const bool started = [] {
    sim::bus().reset();
    sim::bus().set_log_limit(64);  // the simulator keeps no copy of the frames it sent
    fpgasim::reset();
    fpgasim::fail_list(true);
    return InitKAVRINResource() == 0 && kavtest::WaitForListener();
  }();
  return started;
}

// range(0): the frame's side, 0 for the whole sensor; range(1): the frames streamed.
void BM_GenericResident(benchmark::State &state) {
  const bool full = state.range(0) == 0;
  const uint32_t w = full ? 19776 : uint32_t(state.range(0)), h = full ? 13124 : uint32_t(state.range(0));
  const int frames = int(state.range(1));
  for (auto _ : state) {
    auto model = std::make_shared<sim::Usb3CameraModel>();
    model->reply(0xCA, kavtest::Serial(3), 0x10);
    char id[64] = {};
    if (!StartLibrary()) {
      state.SkipWithError("no library");
      return;
    }
    // The listener registers the camera on its arrival.
    const int device = sim::bus().add(kavtest::CameraInfo(2, 4, 9, 0x5301), model);
    if (!kavtest::WaitUntil([] { return ScanKAVRIN() == 1; }) || GetKAVRINId(0, id) != 0) {
      state.SkipWithError("no camera");
      return;
    }
    void *handle = OpenKAVRIN(id);
    if (handle == nullptr || SetKAVRINStreamMode(handle, LIVE_MODE) != 0 || InitKAVRIN(handle) != 0 ||
        SetKAVRINResolution(handle, 0, 0, w, h) != 0) {
      state.SkipWithError("open");
      return;
    }
    const uint32_t index = kavrin_handle2index(handle);
    model->set_frame(w * h * 2, sim::Usb3Frame(w, h, 16));
    model->stream(sim::StreamModel::kEndless);
    // Not cleared: the caller's buffer is touched only as far as the frames fill it.
    std::unique_ptr<uint8_t[]> image(new uint8_t[GetKAVRINMemLength(handle)]);
    const double open = RssMiB();
    if (BeginKAVRINLive(handle) != 0) {
      state.SkipWithError("live");
      return;
    }
    int got = 0;
    for (int tries = 0; got < frames && tries < frames * 100000; ++tries) {
      uint32_t fw = 0, fh = 0, bits = 0, channels = 0;
      if (GetKAVRINLiveFrame(handle, &fw, &fh, &bits, &channels, image.get()) == 0) ++got;
    }
    KAVBASE &cam = *cydev[index].vade.get();
    state.counters["frames"] = got;
    state.counters["rss"] = RssMiB();
    state.counters["open"] = open;
    state.counters["queue"] = MiB(UnlockImageQueueProbe::ResidentBytes(cydev[index].imagequeue));
    state.counters["raw"] = MiB(kavtest::ResidentBytes(cam.rawarray.get(), cam.rawarray_mem_len));
    state.counters["roi"] = MiB(kavtest::ResidentBytes(cam.roiarray.get(), cam.rawarray_mem_len));
    StopKAVRINLive(handle);
    CloseKAVRIN(handle);
    // Unplugged: the listener drops the camera, and the next repetition finds a new one.
    sim::bus().leave(device);
    if (!kavtest::WaitUntil([] { return ScanKAVRIN() == 0; })) {
      state.SkipWithError("unplug");
      return;
    }
  }
}
BENCHMARK(BM_GenericResident)->Args({256, 2000})->Args({0, 4})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
