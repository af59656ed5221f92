// Test access to the frame queue: its counters, so that tests can start them near their wrap
// instead of pushing 4 GiB through the queue, and how much of its storage is resident.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/unlockimagequeue.h"

namespace kavtest {

// Bytes of [data, data + length) that the process holds resident (whole pages), as the
// system's page tables tell it; SIZE_MAX when they cannot be read.
inline size_t ResidentBytes(const void *data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(data) + length;
  std::vector<unsigned char> pages((end - first + page - 1) / page);
  if (mincore(reinterpret_cast<void *>(first), end - first, pages.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char p : pages) resident += (p & 1) ? page : 0;
  return resident;
}

}  // namespace kavtest

struct UnlockImageQueueProbe {
  static void SetCounters(UnlockImageQueue &q, uint32_t in, uint32_t out) {
    q.m_in.store(in);
    q.m_out.store(out);
  }
  static uint32_t In(const UnlockImageQueue &q) { return q.m_in.load(); }
  static uint32_t Out(const UnlockImageQueue &q) { return q.m_out.load(); }
  // Bytes of the queue's storage that the process holds resident.
  static size_t ResidentBytes(const UnlockImageQueue &q);
};

inline size_t UnlockImageQueueProbe::ResidentBytes(const UnlockImageQueue &q) {
  return kavtest::ResidentBytes(q.m_pBuffer, q.m_nsize);
}
