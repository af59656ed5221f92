/*
 * Drives CCD cameras that take single exposures, with sizes, bin modes and areas read from a
 * KavaModel sheet. The setters fill the register block ccdreg and the host's frame geometry;
 * SendRegisters sends the block at an exposure start or for the focus strip. A change of geometry
 * sets flagquit to 1, and BeginSingleExposure then lays out the asynchronous reader again before
 * it starts the camera; until that has happened GetSingleFrame refuses to read. GetSingleFrame
 * takes the frame, puts its samples in host order, cuts out the region and scales or repairs it.
 * While it works, isReadoutData holds cooler commands back. Exposures above 3 s also run a count
 * thread, which is joined before the object or the connection goes away.
 */
#include "cameras/kavabase/kavabase.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "camera/kavbase_detail.h"
#include "camera/kavccdregs.h"
#include "camera/kavcontrols.h"
#include "camera/kavregion.h"
#include "camera/kavsample.h"
#include "camera/kavstartup.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace {

constexpr uint32_t kPacket = 524288;        // a frame is a whole number of these
constexpr uint32_t kLeadRows = 24;          // rows the camera sends ahead of a region
constexpr double kCountFromMs = 3000;       // exposures above this run the count thread
constexpr uint32_t kCountStepMs = 5;
constexpr uint32_t kCancelWaitMs = 1000;    // bound of the wait for a partial frame to clear
constexpr uint32_t kMaxExposureMs = 0xFFFFFF;  // the block's exposure field is 24 bits
constexpr double kMvPerStep = 1.024;
constexpr uint8_t kTargetCommand = 0x02;
constexpr uint8_t kFanOn = 255;
constexpr uint8_t kCancelExposure = 0x00;
constexpr uint8_t kCancelReadout = 0xFF;
constexpr uint8_t kEepromRequest = 0xCA;
constexpr uint16_t kEepromPart = 64;
constexpr size_t kEepromBytes = 192;
constexpr size_t kDfcEntryBytes = 7;
constexpr char kDfcTag[] = "#DFC";

constexpr kavcontrols::ControlSet kCapabilities =
    kavcontrols::kCcd | kavcontrols::kCooler | kavcontrols::kFilterWheel | kavcontrols::kTrigger |
    kavcontrols::ControlSet{CONTROL_TRANSFERBIT, CAM_MECHANICALSHUTTER, CAM_IGNOREOVERSCAN_INTERFACE, CAM_TRIGER_OUT};

// The exposure row is in microseconds: its upper end of one hour is 3600000 ms, well inside the
// 24-bit field (16777215 ms), so an exposure within the range is not clamped.
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_GAIN, 0, 63, 1},          {CONTROL_OFFSET, 0, 255, 1},      {CONTROL_EXPOSURE, 1000, 3600000000.0, 1000},
    {CONTROL_SPEED, 0, 1, 1},          {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},     {CONTROL_COOLER, -50, 50, 0.5},   {CONTROL_CFWSLOTSNUM, 0, 9, 1},
    {CAM_TRIGER_MODE, 0, 1, 1},
};

// Whether start + size lies within limit, without wrapping.
bool Fits(uint64_t start, uint64_t size, uint64_t limit) { return size <= limit && start <= limit - size; }

// Sample i as the camera sent it, most significant byte first.
uint32_t Sent(const uint8_t *image, uint64_t i) { return uint32_t{image[2 * i]} << 8 | image[2 * i + 1]; }

}  // namespace

KAVABASE::KAVABASE(const KavaModel &sheet) : model(sheet) {
  SetOffer({.every = kCapabilities}, nullptr);  // a control it lacks is not logged
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|KAVABASE|KAVABASE()");
  // camtime is held in milliseconds in this class, so 1000 is one second, although
  // SetChipExposeTime receives microseconds.
  kavstartup::Apply(*this, {.usbep = 0x82, .intreadlength = 64, .cambits = 16, .chipoutputbits = 16,
                            .camchannels = 1, .usbspeed = model.usbspeed,
                            .chip = kavstartup::ChipOf(model.width, model.height, model.chip_w, model.chip_h,
                                                       model.pixel_um),
                            .camtime = 1000, .camtime_in_ms = true, .camgain = 0, .camoffset = 140, .bin = 1});
  // No bin mode has the number 0, so the first SetChipBinMode cannot take a valid request for an
  // unchanged one and fills in the geometry.
  lastcamxbin = lastcamybin = 0;
  // InitChipRegs sends this as the first manual power: a tenth of 255, of which the command byte
  // carries 25.
  currentPWM = 25.5;
  // No reader exists yet; the first BeginSingleExposure has to lay one out.
  flagquit = 1;
  flagtempauto = 0;
  isReadoutData = 0;
  IsColor = 0;
  ccdreg = {};
  ccdreg.RegByte32 = 1;
  ccdreg.RegByte46 = 30;
  ccdreg.RegByte58 = 100;
  psize = kPacket;

  // Every model starts without a cooler command of its own, so the first one is sent.
  lasttargettemp = lastPWM = -100;
  // These areas describe the unbinned sensor until ApplyMode replaces them with those of the
  // chosen mode.
  onlyStartX = model.effective.x;
  onlyStartY = model.effective.y;
  onlySizeX = model.effective.width;
  onlySizeY = model.effective.height;
  overScanStartX = model.overscan.x;
  overScanStartY = model.overscan.y;
  overScanSizeX = model.overscan.width;
  overScanSizeY = model.overscan.height;
}

// The count thread works on this object's members, so it must have ended before they are
// destroyed.
KAVABASE::~KAVABASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|~KAVABASE|~KAVABASE()");
  StopCountThread();
}

// ---------------------------------------------------------------------------
// Connection and initialisation
// ---------------------------------------------------------------------------

uint32_t KAVABASE::DisConnectCamera(void *handle) {
  // The order matters: the count thread and the reader both work with the handle, so they are
  // stopped before closeCamera.
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|DisConnectCamera|KAVABASE DisConnectCamera");
  StopCountThread();
  if (liverunning == 1) StopAsyVAdeLiveClearLibUsb(handle);
  liverunning = 0;
  isReadoutData = 0;
  flagquit = 1;  // a reconnected camera lays its reader out again
  closeCamera(handle);
  return KAVRIN_SUCCESS;
}

// Runs the setters in turn and returns the first failure, leaving the later steps undone. Most
// setters only fill the register block; the cooler power and the EEPROM read do talk to the
// camera, so the handle must be open.
uint32_t KAVABASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|InitChipRegs");
  ccdreg.RegByte32 = 1;
  ccdreg.RegByte46 = 30;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID1");
  // The bytes of a full 16-bit frame, rounded up to whole packets and limited to the frame buffer:
  // 3000000 bytes would become 6 packets, 3145728 bytes. The same count clears roiarray, which
  // therefore must not be smaller than rawarray_mem_len.
  const uint64_t sensor = uint64_t{ccdimagew} * ccdimageh * 2;
  const uint64_t clear = std::min<uint64_t>((sensor + kPacket - 1) / kPacket * kPacket, rawarray_mem_len);
  if (rawarray) std::memset(rawarray.get(), 0, clear);
  if (roiarray) std::memset(roiarray.get(), 0, clear);
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID2");
  uint32_t ret;
  if ((ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID3");
  // The setter divides by 1000, so it needs microseconds; passing camtime itself would turn 1000
  // ms into 1 ms.
  if ((ret = SetChipExposeTime(handle, ExposureUs())) != 0) return ret;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID4");
  if ((ret = SetChipGain(handle, camgain)) != 0) return ret;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID5");
  if ((ret = SetChipOffset(handle, camoffset)) != 0) return ret;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID6");
  if ((ret = SetChipBinMode(handle, camxbin, camybin)) != 0) return ret;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID7");
  // This also puts the cooler in manual mode, since SetChipCoolPWM clears flagtempauto.
  if ((ret = SetChipCoolPWM(handle, currentPWM)) != 0) return ret;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID8");
  // The answer is not looked at: a camera without a readable table still initialises, with no
  // columns to repair.
  GetPreProcessInfoFromEEPROM(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|InitChipRegs|MID9");
  return KAVRIN_SUCCESS;
}

// The record "#DFC", a count and that many 7-byte entries, anywhere in EEPROM bytes
// 64..255. Only what the camera really answered is searched, and the table takes at most
// its 32 entries and the entries that lie wholly in what was read.
uint32_t KAVABASE::GetPreProcessInfoFromEEPROM(void *handle) {
  uint8_t eeprom[kEepromBytes] = {};
  size_t have = 0;
  // Reads 64 bytes each at 64, 128 and 192. The loop ends at the first failure, so `have` counts
  // bytes without a gap and the search below can rely on them.
  for (size_t part = 0; part < kEepromBytes / kEepromPart; ++part) {
    const auto index = static_cast<uint16_t>(kEepromPart * (part + 1));
    if (vendRXD_Ex(handle, kEepromRequest, 0, index, eeprom + have, kEepromPart) != KAVRIN_SUCCESS) {
      OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetPreProcessInfoFromEEPROM|EEPROM read at %d failed", index);
      break;
    }
    have += kEepromPart;
  }
  // Cleared before the search, so that entries from an earlier read are not used when no record is
  // found.
  dfcnum = 0;
  // The bound keeps the four tag bytes and the count byte inside what was read. The search goes on
  // after a match, so with several records the last one stands.
  for (size_t p = 0; p + 5 <= have; ++p) {
    if (std::memcmp(eeprom + p, kDfcTag, 4) != 0) continue;
    // Whole entries that fit behind the count byte. With 192 bytes read and the tag at 0 this is
    // (192 - 5) / 7 = 26, so a count byte of 40 keeps 26 entries.
    const size_t fit = (have - (p + 5)) / kDfcEntryBytes;
    const size_t count = std::min<size_t>({eeprom[p + 4], kDfcEntries, fit});
    if (count < eeprom[p + 4])
      OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetPreProcessInfoFromEEPROM|%d entries announced, %d kept",
                        eeprom[p + 4], static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
      const uint8_t *e = eeprom + p + 5 + kDfcEntryBytes * i;
      // Two-byte values are stored high byte first: 0x01 0x2C is column 300. The width is a single
      // byte.
      dfcx[i] = static_cast<uint16_t>(e[0] << 8 | e[1]);
      dfcystart[i] = static_cast<uint16_t>(e[2] << 8 | e[3]);
      dfcwidth[i] = e[4];
      dfcyend[i] = static_cast<uint16_t>(e[5] << 8 | e[6]);
    }
    dfcnum = static_cast<uint8_t>(count);
  }
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVABASE::SetChipOffset(void *, double offset) { return kavccdregs::StoreOffset(*this, offset); }

uint32_t KAVABASE::SetChipGain(void *, double gain) { return kavccdregs::StoreGain(*this, gain); }

// Nothing is sent here, and the handle is unused: the camera learns the speed when SendRegisters
// next sends the block. A speed of 300 stays 300 in usbspeed but is limited to 255 in the block,
// where a plain cast would wrap it to 44.
uint32_t KAVABASE::SetChipSpeed(void *, uint32_t speed) {
  usbspeed = speed;
  ccdreg.Speed = static_cast<uint8_t>(std::min<uint32_t>(speed, 255));
  return KAVRIN_SUCCESS;
}

// The block holds whole milliseconds, while camtime keeps the fraction for the host's own timing.
// Times past the 24-bit field are held at its maximum instead of wrapping to a short exposure.
uint32_t KAVABASE::SetChipExposeTime(void *, double exposure_us) {
  camtime = exposure_us / 1000;
  ccdreg.Exptime = static_cast<uint32_t>(kavbase_detail::TruncClamp(camtime, 0, kMaxExposureMs));
  return KAVRIN_SUCCESS;
}

// Changes only what the host delivers. The camera's samples stay 16 bits wide and GetSingleFrame
// reduces them at the end, so neither the register block nor the reader layout is touched. Values
// other than 8 mean 16.
uint32_t KAVABASE::SetChipBitsMode(void *, uint32_t bits) {
  cambits = bits == 8 ? 8 : 16;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|SetChipBitMode|cambit=%d", cambits);
  return KAVRIN_SUCCESS;
}

uint32_t KAVABASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
  return kavcontrols::Find(kRanges, id, min, max, step);
}

// ---------------------------------------------------------------------------
// Bin modes and regions
// ---------------------------------------------------------------------------

void KAVABASE::ApplyMode(size_t row, bool three) {
  // Takes over one row of the model's mode table as a full frame: registers, host geometry, region
  // and areas. `row` must be 0, 1 or 2. The callers set flagquit themselves, because the frame
  // size may change.
  const KavaMode &m = model.modes[row];
  // 3x3 arrives as row 1, so its bin is 2: the camera reads out 2x2 and the host scales the
  // result.
  const uint32_t bin = row == 0 ? 1 : row == 1 ? 2 : 4;
  ccdreg.HBIN = m.hbin;
  ccdreg.VBIN = m.vbin;
  ccdreg.LineSize = m.line_size;
  ccdreg.VericalSize = m.lines;
  // A new mode starts with the whole image; a region chosen earlier is dropped and has to be set
  // again.
  ccdreg.SKIP_TOP = ccdreg.SKIP_BOTTOM = 0;
  ccdreg.ExtraPixels = 0;
  if (model.restores_reg46) ccdreg.RegByte46 = 30;
  psize = kPacket;
  camx = m.camx;
  camy = m.camy;
  // The host holds the image as the host makes it: in 4x4 the camera's pairs averaged.
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = m.camx;
  chipoutputsizey = m.lines;
  binimagew = m.camx;
  binimageh = m.lines;
  KeepRegion(0, 0, 0, 0, m.camx, m.camy);
  // The remembered bin is the one the camera really uses: 2 after a 3x3 request and 4 after an odd
  // one such as 2x1. SetChipBinMode compares against these values.
  camxbin = camybin = lastcamxbin = lastcamybin = bin;
  bin33mode = three ? 1 : 0;
  // In 3x3 the caller gets two thirds of the 2x2 image until a region says otherwise.
  wantedWidth = three ? m.camx * 2 / 3 : 0;
  wantedHeight = three ? m.camy * 2 / 3 : 0;
  onlyStartX = m.effective.x;
  onlyStartY = m.effective.y;
  onlySizeX = m.effective.width;
  onlySizeY = m.effective.height;
  // A model whose separate 3x3 overscan area has width 0 uses the area of the 2x2 row.
  const KavaArea &o = three && model.overscan33.width != 0 ? model.overscan33 : m.overscan;
  overScanStartX = o.x;
  overScanStartY = o.y;
  overScanSizeX = o.width;
  overScanSizeY = o.height;
}

// No request is refused: 1x1 takes row 0, 2x2 and 3x3 take row 1, and whatever else is asked,
// unequal pairs included, takes the 4x4 row.
uint32_t KAVABASE::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const bool three = xbin == 3 && ybin == 3;
  const size_t row = xbin == 1 && ybin == 1 ? 0 : (xbin == 2 && ybin == 2) || three ? 1 : 2;
  if (model.bin_form == KavaBinForm::kZorpel) {
    // Cleared before the comparison because 2x2 after 3x3 finds 2 remembered and returns early;
    // otherwise GetSingleFrame would go on scaling.
    bin33mode = 0;
    // The request is compared as it came. ApplyMode remembers 1, 2 or 4, so a 3x3 request never
    // matches here and is applied in full each time.
    if (xbin == lastcamxbin && ybin == lastcamybin) {
      OutputDebugPrintf(4, "KAVRIN|ZORPEL.CPP|SetChipBinMode|Binning mode seems not change.  lastcamxbin:%d wbin:%d",
                        lastcamxbin, xbin);
      return KAVRIN_SUCCESS;
    }
    OutputDebugPrintf(4, "KAVRIN|ZORPEL.CPP|SetChipBinMode|SetChipBinMode");
    flagquit = 1;
    ApplyMode(row, three);
    return KAVRIN_SUCCESS;
  }
  // Set ahead of the early return, since a change between 2x2 and 3x3 counts as unchanged for the
  // camera but must still switch the scaling.
  bin33mode = three ? 1 : 0;
  const uint32_t wx = three ? 2 : xbin, wy = three ? 2 : ybin;
  // With the focus strip on, the remembered bin no longer describes the registers, so even the
  // same bin has to be applied again.
  if (wx == lastcamxbin && wy == lastcamybin && focusmodeon != 1) {
    if (model.unchanged_file != nullptr)
      OutputDebugPrintf(4, "KAVRIN|%s|SetChipBinMode|Binning mode seems not change.  lastcamxbin:%d wbin:%d",
                        model.unchanged_file, lastcamxbin, wx);
    // The 2x2 read-out stays; 3x3 only changes the size the host scales it to.
    wantedWidth = three ? roixsize * 2 / 3 : 0;
    // The current region is kept and only its delivered size changes: 1200 columns read at 2x2 are
    // delivered as 800 at 3x3. At 2x2 both sizes are 0 and unused.
    wantedHeight = three ? roiysize * 2 / 3 : 0;
    return KAVRIN_SUCCESS;
  }
  // SetFocusSetting puts 0 here; together with focusmodeon this undoes the strip before the mode
  // row is applied.
  ccdreg.RegByte32 = 1;
  flagquit = 1;
  focusmodeon = 0;
  if (row == 2 && model.other_log != nullptr) OutputDebugPrintf(4, "%s", model.other_log);
  ApplyMode(row, three);
  return KAVRIN_SUCCESS;
}

uint32_t KAVABASE::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return model.region_form == KavaRegionForm::kSo ? SoResolution(x, y, xsize, ysize)
                                                  : FamilyResolution(x, y, xsize, ysize);
}

// Works out which rows the camera skips and where the region then lies in the frame it sends. Rows
// are cut by the camera, columns by the host. The checks come before the first member is written,
// so a refused region leaves the previous one in force.
uint32_t KAVABASE::FamilyResolution(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  const char *file = model.region_form == KavaRegionForm::kNola ? "KAVNOLA.CPP" : "KAVABASE.CPP";
  uint32_t wanted_w = xsize, wanted_h = ysize;
  // The caller counts in 3x3 pixels, each one and a half 2x2 pixels wide, and the rest of the
  // method works in 2x2 pixels: a width of 800 becomes 1200, and an x of 101 becomes 151.
  if (bin33mode) {
    x = x * 3 / 2;
    y = y * 3 / 2;
    xsize = xsize * 3 / 2;
    ysize = ysize * 3 / 2;
  }
  // The region must lie in the image the camera and the host really make at this binning.
  const uint32_t width = ccdimagew / camxbin, height = ccdimageh / camybin;
  // Empty regions need their own test, because Fits accepts a size of 0.
  if (!Fits(x, xsize, width) || !Fits(y, ysize, height) || xsize == 0 || ysize == 0) {
    OutputDebugPrintf(4,
                      "KAVRIN|%s|SetChipResolution|x + xsize > widthmax || y + ysize > heightmax.  x=%d xsize=%d y=%d "
                      "ysize=%d camx=%d camy=%d",
                      file, x, xsize, y, ysize, width, height);
    LogLastError(file, "SetChipResolution", "the region does not fit the image at this binning");
    return KAVRIN_ERROR;
  }
  // The size the caller asked for is kept as given; recomputing it from the rounded 2x2 size could
  // miss it by one.
  if (bin33mode) {
    wantedWidth = wanted_w;
    wantedHeight = wanted_h;
  }
  // The number of lines sent may change, so the reader's present layout no longer counts.
  flagquit = 1;
  camx = xsize;
  camy = ysize;
  if (model.region_form == KavaRegionForm::kNola) {
    // This form counts skipped rows in binned rows, the other branch in sensor rows. With 3000
    // sensor rows at 2x2, y = 100 and 1000 rows, it gives 100 and 400 here, 200 and 800 there. The
    // fit check above keeps the subtractions from going below zero.
    ccdreg.SKIP_TOP = static_cast<uint16_t>(y);
    ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(height - ysize - y);
    chipoutputbits = 16;
  } else {
    ccdreg.SKIP_TOP = static_cast<uint16_t>(y * camybin);
    ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(ccdimageh - camybin * ysize - camybin * y);
  }
  // The lead rows as they appear in the binned image: 24 at 1x1, 12 at 2x2, 6 at 4x4. The region
  // starts below them.
  const uint32_t lead = kLeadRows / camybin;
  if (overScanRemove) {
    roixstart = onlyStartX + x;
    roiystart = onlyStartY + lead;
    // The frame is made tall enough for the region below its lead rows; the lead is at most 24, so
    // onlyStartY + lead + ysize stays within it.
    chipoutputsizey = ysize + onlyStartY + kLeadRows;
  } else {
    roixstart = x;
    roiystart = lead;
    chipoutputsizey = ysize + kLeadRows;
  }
  roixsize = xsize;
  roiysize = ysize;
  chipoutputx = chipoutputy = 0;
  // Lines are sent in full width whatever the region; x enters only roixstart, for the cut in
  // GetSingleFrame.
  chipoutputsizex = ccdimagew / camxbin;
  ccdreg.VericalSize = static_cast<uint16_t>(chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|chipoutputx=%d chipoutputy=%d chipoutputsizex=%d chipoutputsizey=%d",
                    file, chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart=%d roiystart=%d roixsize=%d roiysize=%d", file,
                    roixstart, roiystart, roixsize, roiysize);
  // Only the overscan shift can still push the region out of the frame.
  kavregion::FitRegionToOutput(*this, file, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

// The camera sends exactly the requested lines.
uint32_t KAVABASE::SoResolution(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  uint32_t wanted_w = xsize, wanted_h = ysize;
  if (bin33mode) {
    x = x * 3 / 2;
    y = y * 3 / 2;
    xsize = xsize * 3 / 2;
    ysize = ysize * 3 / 2;
  }
  // With overscan removal the caller's column 0 is the first effective column, so the shifted
  // start is checked against the output line as well as the plain one against the binned image.
  const uint32_t xstart = overScanRemove ? x + onlyStartX : x;
  if (!Fits(x, xsize, binimagew) || !Fits(y, ysize, binimageh) || !Fits(xstart, xsize, chipoutputsizex) ||
      xsize == 0 || ysize == 0) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVSO.CPP|SetChipResolution|x + xsize > camx || y + ysize > camy x=%d xsize=%d y=%d "
                      "ysize=%d camx=%d camy=%d",
                      x, xsize, y, ysize, binimagew, binimageh);
    LogLastError("KAVSO.CPP", "SetChipResolution", "the region does not fit the image at this binning");
    return KAVRIN_ERROR;
  }
  // A full-width region of 200 lines at 1x1 is taken as focus mode. 3x3 cannot match, as camxbin
  // is 2 there.
  if (x == 0 && xsize == ccdimagew && ysize == 200 && camxbin == 1 && camybin == 1) focusmodeon = 1;
  if (bin33mode) {
    wantedWidth = wanted_w;
    wantedHeight = wanted_h;
  }
  flagquit = 1;
  ccdreg.VericalSize = static_cast<uint16_t>(ysize);
  ccdreg.SKIP_TOP = static_cast<uint16_t>((onlyStartY + y) * camxbin);
  ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(binimageh - (y + ysize));
  // No lead rows are added in this form, so the frame is as tall as the region.
  chipoutputsizey = ysize;
  camy = ysize;
  OutputDebugPrintf(4,
                    "KAVRIN|KAVSO.CPP|SetChipResolution|SetChipResolution Chip Output Resolution x=%d y=%d xsize=%d "
                    "ysize=%d",
                    chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  // The row start in the frame is 0 because the camera has already skipped the rows above; the
  // caller's own x and y are passed on beside it as the current region.
  return KeepRegion(xstart, 0, x, y, xsize, ysize);
}

// A strip of 200 full-width lines at 1x1 around row 4 x y; `x` is not used. The strip is
// sent in whole 512 KiB packets like every other frame, so that the reader, laid out again
// at the next exposure start, takes it as one frame; the next bin-mode call restores the
// mode whatever it asks.
uint32_t KAVABASE::SetFocusSetting(void *handle, uint32_t, uint32_t y) {
  // A model without the strip reports success and nothing changes.
  if (!model.focus_strip) return KAVRIN_SUCCESS;
  constexpr uint32_t kStripWidth = 5120, kStripLines = 200;
  // Widened to 64 bits first, so a large y cannot wrap into the sensor's range.
  const uint64_t t = uint64_t{y} * 4;
  if (t <= 99) {
    ccdreg.SKIP_TOP = 0;
    ccdreg.SKIP_BOTTOM = 3132;
  } else if (t > 3032) {
    ccdreg.SKIP_TOP = 3132;
    ccdreg.SKIP_BOTTOM = 0;
  } else {
    // Centres the strip on row t: t = 1000 skips 900 rows and shows rows 900 to 1099. Below 100
    // the difference would be negative, which is why the first branch holds the start at 0.
    ccdreg.SKIP_TOP = static_cast<uint16_t>(t - 100);
    ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(3032 - t);
  }
  camxbin = camybin = 1;
  camx = kStripWidth;
  camy = kStripLines;
  ccdreg.HBIN = ccdreg.VBIN = 1;
  ccdreg.LineSize = kStripWidth;
  ccdreg.VericalSize = kStripLines;
  // The strip is 5120 x 200 x 2 = 2048000 bytes, which takes four packets.
  psize = kPacket;
  ccdreg.RegByte32 = 0;
  ccdreg.Speed = 1;
  ccdreg.RegByte46 = 25;
  ccdreg.ExtraPixels = 0;
  ccdreg.RegByte36 = 0;
  onlyStartX = onlyStartY = 0;
  onlySizeX = kStripWidth;
  onlySizeY = kStripLines;
  overScanStartX = 4984;
  overScanStartY = 8;
  overScanSizeX = overScanSizeY = 80;
  bin33mode = 0;
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kStripWidth;
  chipoutputsizey = kStripLines;
  SetRoi(0, 0, kStripWidth, kStripLines);
  focusmodeon = 1;
  // The frame size is new, so GetSingleFrame refuses to read until the next exposure start has
  // laid the reader out again.
  flagquit = 1;
  return SendRegisters(handle);
}

// ---------------------------------------------------------------------------
// Exposure and frame
// ---------------------------------------------------------------------------

uint32_t KAVABASE::SendRegisters(void *handle) { return kavccdregs::SendBlock(*this, handle); }

// Clears old data, sends the register block, lays out the reader if the geometry changed, and then
// starts the camera. With unchanged geometry the running reader is kept.
uint32_t KAVABASE::BeginSingleExposure(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|BeginSingleExposure|BeginSinleExposure");
  if (index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  CyDev &slot = cydev[index];
  // A half-received frame and queued ones belong to earlier exposures; left in place, they could
  // be delivered as the result of this one.
  RestartFrameAssembly(slot.live);
  slot.imagequeue.Clean();
  uint32_t ret = SendRegisters(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|BeginSingleExposure|psize=%d totalp=%d patchnumber=%d", psize,
                    totalp.load(), patchnumber);
  readp = 0;
  // The reader is laid out before the camera is told to start: the frame this start asks
  // for must not meet the previous layout (a new layout first completes what has arrived).
  if (flagquit == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|BeginSingleExposure|Start Aysnc Live Read");
    isReadoutData = 0;
    // The two calls report differently: InitAsyVAdeLive answers KAVRIN_SUCCESS when it worked,
    // BeginAsyVAdeLive answers 1. The length passed is the padded one, packet size times packet
    // count.
    if (InitAsyVAdeLive(handle, ccdreg.LineSize, ccdreg.VericalSize, static_cast<int32_t>(chipoutputbits),
                        static_cast<int32_t>(psize * totalp)) != KAVRIN_SUCCESS ||
        BeginAsyVAdeLive(handle) != 1) {
      // The layout stays stale, so the next start tries again.
      LogLastError("KAVABASE.CPP", "BeginSingleExposure", "the frame reader could not be started");
      return KAVRIN_ERROR;
    }
    {
      // The frame length is read back from the reader under its ring lock; GetSingleFrame later
      // accepts only frames of exactly this length.
      std::lock_guard<std::mutex> ring(LiveRingLock(index));
      readerframelen = static_cast<uint32_t>(std::max(slot.live.frameLen, 0));
    }
    liverunning = 1;
    // Cleared only after the reader has started, so a failure above leaves the flag at 1.
    flagquit = 0;
  }
  // An error from SendRegisters does not stop the start, but it is kept in `ret` and still makes
  // the answer a failure.
  ret |= beginVideo(handle);
  // Counted only once the reader runs: the count ends at `flagquit`.
  if (camtime > kCountFromMs) ThreadCountExposureTimeStart(handle);
  // Success is answered as KAVRIN_READ_DIRECTLY, so a caller must not test for KAVRIN_SUCCESS
  // alone.
  return ret == KAVRIN_SUCCESS ? KAVRIN_READ_DIRECTLY : ret;
}

void KAVABASE::ThreadCountExposureTimeStart(void *handle) {
  // The first lambda rearms countstop, which StopCountThread leaves at 1; without that a count
  // after a reconnect would end at once.
  StartExposureThread(
      handle, [this] { countstop = 0; }, [this, handle] { ThreadCountExposureTime(handle); }, "KAVABASE.CPP",
      "Thread created successfully...", "Can't create thread");
}

// Marks the slot as exposing for the exposure less 3 s; ends early at a cancel, a new
// layout or the disconnect.
void KAVABASE::ThreadCountExposureTime(void *handle) {
  // A 10 s exposure has camtime 10000, so the loop runs for 7000 ms and looks at its two stop
  // conditions about every 5 ms.
  const uint32_t index = kavrin_handle2index(handle);
  const double left = camtime - kCountFromMs;
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|ThreadCountExposureTime|leftexptime %f", left);
  const uint64_t start = kavtime::steady_ms();
  while (static_cast<double>(kavtime::steady_ms() - start) < left && flagquit != 1 && countstop == 0)
    kavtime::sleep_ms(kCountStepMs);
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|ThreadCountExposureTime|leftexptime %f", left);
  if (index != KAVRIN_NO_INDEX) cydev[index].isExpThreadRunning = 0;
}

// The flag must be set before the join, or the caller would wait out the rest of the count. Must
// not be called from the count thread, which would then join itself.
void KAVABASE::StopCountThread() {
  countstop = 1;
  if (exposurethread.joinable()) exposurethread.join();
}

// Sends the one-byte cancel command only. flagquit stays as it is, so the reader keeps its layout
// for the next exposure.
uint32_t KAVABASE::CancelExposing(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|CancelExposing|KAVABASE CancelExposing");
  uint8_t command = kCancelExposure;
  return iTXD_Ex(handle, &command, 1, intoutep);
}

uint32_t KAVABASE::CancelExposingAndReadout(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|CancelExposingAndReadout|KAVABASE CancelExposingAndReadout");
  // Set before the command goes out: it ends the count thread's loop, makes GetSingleFrame refuse
  // to read and has the next start lay out the reader again.
  flagquit = 1;
  isReadoutData = 0;
  uint8_t command = kCancelReadout;
  const uint32_t ret = iTXD_Ex(handle, &command, 1, intoutep);
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return ret;
  // The reader changes RawDataLen from its own side, so it is looked at under the ring lock, which
  // is released between polls to let the reader go on.
  auto partial = [index] {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    return cydev[index].live.RawDataLen > 0;
  };
  // Waits for a partly received frame to clear, for at most a second and only with a running
  // reader. Running out of time is not reported; the answer remains that of the command.
  const uint64_t start = kavtime::steady_ms();
  while (liverunning == 1 && partial() && kavtime::steady_ms() - start < kCancelWaitMs) kavtime::sleep_ms(1);
  // A frame the camera abandoned is not finished by the next one.
  RestartFrameAssembly(cydev[index].live);
  return ret;
}

// Live mode is not offered by this class: this method, StopLiveExposure and GetLiveFrame answer
// KAVRIN_ERROR and change nothing.
uint32_t KAVABASE::BeginLiveExposure(void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|BeginLiveExposure|BeginLiveExposure");
  return KAVRIN_ERROR;
}

uint32_t KAVABASE::StopLiveExposure(void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|StopLiveExposure|StopLiveExposure");
  return KAVRIN_ERROR;
}

uint32_t KAVABASE::GetLiveFrame(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetLiveFrame|GetLiveFrame");
  return KAVRIN_ERROR;
}

// The share of the unpadded frame received so far: for 5120 x 200 samples of 16 bits, 1024000 of
// 2048000 bytes is 50. An unknown handle counts as nothing received, and an empty frame gives 0
// instead of a division by zero.
double KAVABASE::GetReadingProgress(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  int64_t received = 0;
  if (index != KAVRIN_NO_INDEX) {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    received = std::max<int64_t>(cydev[index].live.RawDataLen, 0);
  }
  const double frame = static_cast<double>(chipoutputsizex) * chipoutputsizey * chipoutputbits / 8;
  readprogress = frame > 0 ? 100.0 * static_cast<double>(received) / frame : 0.0;
  return readprogress;
}

// The exits of GetSingleFrame after isReadoutData is set must pass through here; a flag left at 1
// would keep suppressing the cooler commands.
uint32_t KAVABASE::EndRead(uint32_t answer) {
  isReadoutData = 0;
  return answer;
}

// Swaps the bytes in place behind `skip` leading samples, then moves the image to the front of the
// buffer. The two ranges overlap, hence memmove. The buffer must hold skip + width x height
// samples.
void KAVABASE::ConvertDataBIN11(uint8_t *image, uint32_t width, uint32_t height, uint16_t skip) {
  const size_t samples = size_t{width} * height;
  SWIFT_MSBLSB16BITS(image + 2 * size_t{skip}, width, height);
  if (skip != 0) std::memmove(image, image + 2 * size_t{skip}, 2 * samples);
}

// The camera has already binned 2x2, so the samples need the same byte swap as at 1x1.
void KAVABASE::ConvertDataBIN22(uint8_t *image, uint32_t width, uint32_t height, uint16_t skip) {
  ConvertDataBIN11(image, width, height, skip);
}

// The camera bins 2 horizontally and 4 vertically: each output sample is the floor of the
// mean of a horizontal pair. Sample k is written at or before the pair it comes from.
void KAVABASE::ConvertDataBIN44(uint8_t *image, uint32_t width, uint32_t height, uint16_t skip) {
  const uint64_t pixels = uint64_t{width} * height;
  const uint8_t *in = image + 2 * size_t{skip};
  // The loop must run upwards, as output and input share the buffer. A pair of 1000 and 1003 gives
  // 1001.
  for (uint64_t k = 0; k < pixels; ++k) {
    const uint32_t mean = (Sent(in, 2 * k) + Sent(in, 2 * k + 1)) / 2;
    kavimage::StoreSample<uint16_t>(image, k, static_cast<uint16_t>(mean));
  }
}

// Fetches at most one frame and answers KAVRIN_ERROR when none of the right length is there, so
// the caller can ask again. Size, channels and depth are filled in before the checks and are set
// on failure too. `image` must hold two bytes per pixel even for 8-bit delivery, since the
// reduction happens in it.
uint32_t KAVABASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                  uint32_t *channels, uint8_t *image) {
  const uint32_t outw = bin33mode ? wantedWidth : roixsize, outh = bin33mode ? wantedHeight : roiysize;
  if (width) *width = outw;
  if (height) *height = outh;
  if (channels) *channels = camchannels;
  if (bits) *bits = cambits;
  if (image == nullptr || !rawarray || !roiarray)
    return CannotDeliverFrame("KAVABASE.CPP", "GetSingleFrame", "no frame buffer");
  // Either the settings changed since the last start or the reader is not running; what it holds
  // would not fit the present geometry.
  if (flagquit == 1 || liverunning != 1)
    return CannotDeliverFrame("KAVABASE.CPP", "GetSingleFrame", "no exposure was started with these settings");
  isReadoutData = 1;
  // The bytes the conversion will read. At 4x4 each output sample comes from two 16-bit samples,
  // so 1280 x 800 needs 4096000 bytes. Checked against the buffer here and against the received
  // length below.
  const uint64_t sampled = uint64_t{chipoutputsizex} * chipoutputsizey * (camxbin == 4 ? 4 : 2);
  if (sampled > rawarray_mem_len)
    return EndRead(CannotDeliverFrame("KAVABASE.CPP", "GetSingleFrame", "the frame does not fit the frame buffer"));
  std::memset(rawarray.get(), 0, uint64_t{chipoutputsizex} * chipoutputsizey * chipoutputbits / 8);
  const int32_t n = ReadAsyVAdeLiveFrame(handle, rawarray.get(), rawarray_mem_len, &frameflag);
  // A frame of another length comes from another layout and is not used. The short sleep, for
  // exposures of 10 ms and more, keeps a polling caller from spinning.
  if (n <= 0 || static_cast<uint32_t>(n) != readerframelen) {
    if (camtime >= 10) kavtime::sleep_ms(1);
    return EndRead(KAVRIN_ERROR);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetSingleFrame|SUCCESS TO GET AN IMAGE");
  // The region is checked against the frame before the conversion and the cut, as both work with
  // these numbers unchecked.
  if (sampled > static_cast<uint64_t>(n) || !Fits(roixstart, roixsize, chipoutputsizex) ||
      !Fits(roiystart, roiysize, chipoutputsizey))
    return EndRead(CannotDeliverFrame("KAVABASE.CPP", "GetSingleFrame", "the region lies outside the frame"));
  if (camxbin == 1 && camybin == 1)
    ConvertDataBIN11(rawarray.get(), chipoutputsizex, chipoutputsizey, ccdreg.ExtraPixels);
  else if (camxbin == 2 && camybin == 2)
    ConvertDataBIN22(rawarray.get(), chipoutputsizex, chipoutputsizey, ccdreg.ExtraPixels);
  else if (camxbin == 4 && camybin == 4)
    ConvertDataBIN44(rawarray.get(), chipoutputsizex, chipoutputsizey, ccdreg.ExtraPixels);
  // The cut has to follow the conversion, because roixstart and roiystart count in the host's
  // image, and at 4x4 that exists only once the pairs are averaged.
  KAVRINImageROI(rawarray.get(), chipoutputsizex, chipoutputsizey, 16, roiarray.get(), roixstart, roiystart,
                 roixsize, roiysize);
  if (bin33mode) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVABASE.CPP|GetSingleFrame|BIN22 TO 33: KAVImgResize(roixsize,roiysize,wantedWidth,"
                      "wantedHeight) %d %d %d %d",
                      roixsize, roiysize, wantedWidth, wantedHeight);
    // Goes straight from the region to the caller's buffer; the column table is not applied at
    // 3x3.
    KAVImgResize(roiarray.get(), 16, camchannels, roixsize, roiysize, image, wantedWidth, wantedHeight);
  } else {
    // The table's coordinates are those of the delivered region. A column running past the
    // region's last row is repaired down to it; KAVBadLineProc leaves alone every entry whose
    // columns or neighbours lie outside the region, or whose rows end before they start.
    for (uint32_t i = 0; i < std::min<uint32_t>(dfcnum, kDfcEntries); ++i)
      KAVBadLineProc(roiarray.get(), roixsize, roiysize, 16, dfcx[i], dfcystart[i], dfcwidth[i],
                     std::min<uint32_t>(dfcyend[i], roiysize), true);
    std::memcpy(image, roiarray.get(), size_t{roixsize} * roiysize * 2);
  }
  if (cambits == 8) {
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetSingleFrame|cambit=8. call RAW16 TO RAW 8 FUNCTION");
    // Uses the delivered size, which at 3x3 is the scaled one and not roixsize x roiysize.
    ImgProcess_RAW16_TO_RAW8(image, outw, outh);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetSingleFrame|cambit=16. Do Nothing");
  }
  return EndRead(KAVRIN_SUCCESS);
}

// ---------------------------------------------------------------------------
// Cooler: the camera regulates, the host sends a target or a power and reads back
// ---------------------------------------------------------------------------

uint32_t KAVABASE::AutoTempControl(void *handle, double target) {
  // The mode changes even if the command is held back below, and GetChipCoolPWM reads the power by
  // this flag.
  flagtempauto = 1;
  // Nothing is sent during a read-out, yet the answer is success. lasttargettemp stays as it was,
  // so a later call with the same target still sends it.
  if (isReadoutData == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|AutoTempControl|On Readout. Ignaore the temperature control");
    return KAVRIN_SUCCESS;
  }
  uint32_t ret = KAVRIN_SUCCESS;
  if (target != lasttargettemp) {
    const double mv = DegreeTomV(target);
    // The code is the camera's own signed reading of that voltage (what it reports back).
    const auto code = static_cast<uint16_t>(kavbase_detail::TruncClamp(mv / kMvPerStep, INT16_MIN, INT16_MAX));
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|AutoTempControl|mV %f", mv);
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|AutoTempControl|ttemp = %f, int val = %d\n", target, code);
    // The code goes out low byte first. At 1030 mV it is 1005, or 0x03ED, and the bytes are 0x02,
    // 0xED, 0x03. A negative code travels as two's complement.
    uint8_t command[3] = {kTargetCommand, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
    ret = sendInterrupt(handle, sizeof command, command);
    // A target the camera did not take is sent again at the next call.
    if (ret == KAVRIN_SUCCESS) lasttargettemp = target;
  }
  // Read into locals, so a failed read leaves the last known temperature and power in place.
  double t = 0, p = 0;
  if (GetTempAndPwm(handle, t, p) == KAVRIN_SUCCESS) {
    currentTEMP = t;
    currentPWM = p;
  }
  lastPWM = currentPWM;
  return ret;
}

uint32_t KAVABASE::SetChipCoolPWM(void *handle, double pwm) {
  pwm = std::clamp(pwm, 0.0, 255.0);
  flagtempauto = 0;
  if (isReadoutData == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|SetChipCoolPWM|On Readout. Ignaore the temperature control");
    return KAVRIN_SUCCESS;
  }
  // An unchanged power is not sent again. lastPWM starts at -100, which the clamp above never
  // yields, so the first call goes out.
  if (pwm == lastPWM) return KAVRIN_SUCCESS;
  // The byte drops the fraction, 25.5 being sent as 25, while lastPWM keeps the full value for the
  // comparison. After a failure lastPWM is unchanged and the same power is tried again.
  const uint32_t ret = setLUMAVFromInterrupt(handle, static_cast<uint8_t>(pwm), kFanOn);
  if (ret == KAVRIN_SUCCESS) lastPWM = pwm;
  return ret;
}

// When the read fails, the last known temperature is returned with no sign of the failure.
double KAVABASE::GetChipCoolTemp(void *handle) {
  double t = 0, p = 0;
  if (GetTempAndPwm(handle, t, p) == KAVRIN_SUCCESS) {
    currentTEMP = t;
    currentPWM = p;
  }
  OutputDebugPrintf(4,
                    "KAVRIN|KAVABASE.CPP|GetChipCoolTemp|currentPWM|currentpwm(sdk) %d sdk reformat(output) %d sdk "
                    "lastPWM(sdk) %d ",
                    static_cast<int>(currentPWM), static_cast<int>(flagtempauto == 1 ? (127 - currentPWM) * 2 + 1 : lastPWM),
                    static_cast<int>(lastPWM));
  return currentTEMP;
}

// Under regulation the camera reports its power inverted and halved: raw 127 is off,
// raw 0 full power.
double KAVABASE::GetChipCoolPWM() {
  double v;
  if (flagtempauto == 1) {
    // Turns the raw value into the 0 to 255 scale: raw 0 gives 255, raw 100 gives 55, and raw 127
    // gives 1, which the next line makes 0. Raw values above 127 would be negative and also become
    // 0.
    v = (127 - currentPWM) * 2 + 1;
    if (v <= 1) v = 0;
    if (v > 255) v = 255;
  } else {
    // In manual mode the power last set is reported, and it replaces the value read from the
    // camera.
    currentPWM = lastPWM;
    v = lastPWM;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetChipCoolPWM|currentPWM(sdk) %f,reformat(output) %f,lastpwm(sdk) %f",
                    currentPWM, v, lastPWM);
  return v;
}
