// KAVTAVC: the capability table and DDR queries of the TAV colour camera.
#include "cameras/tav/kavtavc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"

KAVTAVC::KAVTAVC() { OutputDebugPrintf(4, "KAVRIN|KAVTAVC.CPP|KAVTAVC|KAVTAVC"); }

KAVTAVC::~KAVTAVC() { OutputDebugPrintf(4, "KAVRIN|KAVTAVC.CPP|~KAVTAVC|~KAVTAVC"); }

uint32_t KAVTAVC::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::HasOrColour(debayerformat, kavgriv::kDdrColourCapabilities, id, "KAVTAVC.CPP");
}
