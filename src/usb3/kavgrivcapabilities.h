// The control sets the USB3 camera families share, so that a control such cameras gain is
// added once. The colour query (CAM_COLOR, in kavcontrols::kColourModel) answers the
// camera's Bayer pattern.
#pragma once

#include <algorithm>
#include <array>
#include <span>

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

// The cooled large-format cameras (NEN, FUPODRA): the CMOS image with 1 to 4 x 4 binning, the
// cooler, the wheel, the chamber sensors, GPS, trigger and its output, burst, 32-bit frames,
// the hardware frame counter, the sensor's supply status and the set-up from the flash.
inline constexpr kavcontrols::ControlSet kLargeFormatCmos =
    kavcontrols::kUsb3Cmos | kavcontrols::kCooler | kavcontrols::kFilterWheel |
    kavcontrols::ControlSet{CAM_BIN3X3MODE,         CAM_BIN4X4MODE,          CAM_TRIGER_INTERFACE,
                            CAM_GPS,                hasHardwareFrameCounter, CAM_HUMIDITY,
                            CAM_PRESSURE,           CAM_32BITS,              CAM_Sensor_ULVO_Status,
                            CAM_InitConfigFromFlash, CAM_TRIGER_MODE,        CAM_TRIGER_OUT,
                            CAM_BURST_MODE};

// The ranges of the cooled command-block cameras (the picture, the white balance, offset,
// exposure up to an hour, speed, depths, traffic and the cooler).
inline constexpr kavcontrols::Range kCooledCmosRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},   {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_WBR, 10, 30, 1},
    {CONTROL_WBB, 10, 30, 1},           {CONTROL_WBG, 10, 30, 1},        {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_OFFSET, 0, 255, 1},        {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1},           {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},    {CONTROL_COOLER, -50, 50, 0.5},  {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};

// Two range tables as one.
template <size_t A, size_t B>
constexpr std::array<kavcontrols::Range, A + B> JoinRanges(const kavcontrols::Range (&a)[A],
                                                           const kavcontrols::Range (&b)[B]) {
  std::array<kavcontrols::Range, A + B> out{};
  std::copy(std::begin(a), std::end(a), out.begin());
  std::copy(std::begin(b), std::end(b), out.begin() + A);
  return out;
}

}  // namespace kavgriv
