/*
 * Decodes the parameter request into a record and, on an exposure request, synthesises a frame
 * whose size follows from the newest record. Parameters must therefore arrive before the exposure.
 * Both lists grow in took_out, which runs under the base's lock, and the accessors copy them under
 * the same lock.
 */
#include "sim/usb2/kavt_model.h"

namespace sim {

namespace {

constexpr uint8_t kParameters = 0x13, kExposure = 0x12;
constexpr size_t kParameterBytes = 18;

uint16_t Word(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

}  // namespace

DeviceInfo KavtCamera::Info(uint8_t port, uint8_t address) {
  return Usb2CameraModel::Info(0x1618, kPid, kImageEndpoint, port, address);
}

KavtCamera::KavtCamera(std::vector<uint8_t> serial) : Usb2CameraModel(std::move(serial)) {}

std::vector<KavtParameters> KavtCamera::parameters() const {
  std::lock_guard lock(mu_);
  return parameters_;
}

std::vector<uint16_t> KavtCamera::exposures() const {
  std::lock_guard lock(mu_);
  return exposures_;
}

void KavtCamera::took_out(const Setup &s, std::span<const uint8_t> data) {
  if (s.request == kParameters && data.size() == kParameterBytes) {
    KavtParameters p{};
    for (size_t i = 0; i < 4; ++i) p.gain_code[i] = Word(data, 2 * i);
    p.word8 = Word(data, 8);
    p.word10 = Word(data, 10);
    p.height_less_one = Word(data, 12);
    p.width_less_one = Word(data, 14);
    p.height_more = Word(data, 16);
    // Value is the low half: value 0x5678 with index 0x0012 gives 0x00125678.
    p.frame_bytes = s.value | uint32_t{s.index} << 16;
    parameters_.push_back(p);
  } else if (s.request == kExposure) {
    exposures_.push_back(s.value);
    // An exposure without earlier parameters is still recorded, but no frame follows.
    if (parameters_.empty()) return;
    const KavtParameters &p = parameters_.back();
    // The size comes from these words, not from frame_bytes: a width_less_one of 1279 gives rows
    // of 1280 + 244 = 1524 bytes.
    const uint32_t row = p.width_less_one + 1u + kRowExtra;
    const uint32_t rows = p.height_less_one + 1u + kRowsExtra;
    std::vector<uint8_t> frame(size_t{row} * rows);
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < row; ++c) frame[size_t{r} * row + c] = Pixel(r, c);
    send(kImageEndpoint, std::move(frame));
  }
}

}  // namespace sim
