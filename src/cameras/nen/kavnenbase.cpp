/*
 * Runs the large-format cameras: start-up, region and binning geometry, depth, and the delivery of
 * single and live frames. The read mode selects a layout whose margins TakeLayout stores;
 * ApplyNenAreas and SetChipResolution then work from those margins, so TakeLayout has to run first
 * after a change of read mode. SetChipResolution turns a region into the chip output size and the
 * cut made from it. PixelReAlignment takes the burst counter out of a raw frame, and GetLiveFrame
 * writes it into the delivered image.
 */
#include "cameras/nen/kavnenbase.h"

#include <algorithm>
#include <cstring>

#include "camera/kavbase_detail.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/cmosdll.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"

namespace {

// The pause between the two SpeakerAndLED calls of InitChipRegs, which adds this time to each
// start-up of a camera with that control.
constexpr uint32_t kSettleMs = 200;
constexpr double kPixelUm = 3.76;
// FPGA registers: the GPS mode (1 on, 5 off), the run, the packed raw output.
constexpr uint16_t kGpsMode = 39, kPackedRaw = 144;
// The frame memory, (9600 + 100) x (6422 + 100) x 4 bytes, and 15 MiB more on the card.
constexpr uint64_t kUsbMemory = 253053600, kPcieMemory = kUsbMemory + 15728640;

// A binning of 0 counts as 1, so the divisions in ApplyNenAreas cannot divide by zero.
uint32_t Binning(uint32_t bin) { return bin == 0 ? 1 : bin; }

// The depth of read mode 7's packed rows.
constexpr uint32_t kPackedBits = 16;

}  // namespace

namespace kavnen {

namespace {
kavcommand::GainBlock Block(const KAVBASE &cam, double gain, bool colour) {
  // The curve follows the camera's current read mode, so a gain block built before a change of
  // read mode does not fit the new one.
  const GainGroup group = Mode(cam.currentReadMode).group;
  if (group == GainGroup::B)
    OutputDebugPrintf(4, "KAVRIN | %s | SetChipGain | highgain gain=%f currentReadMode = %d",
                      colour ? "KAVNENC.CPP" : "KAVNENM.CPP", gain, cam.currentReadMode);
  return kavlarge::BlockOf(cam, GainFor(group, gain), colour);
}
}  // namespace

kavcommand::GainBlock ColourGainBlock(const KAVBASE &cam, double gain) { return Block(cam, gain, true); }
kavcommand::GainBlock MonoGainBlock(const KAVBASE &cam, double gain) { return Block(cam, gain, false); }

const kavscheme::Controls kColourControls{
    .ranges = kColourGain, .more_ranges = kRanges, .offer = {.every = kEvery | kavcontrols::kColourModel}};
const kavscheme::Controls kMonoControls{.ranges = kMonoGain, .more_ranges = kRanges, .offer = {.every = kEvery}};
// KAVGOLT: the mono offer without the gain/dB conversion and the automatic exposure.
const kavscheme::Controls kGoltControls{
    .ranges = kGoltRanges,
    .more_ranges = kavgriv::kCooledCmosRanges,
    .offer = {.every = kEvery - kavcontrols::ControlSet{CAM_GainDBConversion, CONTROL_AUTOEXPOSURE,
                                                        CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode,
                                                        CONTROL_AUTOEXPexpMax, CONTROL_AUTOEXPgainMax}}};

}  // namespace kavnen

// Leaves the object describing a whole unbinned single frame in read mode 0 before any handle is
// used. The pixel size and read mode are set before TakeLayout, which computes the chip's
// millimetres and margins from them: 9600 x 3.76 / 1000 gives a width of 36.096 mm.
KAVNENCORE::KAVNENCORE(const kavscheme::Row &row, const kavcommand::Form &form,
                       std::span<const kavnen::ReadMode> modes)
    : KAVNENSTEM(&kavnen::kDark, modes, row, form) {
  currentReadMode = 0;
  streammode = 0;
  camchannels = 1;
  usbspeed = 0;
  ccdpixelw = ccdpixelh = kPixelUm;
  TakeLayout();
  camx = ccdimagew;
  camy = ccdimageh;
  onlyStartY = 0;
  overScanStartX = overScanStartY = 0;
  overScanSizeX = kavnen::LayoutFor(0).overscan_columns;
  overScanSizeY = onlySizeY;
  TakeWholeImageRegion();
  chipoutputx = chipoutputy = 0;
  // For the full 6422 rows this gives 6456 chip rows, the top margin of 34 included, with the
  // region starting at row 34.
  const kavnen::RowWindow rows =
      kavnen::RowsFor(0, false, {marginLeft, marginRight, marginTop, marginBottom}, 0, ccdimageh);
  chipoutputsizex = Mode().width;
  chipoutputsizey = rows.chip_rows;
  roixstart = 0;
  roiystart = rows.roi_y;
}

KAVNENCORE::~KAVNENCORE() = default;

KAVNENBASE::KAVNENBASE(const kavscheme::Row &row, const kavcommand::Form &form, int32_t type_code, int32_t variant)
    : KAVGRIVTRIGGERNAMES(kavnen::kTriggerTables, row, form, std::span<const kavnen::ReadMode>(kavnen::kModes)),
      modelTypeCode(type_code), hardwareVariant(variant) {
  // Set for hardware variant 4 alone; other variants get false.
  raw16_host_order = variant == 4;
}


// Fills the image size, the margins and the unbinned effective area from the current read mode. In
// mode 0 the effective area is 9600 - 24 = 9576 by 6422 - 34 = 6388. Binning is ignored here, so a
// caller with binning set needs ApplyNenAreas afterwards, as InitChipRegs does.
void KAVNENCORE::TakeLayout() {
  const kavnen::Layout l = kavnen::LayoutFor(currentReadMode);
  ccdimagew = l.width;
  ccdimageh = l.height;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  marginLeft = l.margins.left;
  marginRight = l.margins.right;
  marginTop = l.margins.top;
  marginBottom = l.margins.bottom;
  onlyStartX = marginLeft;
  onlyStartY = 0;
  onlySizeX = ccdimagew - marginLeft - marginRight;
  onlySizeY = ccdimageh - marginTop - marginBottom;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

uint32_t KAVNENBASE::InitChipRegs(void *handle) {
  OpenChipRegs(handle);
  usbspeed = 0;
  const uint8_t code = Mode().work_code;
  if (streammode != 0) {
    cambits = chipoutputbits = 8;
    uint8_t r[4] = {};
    // Registers 0 to 3 hold two numbers, high byte first: 1 and 2 read as 258.
    for (uint16_t reg = 0; reg < 4; ++reg) r[reg] = ReadMorskFPGA(handle, reg);
    Trace(__func__, "FPGA version %d %d", r[0] * 256 + r[1], r[2] * 256 + r[3]);
    SendWorkMode(handle, 1, code);
    specialdropbychip = 1;
  } else {
    cambits = chipoutputbits = 16;
    Trace(__func__, "single frame mode, work code %d", code);
    PrepareSingleFrames(handle, code);
  }
  // ApplyNenAreas divides the margins stored by TakeLayout, so swapping these two calls would use
  // those of the previous read mode.
  TakeLayout();
  ApplyNenAreas();
  ResetParameters(handle, 1.0);
  // Any gpson other than 1 writes the off value, so the register is set explicitly in both cases.
  WriteMorskFPGA(handle, kGpsMode, gpson == 1 ? 1 : 5);
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) == KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRINRD|CAM_SPEAKER_LED_ALARM init|");
    // The first set of flags stays in force for the settle time before the second call replaces
    // it.
    SpeakerAndLED(handle, true, false, false, true);
    QSleep(kSettleMs);
    SpeakerAndLED(handle, false, false, true, false);
  } else {
    OutputDebugPrintf(4, "KAVRINRD|CAM_SPEAKER_LED_ALARM skip|");
  }
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

uint32_t KAVNENCORE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %u y %u xsize %u ysize %u", x, y, xsize, ysize);
  // The window the sensor really reads is the unbinned one: at 4 x 4 a region that fits the
  // binned image would pass the image fourfold.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) {
    // A refused region returns before this method touches the chip output or roi fields and before
    // the region window is sent.
    Trace("ERROR:SetChipResolution", "ccdimagew = %d ccdimageh = %d", ccdimagew, ccdimageh);
    Trace("ERROR:SetChipResolution", "x + xsize > ccdimagew || y + ysize > ccdimageh");
    return KAVRIN_ERROR;
  }
  const bool live = streammode == 1;
  // Works in unbinned rows. In read mode 0, a single frame of 4000 rows from row 400 reads 4034
  // chip rows, with 425 as the first row sent and the region at row 34 of the output.
  const kavnen::RowWindow rows =
      kavnen::RowsFor(currentReadMode, live, {marginLeft, marginRight, marginTop, marginBottom}, unbinningy,
                      unbinningysize);
  chipoutputx = chipoutputy = 0;
  // The output keeps the mode's full width whatever the region, so a smaller region shortens the
  // read in rows only; columns are selected by roixstart and roixsize.
  chipoutputsizex = Mode().width;
  chipoutputsizey = rows.chip_rows;
  // With the overscan removed, a single frame's region is counted from behind the left margin, so
  // column 0 becomes 24 in read mode 0. The 64-bit sum cannot wrap.
  const uint64_t column = uint64_t{unbinningx} + (!live && overScanRemove ? marginLeft : 0);
  // At full width, 24 + 9600 passes the 9600 output columns, so the start and size that are kept
  // come from ColumnsFor and not from the request.
  const kavnen::Columns cols = kavnen::ColumnsFor(column, unbinningxsize, chipoutputsizex);
  if (cols.start != column)
    Trace(__func__, "Correct the above issue by reduce the roixstart to %d and roixsize is %d", cols.start, cols.size);
  roixstart = cols.start;
  roixsize = cols.size;
  // The rows go through the same cut, with the chip rows as the limit.
  const kavnen::Columns lines = kavnen::ColumnsFor(rows.roi_y, unbinningysize, chipoutputsizey);
  roiystart = lines.start;
  roiysize = lines.size;
  // The region is passed as the caller gave it, while the first row is the unbinned one from
  // RowsFor.
  SendRegionWindow(handle, rows.start, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

// The areas are recomputed whatever TakeBinning answers, so they match the binning fields as it
// left them.
uint32_t KAVNENCORE::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t answer = TakeBinning(xbin, ybin);
  ApplyNenAreas();
  return answer;
}

// Divides the effective and overscan areas by the binning, rounding down. At 4 x 4 in read mode 0
// the effective area starts at column 6 and is 2394 x 1597, and the 10 overscan columns become 2.
// The width comes from the current read mode but the margins from the last TakeLayout, so both
// must belong to the same mode.
void KAVNENCORE::ApplyNenAreas() {
  const kavnen::Layout l = kavnen::LayoutFor(currentReadMode);
  const uint32_t bx = Binning(camxbin), by = Binning(camybin);
  onlyStartX = marginLeft / bx;
  onlyStartY = 0;
  onlySizeX = (l.width - marginLeft - marginRight) / bx;
  onlySizeY = (l.height - marginTop - marginBottom) / by;
  overScanStartX = overScanStartY = 0;
  overScanSizeX = l.overscan_columns / bx;
  overScanSizeY = onlySizeY;
  if (currentReadMode == kavnen::kHardwareBinMode)
    Trace("SetChipBinMode", "bin %d x %d effective %d %d %d %d overscan %d %d", camxbin, camybin, onlyStartX,
          onlyStartY, onlySizeX, onlySizeY, overScanSizeX, overScanSizeY);
}

uint32_t KAVNENCORE::GetChipMemoryLength() {
  const uint64_t fixed = usbtype == PCIE ? kPcieMemory : kUsbMemory;
  // The base class's length wins only where it is larger than the fixed one. The comparison is in
  // 64 bits and the answer is capped, so an oversized length cannot wrap to a small one.
  const uint64_t length = std::max<uint64_t>(fixed, KAVGRIVCOOLBASE::GetChipMemoryLength());
  Trace(__func__, "image %d x %d IsColor %d length %llu", ccdimagew, ccdimageh, IsColor,
        static_cast<unsigned long long>(length));
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

uint32_t KAVNENCORE::SetChipBitsMode(void *handle, uint32_t bits) {
  const uint32_t answer = KAVGRIVCOMMAND::SetChipBitsMode(handle, bits);
  // Tests cambits after the base call and not the requested bits, so the register follows the
  // depth the camera really took. This method writes only the value 1.
  if (currentReadMode == kavnen::kPackedMode && cambits == 16) WriteFPGA(handle, kPackedRaw, 1);
  return answer;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint32_t KAVNENCORE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                    uint32_t *channels, uint8_t *image) {
  Trace(__func__, "GetSingleFrame start");
  badframenum = 0;
  // common_data_precess decides whether the frame comes from the queue or is read directly from
  // the DDR; the trigger release below applies to both.
  const uint32_t read = common_data_precess ? ReadSingleFromQueue(handle, width, height, bits, channels, image)
                                            : ReadSingleFromDDR(handle, width, height, bits, channels, image);
  if (ExternalTriggerMode) {
    // The memory is released for the next trigger, also after a read that failed.
    OutputDebugPrintf(4, "KAVRIN | KAVNENBASE.CPP | Clear DDR Release IDLE due to  ExternalTriggerMode On");
    // The cast is unchecked, so usbtype must say PCIE only when the handle really is a
    // KAVPCIEHANDLE.
    if (usbtype == PCIE)
      static_cast<KAVPCIEHANDLE *>(handle)->RstPCIEDDR();
    else
      ClearDDR(handle);
  }
  if (read == KAVRIN_SUCCESS) Trace(__func__, "END");
  return read;
}

uint32_t KAVNENCORE::ReadSingleFromQueue(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                         uint32_t *channels, uint8_t *image) {
  if (const uint32_t refused = OpenSingleRead(width, height, bits, channels, image); refused != KAVRIN_SUCCESS)
    return refused;
  // Only a whole frame of the chip output is a frame: the API asks again until one is queued
  // or its read time-out ends the read.
  if (!IsWholeFrame(TakeQueuedFrame(handle))) {
    OutputDebugPrintf(4, "KAVRIN|KAVNENBASE.CPP|GetSingleFrame|common_data_precess data in imageQueue not ready [warning]");
    return KAVRIN_ERROR;
  }
  QBeep(2000, 100);
  DeliverSingleFrame(handle, image);
  // Reached only once a whole frame has been delivered; a refused or missing frame leaves
  // readoutstep as it was.
  readoutstep = 5;
  return KAVRIN_SUCCESS;
}

// Moves the GPS block to the start of the raw frame when GPS is on, then copies out the burst
// counter. Both copies are skipped when the frame is too short to hold their bytes.
void KAVNENCORE::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  // Negative dimensions count as 0, which makes the length 0 and rules out both copies. A 9600 x
  // 6456 frame at 16 bits has 123955200 bytes.
  const uint64_t bytes =
      uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bits, 0)) / 8;
  if (raw == nullptr) return;
  if (gpson == 1 && bytes >= kFrameNumberBytes + kGpsMovedBytes)
    std::memmove(raw, raw + kFrameNumberBytes, kGpsMovedBytes);
  // Cleared for each frame, so a short frame or a disabled burst count leaves zeros and not the
  // previous frame's counter.
  std::memset(burstcounter, 0, sizeof burstcounter);
  if (burstcountfun && bytes >= kFrameNumberBytes + sizeof burstcounter)
    std::memcpy(burstcounter, raw + kFrameNumberBytes, sizeof burstcounter);
}

// Both depths must be 16: in the same read mode, 8-bit frames do not count as packed.
bool KAVNENCORE::PackedLive() const {
  return currentReadMode == kavnen::kPackedMode && cambits == kPackedBits && chipoutputbits == kPackedBits;
}

// After a successful read, the burst counter overwrites the first bytes of the image, limited to
// the delivered size. Packed frames are left alone, and so are frames with GPS on, where
// PixelReAlignment has already moved the GPS block to the start of the raw data.
uint32_t KAVNENCORE::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                  uint32_t *channels, uint8_t *image) {
  const uint32_t read = KAVNENSTEM::GetLiveFrame(handle, width, height, bits, channels, image);
  if (read == KAVRIN_SUCCESS && !PackedLive() && burstcountfun && gpson != 1)
    std::memcpy(image, burstcounter, static_cast<size_t>(std::min<uint64_t>(sizeof burstcounter, DeliveredBytes())));
  return read;
}
