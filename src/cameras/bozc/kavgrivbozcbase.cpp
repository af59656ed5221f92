/*
 * Runs the uncooled cameras from two pieces of constant data, a scheme row for the shared base and
 * a model for the sensor. The constructor lays out a single-frame start state, InitChipRegs sends
 * the set-up for the stream mode then in force, and SetChipResolution turns a region into the
 * model's row window. The read-mode methods answer for models with gain modes and pass the others
 * to the base.
 */
#include "cameras/bozc/kavgrivbozcbase.h"

#include <cstring>
#include <iterator>

#include "camera/kavstartup.h"
#include "kavrin.h"

KAVGRIVBOZCBASE::KAVGRIVBOZCBASE(const kavscheme::Row &row, const kavbozc::Model &m)
    : KAVGRIVCOMMAND(row, kavbozc::kForm), model(m) {
  // The model is kept by reference, so it must outlive the camera, as the namespace constants do.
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
  // Read anew on each call: after a change of stream mode the window is recomputed only when a
  // region is set again.
  const bool live = streammode == 1;
  return SetRowRegion(
      handle, x, y, xsize, ysize, model.width, [live](uint32_t rows) { return kavbozc::ChipRows(rows, live); },
      [&](uint32_t rows, uint32_t first) {
        return kavbozc::RowWindowFor(model.rows, live, overScanRemove != 0, rows, first);
      });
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
  // Mode 2 and above report 0 x 0 along with the error.
  if (height != nullptr) *height = known ? model.height : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVBOZCBASE::GetReadModeName(void *handle, uint32_t mode, char *name) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::GetReadModeName(handle, mode, name);
  const bool known = mode < std::size(kavbozc::kGainModeNames);
  const char *text = known ? kavbozc::kGainModeNames[mode] : "NON-EXIST";
  // The terminator is copied too, so the caller's buffer needs 15 bytes for the longest name.
  if (name != nullptr) std::memcpy(name, text, std::strlen(text) + 1);
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVBOZCBASE::SetReadMode(void *handle, uint32_t mode) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::SetReadMode(handle, mode);
  if (mode >= std::size(kavbozc::kGainModeNames)) return KAVRIN_ERROR;
  // Only stored here: the camera learns of it when a gain block is next built and sent. A refused
  // mode leaves the current one in place.
  currentReadMode = mode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBOZCBASE::GetReadMode(void *handle, uint32_t *mode) {
  if (!model.gain_modes) return KAVGRIVCOMMAND::GetReadMode(handle, mode);
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}
