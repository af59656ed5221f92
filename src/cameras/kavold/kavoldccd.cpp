#include "cameras/kavold/kavoldccd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/kavlog.h"
#include "camera/kavbase_detail.h"
#include "camera/kavsample.h"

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

void WriteName(char *name, const char *text) {
  if (name != nullptr) snprintf(name, KAVRIN_TRIGER_NAME_MAX, "%s", text);
}

}  // namespace

KAVOLDCCD::KAVOLDCCD(const OldCcdModel &m) : model(m) {
  usbep = 0x82;
  cambits = 16;
  chipoutputbits = 16;
  camchannels = 1;
  camtime = 1000;
  camgain = 0;
  camoffset = 140;
  usbspeed = model.usbspeed;
  camx = ccdimagew = model.width;
  camy = ccdimageh = model.height;
  ccdpixelw = ccdpixelh = model.pixel_um;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  SetFamilyRegisterDefaults();
  Proportion = 0.4;
  Integral = model.integral;
  Derivative = 0;
  LastErr0r = 0;
  PrevErr0r = 0;
  lastPWM = -100;
}

KAVOLDCCD::~KAVOLDCCD() = default;

// ---------------------------------------------------------------------------
// Set-up and settings
// ---------------------------------------------------------------------------

uint32_t KAVOLDCCD::InitChipRegs(void *handle) {
  plan_.ready = false;  // a frame ordered before the camera was opened again will not come
  uint32_t ret;
  if ((ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  if ((ret = SetChipExposeTime(handle, camtime)) != 0) return ret;
  if ((ret = SetChipGain(handle, camgain)) != 0) return ret;
  if ((ret = SetChipOffset(handle, camoffset)) != 0) return ret;
  if ((ret = SetChipBinMode(handle, camxbin, camybin)) != 0) return ret;
  double mv = 0;
  if (ReadCoolerMv(handle, &mv)) currentTEMP = mVToDegree(mv);
  char slot[] = "0";
  SendOrder2CFW(handle, slot, 1);
  OutputDebugPrintf(4, "KAVRIN|%s|InitChipRegs|Set CFW to default position (filter #1)", model.file);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::SetChipExposeTime(void *, double exposure_us) {
  camtime = exposure_us;
  ccdreg.Exptime = static_cast<uint32_t>(kavbase_detail::TruncClamp(exposure_us / 1000, 0, kMaxExposureMs));
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  for (const OldCcdRange &r : model.ranges) {
    if (r.id != id) continue;
    if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
    *min = r.min;
    *max = r.max;
    *step = r.step;
    return KAVRIN_SUCCESS;
  }
  return KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::CorrectWH(uint32_t *, uint32_t *) { return KAVRIN_SUCCESS; }

uint32_t KAVOLDCCD::IsChipHasFunction(CONTROL_ID id) {
  return std::find(model.capabilities.begin(), model.capabilities.end(), id) != model.capabilities.end()
             ? KAVRIN_SUCCESS
             : KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::SetChipBitsMode(void *, uint32_t bits) {
  cambits = bits == 8 ? 8 : 16;
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitMode|cambit=%d", model.file, cambits);
  return KAVRIN_SUCCESS;
}

// The camera always sends 16-bit samples; the frame is largest at 1x1 or in the strip.
uint32_t KAVOLDCCD::GetChipMemoryLength() {
  uint64_t length = KAVBASE::GetChipMemoryLength();
  for (const OldCcdMode &m : model.modes)
    length = std::max(length, FrameReadBytes(m.line_size, m.vertical_size, m.extra_pixels, m.psize));
  const OldCcdFocus &f = model.focus;
  length = std::max(length, FrameReadBytes(f.width, kFocusRows, f.extra_pixels, f.psize));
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

void KAVOLDCCD::ApplyMode(const OldCcdMode &m) {
  ccdreg.HBIN = m.hbin;
  ccdreg.VBIN = m.vbin;
  ccdreg.LineSize = m.line_size;
  ccdreg.VericalSize = m.vertical_size;
  ccdreg.ExtraPixels = m.extra_pixels;
  psize = m.psize;
  camxbin = camybin = m.bin;
  camx = m.camx;
  camy = m.camy;
  onlyStartX = m.effective.x;
  onlyStartY = m.effective.y;
  onlySizeX = m.effective.width;
  onlySizeY = m.effective.height;
  overScanStartX = m.overscan.x;
  overScanStartY = m.overscan.y;
  overScanSizeX = m.overscan.width;
  overScanSizeY = m.overscan.height;
}

// The bin mode is the one applied, whatever was asked: a pair the camera has no mode for
// gets the 4x4 mode and its factors, so the frame it sends is taken apart as 4x4. The
// whole geometry of the mode is loaded here, so that an exposure before the next region
// call reads a frame of this mode, not one of the mode before.
uint32_t KAVOLDCCD::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  ccdreg.RegByte32 = 1;
  ccdreg.RegByte46 = 30;
  ccdreg.SKIP_TOP = 0;
  ccdreg.SKIP_BOTTOM = 0;
  size_t mode = kMode44;
  if (xbin == 1 && ybin == 1) mode = kMode11;
  if (xbin == 2 && ybin == 2) mode = kMode22;
  ApplyMode(model.modes[mode]);
  roixstart = roiystart = 0;
  roixsize = camx;
  roiysize = camy;
  curroixstart = curroiystart = 0;
  curroixsize = camx;
  curroiysize = camy;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::InitBinMode(size_t mode, const char *name, uint32_t x, uint32_t y, uint32_t xsize,
                                uint32_t ysize) {
  if (model.trace_geometry)
    OutputDebugPrintf(4, "KAVRIN|%s|%s|x y xsize ysize %d %d %d %d", model.file, name, static_cast<int>(x),
                      static_cast<int>(y), static_cast<int>(xsize), static_cast<int>(ysize));
  ApplyMode(model.modes[mode]);
  const bool shift = model.overscan_shift && overScanRemove;
  roixstart = x + (shift ? onlyStartX : 0);
  roiystart = y + (shift ? onlyStartY : 0);
  roixsize = xsize;
  roiysize = ysize;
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
  if (right > m.camx || bottom > m.camy) {
    LogLastError(model.file, "SetChipResolution", "the region does not fit the image");
    return KAVRIN_ERROR;
  }
  if (mode == kMode11) InitBIN11Mode(x, y, xsize, ysize);
  if (mode == kMode22) InitBIN22Mode(x, y, xsize, ysize);
  if (mode == kMode44) InitBIN44Mode(x, y, xsize, ysize);
  curroixstart = x;
  curroiystart = y;
  curroixsize = xsize;
  curroiysize = ysize;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::SetFocusSetting(void *handle, uint32_t, uint32_t y) {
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
  // A 1x1 window of its own, which is all of the strip's image.
  const OldCcdMode strip{1, 1, 1, f.width, kFocusRows, f.extra_pixels, f.psize, f.width, kFocusRows,
                         {0, 0, f.width, kFocusRows}, f.overscan};
  ApplyMode(strip);
  ccdreg.RegByte32 = 0;
  ccdreg.Speed = 1;
  ccdreg.RegByte46 = f.reg46;
  roixstart = roiystart = 0;
  roixsize = camx;
  roiysize = camy;
  OutputDebugPrintf(4, "KAVRIN|%s|SetFocusSetting|y %d skip top %d bottom %d", model.file, static_cast<int>(y), top,
                    bottom);
  if (!f.send_now) return KAVRIN_SUCCESS;
  uint32_t count = 0, padding = 0;
  const uint32_t ret = sendRegisterKAVRINOld(handle, ccdreg, psize, &count, &padding);
  totalp = count;
  patchnumber = padding;
  return ret;
}

// ---------------------------------------------------------------------------
// Re-order: the padding dropped, the samples in host order
// ---------------------------------------------------------------------------

void KAVOLDCCD::ConvertDataBIN11(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) {
  DropPadding(image, uint64_t{width} * height, extra);
  SWIFT_MSBLSB16BITS(image, width, height);
}

void KAVOLDCCD::ConvertDataBIN22(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) {
  ConvertDataBIN11(image, width, height, extra);
}

// The camera bins 2 x 4 and sends 2w samples a row; the host averages each pair.
void KAVOLDCCD::ConvertDataBIN44(uint8_t *image, uint32_t width, uint32_t height, uint16_t extra) {
  const uint64_t pixels = uint64_t{width} * height;
  DropPadding(image, 2 * pixels, extra);
  for (uint64_t i = 0; i < pixels; ++i) {
    // Output sample i is written at or before the first of the pair it comes from.
    const uint8_t *pair = image + 4 * i;
    const uint32_t a = pair[0] << 8 | pair[1], b = pair[2] << 8 | pair[3];
    kavimage::StoreSample<uint16_t>(image, i, static_cast<uint16_t>((a + b) / 2));
  }
}

// ---------------------------------------------------------------------------
// Exposure and frame
// ---------------------------------------------------------------------------

// The start command goes out only after the block: a camera started on the settings of
// the exposure before would send a frame that nobody asked for.
uint32_t KAVOLDCCD::BeginSingleExposure(void *handle) {
  flagquit = 0;
  readp = 0;
  uint32_t count = 0, padding = 0;
  const uint32_t sent = sendRegisterKAVRINOld(handle, ccdreg, psize, &count, &padding);
  totalp = count;
  patchnumber = padding;
  plan_.ready = false;
  if (sent != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|BeginSingleExposure|register block not sent", model.file);
    return sent;
  }
  plan_ = {true, camxbin, camx, camy, ccdreg.ExtraPixels,
           kSampleBytes * (uint64_t{ccdreg.LineSize} * ccdreg.VericalSize + ccdreg.ExtraPixels),
           psize == 0 ? 1024 : psize, count};
  return sent | beginVideo(handle);
}

uint32_t KAVOLDCCD::CannotDeliver(const char *why) {
  LogLastError(model.file, "GetSingleFrame", why);
  return KAVRIN_FRAMEDETECT_FAILED;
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
  const uint64_t read_bytes = uint64_t{p.psize} * p.packets;
  const uint64_t image_samples = uint64_t{p.camx} * p.camy * (p.bin == 4 ? 2 : 1);
  const uint64_t region_bytes = uint64_t{rw} * rh * kSampleBytes;
  if (!rawarray || !roiarray || read_bytes > rawarray_mem_len || region_bytes > rawarray_mem_len ||
      (image_samples + p.extra) * kSampleBytes > std::min<uint64_t>(p.sample_bytes, read_bytes))
    return CannotDeliver("the frame does not fit the buffers");
  if (uint64_t{rx} + rw > p.camx || uint64_t{ry} + rh > p.camy)
    return CannotDeliver("the region lies outside the frame");

  std::memset(rawarray.get(), 0, std::min<uint64_t>(uint64_t{p.camx} * p.camy * kSampleBytes, rawarray_mem_len));
  // The camera starts sending once the exposure is over: the read waits that long and the
  // read-out time-out besides.
  const double budget = static_cast<double>(timeOut) + std::max(camtime, 0.0) / 1000;
  const auto timeout_ms = static_cast<uint32_t>(kavbase_detail::TruncClamp(budget, 1, INT32_MAX));
  if (readUSB2B(handle, rawarray.get(), p.psize, p.packets, &readp, timeout_ms) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|read failed after %d of %d packets", model.file,
                      static_cast<int>(readp.load()), static_cast<int>(p.packets));
    return KAVRIN_ERROR;
  }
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

uint32_t KAVOLDCCD::IsCFWPlugged(void *) { return KAVRIN_SUCCESS; }

uint32_t KAVOLDCCD::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  if (count == nullptr) return KAVRIN_ERROR;
  *count = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  WriteName(name, index == 0 ? kSmaMode : kNoSuchName);
  return index == 0 && name != nullptr ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::SetTrigerInterface(void *, uint32_t index) { return index == 0 ? KAVRIN_SUCCESS : KAVRIN_ERROR; }

uint32_t KAVOLDCCD::GetTrigerModeNumber(void *, uint32_t *count) {
  if (count == nullptr) return KAVRIN_ERROR;
  *count = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::GetTrigerModeName(void *, uint32_t index, char *name) {
  if (index == 0) {
    WriteName(name, kStdMode);
    return name != nullptr ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  }
  WriteName(name, kNoSuchName);
  LogLastError(model.file, "GetTrigerModeName", kNoSuchMode);
  return KAVRIN_ERROR;
}

uint32_t KAVOLDCCD::SetTrigerMode(void *, uint32_t index) {
  if (index != 0) {
    LogLastError(model.file, "SetTrigerMode", kNoSuchMode);
    return KAVRIN_ERROR;
  }
  trigerMode = 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDCCD::SetTrigerFunction(void *handle, bool on) {
  OutputDebugPrintf(4, "KAVRIN|%s|SetTrigerFunction|SetTrigerFunction", model.file);
  uint8_t cmd[2] = {kTriggerCommand, static_cast<uint8_t>(on ? 1 : 0)};
  const uint32_t ret = iTXD_Ex(handle, cmd, sizeof cmd, intoutep);
  ExternalTriggerMode = on ? 1 : 0;
  return ret;
}
