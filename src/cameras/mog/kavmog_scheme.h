// The KAVMOGBASE family's rows of the USB3 scheme (usb3/kavgrivscheme.h) and of the
// command-block cameras (usb3/kavgrivcommand.h): the mono KAVMOGM and the colour KAVMOGC,
// which differ in what they offer, the gain's top and the colour words of their gain block.
#pragma once

#include <span>

#include "camera/kavcontrols.h"
#include "cameras/mog/kavmog_sensor.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavmog {

// The extended gain block of `cam`'s read mode: the colour model's colour words are the white
// balance / 10 x the digital factor, the mono model's one digital word.
kavcommand::GainBlock ColourGainBlock(const KAVBASE &cam, double gain);
kavcommand::GainBlock MonoGainBlock(const KAVBASE &cam, double gain);

// Burst mode: enable 57, frames from 50 to 51/52, the frame count 56, the idle 35, the patch
// number in 41..44.
inline constexpr kavcommand::Burst kBurst{.enable = {57}, .start = {50}, .end_high = {51}, .end_low = {52},
                                          .count = {56}, .idle = {35}, .patch = 41, .run = 1};

// The offset goes as 16 x offset; 32 bits are 16 on the wire; any other depth is refused, and
// so is the DDR switched off (the camera cannot work without it).
inline constexpr kavcommand::Form kMonoForm = [] {
  kavcommand::Form f{.gain_block = MonoGainBlock, .offset_scale = 16, .wide_depth = true};
  f.other_depth_refused = f.ddr_off_refused = true;
  f.ddr_off_text = "should not turn off ddr ";
  // Single frames: the GPS row kept whole as sent; 32 bits widened on the host.
  f.gps_window = f.widen_single = true;
  f.gps_rows = 1;
  f.burst = &kBurst;
  // Anti-RBI by AB; the image OSD switch kept.
  f.anti_rbi = f.osd_kept = true;
  return f;
}();
inline constexpr kavcommand::Form kColourForm = [] {
  kavcommand::Form f = kMonoForm;
  f.gain_block = ColourGainBlock;
  return f;
}();

// Only FPGA register 49 goes to 0, 3 s after the start, for exposures longer than 10 s; the
// restore also clears sensor register 414.
inline constexpr kavdark::Write kEnter49[] = {{kavdark::Bus::Fpga, 49, 0}};
inline constexpr kavdark::Row kDark =
    kavdark::LongExposureRow("KAVMOGBASE.CPP", 3000, kEnter49, kavdark::kRestore414);

inline constexpr double kMonoGainMax = 200, kColourGainMax = 140;

inline constexpr kavcontrols::Range kFamilyRanges[] = {{CAM_TRIGER_MODE, 0, 1, 1}};
inline constexpr auto kRanges = kavgriv::JoinRanges(kavgriv::kCooledCmosRanges, kFamilyRanges);
inline constexpr kavcontrols::Range kMonoGain[] = {{CONTROL_GAIN, 0, kMonoGainMax, 1}};
inline constexpr kavcontrols::Range kColourGain[] = {{CONTROL_GAIN, 0, kColourGainMax, 1}};

// What both models offer: the CMOS image with 1 to 4 x 4 binning and 32-bit frames, the
// cooler, the wheel, the chamber sensors and pump, trigger and burst.
inline constexpr kavcontrols::ControlSet kEvery =
    kavcontrols::kUsb3Cmos | kavcontrols::kCooler | kavcontrols::kFilterWheel |
    kavcontrols::ControlSet{CAM_BIN3X3MODE,         CAM_BIN4X4MODE,   CAM_TRIGER_INTERFACE,
                            hasHardwareFrameCounter, CAM_HUMIDITY,    CAM_PRESSURE,
                            CONTROL_SensorChamberCycle_PUMP, CAM_32BITS, CAM_Sensor_ULVO_Status,
                            CAM_InitConfigFromFlash, CAM_TRIGER_MODE, CAM_TRIGER_OUT,
                            CAM_BURST_MODE};

// What each model offers (kavmogbase.cpp): GPS only on the mono model.
extern const kavscheme::Controls kMonoControls, kColourControls;

inline constexpr kavscheme::Row kMonoRow{
    .log = {"KAVMOGBASE.CPP", "kavmogbase.cpp", "KAVMOGM.CPP"},
    // One frame dropped after a settings change in live mode; the frames go through the DDR.
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 50, .debayerformat = 0, .camgain = 30,
                 .camoffset = 30, .balance = 10, .chipoutputbits = 16, .drop_after_change = true, .ddr = true},
    // The command-block cameras' read behind the Odra board's counter.
    .ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterOdra),
    .focus_log = "SetFocusSetting %d %d",
    .controls = &kMonoControls,
};

inline constexpr kavscheme::Row kColourRow = [] {
  kavscheme::Row row = kMonoRow;
  row.log.leaf = "KAVMOGC.CPP";
  row.defaults.debayerformat = 4;
  row.controls = &kColourControls;
  return row;
}();

}  // namespace kavmog
