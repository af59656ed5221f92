/*
 * Turns a pulse on the exposure register into a filled frame memory. written() builds the bytes
 * from the current frame and the layout the test chose, then starts the fill counter.
 */
#include "sim/usb3/fup_model.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {
constexpr uint8_t kHead[4] = {0xEE, 0x11, 0xDD, 0x22};
constexpr uint8_t kFiller = 0x5A;
}  // namespace

FupModel::FupModel() : CommandModel({.width = 14304, .height = 10840, .counter = DdrCounter::Vasko}) {
  // Replaces the 2048-byte unit the base constructor set.
  set_counter(DdrCounter::Vasko, 4);
}

void FupModel::set_layout(Memory memory) {
  std::lock_guard lock(mu_);
  memory_ = std::move(memory);
}

void FupModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space != Space::Fpga || w.reg != kExposeRegister || w.value != 1) return;
  std::vector<uint8_t> memory;
  {
    std::lock_guard lock(mu_);
    memory = memory_.prefix;
    std::vector<uint8_t> f = frame();
    // The minimum keeps a cut longer than the frame from wrapping below zero; it leaves an empty
    // frame.
    f.resize(f.size() - std::min(memory_.cut, f.size()));
    if (memory_.head_inside) {
      memory.insert(memory.end(), *memory_.head_inside, kFiller);
      memory.insert(memory.end(), std::begin(kHead), std::end(kHead));
      memory.insert(memory.end(), f.begin(), f.end());
    } else {
      const std::vector<uint8_t> laid = Layout(kLead, f);
      memory.insert(memory.end(), laid.begin(), laid.end());
    }
  }
  // The memory has to be in place before its fill starts.
  set_memory(std::move(memory));
  start_fill(now_us());
}

}  // namespace sim
