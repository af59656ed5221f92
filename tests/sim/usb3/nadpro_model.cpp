#include "sim/usb3/nadpro_model.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "sim/device/pixels.h"

namespace sim {

namespace {
constexpr uint8_t kBlockRequest = 0xD1;
constexpr uint16_t kVersionAddress = 200, kPersonalityAddress = 203;
constexpr uint8_t kVersion[3] = {21, 9, 9};
constexpr RegWrite kSwitch[] = {{Space::Fpga, 0, 255, 1}, {Space::Fpga, 0, 133, 34}, {Space::Fpga, 0, 133, 51},
                                {Space::Fpga, 0, 255, 0}, {Space::Fpga, 0, 57, 3}};

uint32_t Be(const std::vector<uint8_t> &b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && at + i < b.size(); ++i) v = v << 8 | b[at + i];
  return v;
}
}  // namespace

NadproModel::NadproModel(uint8_t personality, bool both) : both_(both), personality_(personality) {
  set_counter(DdrCounter::Kelvund, 1);
  set_surplus(kTail);
  for (uint16_t i = 0; i < 3; ++i) set_fpga_read(static_cast<uint16_t>(kVersionAddress + i), {kVersion[i]});
  set_fpga_read(kPersonalityAddress, {personality});
}

void NadproModel::set_personality(uint8_t personality) {
  {
    std::lock_guard lock(mu_);
    personality_ = personality;
  }
  set_fpga_read(kPersonalityAddress, {personality});
}

NadproModel::State NadproModel::state() const {
  std::lock_guard lock(mu_);
  return state_locked();
}

NadproModel::State NadproModel::state_locked() const {
  State st;
  st.mode = mode_;
  st.mode_byte6 = byte6_;
  st.personality = personality_;
  const bool big = personality_ == k47M;
  st.width = big ? kWidth47M : kWidth11M;
  const uint32_t all = big ? kRows47M : kRows11M;
  const bool windowed = mode_ == 0 && rows_.has_value();
  st.rows = windowed ? *rows_ : all;
  st.first = windowed ? first_ : 0;
  st.bits = bits_ ? *bits_ : (mode_ == 0 ? 8 : 16);
  st.exposure_us = exposure_;
  st.starts = starts_;
  st.switches = switches_;
  return st;
}

std::vector<uint8_t> NadproModel::lead_in() {
  std::vector<uint8_t> b(kLeadIn);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xC0 + i);
  return b;
}

std::vector<uint8_t> NadproModel::frame() const {
  std::lock_guard lock(mu_);
  return frame_locked();
}

std::vector<uint8_t> NadproModel::frame_locked() const {
  const State st = state_locked();
  const bool exchanged = st.personality == k11M;
  return *cache_.Get({st.first | st.rows << 16, st.bits | (exchanged ? 1u << 8 : 0u), st.width}, [&] {
    const size_t pixel = st.bits / 8;
    std::vector<uint8_t> out(size_t{st.width} * st.rows * pixel);
    uint8_t *p = out.data();
    for (uint32_t i = 0; i < st.rows; ++i) {
      // The row the camera sends at place i: the pairs after the first row exchanged.
      uint32_t r = i;
      if (exchanged && i > 0) r = (i % 2 == 1) ? (i + 1 < st.rows ? i + 1 : i) : i - 1;
      const uint32_t row = st.first + r;
      for (uint32_t c = 0; c < st.width; ++c) {
        if (pixel == 2) {
          const uint16_t s = Pixel16(row, c);
          *p++ = static_cast<uint8_t>(s >> 8);
          *p++ = static_cast<uint8_t>(s);
        } else {
          *p++ = Pixel8(row, c);
        }
      }
    }
    return out;
  });
}

std::optional<Reply> NadproModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (!setup.is_in() && setup.request == kBlockRequest) take_block({data.begin(), data.end()});
  return Usb3DdrCameraModel::vendor(setup, data);
}

void NadproModel::take_block(const std::vector<uint8_t> &b) {
  if (b.empty()) return;
  bool restart_stream = false, halt_stream = false, start = false;
  uint32_t exposure = 0;
  {
    std::lock_guard lock(mu_);
    switch (b[0]) {
      case 0xA0:
        mode_ = b.size() > 1 ? b[1] : 0;
        byte6_ = b.size() > 6 ? b[6] : 0;
        bits_.reset();
        rows_.reset();
        first_ = 0;
        restart_stream = mode_ == 0;
        halt_stream = mode_ != 0;
        break;
      case 0xA2:
        rows_ = Be(b, 6, 2);
        first_ = Be(b, 8, 2);
        restart_stream = mode_ == 0;
        break;
      case 0xA3: exposure_ = Be(b, 1, 4); break;
      case 0xA6:
        ++starts_;
        start = mode_ == 1;
        exposure = exposure_;
        break;
      case 0xA7:
        bits_ = b.size() > 1 && b[1] == 0 ? 8 : 16;
        restart_stream = mode_ == 0;
        break;
      default: break;
    }
  }
  if (halt_stream) halt();
  if (restart_stream) restream();
  if (start) {
    std::vector<uint8_t> content = lead_in();
    const std::vector<uint8_t> f = frame();
    content.insert(content.end(), f.begin(), f.end());
    set_memory(Layout(kLead, content));
    start_fill(now_us() + exposure);
  }
}

void NadproModel::restream() {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(frame());
  set_frame(static_cast<uint32_t>(bytes->size()), BehindLead(bytes, kStreamLead));
  stream(kEndless);
}

bool NadproModel::endpoint_streams() const { return state().mode == 0; }

void NadproModel::written(const RegWrite &w) {
  bool switched = false;
  uint8_t now = 0;
  if (w.space == Space::Fpga) {
    std::lock_guard lock(mu_);
    if (w == kSwitch[switch_step_]) {
      ++switch_step_;
    } else {
      switch_step_ = w == kSwitch[0] ? 1 : 0;
    }
    if (switch_step_ == std::size(kSwitch)) {
      switch_step_ = 0;
      if (both_ && (personality_ == k11M || personality_ == k47M)) {
        personality_ = personality_ == k11M ? k47M : k11M;
        ++switches_;
        switched = true;
        now = personality_;
      }
    }
  }
  if (switched) set_fpga_read(kPersonalityAddress, {now});
  // The memory fills at an exposure start, not at the idle's release.
  if (w.space == Space::Fpga && w.reg == kIdleRegister) return;
  Usb3DdrCameraModel::written(w);
}

}  // namespace sim
