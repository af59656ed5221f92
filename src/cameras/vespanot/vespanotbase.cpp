#include "cameras/vespanot/vespanotbase.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "camera/kavsample.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "core/kavtime.h"

namespace {

constexpr const char *kFile = "VESPANOTBASE.CPP";

// ---- The models and their tables ----

enum : uint8_t { k3009 = 1u << 0, k3010 = 1u << 1, k3013 = 1u << 2, kEvery = k3009 | k3010 | k3013 };

uint8_t ModelBit(uint32_t camtype) {
  switch (camtype) {
    case 3009:
      return k3009;
    case 3010:
      return k3010;
    case 3013:
      return k3013;
    default:
      return 0;
  }
}

// Who has which control, by type code; a control of another model answers KAVRIN_ERROR
// unlogged. CAM_COLOR answers the Bayer pattern code instead of 0.
constexpr uint32_t kAllTypes[] = {3009, 3010, 3013}, kColourTypes[] = {3010}, kOffsetTypes[] = {3013};
constexpr uint32_t kWheelTypes[] = {3009, 3013}, kGuideTypes[] = {3009, 3010};
constexpr kavcontrols::Only kCapabilities[] = {
    {kavcontrols::kEveryCamera | kavcontrols::kBitDepths | kavcontrols::kCooler |
         kavcontrols::ControlSet{CONTROL_SPEED, CONTROL_USBTRAFFIC, CAM_BIN2X2MODE, CAM_CALIBRATEFPN_INTERFACE,
                                 CONTROL_VCAM, CAM_LIVEVIDEOMODE},
     kAllTypes},
    {kavcontrols::kColourModel, kColourTypes},
    {kavcontrols::ControlSet{CONTROL_OFFSET}, kOffsetTypes},
    {kavcontrols::kFilterWheel, kWheelTypes},
    {kavcontrols::kGuidePort | kavcontrols::ControlSet{CAM_KAVDOR_GUIDE_MODE}, kGuideTypes},
};
constexpr kavcontrols::Offer kOffer{.every = {}, .only = kCapabilities};

// Ranges; the first row for the control and model answers. A row without values answers 0
// and leaves the caller's numbers as they are.
struct Range {
  CONTROL_ID id;
  uint8_t models;
  double min, max, step;
  bool values = true;
};
constexpr Range kRanges[] = {
    {CONTROL_WBR, k3010, 50, 200, 1},
    {CONTROL_WBB, k3010, 50, 200, 1},
    {CONTROL_WBG, k3010, 50, 50, 1},
    {CONTROL_GAIN, k3009 | k3010, 1, 100, 1},
    {CONTROL_GAIN, k3013, 1, 29, 1},
    {CONTROL_OFFSET, k3013, 1, 512, 1},
    {CONTROL_EXPOSURE, kEvery, 1, 3600000000.0, 1},
    {CONTROL_SPEED, kEvery, 0, 2, 1},
    {CONTROL_TRANSFERBIT, kEvery, 0, 0, 0, false},
    {CONTROL_USBTRAFFIC, kEvery, 0, 255, 1},
    {CONTROL_CURTEMP, kEvery, -50, 50, 0.5},
    {CONTROL_COOLER, kEvery, -50, 50, 0.5},
    {CONTROL_CURPWM, kEvery, 0, 255, 1},
    {CONTROL_MANULPWM, kEvery, 0, 255, 1},
};

// ---- The cooler board and the wheel ----

constexpr uint32_t kBoardStatusBytes = 64;
// A board that answers at all answers at once; this bound only keeps a silent one from
// holding the camera's link.
constexpr unsigned kBoardReadTimeoutMs = 1000;
constexpr uint32_t kCoolerBytes = 4;  // bytes 1-2 the reading, byte 3 the power
constexpr uint32_t kWheelByte = 9;
constexpr double kMvPerStep = 1.024;
constexpr uint8_t kTargetCommand = 0x02;
constexpr uint8_t kFanOn = 255;
constexpr double kMaxPwm = 255;
constexpr double kNoneSent = -100;  // lasttargettemp / lastPWM: nothing sent yet

constexpr uint8_t kWheelRequest = 0xD0;
constexpr uint32_t kWheelSlots = 9;
constexpr uint32_t kWheelWaitMs = 100;

}  // namespace

VESPANOTBASE::VESPANOTBASE() {
  SetSensorDefaults();
  kavstartup::Apply(*this, {.cambits = 16, .chipoutputbits = 12, .usbspeed = 0, .usbtraffic = 30, .streammode = 0,
                            .focusmodeon = 0, .bin = 1, .lastPWM = kNoneSent});
  flagtempauto = 0;
  longexposure = 0;
  dropframes = 0;
  lasttargettemp = kNoneSent;
}

VESPANOTBASE::~VESPANOTBASE() = default;

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

uint32_t VESPANOTBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|VESPANOTBASE.CPP|InitChipRegs|InitChipRegs");
  uint32_t ret = SetChipSpeed(handle, usbspeed);
  if (ret != KAVRIN_SUCCESS) return ret;
  if ((ret = ApplyInitSteps(handle, kFile)) != KAVRIN_SUCCESS) return ret;
  return FinishInit(handle);
}

uint32_t VESPANOTBASE::FinishInit(void *handle) {
  double pwm = 0;
  ReadCooler(handle, pwm);
  initdone = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Capabilities and ranges
// ---------------------------------------------------------------------------

// Its own table by type code, not the family base's.
uint32_t VESPANOTBASE::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::Answer(kOffer, "VESPANOTS_C.CPP", camtype, debayerformat, id);
}

uint32_t VESPANOTBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  bool listed = false;
  for (const Range &r : kRanges) {
    if (r.id != id) continue;
    listed = true;
    if ((r.models & ModelBit(camtype)) == 0) continue;
    if (r.values) {
      if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
      *min = r.min;
      *max = r.max;
      *step = r.step;
    }
    return KAVRIN_SUCCESS;
  }
  if (!listed) OutputDebugPrintf(4, "KAVRIN|VESPANOTS_C.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
  return KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// The cooler board
// ---------------------------------------------------------------------------

// The status block comes on the interrupt IN endpoint under the camera's link lock. The
// read has a bound of its own so that a board that never answers cannot keep every other
// request of the camera waiting; a reply too short for what the caller reads is a failure.
uint32_t VESPANOTBASE::ReadBoard(void *handle, uint8_t *reply, uint32_t need) {
  std::memset(reply, 0, kBoardStatusBytes);
  if (usbtype != LIBUSB || handle == nullptr) return KAVRIN_ERROR;
  const uint32_t length = std::clamp(intreadlength, need, kBoardStatusBytes);
  int moved = 0;
  int code;
  {
    std::lock_guard<std::mutex> lock(usblinkmutex);
    code = libusb_bulk_transfer(static_cast<libusb_device_handle *>(handle), static_cast<uint8_t>(intinep), reply,
                                static_cast<int>(length), &moved, kBoardReadTimeoutMs);
  }
  if (code == 0 && moved >= static_cast<int>(need)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|VESPANOTBASE.CPP|ReadBoard|status read failed, code %d, %d bytes", code, moved);
  std::memset(reply, 0, kBoardStatusBytes);
  if (code == LIBUSB_ERROR_NO_DEVICE || code == LIBUSB_ERROR_NOT_FOUND) ReportLostCamera(handle, false);
  if (code == LIBUSB_ERROR_PIPE) ClearStalledEndpoint(handle, static_cast<uint8_t>(intinep), "ReadBoard");
  return KAVRIN_ERROR;
}

uint32_t VESPANOTBASE::ReadCooler(void *handle, double &pwm) {
  uint8_t reply[kBoardStatusBytes];
  if (ReadBoard(handle, reply, kCoolerBytes) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  const auto reading = static_cast<int16_t>(reply[1] << 8 | reply[2]);
  nowVoltage = reading * kMvPerStep;
  currentTEMP = mVToDegree(nowVoltage);
  pwm = reply[3];
  return KAVRIN_SUCCESS;
}

double VESPANOTBASE::GetChipCoolTemp(void *handle) {
  double pwm = 0;
  if (ReadCooler(handle, pwm) == KAVRIN_SUCCESS) currentPWM = pwm;
  OutputDebugPrintf(4, "KAVRIN|VESPANOTBASE.CPP|GetChipCoolTemp|222222222222currentPWM %f", currentPWM);
  return currentTEMP;
}

// The board reports its drive inverted and halved around 127.
double VESPANOTBASE::GetChipCoolPWM() {
  OutputDebugPrintf(4, "KAVRIN|VESPANOTBASE.CPP|GetChipCoolTemp|333333333333333currentPWM %f", currentPWM);
  double pwm;
  if (flagtempauto == 1) {
    pwm = std::clamp((127 - currentPWM) * 2 + 1, 1.0, kMaxPwm);
  } else {
    currentPWM = lastPWM;
    pwm = currentPWM;
  }
  OutputDebugPrintf(4, "KAVRIN|VESPANOTBASE.CPP|GetChipCoolPWM|1111111111111111currentPWM %f", currentPWM);
  return pwm;
}

// The last power and target are what the board holds: they are recorded only when the
// board took them, so that a command that failed is sent again by the next call.
uint32_t VESPANOTBASE::SetChipCoolPWM(void *handle, double pwm) {
  lasttargettemp = kNoneSent;
  targetTEMP = kNoneSent;
  pwm = pwm > 0 ? std::min(pwm, kMaxPwm) : 0.0;  // NaN too gives 0
  uint32_t ret = KAVRIN_SUCCESS;
  if (pwm != lastPWM) {
    ret = setLUMAVFromInterrupt(handle, static_cast<uint8_t>(pwm), kFanOn);
    if (ret == KAVRIN_SUCCESS) lastPWM = pwm;
  }
  flagtempauto = 0;
  return ret;
}

uint32_t VESPANOTBASE::AutoTempControl(void *handle, double target) {
  lastPWM = kNoneSent;
  uint32_t ret = KAVRIN_SUCCESS;
  if (target != lasttargettemp) {
    const auto raw = static_cast<int16_t>(kavimage::TruncToRange(DegreeTomV(target) / kMvPerStep, -32768, 32767));
    const auto word = static_cast<uint16_t>(raw);
    uint8_t command[3] = {kTargetCommand, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    ret = sendInterrupt(handle, sizeof command, command);
    if (ret == KAVRIN_SUCCESS) lasttargettemp = target;
  }
  flagtempauto = 1;
  return ret;
}

// ---------------------------------------------------------------------------
// The filter wheel
// ---------------------------------------------------------------------------

// Only an order the wheel took becomes the last ordered position: the fallback of a failed
// status read never names a position the wheel was not sent to.
uint32_t VESPANOTBASE::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  OutputDebugPrintf(4, "KAVRIN|VESPANOTBASE.CPP|SendOrder2CFW|SendOrder2CFW order=%c",
                    order != nullptr && length > 0 ? order[0] : ' ');
  uint32_t ret = KAVRIN_ERROR;
  if (order != nullptr && length == 1) {
    const uint32_t n = static_cast<uint8_t>(order[0]) - static_cast<uint32_t>('0');
    if (n < kWheelSlots) {
      uint8_t digit = static_cast<uint8_t>('0' + n);
      ret = vendTXD(handle, kWheelRequest, &digit, 1);
      if (ret == KAVRIN_SUCCESS) {
        prefilterWheelOrder = curfilterWheelOrder;
        curfilterWheelOrder = order[0];
      }
    }
  }
  if (ret != KAVRIN_SUCCESS) OutputDebugPrintf(4, "KAVRIN|VESPANOTBASE.CPP|SendOrder2CFW|vendTXD");
  kavtime::sleep_ms(kWheelWaitMs);
  return ret;
}

uint32_t VESPANOTBASE::GetCFWStatus(void *handle, char *status) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetCFWStatus|GetCFWStatus");
  uint8_t reply[kBoardStatusBytes];
  const uint32_t ret = ReadBoard(handle, reply, kWheelByte + 1);
  char position;
  if (ret == KAVRIN_SUCCESS) {
    // Byte 9 counts the positions from 1.
    position = static_cast<char>(reply[kWheelByte] + '0' - 1);
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetCFWStatus|cfw status(range 0-n) %c number:%d", position,
                      reply[kWheelByte]);
  } else {
    position = prefilterWheelOrder;
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetCFWStatus|Error cfw status(range 0-n) %c", position);
  }
  if (status != nullptr) *status = position;
  kavtime::sleep_ms(kWheelWaitMs);
  return ret;
}

uint32_t VESPANOTBASE::GetCFWSlotsNum(void *) { return kWheelSlots; }

uint32_t VESPANOTBASE::IsCFWPlugged(void *) { return KAVRIN_SUCCESS; }
