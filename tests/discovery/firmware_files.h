// Builders of firmware files for the loader tests: FX3 boot images and Intel HEX records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kavtest {

struct Fx3Part {
  uint32_t address;
  std::vector<uint32_t> words;
};

inline void PutWord(std::vector<uint8_t> &out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

// "CY", flags, type, the sections, the end section with `entry` and the checksum word
// (the right one unless `checksum` is given).
inline std::vector<uint8_t> Fx3File(const std::vector<Fx3Part> &parts, uint32_t entry,
                                     std::optional<uint32_t> checksum = {}, uint8_t flags = 0x00,
                                     uint8_t type = 0xB0) {
  std::vector<uint8_t> out = {'C', 'Y', flags, type};
  uint32_t sum = 0;
  for (const Fx3Part &p : parts) {
    PutWord(out, uint32_t(p.words.size()));
    PutWord(out, p.address);
    for (uint32_t w : p.words) {
      PutWord(out, w);
      sum += w;
    }
  }
  PutWord(out, 0);
  PutWord(out, entry);
  PutWord(out, checksum.value_or(sum));
  return out;
}

// The bytes of the data words of `words`, as they reach the device.
inline std::vector<uint8_t> Fx3Bytes(const std::vector<uint32_t> &words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) PutWord(out, w);
  return out;
}

// One Intel HEX record with its right checksum (or `checksum` when given).
inline std::string HexRecord(uint16_t address, const std::vector<uint8_t> &data, uint8_t type = 0x00,
                             std::optional<uint8_t> checksum = {}) {
  unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char digits[16];
  snprintf(digits, sizeof digits, ":%02X%04X%02X", unsigned(data.size()), unsigned(address), unsigned(type));
  std::string line = digits;
  for (uint8_t b : data) {
    snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
    sum += b;
  }
  snprintf(digits, sizeof digits, "%02X", unsigned(checksum.value_or(uint8_t(0x100 - (sum & 0xFF)))));
  return line + digits;
}

inline const char kHexEnd[] = ":00000001FF";

inline std::string Lines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace kavtest
