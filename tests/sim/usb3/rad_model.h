// The simulated RAD-sensor camera, for both RAD camera bases: the simulated USB3 camera with
// frame memory, plus the RAD sensor's window and depth.
//
// - The sensor window comes from registers 0x319E-0x319F (width) and 0x31A2-0x31A3 (height
//   of the window programme, which ends with 0x319F); the camera sends frames of width x (height + 15): 16 rows of
//   header and blanking lead the image. Samples are sim::Usb3Sample(row, column) (16-bit
//   output, most significant byte first, after request 0xD1 with 1) or sim::Usb3Sample8
//   (8-bit output, 0xD1 with 0), counted from the first row of the frame. In the stream
//   each period leads with 4 bytes before the frame and the marker takes the frame's last
//   4 bytes, as the reader expects of these product IDs; set_stream_lead(0) streams the
//   frame from the period's first byte instead (the cameras the reader knows so).
// - With the FPGA's frame lock off (register 36 = 0) the image endpoint carries the stream
//   (after the stream request 0xD0 with 1) and nothing else: while the stream is stopped
//   (0xD0 with 0) a transfer waits for the next period. With the frame lock on (36 = 1) the
//   camera exposes into its memory: each idle release (35 = 1) writes one exposure there,
//   the marker lead and then two frames of the window, and is recorded with the timing it
//   ran with (exposures()).
// - The temperature request 0xF2 answers what reply(0xF2, ...) sets, as on any USB3 model.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"
#include "sim/usb3/usb3_frames.h"

namespace sim {

class RadCameraModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint32_t kHeaderRows = 16;
  static constexpr uint32_t kOutputExtraRows = 15;  // beyond the window programme's height
  static constexpr size_t kLead = 16384;

  // One exposure the camera made into its memory: the FPGA frame and line length and the
  // sensor's shutter line at the idle release.
  struct Exposure {
    uint32_t vmax = 0, hmax = 0, shs = 0;
    bool operator==(const Exposure &) const = default;
  };

  RadCameraModel();

  // The frame the camera sends for the current window: width, height, bits per sample.
  uint32_t frame_width() const;
  uint32_t frame_height() const;
  uint32_t frame_bits() const;
  std::vector<Exposure> exposures() const;
  void set_stream_lead(size_t bytes);

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;
  bool endpoint_streams() const override;

 private:
  std::shared_ptr<const std::vector<uint8_t>> FrameBytes();
  void Restream();

  mutable std::mutex mu_;
  uint8_t mode_ = 1;  // 1: 16-bit output
  size_t lead_ = 4;
  FrameCache frame_;
  std::vector<Exposure> exposures_;
};

}  // namespace sim
