/*
 * Streams square frames in the sensor's interleaved sample order and switches depth on the
 * bit-mode command. vendor() stores the depth and relayout() installs a source that builds the
 * matching frame through Layout().
 */
#include "sim/usb3/gkar_model.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {
constexpr uint8_t kCommand = 0xD1;
constexpr uint8_t kBitMode = 0xA7;
}  // namespace

GkarCameraModel::GkarCameraModel() { relayout(); }

std::vector<uint8_t> GkarCameraModel::Layout(bool sixteen) {
  const uint32_t bytes = sixteen ? 2 : 1, shift = sixteen ? 512 : 1024;
  std::vector<uint8_t> f(size_t{kSize} * kSize * bytes);
  size_t at = 0;
  for (uint32_t p = 0; p < kSize / 2; ++p) {
    for (uint32_t g = 0; g < 512; ++g) {
      // Each p covers two rows: odd groups take the even row 2p, even groups the odd row after it.
      // At 16 bits, p 0, g 3, k 1 is row 0, column 1 + 256 + 512 = 769.
      const uint32_t row = 2 * p + (g % 2 == 1 ? 0 : 1);
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t column = (g / 2 + 256 * k + shift) % kSize;
        if (sixteen) {
          const uint16_t s = Pixel16(row, column);
          f[at++] = static_cast<uint8_t>(s >> 8);
          f[at++] = static_cast<uint8_t>(s);
        } else {
          f[at++] = Pixel8(row, column);
        }
      }
    }
  }
  return f;
}

bool GkarCameraModel::sixteen_bits() const {
  std::lock_guard lock(mu_);
  return bits16_;
}

std::vector<std::vector<uint8_t>> GkarCameraModel::commands() const {
  std::vector<std::vector<uint8_t>> out;
  for (const Usb3Request &r : journal())
    if (r.ok() && !r.setup.is_in() && r.setup.request == kCommand) out.push_back(r.data);
  return out;
}

std::optional<Reply> GkarCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (!setup.is_in() && setup.request == kCommand) {
    if (data.size() >= 2 && data[0] == kBitMode) {
      {
        std::lock_guard lock(mu_);
        bits16_ = data[1] == 1;
      }
      // sixteen_bits() locks mu_ inside relayout(), so the lock above must be released first.
      relayout();
    }
    return Reply::ok(data.size());
  }
  return Usb3CoolerModel::vendor(setup, data);
}

void GkarCameraModel::relayout() {
  // The depth is captured by value, so a frame built later still matches the length set here.
  const bool bits16 = sixteen_bits();
  const uint32_t length = kSize * kSize * (bits16 ? 2 : 1);
  // Built when the first period of this depth is sent.
  set_frame(length, BehindLead([bits16] { return Layout(bits16); }, kLead));
}

}  // namespace sim
