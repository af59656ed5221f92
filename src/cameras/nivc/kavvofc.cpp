/*
 * Brings the camera up and re-windows it by running constant tables through the base's resolution
 * model. InitChipRegs picks the depth from streammode, sends the work mode and the settings, and
 * rebuilds the geometry last through InitCameraConstructParam. SetChipResolution then works on the
 * overScanRemove value which that call left behind, so a new stream mode reaches the geometry only
 * after another set-up. Exposures go to the shared dark-exposure code, steered by the row handed
 * over in the constructor.
 */
#include "cameras/nivc/kavvofc.h"


#include "camera/kavcontrols.h"
#include "core/kavconfig.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

constexpr uint32_t kOutputW = 6112, kOutputH = 4120, kImageW = 6072, kImageH = 4040;
// The margins account for all the output has beyond the image: 4 + 36 = 6112 - 6072 columns and 60
// + 20 = 4120 - 4040 rows. Changing one of them means changing its partner or the sizes too.
constexpr int32_t kBlankLeft = 4, kBlankRight = 36, kBlankTop = 60, kBlankBottom = 20;
constexpr double kPixelUm = 5.96;
// The FPGA's first row is the hard window's + this.
constexpr uint32_t kStartRowOffset = 41;
constexpr uint32_t kSettleMs = 200;

constexpr kavnivc::ReadMode kVofcModes[] = {{"LOW GAIN MODE", 0, kOutputW, kavnivc::GainLaw::Low},
                                            {"HIGH GAIN MODE", 0, kOutputW, kavnivc::GainLaw::High}};

// Both modes report the image of the constants (in live mode the same numbers).
constexpr kavnivc::ReadModes kModes{kVofcModes, kImageW, kImageH};

// Ties the mode table to the shared gain routine, because the form below holds a function of
// camera and gain alone.
kavcommand::GainBlock VofcGainBlock(const KAVBASE &cam, double gain) {
  return kavnivc::ModeGainBlock(kVofcModes, cam, gain);
}
// The offset as the family sends it; 8 or 16 bits, any other depth changes nothing; the DDR
// switches off with 0.
constexpr kavcommand::Form kVofcForm{.gain_block = VofcGainBlock, .offset_scale = 16};

// The cooler and the wheel, 4 x 4 binning, the DDR switch, the sensor's supply status and
// the set-up from the camera's flash.
constexpr ControlSet kVofcOffer =
    kavnivc::kLeafOffer | ControlSet{CONTROL_CURTEMP, CONTROL_CURPWM, CONTROL_MANULPWM, CONTROL_CFWPORT,
                                     CONTROL_COOLER, CAM_BIN4X4MODE, CONTROL_CFWSLOTSNUM, CONTROL_DDR,
                                     CAM_Sensor_ULVO_Status, CAM_InitConfigFromFlash};

constexpr kavcontrols::Range kVofcGain[] = {{CONTROL_GAIN, 0, 170, 1}};

const kavscheme::Controls kVofcControls{
    .ranges = kVofcGain, .more_ranges = kavnivc::kSharedRanges, .offer = {.every = kVofcOffer}};

// Copies the family's row and replaces just these fields, so a change to the shared row reaches
// this camera as well.
constexpr kavscheme::Row kVofcRow = [] {
  kavscheme::Row row = kavnivc::kColourRow;
  row.log = {"KAVVOFC.CPP", "kavvofc.cpp"};
  row.controls = &kVofcControls;
  row.fpga_version = kavscheme::FpgaVersion::Inherited;
  return row;
}();

// The family's switch, entered 2 s after the start.
constexpr kavdark::Row kVofcDark = [] {
  kavdark::Row row = kavnivc::kNivcDark;
  row.file = "KAVVOFC.CPP";
  row.settle_ms = 2000;
  return row;
}();

}  // namespace

KAVVOFC::KAVVOFC() : KAVNIVCMODES(kModes, &kVofcDark, kVofcRow, kVofcForm) {
  camchannels = 1;
  usbspeed = 0;
  camddr = 1;
  chipoutputsizex = kOutputW;
}

KAVVOFC::~KAVVOFC() = default;

void KAVVOFC::InitCameraConstructParam() {
  v22_make_first_line_effective = 0;
  // Set before the calls below, which take it as an argument: the margins are removed in live mode
  // and stay part of the image in single-frame mode.
  overScanRemove = streammode == 1 ? 1 : 0;
  Trace(__func__, "overScanRemove %d", overScanRemove);
  setHardResolution(kOutputW, 0, kImageW, kOutputH, 0, kImageH);
  setHardBlankLineSkip(kBlankLeft, kBlankRight, kBlankTop, kBlankBottom, overScanRemove != 0);
  // The image size is not assigned in this method; it is read only after the two hard-window
  // calls, so this call has to stay behind them.
  setSoftResolution(0, static_cast<int32_t>(ccdimagew), 0, static_cast<int32_t>(ccdimageh), auto_hard_roi.load(),
                    overScanRemove != 0);
  ccdpixelw = ccdpixelh = kPixelUm;
  // Micrometres to millimetres: 6072 columns x 5.96 / 1000 give about 36.19 mm.
  ccdchipw = ccdimagew * kPixelUm / 1000;
  ccdchiph = ccdimageh * kPixelUm / 1000;
  camx = ccdimagew;
  camy = ccdimageh;
}

uint32_t KAVVOFC::InitChipRegs(void *handle) {
  readnum = 0;
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  usbspeed = 0;
  const bool single = streammode == 0;
  cambits = chipoutputbits = single ? 16 : 8;
  SendWorkMode(handle, 1);
  // Single-frame set-up alone sends this fixed exposure and pauses 200 ms before the settings
  // follow; live mode goes straight on to them.
  if (single) {
    SetChipExposeTime(handle, 5000000.0);
    QSleep(kSettleMs);
  }
  specialdropbychip = single ? 0 : 1;
  ResetParameters(handle);
  // Puts the soft region, camx and camy back to the whole image, so a smaller region has to be set
  // again after each InitChipRegs.
  InitCameraConstructParam();
  return KAVRIN_SUCCESS;
}

void KAVVOFC::ResetParameters(void *handle) {
  SetChipGain(handle, camgain);
  SetChipOffset(handle, camoffset);
  // The cast selects the uint32_t overload, which sends the traffic block; the double overload
  // would send the exposure instead. A plain int argument would be ambiguous between the two.
  SetChipUSBTraffic(handle, static_cast<uint32_t>(usbtraffic));
  SetDDR(handle, streammode == 0 ? 1.0 : camddr);
}

uint32_t KAVVOFC::SetChipUSBTraffic(void *handle, double traffic) {
  if (IsChipHasFunction(CONTROL_USBTRAFFIC) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  usbtraffic = traffic;
  Trace("SetChipUSBTraffic", "usbtraffic %f", traffic);
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVVOFC::SetChipUSBTraffic(void *handle, uint32_t traffic) {
  if (IsChipHasFunction(CONTROL_USBTRAFFIC) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  usbtraffic = traffic;
  Trace("SetChipUSBTraffic", "usbtraffic %u", traffic);
  LowLevelA5(handle, static_cast<uint8_t>(traffic));
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOFC::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %d y %d xsize %d ysize %d", x, y, xsize, ysize);
  // The sensor reads the unbinned window: the family's check, on the image in force.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) {
    OutputDebugPrintf(4, "KAVRIN|KAVVOF.CPP|SetChipResolution|x + xsize > ccdimagew || y + ysize > ccdimageh");
    return KAVRIN_ERROR;
  }
  Trace(__func__, "streammode %d overScanRemove %d auto_hard_roi %d", streammode, overScanRemove,
        auto_hard_roi.load() ? 1 : 0);
  setHardBlankLineSkip(kBlankLeft, kBlankRight, kBlankTop, kBlankBottom, overScanRemove != 0);
  setSoftResolution(static_cast<int32_t>(x), static_cast<int32_t>(xsize), static_cast<int32_t>(y),
                    static_cast<int32_t>(ysize), auto_hard_roi.load(), overScanRemove != 0);
  // Read after setSoftResolution has placed the region in the model. The two zeros are the column
  // size and start, as this camera is windowed by rows only; a hard start of 100 goes out as 141.
  LowLevelA2(handle, static_cast<uint8_t>(currentReadMode), 0, 0, static_cast<uint16_t>(v22_hard_y_output_size),
             static_cast<uint16_t>(v22_hard_y_start + kStartRowOffset));
  Trace(__func__, "LowLevelA2 ysize %d ystart %d", v22_hard_y_output_size, v22_hard_y_start + kStartRowOffset);
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOFC::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure start");
  StartDarkExposure(handle);
  Trace(__func__, "BeginSingleExposure end");
  return KAVRIN_SUCCESS;
}

uint32_t KAVVOFC::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  return TakeLeafBin(xbin, ybin);
}

