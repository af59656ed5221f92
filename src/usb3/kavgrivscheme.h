// The USB3 family scheme: one constexpr row per camera family, read by sequences written
// once in KAVGRIVBASE (kavgrivscheme.cpp).
//
// The USB3 families program the same kind of hardware the same way: an FPGA in front of a
// sensor that the host (or, through a long exposure, the FPGA's sensor-write table) writes
// one register at a time; an exposure turned into line and frame lengths, a shutter line
// and sleep frames; single frames exposed into the camera's DDR memory and read from there.
// What differs between the families is mostly numbers and texts: the log token, register
// numbers, margins, DDR packet counts, which setters the start-up runs. Those are a Row. A
// family base passes its row to the base's constructor (KAVGRIVBASE(row), or the cooled
// bases' constructors that take one) and keeps as code only what its sensor really does
// differently.
//
// What a row holds (each part documented where it is declared below):
//   log       the class token of every trace line ("KAVRIN|<file>|<function>|...") and of
//             the last-error lines.
//   defaults  the exposure, depth, traffic and Bayer pattern a new camera starts with; the
//             base sets them (and `usbep` 0x81, `flagquit` 1) before the family's
//             constructor runs.
//   setup     the start-up setter steps and their exceptions (camera/kavsetters.h), run by
//             RunSetUp(); the shared steps are in kavscheme::steps.
//   sensor    the sensor writes: request 0xB8's wValue and the registers of the settings the
//             FPGA's sensor-write table keeps (shutter line, row window).
//   shutter   how an exposure chooses between the sensor's shutter line and sleep frames.
//   line      the live line length by link and USB traffic.
//   ddr       the single-frame read-out from the DDR memory.
//   balance   the white-balance path: vendor requests, FPGA registers or sensor gains.
//   timing    the sensor timing (pixel clock, line and frame lengths) a new camera starts with.
//   focus_log the text of the focus-setting trace line (the family has the focus frame).
//   ddr_queries  the DDR switch and fill-count queries answered by the scheme.
//   standby   the sensor-standby single frame's register, pause and shape (pulse or
//             restart); nullptr: not this kind.
//   areas     the overscan and effective areas, divided by the binning in force.
//   sleep     the sleep-frame cameras' extra constants (KAVGRIVSLEEPBASE); nullptr elsewhere.
//   ddr_query_logs  the DDR queries answered with the lines of the row's token.
//   raw_writes  the register writes of the camera interface are the raw ones.
//   stream    the cancels, stored stream mode and live stop of a camera whose reader keeps
//             streaming.
//   fpga_version  how the FPGA's version is read.
//   ddr_threshold the DDR fill level a camera reports as its buffer threshold.
//   controls  the controls offered (by type code for the colour ones), their ranges, and
//             how gain and offset take a value; nullptr: the family answers.
//
// The sequences the scheme gives every family (KAVGRIVBASE members):
//   RunSetUp(handle, op)            the row's setter steps through the camera interface.
//   Trace(function, format, ...)    one trace line with the row's token.
//   WriteSensor, WriteShutterLine, WriteRowWindow
//                                   sensor writes, the latter two also into the table.
//   LiveLineLength()                the live line length of the current link and traffic.
//   SleepFramesFor(exposure_us)     whole frames of an exposure, saturated at what the
//                                   16-bit registers take (the lock's one more included).
//   ShutterOrSleep(handle, t, live) the shutter-line or sleep-frame set-up of an exposure,
//                                   and in single-frame mode the frame lock around it.
//   OpenSingleRead, ReadDDRFrame, EndSingleRead, ReadSingleFromDDR
//                                   the one DDR single-frame read: the read preparation
//                                   (sizes, region, buffers), the read-out, the end of a
//                                   read that cannot succeed, and the three in a row.
//   SetChipWBRed/Green/Blue, WriteBalance
//                                   the one white-balance path.
//   StandbySingleFrame(handle)      the single exposure of a streaming camera: the stream
//                                   started where it does not run, the sensor's standby
//                                   pulsed, the frame in progress dropped by the next read;
//                                   the base's BeginSingleExposure where the row has one.
//   GetSingleFrame                  the DDR single-frame read where the row's `ddr` says so.
//   SetWriteFPGA, SetWriteCMOS      the raw register writes where the row's `raw_writes` says so.
//   GetFPGAVersion, GeDDRBufferThreshold
//                                   the row's `fpga_version` and `ddr_threshold`.
//   CancelExposing, CancelExposingAndReadout, SetStreamMode, StopLiveExposure
//                                   the row's `stream`: a cancel that only marks the stream
//                                   (and empties the queue), the mode stored, a live stop
//                                   that only ends the reader.
//   IsChipHasFunction, GetControlMinMaxStepValue, SetChipGain, SetChipOffset
//                                   the row's `controls`: offered controls, ranges, and gain
//                                   and offset clamped for the delta or re-sent with the
//                                   exposure.
//   SetFocusSetting                 the 728 x 512 focus frame at bin 1.
//   GetDDR, GetDDRBufferValue       the DDR switch and fill count, traced with the token.
//   SetChipBinMode, ApplyAreas      the binning, and the row's areas for it.
//
// The hooks a family overrides where its sensor differs (virtual members of KAVGRIVBASE):
//   DeliverSingleFrame(handle, image)
//       turns the raw frame that ReadSingleFromDDR read into the caller's image. The base
//       swaps the camera's byte order and cuts the region (tone, demosaic, binning); the
//       sleep-frame cameras narrow 16-bit read-outs to 8 bits here.
//   EndDDRRead(handle, whole)
//       what the family's FPGA does once the DDR read-out ended, whole or cut short (after
//       the beep, before the frame is delivered or the read ended); the base does nothing.
//   CameraSwapsBytes()
//       whether 16-bit samples arrive most significant byte first (the base: yes); a camera
//       that sends them in the host's order is not swapped on any path.
//   KeepLiveGps(), PutLiveGps(image, kept)
//       the live read's GPS window, kept out of the raw frame before it is processed and put
//       over the image's start afterwards; the base: the product's window from byte 0.
//   Row::shutter.shutter_value (a function in the row, not a virtual)
//       the shutter register of a shutter line, where the sensor counts it otherwise.
//   The cameras' own setters (SetChipGain, SetChipOffset, ...): the setter steps call them
//       through the camera interface, so a family's setter is its hook into the start-up.
// KAVGRIVSLEEPBASE adds the hooks of the sleep-frame cameras (kavgrivsleepbase.h).
//
// Adding a model of an existing family is its leaf (capabilities, ranges, constructor
// values) and its rows in the matching, identifier and factory tables; adding a family of
// an existing kind is a row, its tables and the few hooks its sensor needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "camera/kavsetters.h"
#include "camera/kavcontrols.h"

class KAVGRIVBASE;

namespace kavscheme {

using Setter = kavsetters::Step<KAVGRIVBASE>;

struct Log {
  const char *file;        // trace token: "KAVGRIVGOSBASE.CPP"
  const char *error_file;  // last-error token: "kavgrivgosbase.cpp"
  // The camera class's token, for the queries its lines name ("KAVGOSC.CPP"); nullptr: `file`.
  const char *leaf = nullptr;
};

// The values a new camera of the family starts with.
struct Defaults {
  double camtime = 20000;  // us
  uint32_t cambits = 16;
  double usbtraffic = 0;
  uint32_t debayerformat = 0;  // 0: the family does not set one
  // The settings' start-up values; unset: the all-camera ones.
  std::optional<double> camgain = {}, camoffset = {};
  std::optional<double> balance = {};  // camred2green, camgreen and camblue2green
  std::optional<uint32_t> chipoutputbits = {};
  bool drop_after_change = false;  // `specialdropbychip` 1: a settings change drops a frame
  bool ddr = false;                // `camddr` 1: the frames go through the DDR memory
};

// The sensor's own registers that the shared sequences write.
struct Sensor {
  uint16_t target = 0;  // wValue of a sensor write (request 0xB8)
  // 16-bit settings kept in the FPGA's sensor-write table (low byte; the high byte in the
  // register after it): the shutter line in entries 13-14, the row window's start in 15-16
  // and its size in 17-18.
  uint16_t shr_reg = 0, crop_start_reg = 0, crop_size_reg = 0;
  // Written before a shutter line (the sensor runs through whole frames again).
  uint16_t standby_reg = 0, wake_value = 0;
};

// How an exposure becomes a shutter line or sleep frames (ShutterOrSleep). The caller has
// set hmax, vmax and shr; shr above `*_short_above` and up to vmax is a shutter line,
// anything else sleep frames with the FPGA driving the sensor (SPI path 1).
struct Shutter {
  int32_t live_short_above = 0, single_short_above = 0;
  uint32_t long_shs = 1;  // the shutter register while the FPGA sleeps the sensor
  int32_t long_shr = 1;   // shr after a long exposure's set-up
  // A shutter line idles the FPGA before the sensor writes; else after them in live mode
  // and not at all in single-frame mode.
  bool idle_first = false;
  // Single-frame mode sends the set-up only when (shr, sleep frames) changed since the last.
  bool single_on_change = true;
  // The shutter register of a shutter line `shr`; nullptr: shr itself.
  uint32_t (*shutter_value)(int32_t shr) = nullptr;
};

// The live line length (LiveLineLength): on a USB3 link hmax_ref + usb3_step x traffic; on
// USB2 usb2_factor x hmax_ref + usb2_step x traffic + the extra of the depth. Never below 1.
struct LineLength {
  double usb3_step = 256;
  double usb2_factor = 1, usb2_step = 768;
  double usb2_extra8 = 0, usb2_extra16 = 0;
  bool whole_traffic = false;  // the traffic is taken as a whole number first
};

// The single-frame read-out from the DDR memory (ReadImageInDDR_Morsk).
struct SingleRead {
  uint32_t frames = 1;
  int kp1 = 1, kp2 = 1;  // packets kept back in the first and last cycle
  uint32_t unit = 2048;  // DDR unit in bytes
  // The frame-end flag (1: a marker restarts the frame only within the read's first
  // 819200 bytes) and the fill counter (KAVGRIVBASE::kDDRCounter*: 0 the Morsk counter).
  uint32_t frame_end = 0;
  uint32_t counter = 0;
  // A region outside the chip output: KAVRIN_ERROR (true) or KAVRIN_FRAMEDETECT_FAILED;
  // either way `flagquit` ends the API's read.
  bool region_error = true;
  // The frames to drop after a settings change come from the changed flags; else none.
  bool drop_after_change = true;
  bool idle_after_read = false;  // the FPGA idles once the frame is read
  // The line after "KAVRIN|<file>|GetSingleFrame|" once the frame is read whole; nullptr:
  // none.
  const char *done_log = "GetSingleFrame ReadAsyVAdeLiveFrame success";
  // The line traced once the read is prepared: four %d, the delivered width, height,
  // depth and channels; nullptr: none.
  const char *opened_log = nullptr;
  // GetSingleFrame is this read (ReadSingleFromDDR), after the line `first_log` where there
  // is one; false: the base's frame from the stream, or the family's own.
  bool single_frame = false;
  const char *first_log = nullptr;
  // Bytes the camera sends ahead of the frame (behind its marker): a read is whole only when
  // it holds them and the frame.
  uint32_t lead_in = 0;
};

// The white-balance path.
enum class BalanceKind : uint8_t {
  VendorRequests,  // one byte per request: red 0xF7, green 0xF5 then 0xF8, blue 0xF6 (red, blue: the row's)
  FpgaRegisters,   // the value (16 bits) to FPGA registers
  SensorGains,     // the sensor's colour gains, kept in the sensor-write table
};
struct Balance {
  BalanceKind kind = BalanceKind::VendorRequests;
  // FPGA or sensor registers of each colour; green2 0: one green register. The sensor's
  // gains sit in table entries 5 (red), 7 (green), 9 (green2) and 11 (blue).
  uint16_t red = 0, green = 0, green2 = 0, blue = 0;
  bool wide = true;          // sensor gains of 16 bits (two registers each), else one byte
  double max = 0xFFFF;       // the highest value sent: a larger one saturates, never wraps
  double red_scale = 1;      // red is sent as value x this
  bool traced = true;        // "SetChipWB<colour> %f" traced
  bool writes_traced = false;  // each sensor-gain write traced with its value
  // Vendor requests: the requests of red and blue, and whether those two are traced (green
  // always is).
  uint8_t red_request = 0xF7, blue_request = 0xF6;
  bool red_blue_requests_traced = true;
};

// The overscan and effective areas of the read-out, unbinned: x, y, width, height. The
// binning divides them (SetChipBinMode, ApplyAreas).
struct Areas {
  uint32_t overscan[4];
  uint32_t effective[4];
};

// The order of the restart shape's steps. QueueFirst: the frame queue emptied before the
// stream's start too, "SENSOR AWAKE" traced once the sensor is woken. WakeLogFirst: the
// queue emptied only inside the restart, "SENSOR AWAKE" traced right after the write that
// sends the sensor to sleep (the reader's frame restarts and the queue empties after it).
enum class StandbyOrder : uint8_t { QueueFirst, WakeLogFirst };

// The sensor-standby single frame (StandbySingleFrame): the cameras that stream all the
// time and take a single frame as the first whole frame after a pulse of the sensor's
// standby register. Two shapes: the pulse, then a pause for the first frame to settle (a
// frame is dropped only when a cancel landed meanwhile); or the restart, where the sensor
// sleeps while the reader's half-assembled frame is restarted and the queue emptied, and
// the next read always drops the frame exposed across the restart.
struct Standby {
  uint16_t reg = 0;        // the sensor register pulsed 1, then 0 (request 0xB8)
  uint32_t settle_ms = 0;  // the pause after the pulse; in the restart shape, asleep
  uint16_t target = 0x81;  // wValue of the pulse's two sensor writes
  bool restart = false;    // the restart shape
  // The restart first lets the reader parse the transfers completed before the pulse,
  // waiting at most this long; 0: no wait.
  uint64_t settle_transfers_ms = 0;
  uint32_t lead_ms = 0;    // a pause between the stream's start and the pulse
  bool beep = false;       // the start beeps
  // The family's UpdateParameters starts its reader (with `flagquit` cleared first) instead
  // of the scheme's stream start for a stopped stream.
  bool update_starts = false;
  const char *start_log = "START";  // the first line; nullptr: none
  const char *end_log = "END";      // the last line; nullptr: none
  // A pulse write that failed ends the start with KAVRIN_ERROR and a last error: a sensor
  // left asleep sends no frame. Else the transfers are not checked.
  bool checked = false;
  // KAVRIN_READ_DIRECTLY (the read starts at once); false: KAVRIN_SUCCESS.
  bool direct_read = true;
  // The order of the restart's steps (StandbyOrder).
  StandbyOrder order = StandbyOrder::QueueFirst;
};

// The sleep-frame cameras (KAVGRIVSLEEPBASE): read-out, margins and the sleep window.
struct SleepFrame {
  uint32_t readout_w, readout_h;     // the sensor's whole read-out, margins included
  int32_t left, right, top, bottom;  // margins of the read-out outside the image
  uint32_t out_w, out_h;             // the whole read-out of a single frame
  uint32_t extra_rows;               // rows the sensor sends beyond its row window
  uint32_t live_vmax_extra;          // live frame length: chip output rows + this
  uint32_t single_vmax_extra;        // single-frame frame length: chip output rows + this
  uint32_t sleep_start_back;         // the sleep window starts this many lines before vmax_ref
  uint32_t fpga_crop_first;          // first value of the FPGA crop, 0: none
  uint8_t sleep_value;               // sensor register 0 as the table's first entry
  bool poll_thread;                  // single exposures start the DDR poll thread
  const char *expose_log;            // the exposure line: time, pllratio, vmax, hmax, shr
  std::span<const kavcontrols::Range> ranges;  // every range but the gain's
  double live_gain_max, single_gain_max;
};

// One traced line "KAVRIN|<row token>|<function>|<text>"; a null function: no line.
struct Line {
  const char *function = nullptr;
  const char *text = nullptr;
};

// How a raw register write or the stream mode is answered.
enum class Store : uint8_t {
  Inherited,  // the base's answer
  Quiet,      // done as asked, no line
  Traced,     // done as asked, after a line with the arguments
};

// What the cancels do.
enum class CancelKind : uint8_t {
  Inherited,     // the base's cancel (after the row's line, when it has one)
  Mark,          // only mark the stream for a new start; the reader keeps running
  MarkAndEmpty,  // the same, and the frames already queued are dropped
};

// The stream's answers of a camera whose reader keeps streaming.
struct Stream {
  // CancelExposing and CancelExposingAndReadout, each after its line; both answer 0 unless
  // the base's cancel is taken.
  CancelKind cancel = CancelKind::Inherited;
  Line cancel_line = {};
  Line cancel_readout_line = {};
  // SetStreamMode: the mode byte stored as it is (Traced: "SetStreamMode %d").
  Store stream_mode = Store::Inherited;
  // StopLiveExposure, after the line "KAVRIN|<file>|StopLiveExposure|<this>", stops the
  // reader and marks the stream stopped (`liverunning` 0, `flagquit` 1) and answers 0;
  // nothing is sent to the sensor. nullptr: the base's stop.
  const char *live_stop_log = nullptr;
  // A live frame dropped after a settings change answers its byte count (not 0: no frame)
  // instead of KAVRIN_ERROR.
  bool drop_answers_bytes = false;
};

// The stream of a camera whose reader streams all the time: the cancels of `cancel` after
// the lines "CancelExposing" and "CancelExposingAndReadout", the stream mode stored and
// traced.
constexpr Stream Streaming(CancelKind cancel) {
  return {.cancel = cancel,
          .cancel_line = {"CancelExposing", "CancelExposing"},
          .cancel_readout_line = {"CancelExposingAndReadout", "CancelExposingAndReadout"},
          .stream_mode = Store::Traced};
}

// How GetFPGAVersion answers: the four version bytes at FPGA read addresses 200-203 of the
// first FPGA; another FPGA's version is four zeros and KAVRIN_ERROR.
enum class FpgaVersion : uint8_t {
  Inherited,  // the all-camera answer: zeros, KAVRIN_ERROR
  Checked,    // the bytes as read; a read that failed: zeros, KAVRIN_ERROR and a last error
  CheckedWithMax10,  // as Checked, and FPGA 1 is the second (MAX10) FPGA, read the same way
};

// The DDR switch and fill-count queries traced under the row's token: `ddr` with one %d (the
// switch), `buffer` with one %f (the fill count in live mode, else 0).
struct DdrQueryLogs {
  const char *ddr;
  const char *buffer;
};

// How SetChipGain and SetChipOffset take a value.
enum class Apply : uint8_t {
  Family,    // the family's own setters
  Delta,     // clamped to the control's range (NaN: its lowest), stored, UpdateParameters; 0
  Exposure,  // stored as given, its change flagged and traced, the exposure set up again (its answer)
};

// The controls a camera offers and their ranges (IsChipHasFunction,
// GetControlMinMaxStepValue), and how gain and offset are taken, as data the scheme
// answers from.
struct Controls {
  // The ranges, looked up in `ranges`, then in `more_ranges`; a control in neither is refused
  // with the line after "KAVRIN|<file>|GetControlMinMaxStepValue|" (one %d, the control),
  // the outputs untouched.
  std::span<const kavcontrols::Range> ranges = {};
  std::span<const kavcontrols::Range> more_ranges = {};
  const char *no_range_log = "GetControlMinMaxStepValue";
  // The gain's highest value while the camera streams live; 0: the range's.
  double live_gain_max = 0;
  // What the models offer (camera/kavcontrols.h), its lines naming the camera class's token
  // (the row's `leaf`). Nothing in `offer.every`: the family answers IsChipHasFunction itself.
  kavcontrols::Offer offer = {};
  Apply apply = Apply::Family;
  // The line of a value taken (after "KAVRIN|<file>|SetChipGain|" or "SetChipOffset|") names
  // the stored field: "camgain %f", "camoffset %f" (Delta: the clamped value). Else the
  // setter's name and the value (Exposure) or no line (Delta).
  bool field_log = false;
};

// The sensor timing a new camera starts with (InitChipRegs sets the family's own).
struct Timing {
  double pllratio = 0;  // us per HMAX count
  uint32_t hmax_ref = 0, vmax_ref = 0, hmax = 0, vmax = 0;
  uint32_t sleepframes = 1;
};

struct Row {
  Log log;
  Defaults defaults = {};
  Timing timing = {};
  std::span<const Setter> setup = {};
  Sensor sensor = {};
  Shutter shutter = {};
  LineLength line = {};
  SingleRead ddr = {};
  Balance balance = {};
  // The focus line after "KAVRIN|<file>|SetFocusSetting|": two %d, the centre x and y;
  // nullptr: the family has no focus frame.
  const char *focus_log = nullptr;
  bool ddr_queries = false;  // GetDDR and GetDDRBufferValue answered by the scheme
  const Standby *standby = nullptr;
  const Areas *areas = nullptr;
  const SleepFrame *sleep = nullptr;
  // The answers about the camera's controls (kavgrivscheme_controls.cpp); nullptr: the
  // family answers itself.
  const Controls *controls = nullptr;
  // GetDDR and GetDDRBufferValue answered by the scheme with the lines of the row's token.
  const DdrQueryLogs *ddr_query_logs = nullptr;
  // SetWriteFPGA and SetWriteCMOS are the raw register writes (WriteRawFPGA, WriteRawSensor),
  // which answer the transfer (Traced: "fpga %d register %d value %d" and "register 0x%x
  // value 0x%x" first); Inherited: the family's own or the all-camera ones.
  Store raw_writes = Store::Inherited;
  // The cancels, the stream mode and the live stop of a camera whose reader keeps streaming.
  Stream stream = {};
  FpgaVersion fpga_version = FpgaVersion::Inherited;
  // The DDR fill level GeDDRBufferThreshold answers (`ddrbufferthreshold`, which a family
  // that works it out from its sensor sets itself); 0: none.
  uint32_t ddr_threshold = 0;
};

// The shared setter steps, for the rows' `setup` tables. Each calls one setter of the camera
// interface with the stored value (kavgrivscheme.cpp).
uint32_t SendSpeed(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendRegion(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendTraffic(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendGain(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendOffset(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendBits(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendExposure(KAVGRIVBASE &cam, void *handle, const char *op);
// The exposure, then "KAVRIN|KAVGRIVBASE.CPP|<op>|SetChipExposeTime camtime = %f".
uint32_t SendExposureTraced(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendRed(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendGreen(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendBlue(KAVGRIVBASE &cam, void *handle, const char *op);
uint32_t SendCoolerOff(KAVGRIVBASE &cam, void *handle, const char *op);
// The FPGA's digital gain from the stored gain (saturated at 16 bits); answers 0.
uint32_t SendDigitalGain(KAVGRIVBASE &cam, void *handle, const char *op);

namespace steps {
inline constexpr int kAlways = Setter::kAlways;
inline constexpr Setter kSpeed{CONTROL_SPEED, "SetChipSpeed", SendSpeed};
inline constexpr Setter kRegion{kAlways, "SetChipResolution", SendRegion};
inline constexpr Setter kTraffic{CONTROL_USBTRAFFIC, "SetChipUSBTraffic", SendTraffic};
inline constexpr Setter kGain{CONTROL_GAIN, "SetChipGain", SendGain};
inline constexpr Setter kOffset{CONTROL_OFFSET, "SetChipOffset", SendOffset};
inline constexpr Setter kBits{CONTROL_TRANSFERBIT, "SetChipBitsMode", SendBits};
inline constexpr Setter kExposure{CONTROL_EXPOSURE, "SetChipExposeTime", SendExposure};
inline constexpr Setter kExposureTraced{CONTROL_EXPOSURE, "SetChipExposeTime", SendExposureTraced};
inline constexpr Setter kRed{CONTROL_WBR, "SetChipWBRed", SendRed};
inline constexpr Setter kGreen{CONTROL_WBG, "SetChipWBGreen", SendGreen};
inline constexpr Setter kBlue{CONTROL_WBB, "SetChipWBBlue", SendBlue};
// The cooler's failure line lacks the operation's name.
inline constexpr Setter kCooler{CONTROL_COOLER, "SetChipCoolPWM", SendCoolerOff, true, "SetChipCoolPWM error"};
// Unchecked: the digital gain has no answer that could end the start-up.
inline constexpr Setter kDigitalGain{CONTROL_GAIN, "SetChipGain", SendDigitalGain, false};
// Steps the camera runs whatever its controls (its setter decides).
inline constexpr Setter kOffsetAlways{kAlways, "SetChipOffset", SendOffset};
inline constexpr Setter kBitsAlways{kAlways, "SetChipBitsMode", SendBits};
inline constexpr Setter kExposureAlways{kAlways, "SetChipExposeTime", SendExposure};
inline constexpr Setter kRedAlways{kAlways, "SetChipWBRed", SendRed};
inline constexpr Setter kGreenAlways{kAlways, "SetChipWBGreen", SendGreen};
inline constexpr Setter kBlueAlways{kAlways, "SetChipWBBlue", SendBlue};

// The start-up of KAVGRIVBASE::InitChipRegs before its digital-gain group, and its white
// balance after it; the re-send of a stream start (the gain last, it gives the answer).
inline constexpr Setter kInitSettings[] = {kSpeed, kRegion, kTraffic, kGain, kOffset, kBits, kExposureTraced};
inline constexpr Setter kInitWhiteBalance[] = {kRed, kGreen, kBlue};
inline constexpr Setter kResendSettings[] = {kTraffic, kSpeed, kOffset, kExposureTraced, kRed, kGreen, kBlue, kGain};
// kInitSettings and kInitWhiteBalance in one table, for a family with a start-up of its own.
inline constexpr Setter kSetUp[] = {kSpeed, kRegion, kTraffic, kGain, kOffset, kBits, kExposureTraced, kRed, kGreen, kBlue};
// The cooled cameras' start-up: speed, region, traffic, gain, offset, depth, exposure, white
// balance, cooler off; with the camera's SetChipGain or the FPGA's digital gain as the gain.
inline constexpr Setter kCooledSetUp[] = {kSpeed, kRegion, kTraffic, kGain,  kOffset, kBits,
                                          kExposure, kRed, kGreen,  kBlue, kCooler};
inline constexpr Setter kCooledSetUpDigitalGain[] = {kSpeed,    kRegion, kTraffic, kDigitalGain, kOffset, kBits,
                                                     kExposure, kRed,    kGreen,   kBlue,        kCooler};
}  // namespace steps

}  // namespace kavscheme
