// The simulated KEM camera: the USB3 camera with frame memory, plus the KEM sensor's
// window and depth.
//
// - Frames are 5640 columns wide; their rows follow the sensor's crop margin (registers
//   113-114): 3710 - 2 x margin (3710 for a single frame, region rows + 18 in live mode).
//   The FPGA's output width (register 2) gives the depth: 0 8-bit samples
//   (sim::Usb3Sample8), 1 12-bit samples in 16 bits most significant byte first
//   (sim::Usb3Sample), counted from the frame's first row and column.
// - With the frame lock on (FPGA 36 = 1) each idle release (35 = 1) writes the exposure into
//   the memory: a lead of filler ending with the marker, the frame of the exposure, then
//   32 KiB of filler. The monochrome camera's board counts its memory in 2048-byte units
//   and keeps both frames of the lock: its lead is a whole frame. The colour camera's
//   board counts in 1024-byte units (KemModel(1024)); its lead is one packet. Either lead
//   is long enough that the memory passes the exposure start's discard count (20999).
// - With the lock off the image endpoint carries the stream: the idle release starts it
//   (each period: 4 lead bytes, the frame less its last 4 bytes, then the marker, as the
//   reader frames these cameras) and the idle (35 = 0) halts it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"
#include "sim/usb3/usb3_frames.h"

namespace sim {

class KemModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint32_t kWidth = 5640, kSingleRows = 3710;
  static constexpr size_t kStreamLead = 4;

  explicit KemModel(uint32_t counter_unit = 2048);

  uint32_t frame_rows() const;
  uint32_t frame_bits() const;
  // Sensor writes (wValue 0x81) in order.
  std::vector<RegWrite> sensor_writes() const;

  // While the stream is halted (the FPGA idle) a read waits for the next period.
  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;

 protected:
  void written(const RegWrite &w) override;
  bool endpoint_streams() const override;

 private:
  std::shared_ptr<const std::vector<uint8_t>> FrameBytes();

  const uint32_t unit_;
  mutable std::mutex mu_;
  FrameCache frame_;
  std::pair<uint32_t, uint32_t> memory_key_{0, 0};
};

// The colour camera's board.
class KemColourModel : public KemModel {
 public:
  KemColourModel() : KemModel(1024) {}
};

}  // namespace sim
