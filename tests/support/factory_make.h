// A camera class built as the factory builds it for a type code: the code's first row whose
// choice holds for the EEPROM mode byte and the card's colour flag, its class and arguments.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/kavbase.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"

namespace kavtest {

// Null where no row holds or the row's class has no constructor.
inline std::unique_ptr<KAVBASE> MakeForTypeCode(uint32_t code, uint8_t mode = 0, uint8_t pcie_colour = 0) {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(code, mode, pcie_colour);
  const auto *cls = row != nullptr ? kavdisc::FindCameraClass(row->cls) : nullptr;
  return std::unique_ptr<KAVBASE>(cls != nullptr && cls->make != nullptr ? cls->make(row->args) : nullptr);
}

}  // namespace kavtest
