// PCIEDataProcess: the byte ring between the receive thread of a PCIe camera, which writes
// the chunks it fetches from the card, and the live reader, which takes them out chunk by
// chunk and parses frames from them.
//
// One writer, one reader. `write_ptr` belongs to the writer and `read_ptr` to the reader;
// `valid_len` (the bytes written and not yet read) is the hand-over between them: the writer
// raises it only after its bytes are in place, the reader lowers it only after it has copied
// them out, both under `ring_mutex`, and each side may read it at any time.
//
// The writer never waits: a block that does not fit the free space (capacity - valid_len) is
// dropped whole, so unread bytes are never overwritten and `valid_len` never exceeds the
// capacity. Blocks of any length are stored: a block that runs past the end of the storage
// continues at its start (a short receive leaves the write position off the chunk grid), and
// the reader copies around the end the same way.
//
// Storage: allocated by initRingbuffer when the live readout is prepared, freed by
// DeInitRingbuffer when the live stop has seen both threads end.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class PCIEDataProcess {
 public:
  PCIEDataProcess();
  ~PCIEDataProcess();
  PCIEDataProcess(const PCIEDataProcess &) = delete;
  PCIEDataProcess &operator=(const PCIEDataProcess &) = delete;

  // Allocates `size` bytes of storage, empty. With storage present it answers 1 and changes
  // nothing (size and contents stay). 1, or 0 (capacity 0) when the storage cannot be had.
  int initRingbuffer(uint32_t size);
  // Frees the storage and zeroes the pointers, `valid_len` and `capacity`.
  void DeInitRingbuffer();
  // Frees the storage and clears `buf_start` only.
  void releaseRingbuffer();

  // Stores `n` bytes of `src`; true when they were stored, false when they do not fit the
  // free space (or no storage exists): then nothing is stored.
  bool writeRingbuffer(const uint8_t *src, uint32_t n);
  // Takes `want` bytes into `dst` when that many are stored: `*n` = `want`, answers `want`.
  // Fewer stored (or a negative `want`): nothing is taken, `*n` = 0, answers 0.
  long readRingbuffer(uint8_t *dst, uint32_t *n, long want);
  // Adds (how 1) or subtracts (how 2) `n` under `ring_mutex`; other values are ignored.
  void UpdateValidLen(uint32_t n, int how);
  uint32_t GetValidLen() const { return valid_len.load(); }
  uint32_t GetCapacity() const { return capacity; }

 private:
  uint8_t *buf_start = nullptr;  // capacity + 1 bytes
  uint8_t *buf_end = nullptr;    // buf_start + capacity
  uint8_t *read_ptr = nullptr;
  uint8_t *write_ptr = nullptr;
  std::atomic<uint32_t> valid_len{0};
  uint32_t capacity = 0;
  std::mutex ring_mutex;
};
