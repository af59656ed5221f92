// KAVGRIVGKARM: the cooled monochrome USB3 camera with the 2048 x 2048 sensor (type code
// 4036).
//
// The host programs no sensor register here: exposure, gain, offset and bit mode go to the
// camera's firmware as short command blocks (vendor request 0xD1, byte 0 the command, numbers
// big-endian), and the camera always streams the whole chip; the region is cut out on the
// host. The camera sends each pair of rows column-interleaved (see Reorder), so every frame
// is put back into image order before the cut. Frames come through the base's asynchronous
// reader in both stream modes; cooling, filter wheel and chamber sensors are the cooled
// base's; the range table is answered from its scheme row.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcoolbase.h"

class KAVGRIVGKARM : public KAVGRIVCOOLBASE {
 public:
  // The sensor, and the chip output the camera always sends.
  static constexpr uint32_t kChipSize = 2048;

  KAVGRIVGKARM();
  ~KAVGRIVGKARM() override;

  // ======== Overrides, in the interface's order ========

  // Clears the frame counter, sets the depth to 8 bits (the speed to 1 in live mode) and
  // sends the start-up command A0 00. Exposure, gain and offset follow through their setters
  // or at the next stream start. Answers 0.
  uint32_t InitChipRegs(void *handle) override;
  // Command A8 with the offset (u16, saturated), then the reader set-up. Answers 0.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Command A3 with the exposure in us (at least 50, saturated to 32 bits). Answers 0.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Command A4 with the pair of the gain table (the gain clamped to 0..24). Answers 0.
  uint32_t SetChipGain(void *handle, double gain) override;
  // Host-side bookkeeping of the region (in binned pixels); sends nothing. The chip output
  // stays the whole chip. A region whose unbinned extent leaves the chip is refused.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Stored in live mode only; sends nothing. Answers 0.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 8 or 16 bits (anything else 8): command A7; answers the transfer. A running single-frame
  // stream has its reader prepared for the new depth.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Live mode only, when the scheme's LiveOutputChanged says the chip output or depth
  // changed or the reader does not run: the FPGA output width and the reader follow.
  void UpdateParameters(void *handle) override;
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // The amplifier switch: FPGA register 36 = 1 for any value but 0 and 1, else 0. Answers 0.
  uint32_t SetAMPV(void *handle, double value) override;

  // Puts a whole frame of kChipSize x kChipSize samples of `sample_bytes` (1 or 2) bytes from
  // the camera's order (`src`) into image order (`dst`); the two must not overlap.
  //
  // The camera sends one unit per pair of rows (2p, 2p + 1): 512 groups of 8 samples, where
  // sample k of group g belongs to row 2p for an odd g and to row 2p + 1 for an even g, at
  // column g / 2 + 256 k. Its rows then start at a different place: at 8 bits each row's
  // halves are exchanged, at 16 bits each row is turned by 512 pixels to the right.
  static void Reorder(const uint8_t *src, uint8_t *dst, uint32_t sample_bytes);

 private:
  // The frame operations; `live` selects the live read's steps (the drop of frames after a
  // change, the narrowing to 8 bits, the GPS header lines).
  uint32_t ReadFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                     uint8_t *image, bool live);
  // One command block on request 0xD1; the transfer's answer.
  uint32_t SendCommand(void *handle, uint8_t *block, uint16_t length);
};
