/*
 * Adapts the KAVSISE machinery to a camera of 2,048 rows whose output width and column grouping
 * depend on a read mode. SetReadMode only stores the choice in currentReadMode; InitChipRegs
 * copies it to appliedmode, writes the mode's register and resets the frame to the mode's full
 * size. From then on ChipWidth feeds appliedmode's width into the inherited SetChipResolution. A
 * new mode therefore needs InitChipRegs and then a region from the caller.
 */
#include "cameras/sise/kavtamu.h"

#include <cstring>
#include <iterator>

#include "camera/kavstartup.h"
#include "kavrin.h"

namespace {

using kavsise::kTamuHeight;
using kavsise::TamuMode;

constexpr uint16_t kRegReadMode = 96;
constexpr double kChipMm = 13.3, kPixelUm = 6.5;
constexpr double kPressure = 1000.5;
// The frame buffers: the widest read mode's output with 100 pixels more each way, two bytes
// a pixel (three for a colour camera).
constexpr uint32_t kMemory = (4096 + 100) * (kTamuHeight + 100) * 2;
// 4196 x 2148 x 3 = 27,039,024 bytes, against 18,026,016 for the two-byte case; both fit in 32
// bits.
constexpr uint32_t kColourMemory = (4096 + 100) * (kTamuHeight + 100) * 3;
constexpr size_t kFrameNumberBytes = 4;

}  // namespace

// Passing false for trigger_gps sends the inherited trigger and GPS methods to KAVBASE. The
// geometry starts as mode 0's, 4096 x 2048, matching currentReadMode.
KAVTAMU::KAVTAMU() : KAVSISE(kavsise::kTamuRow, kavsise::kTamuForm, false) {
  kavstartup::SetChip(*this, {TamuMode(0).width, kTamuHeight, kChipMm, kChipMm, kPixelUm});
  intreadlength = 64;
  currentReadMode = 0;
  streammode = 1;
  resolutionmode = 0;
  kavcommand::StartWindow(*this, TamuMode(0).width, kTamuHeight);
}

KAVTAMU::~KAVTAMU() = default;

// Uses appliedmode, not currentReadMode, so a mode chosen but not yet applied cannot change the
// size of the frames still arriving.
uint32_t KAVTAMU::ChipWidth() const { return TamuMode(appliedmode).width; }
uint32_t KAVTAMU::ChipHeight() const { return kTamuHeight; }

void KAVTAMU::TakeEffectiveArea(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // Keeps the region as the caller gave it, in binned pixels.
  onlyStartX = x;
  onlyStartY = y;
  onlySizeX = xsize;
  onlySizeY = ysize;
}

uint32_t KAVTAMU::InitChipRegs(void *handle) {
  Trace(__func__, "InitChipRegs");
  readnum = 0;
  // An index outside the table becomes 0 here, so the geometry and register 96 below come from the
  // same mode.
  appliedmode = currentReadMode < std::size(kavsise::kTamuModes) ? currentReadMode : 0;
  const kavsise::ReadMode &mode = TamuMode(appliedmode);
  ccdimagew = mode.width;
  ccdimageh = kTamuHeight;
  SetUpStreamMode(handle, 2);
  WriteFPGA(handle, kRegReadMode, mode.reg96);
  ReadRoiVersion(handle);
  InitHumiditySensor(handle);
  // The caller sets the region; until then a frame is the mode's whole output, and the
  // next region is applied whatever the last one was.
  kavcommand::StartWindow(*this, mode.width, kTamuHeight);
  ForgetLastRegion();
  return KAVRIN_SUCCESS;
}

uint32_t KAVTAMU::SetChipSpeed(void *handle, uint32_t speed) {
  // Single frames keep speed 1, the value SetUpStreamMode gives them; the request is answered with
  // success but not sent.
  if (streammode != 1) {
    usbspeed = 1;
    return KAVRIN_SUCCESS;
  }
  usbspeed = speed;
  LowLevelA1(handle, static_cast<uint8_t>(speed));
  return KAVRIN_SUCCESS;
}

uint32_t KAVTAMU::SetChipBitsMode(void *handle, uint32_t bits) {
  // Any depth but 16 becomes 8, so 12 is not refused. The call goes straight to KAVGRIVCOMMAND,
  // past KAVSISE's version.
  return KAVGRIVCOMMAND::SetChipBitsMode(handle, bits == 16 ? 16 : 8);
}

uint32_t KAVTAMU::SetChipUSBTraffic(void *, double traffic) {
  Trace(__func__, "SetChipUSBTraffic %f", traffic);
  return KAVRIN_SUCCESS;
}

// Goes past the KAVGRIVCOMMAND setter to the KAVBASE one.
uint32_t KAVTAMU::SetDDR(void *handle, double on) { return KAVBASE::SetDDR(handle, on); }

uint32_t KAVTAMU::GetChipPressure(void *, double *value) {
  // A fixed figure, not a measurement: nothing is read from the camera.
  if (value != nullptr) *value = kPressure;
  return KAVRIN_SUCCESS;
}

uint32_t KAVTAMU::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return KAVRIN_ERROR; }

uint32_t KAVTAMU::GetChipMemoryLength() { return IsColor ? kColourMemory : kMemory; }

uint32_t KAVTAMU::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kavsise::kTamuModes);
  return KAVRIN_SUCCESS;
}

uint32_t KAVTAMU::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = mode < std::size(kavsise::kTamuModes);
  if (width != nullptr) *width = known ? kavsise::kTamuModes[mode].width : 0;
  if (height != nullptr) *height = known ? kTamuHeight : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVTAMU::GetReadModeName(void *, uint32_t mode, char *name) {
  const bool known = mode < std::size(kavsise::kTamuModes);
  const char *text = known ? kavsise::kTamuModes[mode].name : "NON-EXIST";
  // Copies the terminator too, so the caller's buffer needs at least 13 bytes for the longest
  // name, "STD MODE LGC". An unknown mode still fills in a text beside its error.
  if (name != nullptr) std::memcpy(name, text, std::strlen(text) + 1);
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVTAMU::SetReadMode(void *, uint32_t mode) {
  if (mode >= std::size(kavsise::kTamuModes)) return KAVRIN_ERROR;
  currentReadMode = mode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVTAMU::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

void KAVTAMU::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int readmode) {
  if (raw == nullptr || width <= 0 || height <= 0) return;
  uint8_t number[kFrameNumberBytes];
  // The frame number fills the first four bytes and is no pixel data. Re-ordering would scatter
  // it: at 8 bits with 8 groups, byte 1 would land in column 512. It is saved first and put back
  // afterwards, so the frame must hold at least four bytes.
  std::memcpy(number, raw, sizeof number);
  Trace("PixelReAlignment", "frame number %02x %02x %02x %02x", number[0], number[1], number[2], number[3]);
  // The grouping follows the readmode argument, not appliedmode. Mode 1 has 4 groups and so needs
  // rows of 2,048 pixels; a negative mode counts as 0 groups and leaves the rows alone.
  const uint32_t groups = readmode >= 0 ? kavsise::TamuGroups(static_cast<uint32_t>(readmode)) : 0;
  if (!kavsise::Deinterleave(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits == 8 ? 1 : 2,
                             groups))
    Trace("PixelReAlignment", "rows of %d pixels kept as they are (read mode %d)", width, readmode);
  std::memcpy(raw, number, sizeof number);
}

// Unlike KAVSISE's version, it leaves chipoutputbits as it is, with no change to 12 for 16-bit
// samples.
void KAVTAMU::UpdateParameters(void *handle) { RestartReaderOnChange(handle); }
