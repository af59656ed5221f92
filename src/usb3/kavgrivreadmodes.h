// The read-mode queries of a USB3 camera whose read modes are a fixed table: each row a
// `name` and the image `width` x `height` the mode reports. The mode chosen is only recorded
// in `currentReadMode`; what it changes is read from there by the family's own code.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "kavrin.h"

template <class Base, class Mode>
class KAVGRIVREADMODES : public Base {
 public:
  template <class... Args>
  explicit KAVGRIVREADMODES(std::span<const Mode> modes, Args &&...args)
      : Base(std::forward<Args>(args)...), modes_(modes) {}

  // The number of rows.
  uint32_t GetNumberOfReadModes(void *, uint32_t *count) override {
    if (count != nullptr) *count = static_cast<uint32_t>(modes_.size());
    return KAVRIN_SUCCESS;
  }
  // The row's image; 0 x 0 and KAVRIN_ERROR past the table.
  uint32_t GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) override {
    const bool known = mode < modes_.size();
    if (width != nullptr) *width = known ? modes_[mode].width : 0;
    if (height != nullptr) *height = known ? modes_[mode].height : 0;
    return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  }
  // The row's name; "NON-EXIST" and KAVRIN_ERROR past the table.
  uint32_t GetReadModeName(void *, uint32_t mode, char *name) override {
    const bool known = mode < modes_.size();
    if (name != nullptr) std::strcpy(name, known ? modes_[mode].name : "NON-EXIST");
    return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  }
  // Recorded; KAVRIN_ERROR and nothing changed past the table.
  uint32_t SetReadMode(void *, uint32_t mode) override {
    if (mode >= modes_.size()) return KAVRIN_ERROR;
    this->currentReadMode = mode;
    return KAVRIN_SUCCESS;
  }
  uint32_t GetReadMode(void *, uint32_t *mode) override {
    if (mode != nullptr) *mode = this->currentReadMode;
    return KAVRIN_SUCCESS;
  }

 private:
  const std::span<const Mode> modes_;
};
