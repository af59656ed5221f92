#include "cameras/nivc/kavnov.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "camera/kavcontrols.h"
#include "cameras/nivc/kavnov_sensor.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

constexpr uint32_t kSettleMs = 200;
// The rows of bytes at a single frame's start that carry the GPS unit's data.
constexpr uint32_t kGpsRows = 11;
// FPGA registers of the GPS switch, in the order they are written, with their on and off values.
struct GpsWrite {
  uint16_t reg, on, off;
};
constexpr GpsWrite kGpsSwitch[] = {{142, 1, 0}, {39, 1, 1}, {56, 1, 0}, {35, 1, 0}};
// With GPS on the camera puts 4 bytes before the frame's first 512.
constexpr size_t kGpsShift = 4, kGpsMoved = 512;
constexpr uint32_t kSpeedMax = 3;
// The preparatory exposure of a single-frame set-up where the model holds one.
constexpr double kPrepExposureUs = 5000000.0;

constexpr kavnov::Model kNovModel{.width = 1624, .height = 1136, .pixel_um = 9.0, .cuts = {0, 0, 0, 0, 0, 0},
                                  .only_y = 0, .rows_end = 1136, .rows = kavnov::RowsOfEight,
                                  .start = kavnov::RegionStart, .gps = true};

constexpr kavnivc::ReadMode kNovModes[] = {{"LOW GAIN MODE", 0, 1624, kavnivc::GainLaw::None},
                                           {"HIGH GAIN MODE", 0, 1624, kavnivc::GainLaw::None}};
constexpr kavnivc::ReadModes kModes{kNovModes, 1624, 1136};

// The offset as 10 x offset; 8 or 16 bits, other depths change nothing; the single frame keeps
// its 11 GPS rows while GPS is on.
constexpr kavcommand::Form kNovForm{
    .gain_block = kavnov::GainBlock, .offset_scale = 10, .gps_window = true, .gps_rows = kGpsRows};

// The cooled CMOS image with the speed, the cooler, the wheel, the guide port, GPS, the DDR
// switch and the frame counter.
constexpr ControlSet kNovOffer = kUsb3Cmos | kCooler | kFilterWheel | kGuidePort |
                                 ControlSet{CONTROL_SPEED, CAM_GPS, CONTROL_DDR, hasHardwareFrameCounter};

const kavscheme::Controls kNovControls{.ranges = kavnov::kRanges, .offer = {.every = kNovOffer}};
constexpr kavscheme::Row kNovRow = kavnov::RowFor("KAVNOV.CPP", "kavnov.cpp", &kNovControls);
constexpr kavdark::Row kNovDark = kavnov::WaitingThread("KAVNOV.CPP");

}  // namespace

namespace kavnov {

constexpr double kAnalogTop = 511, kDigitalBase = 64;

kavcommand::GainBlock GainBlock(const KAVBASE &cam, double gain) {
  const double analog = std::min(gain, kAnalogTop);
  const double digital = gain <= kAnalogTop ? kDigitalBase : gain - kAnalogTop + kDigitalBase;
  return {{analog, digital, 0, digital, 0, digital, 0, cam.currentReadMode == 1 ? 1.0 : 0.0}};
}

}  // namespace kavnov

KAVNOV::KAVNOV() : KAVNOV(kNovModel, kModes, &kNovDark, kNovRow, kNovForm) {}

KAVNOV::KAVNOV(const kavnov::Model &model, const kavnivc::ReadModes &modes, const kavdark::Row *dark,
               const kavscheme::Row &row, const kavcommand::Form &form)
    : KAVNIVCMODES(modes, dark, row, form), model_(model) {
  const kavnov::Model::Cuts &c = model.cuts;
  cutleftsize = c.left, cutrightsize = c.right, cutrightsize2 = c.right2;
  cuttopsize = c.top, cutbottomsize = c.bottom, cutbottomsize2 = c.bottom2;
  camx = ccdimagew = model.width;
  camy = ccdimageh = model.height;
  camchannels = 1;
  usbspeed = 0;
  currentReadMode = 0;
  ccdpixelw = ccdpixelh = model.pixel_um;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  ApplyNovAreas();
  // The whole read-out until the first region.
  kavcommand::StartWindow(*this, model.width, model.height);
}

KAVNOV::~KAVNOV() = default;

void KAVNOV::ApplyNovAreas() {
  const uint32_t xb = std::max<uint32_t>(camxbin, 1), yb = std::max<uint32_t>(camybin, 1);
  onlyStartX = cutleftsize / xb;
  onlyStartY = model_.only_y / yb;
  onlySizeX = (model_.width - cutleftsize - cutrightsize - cutrightsize2) / xb;
  onlySizeY = (model_.rows_end - onlyStartY) / yb;
  overScanStartX = overScanStartY = 0;
  overScanSizeX = 10 / xb;
  overScanSizeY = onlySizeY;
}

uint32_t KAVNOV::InitChipRegs(void *handle) {
  readnum = 0;
  const bool single = streammode == 0;
  if (model_.stream_image) {
    ccdimagew = single ? model_.width - cutrightsize2 : model_.width - cutleftsize - cutrightsize - cutrightsize2;
    ccdimageh = single ? model_.height : model_.height - cuttopsize - cutbottomsize - cutbottomsize2;
    ccdchipw = ccdimagew * ccdpixelw / 1000;
    ccdchiph = ccdimageh * ccdpixelh / 1000;
  }
  camx = ccdimagew;
  camy = ccdimageh;
  usbspeed = 0;
  cambits = chipoutputbits = single ? 16 : 8;
  SendWorkMode(handle, 1);  // and the FPGA's 200 ms to switch
  if (single && model_.prep_exposure) SetChipExposeTime(handle, kPrepExposureUs);
  if (single) QSleep(kSettleMs);
  specialdropbychip = single ? 0 : 1;
  ResetParameters(handle, single ? 1.0 : camddr);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNOV::SetChipExposeTime(void *handle, double us) {
  const uint32_t sent = KAVNIVCMODES::SetChipExposeTime(handle, us);
  if (sent != KAVRIN_SUCCESS || !model_.gps) return sent;
  // The object's own marker operations: this runs under the key-operation lock already.
  SetGPSPOSA(handle, 0, kavnov::kMarkerA, kavnov::kMarkerWidth);
  SetGpsPos(handle, chipoutputbits, camtime);
  return KAVRIN_SUCCESS;
}

void KAVNOV::SetGpsPos(void *handle, uint32_t bits, double exposure_us) {
  const std::optional<kavnov::MarkerB> b = kavnov::MarkerBFor(usbspeed, bits, exposure_us);
  if (!b) return;
  SetGPSPOSB(handle, 0, b->sent, kavnov::kMarkerWidth);
  if (b->fixed) {
    OutputDebugPrintf(4, "KAVRIN|KAVTIDE.CPP|Gondre_SetChipExposeTime|camtime_posB = 20450,gseed = %f", b->seconds);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVTIDE.CPP|Gondre_SetChipExposeTime|camtime_posB = %d",
                      static_cast<int32_t>(b->position));
  }
}

uint32_t KAVNOV::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %d y %d xsize %d ysize %d", x, y, xsize, ysize);
  // The sensor reads the unbinned window: checked on it, in 64 bits.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) {
    Trace(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    return KAVRIN_ERROR;
  }
  const bool live = streammode == 1;
  const bool removed = overScanRemove != 0;
  chipoutputsizex = model_.width;
  const uint64_t raw = uint64_t{unbinningysize} + cuttopsize + cutbottomsize + cutbottomsize2;
  chipoutputsizey = model_.rows(static_cast<uint32_t>(std::min<uint64_t>(raw, UINT32_MAX)), live);
  const bool behind_left = live ? model_.left_cut_live : removed;
  roixstart = unbinningx + (behind_left ? cutleftsize : 0);
  roiystart = cuttopsize;
  // A region that fits the image lies in the chip output; the crop is kept to it regardless.
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    Trace(__func__, "roixstart + roixsize > chipoutputsizex");
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  if (uint64_t{roiystart} + roiysize > chipoutputsizey) {
    Trace(__func__, "roiystart + roiysize > chipoutputsizey");
    roiysize = chipoutputsizey;
  }
  const uint32_t start = model_.start(unbinningy, live, removed) & 0xFFFF;
  if (model_.row_window) {
    SendRowWindow(handle, chipoutputsizey, start);
  } else {
    Trace(__func__, "ysize %d ystart %d", chipoutputsizey, start);
  }
  return kavcommand::EndRegion(*this, x, y, xsize, ysize);
}

uint32_t KAVNOV::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure start");
  StartDarkExposure(handle);
  Trace(__func__, "BeginSingleExposure end");
  return KAVRIN_SUCCESS;
}

uint32_t KAVNOV::SetChipSpeed(void *handle, uint32_t speed) {
  if (!model_.speed) return KAVNIVCMODES::SetChipSpeed(handle, speed);
  // Single frames read at speed 0; the speed picks the calibration's line, so it stays in range.
  usbspeed = streammode == 1 ? std::min(speed, kSpeedMax) : 0;
  LowLevelA1(handle, static_cast<uint8_t>(usbspeed));
  return KAVRIN_SUCCESS;
}

uint32_t KAVNOV::SetChipUSBTraffic(void *handle, double traffic) {
  if (model_.traffic_block) return KAVNIVCMODES::SetChipUSBTraffic(handle, traffic);
  if (IsChipHasFunction(CONTROL_USBTRAFFIC) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  usbtraffic = traffic;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNOV::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t answer = TakeLeafBin(xbin, ybin);
  ApplyNovAreas();
  return answer;
}

uint32_t KAVNOV::GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) {
  const uint32_t answer = KAVNIVCMODES::GetReadModeResolution(handle, mode, width, height);
  if (answer != KAVRIN_SUCCESS || model_.mode_size == kavnov::ModeSize::Fixed) return answer;
  const bool region = model_.mode_size == kavnov::ModeSize::Region;
  if (width != nullptr) *width = region ? camx : ccdimagew;
  if (height != nullptr) *height = region ? camy : ccdimageh;
  return answer;
}

uint32_t KAVNOV::SetGPSOn(void *handle, uint8_t on) {
  if (!model_.gps) return KAVNIVCMODES::SetGPSOn(handle, on);
  for (const GpsWrite &w : kGpsSwitch) WriteMorskFPGA(handle, w.reg, on == 1 ? w.on : w.off);
  gpson = on == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

void KAVNOV::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (!model_.gps || gpson != 1) return;
  const uint64_t frame = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bits, 0)) / 8;
  if (frame < kGpsShift + kGpsMoved) return;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|PixelReAlignment|copy gps info to gpsarrayA to buf");
  std::memmove(raw, raw + kGpsShift, kGpsMoved);
}
