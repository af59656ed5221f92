#include "cameras/nadpro/kavnadpro.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/kavbase_detail.h"
#include "camera/kavimage.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavnadpro;

constexpr const char *kErrorFile = "kavnadpro.cpp";

// The personality switch: main FPGA registers in this order, then the FPGA's second to restart.
struct RegValue {
  uint16_t reg, value;
};
constexpr RegValue kSwitch[] = {{255, 1}, {133, 34}, {133, 51}, {255, 0}, {57, 3}};

// The numbers of the set-up and the frames, as the camera's firmware wants them.
struct Numbers {
  uint32_t switch_ms;
  // A9's on/off field: DDR on (255, then 17), and the single-frame DDR mode.
  uint8_t ddr_onoff, ddr_on, ddr_single;
  // The single-frame set-up: FPGA 1 = 64, then the run register 57 started (3) and set to
  // single frames (2), with pauses after the DDR mode and after the run.
  RegValue single_ddr;
  uint16_t run, run_start, run_single;
  uint32_t single_ms;
  // Its dummy frame: exposure, and the pause after it.
  double dummy_us;
  uint32_t dummy_pause_ms;
  double min_exposure_us;  // the shortest exposure the camera takes
};
constexpr Numbers kN{1000, 255, 17, 68, {1, 64}, 57, 3, 2, 100, 30000.0, 100, 50};

// The memory length the camera's own record gives: the widest output with 100 more each way,
// three (colour) or two bytes a pixel; the card's transfers need 0xF00000 more.
constexpr uint64_t kRecordPixels = (8432 + 100) * uint64_t{5648 + 100}, kPcieExtra = 0xF00000;
constexpr uint32_t kNoFramePauseMs = 1;

constexpr const char *kModeNames[] = {"11M MODE", "47M MODE"};

// The binnings by 10 x the horizontal + the vertical factor, and the capability each needs.
struct BinMode {
  uint32_t code, bin;
  CONTROL_ID cap;
};
constexpr BinMode kBinModes[] = {{22, 2, CAM_BIN2X2MODE}, {33, 3, CAM_BIN3X3MODE}, {44, 4, CAM_BIN4X4MODE}};

}  // namespace

kavcommand::GainBlock kavnadpro::NadproGainBlock(const KAVBASE &cam, double gain) {
  const std::array<double, 8> w =
      GainWords(cam.currentReadMode, gain, cam.camred2green, cam.camgreen, cam.camblue2green);
  kavcommand::GainBlock b{};
  std::copy(w.begin(), w.end(), b.v);
  return b;
}

KAVNADPRO::KAVNADPRO(bool colour, bool pro) : KAVGRIVCOMMAND(kRow, kForm) {
  IsColor = colour ? 1 : 0;
  Is_Pro_Cam = pro ? 1 : 0;
  intreadlength = 64;
  camchannels = 1;
  usbspeed = 0;
  camxbin = camybin = 1;
  currentReadMode = 0;
  LoadMargins(0);
  const Personality &p = PersonalityOf(fpgamode);
  ccdimagew = p.width;
  ccdimageh = p.height;
  kavstartup::SetChipFromPixels(*this, ccdimagew, ccdimageh, p.pixel_um);
  camx = camy = 0;
  streammode = 1;
  resolutionmode = 0;
  badframenum = 0;
  // The whole image until a region is taken: an early frame reads a window the camera sends.
  reqsizex = ccdimagew - cutleftsize - cutrightsize;
  reqsizey = ccdimageh - cuttopsize - cutbottomsize;
  PlaceWindow();
}

KAVNADPRO::~KAVNADPRO() = default;

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

void KAVNADPRO::LoadMargins(uint32_t mode) {
  if (mode >= std::size(kReadModes)) {
    OutputDebugPrintf(4, "KAVRIN||initHardWareOutPutFixedPixels|modeNumber Error %d", static_cast<int>(mode));
    return;
  }
  const Margins &m = kReadModes[mode].margins;
  cutleftsize = m.left;
  cutrightsize = m.right;
  cuttopsize = m.top;
  cutbottomsize = m.bottom;
}

void KAVNADPRO::ApplyPersonalityAreas() {
  const Personality &p = PersonalityOf(fpgamode);
  const uint32_t b = std::max(camxbin, 1u);
  onlyStartX = p.only_x;
  onlyStartY = cuttopsize;
  onlySizeX = (p.width - p.only_w_loss) / b;
  onlySizeY = (p.height - std::min(p.height, onlyStartY + p.only_h_loss)) / b;
  overScanStartX = onlyStartX;
  overScanStartY = p.overscan_y;
  overScanSizeX = onlySizeX;
  overScanSizeY = p.overscan_h;
}

void KAVNADPRO::PlaceWindow() {
  const Personality &p = PersonalityOf(fpgamode);
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = p.width;
  roixsize = reqsizex;
  roiysize = reqsizey;
  if (streammode == 1) {
    chipoutputsizey = reqsizey + cuttopsize + cutbottomsize;
    roixstart = reqstartx + cutleftsize;
    roiystart = cuttopsize;
  } else {
    chipoutputsizey = p.height;
    roixstart = reqstartx + (overScanRemove ? onlyStartX : 0);
    roiystart = reqstarty + (overScanRemove ? cuttopsize : 0);
  }
}

bool KAVNADPRO::FitsOutput(const UnbinnedWindow &w) const {
  const Personality &p = PersonalityOf(fpgamode);
  uint64_t x = w.x, rows = w.ysize, first = w.y;
  if (streammode == 1) {
    // The camera sends the region's rows and the margins from the region's first row on; the
    // frame is cut behind the left margin.
    x += cutleftsize;
    rows += uint64_t{cuttopsize} + cutbottomsize;
  } else if (overScanRemove) {
    x += onlyStartX;
    first += cuttopsize;
  }
  return x + w.xsize <= p.width && first + rows <= p.height;
}

uint32_t KAVNADPRO::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the sensor really reads: unbinned, and cut behind the margins.
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  if (FitsImage(w) && !FitsOutput(w)) {
    Trace(__func__, "x %u y %u xsize %u ysize %u bin %u passes the chip output", x, y, xsize, ysize, camxbin);
    LogLastError(kErrorFile, __func__, "the region passes the chip output");
    return KAVRIN_ERROR;
  }
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  reqstartx = unbinningx;
  reqstarty = unbinningy;
  reqsizex = unbinningxsize;
  reqsizey = unbinningysize;
  PlaceWindow();
  if (streammode == 1) SendRowWindow(handle, chipoutputsizey, reqstarty);
  lastx = x;
  lasty = y;
  lastxsize = xsize;
  lastysize = ysize;
  lastcambits = cambits;
  return kavcommand::EndRegion(*this, x, y, xsize, ysize);
}

uint32_t KAVNADPRO::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  // Any pair but 2 x 2, 3 x 3 and 4 x 4 asks for 1 x 1.
  BinMode mode{0, 1, CAM_BIN1X1MODE};
  for (const BinMode &m : kBinModes)
    if (m.code == 10 * xbin + ybin) mode = m;
  const uint32_t answer = IsChipHasFunction(mode.cap);
  if (answer == KAVRIN_SUCCESS) camxbin = camybin = mode.bin;
  ApplyPersonalityAreas();
  return answer;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

uint32_t KAVNADPRO::GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) {
  if (which != 0) {
    if (version != nullptr) std::memset(version, 0, 4);
    LogLastError(kErrorFile, __func__, "can only set fpga_index as 0");
    return KAVRIN_ERROR;
  }
  uint8_t v[4] = {};
  KAVGRIVCOMMAND::GetFPGAVersion(handle, 0, v);  // a byte that cannot be read: zeros
  if (version != nullptr) std::memcpy(version, v, sizeof v);
  if (!Is_Pro_Cam) {
    fpgamode = k11M;
    Trace(__func__, "fpga version %d %d %d %d, the 11M personality", v[0], v[1], v[2], v[3]);
    return KAVRIN_SUCCESS;
  }
  if (v[3] != k11M && v[3] != k47M) {
    LogLastError(kErrorFile, __func__, "Unknown FPGA mode.");
    return KAVRIN_ERROR;
  }
  fpgamode = v[3];
  Trace(__func__, "fpga version %d %d %d %d, fpgamode %u", v[0], v[1], v[2], v[3], fpgamode);
  return KAVRIN_SUCCESS;
}

void KAVNADPRO::DdrOn(void *handle) {
  LowLevelA9(handle, kN.ddr_onoff, 0);
  LowLevelA9(handle, kN.ddr_on, 0);
}

uint32_t KAVNADPRO::InitChipRegs(void *handle) {
  uint8_t version[4] = {};
  GetFPGAVersion(handle, 0, version);
  if ((fpgamode == k11M && currentReadMode == 1) || (fpgamode == k47M && currentReadMode == 0)) {
    Trace(__func__, "fpgamode %u does not match read mode %u: switch", fpgamode, currentReadMode);
    for (const RegValue &r : kSwitch) WriteFPGA(handle, r.reg, r.value);
    QSleep(kN.switch_ms);
    std::memset(version, 0, sizeof version);
    GetFPGAVersion(handle, 0, version);
  }
  if (fpgamode != k11M && fpgamode != k47M) {
    LogLastError(kErrorFile, __func__, "Unknown FPGA mode.");
  } else if (streammode != 0 && streammode != 1) {
    LogLastError(kErrorFile, __func__, "wrong stream mode.");
  } else {
    LowLevelA0(handle, streammode == 0 ? 1 : 0, 0, 0, fpgamode == k47M ? 1 : 0);
  }
  std::memset(version, 0, sizeof version);
  GetFPGAVersion(handle, 0, version);
  isexposureupdate = 0;
  readnum = 0;

  const Personality &p = PersonalityOf(fpgamode);
  ccdimagew = p.width;
  ccdimageh = p.height;
  chipoutputbits = p.chip_bits;
  kavstartup::SetChipFromPixels(*this, ccdimagew, ccdimageh, p.pixel_um);
  // The frames are cut at the margins of the personality the FPGA runs (the read mode's, once
  // the switch took).
  LoadMargins(ReadModeOf(fpgamode));
  if (streammode == 1) {
    // A live frame is cut behind the margins: the image is what lies between them, in both
    // personalities, so that the whole image is a region the output holds.
    ccdimagew -= cutleftsize + cutrightsize;
    ccdimageh -= cuttopsize + cutbottomsize;
    cambits = 8;
  } else if (streammode == 0) {
    cambits = 16;
    ApplyPersonalityAreas();
    if (overScanRemove) {
      // Regions start at the effective area: the image is that area, unbinned.
      ccdimagew = p.width - p.only_w_loss;
      ccdimageh = p.height - std::min(p.height, cuttopsize + p.only_h_loss);
    }
  }
  camx = ccdimagew;
  camy = ccdimageh;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == KAVRIN_SUCCESS) {
    const uint32_t ret = SetChipBitsMode(handle, cambits);
    if (ret != KAVRIN_SUCCESS) return ret;
  }
  DdrOn(handle);
  // The whole image until a region is taken; the camera sends it since its work mode.
  reqstartx = reqstarty = 0;
  reqsizex = ccdimagew;
  reqsizey = ccdimageh;
  PlaceWindow();
  if (streammode != 0) return KAVRIN_SUCCESS;

  LowLevelA9(handle, kN.ddr_onoff, 0);
  WriteFPGA(handle, kN.single_ddr.reg, kN.single_ddr.value);
  LowLevelA9(handle, kN.ddr_single, 0);
  QSleep(kN.single_ms);
  WriteFPGA(handle, kN.run, kN.run_start);
  WriteFPGA(handle, kN.run, kN.run_single);
  QSleep(kN.single_ms);
  if (currentReadMode == 0) DummyFrame(handle);
  if (rawarray)
    std::memset(
        rawarray.get(), 0,
        static_cast<size_t>(std::min<uint64_t>(uint64_t{ccdimagew} * ccdimageh * cambits / 8, rawarray_mem_len)));
  return KAVRIN_SUCCESS;
}

void KAVNADPRO::DummyFrame(void *handle) {
  // The whole image (the whole 11M output unless the overscan is ignored), in binned pixels.
  SetChipResolution(handle, 0, 0, ccdimagew / std::max(camxbin, 1u), ccdimageh / std::max(camybin, 1u));
  SetChipExposeTime(handle, kN.dummy_us);
  glTimeStamp_SingleFrameExposureStart = QGetTimerMS();
  BeginSingleExposure(handle);
  glTimeStamp_SingleFrameReadStart = QGetTimerMS();
  uint32_t width = 0, height = 0, bits = 0, channels = 0;
  const uint32_t ret = GetSingleFrame(handle, &width, &height, &bits, &channels, rawarray.get());
  glTimeStamp_SingleFrameReadEnd = QGetTimerMS();
  Trace("InitChipRegs", "dummy frame %d", static_cast<int>(ret));
  QSleep(kN.dummy_pause_ms);
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVNADPRO::SetChipExposeTime(void *handle, double us) {
  return KAVGRIVCOMMAND::SetChipExposeTime(handle, us < kN.min_exposure_us ? kN.min_exposure_us : us);
}

uint32_t KAVNADPRO::SetChipBitsMode(void *handle, uint32_t bits) {
  if (bits != 8 && bits != 16) return KAVRIN_ERROR;
  chipoutputbits = cambits = bits;
  return LowLevelA7(handle, bits == 16 ? 1 : 0);
}

uint32_t KAVNADPRO::SetDDR(void *handle, double on) {
  if (on == 1.0)
    DdrOn(handle);
  else
    LowLevelA9(handle, 0, 0);
  return KAVRIN_SUCCESS;
}

double KAVNADPRO::GetDDRBufferValue(void *handle) {
  return streammode == 1 ? static_cast<double>(readDDRNumKelvund(handle)) : 0.0;
}

uint32_t KAVNADPRO::ReSetParams2cam(void *handle) {
  struct Step {
    CONTROL_ID id;
    uint32_t (KAVNADPRO::*set)(void *, double);
    double value;
  };
  const Step steps[] = {{CONTROL_OFFSET, &KAVNADPRO::SetChipOffset, camoffset},
                        {CONTROL_WBR, &KAVNADPRO::SetChipWBRed, camred2green},
                        {CONTROL_WBG, &KAVNADPRO::SetChipWBGreen, camgreen},
                        {CONTROL_WBB, &KAVNADPRO::SetChipWBBlue, camblue2green},
                        {CONTROL_GAIN, &KAVNADPRO::SetChipGain, camgain}};
  uint32_t ret = KAVRIN_SUCCESS;
  for (const Step &s : steps) {
    if (IsChipHasFunction(s.id) != KAVRIN_SUCCESS) continue;
    ret = (this->*s.set)(handle, s.value);
    if (ret != KAVRIN_SUCCESS) return ret;
  }
  return ret;
}

uint32_t KAVNADPRO::IsChipHasFunction(CONTROL_ID id) {
  const uint32_t answer = kavcontrols::Answer(IsColor ? kColourOffer : kMonoOffer, nullptr, camtype, debayerformat, id);
  if (answer == KAVRIN_ERROR)
    OutputDebugPrintf(4, "KAVRIN|%s|IsChipHasFunction| IsChipHasFunction , %d", kQueryFile, static_cast<int>(id));
  return answer;
}

uint32_t KAVNADPRO::GetChipMemoryLength() {
  const uint64_t record = kRecordPixels * (IsColor ? 3 : 2);
  const Personality &widest = Is_Pro_Cam ? kPersonality47M : kPersonality11M;
  // Three 16-bit channels: the demosaic can be asked of every model.
  const uint64_t demosaiced = uint64_t{widest.width} * widest.height * 2 * 3;
  const uint64_t length = std::max(record, demosaiced) + (usbtype == PCIE ? kPcieExtra : 0);
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

// ---------------------------------------------------------------------------
// Read modes
// ---------------------------------------------------------------------------

uint32_t KAVNADPRO::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kReadModes);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNADPRO::GetReadModeName(void *, uint32_t mode, char *name) {
  if (mode == 1 && !Is_Pro_Cam) {
    if (name != nullptr) std::strcpy(name, "NON-EXIST");
    return KAVRIN_SUCCESS;
  }
  return kavbase_detail::TableName(kModeNames, mode, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVNADPRO::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  uint32_t w = 0, h = 0;
  const bool known = mode < std::size(kReadModes);
  if (known) {
    // The mode a model without the 47M personality takes for mode 1 is mode 0.
    const ReadMode &m = kReadModes[mode == 1 && !Is_Pro_Cam ? 0 : mode];
    w = ImageWidth(m);
    h = ImageHeight(m);
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVNADPRO::SetReadMode(void *, uint32_t mode) {
  if (mode >= std::size(kReadModes)) return KAVRIN_ERROR;
  currentReadMode = mode == 1 && !Is_Pro_Cam ? 0 : mode;
  LoadMargins(currentReadMode);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNADPRO::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint32_t KAVNADPRO::BeginSingleExposure(void *handle) {
  QBeep(1000, 100);
  StartExposureCommand(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNADPRO::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                   uint8_t *image) {
  // Nothing changes while the API reads again: a region outside the output ends the read.
  if (!RegionInWindow()) return EndSingleRead("wrong roi setting.");
  return ReadSingleFromDDR(handle, width, height, bits, channels, image);
}

void KAVNADPRO::DeliverSingleFrame(void *, uint8_t *image) {
  uint8_t *raw = rawarray.get();
  const uint32_t pixel = RawBits() / 8;
  // The read held the lead-in and the whole frame (ReadDDRFrame): the frame moves to the start.
  std::memmove(raw, raw + scheme.ddr.lead_in, static_cast<size_t>(RawFrameBytes()));
  BlankEdges(raw, chipoutputsizex, chipoutputsizey, pixel);
  if (fpgamode == k11M) ExchangeRowPairs(raw, chipoutputsizex, chipoutputsizey, pixel);
  SwapRawOrder(kFile);
  PatchColumns(raw, chipoutputsizex, chipoutputsizey, pixel, PersonalityOf(fpgamode));
  DeliverRegion(image, {kFile, false, false, uint64_t{roixsize} * roiysize * cambits / 8, false});
}

uint32_t KAVNADPRO::BeginLiveExposure(void *handle) {
  flagquit = 0;
  CleanFrameQueue(handle);
  ReSetParams2cam(handle);
  const uint32_t ret = StartReader(handle, kErrorFile, __func__);
  if (ret != KAVRIN_SUCCESS) {
    flagquit = 1;
    return ret;
  }
  specialdropbychip = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNADPRO::StopLiveExposure(void *handle) {
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNADPRO::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                 uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  if (!BeginFrameRead(handle, width, height, bits, channels)) return KAVRIN_ERROR;
  if (CheckFrameBuffers(kErrorFile, __func__, RawBufferBytes(), cambits, image) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  const int32_t got = TakeQueuedFrame(handle);
  if (!IsWholeFrame(got)) {
    if (camtime >= kNoWaitExposureUs) QSleep(kNoFramePauseMs);
    return KAVRIN_ERROR;
  }
  // A frame of the settings before a change: its byte count, so that the caller gets no frame.
  if (DropFrame(kFile)) return static_cast<uint32_t>(got);
  uint8_t *raw = rawarray.get();
  SwapRawOrder(kFile);
  if (fpgamode == k11M) ExchangeRowPairs(raw, chipoutputsizex, chipoutputsizey, RawBits() / 8);
  if (cambits == 8 && chipoutputbits > 8) ImgProcess_RAW16_TO_RAW8(raw, chipoutputsizex, chipoutputsizey);
  RegionOutput out{kFile, false, false, uint64_t{roixsize} * roiysize * cambits / 8 * camchannels};
  // The 47M personality's 4 x 4 cells: its own demosaic where it takes the depth.
  if (fpgamode == k47M && cambits == 8) out.demosaic = kavimage::KAVRINDemosaic_quad;
  DeliverRegion(image, out);
  return KAVRIN_SUCCESS;
}
