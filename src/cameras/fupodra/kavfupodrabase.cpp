/*
 * Carries what the colour and mono models share: read modes, resolution windows, gain words, chip
 * set-up and the single-frame path. Most results are worked out afresh from type_model,
 * currentReadMode and streammode, so these must be set before the calls that use them. SetReadMode
 * only stores the mode and renews the windows where needed; the matching work code reaches the
 * camera in InitChipRegs, which therefore has to follow a mode change. A single frame is started
 * by BeginSingleExposure and then fetched from the DDR memory by GetSingleFrame.
 */
#include "cameras/fupodra/kavfupodrabase.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "camera/kavareas.h"
#include "camera/kavstartup.h"
#include "cameras/fupodra/kavfupodra_sensor.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/pcieio.h"

namespace {

using namespace kavfupodra;

constexpr uint32_t kSettleMs = 200;
// The largest sensor output the family reads, at the widest sample the buffers hold.
constexpr uint64_t kWholeOutputBytes = uint64_t{kOutputW} * kOutputH * 4;
constexpr uint64_t kPcieExtra = 0xF00000;
// FPGA registers: the GPS mode, an array member's synchronisation, the slave's release.
constexpr uint16_t kGpsMode = 39, kArraySync = 36, kSlaveRelease = 35;
// The probe call is given a pointer and no length, so this must stay large enough for the whole
// reply.
constexpr size_t kChamberReply = 64;
constexpr uint16_t kHumidityProbe = 2, kPressureProbe = 7;
// With GPS on the camera writes a 4-byte frame number, then the GPS block.
constexpr size_t kFrameNumberBytes = 4, kGpsMovedBytes = 512;

// The eleven-mode model's modes 0 to 9 and every mode of the four-mode model report the
// whole image in single-frame mode.
bool WholeImageInSingleFrame(int32_t type_model, uint32_t mode) {
  return type_model == kFourModes || mode < kBinnedMode;
}

}  // namespace

namespace kavfupodra {

namespace {
// The cast reaches type_model, which belongs to KAVFUPODRABASE. A camera of another class or an
// unknown model type gets gain words that are all zero, not a failure.
kavcommand::GainBlock Block(const KAVBASE &cam, double gain, bool colour) {
  const auto *c = dynamic_cast<const KAVFUPODRABASE *>(&cam);
  const GainWords w =
      c != nullptr ? GainFor(c->type_model, cam.currentReadMode, gain).value_or(GainWords{}) : GainWords{};
  const double group = w.group, high = w.high;
  if (!colour) return {{w.analog, w.digital, 0, 0, 0, 0, group, high}};
  // The eleven-mode model balances its colours in live mode only.
  const bool balanced = c == nullptr || c->type_model != kElevenModes || cam.streammode == 1;
  // The balance is in tenths: 30 makes the factor 3, so a digital factor of 8 goes out as 24 for
  // that colour. Without balancing, the three colour words are equal.
  const double r = balanced ? cam.camred2green / 10 : 1, g = balanced ? cam.camgreen / 10 : 1,
               b = balanced ? cam.camblue2green / 10 : 1;
  return {{w.analog, r * w.digital, 0, g * w.digital, 0, b * w.digital, group, high}};
}
}  // namespace

kavcommand::GainBlock ColourGainBlock(const KAVBASE &cam, double gain) { return Block(cam, gain, true); }
kavcommand::GainBlock MonoGainBlock(const KAVBASE &cam, double gain) { return Block(cam, gain, false); }

// The colour model refuses what it does not offer without a line.
const kavscheme::Controls kColourControls{.ranges = kColourRanges,
                                          .more_ranges = kSharedRanges,
                                          .offer = {.every = kColourOffer, .miss = nullptr}};
const kavscheme::Controls kMonoElevenControls{
    .ranges = kMonoElevenRanges, .more_ranges = kSharedRanges, .offer = {.every = kMonoOffer, .miss = nullptr}};
// Differs from the eleven-mode table in the gain limit only. kMonoFourRanges copies the
// eleven-mode ranges and changes entry 0, so the gain must stay first in kMonoElevenRanges.
const kavscheme::Controls kMonoFourControls{
    .ranges = kMonoFourRanges, .more_ranges = kSharedRanges, .offer = {.every = kMonoOffer, .miss = nullptr}};

}  // namespace kavfupodra

KAVFUPODRABASE::KAVFUPODRABASE(const kavscheme::Row &row, const kavcommand::Form &form, int32_t model, int32_t role)
    : KAVFUPODRASTEM(kavfupodra::kTriggerTables, &kavfupodra::kDark, row, form), type_model(model), arrayRole(role) {
  kavstartup::Apply(*this, {.usbep = 0x81,
                            .cambits = 16,
                            .camchannels = 1,
                            .usbspeed = 0,
                            .chip = kavstartup::ChipOf(kOutputW, kOutputH, 0, 0, kPixelUm),
                            .flagquit = 1,
                            .streammode = 1});
  kavareas::SetEffective(*this, marginLeft, marginTop, kOutputW - marginLeft - marginRight,
                         kOutputH - marginTop - marginBottom);
  // The starting region is the whole image as sized at this point. InitCameraConstructParam later
  // sets the height to 10748, which is 10840 less the 92 blank rows.
  KeepCurrentRegion(0, 0, ccdimagew, ccdimageh);
  currentReadMode = 0;
  specialdropbychip = 1;
  gpsheaderlines = 1;
}

KAVFUPODRABASE::~KAVFUPODRABASE() = default;

// Only writes the log line; each caller picks its own answer. GetReadModeResolution and
// SetReadMode return an error, while the gain, the mode count, the mode name and InitChipRegs
// still report success.
void KAVFUPODRABASE::WrongModel(const char *function) const {
  OutputDebugPrintf(4, "%s | %s | %s | Wrong type_model !!!", "KAVRINERROR", scheme.log.error_file, function);
}

// A handle without an index counts as position 0. That lies outside the ranges tested by
// InitChipRegs (2 to 5) and BeginSingleExposure (3 to 5), so no array register is written for it.
uint8_t KAVFUPODRABASE::EepromMode(void *handle) const {
  const uint32_t index = kavrin_handle2index(handle);
  return index == KAVRIN_NO_INDEX ? 0 : cydev[index].eeprom_mode.load();
}

// ---------------------------------------------------------------------------
// Set-up and geometry
// ---------------------------------------------------------------------------

void KAVFUPODRABASE::InitCameraConstructParam() {
  // Reads streammode and currentReadMode as they stand, so it has to run again after a change of
  // either that alters the geometry. It takes no handle: it sets up the resolution model, and the
  // region is sent later by SetChipResolution.
  v22_make_first_line_effective = 1;
  v22_first_line_top = static_cast<int32_t>(kBlankTop);
  ccdimageh = kImageH;
  const bool live = streammode == 1;
  overScanRemove = live ? 1 : 0;
  Trace(__func__, "streammode %d overScanRemove %d read mode %d", streammode, overScanRemove, currentReadMode);
  const Geometry g = GeometryFor(currentReadMode, live);
  setHardResolution(g.x_max, g.x_start, g.x_size, g.y_max, g.y_start, g.y_size);
  setHardBlankLineSkip(g.left, g.right, g.top, g.bottom, live);
  setSoftResolution(0, static_cast<int32_t>(ccdimagew), 0, static_cast<int32_t>(ccdimageh), auto_hard_roi.load(),
                    live);
}

uint32_t KAVFUPODRABASE::InitChipRegs(void *handle) {
  readnum = 0;
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  // Starts at zero so that a probe which writes nothing counts as no sensor.
  std::array<uint8_t, kChamberReply> reply{};
  LowLevelGetDataD5(handle, kHumidityProbe, reply.data());
  hasHumiditySensor = reply[0] != 0 ? 1 : 0;
  // Cleared again, or a pressure probe that writes nothing would be judged by the humidity reply.
  reply.fill(0);
  LowLevelGetDataD5(handle, kPressureProbe, reply.data());
  hasPressureSensor = reply[0] != 0 ? 1 : 0;
  Trace(__func__, "hasHumiditySensor %d hasPressureSensor %d", hasHumiditySensor, hasPressureSensor);
  const std::optional<uint8_t> code = WorkCode(type_model, currentReadMode);
  if (!code) WrongModel(__func__);
  usbspeed = 0;
  const bool single = streammode == 0;
  cambits = chipoutputbits = single ? 16 : 8;
  Trace(__func__, "%s work code %d", single ? "single frame mode" : "live mode", code.value_or(0));
  // An unknown model gets no work mode, but the remaining set-up still runs.
  if (code) LowLevelA0(handle, single ? 1 : 0, 0, 0, *code);
  // Live mode waits 200 ms in all and single-frame mode 400 ms before the parameters and registers
  // below are written, so that they meet a settled FPGA.
  QSleep(kSettleMs);
  // The single-frame work mode takes the FPGA twice as long to settle.
  if (single) QSleep(kSettleMs);
  specialdropbychip = single ? 0 : 1;
  camddr = 1;
  ResetParameters(handle, 1.0);
  WriteMorskFPGA(handle, kGpsMode, gpson == 1 ? 1 : 5);
  const uint8_t position = EepromMode(handle);
  // Position 2 gets the synchronisation register as well, although BeginSingleExposure pulses the
  // release register for positions 3 to 5 only.
  if (position >= 2 && position <= 5) WriteFPGA(handle, kArraySync, 1);
  InitPressureSensor(handle);
  InitHumiditySensor(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // Worked out again instead of being read back from the model. The blanks agree with the windows
  // set by InitCameraConstructParam only while the read mode and stream mode are the ones it ran
  // with.
  const Geometry g = GeometryFor(currentReadMode, streammode == 1);
  return SetModelRegion(handle, x, y, xsize, ysize, {g.left, g.right, g.top, g.bottom}, g.row_offset);
}

uint32_t KAVFUPODRABASE::SetChipGain(void *handle, double gain) {
  // Stops an unknown model here, because its gain block would consist of zeros. The gain is still
  // kept in camgain, so it reads back as set although nothing was sent.
  if (ReadModeNames(type_model).empty()) {
    WrongModel(__func__);
    camgain = gain;
    return KAVRIN_SUCCESS;
  }
  return KAVFUPODRASTEM::SetChipGain(handle, gain);
}

uint32_t KAVFUPODRABASE::GetChipMemoryLength() {
  // Every read mode's frame fits, so that a mode change (also across a reopen, when the
  // buffers are kept) never leaves a frame larger than the buffers.
  const uint64_t whole = kWholeOutputBytes + (usbtype == PCIE ? kPcieExtra : 0);
  // The whole output takes 14304 x 10840 x 4 = 620,221,440 bytes, and the card adds 15,728,640.
  // The base's own length is used where it is larger.
  const uint64_t length = std::max<uint64_t>(whole, KAVGRIVCOOLBASE::GetChipMemoryLength());
  Trace(__func__, "length %llu", static_cast<unsigned long long>(length));
  // The sums are made in 64 bits and capped here, since a plain cast of a larger length would wrap
  // round to a small one.
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

// ---------------------------------------------------------------------------
// Read modes
// ---------------------------------------------------------------------------

uint32_t KAVFUPODRABASE::GetNumberOfReadModes(void *, uint32_t *count) {
  // For an unknown model *count keeps the value the caller gave it.
  const auto names = ReadModeNames(type_model);
  if (names.empty())
    WrongModel(__func__);
  else if (count != nullptr)
    *count = static_cast<uint32_t>(names.size());
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const auto names = ReadModeNames(type_model);
  if (names.empty()) {
    WrongModel(__func__);
    return KAVRIN_ERROR;
  }
  // The hard window in force is the starting answer. For single frames outside mode 10 it is
  // replaced by the image without its blank top rows, 14304 x 10748.
  uint32_t w = static_cast<uint32_t>(v22_hard_x_size), h = static_cast<uint32_t>(v22_hard_y_size);
  uint32_t answer = KAVRIN_SUCCESS;
  if (type_model == kElevenModes && mode >= names.size()) {
    w = h = 0;
    answer = KAVRIN_ERROR;
  } else if (streammode == 0 && WholeImageInSingleFrame(type_model, mode)) {
    w = kOutputW;
    h = kImageH;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return answer;
}

uint32_t KAVFUPODRABASE::GetReadModeName(void *, uint32_t mode, char *name) {
  const auto names = ReadModeNames(type_model);
  if (names.empty()) {
    WrongModel(__func__);
    return KAVRIN_SUCCESS;
  }
  const bool known = mode < names.size();
  // The buffer must hold at least 24 bytes: the longest names have 23 characters, and the
  // terminator is copied too. An unknown mode still fills in a text before the error is returned.
  if (name != nullptr) std::strcpy(name, known ? names[mode] : "NON-EXIST");
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVFUPODRABASE::SetReadMode(void *, uint32_t mode) {
  const auto names = ReadModeNames(type_model);
  if (names.empty()) {
    WrongModel(__func__);
    return KAVRIN_ERROR;
  }
  if (mode >= names.size()) {
    currentReadMode = 0;
    return KAVRIN_ERROR;
  }
  currentReadMode = mode;
  // Mode 10 has its own hard window, so entering or leaving it changes the geometry. The four
  // modes of the other model share one geometry for a given stream mode and need no renewal.
  if (type_model == kElevenModes) InitCameraConstructParam();
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Exposure and frames
// ---------------------------------------------------------------------------

uint32_t KAVFUPODRABASE::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure start");
  // The start sequence is the base's; the function handed to it adds the array step. It returns at
  // once unless arraycamsync is set and the camera sits at position 3, 4 or 5.
  StartMemoryExposure(handle, [&] {
    const uint8_t position = EepromMode(handle);
    if (arraycamsync == 0 || position < 3 || position > 5) return;
    OutputDebugPrintf(4, "%s | %s | %s | ArrayCam Slave 35 register set->release->set IDLE", "KAVRIN",
                      scheme.log.file, "BeginSingleExposure");
    // Begins at 0 so that the 1 is a fresh edge whatever the register held, and ends at 0 to leave
    // it idle for the next exposure.
    for (uint16_t v : {0, 1, 0}) WriteFPGA(handle, kSlaveRelease, v);
  });
  Trace(__func__, "BeginSingleExposure end");
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                        uint32_t *channels, uint8_t *image) {
  Trace(__func__, "GetSingleFrame start");
  badframenum = 0;
  return ReadSingleFromDDR(handle, width, height, bits, channels, image);
}

void KAVFUPODRABASE::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  // Moves the GPS block from byte 4 to the start of the frame, over the frame number. Source and
  // target overlap by 508 bytes, which memmove allows and memcpy does not.
  if (raw == nullptr || gpson != 1) return;
  // Negative sizes are raised to 0 first, since converted to unsigned they would become huge and
  // pass the length test. At least 516 bytes are needed: a 16 x 16 frame of 16 bits has 512 and is
  // left alone.
  const uint64_t frame =
      uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bits, 0)) / 8;
  // A frame too short for the block keeps its bytes.
  if (frame >= kFrameNumberBytes + kGpsMovedBytes) std::memmove(raw, raw + kFrameNumberBytes, kGpsMovedBytes);
}

uint32_t KAVFUPODRABASE::StopLiveExposure(void *handle) {
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::PcieRecv(void *handle, uint8_t *buf, int32_t words, uint64_t timeout) {
  return static_cast<uint32_t>(QPCIERequestAndRecv(handle, buf, words, static_cast<unsigned long>(timeout)));
}

uint32_t KAVFUPODRABASE::PcieGetDDRNum(void *handle) { return GetPCIESingleDDRNumber(handle); }

// ---------------------------------------------------------------------------
// Raw access and the DDR fill
// ---------------------------------------------------------------------------

uint32_t KAVFUPODRABASE::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return KAVRIN_ERROR; }

double KAVFUPODRABASE::GetDDRBufferValue(void *handle) {
  // The counter is read in live mode only. For single frames the camera is not asked, so the 0
  // says nothing about how full the memory is.
  const double fill = streammode == 1 ? readDDRNumOdra(handle) : 0;
  Trace(__func__, "GetDDRBufferValue %f", fill);
  return fill;
}
