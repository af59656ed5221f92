// The receive ring of a PCIe camera.
#include "transport/pciedataprocess.h"

#include <algorithm>
#include <cstring>
#include <new>

PCIEDataProcess::PCIEDataProcess() = default;

PCIEDataProcess::~PCIEDataProcess() { delete[] buf_start; }

int PCIEDataProcess::initRingbuffer(uint32_t size) {
  if (buf_start != nullptr) return 1;
  // The sum is formed in 64 bits, so a size of 0xFFFFFFFF cannot wrap to an allocation of zero
  // bytes.
  buf_start = new (std::nothrow) uint8_t[uint64_t{size} + 1];
  if (buf_start == nullptr) {
    capacity = 0;
    return 0;
  }
  capacity = size;
  buf_end = buf_start + size;
  read_ptr = write_ptr = buf_start;
  valid_len = 0;
  return 1;
}

// Takes no lock, so neither the writer nor the reader may be inside the ring during this call.
void PCIEDataProcess::DeInitRingbuffer() {
  delete[] buf_start;
  buf_start = buf_end = read_ptr = write_ptr = nullptr;
  valid_len = 0;
  capacity = 0;
}

// GetValidLen keeps its old count afterwards; reads and writes are refused through the null
// buf_start until initRingbuffer resets the rest.
void PCIEDataProcess::releaseRingbuffer() {
  delete[] buf_start;
  buf_start = nullptr;
}

bool PCIEDataProcess::writeRingbuffer(const uint8_t *src, uint32_t n) {
  if (buf_start == nullptr || src == nullptr) return false;
  // The reader only ever frees space, so the free space seen here can only grow meanwhile.
  if (n > capacity - GetValidLen()) return false;
  // With capacity 100, write_ptr at offset 90 and n = 30, 10 bytes go to the end, 20 to the start,
  // and write_ptr lands at offset 20.
  const uint32_t first = std::min<uint32_t>(n, static_cast<uint32_t>(buf_end - write_ptr));
  memcpy(write_ptr, src, first);
  memcpy(buf_start, src + first, n - first);
  write_ptr += first;
  // An exact fit also wraps, to offset 0, so write_ptr never rests on buf_end.
  if (write_ptr >= buf_end) write_ptr = buf_start + (n - first);
  UpdateValidLen(n, 1);
  return true;
}

long PCIEDataProcess::readRingbuffer(uint8_t *dst, uint32_t *n, long want) {
  *n = 0;
  // Passing this check bounds want by valid_len, so the narrowing below loses nothing.
  if (buf_start == nullptr || dst == nullptr || want < 0 || static_cast<uint64_t>(want) > GetValidLen()) return 0;
  const uint32_t len = static_cast<uint32_t>(want);
  const uint32_t first = std::min<uint32_t>(len, static_cast<uint32_t>(buf_end - read_ptr));
  memcpy(dst, read_ptr, first);
  memcpy(dst + first, buf_start, len - first);
  read_ptr += first;
  if (read_ptr >= buf_end) read_ptr = buf_start + (len - first);
  UpdateValidLen(len, 2);
  *n = len;
  return want;
}

void PCIEDataProcess::UpdateValidLen(uint32_t n, int how) {
  std::lock_guard<std::mutex> lock(ring_mutex);
  if (how == 1) valid_len += n;
  if (how == 2) valid_len -= n;
}
