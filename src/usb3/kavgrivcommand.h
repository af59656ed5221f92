// The command-block cameras: USB3 cameras whose FPGA takes every setting as one low-level
// command block of KAVCAM (vendor request 0xD1: work mode A0, row window A2, exposure A3,
// gains A4, USB traffic A5, exposure start A6, bit depth A7, offsets A8, DDR use A9) and
// works out the sensor timing itself. The host never writes a sensor register.
//
// KAVGRIVCOMMAND<Base> puts the setters those cameras share over a USB3 base (KAVGRIVBASE,
// or the cooled KAVGRIVCOOLBASE): what differs between their families is data, a small
// constexpr kavcommand::Form (the gain block's layout and size, the offset's scale, which
// depths and DDR values are taken, flagged changes, the GPS window of single frames, the
// burst registers, the single frame's processing). The single frame is the scheme's DDR
// read (the row's `ddr`, made with kavcommand::DdrRead), with the family's PixelReAlignment
// before the byte swap.
//
// Caller values. A setting travels as an integer field of its block: a value that is not a
// number, or whose truncation toward zero does not fit the field (a negative value, an
// exposure beyond 32 bits, a gain block value beyond 16 bits, a traffic beyond a byte), is
// refused with KAVRIN_ERROR and a last error; nothing is stored and nothing is sent. Values
// that fit are truncated toward zero. Transfer results of the blocks are not reported.
//
// Locks: every operation runs on the API thread under the camera's key-operation lock;
// each block is one vendor request under the USB-link lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "camera/kavstartup.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivscheme.h"

namespace kavcommand {

// The eight 16-bit values of the extended gain block, before truncation.
struct GainBlock {
  double v[8];
};

// An FPGA register of the main set (request 0xB9) or of the second (0xBD).
struct Reg {
  uint16_t reg = 0;
  bool second = false;
};

// The registers of burst mode. Enable 1/0 (with it on no frame is dropped after a settings
// change); the start frame (16 bits); the end frame, its bits 8-15 and 0-7; the frame count
// in the frame 1/0; the patch number in four main registers from `patch`, most significant
// byte first; the frame counter reset by main register `run` 0, then 1; the idle 0 to hold
// and 1 to release bursts (and the frame counter reset after the hold, where `idle_resets`).
struct Burst {
  Reg enable, start, end_high, end_low, count, idle;
  uint16_t patch = 0, run = 0;
  bool idle_resets = false;
  // The frame counter cannot be reset: ResetFrameCounter answers KAVRIN_ERROR with this last
  // error (nullptr: the reset by `run`).
  const char *no_counter_reset = nullptr;
  // Every setter but the patch number's answers KAVRIN_ERROR ("Not implemented") once its
  // registers are written.
  bool refused = false;
};

// The burst registers of the cameras that keep them in the main set: 57 enable, 50 start,
// 51-52 end, 56 the frame count, 35 the idle, 41-44 the patch number; the frame counter reset
// is each family's.
inline constexpr Burst kMainSetBurst{.enable = {57},
                                     .start = {50},
                                     .end_high = {51},
                                     .end_low = {52},
                                     .count = {56},
                                     .idle = {35},
                                     .patch = 41};

// The external trigger of the cameras with one interface "SMA Mode" and one mode "STD Mode":
// the last errors of an index past them (nullptr: none) and the LowLevelAC bytes of the
// trigger switched on (off: zeros).
struct Sma {
  const char *interface_error = nullptr, *mode_error = nullptr;
  uint8_t on[3] = {1, 0, 0};
};
// The burst registers of the cameras that keep them on the second FPGA: 130 enable, 131
// start, 132-133 end and 8 the idle in the second set; 141 the frame count, 41-44 the patch
// number and 35 the frame counter reset in the main set, which the hold of bursts resets too.
inline constexpr Burst kSecondSetBurst{.enable = {130, true},
                                       .start = {131, true},
                                       .end_high = {132, true},
                                       .end_low = {133, true},
                                       .count = {141},
                                       .idle = {8, true},
                                       .patch = 41,
                                       .run = 35,
                                       .idle_resets = true};

// What a family's command-block cameras do differently.
struct Form {
  // The gain block for `gain` with the camera's stored white balance and read mode; nullptr: the
  // camera takes no gain (SetChipGain answers as the all-camera base, white balance does nothing).
  GainBlock (*gain_block)(const KAVBASE &cam, double gain) = nullptr;
  // The offset block's first value is the offset times this (the five others 0).
  double offset_scale = 1;
  // SetChipBitsMode: 32 is taken (16 bits on the wire, widened on the host).
  bool wide_depth = false;
  // SetChipBitsMode: a depth it does not take answers KAVRIN_ERROR (else 0, nothing changed).
  bool other_depth_refused = false;
  // SetDDR: 0 is refused with "should not turn off ddr" and changes nothing, any other value
  // is kept in `camddr`; else nothing is kept and 0 switches the DDR off.
  bool ddr_off_refused = false;
  // The last error of that refusal.
  const char *ddr_off_text = "should not turn off ddr";
  // The gain block's first six values as the 16-byte block (the cameras without the
  // extended block); else all eight in the 32-byte one.
  bool six_gains = false;
  // The offset block carries the offset in this many of its first values (the rest 0).
  uint8_t offset_values = 1;
  // Gain and offset changes are flagged (`isgainupdate`, `isoffsetupdate`): the live path
  // drops the camera's frames of the old settings.
  bool flag_changes = false;
  // SetDDR: the DDR is switched on only by the value 1 (any other value switches it off),
  // with this on byte; else by any value but 0, with 255.
  uint8_t ddr_on_byte = 0;
  // Single frames keep the GPS header window (at the frame's start once PixelReAlignment
  // ran) as the camera wrote it while GPS stamping is on, as live frames do: copied out
  // before the byte swap and written back over the image's start.
  bool gps_window = false;
  // The GPS window is this many rows of bytes of the chip output's width (the GPS unit's
  // rows at the frame's start) instead of the GPS header.
  uint32_t gps_rows = 0;
  // Burst mode's registers; nullptr: the camera has none (the all-camera answers).
  const Burst *burst = nullptr;
  // Single frames go through the whole processing of the `turn_on_ISP` setting when it is on
  // (hot pixels, region, demosaic or binning); else the byte swap and the region cut.
  bool isp = false;
  // The mode the image processing is handed (2 widens 16-bit samples to 32 where asked).
  int isp_mode = 0;
  // 32-bit single frames without the image processing: the 16-bit samples widened on the
  // host after the swap.
  bool widen_single = false;
  // Single frames binned without the image processing follow the `Use_Average_Binning` setting
  // (else plain sums).
  bool average_bin = false;
  // SetDDR keeps the value, truncated, in `camddr` (a value that is no whole number of 16
  // bits is refused, nothing sent); the on byte as without it.
  bool ddr_kept = false;
  // ResetParameters sends the USB traffic again (between the offset and the DDR).
  bool resend_traffic = true;
  // The trigger of one SMA interface and mode; nullptr: the all-camera answers.
  const Sma *sma = nullptr;
  // SetChipBitsMode: any depth but 16 is 8 bits (sent and kept as such).
  bool eight_unless_sixteen = false;
  // SetChipSpeed: live mode stores and sends the speed (A1), single frames 0; else the base's.
  bool stream_speed = false;
  // The register writes of the camera interface go to the first FPGA only (another FPGA:
  // KAVRIN_ERROR) and to the sensor by request 0xB8 (wValue the register's high byte);
  // GetDDR answers `camddr`, GetDDRBufferValue the DDR fill count in live mode (0 else).
  bool plain_registers = false;
  // The white-balance setters store and send nothing and answer 0 (a mono model's).
  bool no_balance = false;
  // GetPreciseExposureInfo and GetRollingShutterEndOffset answer from the exposure timing
  // block (status page 14); else the base's answers.
  bool timing_block = false;
  // The GPS unit's requests (kavgrivgps.h): the VCXO frequency, the LED calibration mode and
  // pulse and the markers A and B through the camera's own operations; else the base's.
  bool gps_led = false;
  // GPS master and slave by SetGpsRole, the slave's timing by SendSlaveTiming; else the base's.
  bool gps_role = false;
  // SetEnableLiveModeAntiRBI sends AB 1 (on) or 0 (off) and answers 0; else the base's.
  bool anti_rbi = false;
  // EnableImageOSD keeps the switch in `imageOsdOn`, sends nothing and answers 0; else the base's.
  bool osd_kept = false;
  // GetFPGATemp reads FPGA read addresses 208 (low) and 209 (high): raw x 693 / 1024 - 265;
  // a failed read answers KAVRIN_ERROR and leaves the temperature as it was. Else the base's.
  bool fpga_temp = false;
  // The FPGA trigger of register 58 (SwitchFpgaTrigger, EnableFpgaTriggerOut) as the camera
  // takes it.
  struct FpgaTrigger {
    // The pause before the SMA input's bit goes into register 58.
    uint32_t sma_pause_ms = 0;
    // Off also idles the FPGA (35 = 0) and clears `trigerValue`.
    bool off_idles = false;
    // The output reads this status page after AB (0: none); its bytes are not used.
    uint16_t out_status_page = 0;
  } fpga_trigger{};
};

// The start-up values of the cameras that start streaming 8-bit frames (KAVSISE, KAVKUPRO,
// KAVSISEPRO): a 20 ms exposure, traffic 0, the Bayer pattern 4, gain 1, the family's
// `offset`, one frame dropped after a change.
constexpr kavscheme::Defaults EightBitStart(double offset) {
  return {20000, 8, 0, 4, 1, offset, {}, 8, true};
}

// The row of a command-block camera (kavscheme::Row): the log tokens, a 20 ms exposure at 16
// bits, traffic 0, gain and offset 30, the white balance where the camera has one, a frame
// dropped after a change, the DDR single-frame read with the board's fill `counter`, the
// focus frame, the areas, controls, raw writes and the FPGA version read and checked.
struct RowSpec {
  const char *file, *error_file;
  uint32_t debayer;
  const kavscheme::Areas *areas;
  const kavscheme::Controls *controls;
  uint32_t counter;
  std::optional<double> balance = 64;
  kavscheme::Store raw_writes = kavscheme::Store::Inherited;
};
constexpr kavscheme::Row CommandRow(const RowSpec &r);
// The areas of a sensor without margins: no overscan, the whole `width` x `height` effective.
constexpr kavscheme::Areas WholeAreas(uint32_t width, uint32_t height) {
  return {{0, 0, 0, 0}, {0, 0, width, height}};
}

// The largest values of the blocks' integer fields.
inline constexpr double kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;

// Whether `value` can travel as an integer field of at most `max`: a number whose
// truncation toward zero lies in 0..max.
bool Fits(double value, double max);

// The single-frame read of these cameras: one frame in 2048-byte units, one 16 KiB packet
// kept back in the first cycle and none in the last, the frame-end flag set, the fill counter
// of the camera's board; the FPGA idles after it. A region outside the chip output ends the
// API's read with an error.
constexpr kavscheme::SingleRead DdrRead(uint32_t counter) {
  return {.frames = 1,
          .kp1 = 1,
          .kp2 = 0,
          .unit = 2048,
          .frame_end = 1,
          .counter = counter,
          .region_error = true,
          .drop_after_change = false,
          .idle_after_read = true,
          .done_log = nullptr,
          .single_frame = true};
}

// ---- The row window ----
// The camera always sends whole rows of the sensor's full width; the FPGA is told the rows
// (A2: y size, y start), the host cuts the columns.

// A single frame's chip output has at least this many rows.
inline constexpr uint32_t kSingleMinRows = 400;
// The row window starts this much further down with the overscan removed.
inline constexpr uint32_t kOverscanRows = 14;

// The row window block's rows (before their cut to 16 bits).
struct RowWindow {
  uint32_t ysize, ystart;
  bool operator==(const RowWindow &) const = default;
};
// `v` cut to 16 bits and rounded down to an even row.
constexpr uint32_t Even(uint32_t v) { return (v & 0xFFFF) & ~1u; }
// The chip output rows of an unbinned window of `rows`: a single frame reads at least 400.
constexpr uint32_t ChipRows(uint32_t rows, bool live) {
  return !live && rows < kSingleMinRows ? kSingleMinRows : rows;
}
// The usual window of `rows` chip output rows from unbinned sensor row `y`: live from the
// even row at or above it, single frames from the odd row after that (14 rows further down
// with the overscan removed).
constexpr RowWindow StandardRows(bool live, bool overscan_removed, uint32_t rows, uint32_t y) {
  if (live) return {rows, Even(y)};
  return {rows, Even(y) + 1 + (overscan_removed ? kOverscanRows : 0)};
}

// The pauses of the burst switch-on over the PCIe card (ReadyBurstMemory): after the idle
// before the card's memory reset, before the burst switch and after it.
struct CardBurstPauses {
  uint32_t before_reset_ms = 0, before_switch_ms = 100, after_ms = 100;
};

// The blank margins around the image of a camera on the resolution model
// (KAVBASE::setHardBlankLineSkip): left, right, top, bottom.
struct Blank {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
};

// The chip output and crop window a camera starts with, before its first region: the whole
// read-out, so that an early frame is read whole and in bounds.
void StartWindow(KAVBASE &cam, uint32_t width, uint32_t height);

// The end of an applied region: the transport reads one frame of the chip output, and the
// caller's region becomes the current one. KAVRIN_SUCCESS.
template <class Camera>
uint32_t EndRegion(Camera &cam, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  cam.totalp = 1;
  cam.readp = 1;
  cam.psize = cam.chipoutputsizex * cam.chipoutputsizey * cam.cambits / 8;
  return cam.KeepCurrentRegion(x, y, xsize, ysize);
}

// The set-up of InitChipRegs: the frame counter cleared, the sensor's geometry (`width` x
// `height` of the stored pixel size), the depth of the stream mode (16 bits single frame, 8
// live), the work mode `times` in a row with its sub-mode and pause, one frame dropped after
// a change, the settings sent again (with the DDR switch where `ddr` holds one).
template <class Camera>
void SetUp(Camera &cam, void *handle, uint32_t width, uint32_t height, int times, uint8_t submode,
           std::optional<double> ddr) {
  cam.readnum = 0;
  kavstartup::SetChipFromPixels(cam, width, height, cam.ccdpixelw);
  cam.usbspeed = 0;
  cam.cambits = cam.chipoutputbits = cam.streammode == 0 ? 16 : 8;
  cam.SendWorkMode(handle, times, submode);
  cam.specialdropbychip = 1;
  cam.ResetParameters(handle, ddr);
}

constexpr kavscheme::Row CommandRow(const RowSpec &r) {
  return {.log = {r.file, r.error_file},
          .defaults = {.camtime = 20000,
                       .cambits = 16,
                       .usbtraffic = 0,
                       .debayerformat = r.debayer,
                       .camgain = 30,
                       .camoffset = 30,
                       .balance = r.balance,
                       .chipoutputbits = 16,
                       .drop_after_change = true},
          .ddr = DdrRead(r.counter),
          .focus_log = "SetFocusSetting %d %d",
          .areas = r.areas,
          .controls = r.controls,
          .raw_writes = r.raw_writes,
          .fpga_version = kavscheme::FpgaVersion::Checked};
}

}  // namespace kavcommand

template <class Base>
class KAVGRIVCOMMAND : public Base {
 public:
  KAVGRIVCOMMAND(const kavscheme::Row &row, const kavcommand::Form &form);
  ~KAVGRIVCOMMAND() override;

  // A3: the exposure in us (32 bits); the change flagged (`isexposureupdate`). 0.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  // The form's gain block (A4: 32 bytes, or 16 with its six values) with the stored white
  // balance. 0.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The colour stored, then the whole gain block again with the stored gain. 0; a value the
  // block cannot take leaves the colour as it was.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  // A8: the offset times the form's scale (in as many values as the form says), zeros after. 0.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Without CONTROL_USBTRAFFIC: KAVRIN_ERROR, nothing stored. Else A5 with one byte. 0.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // A7: 0 for 8 bits, 1 for 16 (and for 32 where the form takes it); `cambits` and
  // `chipoutputbits` follow.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // A9: 255 for any value but 0 (a value that is no number included), 0 for 0; or the
  // form's on byte for 1 and 0 for any other value; as the form says (and the value kept
  // where it says so).
  uint32_t SetDDR(void *handle, double on) override;
  // A6: the FPGA exposes one frame into its DDR memory (StartExposureCommand). 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The reader started for frames of the chip output; nothing is sent (the work mode set up
  // by InitChipRegs streams). 0; KAVRIN_ERROR with a last error when the reader cannot start.
  uint32_t BeginLiveExposure(void *handle) override;

  // The form's stream speed (else the base's).
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // The form's SMA trigger (without one, the all-camera answers): its one interface ...
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  // The form's plain register writes and DDR queries (else the base's).
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  uint32_t GetDDR(void *handle) override;
  double GetDDRBufferValue(void *handle) override;
  // The form's anti-RBI switch and image OSD switch (else the base's).
  uint32_t SetEnableLiveModeAntiRBI(void *handle, uint32_t on) override;
  uint32_t EnableImageOSD(void *handle, uint32_t on) override;
  // The image OSD switch as last set (the form's `osd_kept`).
  uint32_t imageOsdOn = 0;
  // ... its one mode, and the switch.
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  uint32_t SetTrigerFunction(void *handle, bool on) override;

  // The form's timing block: its six words and the flag byte (the read's answer); the
  // rolling shutter's delay of `row` of the region (RollingOffset, rows one by one).
  uint32_t GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4, uint32_t *w5,
                                  uint32_t *w6, uint8_t *flag) override;
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;
  // The form's FPGA temperature (else the base's).
  uint32_t GetFPGATemp(void *handle, double *temp) override;

  // The form's GPS requests, and its GPS master and slave (else the base's).
  uint32_t SetGPSVCOXFreq(void *handle, uint16_t freq) override;
  uint32_t SetGPSLedCalMode(void *handle, uint8_t mode) override;
  void SetGPSLedCal(void *handle, uint32_t position, uint8_t width) override;
  void SetGPSPOSA(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) override;
  void SetGPSPOSB(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) override;
  uint32_t SetGPSMasterSlave(void *handle, uint8_t mode) override;
  uint32_t SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us, uint32_t delta_sec,
                                    uint32_t delta_us, uint32_t exp_time) override;

  // Burst mode by the form's registers (without them, the all-camera answers), the start and
  // end frames kept in `burststart` and `burstend`. 0.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  uint32_t BurstModeStart(void *handle, uint32_t frame) override;
  uint32_t BurstModeEnd(void *handle, uint32_t frame) override;
  uint32_t SetBurstModePatchNumber(void *handle, uint32_t number) override;
  uint32_t EnableBurstCountFun(void *handle, bool on) override;
  uint32_t SetBurstIDLE(void *handle) override;
  uint32_t ReleaseBurstIDLE(void *handle) override;
  uint32_t ResetFrameCounter(void *handle) override;

  // `flagquit` 0, no frame dropped, A6 sent, `readoutstep` 1.
  void StartExposureCommand(void *handle);
  // A0 `times` times in a row (mode 1 in single-frame mode, 0 in live mode; the sub-mode in
  // its last byte), then the FPGA's 200 ms to switch.
  void SendWorkMode(void *handle, int times, uint8_t submode = 0);
  // The set-up's speed and then its depth (`usbspeed`, `cambits`), each where the camera
  // offers the control: the first error.
  uint32_t SendSpeedAndDepth(void *handle);
  // The GPS-timed cameras' anti-exposure-line request (status page 33), unless the
  // `anti_exposure_line` setting skips it.
  void SendAntiExposureLine(void *handle);
  // The controller board the camera reports (status page 4, byte 9: 2 the Odra board): 1 for
  // the Odra board; 0 for any other, a failed query or a handle without a camera.
  uint8_t ReadOdraBoard(void *handle);
  // A2 with `mode` (the read mode where the camera has several), x size 0, x start 0 and
  // the rows, each cut to 16 bits.
  void SendRowWindow(void *handle, uint32_t ysize, uint32_t ystart, uint8_t mode = 0);
  // Gain, offset and traffic (where the form resends it) sent again through the camera
  // interface, then SetDDR(ddr) where there is a `ddr`.
  void ResetParameters(void *handle, std::optional<double> ddr);
  // The opening of a cooled camera's InitChipRegs: the halt of the image endpoint cleared on
  // a USB camera (a failure only logged as the row's token's line), the frame counter
  // cleared, the image size traced and the chamber sensors probed.
  void OpenChipRegs(void *handle);
  // Waits, polling every 3 ms, until the PCIe receive thread has left the frame it receives,
  // at most the read time-out (`timeOut`): false then, with a last error naming `op` under
  // `file` (nullptr: the form's `error_file`).
  bool AwaitPcieReceiverIdle(const char *op, const char *file = nullptr);
  // The camera's frame memory readied for burst mode (FPGA 35 idle, 57 burst, 1 frame reset,
  // 63 memory clear). PCIe: once the receive thread has left its frame, idle, the card's
  // memory reset, 100 ms, burst on, 100 ms (or the `card` pauses). USB: burst on, idle,
  // 100 ms, the memory count traced, frame reset and memory clear between two frame resets,
  // 100 ms. False: the receive thread stayed in its frame (a last error under the trace token).
  bool ReadyBurstMemory(void *handle, const kavcommand::CardBurstPauses &card = {});
  // The bytes the live parser gathered and the slot's frame queue dropped, safely while the
  // reader runs: the parser restarts its frame with the next piece it takes.
  void DropGatheredFrames(void *handle);
  // The end of a burst switch-on: the camera's frame memory cleared (FPGA 63 = 1, 0), the
  // FPGA's `settle_ms`, no frame dropped after a change, the gathered frames dropped and
  // `burstmode` 1.
  void EnterBurstMode(void *handle, uint32_t settle_ms);
  // Burst mode on after the camera's own switch-on: no frame dropped after a change, the
  // gathered frames dropped and `burstmode` 1.
  void MarkBurstModeOn(void *handle);
  // Burst mode off: FPGA 57 = 0, one frame dropped after a change again, `burstmode` 0.
  void LeaveBurstMode(void *handle);
  // The burst switch of the Morsk-FPGA cameras: off LeaveBurstMode; on ReadyBurstMemory (with
  // the `card` pauses) and EnterBurstMode with `settle_ms`. 0; KAVRIN_ERROR when the receive
  // thread stayed in its frame.
  uint32_t SwitchBurstMode(void *handle, bool on, uint32_t settle_ms, const kavcommand::CardBurstPauses &card = {});
  // The row window of a region just taken: A2 with the chip output's rows from `start`, the
  // read of one frame of the chip output, and `x`, `y`, `xsize`, `ysize` as the current region.
  void SendRegionWindow(void *handle, uint32_t start, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // GPS stamping of the cameras whose FPGA stamps frames: main registers 142 (stamp), 39
  // (1), 56 (stamp), where the camera routes its trigger input through main register
  // `input` (not 0) that register (2 x stamp), and 35 (run), the stamp 1 for `on` 1 and 0 for
  // any other value; `gpson` follows. 0.
  uint32_t StampGps(void *handle, uint8_t on, uint16_t input = 0);
  // The trigger input of the cameras whose FPGA register 58 holds the trigger. On: 58 = 13
  // with the filter (12 without), AB 1, GPS mode 39 = 2 and LED 142 = 1, the burst frames
  // 50-52 = 1, 0, 3 and burst 57 = 1, the stored filter time sent again, the idle strobes
  // 35 = 0, 200 ms, 1, 1000 ms, 0, 200 ms, 1, then where `sma` the form's SMA pause and the
  // SMA input's bit 0x10; `ExternalTriggerMode` 1. Off: 45 and 46 = 0, 39 = 5, the burst
  // frames 1, 0, 3, in live mode 57 = 0, 58 = 0 (and where the form says so 35 = 0 and
  // `trigerValue` 0); `ExternalTriggerMode` 0. The pauses go through the time helper.
  void SwitchFpgaTrigger(void *handle, bool on, bool sma);
  // The trigger output: bit 2 into `trigerValue` and register 58, 39 = 2, 142 = 1, AB 1, the
  // form's status page read, then the SMA bit (after the form's SMA pause) where `sma`.
  void EnableFpgaTriggerOut(void *handle, bool sma);
  // The soft trigger: 35 = 0, 200 ms, 35 = 1.
  void PulseSoftTrigger(void *handle);
  // The SMA input's bit into `trigerValue` and register 58, after the form's SMA pause.
  void AddSmaInput(void *handle);
  // The trigger filter time kept (0 as 1, above 100000 as 100000); 144 = 0 and its count
  // (time x 1000000 / 40) in 145-148, most significant byte first.
  void SendTriggerFilterTime(void *handle, uint32_t time);
  // The binning of the pair (`xbin`, `ybin`): 2 x 2, 3 x 3 or 4 x 4, any other pair 1 x 1,
  // taken where the camera offers it (CAM_BIN2X2MODE ...); the offer's answer. The areas are
  // the caller's.
  uint32_t TakeBinPair(uint32_t xbin, uint32_t ybin);
  // The GPS role of the cameras whose FPGA takes a GPS start: a slave (any `mode` but 0) has
  // sensor register 0x3400 = 1 (through the camera's SetWriteCMOS), the second set's 142 = 1,
  // 58 = 255 and 1 = 1 and the start window 32001 in main registers 41-44, most significant
  // byte first; the master has 0x3400 = 0 in live mode (nothing in single-frame mode).
  // `gpsslavemode` follows. 0.
  uint32_t SetGpsRole(void *handle, uint8_t mode);
  // A slave's timing in the second set: `exposure` in registers 14-17, `target_sec` in 19-22,
  // the low 24 bits of `target_us` in 23-25, each most significant byte first.
  void SendSlaveTiming(void *handle, uint32_t target_sec, uint32_t target_us, uint32_t exposure);
  // The external trigger of the cameras with a GPIO (interface 0) and an SMA input (1),
  // routed by main registers 39 (source) and 58 (input), the second FPGA's 58 and main 142
  // (enable). On: the interface's source and input, the second 58 = 3, 142 = 1 (another
  // interface: nothing written); true. Off: the debug block read, 39, 58 and the second 58
  // cleared (142 is the caller's); whether the debug block's byte 39 says burst mode was on.
  bool RouteTriggerInput(void *handle, bool on);
  // The trigger output: 39 = 2, 58 = 2, the second 58 = `second`, 142 = 1.
  void RouteTriggerOutput(void *handle, uint16_t second);
  // The debug block's byte 39: 1 while the camera keeps burst mode on.
  uint8_t DebugBurstByte(void *handle);
  // Burst mode on frames 0-2, switched on or off (the trigger's frames).
  void ArmTriggerBurst(void *handle, bool on);
  // The second FPGA's version at its read addresses 200-203 into `version` (four bytes): a
  // byte that cannot be read gives zeros, KAVRIN_ERROR and a last error. 0.
  uint32_t SecondFpgaVersion(uint8_t *version, void *handle);
  // The exposure timing block (status page 14): its six big-endian words and the flag byte
  // (byte 32) into the outputs given (null ones skipped). The read's answer.
  uint32_t ReadTimingBlock(void *handle, uint32_t *const (&words)[6], uint8_t *flag);
  // The rolling shutter's delay of `row` of the region in ms: the block's row period x the
  // sensor row / 1000, rows counted in pairs where `pairs` says. Past the image KAVRIN_ERROR
  // with nothing read; a block that cannot be read leaves `offset` as it was. The read's answer.
  uint32_t RollingOffset(void *handle, uint32_t row, bool pairs, double *offset);
  // Live: the reader started again (traced under `op`) when the chip output or its depth
  // changed since its start, or it does not run; nothing in single-frame mode.
  void RestartLiveOnChange(void *handle, const char *op);
  // Whether the region (binned pixels) is the one applied last at the same depth and
  // binning (nothing to apply again); if not, the depth and binning are kept for the next
  // such question (the region itself with KeepLastRegion once it is applied).
  bool RepeatsLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // `reorder` puts the raw frame `raw` of `bytes` back in order in place; with GPS on, the
  // GPS block the camera writes behind the frame's 4-byte number (512 bytes) is kept as it
  // arrived and put over the re-ordered frame's start.
  template <class Reorder>
  void ReorderUnderGps(uint8_t *raw, size_t bytes, Reorder reorder) {
    constexpr size_t kNumberBytes = 4, kBlockBytes = 512;
    uint8_t block[kBlockBytes] = {};
    const size_t keep = this->gpson == 1 && bytes > kNumberBytes ? std::min(kBlockBytes, bytes - kNumberBytes) : 0;
    if (keep > 0) std::memcpy(block, raw + kNumberBytes, keep);
    reorder();
    if (keep > 0) std::memcpy(raw, block, keep);
  }
  // A raw frame of `frame` bytes re-ordered by ReorderUnderGps, the GPS header the camera
  // stamped behind its 4-byte frame number decoded into the log first (with GPS on) and the
  // frame number traced, both under `function`.
  template <class Reorder>
  void KeepGpsWhile(uint8_t *raw, size_t frame, const char *function, Reorder reorder) {
    constexpr size_t kFrameNumberBytes = 4, kHeaderBytes = 512;
    if (this->gpson == 1 && frame > kFrameNumberBytes)
      LogStampedHeader(raw + kFrameNumberBytes, std::min(kHeaderBytes, frame - kFrameNumberBytes), function);
    if (frame >= kFrameNumberBytes)
      this->Trace(function, "frame number %02x %02x %02x %02x", raw[0], raw[1], raw[2], raw[3]);
    ReorderUnderGps(raw, frame, reorder);
  }

  // The region (binned pixels) of a camera that sends whole rows of `width`: refused
  // (KAVRIN_ERROR, nothing sent or changed) unless its unbinned window lies on the image,
  // worked in 64 bits. Else the chip output is `width` x rows(unbinned rows), the crop
  // window the unbinned columns from row 0, the row window window(chip rows, unbinned first
  // row) sent, and the region kept. 0.
  template <class Rows, class Window>
  uint32_t SetRowRegion(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint32_t width,
                        Rows rows, Window window) {
    if (!this->AcceptRegion(x, y, xsize, ysize, this->camxbin, this->camybin)) return KAVRIN_ERROR;
    this->chipoutputsizex = width;
    this->chipoutputsizey = rows(this->unbinningysize);
    this->roixstart = this->unbinningx;
    this->roiystart = 0;
    const kavcommand::RowWindow w = window(this->chipoutputsizey, this->unbinningy);
    SendRowWindow(handle, w.ysize, w.ystart);
    return kavcommand::EndRegion(*this, x, y, xsize, ysize);
  }

  // The region (binned pixels) of a camera on the resolution model (KAVBASE::setHardResolution
  // and the calls after it): refused (KAVRIN_ERROR with a last error, nothing sent or changed)
  // unless its unbinned window lies on the image, worked in 64 bits; else the blank margins,
  // the soft region and the row window of the hard output: A2 with the read mode, the hard
  // output's rows and its first row `row_offset` further down. 0.
  uint32_t SetModelRegion(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize,
                          const kavcommand::Blank &blank, uint32_t row_offset);

  const kavcommand::Form &form;

 protected:
  // The family's PixelReAlignment, then the byte swap and the region, demosaiced, binned or
  // copied; brightness, contrast and gamma are not applied to single frames.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;
  // The refusal of a caller value: a last error naming `op`; KAVRIN_ERROR.
  uint32_t RefuseValue(const char *op, double value);

 private:
  static uint32_t CountOne(uint32_t *count);
  // The GPS header among the first `bytes` of `kept` decoded into the log under `function`.
  void LogStampedHeader(const uint8_t *kept, size_t bytes, const char *function);
  // What a burst setter answers once its registers are written (the burst registers' `refused`).
  uint32_t BurstAnswer(const char *op) const;
  uint32_t Named(std::span<const char *const> names, uint32_t index, char *name, const char *error, const char *op);
  template <class Member>
  uint32_t TakeFirst(uint32_t index, Member &member, const char *error, const char *op);
  void Write(void *handle, kavcommand::Reg r, uint16_t value);
  uint32_t SetBalance(void *handle, double &colour, double value, const char *op);
};

extern template class KAVGRIVCOMMAND<KAVGRIVBASE>;
extern template class KAVGRIVCOMMAND<KAVGRIVCOOLBASE>;
