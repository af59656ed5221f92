// The ODRA-board large-format family's rows of the USB3 scheme (usb3/kavgrivscheme.h) and of
// the command-block cameras (usb3/kavgrivcommand.h): the colour KAVFUPCODRA and the mono
// KAVFUPMODRA, which differ in what they offer, their ranges and the colour words of their
// gain block.
#pragma once

#include "camera/kavcontrols.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"
#include "usb3/kavgrivtriggernames.h"

namespace kavfupodra {

// The extended gain block of `cam`'s model type and read mode (kavfupodra_sensor.h): the
// colour model's colour words are the white balance / 10 x the digital factor (on the
// eleven-mode model in live mode only), the mono model's one digital word.
kavcommand::GainBlock ColourGainBlock(const KAVBASE &cam, double gain);
kavcommand::GainBlock MonoGainBlock(const KAVBASE &cam, double gain);

// Burst mode by the main set's registers; no frame counter reset.
inline constexpr kavcommand::Burst kBurst = [] {
  kavcommand::Burst b = kavcommand::kMainSetBurst;
  b.no_counter_reset = "ResetFrameCounter not implemented";
  return b;
}();

// The trigger: two interfaces, one mode.
inline constexpr const char *kTriggerInterfaces[] = {"GPIO Mode", "SMA Mode"};
inline constexpr const char *kTriggerModes[] = {"STD Mode"};
inline constexpr KavTriggerTables kTriggerTables{kTriggerInterfaces, kTriggerModes,
                                                 "Invalid index,this trigger mode is not exist."};

// The family's settings: the offset as 16 x offset, 32 bits as 16 on the wire and any other
// depth refused, the DDR never switched off, the GPS header of single frames kept as sent and
// their 32 bits widened on the host, register writes to the first FPGA only and the DDR
// switch answered as kept; `gain` the model's gain block, `balance` whether the
// model has a white balance.
constexpr kavcommand::Form FormOf(kavcommand::GainBlock (*gain)(const KAVBASE &, double), bool balance) {
  kavcommand::Form f{.gain_block = gain, .offset_scale = 16, .wide_depth = true, .other_depth_refused = true};
  f.ddr_off_refused = f.gps_window = f.widen_single = f.plain_registers = true;
  f.no_balance = !balance;
  f.burst = &kBurst;
  f.anti_rbi = f.osd_kept = f.fpga_temp = true;
  // The SMA bit 300 ms after the trigger's set-up; off idles the FPGA; the output reads
  // status page 53.
  f.fpga_trigger = {.sma_pause_ms = 300, .off_idles = true, .out_status_page = 53};
  return f;
}
inline constexpr kavcommand::Form kColourForm = FormOf(ColourGainBlock, true);
inline constexpr kavcommand::Form kMonoForm = FormOf(MonoGainBlock, false);

// Sensor register 414 and FPGA register 49 hold the low-dark-current state through exposures
// longer than 10 s, from 3 s after the start until 5 s before the nominal end.
// Shorter exposures write nothing.
inline constexpr kavdark::Row kDark = [] {
  kavdark::Row row = kavdark::LongExposureRow("KAVFUPODRABASE.CPP", 3000, kavdark::kEnter414, kavdark::kRestore414);
  row.restore_after_enter_only = true;
  return row;
}();

// What every model offers: the CMOS image with 1 to 4 x 4 binning, the cooler, the wheel,
// the chamber sensors and pump, GPS, trigger, burst and 32-bit frames.
inline constexpr kavcontrols::ControlSet kEvery =
    kavgriv::kLargeFormatCmos | kavcontrols::ControlSet{CONTROL_SensorChamberCycle_PUMP};
inline constexpr kavcontrols::ControlSet kColourOffer = kEvery | kavcontrols::kColourModel;
// The mono model adds the dead-pixel correction.
inline constexpr kavcontrols::ControlSet kMonoOffer = kEvery | kavcontrols::ControlSet{CONTROL_DPC, CONTROL_DPC_value};

// What the mono model's array members answer before that: a master has the cooler, GPS and
// the outside pump but no wheel; a slave none of these nor the chamber sensors.
inline constexpr kavcontrols::ControlSet kMasterExtras =
    kavcontrols::kCooler | kavcontrols::ControlSet{CAM_GPS, CONTROL_OUTSIDE_PUMP_V2};
inline constexpr kavcontrols::ControlSet kSlaveRefused =
    kavcontrols::kCooler | kavcontrols::kFilterWheel |
    kavcontrols::ControlSet{CAM_GPS, CAM_HUMIDITY, CAM_PRESSURE, CONTROL_OUTSIDE_PUMP_V2};

inline constexpr double kColourGainMax = 140, kElevenModeGainMax = 339, kFourModeGainMax = 200;

inline constexpr kavcontrols::Range kTriggerRange[] = {{CAM_TRIGER_MODE, 0, 1, 1}};
inline constexpr auto kSharedRanges = kavgriv::JoinRanges(kavgriv::kCooledCmosRanges, kTriggerRange);
inline constexpr kavcontrols::Range kColourRanges[] = {{CONTROL_GAIN, 0, kColourGainMax, 1}};
// The mono model's white balance (which it does not apply), its dead-pixel correction and
// the gain of its model type.
inline constexpr kavcontrols::Range kMonoElevenRanges[] = {
    {CONTROL_GAIN, 0, kElevenModeGainMax, 1}, {CONTROL_WBR, 1, 4000, 1}, {CONTROL_WBB, 1, 4000, 1},
    {CONTROL_WBG, 1, 4000, 1},                {CONTROL_DPC, 0, 1, 1},   {CONTROL_DPC_value, 0, 80, 1}};
inline constexpr auto kMonoFourRanges = [] {
  std::array<kavcontrols::Range, std::size(kMonoElevenRanges)> r{};
  std::copy(std::begin(kMonoElevenRanges), std::end(kMonoElevenRanges), r.begin());
  r[0].max = kFourModeGainMax;
  return r;
}();

// What each model offers (kavfupodrabase.cpp).
extern const kavscheme::Controls kColourControls, kMonoElevenControls, kMonoFourControls;

// The command-block cameras' row (usb3/kavgrivcommand.h: the DDR read behind the Odra board's
// counter, one frame dropped after a change in live mode) with the family's traffic of 50 and
// the frames through the DDR memory.
inline constexpr kavscheme::Row kColourRow = [] {
  kavscheme::Row row = kavcommand::CommandRow({"KAVFUPODRABASE.CPP", "kavfupodrabase.cpp", 4, nullptr,
                                               &kColourControls, KAVGRIVBASE::kDDRCounterOdra, 10});
  row.log.leaf = "KAVFUPCODRA.CPP";
  row.defaults.usbtraffic = 50;
  row.defaults.ddr = true;
  return row;
}();

// The mono rows of each model type: no Bayer pattern, offset 255.
constexpr kavscheme::Row MonoRow(const kavscheme::Controls *controls) {
  kavscheme::Row row = kColourRow;
  row.log.leaf = "KAVFUPMODRA.CPP";
  row.defaults.debayerformat = 0;
  row.defaults.camoffset = 255;
  row.defaults.balance = std::nullopt;
  row.controls = controls;
  return row;
}
inline constexpr kavscheme::Row kMonoElevenRow = MonoRow(&kMonoElevenControls);
inline constexpr kavscheme::Row kMonoFourRow = MonoRow(&kMonoFourControls);

}  // namespace kavfupodra
