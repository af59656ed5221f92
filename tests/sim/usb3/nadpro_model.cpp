/*
 * Models a camera with two personalities, which differ in frame size and row order, and with
 * single and live work modes. layout_variant packs the state a frame depends on into one number,
 * and lay_out works from that number instead of the members. The vendor hook picks up the work
 * mode, while the written hook watches for a fixed series of FPGA writes that exchanges the
 * personalities. mu_ guards this state and is released before calls into the base class that may
 * lay out frames again.
 */
#include "sim/usb3/nadpro_model.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "sim/device/pixels.h"
#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {
constexpr uint8_t kBlockRequest = 0xD1, kWorkMode = 0xA0;
constexpr uint16_t kPersonalityAddress = 203;
// Lies just above the personality's byte; the cut starts at bit 16.
constexpr uint32_t kSingleVariant = 0x100;
constexpr RegWrite kSwitch[] = {{Space::Fpga, 0, 255, 1},
                                {Space::Fpga, 0, 133, 34},
                                {Space::Fpga, 0, 133, 51},
                                {Space::Fpga, 0, 255, 0},
                                {Space::Fpga, 0, 57, 3}};
}  // namespace

NadproModel::NadproModel(uint8_t personality, bool both)
    : CommandModel({.width = kWidth47M, .height = kRows47M, .whole_single = true, .counter = DdrCounter::Kelvund}),
      both_(both),
      personality_(personality) {
  set_counter(DdrCounter::Kelvund, 1);
  set_fpga_read(kPersonalityAddress, {personality});
}

// Changes the answer at the personality address as well, but does not restart a stream, unlike the
// switch in written.
void NadproModel::set_personality(uint8_t personality) {
  {
    std::lock_guard lock(mu_);
    personality_ = personality;
  }
  set_fpga_read(kPersonalityAddress, {personality});
}

std::vector<uint8_t> NadproModel::lead_in() {
  std::vector<uint8_t> b(kLeadIn);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xC0 + i);
  return b;
}

void NadproModel::set_single_cut(uint32_t bytes) {
  std::lock_guard lock(mu_);
  single_cut_ = bytes;
}

uint32_t NadproModel::layout_variant() const {
  std::lock_guard lock(mu_);
  // Outside single mode the cut is left out, as live frames ignore it. In single mode a cut of 512
  // gives 0x02000100 plus the personality; the field has room for cuts up to 65535.
  if (mode_ != 1) return personality_;
  // The cut is part of the variant: frames laid out before it are not taken again.
  return personality_ | kSingleVariant | single_cut_ << 16;
}

std::vector<uint8_t> NadproModel::lay_out(const Window &w) const {
  const bool big = (w.variant & 0xFF) == k47M, single = (w.variant & kSingleVariant) != 0;
  const uint32_t width = big ? kWidth47M : kWidth11M;
  // Before any row window (and for single frames) the whole output of the personality.
  const bool whole = w.first == 0 && w.rows == kRows47M;
  // A window of the full 47M height from row 0 stands for no window, so the 11M personality
  // replaces it with its own row count.
  const uint32_t rows = whole ? (big ? kRows47M : kRows11M) : w.rows;
  const size_t pixel = w.bits / 8;
  std::vector<uint8_t> frame(size_t{width} * rows * pixel);
  uint8_t *p = frame.data();
  for (uint32_t i = 0; i < rows; ++i) {
    // The row the camera sends at place i: in the 11M personality the pairs after the first
    // row exchanged.
    uint32_t r = i;
    // Six rows go out as 0, 2, 1, 4, 3, 5: the last has no partner and keeps its place. Places
    // count from the window's start, not from sensor row 0.
    if (!big && i > 0) r = i % 2 == 1 ? (i + 1 < rows ? i + 1 : i) : i - 1;
    const uint32_t row = w.first + r;
    for (uint32_t c = 0; c < width; ++c) {
      if (pixel == 2) {
        const uint16_t s = Pixel16(row, c);
        *p++ = static_cast<uint8_t>(s >> 8);
        *p++ = static_cast<uint8_t>(s);
      } else {
        *p++ = Pixel8(row, c);
      }
    }
  }
  if (single) {
    std::vector<uint8_t> out = lead_in();
    // Limited to the frame's size, so a larger cut leaves just the lead-in.
    const size_t cut = std::min<size_t>(w.variant >> 16, frame.size());
    out.insert(out.end(), frame.begin(), frame.end() - static_cast<std::ptrdiff_t>(cut));
    return out;
  }
  // The period is as long as the frame; the lead adds no bytes to it.
  std::vector<uint8_t> period(frame.size());
  PutBehindLead(period.data(), static_cast<uint32_t>(period.size()), frame, kStreamLead);
  return period;
}

std::optional<Reply> NadproModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  // Needs two bytes, the selector and the mode. The request still goes on to the base class below.
  if (!setup.is_in() && setup.request == kBlockRequest && data.size() > 1 && data[0] == kWorkMode) {
    std::lock_guard lock(mu_);
    mode_ = data[1];
  }
  return CommandModel::vendor(setup, data);
}

void NadproModel::written(const RegWrite &w) {
  bool switched = false;
  uint8_t now = 0;
  bool live = false;
  if (w.space == Space::Fpga) {
    std::lock_guard lock(mu_);
    // A write that breaks the series may itself begin a new one, so it counts as step 1 if it
    // equals the first entry. Sensor writes in between do not disturb the count.
    switch_step_ = w == kSwitch[switch_step_] ? switch_step_ + 1 : (w == kSwitch[0] ? 1 : 0);
    if (switch_step_ == std::size(kSwitch)) {
      // Reset at once, as the next FPGA write uses the step as an index into kSwitch.
      switch_step_ = 0;
      if (both_ && (personality_ == k11M || personality_ == k47M)) {
        personality_ = personality_ == k11M ? k47M : k11M;
        ++switches_;
        switched = true;
        // Copied under the lock for use after it is released.
        now = personality_;
        live = mode_ == 0;
      }
    }
  }
  CommandModel::written(w);
  if (!switched) return;
  set_fpga_read(kPersonalityAddress, {now});
  // The new personality is readable before the stream restarts, and only mode 0 restarts it.
  // layout_variant takes mu_, so this must run without the lock.
  if (live) restream();
}

}  // namespace sim
