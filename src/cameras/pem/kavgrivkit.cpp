/*
 * Runs a camera with switchable read modes by indexing kKitModes with currentReadMode. The
 * geometry, set-up and region methods use that index without a check of their own, relying on
 * SetReadMode to refuse values past the table. A mode change rebuilds the geometry at once, but
 * the pixel size and sub-mode wait for InitChipRegs.
 */
#include "cameras/pem/kavgrivkit.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

// Taken from the table, so adding a row also widens the range that SetReadMode accepts.
constexpr uint32_t kModes = std::size(kavpem::kKitModes);

}  // namespace

KAVGRIVKIT::KAVGRIVKIT(bool colour)
    : KAVGRIVPEMBASE(kavpem::kKitRow, kavpem::kPlainForm, kavpem::kKit), colour_model(colour) {
  IsColor = colour ? 1 : 0;
  // A virtual call inside a constructor runs this class's own version. colour_model keeps what was
  // built, while IsColor changes with the read mode.
  InitCameraConstructParam();
}

KAVGRIVKIT::~KAVGRIVKIT() = default;

void KAVGRIVKIT::InitCameraConstructParam() {
  const kavpem::ReadMode &m = kavpem::kKitModes[currentReadMode];
  v22_make_first_line_effective = 0;
  hardy_limit = kavpem::kKitRowMultiple;
  overScanRemove = streammode == 1 ? 1 : 0;
  // Hard window, then margins, then soft region: the last call reads the image size, so it must
  // follow the other two.
  setHardResolution(m.x_max, m.x_start, m.x_size, m.y_max, m.y_start, m.y_size);
  setHardBlankLineSkip(m.left, m.right, m.top, m.bottom, overScanRemove != 0);
  setSoftResolution(0, static_cast<int32_t>(ccdimagew), 0, static_cast<int32_t>(ccdimageh), auto_hard_roi,
                    overScanRemove != 0);
}

uint32_t KAVGRIVKIT::InitChipRegs(void *handle) {
  const kavpem::ReadMode &m = kavpem::kKitModes[currentReadMode];
  ccdpixelw = ccdpixelh = m.pixel_um;
  kavcommand::SetUp(*this, handle, ccdimagew, ccdimageh, model.work_mode_times, m.submode, std::nullopt);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKIT::IsChipHasFunction(CONTROL_ID id) {
  // Chosen by IsColor and not colour_model, so a colour camera answers as a mono one in read mode
  // 1.
  return kavcontrols::Answer(IsColor ? kavpem::kKitColourOffer : kavpem::kKitMonoOffer, LeafFile(), camtype,
                             debayerformat, id);
}

uint32_t KAVGRIVKIT::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y, xsize, ysize);
  // The window the sensor reads is the unbinned one: that is what must lie on the image.
  if (!FitsImage(Unbin(x, y, xsize, ysize))) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKIT.cpp|SetChipResolution|x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(scheme.log.error_file, __func__, "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  const kavpem::ReadMode &m = kavpem::kKitModes[currentReadMode];
  setHardBlankLineSkip(m.left, m.right, m.top, m.bottom, overScanRemove != 0);
  setSoftResolution(static_cast<int32_t>(x), static_cast<int32_t>(xsize), static_cast<int32_t>(y),
                    static_cast<int32_t>(ysize), auto_hard_roi, overScanRemove != 0);
  // Sends the model's hard rows, not the caller's y and ysize, so setSoftResolution has to run
  // first.
  SendRowWindow(handle, static_cast<uint32_t>(v22_hard_y_output_size), static_cast<uint32_t>(v22_hard_y_start),
                static_cast<uint8_t>(currentReadMode));
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKIT::SetChipGain_dB(void *handle, double db) {
  // Stops NaN and infinities before the decibel conversion.
  if (!std::isfinite(db)) return RefuseValue(__func__, db);
  return SetChipGain(handle, kavpem::KitGainFromDb(db));
}

uint32_t KAVGRIVKIT::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = kModes;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKIT::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  // Both modes answer the size of the mode now set.
  const bool known = mode < kModes;
  // To learn another mode's size, a caller has to switch to that mode first.
  if (width != nullptr) *width = known ? static_cast<uint32_t>(v22_hard_x_size) : 0;
  if (height != nullptr) *height = known ? static_cast<uint32_t>(v22_hard_y_size) : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVKIT::GetReadModeName(void *, uint32_t mode, char *name) {
  const bool known = mode < kModes;
  const char *text = known ? kavpem::kKitModes[mode].name : "NON-EXIST";
  // Copies the terminator too; the buffer must hold the longest name, or 10 bytes for "NON-EXIST".
  if (name != nullptr) std::memcpy(name, text, std::strlen(text) + 1);
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVKIT::SetReadMode(void *, uint32_t mode) {
  // An unknown mode changes nothing: neither the mode nor the geometry.
  if (mode >= kModes) return KAVRIN_ERROR;
  // Stored before the geometry call, which uses it to pick the table row; that call also resets
  // the region to the whole image.
  currentReadMode = mode;
  InitCameraConstructParam();
  if (colour_model) IsColor = mode == 0 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKIT::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}
