// KAVFENKBASE: the USB2 cameras on the 1280 x 960 CMOS sensor with 3.75 um pixels whose
// registers (16-bit addresses in the 0x30xx and 0x3Exx ranges, 16-bit values) the host writes
// one by one through the camera's sensor bridge. Base of KAVFENK_C, KAVFENK_M, VORENTALIS and
// of the cooled VESPANOT series.
//
// Shadow registers. The setters never talk to the sensor: they compute the register values
// and keep them in shadows. UpdateParameters compares every shadow with the value last sent
// and, when anything changed, rewrites the whole set in one fixed order; then it (re)starts
// the camera's stream and the slot's reader when the window or depth changed. It runs when a
// single exposure or the live stream begins and again before every frame read, so a change
// made while streaming reaches the sensor at the next frame, and a read with nothing changed
// costs no transfer.
//
// Frames always come from the continuous stream through the slot's frame queue (the family
// base's frame path): a single frame is the next complete frame after the exposure start.
// The sensor times at most 65000 rows; an exposure beyond that is split: the sensor
// integrates its maximum and the camera's controller adds the rest in whole milliseconds
// (request 0xC1). After such an exposure the next batch re-initialises the sensor first, as
// does every batch in single-frame mode.
//
// Threads: everything here runs on the calling API thread; the reader thread shares only the
// frame queue and the frame's temperature byte with it.
#pragma once

#include <cstdint>

#include "usb2/kavdorbase.h"

class KAVFENKBASE : public KAVDORBASE {
 public:
  // A shadow register: the value the setters computed and the value last written (only the
  // low 16 bits go to the sensor). kNotSent in `sent` forces the next batch to write it.
  static constexpr uint32_t kNotSent = 0xFFFFFFFF;
  struct Shadow {
    uint32_t value = 0;
    uint32_t sent = kNotSent;
  };

  KAVFENKBASE();
  ~KAVFENKBASE() override;

  // ---- Overrides, in the order of the camera interface ----
  // The sensor's power-up set: a few set-up registers, the 276 words of its sequencer
  // program, the analog set-up. Written at once; the shadows stay as they are.
  void InitCmos(void *handle) override;
  // The family's defaults, then ResetParameters; live mode, 8-bit, guide mode on.
  void InitCameraConstructParam() override;
  // The pedestal: 50 + the offset (the register saturates). The offset itself is kept, so
  // the re-application at every initialisation never adds the 50 twice.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Rows of the sensor, or 65000 rows plus a remainder in us for the controller.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Whole gains within the announced range: 1 .. 7 select analog steps, above 7 the top
  // step and a digital gain 10 % higher a step (at most 255).
  uint32_t SetChipGain(void *handle, double gain) override;
  // White balance: stored; the gain computation of the colour models uses it.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  // The signed temperature byte the reader took from the last frame, in degrees C.
  double GetChipCoolTemp(void *handle) override;
  // The region in binned pixels. Single-frame mode: the sensor sends its whole image and the
  // region is cut from it. Live: the smallest of five sensor windows that holds the region,
  // placed at the region's start within the sensor. Refused (nothing changes) when the region
  // is empty or passes the sensor's edge.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The register batch, the queue emptied: 0x2001. A batch or stream start that failed
  // answers KAVRIN_ERROR with a last error.
  uint32_t BeginSingleExposure(void *handle) override;
  // The register batch and one more stream request: that request's answer, or KAVRIN_ERROR
  // when the batch or the reader failed.
  uint32_t BeginLiveExposure(void *handle) override;
  // The line length from the traffic (within 0 .. 255), then the exposure again.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // Single-frame mode reads at speed 0; live at the speed asked (within 0 .. 2; at 16 bits
  // only 0 or 1). The exposure follows the new pixel clock.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 8 bits, 12 bits in 16 (16 in live mode or with guide mode off), or 8 bits delivered as 16
  // (16 in single-frame mode with guide mode on). The caller's region is applied again.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 1 x 1 or 2 x 2 in software; the focus window ends.
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;
  // Single-frame mode: a band of 200 whole rows centred on row 2 x y (kept inside the
  // image). Live mode: nothing.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // Sends what changed (see above).
  void UpdateParameters(void *handle) override;
  // The family base's frame path, after the batch of what changed while streaming.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // ---- Non-virtual operations ----
  // Every sent copy of the window, traffic, PLL and gain shadows to kNotSent, the exposure
  // remainder to 0, speed 0, the stream marked stopped, the next batch re-initialising.
  void ResetParameters();
  void InitCameraBeforeChipRegs();
  // The PLL shadows of mode 0 (x 42), 1 (x 65) or 2 (x 57): the pixel clock's ratio to mode
  // 0; 0.0 and nothing changed for any other mode.
  double SetPll(void *handle, uint8_t mode);

  // ---- State ----
  double pllratio = 1.0;
  uint32_t longexposure = 0;      // the last exposure was beyond the sensor's own range
  uint32_t longexpremainder = 0;  // its part beyond that range, us
  uint32_t longexpremaindersent = kNotSent;
  uint32_t needreinit = 1;        // the next batch re-initialises the sensor first
  uint32_t lastusbspeed = kNotSent;  // speed last sent with request 0xC8
  uint32_t oldchipoutputsizex = 0, oldchipoutputsizey = 0, oldchipoutputbits = 0;

  Shadow reg3002, reg3004, reg3006, reg3008, reg300a;  // window, frame length
  Shadow reg300c;                                      // line length (traffic)
  Shadow reg3012;                                      // integration time in rows
  Shadow reg301a;                                      // reset and stream control
  Shadow reg301e;                                      // pedestal
  Shadow reg302a, reg302c, reg302e, reg3030, reg3082;  // PLL
  Shadow reg30b0, reg3ee4, reg3064;                    // column gain, analog boost, PLL
  Shadow reg305e;                                      // digital gain, 32 = x1
  Shadow reg3056, reg3058, reg305a, reg305c;           // colour gains: green, blue, red, green

 protected:
  // The sensor's geometry, the frame endpoint and status length, one channel, exposure
  // 20000 us and gain 1.
  void SetSensorDefaults();
  // `value` within the range the class announces for `id`, on its step; NaN gives the
  // minimum. A control without a range keeps the value.
  double WithinRange(CONTROL_ID id, double value);
  // The analog step of a whole gain (bits 4-5 of 0x30B0 and 0x3EE4): gains 1 .. 7 their own
  // step, above 7 the top step. Answers the digital gain that goes with it before any cap:
  // 32 (x1), and 32 x 1.1^(gain - 7) above 7.
  double SetAnalogStep(double gain);
  // Bits 4-5 of the column-gain register; its other bits keep their values.
  void SetColumnGain(uint32_t code);
  // A register value from a computed one: truncated and kept within 16 bits.
  static uint32_t Register16(double value);

 private:
  // UpdateParameters with its answer: 0, or KAVRIN_ERROR when a request or the reader
  // failed. What a failed batch did not send stays marked unsent, so the next one sends it.
  uint32_t SendChanges(void *handle);
  uint32_t SendRegisterBatch(void *handle);
  uint32_t RestartReader(void *handle);
  bool ShadowsChanged() const;
};
