// The KEM family's rows of the USB3 scheme (usb3/kavgrivscheme.h): the colour camera's, and
// the monochrome camera's, which reads two frames of the DDR memory in 2 KiB units.
#pragma once

#include "usb3/kavgrivscheme.h"

namespace kavkem {

namespace steps = kavscheme::steps;

// The start-up runs offset, depth, exposure and white balance whatever the camera offers
// (the delta decides what goes out); the cooler is switched off last.
inline constexpr kavscheme::Setter kSetUp[] = {steps::kSpeed,        steps::kRegion,    steps::kTraffic,
                                              steps::kGain,         steps::kOffsetAlways, steps::kBitsAlways,
                                              steps::kExposureAlways, steps::kRedAlways, steps::kGreenAlways,
                                              steps::kBlueAlways,   steps::kCooler};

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
            .done_log = "GetSingleFrame Success"},
    .focus_log = "SetFocusSetting focusCenterX=%d focusCenterY=%d",
    .ddr_queries = true,
};

inline constexpr kavscheme::Row kMonoRow = [] {
  kavscheme::Row row = kRow;
  row.log.leaf = "KAVKEM.CPP";
  row.ddr.frames = 2;
  row.ddr.unit = 2048;
  row.ddr.idle_after_read = false;
  row.ddr.done_log = "GetSingleFrame ReadAsyVAdeLiveFrame success";
  return row;
}();

}  // namespace kavkem
