/*
 * Turns the registers the host writes into image bytes, by two routes that share FrameByte as
 * their source of samples. Shape writes reach written, and Restream installs a generator for the
 * endpoint's stream. An idle release under the frame lock only records a geometry; BuildMemory
 * lays out the bytes later, when in or a count read in vendor asks for them. That pending geometry
 * and its flag are the state mu_ guards, while the rest is read from the registers on each call.
 */
#include "sim/usb3/gos_model.h"

#include <algorithm>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {

constexpr uint16_t kDepthRegister = 2;
constexpr uint16_t kFrameLock = 36;
constexpr uint16_t kCropRows = 45, kCropWidth = 47;  // two registers each, high byte first
constexpr uint32_t kCropStartLow = 8;                // and 9 (high byte)
constexpr uint16_t kTableFirst = 160;
constexpr uint8_t kFpgaRead = 0xBC;
constexpr uint16_t kCountAddress = 4;

// Finds byte k of a frame from its geometry alone, so no frame needs storing for the stream. At 16
// bits and width 100, byte 201 is sample 100: row first + 1, column 0, low byte. The width must
// not be 0, as it divides.
uint8_t FrameByte(const GosModel::Geometry &g, size_t k) {
  if (g.bits == 8) return GosModel::Sample8(g.first + static_cast<uint32_t>(k / g.width), k % g.width);
  const size_t p = k / 2;
  const uint16_t s = GosModel::Sample(g.first + static_cast<uint32_t>(p / g.width), p % g.width);
  return k % 2 == 0 ? static_cast<uint8_t>(s >> 8) : static_cast<uint8_t>(s);
}

size_t FrameBytes(const GosModel::Geometry &g) { return size_t{g.width} * g.rows * (g.bits / 8); }

}  // namespace

GosModel::GosModel() { stream(StreamModel::kEndless); }

uint16_t GosModel::Sample(uint32_t row, uint32_t column) { return static_cast<uint16_t>(Pixel(row, column, 14)); }
uint8_t GosModel::Sample8(uint32_t row, uint32_t column) { return Usb3Sample8(row, column); }

GosModel::Geometry GosModel::geometry() const {
  Geometry g;
  // The FPGA pair holds the width in units of 8 columns, high byte first: 1 and 0x2C give 300 * 8
  // = 2400. The sensor's start row below comes low byte first.
  g.width = (uint32_t{fpga(kCropWidth)} << 8 | fpga(kCropWidth + 1)) * 8;
  g.rows = uint32_t{fpga(kCropRows)} << 8 | fpga(kCropRows + 1);
  g.first = sensor(kSensorTarget, kCropStartLow) | sensor(kSensorTarget, kCropStartLow + 1) << 8;
  g.bits = fpga(kDepthRegister) == 0 ? 8 : 16;
  return g;
}

std::vector<uint8_t> GosModel::Frame() const {
  const Geometry g = geometry();
  std::vector<uint8_t> f(FrameBytes(g));
  for (size_t k = 0; k < f.size(); ++k) f[k] = FrameByte(g, k);
  return f;
}

std::vector<RegWrite> GosModel::sensor_writes() const {
  std::vector<RegWrite> out;
  for (const RegWrite &w : writes())
    if (w.space == Space::Sensor && w.target == kSensorTarget) out.push_back(w);
  return out;
}

std::array<std::pair<uint16_t, uint16_t>, 20> GosModel::table() const {
  std::array<std::pair<uint16_t, uint16_t>, 20> t;
  for (uint16_t k = 0; k < t.size(); ++k)
    t[k] = {fpga(static_cast<uint16_t>(kTableFirst + 2 * k)), fpga(static_cast<uint16_t>(kTableFirst + 2 * k + 1))};
  return t;
}

void GosModel::Restream() {
  const Geometry g = geometry();
  const size_t length = FrameBytes(g);
  // The crop arrives one register at a time; while width or rows is still 0 the frame set earlier
  // stays.
  if (length == 0) return;
  // The period: 4 bytes, then the frame less as many bytes at its end.
  set_frame(static_cast<uint32_t>(length), [g](uint8_t *out, uint32_t n, uint64_t) {
    for (size_t k = 0; k < n; ++k) out[k] = k < kStreamLead ? 0 : FrameByte(g, k - kStreamLead);
  });
}

void GosModel::BuildMemory() {
  Geometry g;
  {
    // Clearing the flag as the geometry is taken makes later reads reuse the memory, and several
    // releases before the first read yield one build, for the last of them.
    std::lock_guard lock(mu_);
    if (!memory_pending_) return;
    memory_pending_ = false;
    g = pending_;
  }
  const size_t length = FrameBytes(g);
  std::vector<uint8_t> frames(2 * length);
  for (size_t k = 0; k < length; ++k) frames[k] = frames[length + k] = FrameByte(g, k);
  set_memory(Layout(kLead, frames));
}

Reply GosModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  if (!endpoint_streams()) BuildMemory();
  return Usb3DdrCameraModel::in(endpoint, buffer, pipe);
}

std::optional<Reply> GosModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (setup.is_in() && setup.request == kFpgaRead && setup.index == kCountAddress) BuildMemory();
  return Usb3DdrCameraModel::vendor(setup, data);
}

void GosModel::written(const RegWrite &w) {
  const bool fpga_shape = w.space == Space::Fpga && (w.reg == kDepthRegister || (w.reg >= kCropRows && w.reg <= kCropWidth + 1));
  const bool sensor_shape = w.space == Space::Sensor && w.target == kSensorTarget &&
                            (w.reg == kCropStartLow || w.reg == kCropStartLow + 1);
  if (fpga_shape || sensor_shape) Restream();
  if (w.space == Space::Fpga && w.reg == kIdleRegister && w.value == 1 && fpga(kFrameLock) == 1) {
    std::lock_guard lock(mu_);
    memory_pending_ = true;
    // The shape is fixed at the release, so register writes made before the host reads do not
    // alter this exposure.
    pending_ = geometry();
  }
  Usb3DdrCameraModel::written(w);
}

bool GosModel::endpoint_streams() const { return fpga(kFrameLock) != 1; }

}  // namespace sim
