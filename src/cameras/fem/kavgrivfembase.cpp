// KAVGRIVFEMBASE: the FEM sensor's registers, start-up table, gains and capability tables.
#include "cameras/fem/kavgrivfembase.h"

#include <algorithm>
#include <cmath>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "cameras/fem/kavfem_tables.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavsensortable.h"

namespace {

constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},  {CONTROL_CONTRAST, -1, 1, 0.1},   {CONTROL_WBR, 1, 4027, 1},
    {CONTROL_WBB, 1, 4027, 1},         {CONTROL_WBG, 1, 4027, 1},        {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_OFFSET, 0, 200, 1},       {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},   {CONTROL_USBTRAFFIC, 0, 60, 1},   {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},    {CONTROL_CURPWM, 0, 255, 1},      {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_CFWSLOTSNUM, 0, 9, 1},
};
// The gain has no row in kRanges because its top depends on the stream mode: live gain goes to the
// FPGA's digital gain, single-frame gain to the sensor's colour gains, as SetChipGain shows.
constexpr double kLiveGainMax = 255, kSingleGainMax = 4027;

constexpr double kPixelUm = 5.97;
constexpr double kChipW = 36.15, kChipH = 24.38;
constexpr uint32_t kHmaxRef = 1840, kVmaxRef = 4088;
constexpr uint32_t kDDRFullSize = 60000;
constexpr uint32_t kPatchNone = 0xFFFFFFFF;
constexpr uint32_t kCropFirst = 757;
constexpr uint8_t kStartDivider = 2;
// SetFreqDiv picks among these by divider; the last one also serves the start-up divider 2.
constexpr double kPll3 = 0.04, kPll4 = 1 / 18.75, kPllOther = 1 / 37.5;
constexpr uint16_t kFpgaDivider = 11;
constexpr uint16_t kStandbyReg = 0, kModeReg = 1, kModeValue = 2, kOutputReg = 26, kOutputValue = 7;
constexpr uint16_t kOffsetReg = 22;
constexpr uint16_t kMaxOffset = 200;
constexpr uint8_t kOffsetHighMask = 7;
constexpr uint32_t kGainPauseMs = 50;
// Overscan columns and rows of the single-frame read-out and the image inside it, unbinned.
constexpr uint32_t kOverScanStartX = 6046, kOverScanStartY = 50, kOverScanSizeX = 8, kOverScanSizeY = 4000;
// The two areas do not overlap: the image ends at column 4 + 6036 = 6040, before the overscan
// starts at 6046.
constexpr kavscheme::Areas kAreas{.overscan = {kOverScanStartX, kOverScanStartY, kOverScanSizeX, kOverScanSizeY},
                                  .effective = {4, 48, 6036, 4036}};
constexpr uint16_t kSensorTarget = 2;

// The margins must agree with the effective area in kAreas: 6056 - 4 - 16 = 6036 columns and 4084
// - 48 = 4036 rows. The crop start 757 also stands in kCropFirst, which FX3SPIMode writes, so the
// two have to change together.
constexpr kavscheme::SleepFrame kFemSleep = {
    .readout_w = 6056,
    .readout_h = 4084,
    .left = 4,
    .right = 16,
    .top = 48,
    .bottom = 0,
    .out_w = 6056,
    .out_h = 4134,
    .extra_rows = 0,
    .live_vmax_extra = 94,
    .single_vmax_extra = 122,
    .sleep_start_back = 8,
    .fpga_crop_first = 757,
    .sleep_value = 4,
    .poll_thread = false,
    .expose_log = "KAVRIN|KAVGRIVFEMBASE.CPP|SetChipExposeTime|SetChipExposeTime %f,pllratio=%f,vmax = %d,hmax=%d,shr=%d",
    .ranges = kRanges,
    .live_gain_max = kLiveGainMax,
    .single_gain_max = kSingleGainMax,
};

// The family's row of the USB3 scheme. The gain step of the start-up is the FPGA's digital
// gain; the colour gains go out with the sensor's start-up.
constexpr kavscheme::Row kFemRow{
    .log = {"KAVGRIVFEMBASE.CPP", "kavgrivfembase.cpp"},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 0, .debayerformat = 4},
    .setup = kavscheme::steps::kCooledSetUpDigitalGain,
    .sensor = {.target = kSensorTarget, .shr_reg = 6, .crop_start_reg = 8, .crop_size_reg = 10, .standby_reg = 0,
               .wake_value = 0},
    .line = {.usb2_extra8 = 9216, .usb2_extra16 = 18432, .whole_traffic = true},
    .ddr = {.region_error = false, .drop_after_change = false},
    // Every colour-gain write is traced with its value.
    .balance = {.kind = kavscheme::BalanceKind::SensorGains, .red = 34, .green = 36, .green2 = 40, .blue = 38,
                .writes_traced = true},
    .focus_log = "SetFocusSetting focusCenterX=%d focusCenterY=%d",
    .ddr_queries = true,
    .areas = &kAreas,
    .sleep = &kFemSleep,
    .fpga_version = kavscheme::FpgaVersion::Checked,
    .ddr_threshold = 24000,
};

// A caller's value as the unsigned integer the registers take (low 16 bits sent).
uint32_t U32(double v) { return static_cast<uint32_t>(kavbase_detail::TruncClamp(v, 0)); }

}  // namespace

KAVGRIVFEMBASE::KAVGRIVFEMBASE() : KAVGRIVSLEEPBASE(kFemRow) {
  SetOffer(kavgriv::kDdrColourOffer, "KAVFEM.CPP");
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|KAVGRIVFEMBASE|");
  // The chip size below is computed from ccdimagew and ccdimageh, so the geometry must be set
  // first, with the live mode switched on just for that. InitChipRegs works the geometry out again
  // for the mode then in force.
  streammode = 1;  // the image area, as live mode has it
  SetImageGeometry();
  kavstartup::SetChipFromPixels(*this, ccdimagew, ccdimageh, kPixelUm);
  streammode = 0;
  ResetParameters();
}

KAVGRIVFEMBASE::~KAVGRIVFEMBASE() = default;

// The gain defaults differ in scale because they have different destinations: 10 is a digital gain
// within 255, used beside colour gains of 2014, while 2000 is a colour gain within 4027.
void KAVGRIVFEMBASE::ResetParameters() {
  ResetRunStart({.live_gain = 10,
                 .live_offset = 0,
                 .live_colour_gain = 2014,
                 .single_gain = 2000,
                 .single_offset = 30,
                 .debayerformat = 4,
                 .pllratio = kPllOther});
  sleepframes = 1;
}

// ---------------------------------------------------------------------------
// Sensor registers and the sensor-write table
// ---------------------------------------------------------------------------

void KAVGRIVFEMBASE::WriteCMOSOffset(void *handle) {
  // The value is at most 200, so the high byte below is always 0; writing it still clears whatever
  // register 23 held.
  const uint16_t v = std::min<uint16_t>(static_cast<uint16_t>(U32(camoffset)), kMaxOffset);
  // The offset takes two neighbouring table entries, so kEntryOffset + 1 must stay reserved for
  // its high byte.
  const kavsensortable::Entry entries[] = {
      {kEntryOffset, kOffsetReg, static_cast<uint8_t>(v & 0xFF)},
      {kEntryOffset + 1, kOffsetReg + 1, static_cast<uint8_t>((v >> 8) & kOffsetHighMask)}};
  kavsensortable::WriteSetting(*this, handle, kSensorTarget, entries);
}

void KAVGRIVFEMBASE::CMOS_TakePhoto(void *handle) {
  // The rows are sent strictly in table order. FPGA and sensor rows carry 16 bits, while Vmax and
  // Hmax rows pass their whole value and ignore `reg`; such a row replaces the timing that
  // FX3SPIMode set just before.
  for (const kavfem::StartUpWrite &w : kavfem::kTakePhoto) {
    switch (w.target) {
      case kavfem::Target::Fpga: WriteFPGA(handle, w.reg, static_cast<uint16_t>(w.value)); break;
      case kavfem::Target::Sensor: WriteSensor(handle, w.reg, static_cast<uint16_t>(w.value)); break;
      case kavfem::Target::Vmax: SetVMAX(handle, w.value); break;
      case kavfem::Target::Hmax: SetHMAX(handle, w.value); break;
    }
  }
}

void KAVGRIVFEMBASE::SetFreqDiv(void *handle, uint8_t divider) {
  // The register and pllratio have to change together, so a new divider should be set through this
  // method. Divider 3 gives 0.04, 4 gives about 0.0533, and every other value about 0.0267.
  WriteFPGA(handle, kFpgaDivider, divider);
  pllratio = divider == 3 ? kPll3 : divider == 4 ? kPll4 : kPllOther;
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

void KAVGRIVFEMBASE::FX3SPIMode(void *handle) {
  // Expects hmax_ref, vmax_ref and the stored gains and offset to be set already, as InitChipRegs
  // does. The start-up writes run between SetIDLE and ReleaseIDLE, with the table first and the
  // stored settings after it, so that table rows cannot overwrite those settings.
  SpiPath(handle, 0);
  // 0 is the wake value that kFemRow names for this register, so the sensor is woken before its
  // other registers are written.
  WriteSensor(handle, kStandbyReg, 0);
  SetIDLE(handle);
  EnableDDR(handle);
  SetDDRFullSize(handle, kDDRFullSize);
  SetPatchVPosition(handle, kPatchNone);
  SetFreqDiv(handle, kStartDivider);
  CMOSReset(handle);
  SetHMAX(handle, hmax_ref);
  SetVMAX(handle, vmax_ref);
  SetFPGACrop(handle, kCropFirst, kFemSleep.readout_h);
  CMOS_TakePhoto(handle);
  WriteShutterLine(handle, 1);
  DisableLock(handle);
  AMPVControl(handle, 0);
  InitSPISleep(handle);
  WriteStoredColourGains(handle);
  WriteSensor(handle, kModeReg, kModeValue);
  WriteSensor(handle, kOutputReg, kOutputValue);
  SetChipOffset(handle, camoffset);
  WriteFPGADigitalGain(handle, U32(camgain));
  ReleaseIDLE(handle);
}

// The order matters: the defaults are restored first, then geometry and timing references are set,
// and only then does FX3SPIMode send them. The transfers on the way report nothing, so the answer
// is that of RunSetUp alone.
uint32_t KAVGRIVFEMBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|InitChipRegs|InitChipRegs");
  readnum = 0;
  ResetParameters();
  ccdchipw = kChipW;
  ccdchiph = kChipH;
  ccdpixelw = ccdpixelh = kPixelUm;
  SetImageGeometry();
  // Live mode has no overscan set here; the four members then keep their earlier values.
  if (streammode == 0) {
    overScanStartX = kOverScanStartX;
    overScanStartY = kOverScanStartY;
    overScanSizeX = kOverScanSizeX;
    overScanSizeY = kOverScanSizeY;
  }
  hmax_ref = kHmaxRef;
  vmax_ref = kVmaxRef;
  FPGASPIMode(handle);
  FX3SPIMode(handle);
  SetDDRFullSize(handle, kDDRFullSize);
  return RunSetUp(handle, "InitChipRegs");
}

// Sends the members without changing them, which lets both the start-up and the live start call it
// to bring the sensor back in line with what is stored.
void KAVGRIVFEMBASE::WriteStoredColourGains(void *handle) {
  WriteBalance(handle, Colour::Red, BalanceValue(camred2green));
  WriteBalance(handle, Colour::Green, BalanceValue(camgreen));
  WriteBalance(handle, Colour::Blue, BalanceValue(camblue2green));
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVGRIVFEMBASE::SetChipOffset(void *handle, double offset) {
  // The caller's number is stored unlimited; the limit of 200 applies only to what WriteCMOSOffset
  // sends, so camoffset may read 250 while the sensor has 200.
  camoffset = offset;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|SetChipOffset|camoffset %f", camoffset);
  WriteCMOSOffset(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVFEMBASE::SetChipGain(void *handle, double gain) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|SetChipGain| SetChipGain   %f", gain);
  camgain = gain;
  // A gain of 2000 in single-frame mode sets all three colour gains to 2000 and the digital gain
  // to 1. A gain of 10 in live mode changes only the digital gain and leaves the colour gains
  // alone.
  if (streammode == 0) {
    // This replaces any white balance set earlier, so in single-frame mode the gain has to be set
    // before the separate colour gains.
    camred2green = camgreen = camblue2green = gain;
    WriteColourGains(handle, gain, kGainPauseMs);
    // Without this, a digital gain left from live mode would multiply the sensor's gain.
    WriteFPGADigitalGain(handle, 1);
  } else {
    WriteFPGADigitalGain(handle, U32(gain));
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|SetChipGain|camgain %f", camgain);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVFEMBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  // The view mode returns before the FPGA is written, so its output width stays as it was.
  if (camviewmode == 1.0) {
    kavregion::SetDepth(*this, 8, 14);  // the view mode's 8 bits, whatever was asked
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|SetChipBitsMode|8bits mode");
    return KAVRIN_SUCCESS;
  }
  chipoutputbits = 14;
  // Anything other than 8 selects 16 bits. The choice changes only cambits and the count of
  // significant bits, not the transfer, so raw data takes two bytes per pixel even when 8 bits are
  // asked for.
  if (bits == 8) {
    cambits = 8;
    outputdataactualbits = 8.0;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|SetChipBitsMode|8bits mode");
  } else {
    cambits = 16;
    outputdataactualbits = 14.0;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVFEMBASE.CPP|SetChipBitsMode|16bits mode");
  }
  SetFPGAOutputBits(handle, 16);  // the sensor's 14 bits always travel in 16-bit words
  return KAVRIN_SUCCESS;
}

// Gains and exposure are sent again from the members before the stream starts, so settings stored
// earlier apply from the start. Only the answer of StartLive is returned; a failed exposure write
// does not show.
uint32_t KAVGRIVFEMBASE::BeginLiveExposure(void *handle) {
  WriteStoredColourGains(handle);
  SetChipExposeTime(handle, camtime);
  return StartLive(handle);
}



// Sets nothing of its own; the starting state comes entirely from the base and member
// initialisation.
KAVFEMC::KAVFEMC() = default;

KAVFEMC::~KAVFEMC() = default;
