// The family's test helpers: the colour KAVNIVC without the alarm pair, default-constructible
// for the camera fixtures, and the command blocks as the camera receives them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cameras/nivc/kavnivc.h"

namespace kavtest {

// A block: the code, then the given bytes, zeros to 16 (or 32).
inline std::vector<uint8_t> Block(std::initializer_list<uint8_t> bytes, size_t size = 16) {
  std::vector<uint8_t> b(bytes);
  b.resize(size, 0);
  return b;
}

// The A4_EX block of eight values, each most significant byte first.
inline std::vector<uint8_t> GainBlock(const std::array<uint16_t, 8> &v) {
  std::vector<uint8_t> b{0xA4};
  for (uint16_t x : v) b.insert(b.end(), {uint8_t(x >> 8), uint8_t(x)});
  b.resize(32, 0);
  return b;
}

class NivcColour : public KAVNIVC {
 public:
  NivcColour() : KAVNIVC(true, false) {}
};

}  // namespace kavtest
