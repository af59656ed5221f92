// The simulated cameras of the sleep-frame scheme: the NAP camera (NapModel) and the FEM
// camera (FemModel), a USB3 camera with frame memory whose frames follow the sensor's row
// window.
//
// - Sensor writes come as request 0xB8 with the sensor's own wValue (129 NAP, 2 FEM). The
//   row window (start and size, two registers each, low byte first) decides the rows: the
//   frame is out_w columns by window size + extra rows (32 NAP, 0 FEM).
// - Raw row i, column j shows the image position (window start + i - row_lead,
//   j - col_lead): its sample (Sample), most significant byte first, or its high byte when
//   FPGA register 2 is 0 (8-bit output; the FEM camera always sends 16-bit words). The NAP
//   camera's samples are Usb3Sample; the FEM sensor's data have 14 bits, which the camera
//   sends in the upper 14 bits of each word (Usb3Word(..., 14), the two lowest bits 0). So a
//   single frame's region (x, y) with the margins removed, and a live frame's region, give
//   Expected({x, y, w, h}, ...) of usb3_capture.h (with 14 sample bits for the FEM camera).
// - The window and depth in force at an idle release decide the frames from then on.
// - Frame lock on (FPGA 36 = 1): each idle release (35 = 1) writes one exposure into the
//   memory (a 16 KiB lead ending with the marker, then the frame, then 32 KiB of filler that
//   the camera goes on writing) and records the timing
//   (exposures()). Frame lock off: from the idle release on the image endpoint streams the
//   frame (with `lead` bytes ahead of it, whose place the marker takes at the end; 0: the
//   frame from the period's first byte, then the marker).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"
#include "sim/usb3/usb3_frames.h"

namespace sim {

class NapModel : public Usb3DdrCameraModel {
 public:
  struct Geometry {
    uint16_t sensor_target;
    uint16_t crop_start_reg, crop_size_reg, shr_reg;
    uint32_t out_w, extra_rows, row_lead, col_lead;
    bool eight_bit_output;  // FPGA register 2 = 0 selects 8-bit samples
    uint32_t sample_bits;   // significant bits of a 16-bit word
  };
  static constexpr Geometry kNap = {129, 11, 13, 5, 4968, 32, 82, 4, true, 16};
  static constexpr Geometry kFem = {2, 8, 10, 6, 6056, 0, 48, 4, false, 14};
  static constexpr size_t kLead = 16384;
  static constexpr size_t kSurplus = 2 * 16384;  // filler the memory holds behind each exposure

  // One exposure into the memory: FPGA frame and line length, sensor shutter line and the
  // sleep frames (FPGA 56-57) at the idle release.
  struct Exposure {
    uint32_t vmax = 0, hmax = 0, shr = 0, sleep = 0;
    bool operator==(const Exposure &) const = default;
  };

  explicit NapModel(const Geometry &layout = kNap);

  uint32_t frame_width() const { return layout_.out_w; }
  // The word this camera sends for an image position.
  uint16_t Sample(uint32_t row, uint32_t column) const { return Usb3Word(row, column, layout_.sample_bits); }
  uint32_t frame_height() const;
  uint32_t frame_bits() const;
  std::vector<Exposure> exposures() const;
  // Bytes ahead of a streamed frame (default 0).
  void set_stream_lead(size_t bytes);
  // The sensor writes (this camera's wValue) in order.
  std::vector<RegWrite> sensor_writes() const;

 protected:
  void written(const RegWrite &w) override;
  bool endpoint_streams() const override;

 private:
  uint32_t Word(uint32_t low) const;
  std::shared_ptr<const std::vector<uint8_t>> FrameBytes();
  void Restream();

  const Geometry layout_;
  mutable std::mutex mu_;
  size_t lead_ = 0;
  FrameCache frame_;
  std::vector<Exposure> exposures_;
};

class FemModel : public NapModel {
 public:
  FemModel() : NapModel(kFem) {}
};

}  // namespace sim
