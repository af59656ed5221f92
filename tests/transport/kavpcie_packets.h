// What the PCIe card and camera packets must look like, written down from the protocol
// rules for the tests of the card layer (not taken from the code under test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/pcie/fpga_sim.h"

namespace pcietest {

using fpgasim::Bytes;

constexpr uint32_t kCardMagic = 0x55EEAACC;
constexpr uint32_t kCameraMagic = 0xAAEE3322;

// The check word rule: the 32-bit sum of the bytes.
inline uint32_t ByteSum(const Bytes &p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n && i < p.size(); ++i) s += p[i];
  return s;
}

inline void Put32(Bytes &p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline uint32_t Get32(const Bytes &p, size_t at) {
  return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

// A packet of `len` bytes with its head; the rest zero.
inline Bytes Packet(size_t len, uint32_t word0, uint32_t kind, uint32_t magic) {
  Bytes p(len, 0);
  Put32(p, 0, word0);
  Put32(p, 4, uint32_t(len / 16));
  Put32(p, 8, kind);
  Put32(p, 12, magic);
  return p;
}

// The check word: the byte sum of every byte before the last 16-byte group, stored in
// the packet's last four bytes.
inline void SumLast(Bytes &p) { Put32(p, p.size() - 4, ByteSum(p, p.size() - 16)); }

// The sends on one channel of a card whose kind (bytes 8..11) is `kind`.
inline std::vector<fpgasim::SendRecord> SendsOfKind(int card, int channel, uint32_t kind) {
  std::vector<fpgasim::SendRecord> out;
  for (const auto &s : fpgasim::sends(card, channel))
    if (s.data.size() >= 16 && Get32(s.data, 8) == kind) out.push_back(s);
  return out;
}

}  // namespace pcietest
