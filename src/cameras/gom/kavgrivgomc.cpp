#include "cameras/gom/kavgrivgomc.h"

#include "usb3/kavgrivcapabilities.h"

// CONTROL_SPEED is not offered: the speed setter and set-up step do nothing here.
KAVGRIVGOMC::KAVGRIVGOMC() {
  SetOffer(
      {.every = kavgriv::kGuidedCmos | kavcontrols::kColourModel | kavcontrols::ControlSet{CONTROL_AUTOWHITEBALANCE}},
      "KAVGRIVGOMC.CPP");
}
