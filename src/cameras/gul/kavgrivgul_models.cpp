/*
 * Both uncooled constructors offer the guided-CMOS controls; the colour one adds the colour set
 * and automatic white balance.
 */
#include "cameras/gul/kavgrivgul_models.h"

#include "usb3/kavgrivcapabilities.h"

KAVGRIVGULC::KAVGRIVGULC() {
  SetOffer(
      {.every = kavgriv::kGuidedCmos | kavcontrols::kColourModel | kavcontrols::ControlSet{CONTROL_AUTOWHITEBALANCE}},
      "KAVGRIVGULC.CPP");
}

KAVGRIVGULM::KAVGRIVGULM() { SetOffer({.every = kavgriv::kGuidedCmos}, "KAVGRIVGULM.CPP"); }
