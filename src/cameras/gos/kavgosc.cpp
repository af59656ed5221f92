/*
 * Gives the GOS colour camera its capability set and logs when it is built and destroyed.
 */
#include "cameras/gos/kavgosc.h"

#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"

KAVGOSC::KAVGOSC() {
  SetOffer(kavgriv::kDdrColourOffer, "KAVGOSC.CPP");
  OutputDebugPrintf(4, "KAVRIN|KAVGOSC.CPP|KAVGOSC|KAVGOSC");
}

KAVGOSC::~KAVGOSC() { OutputDebugPrintf(4, "KAVRIN|KAVGOSC.CPP|~KAVGOSC|~KAVGOSC"); }
