// KAVGRIVPEMBASE: the cameras of the second FPGA-command family (kavpem_models.h), over the
// USB3 base (KAVGRIVPEM, KAVGRIVKIT, KAVGRIVLEK) or its cooled form (KAVGRIVMUK).
//
// The host never programs the sensor: every setting is a command block (the shared
// KAVGRIVCOMMAND setters), the FPGA works out the timing. The camera sends whole rows of the
// sensor's full width from the row window the region asks for (live from an even row, single
// frames from the odd row after it and at least 400 rows); the host swaps the bytes, cuts the
// region and bins or demosaics it. A single frame is exposed by one block into the camera's
// frame memory and read from there (the scheme's DDR read, 4-byte fill counter); live frames
// stream from the work mode InitChipRegs set.
//
// The stream mode is chosen before InitChipRegs: only there are the work mode and the depth
// (16 bits single frame, 8 live) sent.
#pragma once

#include <cstdint>

#include "cameras/pem/kavpem_models.h"
#include "usb3/kavgrivcommand.h"

template <class Base>
class KAVGRIVPEMBASE : public KAVGRIVCOMMAND<Base> {
 public:
  KAVGRIVPEMBASE(const kavscheme::Row &row, const kavcommand::Form &form, const kavpem::Model &model);
  ~KAVGRIVPEMBASE() override;

  // The model's sensor, the work mode, gain, offset and traffic again. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels, refused (KAVRIN_ERROR, nothing sent or changed) unless its
  // unbinned window lies on the sensor; else the row window sent. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // One ST4 pulse on the family's ports; a direction outside 0..3 refused, nothing sent.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;
  // The camera's 64-byte FX status block (request 0xD3), logged field by field; a read that
  // failed is logged as such and no field of it.
  void ShowFxDebug(void *handle) override;
  // The frame memory's fill counter (3 bytes), where the model reports it; else 0.
  double GetDDRBufferValue(void *handle) override;
  // The model's decibel conversions, either way: 0 with the value written (KAVRIN_ERROR
  // without an output); a model without them keeps the all-camera answer.
  uint32_t DbGainToGainValue(void *handle, double db, double *gain) override;
  uint32_t GainValueToDbGain(void *handle, double gain, double *db) override;

  const kavpem::Model &model;
};

extern template class KAVGRIVPEMBASE<KAVGRIVBASE>;
extern template class KAVGRIVPEMBASE<KAVGRIVCOOLBASE>;
