/*
 * Turns the interface calls of the 11760 x 8842 cameras into command blocks and FPGA register
 * writes, and keeps the geometry by which the host cuts each frame. The read mode sits in
 * currentReadMode: InitChipRegs sends its work code, while the gain blocks and the shutter offset
 * look it up at each call. SetChipResolution sends the row window worked out by RowsFor and stores
 * the matching region of the chip output. The trigger interface and mode are only stored by their
 * setters; SetTrigerFunction and EnableTrigerOut act on them. Both exposure queries decode the
 * same timing block, read afresh for each call.
 */
#include "cameras/mog/kavmogbase.h"

#include <algorithm>
#include <cstring>

#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"

namespace {

constexpr uint32_t kSettleMs = 200;
constexpr uint32_t kBurstSettleMs = 500;
constexpr double kPixelUm = 3.76;
// D5 commands: the exposure timing block, the one asked for against black glow.
constexpr uint16_t kTimingBlock = 14, kAntiBlackGlow = 15, kTrigOutCommand = 53;
// ReadTimingBlock clears this many bytes through a bare pointer, so a reply buffer passed to it
// must be at least this long.
constexpr size_t kD5Bytes = 64;
// FPGA registers.
constexpr uint16_t kIdle = 35, kGpsMode = 39, kPatch = 41, kBurstStart = 50, kBurstEndHigh = 51, kBurstEndLow = 52,
                   kBurstOn = 57, kTrigger = 58, kVersion = 200;
constexpr uint32_t kSma = 1, kStdMode = 0, kTrigOutMode = 1;
constexpr const char *kNoTriggerMode = "Invalid index,this trigger mode is not exist.";
constexpr const char *kInterfaceNames[] = {"GPIO Mode", "SMA Mode"};
constexpr const char *kModeNames[] = {"STD Mode", "PERNO TrigOut"};

// Trigger mode 1's registers in their order, on and off.
struct RegValue {
  uint16_t reg, on, off;
};
// Written from top to bottom in both directions. The GPS register gets 5 either way, so switching
// off does not bring back a 1 set by InitChipRegs; the other registers go to 0.
constexpr RegValue kTrigOutTable[] = {{kGpsMode, 5, 5},   {kTrigger, 1, 0},      {kBurstOn, 1, 0},
                                      {kBurstStart, 1, 0}, {kBurstEndHigh, 0, 0}, {kBurstEndLow, 3, 0},
                                      {kPatch + 3, 0x80, 0}, {kPatch + 2, 0x0C, 0}, {kPatch + 1, 0, 0},
                                      {kPatch, 0, 0}};

// A binning of 0 counts as 1, which keeps the divisions in ApplyMogAreas defined and the row
// product of the shutter offset from collapsing to 0.
uint32_t Binning(uint32_t bin) { return bin == 0 ? 1 : bin; }
uint32_t BigEndian(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// The copy has no length limit: the caller's buffer must hold the longest name, "PERNO TrigOut",
// 14 bytes with its terminator. An unknown index still writes a text, "NON-EXIST", along with the
// error answer; a null buffer only skips the copy.
uint32_t Name(const char *const (&names)[2], uint32_t index, char *out) {
  const bool known = index < 2;
  if (out != nullptr) std::strcpy(out, known ? names[index] : "NON-EXIST");
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

}  // namespace

namespace kavmog {

namespace {
// Looks up the gain curve of the current read mode; a mode past the table uses row 0. The colour
// model has no curve in modes 4 to 7, so there the fixed words 0, 8, 0, 0 go out and `gain` has no
// effect.
kavcommand::GainBlock Block(const KAVBASE &cam, double gain, bool colour) {
  const ReadMode &m = Mode(cam.currentReadMode);
  if (!colour) return kavlarge::BlockOf(cam, kavlarge::GainFor(m.mono_group, gain), false);
  const kavlarge::GainWords none{0, 8, 0, 0};
  return kavlarge::BlockOf(cam, m.colour_group ? kavlarge::GainFor(*m.colour_group, gain) : none, true);
}
}  // namespace

// The forms in kavmog_scheme.h take a function of camera and gain only, so these two wrappers fix
// the colour flag for each model.
kavcommand::GainBlock ColourGainBlock(const KAVBASE &cam, double gain) { return Block(cam, gain, true); }
kavcommand::GainBlock MonoGainBlock(const KAVBASE &cam, double gain) { return Block(cam, gain, false); }

// The colour query answers the Bayer pattern on both models: 0 on the mono one. The mono
// model logs each query.
const kavscheme::Controls kMonoControls{
    .ranges = kMonoGain,
    .more_ranges = kRanges,
    .offer = {.every = kEvery | kavcontrols::ControlSet{CAM_GPS, CAM_COLOR}, .miss = nullptr, .first = "controlID %d"}};
const kavscheme::Controls kColourControls{
    .ranges = kColourGain, .more_ranges = kRanges, .offer = {.every = kEvery | kavcontrols::kColourModel, .miss = nullptr}};

}  // namespace kavmog

KAVMOGBASE::KAVMOGBASE(const kavscheme::Row &row, const kavcommand::Form &form)
    : KAVGRIVLARGEFORMAT(&kavmog::kDark, std::span<const kavmog::ReadMode>(kavmog::kModes), row, form) {
  usbep = 0x81;
  currentReadMode = 0;
  streammode = 0;
  camchannels = 1;
  usbspeed = 0;
  ccdpixelw = ccdpixelh = kPixelUm;
  camx = ccdimagew = kavmog::kImageW;
  camy = ccdimageh = kavmog::kImageH;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  specialdropbychip = 1;
  flagquit = 1;
  ApplyMogAreas();
  TakeWholeImageRegion();
  // The start geometry is a whole single frame: 8842 + 148 + 2 = 8992 chip rows, with the image
  // beginning at chip row 148.
  const kavmog::RowWindow rows = kavmog::RowsFor(false, 0, ccdimageh);
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kavmog::kImageW;
  chipoutputsizey = rows.chip_rows;
  roixstart = 0;
  roiystart = rows.roi_y;
}

KAVMOGBASE::~KAVMOGBASE() = default;

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

uint32_t KAVMOGBASE::InitChipRegs(void *handle) {
  if (anti_black_glow) {
    OutputDebugPrintf(3, "KAVRIN|KAVMOGBASE.CPP|InitChipRegs|anti black glow on");
    uint8_t reply[kD5Bytes] = {};
    // The request itself is the point; the reply is dropped and a failure does not stop the
    // set-up.
    LowLevelGetDataD5(handle, kAntiBlackGlow, reply);
  }
  readnum = 0;
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  usbspeed = 0;
  const uint8_t code = kavmog::Mode(currentReadMode).work_code;
  if (streammode == 0) {
    // Each set-up overwrites the depth chosen before: 16 bits for single frames, 8 for live. The
    // fields are set before ResetParameters runs below.
    cambits = chipoutputbits = 16;
    PrepareSingleFrames(handle, code);
  } else {
    cambits = chipoutputbits = 8;
    LowLevelA0(handle, 0, 0, 0, code);
    // Lets the new work mode settle before the chamber sensors are probed and the settings go out.
    QSleep(kSettleMs);
    specialdropbychip = 1;
  }
  InitHumiditySensor(handle);
  InitPressureSensor(handle);
  ResetParameters(handle, 1.0);
  WriteMorskFPGA(handle, kGpsMode, gpson == 1 ? 1 : 5);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

uint32_t KAVMOGBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %u y %u xsize %u ysize %u", x, y, xsize, ysize);
  // The window the sensor really reads is the unbinned one: at 4 x 4 a region that fits the
  // binned image would pass the image fourfold.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) {
    Trace("ERROR:SetChipResolution", "x + xsize > ccdimagew || y + ysize > ccdimageh");
    return KAVRIN_ERROR;
  }
  const bool live = streammode == 1;
  // In single frames a region of 100 unbinned rows from row 200 gives 100 + 150 = 250, raised to
  // 300 chip rows; live mode keeps 250. The camera is told to start at row 225, while roiystart
  // stays 148, because it counts within the chip output and not on the sensor.
  const kavmog::RowWindow rows = kavmog::RowsFor(live, unbinningy, unbinningysize);
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kavmog::kImageW;
  chipoutputsizey = rows.chip_rows;
  // Only single frames with overscan removal are shifted by the left margin, so column 1000
  // becomes 1048; live frames use the region's column as it is. The sum is 64 bits wide so that it
  // cannot wrap before ColumnsFor sees it.
  const uint64_t column = uint64_t{unbinningx} + (!live && overScanRemove ? marginLeft : 0);
  const kavlarge::Columns cols = kavlarge::ColumnsFor(column, unbinningxsize, chipoutputsizex);
  // A shifted full-width region would end at column 11808, past the 11760 read. The start and size
  // from ColumnsFor are used in either case; this test only decides whether the change is traced.
  if (cols.start != column)
    Trace(__func__, "Correct the above issue by reduce the roixstart to %d and roixsize is %d", cols.start, cols.size);
  roixstart = cols.start;
  roixsize = cols.size;
  roiystart = rows.roi_y;
  roiysize = unbinningysize;
  SendRegionWindow(handle, rows.start, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t answer = TakeBinning(xbin, ybin);
  // Runs whatever TakeBinning answered, so that the areas follow the binning now in force even
  // after a refused pair.
  ApplyMogAreas();
  return answer;
}

// Must run after each change of camxbin or camybin, as the areas are stored already binned. At 2 x
// 2 the effective area starts at column 24 and measures 5832 x 4374, and the overscan strip is 5
// columns wide. Division rounds down: at 3 x 3 the strip is 10 / 3 = 3 columns.
void KAVMOGBASE::ApplyMogAreas() {
  const uint32_t bx = Binning(camxbin), by = Binning(camybin);
  onlyStartX = marginLeft / bx;
  onlyStartY = 0;
  onlySizeX = (kavmog::kImageW - marginLeft - marginRight) / bx;
  onlySizeY = kavmog::kAreaRows / by;
  overScanStartX = overScanStartY = 0;
  overScanSizeX = kavmog::kOverscanColumns / bx;
  overScanSizeY = kavmog::kAreaRows / by;
}

uint32_t KAVMOGBASE::GetNumberOfReadModes(void *handle, uint32_t *count) {
  const uint32_t index = kavrin_handle2index(handle);
  // The index test has to come first, since a handle without an entry must not reach cydev; such a
  // handle gets the count of 4.
  const bool fibre = index != KAVRIN_NO_INDEX && cydev[index].usbtype == PCIE && cydev[index].eeprom_mode == 2;
  if (count != nullptr) *count = fibre ? kavmog::kModeCount : kavmog::kFirstFibreMode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) {
  const uint32_t answer = KAVGRIVLARGEFORMAT::GetReadModeResolution(handle, mode, width, height);
  const uint32_t index = kavrin_handle2index(handle);
  const uint8_t eeprom = index != KAVRIN_NO_INDEX ? cydev[index].eeprom_mode.load() : 0;
  // Replaces the height the base class wrote, and only after its success. Without a device entry
  // the EEPROM mode counts as 0, which gives the full 8842 rows.
  if (answer == KAVRIN_SUCCESS && height != nullptr) *height = kavmog::ReportedRows(mode, eeprom);
  return answer;
}

// ---------------------------------------------------------------------------
// Triggers
// ---------------------------------------------------------------------------

uint32_t KAVMOGBASE::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = 2;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  return Name(kInterfaceNames, index, name);
}

uint32_t KAVMOGBASE::SetTrigerInterface(void *, uint32_t index) {
  if (index > kSma) return KAVRIN_ERROR;
  // Nothing is sent here; the choice takes effect at the next SetTrigerFunction or
  // EnableTrigerOut.
  trigerInterface = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::GetTrigerModeNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = 2;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::GetTrigerModeName(void *, uint32_t index, char *name) {
  const uint32_t answer = Name(kModeNames, index, name);
  if (answer != KAVRIN_SUCCESS) LogLastError("KAVMOGBASE.CPP", __func__, kNoTriggerMode);
  return answer;
}

uint32_t KAVMOGBASE::SetTrigerMode(void *, uint32_t index) {
  if (index > kTrigOutMode) {
    LogLastError("KAVMOGBASE.CPP", __func__, kNoTriggerMode);
    return KAVRIN_ERROR;
  }
  trigerMode = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::SetTrigerFunction(void *handle, bool on) {
  if (trigerMode == kTrigOutMode) {
    // The burst registers drive the trigger output; the answer does not tell the writes' fate.
    for (const RegValue &r : kTrigOutTable) WriteFPGA(handle, r.reg, on ? r.on : r.off);
    return KAVRIN_ERROR;
  }
  SwitchFpgaTrigger(handle, on, trigerInterface == kSma);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::EnableTrigerOut(void *handle) {
  if (trigerMode == kTrigOutMode) {
    uint8_t zeros[kD5Bytes] = {};
    VendRequestWrite(handle, 0xD5, 0, kTrigOutCommand, kD5Bytes, zeros);
    WriteFPGA(handle, kGpsMode, 5);
    // SetTrigerFunction writes 1 or 0 to this same register in mode 1, so the later of the two
    // calls decides what it holds.
    WriteFPGA(handle, kTrigger, 2);
    return KAVRIN_SUCCESS;
  }
  EnableFpgaTriggerOut(handle, trigerInterface == kSma);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::SendSoftTriger2Cam(void *handle) {
  PulseSoftTrigger(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::SetTrigerFilterTime(void *handle, uint32_t time) {
  SendTriggerFilterTime(handle, time);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Burst mode
// ---------------------------------------------------------------------------

uint32_t KAVMOGBASE::EnableBurstMode(void *handle, bool on) { return SwitchBurstMode(handle, on, kBurstSettleMs); }

uint32_t KAVMOGBASE::ResetFrameCounter(void *) {
  LogLastError("KAVMOGBASE.CPP", __func__, "ResetFrameCounter not implemented");
  return KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// Auxiliary commands
// ---------------------------------------------------------------------------

uint32_t KAVMOGBASE::SetChamberCyclePump(void *handle, uint8_t on) {
  Trace(__func__, "value %d", on);
  return LowLevelAE(handle, on);
}

uint32_t KAVMOGBASE::GetFPGAVersion(void *handle, uint8_t fpga, uint8_t *version) {
  if (version == nullptr) return KAVRIN_ERROR;
  // Reads registers 200 to 203 into four bytes, which `version` must have room for. Any FPGA
  // number but 0 gets four zeros and the error answer.
  for (uint16_t i = 0; i < 4; ++i) version[i] = fpga == 0 ? ReadMorskFPGA(handle, kVersion + i) : 0;
  return fpga == 0 ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVMOGBASE::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  if (fpga != 0) return KAVRIN_ERROR;
  WriteMorskFPGA(handle, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVMOGBASE::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return KAVRIN_ERROR; }

uint32_t KAVMOGBASE::SetAdvancedCommand(void *, uint32_t, uint8_t *, uint32_t *, uint8_t *) { return KAVRIN_SUCCESS; }

uint32_t KAVMOGBASE::ReadTimingBlock(void *handle, uint8_t *reply) {
  // Cleared first because both callers decode the block without looking at the answer: a transfer
  // that delivers nothing then reads as zeros and not as stack contents.
  std::memset(reply, 0, kD5Bytes);
  return LowLevelGetDataD5(handle, kTimingBlock, reply);
}

uint32_t KAVMOGBASE::GetPreciseExposureInfo(void *handle, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d,
                                            uint32_t *e, uint32_t *f, uint8_t *flag) {
  uint8_t reply[kD5Bytes];
  const uint32_t answer = ReadTimingBlock(handle, reply);
  uint32_t *out[] = {a, b, c, d, e, f};
  // Word i lies at bytes 4i to 4i + 3, high byte first: 00 00 01 F4 is 500. Null outputs are
  // skipped, and the others are written even when the transfer failed, so the caller must check
  // the answer before using them.
  for (size_t i = 0; i < 6; ++i) {
    Trace(__func__, "%d %d %d %d", reply[4 * i], reply[4 * i + 1], reply[4 * i + 2], reply[4 * i + 3]);
    if (out[i] != nullptr) *out[i] = BigEndian(reply + 4 * i);
  }
  if (flag != nullptr) *flag = reply[32];
  return answer;
}

uint32_t KAVMOGBASE::GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  // Added in 64 bits, so that a huge `row` cannot wrap round and pass the test.
  if (uint64_t{curroiystart} + row >= ccdimageh) return KAVRIN_ERROR;
  uint8_t reply[kD5Bytes];
  const uint32_t answer = ReadTimingBlock(handle, reply);
  // The period is the block's second word, the same one GetPreciseExposureInfo returns in `b`.
  const double v = kavmog::RollingShutterEndOffset(currentReadMode, BigEndian(reply + 4), curroiystart + row,
                                                   Binning(camybin));
  if (offset != nullptr) *offset = v;
  return answer;
}
