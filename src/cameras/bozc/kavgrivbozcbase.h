// KAVGRIVBOZCBASE: the uncooled cameras of the FPGA-command family (KAVGRIVBOZC and its
// twins), one class with a model row each (kavbozc_models.h).
//
// The host never programs the sensor: every setting is a command block (the shared
// KAVGRIVCOMMAND setters), the FPGA works out the timing. The camera always sends whole
// rows of the sensor's full width, from the row window the region asks for; the host swaps
// the bytes, cuts the region and bins or demosaics it. A single frame is exposed by one
// block into the camera's DDR memory and read from there (the scheme's DDR read); live
// frames stream from the work mode InitChipRegs set, into the asynchronous reader.
//
// The stream mode is chosen before InitChipRegs: only there are the work mode, the depth
// (16 bits single frame, 8 live) and the DDR use sent.
#pragma once

#include <cstdint>

#include "cameras/bozc/kavbozc_models.h"
#include "usb3/kavgrivcommand.h"

namespace kavbozc {

// The set-up both kinds share (InitChipRegs): the shared set-up with the work mode twice,
// the DDR on for single frames.
template <class Camera>
void SetUp(Camera &cam, void *handle, uint32_t width, uint32_t height) {
  kavcommand::SetUp(cam, handle, width, height, 2, 0, cam.streammode == 0 ? 1.0 : cam.camddr);
}

using kavcommand::EndRegion;
using kavcommand::StartWindow;

}  // namespace kavbozc

class KAVGRIVBOZCBASE : public KAVGRIVCOMMAND<KAVGRIVBASE> {
 public:
  KAVGRIVBOZCBASE(const kavscheme::Row &row, const kavbozc::Model &model);
  ~KAVGRIVBOZCBASE() override;

  // The model's sensor, the work mode, the settings again. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels. Refused (KAVRIN_ERROR, nothing sent or changed) unless its
  // unbinned window lies on the sensor. The camera sends whole rows of the full width from
  // the model's row window; a single frame at least 400 rows.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;

  // The two gain modes of the models that have them (else the one standard mode); the
  // mode reaches the camera as the last value of the next gain block.
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  const kavbozc::Model &model;
};
