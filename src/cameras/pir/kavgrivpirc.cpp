// KAVGRIVPIRC: the capability set of the PIR colour camera.
#include "cameras/pir/kavgrivpirc.h"

#include "usb3/kavgrivcapabilities.h"

KAVGRIVPIRC::KAVGRIVPIRC() { SetOffer({.every = kavgriv::kGuidedCmos | kavcontrols::kColourModel}, "KAVGRIVPIRC.CPP"); }

KAVGRIVPIRC::~KAVGRIVPIRC() = default;
