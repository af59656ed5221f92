// The control sets the USB3 camera families share, so that a control such cameras gain is
// added once. The colour query (CAM_COLOR, in kavcontrols::kColourModel) answers the
// camera's Bayer pattern.
#pragma once

#include "camera/kavcontrols.h"
#include "kavrin.h"

namespace kavgriv {

// A USB3 CMOS camera with a guide port and the amplifier control (PIR, GOM, GUL, FEV, RAD).
inline constexpr kavcontrols::ControlSet kGuidedCmos =
    kavcontrols::kUsb3Cmos | kavcontrols::kGuidePort | kavcontrols::ControlSet{CONTROL_AMPV};
// Such a camera cooled, with a filter wheel port and the DDR switch (the cooled GOM, GUL, RAD).
inline constexpr kavcontrols::ControlSet kCooledGuidedCmos =
    kGuidedCmos | kavcontrols::kCooler | kavcontrols::kFilterWheel | kavcontrols::ControlSet{CONTROL_DDR};

// The cooled colour cameras with a DDR buffer (GOS, TAV, LOD and FEM as it stands; NAP with
// its amplifier control as well).
inline constexpr kavcontrols::ControlSet kDdrColourCapabilities =
    kavcontrols::kUsb3Cmos | kavcontrols::kColourModel | kavcontrols::kCooler | kavcontrols::kDdrBuffer |
    kavcontrols::ControlSet{CAM_IGNOREOVERSCAN_INTERFACE, CONTROL_DDR};
inline constexpr kavcontrols::Offer kDdrColourOffer{.every = kDdrColourCapabilities};

}  // namespace kavgriv
