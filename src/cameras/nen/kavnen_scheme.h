// The large-format family's rows of the USB3 scheme (usb3/kavgrivscheme.h) and of the
// command-block cameras (usb3/kavgrivcommand.h): the colour KAVNENC and the mono KAVNENM,
// which differ in what they offer, the gain's top and the colour words of their gain block.
#pragma once

#include <span>

#include "camera/kavcontrols.h"
#include "cameras/nen/kavnen_sensor.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"
#include "usb3/kavgrivtriggernames.h"

namespace kavnen {

// The extended gain block of `cam`'s read mode: the colour model's colour words are the white
// balance / 10 x the digital factor, the mono model's one digital word.
kavcommand::GainBlock ColourGainBlock(const KAVBASE &cam, double gain);
kavcommand::GainBlock MonoGainBlock(const KAVBASE &cam, double gain);

// The offset goes as 16 x offset; 32 bits are 16 on the wire; any other depth is refused, and
// so is the DDR switched off (the camera cannot work without it).
inline constexpr kavcommand::Form kColourForm = [] {
  kavcommand::Form f{.gain_block = ColourGainBlock, .offset_scale = 16, .wide_depth = true};
  f.other_depth_refused = f.ddr_off_refused = true;
  f.ddr_off_text = "should not turn off DDR";
  // Single frames: the turn_on_ISP processing where it is on; the GPS row kept whole as sent;
  // 32 bits widened on the host; the binning by average as set.
  f.isp = f.gps_window = f.widen_single = f.average_bin = true;
  f.gps_rows = 1;
  // Anti-RBI by AB; the image OSD switch kept; the FPGA's temperature.
  f.anti_rbi = f.osd_kept = f.fpga_temp = true;
  return f;
}();
inline constexpr kavcommand::Form kMonoForm = [] {
  kavcommand::Form f = kColourForm;
  f.gain_block = MonoGainBlock;
  return f;
}();

// Sensor register 414 and FPGA register 49 hold the low-dark-current state through exposures
// longer than 10 s, from 2 s after the start until 5 s before the nominal end.
inline constexpr kavdark::Row kDark =
    kavdark::LongExposureRow("KAVNENBASE.CPP", 2000, kavdark::kEnter414, kavdark::kRestore414);

inline constexpr const char *kTriggerInterfaces[] = {"GPIO Mode", "SMA Mode"};
inline constexpr const char *kTriggerModes[] = {"STD Mode"};
inline constexpr KavTriggerTables kTriggerTables{kTriggerInterfaces, kTriggerModes,
                                                 "invalid index,triger mode is not exist"};

inline constexpr double kColourGainMax = 140, kMonoGainMax = 200;

// The ranges both models share: the cooled command-block cameras' and the family's own; then
// the gain's (and the automatic exposure's gain top) of each.
inline constexpr kavcontrols::Range kFamilyRanges[] = {
    {CAM_TRIGER_MODE, 0, 1, 1},          {CONTROL_AUTOEXPOSURE, 0, 3, 1}, {CONTROL_AUTOEXPThreshold, 15, 240, 1},
    {CONTROL_AUTOEXPMaskMode, 0, 3, 1},  {CONTROL_AUTOEXPexpMax, 1, 5000, 1},
    {CONTROL_DPC, 0, 1, 1},              {CONTROL_DPC_value, 0, 80, 1},
};
inline constexpr auto kRanges = kavgriv::JoinRanges(kavgriv::kCooledCmosRanges, kFamilyRanges);
inline constexpr kavcontrols::Range kColourGain[] = {{CONTROL_GAIN, 0, kColourGainMax, 1},
                                                     {CONTROL_AUTOEXPgainMax, 0, kColourGainMax, 1}};
inline constexpr kavcontrols::Range kMonoGain[] = {{CONTROL_GAIN, 0, kMonoGainMax, 1},
                                                   {CONTROL_AUTOEXPgainMax, 0, kMonoGainMax, 1}};

// What both models offer: the CMOS image with 1 to 4 x 4 binning, the cooler, the wheel, the
// chamber sensors, GPS, trigger, burst, 32-bit frames and the automatic exposure.
inline constexpr kavcontrols::ControlSet kEvery =
    kavgriv::kLargeFormatCmos |
    kavcontrols::ControlSet{CONTROL_RemoveRBI,       CAM_GainDBConversion,     CONTROL_AUTOEXPOSURE,
                            CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode, CONTROL_AUTOEXPexpMax,
                            CONTROL_AUTOEXPgainMax,  CONTROL_DPC,              CONTROL_DPC_value};

// What each model offers (kavnenbase.cpp).
extern const kavscheme::Controls kColourControls, kMonoControls;

// A model's row: its token, Bayer pattern and controls.
constexpr kavscheme::Row ModelRow(const char *leaf, uint32_t debayer, const kavscheme::Controls *controls) {
  kavscheme::Row row{.log = {"KAVNENBASE.CPP", "kavnenbase.cpp", leaf}};
  // One frame dropped after a settings change in live mode; the frames go through the DDR.
  row.defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 50, .debayerformat = debayer, .camgain = 30,
                  .camoffset = 30, .balance = 10, .chipoutputbits = 16, .drop_after_change = true, .ddr = true};
  // The command-block cameras' read behind the Odra board's counter.
  row.ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterOdra);
  row.focus_log = "SetFocusSetting %d %d";
  row.controls = controls;
  row.fpga_version = kavscheme::FpgaVersion::Checked;  // from its registers 200-203
  return row;
}
inline constexpr kavscheme::Row kColourRow = ModelRow("KAVNENC.CPP", 4, &kColourControls);
inline constexpr kavscheme::Row kMonoRow = ModelRow("KAVNENM.CPP", 0, &kMonoControls);

// KAVGOLT: the family's sensor in one read mode, without gain, triggers, burst or the
// automatic exposure among its answers; its offset starts at 255 and its DDR refusal reads
// "should not turn off ddr".
inline constexpr ReadMode kGoltModes[] = {{"STANDARD", kImageW, kImageH, 0, GainGroup::A}};
inline constexpr kavcommand::Form kGoltForm = [] {
  kavcommand::Form f = kMonoForm;
  f.gain_block = nullptr;  // no gain: SetChipGain answers "function not implemented"
  f.ddr_off_text = "should not turn off ddr";
  f.anti_rbi = f.osd_kept = f.fpga_temp = false;  // "function not implemented"
  return f;
}();
inline constexpr kavcontrols::Range kGoltRanges[] = {{CONTROL_GAIN, 0, kMonoGainMax, 1}, {CAM_TRIGER_MODE, 0, 1, 1},
                                                     {CONTROL_DPC, 0, 1, 1}, {CONTROL_DPC_value, 0, 80, 1}};
extern const kavscheme::Controls kGoltControls;
inline constexpr kavscheme::Row kGoltRow = [] {
  kavscheme::Row row = ModelRow("KAVGOLT.CPP", 0, &kGoltControls);
  row.log = {"KAVGOLT.CPP", "kavgolt.cpp"};
  row.defaults.camoffset = 255;
  row.focus_log = nullptr;  // no focus frame
  return row;
}();

}  // namespace kavnen
