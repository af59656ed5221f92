/*
 * Sets up and reads a colour camera through command blocks, with tables for its read modes, gain
 * block, controls and defaults that the constructor passes to the base. InitChipRegs chooses the
 * bit depth and DDR setting by stream mode, sends the work mode and then the settings.
 * SetChipResolution turns a region in binned pixels into the chip output, the crop and the FPGA's
 * first row. It uses the stream mode, binning and overscan flag as they are at the call, so these
 * have to be set before the region.
 */
#include "cameras/nivc/kavgrivlaz.h"

#include <algorithm>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "cameras/nivc/kavnivc_scheme.h"
#include "kavrin.h"

namespace {

using kavbase_detail::BigEndian;

using namespace kavcontrols;

constexpr uint32_t kSensorW = 3864, kSensorH = 2180;
constexpr double kPixelUm = 2.9;
constexpr uint32_t kMinSingleRows = 400;
// The FPGA's first row of a single frame: the region's (made even) + these.
constexpr uint32_t kSingleStartOverscan = 15, kSingleStart = 1;
constexpr uint8_t kDebugRequest = 0xD3;

// Both modes carry no gain law here; the difference between them reaches the camera through the
// last word of LazGainBlock.
constexpr kavnivc::ReadMode kLazModes[] = {{"LOW GAIN MODE", 0, kSensorW, kavnivc::GainLaw::None},
                                           {"HIGH GAIN MODE", 0, kSensorW, kavnivc::GainLaw::None}};
constexpr kavnivc::ReadModes kModes{kLazModes, kSensorW, kSensorH};

// Twice the gain as the analog value, the white balance itself as the digital gains, the read
// mode's word: no digital base and no top.
kavcommand::GainBlock LazGainBlock(const KAVBASE &cam, double gain) {
  // Read mode 1 sends 1 as the last word and any other mode sends 0. At gain 50 the analog word is
  // 100, so the offered range of 0 to 100 covers analog values from 0 to 200. A balance of 64 is
  // sent unchanged as 64.
  const double q = cam.currentReadMode == 1 ? 1 : 0;
  return {{2 * gain, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green, 0, q}};
}
// Single frames go through the image processing when it is switched on.
constexpr kavcommand::Form kLazForm{.gain_block = LazGainBlock, .offset_scale = 1, .isp = true};

// The guide port, the automatic exposure and white balance and the hot-pixel repair.
constexpr ControlSet kLazOffer =
    kavnivc::kLeafOffer | ControlSet{CONTROL_ST4PORT, KAVRIN_3A_AUTOEXPOSURE, CONTROL_AUTOEXPOSURE,
                                     CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode, CONTROL_AUTOEXPexpMax,
                                     CONTROL_AUTOEXPgainMax, CONTROL_AUTOWHITEBALANCE, CONTROL_DPC,
                                     CONTROL_DPC_value};

// This is the model's whole range table, as no second table is attached in kLazControls. The
// ceiling for the automatic gain spans the same 0 to 100 as CONTROL_GAIN, so a change to one range
// calls for the same change to the other.
constexpr kavcontrols::Range kLazRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},       {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_WBR, 32, 255, 1},              {CONTROL_WBB, 32, 255, 1},
    {CONTROL_WBG, 32, 255, 1},              {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 100, 1},              {CONTROL_OFFSET, 0, 255, 1},
    {CONTROL_EXPOSURE, 1, 300000000.0, 1},  {CONTROL_SPEED, 0, 1, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},        {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},        {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},            {CONTROL_MANULPWM, 0, 255, 1},
    {KAVRIN_3A_AUTOEXPOSURE, 0, 3, 1},      {CONTROL_AUTOEXPOSURE, 0, 3, 1},
    {CONTROL_AUTOEXPThreshold, 15, 240, 1}, {CONTROL_AUTOEXPMaskMode, 0, 3, 1},
    {CONTROL_AUTOEXPexpMax, 1, 5000, 1},    {CONTROL_AUTOEXPgainMax, 0, 100, 1},
    {CONTROL_AUTOWHITEBALANCE, 0, 1, 1},    {CONTROL_DPC, 0, 1, 1},
    {CONTROL_DPC_value, 0, 80, 1},
};

const kavscheme::Controls kLazControls{.ranges = kLazRanges, .offer = {.every = kLazOffer}};

// The row is built at compile time as a copy of the family's colour row with a few fields
// replaced, so a change to the family row also reaches this camera wherever it is not overridden
// here.
constexpr kavscheme::Row kLazRow = [] {
  kavscheme::Row row = kavnivc::kColourRow;
  row.log = {"KAVGRIVLAZ.CPP", "kavgrivlaz.cpp"};
  row.defaults.balance = 64;
  row.defaults.ddr = false;
  // The classic three-byte fill counter.
  row.ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterMorsk);
  row.controls = &kLazControls;
  row.raw_writes = kavscheme::Store::Quiet;
  return row;
}();

}  // namespace

KAVGRIVLAZ::KAVGRIVLAZ() : KAVNIVCMODES(kModes, kLazRow, kLazForm) {
  camx = ccdimagew = kSensorW;
  camy = ccdimageh = kSensorH;
  camchannels = 1;
  ccdpixelw = ccdpixelh = kPixelUm;
  // The pixel size is in micrometres and the chip size in millimetres: 3864 x 2.9 / 1000 is about
  // 11.21 mm wide and 2180 x 2.9 / 1000 about 6.32 mm high.
  ccdchipw = kSensorW * kPixelUm / 1000;
  ccdchiph = kSensorH * kPixelUm / 1000;
  ApplyAreas({{0, 0, 0, 0}, {0, 0, kSensorW, kSensorH}});
  chipoutputsizex = kSensorW;
  autoexposuremaskmode = 2;
  autoexposuremode = 1;
  // The whole image until a region is set.
  unbinningxsize = kSensorW;
  unbinningysize = kSensorH;
}

KAVGRIVLAZ::~KAVGRIVLAZ() = default;

uint32_t KAVGRIVLAZ::InitChipRegs(void *handle) {
  readnum = 0;
  Trace(__func__, "InitChipRegs");
  ccdimagew = kSensorW;
  ccdimageh = kSensorH;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  camx = ccdimagew;
  camy = ccdimageh;
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  usbspeed = 0;
  // The stream mode decides the depth for both the host and the chip output: 16 bits for single
  // frames, 8 for live ones.
  cambits = chipoutputbits = streammode == 0 ? 16 : 8;
  SendWorkMode(handle, 2);  // and the FPGA's 200 ms to switch
  specialdropbychip = 1;
  // Single frames are read out of the DDR memory, so it is switched on for them whatever was set;
  // live mode keeps the stored camddr.
  ResetParameters(handle, streammode == 0 ? 1.0 : camddr);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLAZ::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The sensor reads the unbinned window: the family's check.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  const bool live = streammode == 1;
  chipoutputsizex = kSensorW;
  // A single frame of 100 rows still makes the chip send 400, and the crop below keeps the first
  // 100 of them. A live frame sends exactly the region's rows.
  chipoutputsizey = live ? unbinningysize : std::max(unbinningysize, kMinSingleRows);
  const uint32_t even = unbinningy & ~1u;
  // A region at row 101 is first lowered to 100. Live mode then sends 100, a single frame with the
  // overscan kept sends 101, and one with it removed sends 115.
  const uint32_t start = live ? even : even + (overScanRemove ? kSingleStartOverscan : kSingleStart);
  roixsize = unbinningxsize;
  roiysize = unbinningysize;
  roiystart = 0;
  // A region that would pass the output's right edge is moved left onto it.
  roixstart = unbinningx + roixsize > chipoutputsizex ? chipoutputsizex - roixsize : unbinningx;
  SendRegionWindow(handle, start, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLAZ::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure start");
  QBeep(1000, 100);
  StartExposureCommand(handle);
  Trace(__func__, "BeginSingleExposure end");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLAZ::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  // This comes first because the areas below divide by the binning it leaves in force, also when
  // the request is refused. The division drops the remainder: at 3 x 3 the area is 1288 x 726,
  // since 2180 / 3 is 726.67.
  const uint32_t answer = TakeLeafBin(xbin, ybin);
  onlyStartX = onlyStartY = 0;
  onlySizeX = kSensorW / camxbin;
  onlySizeY = kSensorH / camybin;
  overScanSizeX = overScanSizeY = 0;
  return answer;
}


void KAVGRIVLAZ::ShowFxDebug(void *handle) {
  uint8_t b[64] = {};
  if (vendRXD(handle, kDebugRequest, b, sizeof b) != KAVRIN_SUCCESS) {
    Trace(__func__, "vendRXD failed");
    return;
  }
  Trace(__func__, "HMax %u", BigEndian(b + 4, 2));
  // Fields of several bytes hold the high byte first, so bytes 1 and 44 here read as 1 x 256 + 44
  // = 300. The last field ends at byte 52, inside the 64-byte block.
  Trace(__func__, "line period high %u low %u (%u)", b[10], b[11], BigEndian(b + 10, 2));
  Trace(__func__, "region start %u", BigEndian(b + 14, 4));
  Trace(__func__, "FPGA exposure %u", BigEndian(b + 18, 4));
  Trace(__func__, "actual exposure %u", BigEndian(b + 22, 4));
  Trace(__func__, "frame period %u", BigEndian(b + 26, 2));
  Trace(__func__, "sleep start %u", BigEndian(b + 28, 2));
  Trace(__func__, "region start row %u height %u", BigEndian(b + 30, 2), BigEndian(b + 32, 2));
  Trace(__func__, "image width %u height %u", BigEndian(b + 34, 2), BigEndian(b + 36, 2));
  Trace(__func__, "16 bit %u single frame %u DDR %u", b[38], b[39], b[40]);
  Trace(__func__, "VMax %u", BigEndian(b + 41, 4));
  Trace(__func__, "SHR0 %u", BigEndian(b + 50, 3));
}
