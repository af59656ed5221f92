#include "cameras/kavold/kavoldccd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "core/kavlog.h"
#include "core/kavtime.h"
#include "camera/kavbase_detail.h"
#include "camera/kavccdregs.h"
#include "camera/kavnoframe.h"
#include "camera/kavsample.h"
#include "camera/kavstartup.h"

namespace {

constexpr uint32_t kMode11 = 0, kMode22 = 1, kMode44 = 2;
constexpr uint32_t kFocusRows = 200;
constexpr uint32_t kMaxExposureMs = 0xFFFFFF;  // the block's exposure field is 24 bits
constexpr uint8_t kTriggerCommand = 0xFE;
constexpr uint32_t kSampleBytes = 2;
constexpr const char *kSmaMode = "SMA Mode";
constexpr const char *kStdMode = "STD Mode";
constexpr const char *kNoSuchName = "NON-EXIST";
constexpr const char *kNoSuchMode = "Invalid index,this trigger mode is not exist.";
constexpr const char *kNoLive = "this camera has no live mode";
constexpr uint32_t kInitPauseMs = 1000;
constexpr const char *kOverscanWarning = " %s |warning: Old camera OverScan settings may not fully tested under ascom ";

// Bytes the camera sends for a read-out window: its samples rounded up to whole packets,
// as the register sender counts them (a packet size of 0 is taken as 1024 there).
uint64_t FrameReadBytes(uint32_t line_size, uint32_t vertical_size, uint32_t extra, uint32_t psize) {
  const uint64_t packet = psize == 0 ? 1024 : psize;
  const uint64_t bytes = kSampleBytes * (uint64_t{line_size} * vertical_size + extra);
  return (bytes + packet - 1) / packet * packet;
}

// Drops `extra` leading samples and brings `samples` samples to the buffer's start.
void DropPadding(uint8_t *image, uint64_t samples, uint16_t extra) {
  if (extra != 0) std::memmove(image, image + size_t{extra} * kSampleBytes, samples * kSampleBytes);
}

// Sample i as the camera sent it, most significant byte first.
uint32_t Sent(const uint8_t *image, uint64_t i) { return uint32_t{image[2 * i]} << 8 | image[2 * i + 1]; }

// Samples the camera sends for one pixel of the image.
uint32_t SamplesPerPixel(OldCcdReorder how) {
  switch (how) {
    case OldCcdReorder::kAveragePairs:
    case OldCcdReorder::kSumPairs:
      return 2;
    case OldCcdReorder::kSumQuads:
      return 4;
    default:
      return 1;
  }
}

// Each pixel from `group` consecutive samples: their sum, saturating, or the floor of their
// mean. Pixel i is written at or before the first of the samples it comes from, so the
// buffer can be worked on in place.
void CombineSamples(uint8_t *image, uint64_t pixels, uint32_t group, bool mean) {
  for (uint64_t i = 0; i < pixels; ++i) {
    uint32_t sum = 0;
    for (uint32_t g = 0; g < group; ++g) sum += Sent(image, group * i + g);
    const uint32_t value = mean ? sum / group : std::min<uint32_t>(sum, UINT16_MAX);
    kavimage::StoreSample<uint16_t>(image, i, static_cast<uint16_t>(value));
  }
}

// The camera sends the first field (rows 0, 2, 4, ...) and then the second (1, 3, 5, ...).
void InterleaveFields(uint8_t *image, uint32_t width, uint32_t height) {
  const size_t row = size_t{width} * kSampleBytes;
  const std::vector<uint8_t> sent(image, image + row * height);
  const uint32_t first = (height + 1) / 2;  // rows of the first field
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t from = r % 2 == 0 ? r / 2 : first + r / 2;
    std::memcpy(image + r * row, sent.data() + from * row, row);
  }
  KAVCAM::SWIFT_MSBLSB16BITS(image, width, height);
}

// The camera sends two rows in one line of 2 x width samples, in groups of four a, b, c, d:
// group k carries pixels 2k and 2k + 1 of the even row (c, d), pixel 2k of the odd row (b)
// and pixel 2k - 1 of the odd row (a). The odd row is thus one pixel behind: the first
// group's a lies left of the image and is dropped, and the odd row's last pixel comes in no
// line; it repeats its left neighbour.
void SeparateRowPairs(uint8_t *image, uint32_t width, uint32_t height) {
  if (width < 2) return;
  const uint32_t groups = width / 2;
  std::vector<uint16_t> out(size_t{width} * height, 0);
  for (uint32_t j = 0; j < height / 2; ++j) {
    const uint64_t line = uint64_t{j} * 2 * width;
    uint16_t *even = out.data() + size_t{2 * j} * width;
    uint16_t *odd = even + width;
    for (uint32_t k = 0; k < groups; ++k) {
      const uint64_t g = line + 4 * uint64_t{k};
      if (k > 0) odd[2 * k - 1] = static_cast<uint16_t>(Sent(image, g));
      odd[2 * k] = static_cast<uint16_t>(Sent(image, g + 1));
      even[2 * k] = static_cast<uint16_t>(Sent(image, g + 2));
      even[2 * k + 1] = static_cast<uint16_t>(Sent(image, g + 3));
    }
    odd[width - 1] = odd[width - 2];
  }
  for (size_t i = 0; i < out.size(); ++i) kavimage::StoreSample<uint16_t>(image, i, out[i]);
}

void WriteName(char *name, const char *text) {
  if (name != nullptr) snprintf(name, KAVRIN_TRIGER_NAME_MAX, "%s", text);
}

}  // namespace

KAVOLDCCD::KAVOLDCCD(const OldCcdModel &m) : model(m) {
  SetFixedControls(m.capabilities, m.ranges);
  kavstartup::Apply(
      *this, {.usbep = 0x82, .cambits = 16, .chipoutputbits = 16, .camchannels = 1, .usbspeed = model.usbspeed,
              .chip = kavstartup::ChipOf(model.width, model.height, model.chip_w, model.chip_h, model.pixel_um),
              .camtime = 1000, .camtime_in_ms = model.exposure_ms, .camgain = 0, .camoffset = 140,
              .debayerformat = model.bayer,
              .pid = kavstartup::Pid{model.proportion, model.integral, model.derivative}, .lastPWM = -100});
  if (model.status_read_length != 0) intreadlength = model.status_read_length;
  SetFamilyRegisterDefaults();
  ccdreg.RegWord19 = model.reg_word19;
  // Only the areas: the register geometry stays empty until a bin mode is set.
  if (model.areas_at_construction) ApplyAreas(model.modes[kMode11], model.areas);
}

KAVOLDCCD::~KAVOLDCCD() = default;

// ---------------------------------------------------------------------------
// Set-up and settings
// ---------------------------------------------------------------------------

uint32_t KAVOLDCCD::InitChipRegs(void *handle) {
  plan_.ready = false;  // a frame ordered before the camera was opened again will not come
  // The stored exposure is given again in the setter's unit, so that it stays as it is.
  const double exposure_us = ExposureUs();
  uint32_t ret;
  if (model.init == OldCcdInit::kCameraBase) {
    // KAVBASE's initialisation sets no bin mode (an exposure would read no packets) and
    // hands the stored exposure on as microseconds: the bin mode comes first and the
    // exposure is given again afterwards.
    if ((ret = SetChipBinMode(handle, camxbin, camybin)) != 0) return ret;
    if ((ret = KAVBASE::InitChipRegs(handle)) != 0) return ret;
    return SetChipExposeTime(handle, exposure_us);
  }
  if ((ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  if ((ret = SetChipExposeTime(handle, exposure_us)) != 0) return ret;
  if ((ret = SetChipGain(handle, camgain)) != 0) return ret;
  if ((ret = SetChipOffset(handle, camoffset)) != 0) return ret;
  if (model.init_region && (ret = SetChipResolution(handle, 0, 0, camx, camy)) != 0) return ret;
  if ((ret = SetChipBinMode(handle, camxbin, camybin)) != 0) return ret;
  double mv = 0;
  switch (model.init) {
    case OldCcdInit::kWheel: {
      if (ReadCoolerMv(handle, &mv)) currentTEMP = mVToDegree(mv);
      char slot[] = "0";
      SendOrder2CFW(handle, slot, 1);
      OutputDebugPrintf(4, "KAVRIN|%s|InitChipRegs|Set CFW to default position (filter #1)", model.file);
      break;
    }
    case OldCcdInit::kTemperature:
      if (ReadCoolerMv(handle, &mv)) currentTEMP = mVToDegree(mv);
      break;
    case OldCcdInit::kPause:
      QSleep(kInitPauseMs);
      break;
    default:
      break;
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::SettingStored(void *handle) {
  return model.sends_settings ? SendRegisters(handle) : KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::SetChipOffset(void *handle, double offset) {
  KAVOLDBASE::SetChipOffset(handle, offset);
  return SettingStored(handle);
}

uint32_t KAVOLDCCD::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = camtime_in_ms ? exposure_us / 1000 : exposure_us;
  ccdreg.Exptime = static_cast<uint32_t>(kavbase_detail::TruncClamp(exposure_us / 1000, 0, kMaxExposureMs));
  return SettingStored(handle);
}

uint32_t KAVOLDCCD::SetChipGain(void *handle, double gain) {
  KAVOLDBASE::SetChipGain(handle, gain);
  return SettingStored(handle);
}

uint32_t KAVOLDCCD::SetChipSpeed(void *handle, uint32_t speed) {
  uint32_t ret = KAVOLDBASE::SetChipSpeed(handle, speed);
  if (!model.sends_settings) return ret;
  if (ret == KAVRIN_SUCCESS) {
    ret = SendRegisters(handle);
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipSpeed|  SetChipSpeed sendRegister ret=%d", model.file, static_cast<int>(ret));
  }
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipSpeed|  SetChipSpeed API ret=%d", model.file, static_cast<int>(ret));
  return ret;
}

uint32_t KAVOLDCCD::CorrectWH(uint32_t *, uint32_t *) { return KAVRIN_SUCCESS; }

uint32_t KAVOLDCCD::SetChipBitsMode(void *handle, uint32_t bits) {
  if (!model.eight_bits) return KAVBASE::SetChipBitsMode(handle, bits);
  cambits = bits == 8 ? 8 : 16;
  const char *file = model.bits_file != nullptr ? model.bits_file : model.file;
  if (*file != 0) OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitMode|cambit=%d", file, cambits);
  return KAVRIN_SUCCESS;
}

// The camera always sends 16-bit samples; the frame is largest at 1x1 or in the strip.
uint32_t KAVOLDCCD::GetChipMemoryLength() {
  uint64_t length = KAVBASE::GetChipMemoryLength();
  uint16_t extra = 0;
  for (const OldCcdMode &m : model.modes) {
    length = std::max(length, FrameReadBytes(m.line_size, m.vertical_size, m.extra_pixels, m.psize));
    extra = std::max(extra, m.extra_pixels);
  }
  const OldCcdFocus &f = model.focus;
  if (model.has_focus)
    length = std::max(length, FrameReadBytes(f.line_size != 0 ? f.line_size : f.width, f.lines != 0 ? f.lines : kFocusRows,
                                             f.keeps_extra ? extra : f.extra_pixels, f.psize));
  return static_cast<uint32_t>(std::min<uint64_t>(length, std::numeric_limits<uint32_t>::max()));
}

// ---------------------------------------------------------------------------
// Binning, region and focus strip
// ---------------------------------------------------------------------------

size_t KAVOLDCCD::CurrentMode() const {
  if (camxbin == 1 && camybin == 1) return kMode11;
  if (camxbin == 2 && camybin == 2) return kMode22;
  return kMode44;
}

void KAVOLDCCD::ApplyAreas(const OldCcdMode &m, OldCcdAreas areas) {
  if (areas == OldCcdAreas::kBoth) {
    onlyStartX = m.effective.x;
    onlyStartY = m.effective.y;
    onlySizeX = m.effective.width;
    onlySizeY = m.effective.height;
  }
  if (areas != OldCcdAreas::kNone) {
    overScanStartX = m.overscan.x;
    overScanStartY = m.overscan.y;
    overScanSizeX = m.overscan.width;
    overScanSizeY = m.overscan.height;
  }
}

// A bin-mode initialiser: the mode's geometry, and as much of a focus strip undone as the
// model's initialisers undo (the speed stays as set).
void KAVOLDCCD::LoadMode(const OldCcdMode &m) {
  if (model.mode_resets != OldCcdModeResets::kNone) {
    ccdreg.SKIP_TOP = 0;
    ccdreg.SKIP_BOTTOM = 0;
  }
  if (model.mode_resets == OldCcdModeResets::kReadout) {
    ccdreg.RegByte32 = 1;
    ccdreg.RegByte46 = 30;
  }
  ApplyMode(m, model.areas);
}

void KAVOLDCCD::ApplyMode(const OldCcdMode &m, OldCcdAreas areas) {
  ccdreg.HBIN = m.hbin;
  ccdreg.VBIN = m.vbin;
  ccdreg.LineSize = m.line_size;
  ccdreg.VericalSize = m.vertical_size;
  ccdreg.ExtraPixels = m.extra_pixels;
  psize = m.psize;
  camxbin = camybin = m.bin;
  camx = m.camx;
  camy = m.camy;
  ApplyAreas(m, areas);
}

// The bin mode is the one applied, whatever was asked: a pair the camera has no mode for
// gets the 4x4 mode and its factors, so the frame it sends is taken apart as 4x4 (a camera
// without 4x4 keeps the mode it has). The whole geometry of the mode is loaded here, so
// that an exposure before the next region call reads a frame of this mode, not one of the
// mode before.
uint32_t KAVOLDCCD::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  size_t mode = kMode44;
  if (xbin == 1 && ybin == 1) mode = kMode11;
  if (xbin == 2 && ybin == 2) mode = kMode22;
  if (model.modes[mode].bin == 0) return KAVRIN_SUCCESS;
  const bool warn = mode == kMode11 && (model.bin_warning == OldCcdBinWarning::kAlways ||
                                        (model.bin_warning == OldCcdBinWarning::kOverscanRemoved && overScanRemove));
  if (warn) OutputDebugPrintf(4, kOverscanWarning, "SetChipBinMode");
  // A bin change ends the focus strip: the whole binned sensor is read again.
  ccdreg.RegByte32 = 1;
  ccdreg.RegByte46 = 30;
  ccdreg.SKIP_TOP = 0;
  ccdreg.SKIP_BOTTOM = 0;
  LoadMode(model.modes[mode]);
  SetRoi(0, 0, camx, camy);
  // The camera whose overscan handling was never checked keeps only the size of the
  // effective area with the overscan removed, as it always did.
  if (warn && model.bin_warning == OldCcdBinWarning::kOverscanRemoved) {
    roixsize = model.modes[mode].effective.width;
    roiysize = model.modes[mode].effective.height;
  }
  KeepCurrentRegion(0, 0, roixsize, roiysize);
  if (model.print_bin_mode) printf("Current bin mode is xbin:%d ybin:%d\n", camxbin, camybin);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::InitBinMode(size_t mode, const char *name, uint32_t x, uint32_t y, uint32_t xsize,
                                uint32_t ysize) {
  if (model.trace_geometry)
    OutputDebugPrintf(4, "KAVRIN|%s|%s|x y xsize ysize %d %d %d %d", model.file, name, static_cast<int>(x),
                      static_cast<int>(y), static_cast<int>(xsize), static_cast<int>(ysize));
  const OldCcdMode &m = model.modes[mode];
  if (m.bin == 0) return KAVRIN_ERROR;
  LoadMode(m);
  const bool shift = model.overscan_shift && overScanRemove;
  SetRoi(x + (shift ? m.effective.x : 0), y + (shift ? m.effective.y : 0), xsize, ysize);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::InitBIN11Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return InitBinMode(kMode11, __func__, x, y, xsize, ysize);
}

uint32_t KAVOLDCCD::InitBIN22Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return InitBinMode(kMode22, __func__, x, y, xsize, ysize);
}

uint32_t KAVOLDCCD::InitBIN44Mode(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return InitBinMode(kMode44, __func__, x, y, xsize, ysize);
}

// The region is tested against the image of the mode as the camera will send it, where it
// will be cut: shifted to the effective area when the model does so.
uint32_t KAVOLDCCD::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  if (model.trace_geometry) OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|x y xsize ysize", model.file);
  const size_t mode = CurrentMode();
  const OldCcdMode &m = model.modes[mode];
  const bool shift = model.overscan_shift && overScanRemove;
  const uint64_t right = uint64_t{x} + xsize + (shift ? m.effective.x : 0);
  const uint64_t bottom = uint64_t{y} + ysize + (shift ? m.effective.y : 0);
  if (m.bin == 0 || right > m.camx || bottom > m.camy) {
    LogLastError(model.file, "SetChipResolution", "the region does not fit the image");
    return KAVRIN_ERROR;
  }
  InitBinMode(mode, mode == kMode11 ? "InitBIN11Mode" : mode == kMode22 ? "InitBIN22Mode" : "InitBIN44Mode", x, y,
              xsize, ysize);
  return KeepCurrentRegion(x, y, xsize, ysize);
}

uint32_t KAVOLDCCD::SetFocusSetting(void *handle, uint32_t x, uint32_t y) {
  if (!model.has_focus) return KAVBASE::SetFocusSetting(handle, x, y);
  const OldCcdFocus &f = model.focus;
  // Wide enough that no row wraps the position round.
  const int64_t t = int64_t{f.scale} * y - f.centre;
  uint16_t top = 0, bottom = 0;
  if (t < f.lowest) {
    bottom = f.low_bottom;
  } else if (t > f.highest) {
    top = f.high_top;
  } else {
    top = static_cast<uint16_t>(std::clamp<int64_t>(t - f.top_less, 0, UINT16_MAX));
    bottom = static_cast<uint16_t>(std::clamp<int64_t>(f.span - t, 0, UINT16_MAX));
  }
  ccdreg.SKIP_TOP = top;
  ccdreg.SKIP_BOTTOM = bottom;
  // A window of its own, which is all of the strip's image.
  const OldCcdMode strip{f.bin,
                         f.bin,
                         f.bin,
                         f.line_size != 0 ? f.line_size : f.width,
                         static_cast<uint16_t>(f.lines != 0 ? f.lines : kFocusRows),
                         f.keeps_extra ? ccdreg.ExtraPixels : f.extra_pixels,
                         f.psize,
                         f.width,
                         kFocusRows,
                         {0, 0, f.width, kFocusRows},
                         f.overscan};
  ApplyMode(strip, OldCcdAreas::kBoth);
  if (!f.keeps_readout) {
    ccdreg.RegByte32 = 0;
    ccdreg.Speed = 1;
    ccdreg.RegByte46 = f.reg46;
  }
  SetRoi(0, 0, camx, camy);
  OutputDebugPrintf(4, "KAVRIN|%s|SetFocusSetting|y %d skip top %d bottom %d", model.file, static_cast<int>(y), top,
                    bottom);
  if (!f.send_now) return KAVRIN_SUCCESS;
  return SendRegisters(handle);
}

// ---------------------------------------------------------------------------
// Re-order: the padding dropped, the samples in host order
// ---------------------------------------------------------------------------

OldCcdReorder KAVOLDCCD::ReorderOf(size_t mode) const {
  const OldCcdReorder how = model.modes[mode].reorder;
  if (how != OldCcdReorder::kPattern) return how;
  return mode == kMode44 ? OldCcdReorder::kAveragePairs : OldCcdReorder::kSwap;
}

void KAVOLDCCD::Reorder(size_t mode, uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) {
  const OldCcdReorder how = ReorderOf(mode);
  const uint64_t pixels = uint64_t{width} * height;
  DropPadding(image, pixels * SamplesPerPixel(how), extra);
  switch (how) {
    case OldCcdReorder::kFields:
      InterleaveFields(image, width, height);
      break;
    case OldCcdReorder::kRowPairs:
      SeparateRowPairs(image, width, height);
      break;
    case OldCcdReorder::kAveragePairs:
      CombineSamples(image, pixels, 2, true);
      break;
    case OldCcdReorder::kSumPairs:
      CombineSamples(image, pixels, 2, false);
      break;
    case OldCcdReorder::kSumQuads:
      CombineSamples(image, pixels, 4, false);
      break;
    default:
      SWIFT_MSBLSB16BITS(image, width, height);
      break;
  }
}

void KAVOLDCCD::ConvertDataBIN11(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) {
  Reorder(kMode11, image, width, height, extra);
}

void KAVOLDCCD::ConvertDataBIN22(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) {
  Reorder(kMode22, image, width, height, extra);
}

void KAVOLDCCD::ConvertDataBIN44(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) {
  Reorder(kMode44, image, width, height, extra);
}

// ---------------------------------------------------------------------------
// Exposure and frame
// ---------------------------------------------------------------------------

uint32_t KAVOLDCCD::SendRegisters(void *handle) { return kavccdregs::SendBlock(*this, handle); }

uint32_t KAVOLDCCD::ForceStop(void *handle) {
  flagquit = 1;
  return sendForceStop(handle);
}

// The start command goes out only after the block: a camera started on the settings of
// the exposure before would send a frame that nobody asked for.
uint32_t KAVOLDCCD::BeginSingleExposure(void *handle) {
  flagquit = 0;
  readp = 0;
  plan_.ready = false;
  const uint32_t sent = SendRegisters(handle);
  if (sent != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|BeginSingleExposure|register block not sent", model.file);
    return sent;
  }
  // The exposure the camera takes: the block's milliseconds, of which 0 is sent as 1.
  plan_ = {true,   camxbin, camx, camy, ccdreg.ExtraPixels, uint64_t{ccdreg.LineSize} * ccdreg.VericalSize,
           psize == 0 ? 1024 : psize, totalp, std::max<uint32_t>(ccdreg.Exptime, 1)};
  return sent | beginVideo(handle);
}

uint32_t KAVOLDCCD::BeginLiveExposure(void *handle) {
  if (!model.refuses_live) return KAVBASE::BeginLiveExposure(handle);
  LogLastError(model.file, "BeginLiveExposure", kNoLive);
  return KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::StopLiveExposure(void *handle) {
  return model.refuses_live ? KAVRIN_ERROR : KAVBASE::StopLiveExposure(handle);
}

uint32_t KAVOLDCCD::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                 uint32_t *channels, uint8_t *image) {
  if (!model.refuses_live) return KAVBASE::GetLiveFrame(handle, width, height, bits, channels, image);
  return kavnoframe::NoLiveFrame(model.file, kNoLive, width, height, bits, channels);
}

uint32_t KAVOLDCCD::CannotDeliver(const char *why) { return CannotDeliverFrame(model.file, "GetSingleFrame", why); }

// The packets one by one: the camera starts sending once its exposure is over, so the whole
// read may take that long and the read-out time-out besides; a cancel (flagquit) ends it at
// the next packet. readp counts the packets read.
uint32_t KAVOLDCCD::ReadPackets(void *handle, const Plan &p) {
  const uint64_t deadline = kavtime::steady_ms() + timeOut + p.exposure_ms;
  for (uint32_t i = 0; i < p.packets; ++i) {
    if (flagquit) {
      LogLastError(model.file, "GetSingleFrame", "the read was cancelled");
      return KAVRIN_ERROR;
    }
    const uint64_t now = kavtime::steady_ms();
    const auto wait = static_cast<uint32_t>(std::clamp<uint64_t>(deadline > now ? deadline - now : 0, 1, INT32_MAX));
    std::atomic<uint32_t> piece{0};
    if (now >= deadline ||
        readUSB2B(handle, rawarray.get() + uint64_t{i} * p.psize, p.psize, 1, &piece, wait) != KAVRIN_SUCCESS) {
      // A cancel during the packet's wait ends the transfer too: that is a cancelled read.
      if (flagquit) LogLastError(model.file, "GetSingleFrame", "the read was cancelled");
      OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|read failed after %d of %d packets", model.file,
                        static_cast<int>(i), static_cast<int>(p.packets));
      return KAVRIN_ERROR;
    }
    readp = i + 1;
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                   uint32_t *channels, uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr || image == nullptr)
    return CannotDeliver("no place for the frame");
  // The region as it stands now is the one delivered, whatever a call of another thread
  // sets meanwhile.
  const uint32_t rx = roixstart, ry = roiystart, rw = roixsize, rh = roiysize;
  *width = rw;
  *height = rh;
  *channels = camchannels;
  readp = 0;
  const Plan p = plan_;
  if (!p.ready) return CannotDeliver("no exposure started");
  // What the read writes, what the re-order takes and what the crop cuts must lie in the
  // buffers, and the region in the frame.
  const size_t mode = p.bin == 1 ? kMode11 : p.bin == 2 ? kMode22 : kMode44;
  const uint64_t read_bytes = uint64_t{p.psize} * p.packets;
  const uint64_t taken = uint64_t{p.camx} * p.camy * SamplesPerPixel(ReorderOf(mode));
  const uint64_t region_bytes = uint64_t{rw} * rh * kSampleBytes;
  if (!rawarray || !roiarray || read_bytes > rawarray_mem_len || region_bytes > rawarray_mem_len ||
      taken > p.samples || (p.samples + p.extra) * kSampleBytes > read_bytes)
    return CannotDeliver("the frame does not fit the buffers");
  if (uint64_t{rx} + rw > p.camx || uint64_t{ry} + rh > p.camy)
    return CannotDeliver("the region lies outside the frame");

  std::memset(rawarray.get(), 0, std::min<uint64_t>(uint64_t{p.camx} * p.camy * kSampleBytes, rawarray_mem_len));
  uint32_t ret;
  {
    // The mark is taken off however the read ends, or the cooler would stay silent.
    struct Silence {
      KAVOLDCCD &cam;
      bool on;
      Silence(KAVOLDCCD &c, bool s) : cam(c), on(s) {
        if (on) cam.vrreadstatus = cam.isReadoutData = 1;
      }
      ~Silence() {
        if (on) cam.vrreadstatus = cam.isReadoutData = 0;
      }
    } silence(*this, model.silent_read);
    ret = ReadPackets(handle, p);
  }
  if (ret != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  FrameRead();

  if (p.bin == 1) ConvertDataBIN11(rawarray.get(), p.camx, p.camy, p.extra);
  if (p.bin == 2) ConvertDataBIN22(rawarray.get(), p.camx, p.camy, p.extra);
  if (p.bin == 4) ConvertDataBIN44(rawarray.get(), p.camx, p.camy, p.extra);
  FrameReordered();

  if (KAVRINImageROI(rawarray.get(), p.camx, p.camy, chipoutputbits, roiarray.get(), rx, ry, rw, rh) != KAVRIN_SUCCESS)
    return CannotDeliver("the region could not be cut from the frame");
  std::memcpy(image, roiarray.get(), region_bytes);
  if (cambits == 8) {
    ImgProcess_RAW16_TO_RAW8(image, rw, rh);
    *bits = 8;
  } else {
    *bits = 16;
  }
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Filter wheel port and trigger input
// ---------------------------------------------------------------------------

// A camera without the port or the input has the answers of its bases.
uint32_t KAVOLDCCD::IsCFWPlugged(void *handle) {
  return model.wheel_port ? KAVRIN_SUCCESS : KAVOLDBASE::IsCFWPlugged(handle);
}

uint32_t KAVOLDCCD::GetTrigerInterfaceNumber(void *handle, uint32_t *count) {
  if (!model.trigger_input) return KAVBASE::GetTrigerInterfaceNumber(handle, count);
  if (count == nullptr) return KAVRIN_ERROR;
  *count = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::GetTrigerInterfaceName(void *handle, uint32_t index, char *name) {
  if (!model.trigger_input) return KAVBASE::GetTrigerInterfaceName(handle, index, name);
  WriteName(name, index == 0 ? kSmaMode : kNoSuchName);
  return index == 0 && name != nullptr ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::SetTrigerInterface(void *handle, uint32_t index) {
  if (!model.trigger_input) return KAVBASE::SetTrigerInterface(handle, index);
  return index == 0 ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::GetTrigerModeNumber(void *handle, uint32_t *count) {
  if (!model.trigger_input) return KAVBASE::GetTrigerModeNumber(handle, count);
  if (count == nullptr) return KAVRIN_ERROR;
  *count = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::GetTrigerModeName(void *handle, uint32_t index, char *name) {
  if (!model.trigger_input) return KAVBASE::GetTrigerModeName(handle, index, name);
  if (index == 0) {
    WriteName(name, kStdMode);
    return name != nullptr ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  }
  WriteName(name, kNoSuchName);
  LogLastError(model.file, "GetTrigerModeName", kNoSuchMode);
  return KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::SetTrigerMode(void *handle, uint32_t index) {
  if (!model.trigger_input) return KAVBASE::SetTrigerMode(handle, index);
  if (index != 0) {
    LogLastError(model.file, "SetTrigerMode", kNoSuchMode);
    return KAVRIN_ERROR;
  }
  trigerMode = 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::SetTrigerFunction(void *handle, bool on) {
  if (!model.trigger_input) return KAVBASE::SetTrigerFunction(handle, on);
  OutputDebugPrintf(4, "KAVRIN|%s|SetTrigerFunction|SetTrigerFunction", model.file);
  uint8_t cmd[2] = {kTriggerCommand, static_cast<uint8_t>(on ? 1 : 0)};
  const uint32_t ret = iTXD_Ex(handle, cmd, sizeof cmd, intoutep);
  ExternalTriggerMode = on ? 1 : 0;
  return ret;
}
