// What the GPS-timed cameras built like KAVZOS share as data: the controls both offer, the
// ranges both have, their row of the USB3 family scheme and their form of the command-block
// setters. Each camera adds its own controls and texts.
#pragma once

#include "camera/kavcontrols.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavzos {

// The controls every such camera offers, whatever its hardware code.
inline constexpr kavcontrols::ControlSet kImageControls{
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,     CONTROL_GAMMA,       CONTROL_GAIN,        CONTROL_OFFSET,
    CONTROL_EXPOSURE,   CONTROL_SPEED,        CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC,  CONTROL_CURTEMP,
    CONTROL_CURPWM,     CONTROL_MANULPWM,     CONTROL_CFWPORT,     CONTROL_COOLER,      CONTROL_ST4PORT,
    CAM_BIN1X1MODE,     CAM_BIN2X2MODE,       CAM_TRIGER_INTERFACE, CAM_8BITS,          CAM_16BITS,
    CONTROL_VCAM,       CONTROL_CFWSLOTSNUM,  CONTROL_DDR,         CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,
    CAM_TRIGER_MODE,    CAM_TRIGER_OUT,       CONTROL_ImgProc};

// The ranges every such camera has.
inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_WBR, 64, 255, 1},
    {CONTROL_WBB, 64, 255, 1},        {CONTROL_WBG, 64, 255, 1},      {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 511, 1},        {CONTROL_OFFSET, 0, 3000, 1},   {CONTROL_EXPOSURE, 50, 3e8, 100},
    {CONTROL_SPEED, 0, 2, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5}, {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},    {CAM_TRIGER_MODE, 0, 2, 1}};

// The row: the camera's tokens and controls, a 20 ms exposure at 8 bits, gain 1, offset 22,
// the Bayer pattern 4, and the DDR read of the Morsk board (the class picks the Odra board's
// counter where it finds that board).
constexpr kavscheme::Row Row(const char *file, const char *error_file, const kavscheme::Controls *controls) {
  return {.log = {file, error_file},
          .defaults = {.camtime = 20000,
                       .cambits = 8,
                       .usbtraffic = 0,
                       .debayerformat = 4,
                       .camgain = 1,
                       .camoffset = 22,
                       .chipoutputbits = 8},
          .ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterMorsk),
          .controls = controls,
          .fpga_version = kavscheme::FpgaVersion::Checked};
}

// The gain block: analogue gain up to 511 (else 0), the digital gains 64.
kavcommand::GainBlock Gains(const KAVBASE &cam, double gain);

// The form: the six-value gain block, one offset value, the GPS window of single frames, the
// SMA trigger `sma`, 8 bits for any depth but 16, the live-only speed, the plain registers, the
// GPS unit's requests, and GPS master and slave where `gps_role`.
constexpr kavcommand::Form Form(const kavcommand::Sma *sma, bool gps_role) {
  return {.gain_block = Gains,
          .offset_scale = 1,
          .six_gains = true,
          .offset_values = 1,
          .gps_window = true,
          .sma = sma,
          .eight_unless_sixteen = true,
          .stream_speed = true,
          .plain_registers = true,
          .gps_led = true,
          .gps_role = gps_role};
}

}  // namespace kavzos
