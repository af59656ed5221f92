/*
 * Drives a camera through FPGA and sensor registers, in a colour and a monochrome variant, and
 * leaves the common work to its base, which gets this model's trigger names, row and command form.
 * InitChipRegs sets geometry and depth, turns on defect-pixel correction and takes the camera out
 * of idle; region and bin calls then work on fields alone. Start, GPS and burst calls share the
 * idle register, where 0 holds the camera and 1 releases it, so their order matters. gpson and
 * burstcountfun decide how PixelReAlignment rearranges the head of each raw frame.
 */
#include "cameras/pofa/kavpofa.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgrivgps.h"
#include "usb3/kavgrivscheme.h"

namespace {

using namespace kavcontrols;

constexpr const char *kFile = "KAVPOFA.CPP";
constexpr const char *kErrorFile = "kavpofa.cpp";
constexpr double kPixelUm = 12;
constexpr uint32_t kBayer = 3;
// FPGA registers: the idle, GPS mode and stamp and LED, burst on, the camera's memory clear.
constexpr uint16_t kRegIdle = 35, kRegGpsMode = 39, kRegGpsStamp = 56, kRegGpsLed = 142, kRegBurstOn = 57,
                   kRegMemoryClear = 1;
constexpr uint32_t kStartPulseMs = 100, kBurstIdleMs = 100, kBurstClearMs = 500;
// The sensor's defect-pixel correction: register 0x5000, bits 1 and 2 of its high byte.
constexpr uint16_t kDpcRegister = 0x5000;
constexpr uint8_t kDpcBits = 0x06;
constexpr uint32_t kDpcPauseMs = 10;
// The camera's frame number ahead of the GPS block, the block moved in front of it, and the
// burst counter behind the number.
constexpr size_t kFrameNumberBytes = 4, kGpsBlockBytes = 512;

// The trigger interface number is the position in this list, so SMA Mode must stay first to agree
// with kSmaInterface.
constexpr const char *kInterfaces[] = {"SMA Mode", "GPIO Mode"};
constexpr const char *kModes[] = {"STD Mode"};
constexpr KavTriggerTables kTriggerTables{kInterfaces, kModes, "Invalid index,this trigger mode is not exist."};
constexpr uint32_t kSmaInterface = 0;

// Lists the colour controls for both variants; IsChipHasFunction takes them away again from a
// monochrome camera.
constexpr ControlSet kOffer =
    kColourModel | ControlSet{CONTROL_BRIGHTNESS,  CONTROL_CONTRAST,     CONTROL_GAMMA,        CONTROL_GAIN,
                              CONTROL_OFFSET,      CONTROL_EXPOSURE,     CONTROL_SPEED,        CONTROL_TRANSFERBIT,
                              CONTROL_USBTRAFFIC,  CONTROL_CURTEMP,      CONTROL_CURPWM,       CONTROL_MANULPWM,
                              CONTROL_CFWPORT,     CONTROL_COOLER,       CAM_BIN1X1MODE,       CAM_BIN2X2MODE,
                              CAM_BIN4X4MODE,      CAM_TRIGER_INTERFACE, CAM_8BITS,            CAM_16BITS,
                              CAM_GPS,             CONTROL_VCAM,         CONTROL_CFWSLOTSNUM,  CONTROL_DDR,
                              CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,    hasHardwareFrameCounter, CAM_HUMIDITY,
                              CAM_PRESSURE,        CAM_TRIGER_MODE,      CAM_BURST_MODE,       CONTROL_ImgProc,
                              CONTROL_DPC,         CONTROL_DPC_value};

constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_WBR, 32, 255, 1},
    {CONTROL_WBB, 32, 255, 1},        {CONTROL_WBG, 32, 255, 1},       {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 1000, 1},       {CONTROL_OFFSET, 0, 3300, 1},    {CONTROL_EXPOSURE, 1, 3e8, 1},
    {CONTROL_SPEED, 0, 1, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5},  {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1}};

const kavscheme::Controls kControls{.ranges = kRanges, .offer = {.every = kOffer}};
constexpr kavscheme::Areas kAreas = kavcommand::WholeAreas(KAVPOFA::kWidth, KAVPOFA::kHeight);

kavscheme::Row MakeRow() {
  kavscheme::Row r = kavcommand::CommandRow({.file = kFile,
                                             .error_file = kErrorFile,
                                             .debayer = kBayer,
                                             .areas = &kAreas,
                                             .controls = &kControls,
                                             .counter = KAVGRIVBASE::kDDRCounterMorsk});
  // Set after CommandRow has filled the row, so that this choice is the one that stays.
  r.fpga_version = kavscheme::FpgaVersion::CheckedWithMax10;
  return r;
}
// Holds the addresses of kAreas and kControls, which therefore have to live as long as the row
// does.
const kavscheme::Row kRow = MakeRow();

// The gain block: the analogue gain up to 511 and the digital gain above it, the white
// balance's three colours, the read mode's word.
kavcommand::GainBlock Gains(const KAVBASE &cam, double gain) {
  // The two gains add up to the request: 300 gives 300 and 0, 512 gives 511 and 1, and the top of
  // the range, 1000, gives 511 and 489.
  const bool analog_only = gain < 512;
  return {{analog_only ? gain : 511, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green,
           analog_only ? 0 : gain - 511, cam.currentReadMode != 0 ? 1.0 : 0.0}};
}

// Burst mode by the main set's registers; no frame counter reset.
constexpr kavcommand::Burst kBurst = [] {
  // Works on a copy, so the shared main set stays as it is for other users.
  kavcommand::Burst b = kavcommand::kMainSetBurst;
  b.no_counter_reset = "ResetFrameCounter not implemented";
  return b;
}();

const kavcommand::Form kForm{.gain_block = Gains,
                             .offset_scale = 1,
                             .offset_values = 1,
                             .burst = &kBurst,
                             .isp = true,
                             .isp_mode = 2,
                             .ddr_kept = true,
                             .stream_speed = true,
                             .plain_registers = true,
                             .gps_led = true,
                             .gps_role = true};

}  // namespace

KAVPOFA::KAVPOFA(bool colour) : KAVGRIVTRIGGERNAMES(kTriggerTables, kRow, kForm), IsColor(colour) {
  camchannels = 1;
  usbspeed = 0;
  camddr = 0;
  kavstartup::SetChipFromPixels(*this, kWidth, kHeight, kPixelUm);
  streammode = 0;
  currentReadMode = 0;
  specialdropbychip = 1;
  ApplyAreas();
  // An early frame is read whole and in bounds.
  kavcommand::StartWindow(*this, kWidth, kHeight);
}

KAVPOFA::~KAVPOFA() = default;

// Rebuilds the whole start state, so it can run again after a change of stream mode. The probes
// come first because hasHumiditySensor copies what InitHumiditySensor found. Depth is settled
// before ResetParameters, and the idle pulse comes last, so the camera is released only when its
// settings are in place.
uint32_t KAVPOFA::InitChipRegs(void *handle) {
  readnum = 0;
  InitHumiditySensor(handle);
  InitPressureSensor(handle);
  hasHumiditySensor = hasHumiditySensor_base;
  Trace(__func__, "hasHumiditySensor %d hasPressureSensor %d ccdimagew %u ccdimageh %u", hasHumiditySensor,
        hasPressureSensor_base, ccdimagew, ccdimageh);
  kavstartup::SetChipFromPixels(*this, kWidth, kHeight, kPixelUm);
  camx = ccdimagew;
  camy = ccdimageh;
  const bool single = streammode == 0;
  usbspeed = 0;
  // Stream mode 0 works with 16 bits, other modes with 8; SetChipResolution derives psize from
  // this.
  cambits = chipoutputbits = single ? 16 : 8;
  Trace(__func__, single ? "Init to Single Frame Mode LowLevel A0 01" : "Init to Live Frame Mode LowLevel A0 00");
  SendWorkMode(handle, 1);
  specialdropbychip = 1;
  // Single frames pass 1.0 whatever camddr holds; live mode passes the stored switch.
  ResetParameters(handle, single ? 1.0 : static_cast<double>(camddr));
  setDPC(handle, true);
  WriteFPGA(handle, kRegIdle, 0);
  WriteFPGA(handle, kRegIdle, 1);
  return KAVRIN_SUCCESS;
}

// Changes the register in read mode 0 only: mode 1 just logs its value and higher modes are
// refused. Failures are traced and not returned, so InitChipRegs goes on regardless.
void KAVPOFA::setDPC(void *handle, bool enable) {
  Trace(__func__, "read mode %u enable %d", currentReadMode, enable ? 1 : 0);
  if (currentReadMode > 1) {
    Trace(__func__, "read mode error %u", currentReadMode);
    return;
  }
  const uint32_t v = I2CTwoRead(handle, kDpcRegister);
  // A register holds 16 bits, so a larger value can only be the sign of a failed read. Writing
  // bits derived from it would spoil the register.
  if (v > 0xFFFF) {
    Trace(__func__, "register read failed");
    return;
  }
  if (currentReadMode == 1) {
    Trace(__func__, "0x5000 = %04x", v);
    return;
  }
  KAVCAM::QSleep(kDpcPauseMs);
  const uint8_t old = static_cast<uint8_t>(v >> 8);
  // Only bits 1 and 2 change: from a high byte of 0x12, enabling gives 0x16 and disabling 0x10.
  const uint8_t next = enable ? (old | kDpcBits) : (old & ~kDpcBits);
  Trace(__func__, "0x5000 high byte %02x -> %02x", old, next);
  WriteMorskCMOS(handle, kDpcRegister, next);
  KAVCAM::QSleep(kDpcPauseMs);
  // Read back for the log alone; a mismatch has no consequence.
  Trace(__func__, "0x5000 now %04x", I2CTwoRead(handle, kDpcRegister));
}

// ---------------------------------------------------------------------------
// Geometry and capabilities
// ---------------------------------------------------------------------------

uint32_t KAVPOFA::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // A refused region returns before this method writes its own fields. unbinningx and unbinningy
  // are read below only after this check has accepted the request.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  // The chip is treated as sending its whole area whatever the region, so the region matters only
  // for the later cut.
  chipoutputsizex = kWidth;
  chipoutputsizey = kHeight;
  roixstart = unbinningx;
  roiystart = unbinningy;
  Trace(__func__, "region %u %u %u %u", roixstart, roiystart, roixsize, roiysize);
  totalp = 1;
  readp = 1;
  // Bytes of a full frame at the current depth: two per pixel at 16 bits, one at 8.
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;
  curroixstart = x, curroiystart = y, curroixsize = xsize, curroiysize = ysize;
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOFA::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t answer = TakeBinPair(xbin, ybin);
  // Runs whatever TakeBinPair answered, so the areas are set again even after a refused pair.
  ApplyAreas();
  return answer;
}

uint32_t KAVPOFA::IsChipHasFunction(CONTROL_ID id) {
  // Must come before the base's check, whose offer includes the colour controls for both variants.
  if (!IsColor && kColourModel.has(id)) return KAVRIN_ERROR;
  return KAVGRIVTRIGGERNAMES::IsChipHasFunction(id);
}

uint32_t KAVPOFA::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return KAVRIN_ERROR; }

// ---------------------------------------------------------------------------
// Trigger
// ---------------------------------------------------------------------------

uint32_t KAVPOFA::SetTrigerFunction(void *handle, bool on) {
  Trace(__func__, "on %d interface %u filter %d", on ? 1 : 0, trigerInterface, trigerFilterOnOff);
  // The last argument is true for the SMA interface and false for GPIO, so the interface has to be
  // chosen before the trigger is switched.
  SwitchFpgaTrigger(handle, on, trigerInterface == kSmaInterface);
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOFA::EnableTrigerOut(void *handle) {
  EnableFpgaTriggerOut(handle, trigerInterface == kSmaInterface);
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOFA::SendSoftTriger2Cam(void *handle) {
  PulseSoftTrigger(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOFA::SetTrigerFilterOnOff(void *, bool on) {
  // Only remembered here, with nothing sent; SetTrigerFilterTime, in contrast, sends its value at
  // once.
  trigerFilterOnOff = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOFA::SetTrigerFilterTime(void *handle, uint32_t time) {
  SendTriggerFilterTime(handle, time);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// GPS
// ---------------------------------------------------------------------------

uint32_t KAVPOFA::SetGPSOn(void *handle, uint8_t on) {
  // Only 1 means on: a 2 switches GPS off.
  const uint16_t b = on == 1 ? 1 : 0;
  Trace(__func__, "on %d", b);
  WriteMorskFPGA(handle, kRegGpsLed, b);
  WriteMorskFPGA(handle, kRegGpsMode, 1);
  WriteMorskFPGA(handle, kRegGpsStamp, b);
  // Releases the camera from idle, both when switching on and when switching off.
  WriteMorskFPGA(handle, kRegIdle, 1);
  // PixelReAlignment looks for the GPS block only while this is 1, so it has to match the stamp
  // register.
  gpson = static_cast<uint8_t>(b);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Burst mode
// ---------------------------------------------------------------------------

uint32_t KAVPOFA::EnableBurstMode(void *handle, bool on) {
  if (!on) {
    LeaveBurstMode(handle);
    return KAVRIN_SUCCESS;
  }
  // The camera is held idle and given time to stop before its memory is cleared, since a running
  // one could fill it again. The clear is a pulse, 1 then 0, followed by a longer wait. The call
  // blocks for at least 600 ms, and this method does not write the 1 that ends idle.
  WriteFPGA(handle, kRegBurstOn, 1);
  WriteFPGA(handle, kRegIdle, 0);
  KAVCAM::QSleep(kBurstIdleMs);
  Trace(__func__, "Clear Cam DDR Data");
  WriteFPGA(handle, kRegMemoryClear, 1);
  WriteFPGA(handle, kRegMemoryClear, 0);
  KAVCAM::QSleep(kBurstClearMs);
  Trace(__func__, "Clear SDK Buffer Data");
  MarkBurstModeOn(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOFA::SetBurstIDLE(void *handle) {
  // Idle comes first, so that frames still arriving are not gathered after the drop.
  WriteFPGA(handle, kRegIdle, 0);
  DropGatheredFrames(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOFA::ReleaseBurstIDLE(void *handle) {
  // The reverse order of SetBurstIDLE: old frames go before the camera runs again, or the first
  // new ones could be dropped with them.
  DropGatheredFrames(handle);
  WriteFPGA(handle, kRegIdle, 1);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint32_t KAVPOFA::BeginSingleExposure(void *handle) {
  Trace(__func__, "START");
  // Two idle pulses, 100 ms apart, precede the exposure command; each ends on 1, so the camera is
  // released when the command goes out.
  for (uint16_t v : {0, 1}) WriteFPGA(handle, kRegIdle, v);
  KAVCAM::QSleep(kStartPulseMs);
  for (uint16_t v : {0, 1}) WriteFPGA(handle, kRegIdle, v);
  StartExposureCommand(handle);
  Trace(__func__, "END");
  return KAVRIN_SUCCESS;
}

void KAVPOFA::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  // Negative sizes count as 0, and the product is taken in 64 bits so that it cannot overflow int.
  // A frame under 516 bytes, the number plus the GPS block, is left alone, which keeps the
  // accesses below in bounds.
  const uint64_t bytes =
      uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bits, 0)) / 8;
  if (raw == nullptr || bytes < kFrameNumberBytes + kGpsBlockBytes) return;
  std::array<uint8_t, kGpsBlockBytes> block;
  if (gpson == 1) {
    // Copied out first because source and target overlap: the block moves from offset 4 to offset
    // 0.
    std::memcpy(block.data(), raw + kFrameNumberBytes, kGpsBlockBytes);
    kavgrivgps::LogHeader(block, {.file = kFile, .camtime = camtime, .function = "KAVPOFAPixelReAlignment"});
  }
  // Has to be logged before the next copy, which overwrites the frame number with the GPS block.
  Trace("KAVPOFAPixelReAlignment", "Frame Number %02x %02x %02x %02x", raw[0], raw[1], raw[2], raw[3]);
  if (gpson == 1) std::memcpy(raw, block.data(), kGpsBlockBytes);
  // With GPS off, this puts the burst counter from bytes 4 to 7 in the frame number's place.
  if (burstcountfun == 1) std::memmove(raw, raw + kFrameNumberBytes, kFrameNumberBytes);
}
