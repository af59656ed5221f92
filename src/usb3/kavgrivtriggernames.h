// The trigger tables of a USB3 camera: its trigger interfaces and modes as fixed tables of
// names. A name is copied with its NUL only ("NON-EXIST" past the table, KAVRIN_ERROR; the
// mode's refusal also leaves a last error); an index past a table is refused and changes
// nothing.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "camera/kavbase_detail.h"
#include "core/kavlog.h"
#include "kavrin.h"

// The names of a camera's trigger tables and the last error of a mode outside its table.
struct KavTriggerTables {
  std::span<const char *const> interfaces;
  std::span<const char *const> modes;
  const char *no_mode;
};

template <class Base>
class KAVGRIVTRIGGERNAMES : public Base {
 public:
  template <class... Args>
  explicit KAVGRIVTRIGGERNAMES(const KavTriggerTables &tables, Args &&...args)
      : Base(std::forward<Args>(args)...), tables_(tables) {}

  uint32_t GetTrigerInterfaceNumber(void *, uint32_t *count) override {
    if (count != nullptr) *count = static_cast<uint32_t>(tables_.interfaces.size());
    return KAVRIN_SUCCESS;
  }
  uint32_t GetTrigerInterfaceName(void *, uint32_t index, char *name) override {
    return kavbase_detail::TableName(tables_.interfaces, index, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  }
  uint32_t SetTrigerInterface(void *, uint32_t index) override {
    if (index >= tables_.interfaces.size()) return KAVRIN_ERROR;
    this->trigerInterface = index;
    return KAVRIN_SUCCESS;
  }
  uint32_t GetTrigerModeNumber(void *, uint32_t *count) override {
    if (count != nullptr) *count = static_cast<uint32_t>(tables_.modes.size());
    return KAVRIN_SUCCESS;
  }
  uint32_t GetTrigerModeName(void *, uint32_t index, char *name) override {
    if (kavbase_detail::TableName(tables_.modes, index, name)) return KAVRIN_SUCCESS;
    LogLastError(this->scheme.log.error_file, "GetTrigerModeName", tables_.no_mode);
    return KAVRIN_ERROR;
  }
  uint32_t SetTrigerMode(void *, uint32_t index) override {
    if (index < tables_.modes.size()) {
      this->trigerMode = index;
      return KAVRIN_SUCCESS;
    }
    LogLastError(this->scheme.log.error_file, "SetTrigerMode", tables_.no_mode);
    return KAVRIN_ERROR;
  }

 private:
  const KavTriggerTables tables_;
};
