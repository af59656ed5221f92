// KAVTAVC: the capability table and DDR queries of the TAV colour camera.
#include "cameras/tav/kavtavc.h"

#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"

KAVTAVC::KAVTAVC() {
  SetOffer(kavgriv::kDdrColourOffer, "KAVTAVC.CPP");
  OutputDebugPrintf(4, "KAVRIN|KAVTAVC.CPP|KAVTAVC|KAVTAVC");
}

KAVTAVC::~KAVTAVC() { OutputDebugPrintf(4, "KAVRIN|KAVTAVC.CPP|~KAVTAVC|~KAVTAVC"); }
