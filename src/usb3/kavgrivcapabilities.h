// The capability list the cooled colour USB3 cameras with a DDR buffer share (GOS, TAV, LOD
// and FEM as it stands; NAP with its amplifier control as well): one list, so that a control
// these cameras gain is added once.
#pragma once

#include "kavrin.h"

// As a list of values, for a class whose list is this one and a few controls more.
#define KAVGRIV_DDR_COLOUR_CAPABILITIES                                                                         \
  CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_WBR, CONTROL_WBB, CONTROL_WBG, CONTROL_GAMMA, CONTROL_GAIN,    \
      CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC, CONTROL_CURTEMP, CONTROL_CURPWM, \
      CONTROL_MANULPWM, CONTROL_COOLER, CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_8BITS, CAM_16BITS,                   \
      CAM_IGNOREOVERSCAN_INTERFACE, CONTROL_VCAM, CONTROL_DDR, DDR_BUFFER_CAPACITY, DDR_BUFFER_READ_THRESHOLD,   \
      CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, CAM_IS_COLOR, CONTROL_ImgProc

namespace kavgriv {

inline constexpr CONTROL_ID kDdrColourCapabilities[] = {KAVGRIV_DDR_COLOUR_CAPABILITIES};

}  // namespace kavgriv
