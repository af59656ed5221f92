#include "cameras/gos/kavgosc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"

KAVGOSC::KAVGOSC() { OutputDebugPrintf(4, "KAVRIN|KAVGOSC.CPP|KAVGOSC|KAVGOSC"); }

KAVGOSC::~KAVGOSC() { OutputDebugPrintf(4, "KAVRIN|KAVGOSC.CPP|~KAVGOSC|~KAVGOSC"); }

uint32_t KAVGOSC::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::HasOrColour(debayerformat, kavgriv::kDdrColourCapabilities, id, "KAVGOSC.CPP");
}
