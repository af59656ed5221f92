// KAVGRIVGULCOOLBASE: the cooled GUL-sensor cameras (see the header).
#include "cameras/gul/kavgrivgulcoolbase.h"

#include <algorithm>

#include "camera/kavbase_detail.h"
#include "cameras/gul/kavgrivgul_sensor.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavgrivfpga.h"

namespace gul = kavgrivgul;
namespace fpga = kavgrivfpga;

namespace {

constexpr const char *kFile = "KAVGRIVGULCOOLBASE.CPP";
constexpr uint8_t kSensorRequest = 0xB8;
constexpr uint8_t kBitModeRequest = 0xD1;  // one data byte: 1 for 12-bit output, 0 for 8-bit

// Line length base by link and depth.
constexpr uint32_t kLineUsb3_8 = 496, kLineUsb3_16 = 1056, kLineOther_8 = 7640, kLineOther_16 = 15560;
// The shortest shutter line: a longer exposure lengthens the frame instead.
constexpr double kMinShs = 10;

// The sensor's input-clock set, written with every exposure (request value 1).
constexpr gul::RegByte kInputClock[] = {{0x305C, 0x0C}, {0x305D, 0x00}, {0x305E, 0x10}, {0x305F, 0x01},
                                        {0x315E, 0x1B}, {0x3164, 0x1B}, {0x3480, 0x92}};
constexpr uint16_t kExposureWriteValue = 1;

// Live run timing: FPGA registers besides those of kavgrivfpga.h.
constexpr uint16_t kClockSelect = 11;      // 1 with every exposure

constexpr uint32_t kColourTypes[] = {KAVGRIVGULCOOLBASE::kColourType};
// The colour controls and the colour query for the colour model; the monochrome one refuses
// them without a log line.
constexpr kavcontrols::Only kColourOnly[] = {{kavcontrols::kColourModel, kColourTypes}};

// The two rows this class has beyond the uncooled table.
constexpr kavcontrols::Range kExtraRanges[] = {{CONTROL_SPEED, 0, 1, 1}, {CONTROL_DDR, 0, 1, 1}};

constexpr kavscheme::Controls kGulCoolControls{.ranges = gul::kRanges, .more_ranges = kExtraRanges};

// The family's start-up values with the cooled camera's settings.
constexpr kavscheme::Defaults kCoolDefaults = [] {
  kavscheme::Defaults d = gul::kDefaults;
  d.camgain = 30;
  d.camoffset = 0;
  d.balance = 64;
  d.drop_after_change = true;
  d.ddr = true;
  return d;
}();

// The family's row of the USB3 scheme.
constexpr kavscheme::Row kGulCoolRow{
    .log = {kFile, kFile},
    .defaults = kCoolDefaults,
    .timing = {.vmax_ref = 1024},
    .focus_log = gul::kFocusLog,
    .ddr_queries = true,
    .controls = &kGulCoolControls,
};

}  // namespace

KAVGRIVGULCOOLBASE::KAVGRIVGULCOOLBASE() : KAVGRIVDDRCOOLBASE(kGulCoolRow) {
  SetOffer({.every = kavgriv::kCooledGuidedCmos, .only = kColourOnly}, "KAVGULC.CPP");
  gul::SetUpCamera(*this);
  ccdchipw = 9.993;  // the maker's figures, not the pixel grid's
  ccdchiph = 8.431;
  patchvposition = 2 * vmax_ref;
}

KAVGRIVGULCOOLBASE::~KAVGRIVGULCOOLBASE() = default;

void KAVGRIVGULCOOLBASE::writeCMOS(void *handle, uint16_t reg, uint8_t value, uint16_t wvalue) {
  vendTXD_Ex(handle, kSensorRequest, wvalue, reg, &value, 1);
}

uint32_t KAVGRIVGULCOOLBASE::SetChipOffset(void *handle, double offset) {
  camoffset = gul::Clamp(offset, gul::kOffsetMax);
  isoffsetupdate = 1;
  Trace("SetChipOffset", "camoffset %f", camoffset);
  const uint16_t o = static_cast<uint16_t>(camoffset);
  writeCMOS(handle, gul::kOffsetHigh, static_cast<uint8_t>(o >> 8));
  writeCMOS(handle, gul::kOffsetLow, static_cast<uint8_t>(o & 0xFF));
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGULCOOLBASE::SetChipGain(void *handle, double gain) {
  camgain = gul::Clamp(gain, gul::kGainMax);
  isgainupdate = 1;
  Trace("SetChipGain", "camgain %f", camgain);
  for (const gul::RegByte &r : gul::GainWrites(camgain, chipoutputbits)) writeCMOS(handle, r.reg, r.value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGULCOOLBASE::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  isexposureupdate = 1;
  Trace("SetChipExposeTime", "SetChipExposeTime %f", exposure_us);
  WriteFPGA(handle, fpga::kDDREnable, camddr);
  pixelperiod = kPixelPeriod;
  WriteFPGA(handle, kClockSelect, 1);

  const bool usb3 = is_superspeed == 1;
  hmax_ref = usb3 ? (cambits == 8 ? kLineUsb3_8 : kLineUsb3_16) : (cambits == 8 ? kLineOther_8 : kLineOther_16);
  hmax = gul::TruncU32(usb3 ? hmax_ref + 80 * usbtraffic : hmax_ref + 320 * usbtraffic + 640);
  vmax = vmax_ref;
  const double lines = hmax > 0 ? camtime / pixelperiod / hmax : 0;
  int32_t shs = kavbase_detail::TruncClamp(vmax - lines);
  if (shs < kMinShs || shs > static_cast<int64_t>(vmax)) {
    shs = static_cast<int32_t>(kMinShs);
    vmax = gul::TruncU32(lines + kMinShs);
    if (vmax < vmax_ref) {
      vmax = vmax_ref;
      shs = std::max(static_cast<int32_t>(kMinShs), kavbase_detail::TruncClamp(vmax - lines));
    }
  }
  Trace("SetChipExposeTime", "hmax %x vmax %x shs %x", hmax, vmax, shs);

  if (streammode == 1) {
    // The FPGA's run timing changes under a running stream: the next frame is dropped.
    WriteLiveRunTiming(handle);
  }

  if (vmax > uint64_t{vmax_ref} + 10) {
    SetAMPVStartPosition(handle, vmax_ref);
    SetAMPVEndPosition(handle, vmax - 10);
  }
  AMPVControl(handle, 0);
  for (const gul::RegByte &r : kInputClock) writeCMOS(handle, r.reg, r.value, kExposureWriteValue);
  for (int i = 0; i < 3; ++i)
    writeCMOS(handle, static_cast<uint16_t>(gul::kSHS + i), static_cast<uint8_t>(static_cast<uint32_t>(shs) >> (8 * i)),
              kExposureWriteValue);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGULCOOLBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize,
                                               uint32_t ysize) {
  Trace("SetChipResolution", "SetChipResolution x=%d y=%d xsize=%d ysize=%d",
        x, y, xsize, ysize);
  // The window the sensor reads is unbinned: a region is checked by what it covers.
  if (!gul::RegionFits(*this, x, y, xsize, ysize)) {
    Trace("SetChipResolution", "x + xsize > %d || y + ysize > %d", ccdimagew,
          ccdimageh);
    LogLastError(kFile, "SetChipResolution", "the region does not lie in the sensor");
    return KAVRIN_ERROR;
  }
  const gul::Geometry g = gul::ApplyRegion(*this, kFile, x, y, xsize, ysize);
  vmax_ref = chipoutputsizey + 32;
  Trace("SetChipResolution", "vmax_ref=%x hmax_ref=%x", vmax_ref, hmax_ref);
  for (const gul::RegByte &r : gul::WindowWrites(g)) writeCMOS(handle, r.reg, r.value);
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;  // at most 1928 x 1112 x 2
  Trace("SetChipResolution", "chipoutput %d %d roi %d %d %d %d",
        chipoutputsizex, chipoutputsizey, roixstart, roiystart, roixsize, roiysize);
  gul::ClampRegion(*this, kFile, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGULCOOLBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  isdepthupdate = 1;
  uint8_t mode = gul::SelectDepth(*this, kFile, bits) ? 1 : 0;
  if (vendTXD_Ex(handle, kBitModeRequest, 0, 0, &mode, 1) != KAVRIN_SUCCESS)
    Trace("SetChipBitsMode", "SetChipBitsMode");
  // The caller's current region: a stop or cancel forgets the last applied one.
  return SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
}
