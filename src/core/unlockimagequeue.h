// The frame queue of a device slot: a byte ring without locks that carries whole frames
// from the slot's reader thread (the producer) to the thread that asks for frames (the
// consumer).
//
// Threading, in short:
// - `m_in` counts the bytes ever put and is written by the producer only; `m_out` counts the
//   bytes ever taken and is written by the consumer (and, to carry out a Clean, by the
//   producer, see below). Both run freely and wrap modulo 2^32; the capacity is a power of two
//   no larger than 2^31 and `m_in - m_out` never exceeds it, so the difference is exact across
//   the wrap and a counter's place in the ring is the counter masked with capacity - 1.
// - Each side reads the other side's counter with acquire and publishes its own with release:
//   the bytes behind a published `m_in` are visible to the consumer, and the space behind a
//   published `m_out` is no longer read when the producer overwrites it.
// - `Clean` may be called from any thread while the others run (the reader cleans at its start
//   and end, the API before every exposure). It does not move the counters itself: it leaves a
//   request "drop everything before this value of m_in" that the consumer carries out at its
//   next `Get`, or the producer at its next put when it can prove that the consumer is not
//   inside `Get` (see ProducerOut in the source). The producer must be able to: a reader
//   facing a queue full of cleaned frames would otherwise wait for a consumer that waits for
//   a frame.
// - Where a byte lies in the storage is its counter minus `m_base`, masked. The producer
//   moves `m_base` up to `m_in` whenever it finds the queue empty, so the next frame starts
//   again at the beginning of the storage: a stream of small frames keeps using the same few
//   pages instead of walking through the whole capacity, which the process would otherwise
//   hold resident for ever once touched. Only the producer writes `m_base`, and only while
//   the consumer has taken every byte (its published `m_out` equals `m_in`, and that store
//   follows its last copy); a consumer that sees bytes behind a published `m_in` reads
//   `m_base` after it and so sees the base they were written with. The counters themselves
//   do not move, so lengths, free space and Clean are the same as without the rebasing.
// - A queue that never runs empty (a consumer that keeps a frame or two queued) still walks
//   through its storage. Behind the consumer the producer gives the pages it has taken back
//   to the system (in steps, see ReleaseTaken), so only the pages of the frames in flight
//   stay resident; they are mapped again, cleared, when the walk comes back to them.
// - Frames carry no length prefix: producer and consumer agree on the frame length. The
//   producer puts a frame only when the free space holds all of it (`Reserve`), so a frame is
//   never stored in part.
#pragma once

#include <atomic>
#include <cstdint>

class UnlockImageQueue {
 public:
  UnlockImageQueue();
  virtual ~UnlockImageQueue();
  UnlockImageQueue(const UnlockImageQueue &) = delete;
  UnlockImageQueue &operator=(const UnlockImageQueue &) = delete;

  // Replaces the storage with roundup_power_of_two(size) bytes and empties the queue.
  // Not to be called while a producer or consumer uses the queue. A size of 0 or less gives
  // capacity 0 (every put stores nothing). False when the storage cannot be allocated; the
  // queue then has capacity 0.
  bool Initialize(int32_t size);
  // Nothing to do: the storage goes with the destructor or the next Initialize.
  void DeInitialize();
  // Empties the queue: nothing queued before the call is delivered afterwards. Safe from any
  // thread while the producer and the consumer run.
  void Clean();

  // Producer: stores min(length, free space) bytes; returns that count.
  uint32_t Put(const uint8_t *data, uint32_t length);
  // Consumer: takes min(length, bytes queued) bytes; returns that count.
  uint32_t Get(uint8_t *buffer, uint32_t length);
  // Bytes queued (either side).
  uint32_t GetDataLen() const;

  // Producer, for a frame assembled in place: claims `length` bytes of free space behind the
  // queued data without publishing them (false, and no claim, when they do not fit);
  // PutAt writes into the claim (clipped to it; returns the bytes written); Commit publishes
  // the whole claim as one Put would and returns its length. A new Reserve, a Put or a Commit
  // ends the claim; an abandoned claim costs nothing.
  bool Reserve(uint32_t length);
  uint32_t PutAt(uint32_t offset, const uint8_t *data, uint32_t length);
  uint32_t Commit();

  uint32_t Capacity() const { return m_nsize; }

  static bool is_power_of_2(uint64_t value);
  // The value itself when it has at most one bit set (0 included), else twice its highest
  // set bit (0 when that overflows).
  static uint64_t roundup_power_of_two(uint64_t value);

 private:
  friend struct UnlockImageQueueProbe;  // lets tests start the counters near their wrap

  uint32_t ProducerOut();
  // Producer: the free space for a put of `length` bytes at `in`, with the storage restarted
  // when empty and the pages behind the consumer given back.
  uint32_t ProducerFree(uint32_t in, uint32_t length);
  // Producer: gives back the whole pages of the bytes from `m_released` up to `to`, which the
  // consumer has taken (`in`: the producer's counter), except the first `keep` bytes of the
  // storage.
  void ReleaseTaken(uint32_t to, uint32_t in, uint32_t keep);
  void CopyIn(uint32_t at, const uint8_t *data, uint32_t length);

  uint8_t *m_pBuffer = nullptr;
  uint32_t m_nsize = 0;
  std::atomic<uint32_t> m_in{0};
  std::atomic<uint32_t> m_out{0};
  // The counter value that lies at the start of the storage (see above).
  std::atomic<uint32_t> m_base{0};
  // Clean request: bit 32 set while pending, the low 32 bits the value of m_in to drop up to.
  std::atomic<uint64_t> m_clean{0};
  // Set by the consumer for the whole of Get.
  std::atomic<bool> m_getting{false};
  // Producer only: the pages of the bytes before this counter value have been given back.
  uint32_t m_released = 0;
  // Producer only: length of the open claim of Reserve.
  uint32_t m_reserved = 0;
};
