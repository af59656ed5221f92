// The KEM family's rows of the USB3 scheme (usb3/kavgrivscheme.h): the colour camera's, and
// the monochrome camera's, which reads two frames of the DDR memory in 2 KiB units.
#pragma once

#include "camera/kavcontrols.h"
#include "usb3/kavgrivscheme.h"

namespace kavkem {

namespace steps = kavscheme::steps;

// The start-up runs offset, depth, exposure and white balance whatever the camera offers
// (the delta decides what goes out); the cooler is switched off last.
inline constexpr kavscheme::Setter kSetUp[] = {steps::kSpeed,        steps::kRegion,    steps::kTraffic,
                                              steps::kGain,         steps::kOffsetAlways, steps::kBitsAlways,
                                              steps::kExposureAlways, steps::kRedAlways, steps::kGreenAlways,
                                              steps::kBlueAlways,   steps::kCooler};

// The sensor's gain indices (its gain table's rows) and offset.
inline constexpr double kMaxGain = 54, kMaxOffset = 255;

inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},      {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_WBR, 1, 255, 1},              {CONTROL_WBB, 1, 255, 1},
    {CONTROL_WBG, 1, 255, 1},              {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, kMaxGain, 1},        {CONTROL_OFFSET, 0, kMaxOffset, 1},
    {CONTROL_CURPWM, 0, 255, 1},           {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_EXPOSURE, 1, 3600000000.0, 1}, {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},        {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},        {CONTROL_AMPV, 0, 2, 1},
    {CONTROL_CFWSLOTSNUM, 0, 9, 1},        {CONTROL_DDR, 0, 1, 1},
};

// What each camera offers, and gain and offset clamped for the delta (kavkem.cpp).
extern const kavscheme::Controls kColourControls, kMonoControls;

inline constexpr kavscheme::Row kRow{
    .log = {"KAVGRIVKEMBASE.CPP", "kavgrivkembase.cpp", "KAVKEMC.CPP"},
    .defaults = {.camtime = 50000, .cambits = 8, .usbtraffic = 30, .debayerformat = 4},
    .timing = {.pllratio = 0.02, .hmax_ref = 922, .vmax_ref = 3960, .hmax = 922, .vmax = 3960},
    .setup = kSetUp,
    .sensor = {.target = 0x81},
    // One frame in 1 KiB units; the FPGA idles after it until the next start; no frame is
    // dropped after a settings change (the exposure start discards the stale data).
    .ddr = {.unit = 1024,
            .region_error = false,
            .drop_after_change = false,
            .idle_after_read = true,
            .done_log = "GetSingleFrame Success",
            .single_frame = true},
    .focus_log = "SetFocusSetting focusCenterX=%d focusCenterY=%d",
    .ddr_queries = true,
    .controls = &kColourControls,
};

inline constexpr kavscheme::Row kMonoRow = [] {
  kavscheme::Row row = kRow;
  row.log.leaf = "KAVKEM.CPP";
  row.ddr.frames = 2;
  row.ddr.unit = 2048;
  row.ddr.idle_after_read = false;
  row.ddr.done_log = "GetSingleFrame ReadAsyVAdeLiveFrame success";
  row.controls = &kMonoControls;
  return row;
}();

}  // namespace kavkem
