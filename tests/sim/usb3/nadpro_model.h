// The simulated KAVNADPRO camera: the USB3 camera with a frame memory whose FPGA runs one of two
// personalities and takes its settings as command blocks (request 0xD1).
//
// - Personality: FPGA read address 203 answers it (14: the 11M output of 4212 x 2850, 12: the
//   47M output of 8432 x 5648; set_personality may set any byte); 200-202 answer the version
//   21.9.9. The main FPGA writes 255 = 1, 133 = 34, 133 = 51, 255 = 0, 57 = 3, in this order and
//   nothing between, switch a camera that has both personalities to the other one (`switches`
//   counts them); a camera without the 47M personality stays as it is.
// - Blocks: A0 work mode (byte 1: 1 single frame, 0 live; byte 6 the personality byte, kept),
//   A2 row window (rows at bytes 6-7, first row at 8-9), A3 exposure (us, bytes 1-4), A6 start of
//   a single exposure, A7 depth (byte 1: 0 8 bits, else 16). A work mode sets its depth (16
//   single, 8 live) and forgets the row window. Values most significant byte first.
// - Frames: rows of the output's full width, sample (output row, column) sim::Usb3Sample (16
//   bits, most significant byte first) or sim::Usb3Sample8; in the 11M personality the camera
//   sends the rows of each pair after the first exchanged (rows 1 and 2, 3 and 4, ...; the last
//   row of an even count in place). Live frames are the row window's rows (the whole output
//   before any A2), single frames always the whole output.
// - Single frames: A6 in single-frame mode writes, once the exposure (the last A3) has passed on
//   the model's clock, a 16 KiB lead ending with the marker EE 11 DD 22, a 32-byte lead-in
//   (lead_in()), the frame and 32 KiB of filler into the memory; the board counts bytes, answered
//   as 3 little-endian bytes of the count / 512.
// - Live: the work mode 0 starts the stream (each period 4 lead bytes, the frame less its last 4
//   bytes, then the marker); a later A2 or A7 changes its frames; the work mode 1 halts it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"
#include "sim/usb3/usb3_frames.h"

namespace sim {

class NadproModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint32_t kWidth11M = 4212, kRows11M = 2850, kWidth47M = 8432, kRows47M = 5648;
  static constexpr uint8_t k11M = 14, k47M = 12;
  static constexpr size_t kLead = 16384, kLeadIn = 32, kTail = 32768, kStreamLead = 4;

  // A camera running `personality`; `both`: it has the 47M personality too (the Pro models).
  explicit NadproModel(uint8_t personality = k11M, bool both = true);

  struct State {
    uint8_t mode = 0xFF;        // work mode: 1 single frame, 0 live, 0xFF none yet
    uint8_t mode_byte6 = 0xFF;  // the work mode's personality byte
    uint8_t personality = 0;
    uint32_t width = 0, rows = 0, bits = 0, first = 0;  // the frame's
    uint32_t exposure_us = 0;
    uint32_t starts = 0;    // A6 blocks taken
    uint32_t switches = 0;  // personality switches
  };
  State state() const;
  void set_personality(uint8_t personality);

  // The bytes of the frame the camera sends now (rows as it sends them), without lead-in.
  std::vector<uint8_t> frame() const;
  // The 32 bytes ahead of a single frame.
  static std::vector<uint8_t> lead_in();

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;
  bool endpoint_streams() const override;

 private:
  void take_block(const std::vector<uint8_t> &b);
  void restream();
  State state_locked() const;
  std::vector<uint8_t> frame_locked() const;

  const bool both_;
  mutable std::mutex mu_;
  mutable FrameCache cache_;
  uint8_t personality_;
  uint8_t mode_ = 0xFF, byte6_ = 0xFF;
  std::optional<uint32_t> rows_;
  uint32_t first_ = 0;
  std::optional<uint32_t> bits_;
  uint32_t exposure_ = 0, starts_ = 0, switches_ = 0;
  size_t switch_step_ = 0;  // writes of the switch sequence seen in a row
};

}  // namespace sim
