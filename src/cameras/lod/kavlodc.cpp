#include "cameras/lod/kavlodc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"

uint32_t KAVLODC::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::HasOrColour(debayerformat, kavgriv::kDdrColourCapabilities, id, "KAVLODC.CPP");
}
