#include "sim/usb2/duvkepe_model.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr uint8_t kIdentify = 0xCA, kRegister = 0xB8, kWindow = 0xB5, kVideo = 0xB3;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", v);
    out += b;
  }
  return out;
}

}  // namespace

DuvkepeModel::DuvkepeModel() {
  on_control([this](const Setup &s, std::span<uint8_t> data) { return Control(s, data); });
}

uint8_t DuvkepeModel::reg(uint8_t reg) const {
  std::lock_guard lock(mu_);
  auto it = registers_.find(reg);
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

void DuvkepeModel::Note(const std::string &entry) {
  std::lock_guard lock(mu_);
  journal_.push_back(entry);
}

Reply DuvkepeModel::Control(const Setup &s, std::span<uint8_t> data) {
  if (s.is_in()) {
    std::fill(data.begin(), data.end(), 0);
    if (s.request == kIdentify && s.value == 0x10)
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i & 0x0F);
    return Reply::ok(data.size());
  }
  char entry[64];
  if (s.request == kRegister && data.size() == 19) {
    {
      std::lock_guard lock(mu_);
      registers_[data[1]] = data[2];
    }
    snprintf(entry, sizeof entry, "reg %02x=%02x", data[1], data[2]);
    Note(entry);
  } else if (s.request == kWindow && data.size() == 64) {
    auto word = [&](size_t at) { return data[at] << 8 | data[at + 1]; };
    snprintf(entry, sizeof entry, "window %d %d %d %d", word(1), word(3), word(5), word(7));
    Note(entry);
  } else if (s.request == kVideo) {
    Note("video");
  }
  return Reply::ok(data.size());
}

Reply DuvkepeModel::out(uint8_t endpoint, std::span<const uint8_t> data, Pipe pipe) {
  if (endpoint == kCommandEndpoint) Note("int " + Hex(data));
  return ScriptedModel::out(endpoint, data, pipe);
}

}  // namespace sim
