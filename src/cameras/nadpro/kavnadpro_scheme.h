// The KAVNADPRO camera's row of the USB3 scheme (usb3/kavgrivscheme.h) and its command blocks
// (usb3/kavgrivcommand.h): log tokens, start-up values, what the models offer and the ranges.
#pragma once

#include "camera/kavcontrols.h"
#include "cameras/nadpro/kavnadpro_sensor.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavnadpro {

inline constexpr const char *kFile = "KAVNADPRO.CPP";
// The token of the capability query's line.
inline constexpr const char *kQueryFile = "KAVNADPro.CPP";

// The gain block of the camera's read mode with its white balance (kavnadpro_sensor.h).
kavcommand::GainBlock NadproGainBlock(const KAVBASE &cam, double gain);

// Gain and white balance in the extended block, the offset once, 8 or 16 bits (another depth
// refused).
inline constexpr kavcommand::Form kForm{.gain_block = NadproGainBlock, .offset_scale = 1, .other_depth_refused = true};

// What every model offers; the colour models the white balance and the colour query besides.
inline constexpr kavcontrols::ControlSet kEvery = kavcontrols::kUsb3Cmos | kavcontrols::kCooler |
                                                  kavcontrols::kFilterWheel |
                                                  kavcontrols::ControlSet{CAM_BIN4X4MODE, CONTROL_DDR};
inline constexpr kavcontrols::Offer kColourOffer{.every = kEvery | kavcontrols::kColourModel};
inline constexpr kavcontrols::Offer kMonoOffer{.every = kEvery};

inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_WBR, 1, 239, 1},
    {CONTROL_WBB, 1, 239, 1},         {CONTROL_WBG, 1, 239, 1},        {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, kGainMax, 1},   {CONTROL_OFFSET, 0, 200, 1},     {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 255, 1},
    {CONTROL_CURPWM, 0, 255, 1},      {CONTROL_MANULPWM, 0, 255, 1},   {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},
};
inline constexpr kavscheme::Controls kControls{.ranges = kRanges};

inline constexpr kavscheme::Row kRow{
    .log = {kFile, "kavnadpro.cpp"},
    .defaults = {.camtime = 20000,
                 .cambits = 8,
                 .usbtraffic = 0,
                 .debayerformat = 4,
                 .camgain = 1,
                 .camoffset = 0,
                 .balance = 16,
                 .chipoutputbits = 14},
    // The single frame's read: one frame of 16-bit samples counted in bytes by the board's
    // counter, the frame's marker within the first packets, 32 bytes between the marker and
    // the frame (a whole read holds them too); GetSingleFrame is the class's.
    .ddr = {.frames = 1,
            .kp1 = 1,
            .kp2 = 0,
            .unit = 1,
            .frame_end = 1,
            .counter = KAVGRIVBASE::kDDRCounterKelvund,
            .region_error = true,
            .drop_after_change = true,
            .idle_after_read = false,
            .done_log = nullptr,
            .lead_in = 32},
    .focus_log = "SetFocusSetting %d %d",
    .controls = &kControls,
    // The stream mode byte kept as it is given.
    .stream = {.stream_mode = kavscheme::Store::Quiet},
    // The version bytes as read (KAVNADPRO::GetFPGAVersion takes the personality from them).
    .fpga_version = kavscheme::FpgaVersion::Checked,
};

}  // namespace kavnadpro
