/*
 * Sets the colour DDR capability offer after the base constructor has run; every camera operation
 * is inherited unchanged.
 */
#include "cameras/lod/kavlodc.h"

#include "usb3/kavgrivcapabilities.h"

KAVLODC::KAVLODC() { SetOffer(kavgriv::kDdrColourOffer, "KAVLODC.CPP"); }
