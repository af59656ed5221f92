/*
 * Drives cameras that are set up through the register block `ccdreg`, with a model sheet supplying
 * the geometry of each bin mode and the points where cameras differ. The bin-mode, region, focus
 * and exposure-time calls only fill `ccdreg` and the matching members; BeginSingleExposure then
 * starts the exposure from them. Bin and region calls meet in InitMode, which turns a region into
 * a read-out window in one of three ways, or in LoadComputedMode for binnings without a table
 * entry. The focus strip writes its own geometry and sets `focus_`, which a bin change or an
 * accepted region in a table mode clears.
 */
#include "cameras/kavold/kavoldnewreg.h"

#include <algorithm>
#include <limits>

#include "camera/kavbase_detail.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"

namespace {

// Each value is both the index into `model.modes` and the binning factor less one. InitMode relies
// on this when it writes mode + 1 to HBIN and VBIN, so the order cannot change.
constexpr size_t kMode11 = 0, kMode22 = 1, kMode33 = 2, kMode44 = 3;
constexpr uint32_t kFocusRows = 200;
constexpr uint32_t kMaxExposureMs = 0xFFFFFF;  // the block's exposure field is 24 bits
constexpr uint32_t kMaxRegisterFactor = 255;   // HBIN and VBIN are one byte each
constexpr uint32_t kFocusShortExposureMs = 30;
constexpr uint8_t kFilterWheelRequest = 0xC1;
constexpr uint8_t kWheelOrder = 0x5A;

// Bytes the camera sends for a window, rounded up to whole packets.
uint64_t WindowBytes(uint64_t line_size, uint64_t rows, uint32_t psize) {
  // A sheet without a packet size counts as 1024 bytes, which also avoids a division by zero.
  // Samples take two bytes: 1000 samples by 3 rows are 6000 bytes, rounded up to 6 packets, or
  // 6144 bytes. The 64-bit parameters keep the product from wrapping.
  const uint64_t packet = psize == 0 ? 1024 : psize;
  return (2 * line_size * rows + packet - 1) / packet * packet;
}

}  // namespace

KAVOLDNEWREG::KAVOLDNEWREG(const NewRegModel &m) : KAVOLDSTREAM(m.file, m.capabilities, m.ranges), model(m) {
  // Zero in the sheet means the length set by the base classes stays.
  if (model.intreadlength != 0) intreadlength = model.intreadlength;
  kavstartup::Apply(
      *this, {.usbep = 0x86, .cambits = 16, .chipoutputbits = 16, .camchannels = 1, .usbspeed = model.usbspeed,
              .chip = kavstartup::Chip{model.width, model.height, model.chip_w_mm, model.chip_h_mm, model.pixel_um},
              .camtime = 1000, .camtime_in_ms = model.exposure_in_ms, .camgain = 0, .camoffset = 140, .bin = 1,
              .pid = kavstartup::Pid{0.4, model.integral, 0}, .lastPWM = -100});
  // Without this flag the areas are first set by the first bin-mode, region or focus call.
  if (model.has_areas) {
    SetAreas(model.only, model.overscan);
  }
  SetFamilyRegisterDefaults();
}

KAVOLDNEWREG::~KAVOLDNEWREG() = default;

// The log entry names SetChipResolution whoever calls, so this helper suits the region call only.
uint32_t KAVOLDNEWREG::Refuse(const char *why) {
  LogLastError(model.file, "SetChipResolution", why);
  return KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// Set-up and settings
// ---------------------------------------------------------------------------

uint32_t KAVOLDNEWREG::InitChipRegs(void *handle) {
  if (model.init_trace) OutputDebugPrintf(4, "KAVRIN|%s|InitChipRegs|  InitChipRegs   START", model.file);
  uint32_t ret;
  // The first setter that fails ends the initialisation with its own code, leaving the earlier
  // settings applied. Binning comes last and also resets the region to the whole frame of the
  // mode.
  if ((ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  // camtime is re-applied unchanged, whichever unit the model keeps it in.
  if ((ret = SetChipExposeTime(handle, ExposureUs())) != 0) return ret;
  if ((ret = SetChipGain(handle, camgain)) != 0) return ret;
  if ((ret = SetChipOffset(handle, camoffset)) != 0) return ret;
  if ((ret = SetChipBinMode(handle, camxbin, camybin)) != 0) return ret;
  double mv = 0;
  // A failed temperature read keeps the old `currentTEMP` and does not fail the initialisation.
  if (ReadCoolerMv(handle, &mv)) currentTEMP = mVToDegree(mv);
  if (!model.init_wheel) return KAVRIN_SUCCESS;
  // Slots are sent as characters counted from '0', so '0' is filter #1. The result is not looked
  // at: initialisation succeeds whether or not the order went out.
  char slot[] = "0";
  SendOrder2CFW(handle, slot, 1);
  OutputDebugPrintf(4, "KAVRIN|%s|InitChipRegs|Set CFW to default position (filter #1)", model.file);
  if (model.init_trace) OutputDebugPrintf(4, "KAVRIN|%s|InitChipRegs|  InitChipRegs   END", model.file);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDNEWREG::SetChipExposeTime(void *, double exposure_us) {
  // `camtime` keeps the requested time in the model's unit, without the limit applied to the
  // register. The register holds whole milliseconds, so 2500 us becomes 2, and the ceiling of
  // 16777215 ms is about 4.6 hours.
  camtime = camtime_in_ms ? exposure_us / 1000 : exposure_us;
  ccdreg.Exptime = static_cast<uint32_t>(kavbase_detail::TruncClamp(exposure_us / 1000, 0, kMaxExposureMs));
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDNEWREG::SetChipBitsMode(void *, uint32_t bits) {
  // No depth is refused: anything other than 8 selects 16 bits.
  cambits = bits == 8 ? 8 : 16;
  if (model.bits_log) OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitMode|cambit=%d", model.file, cambits);
  return KAVRIN_SUCCESS;
}

// The largest frame any window of any mode sends; the base's length covers more.
uint32_t KAVOLDNEWREG::GetChipMemoryLength() {
  uint64_t length = KAVBASE::GetChipMemoryLength();
  for (const NewRegMode &m : model.modes) {
    // In this layout the camera sends y + full_height rows. The region check keeps y below
    // full_height, so twice the height covers the largest window.
    const uint64_t rows = model.rows == NewRegRows::kFullFromTop ? 2 * uint64_t{m.full_height} : m.full_height;
    length = std::max(length, WindowBytes(m.line_size, rows, m.psize));
  }
  // The focus strip has its own packet size, so its rounding can differ from that of the 1x1 mode.
  length = std::max(length, WindowBytes(model.width, kFocusRows, model.focus.psize));
  return static_cast<uint32_t>(std::min<uint64_t>(length, std::numeric_limits<uint32_t>::max()));
}

// ---------------------------------------------------------------------------
// Binning, region and focus strip
// ---------------------------------------------------------------------------

size_t KAVOLDNEWREG::CurrentMode() const {
  // Equal factors from 1 to 4 have a table entry, so 3x3 gives index 2. A pair such as 2x1 is a
  // computed mode where the model bins freely, and otherwise counts as 4x4.
  if (camxbin == camybin && camxbin >= 1 && camxbin <= 4) return camxbin - 1;
  return model.free_binning ? kComputed : kMode44;
}

// The window of a mode: `x`, `y` are where the region lies in the rows the camera reads.
uint32_t KAVOLDNEWREG::InitMode(size_t mode, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // `mode` must be one of the four table modes; kComputed has no entry here and goes through
  // LoadComputedMode. Nothing is checked against the image, so callers validate the region first.
  const NewRegMode &m = model.modes[mode];
  const auto factor = static_cast<uint8_t>(mode + 1);
  ccdreg.HBIN = ccdreg.VBIN = factor;
  ccdreg.LineSize = m.line_size;
  camx = m.line_size;
  psize = m.psize;
  camxbin = camybin = factor;
  // Models with `bin_prelude` get these registers from SetChipBinMode instead. On those, a region
  // call after a focus strip leaves the strip's values in them until the next bin change.
  if (!model.bin_prelude) {
    ccdreg.RegByte32 = 1;
    ccdreg.RegWord19 = 1;
    ccdreg.RegByte46 = 30;
  }
  SetAreas(m.only, m.overscan);
  roixstart = x;
  roixsize = xsize;
  switch (model.rows) {
    case NewRegRows::kSkipAround: {
      // Rows above, the region's rows, rows below: never more than the mode's rows.
      camy = m.full_height;
      // With full_height 1000 and skip_height 1010, a region of 200 rows at y 300 skips 300 above
      // and 510 below. At y 900 the top is pulled back to 800, leaving 10 below. Limiting `rows`
      // first keeps the unsigned subtraction for `top` from wrapping.
      const uint32_t rows = std::min<uint32_t>(ysize, m.full_height);
      const uint32_t top = std::min<uint32_t>(y, m.full_height - rows);
      ccdreg.SKIP_TOP = static_cast<uint16_t>(top);
      ccdreg.VericalSize = static_cast<uint16_t>(rows);
      ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(m.skip_height > top + rows ? m.skip_height - top - rows : 0);
      // The camera has already skipped the rows above, so the region starts at row 0 of the frame.
      // Columns are not skipped, which is why `roixstart` still carries x.
      roiystart = 0;
      roiysize = rows;
      chipoutputx = chipoutputy = 0;
      chipoutputsizex = ccdreg.LineSize;
      chipoutputsizey = rows;
      break;
    }
    case NewRegRows::kToRegionBottom:
      // Nothing is skipped here: the camera reads from the first row to the region's last, and the
      // rows above are cut by `roiystart`. A region of 200 rows at y 300 reads 500 rows.
      if (!model.bin_prelude) ccdreg.SKIP_TOP = ccdreg.SKIP_BOTTOM = 0;
      ccdreg.VericalSize = static_cast<uint16_t>(y + ysize);
      camy = y + ysize;
      roiystart = y;
      roiysize = ysize;
      break;
    case NewRegRows::kFullFromTop:
      // The window grows with y and the region is always the mode's full height; `ysize` plays no
      // part. With full_height 1000 and y 100, 1100 rows are read and the region starts at row
      // 100.
      ccdreg.VericalSize = static_cast<uint16_t>(y + m.full_height);
      camy = y + m.full_height;
      roiystart = y;
      roiysize = m.full_height;
      break;
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDNEWREG::InitBIN11Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return InitMode(kMode11, x, y, xsize, ysize);
}
uint32_t KAVOLDNEWREG::InitBIN22Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return InitMode(kMode22, x, y, xsize, ysize);
}
uint32_t KAVOLDNEWREG::InitBIN33Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return InitMode(kMode33, x, y, xsize, ysize);
}
uint32_t KAVOLDNEWREG::InitBIN44Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return InitMode(kMode44, x, y, xsize, ysize);
}

// A pair the camera has no mode for: the camera bins by the pair itself and sends the
// whole binned sensor.
void KAVOLDNEWREG::LoadComputedMode(uint32_t xbin, uint32_t ybin) {
  ccdreg.HBIN = static_cast<uint8_t>(xbin);
  ccdreg.VBIN = static_cast<uint8_t>(ybin);
  // Integer division drops the columns and rows that do not fill a bin: 3000 columns binned by 7
  // give 428. Both factors must be non-zero, which SetChipBinMode ensures.
  camx = model.width / xbin;
  camy = model.height / ybin;
  ccdreg.LineSize = static_cast<uint16_t>(camx);
  ccdreg.VericalSize = static_cast<uint16_t>(camy);
  // Ten bytes per column make a packet of exactly five lines of 16-bit samples.
  psize = 10 * camx;
  camxbin = xbin;
  camybin = ybin;
  SetRoi(0, 0, camx, camy);
  SetAreas({15, 12, 20, 2650}, {2, 3, 7, camy});
}

// The bin-mode call also ends the focus strip. It gives the whole frame of the mode as
// read-out window and region, so that an exposure before the next region call reads a
// frame of this mode rather than the window of another.
uint32_t KAVOLDNEWREG::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  // Without free binning, a pair that has no table entry falls back to 4x4 without an error, so
  // 2x1 or 5x5 both give 4x4.
  size_t mode = kMode44;
  if (xbin == ybin && xbin >= 1 && xbin <= 4) {
    mode = xbin - 1;
  } else if (model.free_binning) {
    // The factors divide the sensor and go to the camera as one byte each.
    if (xbin == 0 || ybin == 0 || xbin > kMaxRegisterFactor || ybin > kMaxRegisterFactor) {
      LogLastError(model.file, "SetChipBinMode", "binning factors must lie in 1..255");
      return KAVRIN_ERROR;
    }
    mode = kComputed;
  }
  // This runs after the refusal above, so a refused pair leaves the register block untouched.
  if (model.bin_prelude) {
    ccdreg.RegByte32 = 1;
    ccdreg.RegByte46 = 30;
    ccdreg.ExtraPixels = 0;
    ccdreg.SKIP_TOP = ccdreg.SKIP_BOTTOM = 0;
  }
  focus_ = false;
  if (mode == kComputed) {
    LoadComputedMode(xbin, ybin);
  } else {
    const NewRegMode &m = model.modes[mode];
    InitMode(mode, 0, 0, m.line_size, m.full_height);
  }
  // `roixsize` and `roiysize` were set by the branch just taken, so this has to follow it.
  KeepCurrentRegion(0, 0, roixsize, roiysize);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDNEWREG::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  const bool skip = model.rows == NewRegRows::kSkipAround;
  if (skip) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|Begin|x y xsize ysize %d %d %d %d", model.file,
                      static_cast<int>(x), static_cast<int>(y), static_cast<int>(xsize), static_cast<int>(ysize));
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|Begin|ccdreg.LineSize,VericalSize,SKIP_TOP,SKIP_BOTTOM %d %d %d %d",
                      model.file, ccdreg.LineSize, ccdreg.VericalSize, ccdreg.SKIP_TOP, ccdreg.SKIP_BOTTOM);
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|Begin|ccdreg.HBIN VBIN %d %d", model.file, ccdreg.HBIN,
                      ccdreg.VBIN);
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|Begin|camx,camy,camxbin,camybin %d %d %d %d", model.file,
                      static_cast<int>(camx), static_cast<int>(camy), static_cast<int>(camxbin),
                      static_cast<int>(camybin));
  }
  if (xsize == 0 || ysize == 0) return Refuse("the region is empty");
  // The sum is taken in 64 bits: x 4294967295 with xsize 2 would wrap to 1 in 32 bits and pass the
  // check.
  const uint64_t right = uint64_t{x} + xsize;
  const size_t mode = CurrentMode();
  if (mode == kComputed) {
    // The computed modes always send the whole binned sensor.
    if (right > camx || uint64_t{y} + ysize > camy) return Refuse("the region does not fit the image");
    // The request is only checked for fit; the region then becomes the whole binned image again.
    // `focus_` needs no clearing, because a focus strip sets 1x1, which is a table mode.
    LoadComputedMode(camxbin, camybin);
    return KAVRIN_SUCCESS;
  }
  const NewRegMode &m = model.modes[mode];
  uint64_t bottom_limit = camy;
  if (model.rows == NewRegRows::kFullFromTop && !focus_) bottom_limit = m.full_height;  // camy grows with y
  if (right > camx || uint64_t{y} + ysize > bottom_limit) return Refuse("the region does not fit the image");

  uint32_t wx = x, wy = y;
  if (skip && overScanRemove) {
    // The region counts from the effective area: the columns are cut further right and
    // the camera skips more rows above, the window staying inside the mode's rows.
    wx = x + m.only.x;
    wy = y + m.only.y;
    // The earlier check used the unshifted x, so the width is tested again after the shift: x 100
    // with an effective area at column 20 cuts from 120. Rows need no second test, because
    // InitMode limits the top skip.
    if (uint64_t{wx} + xsize > m.line_size) return Refuse("the region does not fit the image");
  }
  const uint64_t rows = model.rows == NewRegRows::kFullFromTop ? m.full_height : ysize;
  // With skipping, only the region's rows are transferred; the other layouts also send every row
  // above it. The size is tested before InitMode, so a refused region changes no register.
  const uint64_t window_rows = model.rows == NewRegRows::kSkipAround ? rows : uint64_t{wy} + rows;
  if (WindowBytes(m.line_size, window_rows, m.psize) > GetChipMemoryLength())
    return Refuse("the region does not fit the frame buffer");
  InitMode(mode, wx, wy, xsize, ysize);
  focus_ = false;
  // InitMode received the shifted window, while this call gets the caller's own coordinates.
  KeepCurrentRegion(x, y, xsize, ysize);
  if (skip)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|END|ccdreg.LineSize,VericalSize,SKIP_TOP,SKIP_BOTTOM %d %d %d %d",
                      model.file, ccdreg.LineSize, ccdreg.VericalSize, ccdreg.SKIP_TOP, ccdreg.SKIP_BOTTOM);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDNEWREG::SetFocusSetting(void *, uint32_t, uint32_t y) {
  const NewRegFocus &f = model.focus;
  // Wide enough that no row wraps the position round.
  const int64_t top = 4 * int64_t{y} - 100;
  // `y` counts in steps of four sensor rows, and the strip is centred on 4 * y: y 500 skips 1900
  // rows and reads 1900 to 2099. In all three branches the two skips add up to `rows_below`; y 20
  // gives -20 and puts the strip at the top.
  if (top < 0) {
    ccdreg.SKIP_TOP = 0;
    ccdreg.SKIP_BOTTOM = f.rows_below;
  } else if (top > f.rows_below) {
    ccdreg.SKIP_TOP = f.rows_below;
    ccdreg.SKIP_BOTTOM = 0;
  } else {
    ccdreg.SKIP_TOP = static_cast<uint16_t>(top);
    ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(f.rows_below - top);
  }
  focus_ = true;
  // The strip is read at 1x1 whatever binning was set before, and that binning is not restored
  // afterwards.
  camxbin = camybin = 1;
  ccdreg.HBIN = ccdreg.VBIN = 1;
  camx = model.width;
  camy = kFocusRows;
  ccdreg.LineSize = static_cast<uint16_t>(camx);
  ccdreg.VericalSize = kFocusRows;
  ccdreg.RegByte32 = 0;
  ccdreg.Speed = 1;
  psize = f.psize;
  SetRoi(0, 0, camx, camy);
  if (f.strip_word19) {
    ccdreg.RegByte46 = 25;
    ccdreg.RegWord19 = 0;
  } else {
    ccdreg.RegByte46 = 0;
    ccdreg.ExtraPixels = 0;
    // These cameras take 30 ms of the strip's exposure themselves.
    if (ccdreg.Exptime <= kFocusShortExposureMs) {
      ccdreg.RegByte36 = 1;
    } else {
      ccdreg.RegByte36 = 0;
      ccdreg.Exptime -= kFocusShortExposureMs;
    }
  }
  SetAreas(f.only, f.overscan);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Exposure and accessories
// ---------------------------------------------------------------------------

uint32_t KAVOLDNEWREG::BeginSingleExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|%s|BeginSingleExposure|START", model.file);
  const uint32_t ret = StartExposure(handle, BlockForm::kNew);
  OutputDebugPrintf(4, "KAVRIN|%s|BeginSingleExposure| END %d", model.file, static_cast<int>(ret));
  return ret;
}

// Answers without asking the camera, whatever the sheet says about the wheel.
uint32_t KAVOLDNEWREG::IsCFWPlugged(void *) { return KAVRIN_SUCCESS; }

uint32_t KAVOLDNEWREG::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  if (!model.wheel_order) return KAVOLDBASE::SendOrder2CFW(handle, order, length);
  if (order == nullptr || length != 1) return KAVRIN_ERROR;
  // The wheel takes the slot as a number: the character '3' is sent as the bytes 0x5A and 3.
  uint8_t cmd[2] = {kWheelOrder, static_cast<uint8_t>(order[0] - '0')};
  const uint32_t ret = vendTXD(handle, kFilterWheelRequest, cmd, sizeof cmd);
  OutputDebugPrintf(4, "KAVRIN|%s|SendOrder2CFW|order %c ret %d", model.file, order[0], static_cast<int>(ret));
  if (ret != KAVRIN_SUCCESS) return ret;
  // Reached only after a successful send, so a failed order leaves the recorded slots and time
  // alone. The current slot must be copied to the previous one before it is overwritten.
  lastcfwordertime = QGetTimerMS();
  prefilterWheelOrder = curfilterWheelOrder;
  curfilterWheelOrder = order[0];
  return ret;
}
