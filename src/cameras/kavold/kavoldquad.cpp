/*
 * Turns bin, region and focus requests into register values and image geometry, and later rebuilds
 * the received stream into an image. The bin, region, focus and exposure setters only store: their
 * values wait in ccdreg, psize, camx and camy until BeginSingleExposure sends the block and fixes
 * them in a plan. Once the base class has read the frame it calls Reorder, which picks the
 * conversion from that plan, not from the members. Set the bin mode before the region, because
 * SetChipResolution tests against the camx and camy it leaves.
 */
#include "cameras/kavold/kavoldquad.h"

#include <algorithm>

#include "camera/kavbase_detail.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"

namespace {

constexpr size_t kMode11 = 0, kMode22 = 1, kMode44 = 2;
constexpr uint32_t kFocusRows = 200;  // of the strip's image
constexpr uint16_t kFocusSensorRows = 100;
constexpr uint32_t kMaxExposureMs = 0xFFFFFF;

constexpr kavcontrols::ControlSet kCapabilities =
    kOldCcdCooled | kavcontrols::ControlSet{CAM_IGNOREOVERSCAN_INTERFACE, CAM_IS_COLOR};
// The family's ranges without the trigger mode (the last row).
constexpr std::span<const OldCcdRange> kRanges{kOldCcdRanges, std::size(kOldCcdRanges) - 1};

}  // namespace

KAVOLDQUAD::KAVOLDQUAD(const QuadModel &m) : KAVOLDSTREAM(m.file, kCapabilities, kRanges), model(m) {
  kavstartup::Apply(*this, {.usbep = 0x82, .cambits = 16, .chipoutputbits = 16, .camchannels = 1, .usbspeed = 0,
                            .chip = kavstartup::ChipOf(model.width, model.height, 0, 0, model.pixel_um),
                            .camtime = 1000, .camgain = 0, .camoffset = 140, .debayerformat = 3,
                            .pid = kavstartup::Pid{0.4, 25, 0}, .lastPWM = -100});
  flagtempauto = 0;
  SetFamilyRegisterDefaults();
  // Written after the family defaults so that they cannot replace the model's value;
  // SetChipBinMode later writes 30 here and SetFocusSetting 25.
  ccdreg.RegByte46 = model.reg46;
}

KAVOLDQUAD::~KAVOLDQUAD() = default;

uint32_t KAVOLDQUAD::InitChipRegs(void *handle) {
  uint32_t ret;
  if ((ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  if ((ret = SetChipExposeTime(handle, camtime)) != 0) return ret;
  if ((ret = SetChipGain(handle, camgain)) != 0) return ret;
  if ((ret = SetChipOffset(handle, camoffset)) != 0) return ret;
  // Tested against the mode that camxbin and camybin name. The SetChipBinMode call after it
  // replaces this region with the mode's whole image.
  if ((ret = SetChipResolution(handle, 0, 0, camx, camy)) != 0) return ret;
  if ((ret = SetChipBinMode(handle, camxbin, camybin)) != 0) return ret;
  double mv = 0;
  if (ReadCoolerMv(handle, &mv)) currentTEMP = mVToDegree(mv);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDQUAD::SetChipExposeTime(void *, double exposure_us) {
  camtime = exposure_us;
  // Milliseconds, held to 24 bits: 2,500,000 us gives 2500, and the ceiling of 16,777,215 ms is
  // about 4.66 hours. camtime keeps the request unclamped.
  ccdreg.Exptime = static_cast<uint32_t>(kavbase_detail::TruncClamp(exposure_us / 1000, 0, kMaxExposureMs));
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDQUAD::SetChipBitsMode(void *, uint32_t bits) {
  // Any depth but 8 counts as 16. The camera's samples stay 16-bit either way; GetSingleFrame
  // narrows them at the end.
  cambits = bits == 8 ? 8 : 16;
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitMode|cambit=%d", model.file, cambits);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDQUAD::IsChipHasFunction(CONTROL_ID id) {
  if (id == CAM_COLOR) return model.bayer_answer;
  return KAVOLDSTREAM::IsChipHasFunction(id);
}

uint32_t KAVOLDQUAD::GetLiveFrame(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) {
  LogLastError(model.file, "GetLiveFrame", "function not implemented");
  return KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// Binning, region and focus strip
// ---------------------------------------------------------------------------

size_t KAVOLDQUAD::ModeOf(uint32_t xbin, uint32_t ybin) const {
  // The focus strip's pair, 1 x 99, falls through to 4x4, so a region call made in the strip lands
  // in that mode.
  if (xbin == 1 && ybin == 1) return kMode11;
  if (xbin == 2 && ybin == 2) return kMode22;
  return kMode44;
}

void KAVOLDQUAD::LoadRegisters(const QuadMode &m) {
  // Stays 1 whatever the factor, since the host combines the columns in ConvertMode. camxbin and
  // camybin still carry the full factor, because the re-order and the next region call choose the
  // mode by them.
  ccdreg.HBIN = 1;
  ccdreg.VBIN = static_cast<uint8_t>(m.bin);
  ccdreg.LineSize = m.line_size;
  ccdreg.VericalSize = m.vertical_size;
  ccdreg.ExtraPixels = m.extra_pixels;
  psize = m.psize;
  camxbin = camybin = m.bin;
  camx = m.camx;
  camy = m.camy;
}

// The applied mode's registers and factors go in at once, so that a frame taken before the
// next region call is a frame of this mode, taken apart as one.
uint32_t KAVOLDQUAD::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  // Takes back what SetFocusSetting may have left: RegByte32 at 0, RegByte46 at 25 and the row
  // skips.
  ccdreg.RegByte32 = 1;
  ccdreg.RegByte46 = 30;
  ccdreg.ExtraPixels = 0;
  ccdreg.SKIP_TOP = ccdreg.SKIP_BOTTOM = 0;
  const QuadMode &m = model.modes[ModeOf(xbin, ybin)];
  LoadRegisters(m);
  SetAreas(m.only, m.overscan);
  KeepRegion(0, 0, 0, 0, camx, camy);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDQUAD::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|x y xsize ysize %d %d %d %d", model.file, static_cast<int>(x),
                    static_cast<int>(y), static_cast<int>(xsize), static_cast<int>(ysize));
  const QuadMode &m = model.modes[ModeOf(camxbin, camybin)];
  // Tested where the caller sees it (the strip while focusing) and, shifted to the
  // effective area where asked, on the image the mode delivers.
  const uint64_t sx = uint64_t{x} + (overScanRemove ? onlyStartX : 0);
  const uint64_t sy = uint64_t{y} + (overScanRemove ? onlyStartY : 0);
  // The sums are 64-bit, so an x near the top of uint32_t cannot wrap past the test. After the
  // focus strip camx is the strip's width while m is the 4x4 mode, and the region must fit both. A
  // refusal leaves registers and region as they were.
  if (xsize == 0 || ysize == 0 || uint64_t{x} + xsize > camx || uint64_t{y} + ysize > camy || sx + xsize > m.camx ||
      sy + ysize > m.camy) {
    LogLastError(model.file, "SetChipResolution", "the region does not fit the image");
    return KAVRIN_ERROR;
  }
  // The caller's region without the overscan shift, scaled by the factors in force before
  // LoadRegisters: at 2x2, x 100 and xsize 50 become 200 and 100.
  unbinningx = x * camxbin;
  unbinningy = y * camybin;
  unbinningxsize = xsize * camxbin;
  unbinningysize = ysize * camybin;
  LoadRegisters(m);
  return KeepRegion(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), x, y, xsize, ysize);
}

uint32_t KAVOLDQUAD::SetFocusSetting(void *, uint32_t, uint32_t y) {
  const QuadFocus &f = model.focus;
  // In each branch the two skips add up to rows_below, so the number of rows left to read does not
  // depend on y. A centre row of 500 within the limits skips 450 rows above and rows_below - 450
  // below. last_centre may be at most rows_below + 50, or that subtraction wraps.
  if (y <= 49) {
    ccdreg.SKIP_TOP = 0;
    ccdreg.SKIP_BOTTOM = f.rows_below;
  } else if (y > f.last_centre) {
    ccdreg.SKIP_TOP = f.rows_below;
    ccdreg.SKIP_BOTTOM = 0;
  } else {
    ccdreg.SKIP_TOP = static_cast<uint16_t>(y - 50);
    ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(f.rows_below - ccdreg.SKIP_TOP);
  }
  camxbin = 1;
  // A marker rather than a scale of the image: together with camxbin 1 it lets Reorder recognise
  // the strip from the plan.
  camybin = kFocusBin;
  ccdreg.HBIN = 1;
  ccdreg.VBIN = kFocusBin;
  ccdreg.LineSize = f.line_size;
  ccdreg.VericalSize = kFocusSensorRows;
  camx = f.width;
  camy = kFocusRows;
  psize = f.psize;
  ccdreg.RegByte32 = 0;
  ccdreg.Speed = 1;
  ccdreg.RegByte46 = 25;
  ccdreg.ExtraPixels = 0;
  SetAreas({0, 0, camx, kFocusRows}, f.overscan);
  SetRoi(0, 0, camx, kFocusRows);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Exposure and re-order
// ---------------------------------------------------------------------------

uint32_t KAVOLDQUAD::BeginSingleExposure(void *handle) { return StartExposure(handle, BlockForm::kOld); }

// The region is cut from the rebuilt image, so its size replaces the default's line and row counts
// from the registers.
void KAVOLDQUAD::PlanImage(OldStreamPlan &plan) const {
  plan.camx = camx;
  plan.camy = camy;
}

bool KAVOLDQUAD::ConvertMode(size_t mode, uint8_t *raw, uint16_t extra, uint64_t length) {
  const QuadMode &m = model.modes[mode];
  if (!m.deinterleave(raw, extra, length)) return false;
  if (mode == kMode11) return kavquad::AssembleQuadrants(raw, length, m.width, m.rows, m.height, m.quadrants);
  return kavquad::CombineHalves(raw, length, m.width, m.rows, m.height, m.left, m.right, mode == kMode44);
}

bool KAVOLDQUAD::ConvertDataFocus(uint8_t *raw, uint16_t extra, uint64_t length) {
  const QuadFocus &f = model.focus;
  return kavquad::Deinterleave(raw, extra, length, f.pairs, f.width, f.rows, model.layout);
}

bool KAVOLDQUAD::Reorder(const OldStreamPlan &plan, uint8_t *raw, uint64_t length) {
  // Must precede the equal-factor test, which would refuse 1 x 99. A pair such as 3x3 is refused
  // below, since ModeOf would take it for 4x4.
  if (plan.xbin == 1 && plan.ybin == kFocusBin) return ConvertDataFocus(raw, plan.extra, length);
  if (plan.xbin != plan.ybin || (plan.xbin != 1 && plan.xbin != 2 && plan.xbin != 4)) return false;
  return ConvertMode(ModeOf(plan.xbin, plan.ybin), raw, plan.extra, length);
}

void KAVOLDQUAD::ConvertDataBIN11(uint8_t *image, uint32_t, uint32_t, uint16_t extra) {
  ConvertMode(kMode11, image, extra, GetChipMemoryLength());
}
void KAVOLDQUAD::ConvertDataBIN22(uint8_t *image, uint32_t, uint32_t, uint16_t extra) {
  ConvertMode(kMode22, image, extra, GetChipMemoryLength());
}
void KAVOLDQUAD::ConvertDataBIN44(uint8_t *image, uint32_t, uint32_t, uint16_t extra) {
  ConvertMode(kMode44, image, extra, GetChipMemoryLength());
}
