// Test access to the frame queue's counters, so that tests can start them near their wrap
// instead of pushing 4 GiB through the queue.
#pragma once

#include <cstdint>

#include "core/unlockimagequeue.h"

struct UnlockImageQueueProbe {
  static void SetCounters(UnlockImageQueue &q, uint32_t in, uint32_t out) {
    q.m_in.store(in);
    q.m_out.store(out);
  }
  static uint32_t In(const UnlockImageQueue &q) { return q.m_in.load(); }
  static uint32_t Out(const UnlockImageQueue &q) { return q.m_out.load(); }
};
