// The simulated GOS camera: the simulated USB3 camera with frame memory, plus the GOS
// sensor's row crop and the FPGA's crop and depth.
//
// - The frame follows the registers the SDK wrote: FPGA registers 47-48 the line width / 8,
//   45-46 the rows, register 2 the depth (0: 8-bit samples; 1: 14-bit samples in 16-bit
//   words, most significant byte first), and the sensor's crop start row (registers 8-9,
//   wValue 2). Raw row i, column j shows the sensor's output row `first + i`, column j:
//   Sample(first + i, j) or Sample8 (8 bits). The single-frame image starts 12 output rows
//   down (the top dummy rows), the live image 70 rows down and 4 columns in.
// - With the FPGA's frame lock on (register 36 = 1) each idle release (35 = 1) writes one
//   exposure into the memory: a 16 KiB lead that ends with the marker, the exposure's frame
//   and the next frame behind it. The memory's content is made when the host first looks
//   at it (its count or its data), so that the many idle releases of a set-up cost nothing.
// - With the lock off the image endpoint carries the stream (no stream request: the GOS
//   FPGA streams whenever it does not lock frames); each period leads with 4 bytes before
//   the frame, as the reader expects of this product.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"

namespace sim {

class GosModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint16_t kProduct = 0xC168;
  static constexpr uint16_t kSensorTarget = 2;
  static constexpr size_t kLead = 16384;
  static constexpr size_t kStreamLead = 4;

  GosModel();

  // The samples of the sensor's output row `row`, column `column`, as the camera sends them.
  static uint16_t Sample(uint32_t row, uint32_t column);
  static uint8_t Sample8(uint32_t row, uint32_t column);

  struct Geometry {
    uint32_t width = 0, rows = 0, first = 0, bits = 16;
    bool operator==(const Geometry &) const = default;
  };
  Geometry geometry() const;
  // The frame the camera would send now.
  std::vector<uint8_t> Frame() const;
  // Sensor writes (requests 0xB8 and 0xBA with wValue 2) in order.
  std::vector<RegWrite> sensor_writes() const;
  // The FPGA's sensor-write table as it stands: (sensor register, value) per entry.
  std::array<std::pair<uint16_t, uint16_t>, 20> table() const;

  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;
  bool endpoint_streams() const override;

 private:
  void Restream();
  void BuildMemory();  // the pending exposure's content, once

  mutable std::mutex mu_;
  bool memory_pending_ = false;
  Geometry pending_;
};

}  // namespace sim
