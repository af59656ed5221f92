// Live frame path: USB frame parsing into the frame queue, against memcpy of the same bytes.
//
// A 16-bit 4096 x 4096 camera (header type 933, frame from the first byte) streams periods of
// the frame and its 4-byte marker in 16384-byte transfers taken round-robin from a ring of 512
// transfer buffers, as the reader's transfer ring hands them over. Throughput counts the
// received bytes. The parser traces every transfer, as it does in the product; here the traces
// go to /dev/null through a fully buffered standard error, so their formatting is part of the
// cost but not a write(2) per line (the product's default: no echo, no log file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/unlockimagequeue.h"
#include "transport/cmosdll.h"

namespace {

constexpr int32_t kWidth = 4096, kHeight = 4096, kBits = 16;
constexpr size_t kTransfer = 16384, kRing = 512;

struct Stream {
  Stream() : ring(kTransfer * kRing) {
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    s.headertype = 933;
    s.frameX = kWidth;
    s.frameY = kHeight;
    s.frameDepth = kBits;
    s.pid = 0xC414;
    SetFrameLayout(s, 3);
    std::memcpy(marker, s.headMarker, 4);
    // Sized as the camera factory sizes a slot's queue: (w + 100) x (h + 100) x 4.
    q.Initialize((kWidth + 100) * (kHeight + 100) * 4);
    s.imagequeue = &q;
    // Touch every page of the queue and the assembly buffer once, as a reader that has run
    // for a while has: first-touch page faults are not the steady state measured here.
    std::memset(s.rawDataCache.get(), 0, s.rawDataCacheLen);
    std::vector<uint8_t> frame(s.frameLen);
    for (uint32_t taken = 0; taken < 2 * q.Capacity(); taken += frame.size()) {
      FeedPeriod();
      q.Get(frame.data(), static_cast<uint32_t>(frame.size()));
    }
  }
  size_t period() const { return static_cast<size_t>(s.frameLen) + 4; }
  // One period: the frame in full transfers, then the transfer that carries the marker.
  void FeedPeriod() {
    for (size_t at = 0; at < static_cast<size_t>(s.frameLen); at += kTransfer) {
      VAdeImageParsing(s, ring.data() + next * kTransfer, kTransfer);
      next = (next + 1) % kRing;
    }
    VAdeImageParsing(s, marker, 4);
  }

  std::vector<uint8_t> ring;
  size_t next = 0;
  uint8_t marker[4];
  LiveFrameState s;
  UnlockImageQueue q;
};

Stream &Shared() {
  static Stream stream;
  return stream;
}

// The reader's work on one core. Each frame is released with Clean as soon as it is queued
// (no copy: taking it is the consumer's work on its own core, measured below), so that no frame
// is dropped and the writes move through the whole queue as they do while streaming.
void BM_ParseAndQueue(benchmark::State &state) {
  Stream &stream = Shared();
  stream.q.Clean();
  for (auto _ : state) {
    stream.FeedPeriod();
    if (stream.q.GetDataLen() != static_cast<uint32_t>(stream.s.frameLen)) state.SkipWithError("frame not queued");
    stream.q.Clean();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.period()));
}
BENCHMARK(BM_ParseAndQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parse, queue and take each frame, all on one core.
void BM_ParseQueueAndGet(benchmark::State &state) {
  Stream &stream = Shared();
  std::vector<uint8_t> frame(stream.s.frameLen);
  stream.q.Clean();
  for (auto _ : state) {
    stream.FeedPeriod();
    if (stream.q.Get(frame.data(), static_cast<uint32_t>(frame.size())) != frame.size())
      state.SkipWithError("frame not queued");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.period()));
}
BENCHMARK(BM_ParseQueueAndGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same transfers copied into one frame buffer.
void BM_Memcpy(benchmark::State &state) {
  Stream &stream = Shared();
  std::vector<uint8_t> frame(stream.period());
  for (auto _ : state) {
    size_t at = 0;
    for (; at < static_cast<size_t>(stream.s.frameLen); at += kTransfer) {
      std::memcpy(frame.data() + at, stream.ring.data() + stream.next * kTransfer, kTransfer);
      stream.next = (stream.next + 1) % kRing;
    }
    std::memcpy(frame.data() + at, stream.marker, 4);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.period()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDERR_FILENO);
  static char traces[1 << 16];
  setvbuf(stderr, traces, _IOFBF, sizeof traces);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
