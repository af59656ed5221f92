// KAVNENBASE: the cooled large-format cameras with the 9600 x 6422 sensor of 3.76 um pixels,
// read out over USB 3 or over the PCIe fibre card. The camera's FPGA does all sensor timing;
// the host sends the work mode with the read mode's work code (A0), the row window (A2: the
// number of rows and the first, always whole rows), the exposure in microseconds (A3), one
// extended gain block (A4_EX), the USB traffic (A5), the start of a single exposure (A6), the
// depth (A7), the offset (A8) and the DDR use (A9), through the command-block cameras' shared
// setters (usb3/kavgrivcommand.h). Columns are cut, binned and demosaiced on the host.
//
// Read modes. Eleven (kavnen_sensor.h, answered by usb3/kavgrivreadmodes.h): a read mode
// chosen with SetReadMode reaches the camera at the next InitChipRegs; the region, the depth
// rule and the gain curve read it at each call.
// Read mode 5 bins 3 x 3 in the camera: a 3200 x 2144 image with margins 8, 0, 20, 0.
//
// Frames. A single frame is exposed into the camera's DDR memory (A6; under external trigger
// the memory is cleared instead and the trigger starts it) and read out through the scheme's
// DDR read (the Odra board's counter, 2 KiB units); it holds whole rows of the mode's width,
// the region's rows and the margins, at least 300 rows, 16-bit samples most significant byte
// first (least significant first on the mono variant 4). With GPS on the camera writes a
// 4-byte frame number, then the GPS block; the block moves to the frame's start and is
// put back, as sent, over the start of the delivered image. Live frames stream into the
// asynchronous reader and are delivered by the USB3 base's live read.
//
// A model of the family is its scheme row (kavnen_scheme.h: what it offers, its ranges, its
// gain block); KAVNENC and KAVNENM are the leaves.
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; each block
// takes the USB-link lock (or the PCIe transfer lock) inside the transport. The one other
// thread is the low-dark-current exposure thread (usb3/kavdarkthread.h), started by a single
// exposure; the cancels, the disconnect and the destructor end it and wait for its restore
// writes.
#pragma once

#include <cstdint>

#include "cameras/nen/kavnen_scheme.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivlargeformat.h"
#include "usb3/kavgrivreadmodes.h"
#include "usb3/kavgrivtriggernames.h"

// The family's core: the large-format command-block camera with its read-mode table and the
// low-dark-current thread; the geometry and frame read of every camera with the family's
// sensor (KAVNENBASE and KAVGOLT).
using KAVNENSTEM = KAVGRIVLARGEFORMAT<kavnen::ReadMode>;

class KAVNENCORE : public KAVNENSTEM {
 public:
  ~KAVNENCORE() override;

  // ======== Overrides of the camera interface, in its order ========
  // The region in binned pixels. Refused (KAVRIN_ERROR and a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the row window block. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The fixed frame memory: 253053600 bytes over USB, 268782240 on the card, more where a
  // demosaiced colour frame needs it.
  uint32_t GetChipMemoryLength() override;
  // 8, 16 or 32 bits (32: 16 on the wire, widened on the host); KAVRIN_ERROR for another.
  // In read mode 7 at 16 bits FPGA register 144 = 1.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 2, 3 or 4 where offered (any other pair 1 x 1); the areas recomputed.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The frame out of the DDR memory as the settings ask, the GPS block put back; under
  // external trigger the memory (or the card's) cleared afterwards. 0; KAVRIN_ERROR with a last
  // error when the region does not fit, or the read-out was cancelled, timed out or cut short.
  // With the ini's common_data_precess the frame is instead a whole frame of the chip output
  // out of the slot's frame queue, which the live reader fills; KAVRIN_ERROR (a warning
  // line, the API reads again) while none is queued.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // The USB3 base's live read (a packed frame of read mode 7 as the camera sent it), with
  // the burst counter (where on) over the image's first 4 bytes and the GPS window over that.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // With GPS on, the 512 bytes behind the 4-byte frame number move to the frame's start;
  // with the burst counter on, bytes 4 to 7 of the frame so realigned are its counter.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;  // FPGA 0 only
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;

  uint32_t marginLeft, marginRight, marginTop, marginBottom;

 protected:
  KAVNENCORE(const kavscheme::Row &row, const kavcommand::Form &form, std::span<const kavnen::ReadMode> modes);
  // The mode's row of the read mode in force.
  const kavnen::ReadMode &Mode() const { return kavnen::Mode(currentReadMode); }
  // The effective and overscan areas at the binning in force, for the read mode's layout.
  void ApplyNenAreas();
  // The read mode's image and margins taken (InitChipRegs).
  void TakeLayout();
  // The single frame out of the frame queue (common_data_precess).
  uint32_t ReadSingleFromQueue(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                               uint8_t *image);
  // The burst counter of the last frame realigned: the 4 bytes behind its frame number.
  uint8_t burstcounter[4] = {};
  // In read mode 7 at 16 bits the camera packs its 12-bit samples, four into three 16-bit
  // words: the reader is laid out for them and the frames delivered as sent.
  bool PackedLive() const override;
};

// The family base of KAVNENC and KAVNENM: the core with the set-up, the trigger tables and
// commands, burst mode and the auxiliary commands.
class KAVNENBASE : public KAVGRIVTRIGGERNAMES<KAVNENCORE> {
 public:
  // ======== The family's members ========
  int32_t modelTypeCode = 0;
  // 4: 16-bit frames arrive in host byte order; 5: the chamber pump; 3: alarm and watchdog.
  int32_t hardwareVariant = 0;

  // The work mode with the read mode's work code, the stream mode's depth and drop count, in
  // single-frame mode a preparatory 5 s exposure, the read mode's geometry, the settings
  // again, the GPS register and, where fitted, the speaker/LED greeting. Answers 0.
  uint32_t InitChipRegs(void *handle) override;

  // ======== Triggers and auxiliary commands (kavnenbase_trigger.cpp) ========
  // Input and output on (the trigger value, the output command, the filter count and the
  // strobe) or both off (the FPGA back to free running). 0.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // One side on or off; switching one side off keeps the other's registers. 0.
  uint32_t SetTrigerInOnly(void *handle, bool on) override;
  uint32_t SetTrigerOutOnly(void *handle, bool on) override;
  uint32_t EnableTrigerOut(void *handle) override;   // the output bit added to the trigger value
  uint32_t EnableTrigerOutA(void *handle) override;  // the output with the trigger value 0
  uint32_t SendSoftTriger2Cam(void *handle) override;  // FPGA 35 = 0, 200 ms, 1
  // Kept within 1..100000 and sent as the filter count (the time x 25000). 0.
  uint32_t SetTrigerFilterTime(void *handle, uint32_t time) override;
  uint32_t SetAdvancedCommand(void *handle, uint32_t command, uint8_t *in, uint32_t *length, uint8_t *out) override;
  // The exposure timing block (D5 index 14): six big-endian words and the flag byte (zeros
  // when the read failed); the transfer's result.
  uint32_t GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4,
                                  uint32_t *w5, uint32_t *w6, uint8_t *flag) override;
  // When a row's exposure ends after the frame's start, from the timing block's row period;
  // KAVRIN_ERROR for a row at or below the image's end, else the transfer's result.
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;
  void FeedWatchDogFPGA(void *handle) override;  // FPGA 103 = 1, then 0
  // The chamber pump (variant 5 only): 3 on, 4 off.
  uint32_t SetChamberCyclePump(void *handle, uint8_t mode) override;

  // ======== Burst mode (kavnenbase_burst.cpp) ========
  // The camera keeps a numbered range of frames and releases them to the live read. On: the
  // camera's (or the card's) frame memory and the host's gathered frames dropped, no frame
  // dropped after a change; on the card first the receive thread's frame awaited (bounded by
  // the read time-out: KAVRIN_ERROR with a last error). Off: FPGA 57 = 0, one frame dropped.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  uint32_t BurstModeStart(void *handle, uint32_t frame) override;  // FPGA 50
  uint32_t BurstModeEnd(void *handle, uint32_t frame) override;    // FPGA 51, 52
  uint32_t SetBurstModePatchNumber(void *handle, uint32_t number) override;  // FPGA 41-44
  uint32_t EnableBurstCountFun(void *handle, bool on) override;  // FPGA 56
  uint32_t ResetFrameCounter(void *handle) override;  // "function not implemented"
  uint32_t SetBurstIDLE(void *handle) override;      // memory cleared, FPGA 35 = 0
  uint32_t ReleaseBurstIDLE(void *handle) override;  // FPGA 35 = 1
  uint32_t RereadBurstFrame(void *handle) override;  // FPGA 69 = 1, 100 ms, 0

 protected:
  KAVNENBASE(const kavscheme::Row &row, const kavcommand::Form &form, int32_t type_code, int32_t variant);
  // The trigger's registers: on (with the output command where `out_command`), or back to
  // free running.
  void TriggerOn(void *handle, bool out_command);
  void TriggerOff(void *handle);
  // The filter time kept within its range and its count sent.
  void SendFilterCount(void *handle);
};
