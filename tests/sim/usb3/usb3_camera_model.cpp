/*
 * Simulates the control side of a USB3 camera: vendor requests are journaled, answered, and their
 * register writes kept in maps. control() records a request and passes it to the base class; if no
 * script answers it there, it comes back through the callback set in the constructor to handle().
 * That asks the family's hook first, then answers a read from stored bytes, or decodes and applies
 * writes and switches the stream. Queries about past writes decode the journal again. One mutex
 * guards the journal, registers and replies, and is released while the hooks and the base class
 * run.
 */
#include "sim/usb3/usb3_camera_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sim {

namespace {

// Bits 6-5 of the request type hold its kind. The direction bit is masked out, so 0x40 (OUT) and
// 0xC0 (IN) both count as vendor requests.
constexpr uint8_t kVendorMask = 0x60, kVendor = 0x40;
constexpr uint8_t kFpgaWrite = 0xB9, kFpga2Write = 0xBD, kFpgaRead = 0xBC;
constexpr uint8_t kSensorWrite = 0xB8, kSensorBurst = 0xBA;
constexpr uint8_t kLowLevel = 0xD1, kLongExposure = 0xF0, kStream = 0xD0;
constexpr size_t kBlockLength = 16, kWideBlockLength = 32, kLongExposureLength = 8;
// A low-level block: 16 bytes, or 32 for the extended gain block.
bool IsBlock(size_t length) { return length == kBlockLength || length == kWideBlockLength; }

// Window registers of the extended space.
constexpr uint16_t kIndexLow = 223, kValueLow = 227, kWriteStrobe = 228, kReadStrobe = 229, kStrobe = 8;
constexpr uint16_t kResultFirst = 60, kResultLast = 63;

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string Bytes(const std::vector<uint8_t> &data, size_t from = 0) {
  std::string out;
  char buf[4];
  for (size_t i = from; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i > from ? " %02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// A word of the long-exposure request: bits 15-8, 7-0, 31-24, 23-16.
uint32_t LongWord(const uint8_t *b) {
  // Example: the bytes 26 E6 00 01 give 0x000126E6.
  return uint32_t{b[2]} << 24 | uint32_t{b[3]} << 16 | uint32_t{b[0]} << 8 | b[1];
}

}  // namespace

void PrintTo(const RegWrite &w, std::ostream *os) {
  switch (w.space) {
    case Space::Fpga: *os << "fpga " << w.reg << "=" << Hex(w.value); break;
    case Space::Fpga2: *os << "fpga2 " << w.reg << "=" << Hex(w.value); break;
    case Space::Sensor: *os << "sensor[" << Hex(w.target) << "] " << Hex(w.reg) << "=" << Hex(w.value); break;
  }
}

// Depends on nothing but its arguments, so handle() and the journal queries get the same writes
// from the same request.
std::vector<RegWrite> DecodeWrites(const Setup &s, const std::vector<uint8_t> &data) {
  std::vector<RegWrite> out;
  if (s.is_in()) return out;
  switch (s.request) {
    case kFpgaWrite: out.push_back(Fpga(s.index, s.value)); break;
    case kFpga2Write: out.push_back(Fpga2(s.index, s.value)); break;
    case kSensorWrite: {
      uint32_t value = 0;
      // Bytes past the fourth are ignored, since the value has 32 bits; {0x34, 0x12} gives 0x1234,
      // and no data gives a write of 0.
      for (size_t i = 0; i < std::min<size_t>(data.size(), 4); ++i) value |= uint32_t{data[i]} << (8 * i);
      out.push_back(Sensor(s.value, s.index, value));
      break;
    }
    case kSensorBurst:
      // Starting at 2 keeps data[1] unread when the request is too short to hold it. 02 04 24 00
      // 07 writes registers 4, 5 and 6 with 0x24, 0 and 7.
      for (size_t i = 2; i < data.size(); ++i) out.push_back(Sensor(s.value, data[1] + uint32_t(i - 2), data[i]));
      break;
    default: break;
  }
  return out;
}

std::string Usb3Request::text() const {
  std::string out;
  const std::vector<RegWrite> ws = DecodeWrites(setup, data);
  // Tested before the single-write case, or a burst of one register would print as a plain sensor
  // write. Two bytes are needed because data[1] is read here.
  if (setup.request == kSensorBurst && !setup.is_in() && data.size() >= 2) {
    out = "burst[" + Hex(setup.value) + "] " + Hex(data[1]) + ": " + Bytes(data, 2);
  } else if (ws.size() == 1) {
    std::ostringstream os;
    PrintTo(ws[0], &os);
    out = os.str();
  } else if (setup.request == kLowLevel && !setup.is_in() && IsBlock(data.size())) {
    out = "lowlevel " + Bytes(data);
  } else if (setup.request == kLongExposure && !setup.is_in() && data.size() == kLongExposureLength) {
    out = "longexp " + Hex(LongWord(data.data())) + " " + Hex(LongWord(data.data() + 4));
  } else {
    out = std::string(setup.is_in() ? "in " : "out ") + Hex(setup.request) + " v=" + Hex(setup.value) +
          " i=" + Hex(setup.index) + " [" + Bytes(data) + "]";
  }
  if (status != 0) out += " !" + std::to_string(status);
  return out;
}

Usb3CameraModel::Usb3CameraModel(uint8_t image_endpoint) : StreamModel(image_endpoint, 0, kMarker, nullptr) {
  now_us_ = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  on_control([this](const Setup &s, std::span<uint8_t> d) { return handle(s, d); });
}

void Usb3CameraModel::set_clock(std::function<uint64_t()> now_us) {
  std::lock_guard lock(state_mu_);
  now_us_ = std::move(now_us);
}

// Copies the clock under the lock and calls it after release, so a set_clock() at the same moment
// cannot replace the function while it runs.
uint64_t Usb3CameraModel::now_us() const {
  std::function<uint64_t()> now;
  {
    std::lock_guard lock(state_mu_);
    now = now_us_;
  }
  return now();
}

// ---- Journal ---------------------------------------------------------------------------

Reply Usb3CameraModel::control(const Setup &setup, std::span<uint8_t> data) {
  if ((setup.request_type & kVendorMask) != kVendor) return StreamModel::control(setup, data);
  size_t at;
  {
    std::lock_guard lock(state_mu_);
    Usb3Request r;
    // The clock runs with state_mu_ held, so it must not call back into methods of this model that
    // take the lock.
    r.at_us = now_us_();
    r.setup = setup;
    if (!setup.is_in()) r.data.assign(data.begin(), data.end());
    // The entry goes in before the answer exists, which keeps the journal in order of arrival. Its
    // status is 0 until then, so a written() hook that calls writes() already finds the current
    // request.
    at = journal_.size();
    journal_.push_back(std::move(r));
  }
  // Scripts first (ScriptedModel), then handle().
  const Reply reply = StreamModel::control(setup, data);
  std::lock_guard lock(state_mu_);
  if (at < journal_.size()) {  // the journal may have been cleared meanwhile
    Usb3Request &r = journal_[at];
    r.status = reply.status;
    // Keeps the bytes answered, not the whole buffer; a failed read keeps none. A vendor()
    // override must therefore not report a length beyond the buffer it was given.
    if (setup.is_in() && reply.status == 0) r.data.assign(data.begin(), data.begin() + reply.length);
  }
  return reply;
}

// Returns a copy, so the queries below walk it without holding the lock.
std::vector<Usb3Request> Usb3CameraModel::journal() const {
  std::lock_guard lock(state_mu_);
  return journal_;
}

std::vector<std::string> Usb3CameraModel::trace() const {
  std::vector<std::string> out;
  for (const Usb3Request &r : journal()) out.push_back(r.text());
  return out;
}

// Register values and stored replies stay; journal positions start again at 0.
void Usb3CameraModel::clear_journal() {
  std::lock_guard lock(state_mu_);
  journal_.clear();
}

std::vector<RegWrite> Usb3CameraModel::writes() const {
  std::vector<RegWrite> out;
  for (const Usb3Request &r : journal()) {
    if (!r.ok()) continue;
    for (const RegWrite &w : DecodeWrites(r.setup, r.data)) out.push_back(w);
  }
  return out;
}

// A burst matches on any one of its registers and gives the position of the whole request. Failed
// requests are skipped.
size_t Usb3CameraModel::position(const RegWrite &w, size_t from) const {
  const std::vector<Usb3Request> j = journal();
  for (size_t i = from; i < j.size(); ++i) {
    if (!j[i].ok()) continue;
    const std::vector<RegWrite> ws = DecodeWrites(j[i].setup, j[i].data);
    if (std::find(ws.begin(), ws.end(), w) != ws.end()) return i;
  }
  return npos;
}

// Unlike the overload for writes, this one also finds failed requests and reads.
size_t Usb3CameraModel::position(uint8_t request, int index, size_t from) const {
  const std::vector<Usb3Request> j = journal();
  for (size_t i = from; i < j.size(); ++i)
    if (j[i].setup.request == request && (index < 0 || j[i].setup.index == index)) return i;
  return npos;
}

std::vector<std::vector<uint8_t>> Usb3CameraModel::blocks() const {
  std::vector<std::vector<uint8_t>> out;
  for (const Usb3Request &r : journal())
    if (r.ok() && !r.setup.is_in() && r.setup.request == kLowLevel && IsBlock(r.data.size()))
      out.push_back(r.data);
  return out;
}

std::vector<LongExposure> Usb3CameraModel::long_exposures() const {
  std::vector<LongExposure> out;
  for (const Usb3Request &r : journal())
    if (r.ok() && !r.setup.is_in() && r.setup.request == kLongExposure && r.data.size() == kLongExposureLength)
      out.push_back({r.setup.value, r.setup.index, LongWord(r.data.data()), LongWord(r.data.data() + 4)});
  return out;
}

// ---- Register files ----------------------------------------------------------------------

uint16_t Usb3CameraModel::fpga(uint16_t reg) const {
  std::lock_guard lock(state_mu_);
  auto it = fpga_.find(reg);
  return it == fpga_.end() ? 0 : it->second;
}

uint16_t Usb3CameraModel::fpga2(uint16_t reg) const {
  std::lock_guard lock(state_mu_);
  auto it = fpga2_.find(reg);
  return it == fpga2_.end() ? 0 : it->second;
}

uint32_t Usb3CameraModel::sensor(uint16_t target, uint32_t reg) const {
  std::lock_guard lock(state_mu_);
  auto it = sensor_.find({target, reg});
  return it == sensor_.end() ? 0 : it->second;
}

uint32_t Usb3CameraModel::extended(uint32_t index) const {
  std::lock_guard lock(state_mu_);
  auto it = extended_.find(index);
  return it == extended_.end() ? 0 : it->second;
}

void Usb3CameraModel::set_extended(uint32_t index, uint32_t value) {
  std::lock_guard lock(state_mu_);
  extended_[index] = value;
}

void Usb3CameraModel::set_fpga_read(uint16_t reg, std::vector<uint8_t> bytes) {
  std::lock_guard lock(state_mu_);
  fpga_read_[reg] = std::move(bytes);
}

// The index is an int so that -1 cannot collide with a real 16-bit wIndex.
void Usb3CameraModel::reply(uint8_t request, std::vector<uint8_t> bytes, int index) {
  std::lock_guard lock(state_mu_);
  replies_[{request, index}] = std::move(bytes);
}

// Each register gives its low 8 bits, the most significant byte at low - 3. With 224 to 227
// holding 89, AB, CD, EF, window(227) is 0x89ABCDEF. Registers never written count as 0.
uint32_t Usb3CameraModel::window(uint16_t low) const {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    auto it = fpga_.find(static_cast<uint16_t>(low - i));
    v = v << 8 | (it == fpga_.end() ? 0 : (it->second & 0xFF));
  }
  return v;
}

void Usb3CameraModel::apply(const RegWrite &w) {
  switch (w.space) {
    case Space::Fpga:
      fpga_[static_cast<uint16_t>(w.reg)] = static_cast<uint16_t>(w.value);
      // The strobes move a value through the window.
      if (w.reg == kWriteStrobe && w.value == kStrobe) extended_[window(kIndexLow)] = window(kValueLow);
      // The value is copied at the strobe, so index, value or extended changes made later do not
      // show in the result until the next strobe. An index with no entry latches 0.
      if (w.reg == kReadStrobe && w.value == kStrobe) {
        auto it = extended_.find(window(kIndexLow));
        ext_read_ = it == extended_.end() ? 0 : it->second;
      }
      break;
    case Space::Fpga2: fpga2_[static_cast<uint16_t>(w.reg)] = static_cast<uint16_t>(w.value); break;
    case Space::Sensor: sensor_[{w.target, w.reg}] = w.value; break;
  }
}

// ---- Stream ------------------------------------------------------------------------------

void Usb3CameraModel::set_frames_per_start(uint64_t periods) {
  // Takes effect at the next stream-on request, which copies the number; a stream already running
  // keeps its own.
  std::lock_guard lock(state_mu_);
  frames_per_start_ = periods;
}

bool Usb3CameraModel::streaming() const {
  std::lock_guard lock(state_mu_);
  return streaming_;
}

// ---- Answers -----------------------------------------------------------------------------

std::optional<Reply> Usb3CameraModel::vendor(const Setup &, std::span<uint8_t>) { return std::nullopt; }
void Usb3CameraModel::written(const RegWrite &) {}
void Usb3CameraModel::stream_switched(bool) {}

Reply Usb3CameraModel::handle(const Setup &setup, std::span<uint8_t> data) {
  // A request the family answers ends here: it changes no register in this model and calls neither
  // written() nor stream_switched().
  if (std::optional<Reply> r = vendor(setup, data)) return *r;
  if (setup.is_in()) return answer_in(setup, data);

  const std::vector<RegWrite> ws = DecodeWrites(setup, std::vector<uint8_t>(data.begin(), data.end()));
  std::optional<bool> switched;
  uint64_t periods = 0;
  {
    std::lock_guard lock(state_mu_);
    // All writes of a burst are applied before the first written() call, so that hook already sees
    // the complete run of registers.
    for (const RegWrite &w : ws) apply(w);
    if (setup.request == kStream && !data.empty()) {
      // Any first byte other than 1 stops the stream; a request without data leaves it as it is.
      streaming_ = data[0] == 1;
      switched = streaming_;
      periods = frames_per_start_;
    }
  }
  // Must run after the lock is released: overrides read registers through fpga() and sensor(),
  // which take state_mu_ again, and the mutex is not recursive.
  for (const RegWrite &w : ws) written(w);
  if (switched) {
    // Comes before stream() so that a family can still set up its frame ahead of the first period.
    stream_switched(*switched);
    if (*switched) {
      stream(periods);
    } else {
      halt();
    }
  }
  return Reply::ok(data.size());
}

Reply Usb3CameraModel::answer_in(const Setup &setup, std::span<uint8_t> data) {
  // Clears whatever the caller's buffer held, so bytes without a stored answer read as zeros.
  std::fill(data.begin(), data.end(), 0);
  // Held to the end because `bytes` points into fpga_read_, which set_fpga_read() may change.
  std::lock_guard lock(state_mu_);
  const std::vector<uint8_t> *bytes = nullptr;
  if (setup.request == kFpgaRead && setup.value == 0) {
    if (setup.index >= kResultFirst && setup.index <= kResultLast) {
      // Address 60 shifts by 24 and 63 by 0, so a latched 0x89ABCDEF reads as 89, AB, CD, EF. Each
      // address fills one byte; a longer read gets zeros after it.
      if (!data.empty()) data[0] = static_cast<uint8_t>(ext_read_ >> (8 * (kResultLast - setup.index)));
      return Reply::ok(data.size());
    }
    auto it = fpga_read_.find(setup.index);
    if (it != fpga_read_.end()) bytes = &it->second;
  } else {
    auto it = replies_.find({setup.request, setup.index});
    // The entry for any index is a fallback: a reply stored for the exact index wins.
    if (it == replies_.end()) it = replies_.find({setup.request, -1});
    if (it != replies_.end()) {
      const size_t n = std::min(it->second.size(), data.size());
      std::memcpy(data.data(), it->second.data(), n);
      // A stored reply may come back short: 3 bytes for a read of 10 give length 3. FPGA reads
      // instead report the full length asked, padded with zeros.
      return Reply::ok(n);
    }
  }
  if (bytes) std::memcpy(data.data(), bytes->data(), std::min(bytes->size(), data.size()));
  return Reply::ok(data.size());
}

}  // namespace sim
