// KAVGRIVDUALGAIN: the dual-gain cameras of the PEM family (KAVGRIVVOP over the USB3 base,
// KAVVESPANOZ and KAVTOVA over its cooled form). Their sensor reads every pixel through a
// high-gain and a low-gain path; besides their plain read modes they have "Linearity HDR"
// (rows of both readings, twice the sensor's width, merged on the host into the left half by
// the class's kavhdr::Merge) and "test HDR" (both readings side by side, an image twice as
// wide). The HDR read modes need an FPGA of the class's gate version or later.
//
// What the classes do differently is their kavpem::DualGain row (kavpem_models.h): the named
// read modes and the version gate, the work mode's HDR sub-mode, the gain and offset kept in
// the HDR modes, the single frame's least rows, the live column band, the row window's y
// size, the DDR switch of the set-up and the names of a trigger input (handed to the camera
// base, which answers the name operations from them).
//
// The read mode reaches the camera with the next InitChipRegs (the image width and the work
// mode's sub-mode), SetChipResolution (the chip output width), SetChipGain and SetChipOffset,
// and in the frame processing (PixelReAlignment).
#pragma once

#include "cameras/pem/kavgrivpembase.h"
#include "usb3/kavhdrcamera.h"

// The HDR controls and PixelReAlignment are KAVHDRCAMERA's, over the row's variant.
template <class Base>
class KAVGRIVDUALGAIN : public KAVHDRCAMERA<KAVGRIVPEMBASE<Base>> {
 public:
  KAVGRIVDUALGAIN(const kavscheme::Row &row, const kavcommand::Form &form, const kavpem::Model &model,
                  const kavpem::DualGain &dual);
  ~KAVGRIVDUALGAIN() override;

  // The read mode's image width, the work mode with the HDR sub-mode in the HDR read modes,
  // gain, offset (and traffic or the DDR switch, as the form and row say). 0.
  uint32_t InitChipRegs(void *handle) override;
  // In the HDR read modes the gain kept is the row's (the block is fixed).
  uint32_t SetChipGain(void *handle, double gain) override;
  // In the read modes the row names the offset kept and sent is 100.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Refused in Linearity HDR where the row says so (its last error), nothing written.
  uint32_t DbGainToGainValue(void *handle, double db, double *gain) override;
  uint32_t GainValueToDbGain(void *handle, double gain, double *db) override;
  // The region in binned pixels, refused (KAVRIN_ERROR, nothing sent or changed) unless its
  // unbinned window lies on the image of the read mode now set, or when a live window would
  // leave the row window no rows. Single frames: whole rows of the read mode, at least the
  // row's least rows, from the odd row. Live: from the even row (rounded up to 4 rows where
  // the model says); with the column band in read mode 0 and firmware of 2025-02-18 or later
  // only the band (rounded up to 16 columns, from an even column), else whole rows. The
  // row window's y size is the chip output rows less the row's `rows_short`.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Whether the camera's firmware is of 2025-02-18 or later; a date that cannot be read
  // counts as older.
  bool BandFirmware(void *handle);
  // The buffers cover the read mode's whole rows and a demosaiced 16-bit frame.
  uint32_t GetChipMemoryLength() override;

  // The read modes counted before and from the version gate (older when it cannot be read).
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;
  // The named modes' image (both readings in test HDR); 0 x 0 and KAVRIN_ERROR beyond.
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  // The names; "NON-EXIST" and KAVRIN_ERROR beyond.
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // The modes the row takes before the gate always, those it takes from the gate on only
  // with such an FPGA; any other mode refused, nothing changed.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;

  // Whether the FPGA is of the gate's version or later; a version that cannot be read counts
  // as older.
  bool HdrFpga(void *handle);
  // In Linearity HDR, where the row refuses the decibel conversions: its last error under
  // `op`, true.
  bool RefusedInLinearityHdr(const char *op);

  const kavpem::DualGain &dual;
};

extern template class KAVGRIVDUALGAIN<KAVGRIVBASE>;
extern template class KAVGRIVDUALGAIN<KAVGRIVCOOLBASE>;
