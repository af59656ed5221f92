/*
 * Answers the cooled camera's vendor requests in two ways. Cooler status and chamber sensor values
 * are laid down ahead through reply(), while the accessory controller works when a request
 * arrives: a 0xC1 OUT request runs take_command(), which leaves its answer in pending_, and the
 * next 0xC3 IN request hands that out and empties it. The wheel state, the configured replies and
 * pending_ share mu_. The listing methods keep nothing themselves but filter the journal.
 */
#include "sim/usb3/usb3_cooler_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {
constexpr uint8_t kCommand = 0xC1, kReply = 0xC3;
constexpr uint8_t kCoolerStatus = 0xF2, kCoolerTarget = 0xF3, kCoolerMode = 0xF4;
constexpr uint8_t kLowLevelData = 0xD5;

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

constexpr size_t kPage = 64;  // the low-level data request answers whole pages

std::vector<uint8_t> Page(std::vector<uint8_t> head) {
  head.resize(kPage, 0);
  return head;
}

// High byte first: 0x1234 gives 12 34 and 62 zeros. A missing sensor gives a page of zeros, the
// same as a reading of 0, so only the presence flag tells them apart.
std::vector<uint8_t> Reading(std::optional<uint16_t> raw) {
  if (!raw) return Page({});
  return Page({static_cast<uint8_t>(*raw >> 8), static_cast<uint8_t>(*raw & 0xFF)});
}
}  // namespace

void Usb3CoolerModel::set_cooler(int tenths, uint8_t power) {
  // The sign travels in a byte of its own, so the two value bytes hold the magnitude: -300 is sent
  // as 01 01 2C, then the power.
  const unsigned magnitude = static_cast<unsigned>(std::abs(tenths));
  reply(kCoolerStatus,
        {static_cast<uint8_t>(tenths < 0 ? 1 : 0), static_cast<uint8_t>(magnitude >> 8),
         static_cast<uint8_t>(magnitude & 0xFF), power});
}

void Usb3CoolerModel::set_humidity(std::optional<uint16_t> raw) {
  reply(kLowLevelData, Page({static_cast<uint8_t>(raw ? 1 : 0)}), 2);
  reply(kLowLevelData, Reading(raw), 1);
}

void Usb3CoolerModel::set_pressure(std::optional<uint16_t> raw) {
  // The order of the indices is reversed against humidity: here the flag has the lower index (7)
  // and the reading the higher (8).
  reply(kLowLevelData, Page({static_cast<uint8_t>(raw ? 1 : 0)}), 7);
  reply(kLowLevelData, Reading(raw), 8);
}

void Usb3CoolerModel::set_wheel(bool plugged, char position, char slots) {
  std::lock_guard lock(mu_);
  plugged_ = plugged;
  position_ = position;
  slots_ = slots;
}

char Usb3CoolerModel::wheel_position() const {
  std::lock_guard lock(mu_);
  return position_;
}

void Usb3CoolerModel::set_pump_reply(std::string reply) {
  std::lock_guard lock(mu_);
  pump_reply_ = std::move(reply);
}

void Usb3CoolerModel::set_temperature_reply(std::string reply) {
  std::lock_guard lock(mu_);
  temperature_reply_ = std::move(reply);
}

void Usb3CoolerModel::set_text_reply(std::vector<uint8_t> reply) {
  std::lock_guard lock(mu_);
  text_reply_ = std::move(reply);
}

std::vector<std::string> Usb3CoolerModel::commands() const {
  std::vector<std::string> out;
  // The ok() test leaves out a command that was answered with a failure.
  for (const Usb3Request &r : journal())
    if (!r.setup.is_in() && r.setup.request == kCommand && r.ok()) out.emplace_back(r.data.begin(), r.data.end());
  return out;
}

std::vector<std::vector<uint8_t>> Usb3CoolerModel::cooler_requests() const {
  std::vector<std::vector<uint8_t>> out;
  for (const Usb3Request &r : journal()) {
    if (r.setup.is_in() || (r.setup.request != kCoolerTarget && r.setup.request != kCoolerMode)) continue;
    // A 0xF3 request with data 01 20 is listed as F3 01 20.
    std::vector<uint8_t> v{r.setup.request};
    v.insert(v.end(), r.data.begin(), r.data.end());
    out.push_back(std::move(v));
  }
  return out;
}

void Usb3CoolerModel::take_command(const std::string &cmd) {
  // An unread reply is dropped by the next command, and a command without an answer leaves zeros
  // to read.
  pending_.clear();
  // The position is stored as sent, without comparing it with slots_ or plugged_.
  if (cmd.size() == 1) {
    position_ = cmd[0];
  } else if (cmd == "NOW") {
    pending_ = {static_cast<uint8_t>(position_)};
  } else if (cmd == "VRS") {
    pending_ = plugged_ ? Bytes("20230815") : std::vector<uint8_t>(8, 0);
  } else if (cmd == "MXP") {
    pending_ = {static_cast<uint8_t>(slots_)};
  } else if (cmd.starts_with("{\"cmd_id\":")) {
    // atoi stops at the first character after the digits, so 304 followed by a comma gives 304.
    // Without digits it gives 0, which selects no reply.
    const int id = std::atoi(cmd.c_str() + std::strlen("{\"cmd_id\":"));
    if (id >= 304 && id <= 307) pending_ = Bytes(pump_reply_);
    if (id == 104) pending_ = Bytes(temperature_reply_);
  } else {
    pending_ = text_reply_;
  }
}

std::optional<Reply> Usb3CoolerModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (setup.request == kCommand && !setup.is_in()) {
    std::lock_guard lock(mu_);
    // A text command fills a zero-padded block: the command is the text before the zeros.
    const std::string raw(data.begin(), data.end());
    // Only text that starts with a brace is cut at its first zero. Other commands keep their full
    // length, so NOW sent with a trailing zero would not match and would get text_reply_.
    take_command(raw.size() > 3 && raw[0] == '{' ? std::string(raw.c_str()) : raw);
    return Reply::ok(data.size());
  }
  if (setup.request == kReply && setup.is_in()) {
    std::lock_guard lock(mu_);
    std::fill(data.begin(), data.end(), 0);
    // A reply longer than the host's buffer is cut and its rest lost, because pending_ is cleared
    // next. A shorter one is followed by the zeros just filled in, and the full buffer length is
    // reported.
    std::copy_n(pending_.begin(), std::min(pending_.size(), data.size()), data.begin());
    pending_.clear();
    return Reply::ok(data.size());
  }
  return std::nullopt;
}

}  // namespace sim
