#include "sim/usb3/fup_model.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {
constexpr uint8_t kHead[4] = {0xEE, 0x11, 0xDD, 0x22};
constexpr uint8_t kFiller = 0x5A;
}  // namespace

FupModel::FupModel() : CommandModel({.width = 14304, .height = 10840, .counter = DdrCounter::Vasko}) {
  set_counter(DdrCounter::Vasko, 4);
}

void FupModel::set_prefix(std::vector<uint8_t> bytes) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(bytes);
}

void FupModel::set_head_inside(size_t filler) {
  std::lock_guard lock(mu_);
  head_inside_ = filler;
}

void FupModel::set_cut(size_t bytes) {
  std::lock_guard lock(mu_);
  cut_ = bytes;
}

void FupModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space != Space::Fpga || w.reg != kExposeRegister || w.value != 1) return;
  std::vector<uint8_t> memory;
  {
    std::lock_guard lock(mu_);
    memory = prefix_;
    std::vector<uint8_t> f = frame();
    f.resize(f.size() - std::min(cut_, f.size()));
    if (head_inside_) {
      memory.insert(memory.end(), *head_inside_, kFiller);
      memory.insert(memory.end(), std::begin(kHead), std::end(kHead));
      memory.insert(memory.end(), f.begin(), f.end());
    } else {
      const std::vector<uint8_t> laid = Layout(kLead, f);
      memory.insert(memory.end(), laid.begin(), laid.end());
    }
  }
  set_memory(std::move(memory));
  start_fill(now_us());
}

}  // namespace sim
