#include "cameras/gom/kavgrivgomcoolbase.h"

#include <algorithm>
#include <iterator>

#include "cameras/gom/gomsensor.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavgrivfpga.h"

namespace fpga = kavgrivfpga;

namespace {

constexpr const char *kFile = "KAVGRIVGOMCOOLBASE.CPP";

constexpr double kShortestExposureUs = 40;
// From one second on the lines are longer and the amplifier glow is controlled.
constexpr double kLongExposureUs = 1000000;
constexpr uint32_t kLongLineMore = 2400;
constexpr int32_t kShsMargin = 0;
constexpr uint32_t kAmpGlowEndBefore = 10;  // lines before the frame end

// FPGA registers of this camera's timing.
constexpr uint16_t kTimingEnable = 11;  // 1 at every exposure setting; also the wIndex of 0xF0 and 0xF1
constexpr uint16_t kLongExposureValue = 1;
constexpr uint8_t kAmpGlowRequest = 0xF1;

}  // namespace

constexpr kavscheme::Controls kGomCoolControls{
    .ranges = kavgom::kRanges, .more_ranges = kavgom::kCooledRanges, .apply = kavgom::kApply, .field_log = true};

// The family's row of the USB3 scheme (its cooled side).
constexpr kavscheme::Row kGomCoolRow{
    .log = {kFile, "kavgrivgomcoolbase.cpp"},
    .defaults = kavgom::kDefaults,
    .focus_log = kavgom::kFocusLog,
    .ddr_queries = true,
    .controls = &kGomCoolControls,
};

KAVGRIVGOMCOOLBASE::KAVGRIVGOMCOOLBASE() : KAVGRIVDDRCOOLBASE(kGomCoolRow) {
  SetOffer({.every = kavgriv::kCooledGuidedCmos | kavcontrols::kColourModel}, "KAVGOMC.CPP");
  kavgom::Construct(*this);
  ccdchipw = 10.78;  // the body's own figures, not the pixel grid's
  ccdchiph = 9.5;
  camddr = 1;
  vmax_ref = kavgom::kStartVmaxRef;
  patchvposition = 2 * vmax_ref - 100;
}

KAVGRIVGOMCOOLBASE::~KAVGRIVGOMCOOLBASE() = default;



uint32_t KAVGRIVGOMCOOLBASE::SetChipExposeTime(void *handle, double exposure_us) {
  Trace("SetChipExposeTime", "SetChipExposeTime");
  camtime = std::max(exposure_us, kShortestExposureUs);
  isexposureupdate = 1;
  Trace("SetChipExposeTime", "SetChipExposureTime=%f", camtime);

  WriteFPGA(handle, fpga::kDDREnable, camddr);
  pixelperiod = kavgom::kPixelPeriodUs;
  WriteFPGA(handle, kTimingEnable, 1);

  const bool superspeed = is_superspeed == 1;
  const bool long_exposure = camtime >= kLongExposureUs;
  hmax_ref = kavgom::HmaxRef(superspeed, cambits);
  uint32_t line = kavgom::LineLength(hmax_ref, superspeed, usbtraffic);
  if (long_exposure) line += kLongLineMore;
  const kavgom::Timing t = kavgom::FrameTiming(camtime, line, vmax_ref, kShsMargin, superspeed, cambits, kFile);
  hmax = t.hmax;
  vmax = t.vmax;
  // Only beyond the sensor's frame limit: the camera stretches the exposure itself.
  const bool ampv_on = camampv == 0 || camampv == 1;
  if (t.limited) {
    kavgom::SendLongExposure(*this, handle, kLongExposureValue, kTimingEnable, vmax);
    uint8_t data = ampv_on ? 1 : 0;
    vendTXD_Ex(handle, kAmpGlowRequest, kLongExposureValue, kTimingEnable, &data, 1);
  }
  Trace("SetChipExposeTime", "hmax %x vmax %x shs %x", hmax, vmax, t.shs);
  Trace("SetChipExposeTime", "hmax=%x,vmax=%x,shs=%x", hmax, vmax, t.shs);

  if (streammode == 1) WriteLiveRunTiming(handle);

  // The amplifier glow is held down over the frame of a long exposure.
  uint8_t glow = 0;
  if (long_exposure) {
    SetAMPVStartPosition(handle, vmax_ref);
    SetAMPVEndPosition(handle, vmax - kAmpGlowEndBefore);
    glow = ampv_on ? 1 : 0;
  }
  AMPVControl(handle, glow);
  kavgom::SendTiming(*this, handle, t, glow);
  kavgom::SendGainOffset(*this, handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOMCOOLBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return kavgom::ApplyWindow(*this, handle, kFile, x, y, xsize, ysize, vmax_ref, hmax_ref, false);
}

uint32_t KAVGRIVGOMCOOLBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  return kavgom::ApplyBits(*this, handle, kFile, bits);
}

uint32_t KAVGRIVGOMCOOLBASE::GetChipMemoryLength() {
  return kavgom::MemoryLength(KAVGRIVDDRCOOLBASE::GetChipMemoryLength());
}
