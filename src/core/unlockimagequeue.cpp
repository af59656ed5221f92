#include "core/unlockimagequeue.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/kavlog.h"

namespace {
constexpr uint64_t kCleanPending = 1ull << 32;

// 1 <= a - b <= 2^31: `a` is the later of two positions. Every pair compared here lies
// within 2^31 - 1 before or 2^31 after the other, so the answer is exact across the wrap.
bool After(uint32_t a, uint32_t b) { return a - b - 1u < 0x80000000u; }

// The producer gives back the pages behind the consumer once this many bytes have been taken
// since the last time: one call per few small frames, not one per frame.
constexpr uint32_t kReleaseStep = 1u << 20;

uintptr_t PageSize() {
  static const uintptr_t size = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<uintptr_t>(n) : uintptr_t{4096};
  }();
  return size;
}
}  // namespace

UnlockImageQueue::UnlockImageQueue() = default;

UnlockImageQueue::~UnlockImageQueue() { delete[] m_pBuffer; }

bool UnlockImageQueue::is_power_of_2(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint64_t UnlockImageQueue::roundup_power_of_two(uint64_t value) {
  if ((value & (value - 1)) == 0) return value;
  uint64_t highest = uint64_t{1} << (63 - __builtin_clzll(value));
  return highest << 1;  // 0 when the highest bit is bit 63
}

bool UnlockImageQueue::Initialize(int32_t size) {
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
  // Widened with its sign: a size of 0 or less rounds to 0.
  uint32_t capacity = static_cast<uint32_t>(roundup_power_of_two(static_cast<uint64_t>(static_cast<int64_t>(size))));
  OutputDebugPrintf(4, "KAVRIN|unlockimagequeue|initialize m_nsize:%d", static_cast<int>(capacity));
  OutputDebugPrintf(4, "KAVRIN|unlockimagequeue|creat m_pBuffer");
  m_in.store(0, std::memory_order_relaxed);
  m_out.store(0, std::memory_order_relaxed);
  m_base.store(0, std::memory_order_relaxed);
  m_released = 0;
  m_clean.store(0, std::memory_order_relaxed);
  m_reserved = 0;
  m_pBuffer = new (std::nothrow) uint8_t[capacity];  // not cleared: every byte is written before it is read
  if (m_pBuffer == nullptr) {
    // Without storage the queue must not claim any capacity, or a put would write through null.
    m_nsize = 0;
    OutputDebugPrintf(4, "KAVRIN|unlockimagequeue|m_pBuffer created failure ");
    return false;
  }
  m_nsize = capacity;
  OutputDebugPrintf(4, "KAVRIN|unlockimagequeue|m_pBuffer created success ");
  return true;
}

void UnlockImageQueue::DeInitialize() {}

// The consumer's position for the producer's free space. A pending Clean is carried out here
// when the consumer provably is not inside Get, by moving `m_out` up to the request.
//
// Why that is safe: Get sets `m_getting` and then reads `m_clean` (both sequentially
// consistent); here `m_clean` is read first and then `m_getting`. If this side sees the
// request and `m_getting` clear, any Get that starts later sets `m_getting` after that read and
// so sees the request (or a newer one) and starts at or after its value; a Get that had already
// started would still have `m_getting` set, and one that has ended has published its `m_out`
// (release) before clearing the flag. So nothing before the request is read again, its bytes
// may be overwritten, and every later store of `m_out` by the consumer is at or after it.
uint32_t UnlockImageQueue::ProducerOut() {
  uint64_t clean = m_clean.load(std::memory_order_seq_cst);
  if ((clean & kCleanPending) && !m_getting.load(std::memory_order_seq_cst)) {
    uint32_t to = static_cast<uint32_t>(clean);
    uint32_t out = m_out.load(std::memory_order_acquire);
    // Fails at most once more: only a Get that ended before the flag was read can have moved
    // m_out meanwhile, and every later Get stores a value at or after the request.
    while (After(to, out) && !m_out.compare_exchange_strong(out, to, std::memory_order_acq_rel)) {
    }
    m_clean.compare_exchange_strong(clean, to, std::memory_order_seq_cst);  // done; a newer one stays
  }
  return m_out.load(std::memory_order_acquire);
}

uint32_t UnlockImageQueue::ProducerFree(uint32_t in, uint32_t length) {
  uint32_t out = ProducerOut();
  if (m_nsize == 0) return 0;
  if (out == in) {
    // Empty: the consumer has copied out every byte, so none is read where the next frame
    // goes. Relaxed is enough: the release store of m_in that publishes the next bytes
    // publishes the base with them. What the frames before used beyond the next frame is
    // given back first, with the old base.
    ReleaseTaken(in, in, length);
    m_base.store(in, std::memory_order_relaxed);
    m_released = in;
  } else if (out - m_released >= kReleaseStep) {
    ReleaseTaken(out, in, 0);
  }
  return m_nsize - (in - out);
}

// The bytes before `to` (the consumer's position; `in` the producer's) are no longer read,
// and the producer writes only at m_in and after, so their pages may go. The pages holding
// `to` or the first `keep` bytes of the storage stay. The storage is never read before it is written, so the cleared
// pages the system maps on the next write change nothing.
void UnlockImageQueue::ReleaseTaken(uint32_t to, uint32_t in, uint32_t keep) {
  // Never more than the storage the queued bytes leave: older bytes lay where those are now.
  const uint64_t taken = std::min<uint64_t>(to - m_released, m_nsize - (in - to));
  m_released = to;
  if (taken == 0) return;
  const uintptr_t page = PageSize();
  const uint32_t from = (to - static_cast<uint32_t>(taken) - m_base.load(std::memory_order_relaxed)) & (m_nsize - 1);
  auto release = [&](uint64_t begin, uint64_t end) {  // storage offsets, begin <= end <= m_nsize
    begin = std::max<uint64_t>(begin, keep);
    const uintptr_t first = (reinterpret_cast<uintptr_t>(m_pBuffer) + begin + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(m_pBuffer) + end) & ~(page - 1);
    if (begin < end && first < last) madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
  };
  const uint64_t end = uint64_t{from} + taken;
  release(from, std::min<uint64_t>(end, m_nsize));
  if (end > m_nsize) release(0, end - m_nsize);
}

void UnlockImageQueue::CopyIn(uint32_t at, const uint8_t *data, uint32_t length) {
  if (length == 0) return;
  uint32_t pos = (at - m_base.load(std::memory_order_relaxed)) & (m_nsize - 1);
  uint32_t first = std::min(length, m_nsize - pos);
  std::memcpy(m_pBuffer + pos, data, first);
  if (length > first) std::memcpy(m_pBuffer, data + first, length - first);
}

uint32_t UnlockImageQueue::Put(const uint8_t *data, uint32_t length) {
  m_reserved = 0;
  uint32_t in = m_in.load(std::memory_order_relaxed);
  uint32_t free_space = ProducerFree(in, length);
  length = std::min(length, free_space);
  CopyIn(in, data, length);
  m_in.store(in + length, std::memory_order_release);
  return length;
}

bool UnlockImageQueue::Reserve(uint32_t length) {
  uint32_t in = m_in.load(std::memory_order_relaxed);
  uint32_t free_space = ProducerFree(in, length);
  m_reserved = length <= free_space ? length : 0;
  return length <= free_space;
}

uint32_t UnlockImageQueue::PutAt(uint32_t offset, const uint8_t *data, uint32_t length) {
  if (offset >= m_reserved) return 0;
  length = std::min(length, m_reserved - offset);
  CopyIn(m_in.load(std::memory_order_relaxed) + offset, data, length);
  return length;
}

uint32_t UnlockImageQueue::Commit() {
  uint32_t length = m_reserved;
  m_reserved = 0;
  if (length != 0) m_in.store(m_in.load(std::memory_order_relaxed) + length, std::memory_order_release);
  return length;
}

uint32_t UnlockImageQueue::Get(uint8_t *buffer, uint32_t length) {
  m_getting.store(true, std::memory_order_seq_cst);
  uint64_t clean = m_clean.load(std::memory_order_seq_cst);
  uint32_t out = m_out.load(std::memory_order_acquire);
  // Read after the request: the value of m_in it carries is then never ahead of `in`.
  uint32_t in = m_in.load(std::memory_order_acquire);
  if (clean & kCleanPending) {
    uint32_t to = static_cast<uint32_t>(clean);
    if (After(to, out)) out = to;
    // Done with it; a newer request that arrived meanwhile stays for later.
    m_clean.compare_exchange_strong(clean, to, std::memory_order_seq_cst);
  }
  length = std::min(length, in - out);
  if (length != 0) {
    // After m_in: the base the bytes up to `in` were written with (it cannot move again
    // before this Get has published its m_out).
    uint32_t pos = (out - m_base.load(std::memory_order_acquire)) & (m_nsize - 1);
    uint32_t first = std::min(length, m_nsize - pos);
    std::memcpy(buffer, m_pBuffer + pos, first);
    if (length > first) std::memcpy(buffer + first, m_pBuffer, length - first);
  }
  m_out.store(out + length, std::memory_order_release);
  m_getting.store(false, std::memory_order_release);
  return length;
}

uint32_t UnlockImageQueue::GetDataLen() const {
  // Order of the loads: the request, then m_out, then m_in, so that neither of the first two
  // can be ahead of the m_in read here.
  uint64_t clean = m_clean.load(std::memory_order_acquire);
  uint32_t out = m_out.load(std::memory_order_acquire);
  uint32_t in = m_in.load(std::memory_order_acquire);
  uint32_t queued = in - out;
  if ((clean & kCleanPending) && After(static_cast<uint32_t>(clean), out)) queued = in - static_cast<uint32_t>(clean);
  return queued;
}

void UnlockImageQueue::Clean() {
  uint32_t in = m_in.load(std::memory_order_acquire);
  uint64_t clean = m_clean.load(std::memory_order_relaxed);
  do {
    // A request that already reaches this far (made by another thread meanwhile) stays.
    if ((clean & kCleanPending) && !After(in, static_cast<uint32_t>(clean))) return;
  } while (!m_clean.compare_exchange_weak(clean, kCleanPending | in, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
}
