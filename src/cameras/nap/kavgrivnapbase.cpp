// KAVGRIVNAPBASE: the NAP sensor's registers, start-up, gains and divider.
#include "cameras/nap/kavgrivnapbase.h"

#include <algorithm>
#include <cmath>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "cameras/nap/kavnap_tables.h"
#include "core/kavlog.h"

namespace {

// Gain has no entry here because its maximum depends on the stream mode; kNapSleep carries the two
// limits, 255 live and 4020 for single frames.
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},  {CONTROL_CONTRAST, -1, 1, 0.1},   {CONTROL_WBR, 1, 4020, 1},
    {CONTROL_WBB, 1, 4020, 1},         {CONTROL_WBG, 1, 4020, 1},        {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_OFFSET, 0, 2047, 1},      {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},   {CONTROL_USBTRAFFIC, 0, 30, 1},   {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},    {CONTROL_CURPWM, 0, 255, 1},      {CONTROL_MANULPWM, 0, 255, 1},
};
constexpr double kLiveGainMax = 255, kSingleGainMax = 4020;

constexpr double kPixelUm = 4.8;
constexpr uint32_t kHmaxRef = 720;
// Added to the image height to form vmax_ref in InitChipRegs; kNapSleep's single_vmax_extra holds
// the same 122.
constexpr uint32_t kVmaxRefExtra = 122;
constexpr uint32_t kDDRFullSize = 60000;
constexpr uint32_t kPatchNone = 0xFFFFFFFF;
constexpr double kPllDiv3 = 1 / 16.67;  // us per count at divider 3
constexpr double kPllOther = 0.04;
constexpr uint8_t kSlowDivider = 3, kFastDivider = 2;
constexpr uint16_t kFpgaDivider = 11;
constexpr uint16_t kFpgaDigitalGain = 18;

constexpr uint16_t kSensorMode = 1;
constexpr uint16_t kSensorModeValue = 2;
constexpr uint16_t kOffsetReg = 35;
constexpr uint16_t kMaxOffset = 2047, kMaxColourGain = 4095;

constexpr kavscheme::SleepFrame kNapSleep = {
    .readout_w = 4968,
    .readout_h = 3378,
    .left = 4,
    .right = 28,
    .top = 82,
    .bottom = 10,
    .out_w = 4968,
    .out_h = 3378,
    .extra_rows = 32,
    .live_vmax_extra = 30,
    .single_vmax_extra = 122,
    .sleep_start_back = 12,
    .fpga_crop_first = 0,
    .sleep_value = 12,
    .poll_thread = true,
    .expose_log = "KAVRIN|KAVGRIVNAPBASE.CPP|SetChipExposeTime|SetChipExposeTime: time: %f, pllratio: %f, vmax: %d, "
                  "hmax: %d, shr: %d\n",
    .ranges = kRanges,
    .live_gain_max = kLiveGainMax,
    .single_gain_max = kSingleGainMax,
};

// The family's row of the USB3 scheme.
constexpr kavscheme::Row kNapRow{
    .log = {"KAVGRIVNAPBASE.CPP", "kavgrivnapbase.cpp", "KAVNAPC.CPP"},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 0, .debayerformat = 4},
    .setup = kavscheme::steps::kCooledSetUp,
    .sensor = {.target = 129, .shr_reg = 5, .crop_start_reg = 11, .crop_size_reg = 13, .standby_reg = 0,
               .wake_value = 12},
    .line = {.whole_traffic = true},
    // Single frames: no packet kept back in the first cycle; no frame dropped after a change.
    .ddr = {.kp1 = 0, .region_error = false, .drop_after_change = false},
    .balance = {.kind = kavscheme::BalanceKind::SensorGains, .red = 50, .green = 52, .green2 = 56, .blue = 54,
                .max = kMaxColourGain},
    .ddr_queries = true,
    .sleep = &kNapSleep,
    .ddr_threshold = 10000,
};


// A caller's value as the 16-bit integer the registers take.
uint16_t U16(double v) { return static_cast<uint16_t>(kavbase_detail::TruncClamp(v, 0, 0xFFFF)); }

}  // namespace

// The geometry is worked out with streammode at 1, then streammode goes back to 0 before
// ResetParameters, which reads it to choose the starting gain. A new object therefore has the live
// image area but the single-frame gain of 2000.
KAVGRIVNAPBASE::KAVGRIVNAPBASE() : KAVGRIVSLEEPBASE(kNapRow) {
  streammode = 1;  // the image area, as live mode has it
  SetImageGeometry();
  kavstartup::SetChipFromPixels(*this, ccdimagew, ccdimageh, kPixelUm);
  streammode = 0;
  ResetParameters();
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|KAVGRIVNAPBASE| constructor called: ccdimagew x ccdimageh : %d x %d\n\n",
                    ccdimagew, ccdimageh);
}

KAVGRIVNAPBASE::~KAVGRIVNAPBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|~KAVGRIVNAPBASE|destructor called.\n\n");
}

// Runs from the constructor and again from each InitChipRegs, so settings made earlier, such as
// offset, gain, white balance and DDR, return to these values. The exposure time and the depth are
// not touched.
void KAVGRIVNAPBASE::ResetParameters() {
  // The remembered values start out unlike the current ones (lastshr -1 against shr 1,
  // lastsleepframes 0xFFFF against sleepframes 1), so comparing them finds a change.
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0xFFFFFFFF;
  lastshr = -1;
  shr = 1;
  hmax_ref = hmax = kHmaxRef;
  vmax_ref = vmax = 3474;
  lastsleepframes = 0xFFFF;
  sleepframes = 1;
  camoffset = 45;
  // The two modes use different gain scales: live gain is an FPGA digital factor, single-frame
  // gain goes to the sensor's colour gains (see SetChipGain).
  camgain = streammode == 1 ? 10 : 2000;
  camred2green = camgreen = camblue2green = 1;
  camddr = 1;
  camampv = 1.0;
  pllratio = kPllDiv3;
  liverunning = 0;
  specialdropbychip = 1;
}

// ---------------------------------------------------------------------------
// Sensor registers and the sensor-write table
// ---------------------------------------------------------------------------

void KAVGRIVNAPBASE::WriteCMOSOffset(void *handle, uint16_t value) {
  // U16 has already limited the caller's value to 0 to 65535; this narrows it to 2047, so an
  // offset of 3000 is written as 2047.
  WriteSensorSetting(handle, kEntryOffset, kOffsetReg, std::min(value, kMaxOffset));
}

void KAVGRIVNAPBASE::WriteFPGADigitalGain(void *handle, uint16_t value) { WriteFPGA(handle, kFpgaDigitalGain, value); }

// The index into kRegisterImage is the register address itself, so the table's order matters. The
// kAfterImage writes follow and win wherever they name a register the image also sets.
void KAVGRIVNAPBASE::InitRegs(void *handle) {
  for (uint16_t reg = 0; reg < kavnap::kRegisterImage.size(); ++reg)
    WriteSensor(handle, reg, kavnap::kRegisterImage[reg]);
  for (const kavnap::SensorWrite &w : kavnap::kAfterImage) WriteSensor(handle, w.reg, w.value);
}

// The divider and pllratio must change together, since pllratio is the length of one count in
// microseconds. A caller that needs the exposure to match has to send it again afterwards, as
// SetChipBitsMode and SetDDR do.
void KAVGRIVNAPBASE::SetFreqDiv(void *handle, uint8_t divider) {
  WriteFPGA(handle, kFpgaDivider, divider);
  pllratio = divider == kSlowDivider ? kPllDiv3 : kPllOther;
}

// Reads cambits, so the depth has to be settled first: 8 bits takes divider 2 (0.04 us per count),
// any other depth divider 3 (about 0.06 us).
void KAVGRIVNAPBASE::CalcFreqDiv(void *handle) { SetFreqDiv(handle, cambits == 8 ? kFastDivider : kSlowDivider); }

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

void KAVGRIVNAPBASE::FX3SPIMode(void *handle) {
  SpiPath(handle, 0);
  // The sensor set-up runs between SetIDLE and the ReleaseIDLE at the end; a new set-up write
  // belongs between the two.
  SetIDLE(handle);
  EnableDDR(handle);
  SetDDRFullSize(handle, kDDRFullSize);
  SetPatchVPosition(handle, kPatchNone);
  CalcFreqDiv(handle);
  // The reset comes before the register image and the gains, so none of those writes are exposed
  // to it.
  CMOSReset(handle);
  SetHMAX(handle, hmax_ref);
  SetVMAX(handle, vmax_ref);
  InitRegs(handle);
  SetChipOffset(handle, camoffset);
  // This must precede the three white balance calls, whose arguments are read after it. In
  // single-frame mode it sets all three fields to the gain, so they send 2000 at start-up; in live
  // mode they keep the 1 from ResetParameters.
  SetChipGain(handle, camgain);
  SetChipWBBlue(handle, camblue2green);
  SetChipWBRed(handle, camred2green);
  SetChipWBGreen(handle, camgreen);
  WriteSensor(handle, kSensorMode, kSensorModeValue);
  DisableLock(handle);
  AMPVControl(handle, 0);
  InitSPISleep(handle);
  ReleaseIDLE(handle);
}

// Order matters: ResetParameters puts vmax_ref at 3474, the geometry then supplies the image
// height that replaces it, and FX3SPIMode sends hmax_ref and vmax_ref to the camera. The answer is
// RunSetUp's alone, as the steps before it report nothing.
uint32_t KAVGRIVNAPBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|InitChipRegs|InitChipRegs");
  ResetParameters();
  SetImageGeometry();
  kavstartup::SetChipFromPixels(*this, ccdimagew, ccdimageh, kPixelUm);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|InitChipRegs|ccdimagew %d ccdimageh %d only %d %d %d %d camx %d camy %d",
                    ccdimagew, ccdimageh, onlyStartX, onlyStartY, onlySizeX, onlySizeY, camx, camy);
  hmax_ref = kHmaxRef;
  vmax_ref = ccdimageh + kVmaxRefExtra;
  FPGASPIMode(handle);
  FX3SPIMode(handle);
  return RunSetUp(handle, "InitChipRegs");
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVGRIVNAPBASE::SetChipOffset(void *handle, double offset) {
  // The field keeps the value as given, while the register gets it truncated and limited: 3000
  // stays 3000 in camoffset.
  camoffset = offset;
  WriteCMOSOffset(handle, U16(offset));
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|SetChipOffset|camoffset %f", camoffset);
  return KAVRIN_SUCCESS;
}

// Single frames put the gain in the sensor's colour gains and hold the FPGA digital gain at 1,
// which replaces any white balance set before. Live mode uses the digital gain only and leaves the
// colour gains alone; there a gain of 10.9 is written as 10.
uint32_t KAVGRIVNAPBASE::SetChipGain(void *handle, double gain) {
  if (streammode == 0) {
    camred2green = camgreen = camblue2green = gain;
    WriteColourGains(handle, gain);
    WriteFPGADigitalGain(handle, 1);
  } else {
    WriteFPGADigitalGain(handle, U16(gain));
  }
  camgain = gain;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|SetChipGain|camgain %f", camgain);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNAPBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The base class takes the region first, so the fixed overscan area below replaces whatever it
  // left there. After a refusal these fields are not rewritten here.
  const uint32_t ret = KAVGRIVSLEEPBASE::SetChipResolution(handle, x, y, xsize, ysize);
  if (ret == KAVRIN_SUCCESS) {
    overScanStartX = 4;
    overScanStartY = 66;
    overScanSizeX = 4936;
    overScanSizeY = 3302;
  }
  return ret;
}

uint32_t KAVGRIVNAPBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  // Any depth but 8 bits is 16 bits.
  if (kavregion::SetDepth(*this, bits == 8 ? 8 : 16, 12)) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|SetChipBitsMode|16bits mode");
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|SetChipBitsMode|8bits mode");
  }
  SetFPGAOutputBits(handle, cambits);
  // The new depth can change the divider and with it the length of a count, so the unchanged
  // exposure time is sent again: 20000 us is 500000 counts at 0.04 us but 333400 at divider 3.
  CalcFreqDiv(handle);
  SetChipExposeTime(handle, camtime);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVNAPBASE::SetDDR(void *handle, double on) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|SetDDR| SetDDR %f", on);
  // Any nonzero value, fractions and negatives included, is stored as 1. The next InitChipRegs
  // sets it back to 1 through ResetParameters.
  camddr = on != 0 ? 1 : 0;
  CalcFreqDiv(handle);
  SetChipExposeTime(handle, camtime);
  return KAVRIN_SUCCESS;
}

void KAVGRIVNAPBASE::PrepareSingleExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVNAPBASE.CPP|BeginSingleExposure|BeginSingleExposure   START");
  // Single exposures run at divider 3 at every depth, so an 8-bit setting's divider 2 is replaced
  // here, and pllratio with it, until CalcFreqDiv runs again.
  SetFreqDiv(handle, kSlowDivider);
}
