// KAVNADPRO: the cooled CMOS camera whose FPGA has two personalities: the 11M one (4212 x 2850
// pixels of 4.63 um, FPGA mode 14) and the 47M one (the sensor's whole 8432 x 5648 output of
// 2.315 um, FPGA mode 12, each colour covering a 2 x 2 group). The read modes "11M MODE" (0) and
// "47M MODE" (1) choose between them; InitChipRegs reads the personality the FPGA runs (version
// byte 3) and switches it when it does not match the read mode. Only the Pro models (type codes
// 4086 mono, 4087 colour) run the 47M personality; 4054 is the colour camera without it.
//
// Settings are the command blocks of usb3/kavgrivcommand.h (the extended gain block with the
// white balance, one offset, the exposure of at least 50 us, the depth, the traffic) and main
// FPGA registers. The stream mode is chosen before InitChipRegs, which sends the work mode with
// the personality byte, the depth and the DDR use.
//
// Frames. A single frame is the whole hardware output, exposed into the camera's DDR memory (A6)
// and read from there behind its marker and a 32-byte lead-in (the board's counter counts
// bytes); the host blanks its last 26 rows and last 4 columns, puts the row pairs of the 11M
// personality back in order, swaps the bytes, copies a few bad columns over from nearby ones,
// and cuts, demosaics (bilinear) or bins the region. Live frames stream the region's rows plus
// the margins into the asynchronous reader; the host swaps, puts the row pairs back, narrows
// 16-bit samples to their high byte for 8-bit output and cuts the region, which 8-bit 47M frames
// demosaic with the quad demosaic of their 4 x 4 cells, others with the bilinear one.
//
// Locks: everything runs on the API thread under the camera's key-operation lock; the reader
// thread fills the slot's frame queue that GetLiveFrame drains.
#pragma once

#include <cstdint>

#include "cameras/nadpro/kavnadpro_scheme.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVNADPRO : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  KAVNADPRO(bool colour, bool pro);
  ~KAVNADPRO() override;

  // The personality read (and switched to the read mode's), the work mode with its personality
  // byte, the geometry of the personality and stream mode, the depth, the DDR on; in single-frame
  // mode the DDR and run registers and, in read mode 0, one 30 ms frame of the whole output.
  // The image: live, the output less the personality's margins (4164 x 2822, 8336 x 5648);
  // single frames, the whole output, or its effective area while the overscan is ignored. The
  // region becomes the whole image, which the output holds. 0, or the failing depth's answer.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels. Refused (KAVRIN_ERROR, a last error, nothing sent or changed)
  // unless its unbinned window lies on the image and, with the margins the frame is cut at, on
  // the chip output (worked in 64 bits). Live: the row window block (the rows plus the margins
  // from the region's first row). 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // At least 50 us (a shorter one is sent and kept as 50).
  uint32_t SetChipExposeTime(void *handle, double us) override;
  // 8 or 16 bits (A7 0 or 1): the block's transfer result, which InitChipRegs ends with when
  // it failed. Another depth: KAVRIN_ERROR, nothing changed or sent.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 2, 3 and 4 where offered (any other pair 1 x 1); the areas recomputed in any case.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // 1: the DDR on (A9 255, then A9 17); any other value: A9 0. 0.
  uint32_t SetDDR(void *handle, double on) override;
  // Live: the board's fill count; single-frame mode: 0.
  double GetDDRBufferValue(void *handle) override;
  // Offset, white balance and gain again, each where offered; the first failure, or the gain's.
  uint32_t ReSetParams2cam(void *handle) override;
  // FPGA 0: the version bytes 200-203 and the personality from byte 3 (the models without the
  // 47M personality keep 11M whatever the camera says; an unknown byte is the last error
  // "Unknown FPGA mode." and KAVRIN_ERROR, the personality unchanged). Another FPGA: zeros,
  // KAVRIN_ERROR and a last error.
  uint32_t GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // The largest frame the model can deliver: the widest personality demosaiced at 16 bits.
  uint32_t GetChipMemoryLength() override;

  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  // "47M MODE" only on the Pro models ("NON-EXIST" otherwise, answered 0); past mode 1 refused.
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // The image of the mode: the output less its margins. The margins in force are not touched.
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  // Recorded with its margins (mode 1 on a model without the 47M personality: mode 0); the
  // personality follows at the next InitChipRegs.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  // The beep, then A6 (the camera exposes into its DDR memory). 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The frame out of the DDR memory as the settings ask: 0; KAVRIN_ERROR with a last error when
  // the region does not lie in the chip output ("wrong roi setting."), the read-out was
  // cancelled, timed out or came back short.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // The settings again, the reader for frames of the chip output, one frame dropped after each
  // settings change. 0, or KAVRIN_ERROR with a last error when the reader cannot start.
  uint32_t BeginLiveExposure(void *handle) override;
  // The reader stopped, the stream marked stopped, the last region forgotten. 0.
  uint32_t StopLiveExposure(void *handle) override;
  // The next queued frame: 0; KAVRIN_ERROR while none is queued or the region does not fit; a
  // frame dropped after a settings change answers its byte count. No GPS header is written.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;

  // The FPGA personality (kavnadpro::k11M or k47M).
  uint32_t fpgamode = kavnadpro::k11M;
  uint8_t Is_Pro_Cam;
  // The hardware output's margins of the read mode loaded.
  uint32_t cutleftsize = 0, cutrightsize = 0, cuttopsize = 0, cutbottomsize = 0;
  // The region last taken, unbinned.
  uint32_t reqstartx = 0, reqstarty = 0, reqsizex = 0, reqsizey = 0;

 protected:
  // The raw frame behind its lead-in into the image (the corrections of the file's head).
  void DeliverSingleFrame(void *handle, uint8_t *image) override;

 private:
  void LoadMargins(uint32_t mode);
  // The effective and overscan areas of the personality at the binning in force.
  void ApplyPersonalityAreas();
  // The chip output and the crop of the region taken (req*) in the stream mode; nothing sent.
  void PlaceWindow();
  // Whether the unbinned window `w`, cut at the margins of the stream mode, lies on the output.
  bool FitsOutput(const UnbinnedWindow &w) const;
  // A9 255, then A9 17.
  void DdrOn(void *handle);
  // The 30 ms frame of the whole 11M image a single-frame set-up takes (and drops).
  void DummyFrame(void *handle);
};
