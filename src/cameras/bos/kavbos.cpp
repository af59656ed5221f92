#include "cameras/bos/kavbos.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camera/kavbase_detail.h"
#include "camera/kavstartup.h"
#include "cameras/bos/kavbos_markers.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/pcieio.h"
#include "usb3/kavgrivgps.h"

namespace {

// FPGA registers of the main set.
enum Main : uint16_t {
  kRegRun = 35,
  kRegGpsMode = 39,
  kRegGpsStamp = 56,
  kRegGpsLed = 142,
};

constexpr const char *kInterfaceNames[] = {"SMA Mode"};
constexpr const char *kModeNames[] = {"STD Mode"};

// The GPS header comes 4 bytes in; the 512 bytes after them move to the frame's start.
constexpr size_t kGpsLead = 4, kGpsMoved = 512;
// Each row (taken 2 x the output width long) ends its image here with 16 bytes the camera
// fills on its own; they are cleared.
constexpr size_t kRowTailAt = 4944, kRowTailBytes = 16;
// The leaves' header: 44 bytes behind the camera's 4-byte counter.
constexpr size_t kCounterHeader = 48;

}  // namespace

KAVBOS::KAVBOS() : KAVBOS(kavbos::kBosRow, kavbos::kBosForm, kavbos::kBosModel) { SetBosAreas(1); }

KAVBOS::KAVBOS(const kavscheme::Row &row, const kavcommand::Form &form, const kavbos::Model &m)
    : KAVGRIVCOMMAND(row, form),
      model(m),
      marginLeft(m.margin_left),
      marginRight(m.margin_right),
      marginTop(m.margin_top),
      marginBottom(m.margin_bottom) {
  camx = m.width;
  camy = m.height;
  camchannels = 1;
  usbspeed = 0;
  ccdpixelw = ccdpixelh = m.pixel_um;
  ccdimagew = m.width;
  ccdimageh = m.height;
  RecomputeChipSize();
  streammode = 0;
  specialdropbychip = 1;
  // The whole output until a region is set: an early frame reads what the camera sends.
  kavcommand::StartWindow(*this, m.width, m.height);
}

KAVBOS::~KAVBOS() = default;

uint32_t KAVBOS::OutputWidth() const {
  return currentReadMode < model.modes.size() ? model.modes[currentReadMode].width : model.width;
}
uint32_t KAVBOS::OutputHeight() const {
  return currentReadMode < model.modes.size() ? model.modes[currentReadMode].height : model.height;
}

void KAVBOS::RecomputeChipSize() {
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
}

void KAVBOS::SendStreamWorkMode(void *handle, uint8_t submode) {
  LowLevelA0(handle, streammode == 0 ? 1 : 0, 0, 0, submode);
}

void KAVBOS::SetBosAreas(uint32_t bin) {
  const uint32_t l = marginLeft, r = marginRight, t = marginTop, b = marginBottom;
  onlyStartX = l / bin;
  onlyStartY = t / bin;
  onlySizeX = (model.width - l - r) / bin;
  onlySizeY = (model.height - t - b) / bin;
  overScanStartX = l / bin;
  overScanStartY = 2 / bin;
  overScanSizeX = (model.width - l - r) / bin;
  overScanSizeY = (t - 2) / bin;
}

// ---------------------------------------------------------------------------
// Set-up and settings
// ---------------------------------------------------------------------------

uint32_t KAVBOS::InitChipRegs(void *handle) {
  readnum = 0;
  // The camera starts afresh: the region last applied is not its own any more.
  ForgetLastRegion();
  if (streammode == 0) {
    usbspeed = 3;
    cambits = chipoutputbits = 16;
    ccdimagew = model.width;
    ccdimageh = model.height;
  } else {
    cambits = chipoutputbits = 8;
    usbspeed = 0;
    ccdimagew = model.width - marginLeft - marginRight;
    ccdimageh = model.height - marginTop;
  }
  RecomputeChipSize();
  SendStreamWorkMode(handle, 0);
  if (IsChipHasFunction(CONTROL_SPEED) == KAVRIN_SUCCESS)
    if (const uint32_t r = SetChipSpeed(handle, usbspeed); r != KAVRIN_SUCCESS) return r;
  if (const uint32_t r = SetChipResolution(handle, 0, 0, camx, camy); r != KAVRIN_SUCCESS) return r;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == KAVRIN_SUCCESS)
    if (const uint32_t r = SetChipBitsMode(handle, cambits); r != KAVRIN_SUCCESS) return r;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::SetChipExposeTime(void *handle, double us) {
  if (const uint32_t r = KAVGRIVCOMMAND::SetChipExposeTime(handle, us); r != KAVRIN_SUCCESS) return r;
  PlaceMarkers(handle);
  return KAVRIN_SUCCESS;
}

void KAVBOS::PlaceMarkers(void *handle) {
  const kavbos::MarkerPlan plan = model.timing.bos_markers
                                      ? kavbos::BosMarkers(usbspeed, chipoutputbits, camtime)
                                      : kavbos::TimingMarkers(usbspeed, chipoutputbits, camtime, anti_exposure_line);
  for (uint32_t a : plan.a) {
    Trace("SetChipExposeTime", "GPS marker A %u", a);
    SetGPSPOSA(handle, 0, a, kavbos::kMarkerWidth);
  }
  if (plan.b) {
    Trace("SetChipExposeTime", "GPS marker B %u", *plan.b);
    SetGPSPOSB(handle, 0, *plan.b, kavbos::kMarkerWidth);
  }
  if (plan.led_mode_0) SetGPSLedCalMode(handle, 0);
}

uint32_t KAVBOS::SetChipGain(void *handle, double gain) {
  if (model.gain_top > 0 && !(gain <= model.gain_top)) return RefuseValue(__func__, gain);
  const uint32_t r = KAVGRIVCOMMAND::SetChipGain(handle, gain);
  if (r == KAVRIN_SUCCESS) Trace(__func__, "SetChipGain %f", gain);
  return r;
}

uint32_t KAVBOS::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the sensor reads is the unbinned one; on the image it lies, with the margins
  // the camera adds, inside the chip output.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  const bool repeat = x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize && cambits == lastcambits &&
                      camxbin == lastcamxbin && camybin == lastcamybin;
  const uint32_t left = marginLeft, top = marginTop;
  if (streammode == 1) {
    chipoutputsizex = OutputWidth();
    chipoutputsizey = unbinningysize + top;
    roixstart = unbinningx + left;
    roiystart = top;
    SendRowWindow(handle, chipoutputsizey, unbinningy);
    chipoutputsizey += LiveExtraRows();
    roiystart += LiveExtraRows();
  } else {
    chipoutputsizex = OutputWidth();
    chipoutputsizey = OutputHeight();
    roixstart = unbinningx + (model.single_margins ? left : 0);
    roiystart = unbinningy + (model.single_margins ? top : 0);
  }
  roixsize = unbinningxsize;
  roiysize = unbinningysize;
  // Nothing sent or stored before this point differs for a repeat: its geometry is the one
  // already in force.
  if (!repeat) {
    totalp = readp = 1;
    psize = static_cast<uint32_t>(std::min<uint64_t>(RawFrameBytes(), UINT32_MAX));
    isresolutionupdate = 1;
    lastcambits = cambits;
    lastcamxbin = camxbin;
    lastcamybin = camybin;
  }
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    OutputDebugPrintf(4, "KAVRIN | %s | SetChipResolution  roixstart %d + roixsize %d > chipoutputsizex %d",
                      scheme.log.file, roixstart, roixsize, chipoutputsizex);
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  if (uint64_t{roiystart} + roiysize > chipoutputsizey) {
    OutputDebugPrintf(4, "KAVRIN | %s | SetChipResolution  roiystart %d + roiysize %d > chipoutputsizey %d",
                      scheme.log.file, roiystart, roiysize, chipoutputsizey);
    roiystart = 0;
    roiysize = chipoutputsizey;
  }
  return KeepLastRegion(x, y, xsize, ysize);
}

uint32_t KAVBOS::BeginSingleExposure(void *handle) {
  if (model.timing.own && gpsslavemode == 1) {
    // The GPS start exposes the frame: the host only prepares the read.
    flagquit = 0;
    specialdropbychip = 0;
    readoutstep = 1;
  } else {
    StartExposureCommand(handle);
  }
  if (usbtype == PCIE) {
    const uint64_t bytes = RawFrameBytes();
    InitSyncVAdeSingle(handle, static_cast<int32_t>(chipoutputsizex), static_cast<int32_t>(chipoutputsizey),
                       static_cast<int32_t>(RawBits()), static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::SetChipBitsMode(void *handle, uint32_t bits) {
  return KAVGRIVCOMMAND::SetChipBitsMode(handle, bits == 16 ? 16 : 8);
}

uint32_t KAVBOS::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t key = xbin * 10 + ybin;
  const CONTROL_ID cap = key == 22 ? CAM_BIN2X2MODE : CAM_BIN1X1MODE;
  const uint32_t answer = IsChipHasFunction(cap);
  if (answer != KAVRIN_SUCCESS) return answer;
  const uint32_t factor = key == 22 ? 2 : 1;
  camxbin = camybin = factor;
  if (key == 11 || key == 22) SetBosAreas(factor);
  return answer;
}

// ---------------------------------------------------------------------------
// Trigger
// ---------------------------------------------------------------------------

uint32_t KAVBOS::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kInterfaceNames);
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  return kavbase_detail::TableName(kInterfaceNames, index, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVBOS::SetTrigerInterface(void *, uint32_t index) {
  if (index >= std::size(kInterfaceNames)) return KAVRIN_ERROR;
  trigerInterface = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::GetTrigerModeNumber(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kModeNames);
  return KAVRIN_SUCCESS;
}

const char *KAVBOS::NoSuchTriggerMode() const { return "invalid index,tiger mode not exist"; }

uint32_t KAVBOS::GetTrigerModeName(void *, uint32_t index, char *name) {
  if (kavbase_detail::TableName(kModeNames, index, name)) return KAVRIN_SUCCESS;
  LogLastError(scheme.log.error_file, __func__, NoSuchTriggerMode());
  return KAVRIN_ERROR;
}

uint32_t KAVBOS::SetTrigerMode(void *, uint32_t index) {
  if (index >= std::size(kModeNames)) {
    LogLastError(scheme.log.error_file, __func__, NoSuchTriggerMode());
    return KAVRIN_ERROR;
  }
  trigerMode = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::SetTrigerFunction(void *handle, bool on) {
  LowLevelAC(handle, on ? 1 : 0, 0, 0);
  ExternalTriggerMode = on ? 1 : 0;
  Trace(__func__, "SetTrigerFunction %d", on ? 1 : 0);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Live, raw access, GPS
// ---------------------------------------------------------------------------

void KAVBOS::UpdateParameters(void *handle) {
  if (!LiveOutputChanged()) return;
  livechipoutputsizex = chipoutputsizex;
  livechipoutputsizey = chipoutputsizey;
  livechipoutputbits = chipoutputbits;
  StartReader(handle, scheme.log.error_file, "UpdateParameters");
}

uint32_t KAVBOS::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  if (fpga != 0) return KAVRIN_ERROR;
  WriteMorskFPGA(handle, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::SetWriteCMOS(void *handle, uint8_t, uint16_t reg, uint16_t value) {
  return WriteRawSensor(handle, reg, value);
}

uint32_t KAVBOS::SetGPSOn(void *handle, uint8_t on) {
  Trace(__func__, "SetGPSOn %d", on);
  const uint8_t v = on == 1 ? 1 : 0;
  WriteFPGA(handle, kRegGpsLed, model.timing.led_always_on ? 1 : v);
  WriteFPGA(handle, kRegGpsMode, 1);
  WriteFPGA(handle, kRegGpsStamp, v);
  WriteFPGA(handle, kRegRun, v);
  gpson = v;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::SetGPSVCOXFreq(void *handle, uint16_t freq) {
  if (!model.timing.own) return KAVGRIVCOMMAND::SetGPSVCOXFreq(handle, freq);
  Trace(__func__, "SetGPSVCOXFreq %d", freq);
  return kavgrivgps::SendVcxoFreq(*this, handle, freq);
}

uint32_t KAVBOS::SetGPSLedCalMode(void *handle, uint8_t mode) {
  if (!model.timing.own) return KAVGRIVCOMMAND::SetGPSLedCalMode(handle, mode);
  Trace(__func__, "SetGPSLedCalMode %d", mode);
  return kavgrivgps::SendLedCalMode(*this, handle, mode);
}

void KAVBOS::SetGPSLedCal(void *handle, uint32_t position, uint8_t width) {
  if (!model.timing.own) return KAVGRIVCOMMAND::SetGPSLedCal(handle, position, width);
  Trace(__func__, "SetGPSLedCal pos %u width %d", position, width);
  kavgrivgps::SendLedCal(*this, handle, position, width);
}

void KAVBOS::SetGPSPOSA(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) {
  if (!model.timing.own) return KAVGRIVCOMMAND::SetGPSPOSA(handle, is_slave, position, width);
  kavgrivgps::PlaceMarker(*this, handle, is_slave, position, width, false);
}

void KAVBOS::SetGPSPOSB(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) {
  if (!model.timing.own) return KAVGRIVCOMMAND::SetGPSPOSB(handle, is_slave, position, width);
  kavgrivgps::PlaceMarker(*this, handle, is_slave, position, width, true);
}

uint32_t KAVBOS::SetGPSMasterSlave(void *handle, uint8_t mode) {
  if (!model.timing.own) return KAVGRIVCOMMAND::SetGPSMasterSlave(handle, mode);
  Trace(__func__, "SetGPSMasterSlave %d", mode);
  return SetGpsRole(handle, mode);
}

uint32_t KAVBOS::SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us,
                                          uint32_t delta_sec, uint32_t delta_us, uint32_t exp_time) {
  if (!model.timing.own)
    return KAVGRIVCOMMAND::SetGPSSlaveModeParameter(handle, target_sec, target_us, delta_sec, delta_us, exp_time);
  Trace(__func__, "SetGPSSlaveModeParameter %u %u %u %u %u", target_sec, target_us, delta_sec, delta_us, exp_time);
  const uint64_t exposure = uint64_t{exp_time} * model.timing.slave_exposure_scale;
  if (exposure > UINT32_MAX) {
    LogLastError(scheme.log.error_file, __func__, "the slave exposure time does not fit the camera's register");
    return KAVRIN_ERROR;
  }
  SendSlaveTiming(handle, target_sec, target_us, static_cast<uint32_t>(exposure));
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

void KAVBOS::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (gpson != 1 || raw == nullptr) return;
  const uint64_t frame = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bits, 0)) / 8;
  if (frame >= kGpsLead + kGpsMoved) std::memmove(raw, raw + kGpsLead, kGpsMoved);
}

void KAVBOS::ClearRowTails() {
  uint8_t *raw = rawarray.get();
  const uint64_t frame = RawFrameBytes(), row = uint64_t{chipoutputsizex} * 2;
  for (uint64_t r = 0; r < chipoutputsizey; ++r) {
    const uint64_t at = r * row + kRowTailAt;
    // At 8 bits the rows so counted run past the frame half way: nothing beyond it is touched.
    if (at + kRowTailBytes > frame) break;
    std::memset(raw + at, 0, kRowTailBytes);
  }
}

void KAVBOS::DeliverSingleFrame(void *handle, uint8_t *image) {
  uint8_t *raw = rawarray.get();
  const char *file = scheme.log.file;
  const bool gps = gpson == 1;
  const bool rows = model.header == kavbos::Header::Rows;
  size_t window = 0, copied = 0;
  if (rows) {
    PixelReAlignment(handle, raw, static_cast<int>(chipoutputsizex), static_cast<int>(chipoutputsizey),
                     static_cast<int>(RawBits()), static_cast<int>(currentReadMode));
    window = size_t{kavbos::kHeaderRows} * chipoutputsizex;
    if (gps) copied = SaveGpsWindow(window);
    ClearRowTails();
  } else if (gps) {
    window = model.header_copy;
    copied = SaveGpsWindow(window);
  }
  SwapRawOrder(file);
  DeliverRegion(image, {file, false, false, uint64_t{roixsize} * roiysize * cambits / 8, false});
  if (!gps) return;
  if (rows)
    RestoreGpsWindow(image, copied, window, {.file = file, .status = false, .function = "GetSingleFrame"});
  else
    PutGpsRowAfterCounter(image, std::min(copied, kCounterHeader), file);
}

// ---------------------------------------------------------------------------
// Read modes and what the leaves share
// ---------------------------------------------------------------------------

namespace {
// Status pages of request 0xD5: the GPS module's code, the board (byte 9: 2 the Odra board)
// and the anti-exposure line.
constexpr uint8_t kStatusRequest = 0xD5;
constexpr uint16_t kGpsDetectPage = 5;
// The leaves' overscan area, whatever the binning and read mode.
constexpr uint32_t kOverscanX = 1308, kOverscanWidth = 50;
}  // namespace

uint32_t KAVBOS::GetNumberOfReadModes(void *handle, uint32_t *count) {
  if (model.modes.empty()) return KAVGRIVCOMMAND::GetNumberOfReadModes(handle, count);
  if (count != nullptr) *count = static_cast<uint32_t>(model.modes.size());
  return KAVRIN_SUCCESS;
}

uint32_t KAVBOS::GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) {
  if (model.modes.empty()) return KAVGRIVCOMMAND::GetReadModeResolution(handle, mode, width, height);
  const bool known = mode < model.modes.size();
  if (width != nullptr) *width = known ? model.modes[mode].width - marginLeft - marginRight : 0;
  if (height != nullptr) *height = known ? model.modes[mode].height - marginTop : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVBOS::GetReadModeName(void *handle, uint32_t mode, char *name) {
  if (model.modes.empty()) return KAVGRIVCOMMAND::GetReadModeName(handle, mode, name);
  const bool known = mode < model.modes.size();
  if (name != nullptr) std::strcpy(name, known ? model.modes[mode].name : "NON-EXIST");
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVBOS::SetReadMode(void *handle, uint32_t mode) {
  if (model.modes.empty()) return KAVGRIVCOMMAND::SetReadMode(handle, mode);
  if (mode < model.modes.size()) {
    currentReadMode = mode;
    return KAVRIN_SUCCESS;
  }
  if (model.refused_mode_resets) currentReadMode = 0;
  return KAVRIN_ERROR;
}

uint32_t KAVBOS::GetReadMode(void *handle, uint32_t *mode) {
  if (model.modes.empty()) return KAVGRIVCOMMAND::GetReadMode(handle, mode);
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

void KAVBOS::DefineEffectiveAndOverscanArea() {
  const uint32_t xbin = std::max(camxbin, 1u), ybin = std::max(camybin, 1u);
  const uint32_t w = OutputWidth(), h = OutputHeight();
  onlyStartX = onlyStartY = 0;
  onlySizeX = (w - marginLeft - marginRight - model.margin_right_extra) / xbin;
  onlySizeY = (h - marginTop - marginBottom) / ybin;
  overScanStartX = kOverscanX;
  overScanStartY = marginTop;
  overScanSizeX = kOverscanWidth;
  overScanSizeY = h - 2 - marginTop;
}

uint32_t KAVBOS::LeafBin(uint32_t xbin, uint32_t ybin) {
  const uint32_t key = xbin * 10 + ybin;
  const uint32_t factor = key == 22 ? 2 : key == 33 ? 3 : key == 44 ? 4 : 1;
  static constexpr CONTROL_ID kCaps[] = {CAM_BIN1X1MODE, CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_BIN3X3MODE,
                                         CAM_BIN4X4MODE};
  const uint32_t answer = IsChipHasFunction(kCaps[factor]);
  if (answer == KAVRIN_SUCCESS) camxbin = camybin = factor;
  DefineEffectiveAndOverscanArea();
  return answer;
}

uint32_t KAVBOS::LeafSetUp(void *handle, uint8_t submode, double ddr) {
  readnum = 0;
  ForgetLastRegion();
  const bool single = streammode == 0;
  usbspeed = single ? 3 : 0;
  cambits = chipoutputbits = single ? 16 : 8;
  ccdimagew = OutputWidth() - marginLeft - marginRight;
  ccdimageh = OutputHeight() - marginTop;
  RecomputeChipSize();
  SendStreamWorkMode(handle, submode);
  uint8_t code = 0;
  vendRXD_Ex(handle, kStatusRequest, 0, kGpsDetectPage, &code, 1);
  detectGPS = code;
  Trace("InitChipRegs", "detectGPS %d", detectGPS);
  if (const uint32_t r = SendSpeedAndDepth(handle); r != KAVRIN_SUCCESS) return r;
  SensorAntiExposureLine(handle);
  UsingOdraBoard(handle);
  SetDDR(handle, ddr);
  WriteFPGA(handle, kRegRun, 0);
  WriteFPGA(handle, kRegRun, 1);
  return KAVRIN_SUCCESS;
}

void KAVBOS::SensorAntiExposureLine(void *handle) { SendAntiExposureLine(handle); }

void KAVBOS::UsingOdraBoard(void *handle) { usingOdraBoard = ReadOdraBoard(handle); }
