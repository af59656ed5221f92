// The simulated KAVNADPRO camera: the command-block camera (command_model.h) whose FPGA runs one
// of two personalities.
//
// - Personality: FPGA read address 203 answers it (14: the 11M output of 4212 x 2850, 12: the
//   47M output of 8432 x 5648; set_personality may set any byte). The main FPGA writes 255 = 1,
//   133 = 34, 133 = 51, 255 = 0, 57 = 3, in this order with nothing between, switch a camera
//   that has both personalities to the other one (`switches` counts them); a camera without the
//   47M personality stays as it is.
// - Frames: rows of the personality's full width, sample (output row, column) sim::Usb3Sample
//   (16 bits, most significant byte first) or sim::Usb3Sample8; in the 11M personality the
//   camera sends the rows of each pair after the first exchanged (rows 1 and 2, 3 and 4, ...;
//   the last row of an even count in place). Live frames are the row window's rows (the whole
//   output before any A2), single frames always the whole output.
// - Single frames: A6 writes into the memory a 16 KiB lead ending with the marker, a 32-byte
//   lead-in (lead_in()), the frame and 32 KiB of filler; the board counts bytes, answered as 3
//   little-endian bytes of the count / 512.
// - Live: each period 4 lead bytes, the frame less its last 4 bytes, then the marker.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class NadproModel : public CommandModel {
 public:
  static constexpr uint32_t kWidth11M = 4212, kRows11M = 2850, kWidth47M = 8432, kRows47M = 5648;
  static constexpr uint8_t k11M = 14, k47M = 12;
  static constexpr size_t kLeadIn = 32, kStreamLead = 4;

  // A camera running `personality`; `both`: it has the 47M personality too (the Pro models).
  explicit NadproModel(uint8_t personality = k11M, bool both = true);

  uint8_t personality() const { return Locked(personality_); }
  uint32_t switches() const { return Locked(switches_); }
  void set_personality(uint8_t personality);
  // The 32 bytes ahead of a single frame.
  static std::vector<uint8_t> lead_in();
  // Single frames lose their last `bytes` (a camera that stopped writing early).
  void set_single_cut(uint32_t bytes);

 protected:
  // The personality switch; the work mode kept for the frames' layout.
  void written(const RegWrite &w) override;
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  // The personality and the work mode decide the frames (lay_out).
  uint32_t layout_variant() const override;
  std::vector<uint8_t> lay_out(const Window &w) const override;

 private:
  template <class T>
  T Locked(const T &member) const {
    std::lock_guard lock(mu_);
    return member;
  }

  mutable std::mutex mu_;
  const bool both_;
  uint8_t personality_;
  uint8_t mode_ = 0xFF;  // the work mode: 1 single frames, 0 live
  uint32_t switches_ = 0;
  size_t switch_step_ = 0;  // writes of the switch sequence seen in a row
  uint32_t single_cut_ = 0;
};

}  // namespace sim
