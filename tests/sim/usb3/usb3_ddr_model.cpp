/*
 * Models the frame memory by arithmetic on the model's clock, with no thread that fills it. The
 * start time, the rate and the content size give the bytes written so far, drained_ holds the
 * bytes the host took, and the difference is what waits. A register write or start_fill() starts
 * the fill, vendor() reports the waiting amount in the board's encoding, and in() delivers it and
 * moves drained_ on. All of this state is guarded by mu_, which filled() and count_at() expect to
 * be held already.
 */
#include "sim/usb3/usb3_ddr_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kFpgaRead = 0xBC;
constexpr uint8_t kLeadFill = 0x5A, kSurplusFill = 0xA5;
constexpr uint32_t kKelvundStep = 512;
constexpr uint32_t kOdraShift = 6;

void PutLittle(std::span<uint8_t> out, uint32_t v, size_t bytes) {
  for (size_t i = 0; i < bytes && i < out.size(); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Usb3DdrCameraModel::Usb3DdrCameraModel(uint8_t image_endpoint)
    : Usb3CameraModel(image_endpoint), endpoint_(image_endpoint) {}

std::vector<uint8_t> Usb3DdrCameraModel::Layout(size_t lead, const std::vector<uint8_t> &frame) {
  // The lead is never shorter than the marker: 8 gives four fill bytes and the four marker bytes,
  // and 0 still gives the marker.
  std::vector<uint8_t> out(std::max(lead, kMarker.size()), kLeadFill);
  std::copy(kMarker.begin(), kMarker.end(), out.end() - static_cast<long>(kMarker.size()));
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

void Usb3DdrCameraModel::set_memory(std::vector<uint8_t> content) {
  std::lock_guard lock(mu_);
  content_ = std::move(content);
}

void Usb3DdrCameraModel::set_counter(DdrCounter kind, uint32_t unit) {
  std::lock_guard lock(mu_);
  kind_ = kind;
  // count_at() divides by the unit, so 0 becomes 1.
  unit_ = unit ? unit : 1;
}

void Usb3DdrCameraModel::set_fill_rate(uint64_t bytes_per_ms) {
  std::lock_guard lock(mu_);
  rate_ = bytes_per_ms;
}

void Usb3DdrCameraModel::set_surplus(size_t bytes) {
  std::lock_guard lock(mu_);
  surplus_ = bytes;
}

void Usb3DdrCameraModel::set_counter_lag(size_t bytes) {
  std::lock_guard lock(mu_);
  lag_ = bytes;
}

void Usb3DdrCameraModel::fail_reads(int n, int status, int after) {
  std::lock_guard lock(mu_);
  failing_ = n;
  fail_after_ = after;
  fail_status_ = status;
}

void Usb3DdrCameraModel::gone() {
  std::lock_guard lock(mu_);
  gone_ = true;
}

uint64_t Usb3DdrCameraModel::filled(uint64_t now_us) const {
  // Callers read the clock before they take mu_, and start_fill() may name a later time, so the
  // start can lie ahead of now. The unsigned difference below would then wrap to a huge time.
  if (!fill_start_us_ || now_us < *fill_start_us_) return 0;
  const uint64_t total = content_.size() + surplus_;
  const uint64_t ms = (now_us - *fill_start_us_) / 1000;
  if (rate_ == 0) return 0;
  // Comparing with the quotient keeps ms * rate_ from overflowing after a long time. With 2500
  // bytes at 1000 per ms, 2 ms give 2000 and 3 ms give the full 2500.
  return ms > total / rate_ ? total : ms * rate_;
}

uint32_t Usb3DdrCameraModel::count_at(uint64_t now_us) const {
  // drained_ can exceed the filled amount when the content or rate is changed after reads; the
  // minimum keeps the difference at 0.
  const uint64_t waiting = filled(now_us) - std::min(drained_, filled(now_us));
  // Rounded down: 5000 waiting bytes in units of 2048 count as 2, and with a lag of 1000 as 1.
  return static_cast<uint32_t>((waiting - std::min<uint64_t>(waiting, lag_)) / unit_);
}

uint32_t Usb3DdrCameraModel::count() const {
  const uint64_t now = now_us();
  std::lock_guard lock(mu_);
  return count_at(now);
}

std::vector<Usb3DdrCameraModel::Read> Usb3DdrCameraModel::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::vector<uint64_t> Usb3DdrCameraModel::count_reads_ms() const {
  std::vector<uint64_t> at;
  for (const Usb3Request &r : journal())
    if (r.setup.request == kFpgaRead && r.setup.index == kCountAddress) at.push_back(r.at_us / 1000);
  // Runs from the back so that at[0] is still intact for the others and becomes 0 last: 5, 8, 12
  // turns into 0, 3, 7.
  for (size_t i = at.size(); i-- > 0;) at[i] -= at[0];
  return at;
}

void Usb3DdrCameraModel::clear_reads() {
  std::lock_guard lock(mu_);
  reads_.clear();
}

std::optional<Reply> Usb3DdrCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  const uint64_t now = now_us();
  std::lock_guard lock(mu_);
  if (gone_) return Reply::fail(LIBUSB_ERROR_NO_DEVICE);
  if (!setup.is_in() || setup.request != kFpgaRead || setup.value != 0 || setup.index != kCountAddress)
    return std::nullopt;
  std::fill(data.begin(), data.end(), 0);
  const uint32_t c = count_at(now);
  switch (kind_) {
    case DdrCounter::Morsk:
      for (size_t i = 0; i < 3 && i < data.size(); ++i) data[i] = static_cast<uint8_t>(c >> (8 * (2 - i)));
      break;
    // A count of 3 is sent as C0 00 00 00.
    case DdrCounter::Odra: PutLittle(data, c << kOdraShift, 4); break;
    // Counts below 512 read as 0, and 1024 is sent as 02 00 00.
    case DdrCounter::Kelvund: PutLittle(data, c / kKelvundStep, 3); break;
    case DdrCounter::Vasko: PutLittle(data, c, 4); break;
  }
  return Reply::ok(data.size());
}

void Usb3DdrCameraModel::written(const RegWrite &w) {
  // Only a written 1 acts; writing 0 to the idle register does not stop a running fill.
  if (w.space != Space::Fpga || w.value != 1) return;
  if (w.reg != kIdleRegister && w.reg != kClearRegister) return;
  const uint64_t now = now_us();
  std::lock_guard lock(mu_);
  // The writing starts at the idle release, and over again after a clear.
  if (w.reg == kIdleRegister || fill_start_us_) fill_start_us_ = now;
  drained_ = 0;
}

void Usb3DdrCameraModel::start_fill(uint64_t at_us) {
  std::lock_guard lock(mu_);
  fill_start_us_ = at_us;
  drained_ = 0;
}

Reply Usb3DdrCameraModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  if (endpoint != endpoint_) return Usb3CameraModel::in(endpoint, buffer, pipe);
  // Asked before mu_ is taken, because the mutex is not recursive and an override may call methods
  // that lock it.
  if (endpoint_streams()) return Usb3CameraModel::in(endpoint, buffer, pipe);
  const uint64_t now = now_us();
  std::lock_guard lock(mu_);
  Read r{buffer.size(), 0, 0};
  if (gone_) {
    r.status = LIBUSB_ERROR_NO_DEVICE;
  } else if (failing_ > 0 && fail_after_ == 0) {
    --failing_;
    r.status = fail_status_;
  } else {
    // Counts down only while failures are due, and a read that times out counts as well. With n =
    // 2 and after = 1, the first read is served, the next two fail and the fourth is served again.
    if (failing_ > 0) --fail_after_;
    const uint64_t total = filled(now);
    const uint64_t waiting = total - std::min(drained_, total);
    if (waiting == 0) {
      r.status = LIBUSB_ERROR_TIMEOUT;  // the camera has nothing to send: the read times out
    } else {
      r.got = static_cast<size_t>(std::min<uint64_t>(waiting, buffer.size()));
      for (size_t i = 0; i < r.got; ++i) {
        const uint64_t at = drained_ + i;
        buffer[i] = at < content_.size() ? content_[at] : kSurplusFill;
      }
      // Only delivered bytes count as drained, so a failed read loses no data and the next one
      // goes on from the same place.
      drained_ += r.got;
    }
  }
  reads_.push_back(r);
  return r.status == 0 ? Reply::ok(r.got) : Reply::fail(r.status);
}

bool Usb3DdrCameraModel::endpoint_streams() const { return streaming(); }

int Usb3DdrCameraModel::clear_halt(uint8_t endpoint) {
  {
    std::lock_guard lock(mu_);
    if (gone_) return LIBUSB_ERROR_NO_DEVICE;
  }
  return Usb3CameraModel::clear_halt(endpoint);
}

}  // namespace sim
