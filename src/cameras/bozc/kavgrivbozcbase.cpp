#include "cameras/bozc/kavgrivbozcbase.h"

#include <cstring>
#include <iterator>

#include "camera/kavstartup.h"
#include "kavrin.h"

namespace kavbozc {

void StartWindow(KAVBASE &cam, uint32_t width, uint32_t height) {
  cam.chipoutputx = cam.chipoutputy = 0;
  cam.chipoutputsizex = cam.roixsize = cam.unbinningxsize = cam.curroixsize = width;
  cam.chipoutputsizey = cam.roiysize = cam.unbinningysize = cam.curroiysize = height;
  cam.roixstart = cam.roiystart = cam.unbinningx = cam.unbinningy = 0;
  cam.curroixstart = cam.curroiystart = 0;
}

}  // namespace kavbozc

KAVGRIVBOZCBASE::KAVGRIVBOZCBASE(const kavscheme::Row &row, const kavbozc::Model &m)
    : KAVGRIVCOMMAND(row, kavbozc::kForm), model(m) {
  kavstartup::SetChipFromPixels(*this, m.width, m.height, m.pixel_um);
  camchannels = 1;
  usbspeed = 0;
  ApplyAreas();
  streammode = 0;
  currentReadMode = 0;
  kavbozc::StartWindow(*this, m.width, m.height);
}

KAVGRIVBOZCBASE::~KAVGRIVBOZCBASE() = default;

uint32_t KAVGRIVBOZCBASE::InitChipRegs(void *handle) {
  kavbozc::SetUp(*this, handle, model.width, model.height);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBOZCBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  const bool live = streammode == 1;
  chipoutputsizex = model.width;
  chipoutputsizey = kavbozc::ChipRows(unbinningysize, live);
  roixstart = unbinningx;
  roiystart = 0;
  const kavbozc::RowWindow w =
      kavbozc::RowWindowFor(model.rows, live, overScanRemove != 0, chipoutputsizey, unbinningy);
  SendRowWindow(handle, w.ysize, w.ystart);
  return kavbozc::EndRegion(*this, x, y, xsize, ysize);
}

uint32_t KAVGRIVBOZCBASE::GetNumberOfReadModes(void *handle, uint32_t *count) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::GetNumberOfReadModes(handle, count);
  if (count != nullptr) *count = std::size(kavbozc::kGainModeNames);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBOZCBASE::GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::GetReadModeResolution(handle, mode, width, height);
  const bool known = mode < std::size(kavbozc::kGainModeNames);
  if (width != nullptr) *width = known ? model.width : 0;
  if (height != nullptr) *height = known ? model.height : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVBOZCBASE::GetReadModeName(void *handle, uint32_t mode, char *name) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::GetReadModeName(handle, mode, name);
  const bool known = mode < std::size(kavbozc::kGainModeNames);
  const char *text = known ? kavbozc::kGainModeNames[mode] : "NON-EXIST";
  if (name != nullptr) std::memcpy(name, text, std::strlen(text) + 1);
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVBOZCBASE::SetReadMode(void *handle, uint32_t mode) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::SetReadMode(handle, mode);
  if (mode >= std::size(kavbozc::kGainModeNames)) return KAVRIN_ERROR;
  currentReadMode = mode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBOZCBASE::GetReadMode(void *handle, uint32_t *mode) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::GetReadMode(handle, mode);
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}
