// The command-block cameras: USB3 cameras whose FPGA takes every setting as one low-level
// command block of KAVCAM (vendor request 0xD1: work mode A0, row window A2, exposure A3,
// gains A4, USB traffic A5, exposure start A6, bit depth A7, offsets A8, DDR use A9) and
// works out the sensor timing itself. The host never writes a sensor register.
//
// KAVGRIVCOMMAND<Base> puts the setters those cameras share over a USB3 base (KAVGRIVBASE,
// or the cooled KAVGRIVCOOLBASE): what differs between their families is data, a small
// constexpr kavcommand::Form (the gain block's layout, the offset's scale, which depths and
// DDR values are taken). The single frame is the scheme's DDR read (the row's `ddr`, made
// with kavcommand::DdrRead), with the family's PixelReAlignment before the byte swap.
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

#include <cstdint>

#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivscheme.h"

namespace kavcommand {

// The eight 16-bit values of the extended gain block, before truncation.
struct GainBlock {
  double v[8];
};

// What a family's command-block cameras do differently.
struct Form {
  // The gain block for `gain` with the camera's stored white balance and read mode.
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
};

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

}  // namespace kavcommand

template <class Base>
class KAVGRIVCOMMAND : public Base {
 public:
  KAVGRIVCOMMAND(const kavscheme::Row &row, const kavcommand::Form &form);
  ~KAVGRIVCOMMAND() override;

  // A3: the exposure in us (32 bits); the change flagged (`isexposureupdate`). 0.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  // The form's gain block (A4, 32 bytes) with the stored white balance. 0.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The colour stored, then the whole gain block again with the stored gain. 0; a value the
  // block cannot take leaves the colour as it was.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  // A8: the offset times the form's scale, then five zeros. 0.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Without CONTROL_USBTRAFFIC: KAVRIN_ERROR, nothing stored. Else A5 with one byte. 0.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // A7: 0 for 8 bits, 1 for 16 (and for 32 where the form takes it); `cambits` and
  // `chipoutputbits` follow.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // A9: 255 for any value but 0 (a value that is no number included), 0 for 0; as the form says.
  uint32_t SetDDR(void *handle, double on) override;
  // A6: the FPGA exposes one frame into its DDR memory (StartExposureCommand). 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The reader started for frames of the chip output; nothing is sent (the work mode set up
  // by InitChipRegs streams). 0; KAVRIN_ERROR with a last error when the reader cannot start.
  uint32_t BeginLiveExposure(void *handle) override;

  // `flagquit` 0, no frame dropped, A6 sent, `readoutstep` 1.
  void StartExposureCommand(void *handle);
  // A0 `times` times in a row (mode 1 in single-frame mode, 0 in live mode; the sub-mode in
  // its last byte), then the FPGA's 200 ms to switch.
  void SendWorkMode(void *handle, int times, uint8_t submode = 0);
  // A2 with mode 0, x size 0, x start 0 and the rows, each cut to 16 bits.
  void SendRowWindow(void *handle, uint32_t ysize, uint32_t ystart);
  // The row window of a region just taken: A2 with the chip output's rows from `start`, the
  // read of one frame of the chip output, and `x`, `y`, `xsize`, `ysize` as the current region.
  void SendRegionWindow(void *handle, uint32_t start, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // Gain, offset and traffic sent again through the camera interface, then SetDDR(ddr).
  void ResetParameters(void *handle, double ddr);

  const kavcommand::Form &form;

 protected:
  // The family's PixelReAlignment, then the byte swap and the region, demosaiced, binned or
  // copied; brightness, contrast and gamma are not applied to single frames.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;
  // The refusal of a caller value: a last error naming `op`; KAVRIN_ERROR.
  uint32_t RefuseValue(const char *op, double value);

 private:
  uint32_t SetBalance(void *handle, double &colour, double value, const char *op);
};

extern template class KAVGRIVCOMMAND<KAVGRIVBASE>;
extern template class KAVGRIVCOMMAND<KAVGRIVCOOLBASE>;
