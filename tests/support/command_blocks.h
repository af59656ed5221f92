// The low-level command blocks of the FPGA-command cameras as the tests expect them in the
// simulated camera's journal (sim::Usb3CameraModel::blocks): 16 bytes, the gain block 32,
// values most significant byte first.
#pragma once

#include <cstdint>
#include <vector>

#include "usb3/kavgrivcommand.h"

namespace kavtest {

using Block = std::vector<uint8_t>;

// A block of `size` bytes: `bytes`, zeros after.
inline Block B(std::vector<uint8_t> bytes, size_t size = 16) {
  bytes.resize(size, 0);
  return bytes;
}
// The extended gain block of eight values.
inline Block Gains(std::vector<uint16_t> v) {
  Block b(32, 0);
  b[0] = 0xA4;
  for (size_t i = 0; i < v.size(); ++i) {
    b[1 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
    b[2 + 2 * i] = static_cast<uint8_t>(v[i]);
  }
  return b;
}
// The row window block of `w` with its mode byte.
inline Block Window(kavcommand::RowWindow w, uint8_t mode = 0) {
  return B({0xA2, mode, 0, 0, 0, 0, static_cast<uint8_t>(w.ysize >> 8), static_cast<uint8_t>(w.ysize),
            static_cast<uint8_t>(w.ystart >> 8), static_cast<uint8_t>(w.ystart)});
}

}  // namespace kavtest
