/*
 * Decodes what the host sends into short journal lines, so a test can compare the order of
 * register writes, window, video start and interrupt commands as text. Register writes also update
 * a map that reg() reads back. Requests of another kind or size leave no entry.
 */
#include "sim/usb2/duvkepe_model.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr uint8_t kRegister = 0xB8;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  // Room for a space, two hex digits and the terminating zero.
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", v);
    out += b;
  }
  return out;
}

}  // namespace

DuvkepeModel::DuvkepeModel() : Usb2CameraModel(CountingSerial(0)) {}

uint8_t DuvkepeModel::reg(uint8_t reg) const {
  std::lock_guard lock(mu_);
  auto it = registers_.find(reg);
  // A register never written reads as 0, the same as one written with 0.
  return it == registers_.end() ? 0 : it->second;
}

std::vector<std::string> DuvkepeModel::journal() const {
  std::lock_guard lock(mu_);
  return journal_;
}

void DuvkepeModel::clear_journal() {
  std::lock_guard lock(mu_);
  journal_.clear();
}

// Zeros, and the serial's counting bytes for any index of value 0x10.
std::optional<Reply> DuvkepeModel::answer_in(const Setup &s, std::span<uint8_t> data) {
  std::fill(data.begin(), data.end(), 0);
  if (s.request == kIdentify && s.value == 0x10)
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i & 0x0F);
  return Reply::ok(data.size());
}

void DuvkepeModel::took_out(const Setup &s, std::span<const uint8_t> data) {
  char entry[64];
  if (s.request == kRegister && data.size() == 19) {
    // The map keeps only the last value of a register, while the journal keeps each write.
    registers_[data[1]] = data[2];
    snprintf(entry, sizeof entry, "reg %02x=%02x", data[1], data[2]);
    journal_.push_back(entry);
  } else if (s.request == kRegisterBlock && data.size() == 64) {
    // High byte first: 05 C9 gives 5 * 256 + 201 = 1481.
    auto word = [&](size_t at) { return data[at] << 8 | data[at + 1]; };
    snprintf(entry, sizeof entry, "window %d %d %d %d", word(1), word(3), word(5), word(7));
    journal_.push_back(entry);
  } else if (s.request == kStart) {
    journal_.push_back("video");
  }
}

void DuvkepeModel::took_command(std::span<const uint8_t> command) { journal_.push_back("int " + Hex(command)); }

}  // namespace sim
