/*
 * Turns control requests into camera state, and that state into image bytes. Register, depth and
 * wheel requests update the members; a start request together with a budget from frames() lets
 * in() build one period and hand it out piece by piece. Transfers, requests and test accessors
 * share this state under the inherited mu_. Methods ending in Locked, as well as answer_in,
 * took_out and serve, take no lock themselves and rely on it being held.
 */
#include "sim/usb2/usb2cmos_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "sim/device/locked.h"

namespace sim {

namespace {

constexpr uint8_t kVersion = 0xC2, kRegisterRead = 0xB7, kRegisterWrite = 0xBB;
constexpr uint8_t kStreamStart = 0xB3, kDepth = 0xCD, kWheel = 0xD0, kLongExposure = 0xC1;
constexpr uint8_t kMarker[] = {0xAA, 0x11, 0xCC, 0xEE};

// The registers after power-up: the whole 1280 x 1024 image, row length 9, no delay.
const std::map<uint16_t, uint16_t> kPowerUp = {
    {0x01, 8}, {0x02, 16}, {0x03, 1023}, {0x04, 1279}, {0x05, 9}, {0x09, 1000}, {0x0C, 0}, {0x35, 0x08},
};

uint32_t At(const std::map<uint16_t, uint16_t> &r, uint16_t reg) {
  auto it = r.find(reg);
  return it == r.end() ? 0u : uint32_t{it->second};
}

// Registers 0x03 and 0x04 hold the size less one, so the power-up values 1023 and 1279 give 1024
// rows of 1280 pixels, starting at row 8, column 16. A missing register counts as 0.
Usb2CmosModel::Window KavdorWindow(const std::map<uint16_t, uint16_t> &r) {
  return {At(r, 0x01), At(r, 0x02), At(r, 0x04) + 1, At(r, 0x03) + 1};
}

// First and last row and column; a last one before the first gives an empty window.
Usb2CmosModel::Window FirstLastWindow(const std::map<uint16_t, uint16_t> &r) {
  // Both ends are inclusive, hence the + 1: rows 4 to 963 make 960. The values are unsigned, so
  // the comparison must come before the subtraction or a reversed pair would wrap to a huge size.
  const uint32_t row = At(r, 0x3002), column = At(r, 0x3004), last_row = At(r, 0x3006), last_column = At(r, 0x3008);
  return {row, column, last_column >= column ? last_column - column + 1 : 0, last_row >= row ? last_row - row + 1 : 0};
}

// The sensors whose window and registers differ from KAVDOR's, by the record's model byte.
struct Sensor {
  uint8_t model;
  Usb2CmosModel::WindowRule (*rule)();
  std::map<uint16_t, uint16_t> power_up;
};
const Sensor kSensors[] = {
    {22, [] { return Usb2CmosModel::WindowRule(FirstLastWindow); },
     {{0x3002, 4}, {0x3004, 4}, {0x3006, 963}, {0x3008, 1283}, {0x300C, 1650}}},
    {9, [] { return Usb2CmosModel::WindowRule(FirstLastWindow); },
     {{0x3002, 0}, {0x3004, 0}, {0x3006, 511}, {0x3008, 727}, {0x300C, 0x01D5}}},
};

}  // namespace

// Sensor values are laid over KAVDOR's power-up map, so models 22 and 9 still hold the
// low-numbered registers too. A model byte found in no table row keeps KAVDOR's window rule.
Usb2CmosModel::Usb2CmosModel(uint8_t model, uint8_t colour, uint8_t serial_first)
    : Usb2CameraModel(CountingSerial(serial_first)),
      model_(model),
      colour_(colour),
      serial_first_(serial_first),
      registers_(kPowerUp),
      rule_(KavdorWindow) {
  for (const Sensor &sensor : kSensors) {
    if (sensor.model != model) continue;
    rule_ = sensor.rule();
    for (const auto &[reg, value] : sensor.power_up) registers_[reg] = value;
  }
}

uint8_t Usb2CmosModel::Pixel8(uint32_t row, uint32_t column) {
  const bool dark = column < kDarkLeft || column >= kSensorColumns - kDarkRight;
  if (dark) return Black(row);
  // Taking 16 off lets the light go below black. In row 3 the black level is 19, so a source pixel
  // of 255 gives 19 + 239 = 258, which the clamp holds at 255; without it the cast would wrap to
  // 2.
  const int light = static_cast<int>(sim::Pixel8(row, column)) - 16;
  return static_cast<uint8_t>(std::clamp(Black(row) + light, 0, 255));
}

uint16_t Usb2CmosModel::reg(uint16_t reg) const {
  std::lock_guard lock(mu_);
  auto it = registers_.find(reg);
  return it == registers_.end() ? 0 : it->second;
}

void Usb2CmosModel::set_reg(uint16_t reg, uint16_t value) {
  std::lock_guard lock(mu_);
  registers_[reg] = value;
}

void Usb2CmosModel::set_window_rule(WindowRule rule) { sim::SetLocked(mu_, rule_, std::move(rule)); }

std::vector<std::pair<uint16_t, uint16_t>> Usb2CmosModel::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

void Usb2CmosModel::clear_writes() {
  std::lock_guard lock(mu_);
  writes_.clear();
}

void Usb2CmosModel::answer_reads(uint16_t reg, std::vector<uint16_t> values) {
  std::lock_guard lock(mu_);
  // Values from a second call queue behind those still waiting. Only register reads over the bus
  // use them up; reg() keeps showing the stored value.
  std::vector<uint16_t> &pending = pending_reads_[reg];
  pending.insert(pending.end(), values.begin(), values.end());
}

void Usb2CmosModel::set_clock(std::function<uint64_t()> now_us) {
  std::lock_guard lock(mu_);
  now_us_ = std::move(now_us);
}

std::vector<Usb2CmosModel::Heard> Usb2CmosModel::heard() const {
  std::lock_guard lock(mu_);
  return heard_;
}

void Usb2CmosModel::clear_heard() {
  std::lock_guard lock(mu_);
  heard_.clear();
}

void Usb2CmosModel::HearLocked(const Setup &s, uint32_t value) {
  // The clock runs with the lock held, so it should be quick and make no calls back into this
  // model.
  heard_.push_back({now_us_ ? now_us_() : 0, s.request, s.index, value});
}

void Usb2CmosModel::frames(uint64_t n) {
  {
    // The budget adds up, also before the stream starts. The inner scope frees the lock before
    // data_ready(), so whatever that call sets off can lock the model again.
    std::lock_guard lock(mu_);
    budget_ += n;
  }
  data_ready();
}

uint64_t Usb2CmosModel::frames_begun() const {
  std::lock_guard lock(mu_);
  return begun_;
}

uint64_t Usb2CmosModel::frames_sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

uint32_t Usb2CmosModel::stream_starts() const {
  std::lock_guard lock(mu_);
  return stream_starts_;
}

Usb2CmosModel::Window Usb2CmosModel::window() const {
  std::lock_guard lock(mu_);
  return WindowLocked();
}

uint32_t Usb2CmosModel::depth_bytes() const {
  std::lock_guard lock(mu_);
  return depth_ == 0 ? 1 : 2;
}

Usb2CmosModel::Window Usb2CmosModel::WindowLocked() const { return rule_(registers_); }

// Zeros, unless the camera has something to say.
std::optional<Reply> Usb2CmosModel::answer_in(const Setup &s, std::span<uint8_t> data) {
  // Clearing first means that unknown requests, and bytes a branch leaves alone, read as zero. The
  // reply covers the whole buffer, not just the bytes filled in.
  std::fill(data.begin(), data.end(), 0);
  // This case must precede the two broader identify cases. With no record set, or with another
  // index, value 0x10 falls through to the counting serial.
  if (s.request == kIdentify && s.value == 0x10 && s.index == 0 && !eeprom_.empty()) {
    std::copy_n(eeprom_.begin(), std::min(eeprom_.size(), data.size()), data.begin());
  } else if (s.request == kIdentify && s.value == 0x10) {
    // Only the low four bits are kept, so a start of 1 gives 1, 2 and so on to 15, then 0.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((serial_first_ + i) & 0x0F);
  } else if (s.request == kIdentify) {
    if (data.size() > 0) data[0] = model_;
    if (data.size() > 1) data[1] = colour_;
  } else if (s.request == kVersion) {
    if (data.size() > 1) {
      data[0] = 0x19;
      data[1] = 0x05;
    }
  } else if (s.request == kRegisterRead) {
    // Failing here, before the queue is touched, means a read that is too short uses up no pending
    // value and leaves no entry in heard_.
    if (data.size() < 2) return Reply::fail(LIBUSB_ERROR_PIPE);
    uint16_t v = registers_.count(s.index) ? registers_.at(s.index) : 0;
    if (auto pending = pending_reads_.find(s.index); pending != pending_reads_.end() && !pending->second.empty()) {
      v = pending->second.front();
      pending->second.erase(pending->second.begin());
    }
    data[0] = static_cast<uint8_t>(v >> 8);
    data[1] = static_cast<uint8_t>(v);
    HearLocked(s, v);
  }
  return Reply::ok(data.size());
}

void Usb2CmosModel::took_out(const Setup &s, std::span<const uint8_t> data) {
  if (s.request == kLongExposure && data.size() >= 4) {
    // Bytes 1 to 3 form a 24-bit number, high byte first, and byte 0 is skipped: 00 01 86 A0 is
    // logged as 100000.
    HearLocked(s, uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]);
  } else {
    HearLocked(s, data.empty() ? 0 : data[0]);
  }
  if (s.request == kRegisterWrite && data.size() >= 2) {
    const uint16_t v = static_cast<uint16_t>(data[0] << 8 | data[1]);
    registers_[s.index] = v;
    writes_.emplace_back(s.index, v);
    // The entry pushed at the top of this method holds only the first data byte, so it is
    // corrected here: 01 F4 was logged as 1 and becomes 500. The push has to stay ahead of this
    // line.
    heard_.back().value = v;
  } else if (s.request == kDepth && !data.empty()) {
    depth_ = data[0];
  } else if (s.request == kWheel && data.size() == 1 && data[0] >= '0' && data[0] <= '8') {
    // Data of another length or outside '0' to '8' leaves the wheel where it was, though the
    // request is still logged.
    wheel_ = static_cast<uint8_t>(data[0] - '0');
  } else if (s.request == kStreamStart) {
    // The stream starts over with the next frame; a period in progress is dropped.
    streaming_ = true;
    ++stream_starts_;
    // An empty period with offset 0 is the state in which in() begins a new one. The budget is not
    // reset: unbegun periods stay due, while a dropped one is not given back and counts as begun
    // but not sent.
    period_.clear();
    offset_ = 0;
  }
}

// Call only with budget_ above 0, since the unsigned decrement at the end would wrap.
void Usb2CmosModel::BeginPeriodLocked() {
  const Window w = WindowLocked();
  const uint32_t bytes = depth_ == 0 ? 1 : 2;
  const std::array<uint32_t, 5> key = {w.row, w.column, w.width, w.height, bytes};
  // Pixels depend only on position and depth, so the same window and depth can reuse the samples.
  // Anything new that affects a pixel must join the key, or old samples would be sent.
  if (image_.empty() || image_key_ != key) {
    image_.assign(size_t{w.width} * w.height * bytes, 0);
    uint8_t *p = image_.data();
    for (uint32_t r = 0; r < w.height; ++r) {
      for (uint32_t c = 0; c < w.width; ++c) {
        const uint32_t row = w.row + r, column = w.column + c;
        if (bytes == 1) {
          *p++ = Pixel8(row, column);
        } else {
          // The sample 0xABC goes out as AB 0C.
          const uint16_t v = Pixel12(row, column);
          *p++ = static_cast<uint8_t>(v >> 4);
          *p++ = static_cast<uint8_t>(v & 0x0F);
        }
      }
    }
    image_key_ = key;
  }
  // Working on a copy keeps the trailer out of the cached samples and lets the temperature change
  // between frames. A 1280 x 1024 window at 8 bits makes 1310720 + 5 bytes; an empty window still
  // sends the 5.
  period_ = image_;
  period_.insert(period_.end(), std::begin(kMarker), std::end(kMarker));
  period_.push_back(temperature_);
  offset_ = 0;
  ++begun_;
  --budget_;
}

Reply Usb2CmosModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  std::unique_lock lock(mu_);
  if (endpoint == image_endpoint_) {
    // Offset equal to size means nothing is left to send, which holds both after a finished period
    // and right after a start request.
    if (streaming_ && offset_ == period_.size() && budget_ > 0) BeginPeriodLocked();
    if (streaming_ && offset_ < period_.size()) {
      // A transfer takes at most the rest of the period, so the one completing a frame ends
      // with its marker block.
      const size_t n = std::min(buffer.size(), period_.size() - offset_);
      // With 16384-byte buffers a period of 1310725 bytes takes 80 full transfers and a last one
      // of 5 bytes.
      std::memcpy(buffer.data(), period_.data() + offset_, n);
      offset_ += n;
      if (offset_ == period_.size()) ++sent_;
      return Reply::ok(n);
    }
  }
  // Other endpoints, and an image endpoint with nothing to send, go to the base class, which is
  // entered without the lock held.
  lock.unlock();
  return ScriptedModel::in(endpoint, buffer, pipe);
}

// ---- The KAVFENK sensor and the cooled models ----

Usb2CmosModel::Window Usb2CmosModel::FenkWindow(const std::map<uint16_t, uint16_t> &r) {
  auto at = [&r](uint16_t reg, uint32_t power_up) {
    auto it = r.find(reg);
    return it == r.end() ? power_up : uint32_t{it->second};
  };
  // Positions are stored 4 too high, so the power-up values give row 0, column 0 and 1280 x 960.
  // FirstLastWindow reports the same registers without removing that offset.
  const uint32_t row = at(0x3002, 4), column = at(0x3004, 4);
  const uint32_t last_row = at(0x3006, 963), last_column = at(0x3008, 1283);
  if (last_row < row || last_column < column) return {};
  return {row - 4, column - 4, last_column - column + 1, last_row - row + 1};
}

void Usb2CmosModel::set_eeprom(std::vector<uint8_t> record) { sim::SetLocked(mu_, eeprom_, std::move(record)); }

void Usb2CmosModel::set_frame_temperature(uint8_t value) { sim::SetLocked(mu_, temperature_, value); }

void Usb2CmosModel::set_board(int16_t reading, uint8_t pwm) {
  {
    std::lock_guard lock(mu_);
    board_ = true;
    reading_ = reading;
    pwm_ = pwm;
  }
  data_ready();
}

uint8_t Usb2CmosModel::wheel() const {
  std::lock_guard lock(mu_);
  return wheel_;
}

void Usb2CmosModel::set_image_endpoint(uint8_t endpoint) { sim::SetLocked(mu_, image_endpoint_, endpoint); }

Reply Usb2CmosModel::serve(uint8_t endpoint, std::span<uint8_t> buffer) {
  // A pending reply means no data yet, rather than an error.
  if (endpoint != kBoardEndpoint || !board_) return Reply::pending();
  uint8_t status[kBoardStatusBytes] = {};
  // The cast to unsigned yields two's-complement bytes for negative readings: -2 is sent as FF FE.
  status[1] = static_cast<uint8_t>(static_cast<uint16_t>(reading_) >> 8);
  status[2] = static_cast<uint8_t>(reading_);
  status[3] = pwm_;
  status[9] = static_cast<uint8_t>(wheel_ + 1);
  // A buffer under 64 bytes gets only the front of the block.
  const size_t n = std::min(buffer.size(), sizeof status);
  std::memcpy(buffer.data(), status, n);
  return Reply::ok(n);
}

}  // namespace sim
