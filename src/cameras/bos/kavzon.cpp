/*
 * Gives KAVBOS the behaviour of a camera that is stand-alone, an array master or an array slave,
 * the role being fixed at construction. A stand-alone camera's cooler calls go on to KAVBOS. A
 * master talks to the cooler controller through kavgrivaccessory, holding accessorylock for each
 * exchange, and a slave sends no cooler command but answers from stored values or with an error.
 * Function queries split by the same roles, while binning and memory length ignore them.
 */
#include "cameras/bos/kavzon.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "camera/kavbase_detail.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgrivaccessory.h"

namespace {

constexpr const char *kNoFunction = "have no function support";
// The array members' register that an array member has cleared at set-up.
constexpr uint16_t kRegArraySync = 58;
constexpr const char *kMemberPrefix = "KAVZON_";
// The controller's derivative term of the target command.
constexpr int kTargetD = 2;
// The spare columns and rows of the memory length.
constexpr uint64_t kSpare = 100;

bool CoolerControl(CONTROL_ID id) {
  return id == CONTROL_CURTEMP || id == CONTROL_CURPWM || id == CONTROL_MANULPWM || id == CONTROL_COOLER;
}

}  // namespace

// The master flag counts only together with the member flag; master without member behaves as a
// stand-alone camera here.
KAVZON::KAVZON(bool member, bool master)
    : KAVBOS(kavbos::kZonRow, kavbos::kZonForm, kavbos::kZonModel), isArrayMember(member), isArrayMaster(master) {
  currentReadMode = 0;
  DefineEffectiveAndOverscanArea();
}

KAVZON::~KAVZON() = default;

uint32_t KAVZON::InitChipRegs(void *handle) {
  // The read mode's own number, 0 to 3, serves as the work-mode byte. A failed set-up returns
  // before the sensors or the array register are touched.
  const uint32_t r = LeafSetUp(handle, static_cast<uint8_t>(currentReadMode), 0.0);
  if (r != KAVRIN_SUCCESS) return r;
  InitPressureSensor(handle);
  InitHumiditySensor(handle);
  const uint32_t index = kavrin_handle2index(handle);
  // The index is tested first because it subscripts cydev. The copied id lives until the whole
  // condition is evaluated, so the pointer given to strstr stays valid.
  if (index != KAVRIN_NO_INDEX && std::strstr(cydev[index].id.copy().c_str(), kMemberPrefix) != nullptr &&
      cydev[index].eeprom_mode != 0)
    WriteMorskFPGA(handle, kRegArraySync, 0);
  return KAVRIN_SUCCESS;
}

uint32_t KAVZON::IsChipHasFunction(CONTROL_ID id) {
  Trace(__func__, "detectGPS %d", detectGPS);
  const char *file = scheme.log.error_file;
  // The function name is spelled out because __func__ inside a lambda would name the lambda's call
  // operator.
  const auto refuse = [&](const char *why) {
    LogLastError(file, "IsChipHasFunction", why);
    return KAVRIN_ERROR;
  };
  // Ids that neither role branch settles fall through to the checks shared with the stand-alone
  // camera below.
  if (isArrayMember && isArrayMaster) {
    if (CoolerControl(id) || id == CAM_GPS || id == CONTROL_OUTSIDE_PUMP_V2) return KAVRIN_SUCCESS;
    if (id == CAM_HUMIDITY) return hasHumiditySensor_base ? KAVRIN_SUCCESS : refuse("have no humidity sensor");
    if (id == CAM_PRESSURE) return hasPressureSensor_base ? KAVRIN_SUCCESS : refuse("have no pressure sensor");
    if (id == CONTROL_CFWPORT || id == CONTROL_CFWSLOTSNUM) return refuse("array cam have no CFW support");
    LogLastError(file, "IsChipHasFunction", kNoFunction);
  } else if (isArrayMember) {
    if (CoolerControl(id) || id == CONTROL_CFWPORT || id == CAM_GPS || id == CONTROL_CFWSLOTSNUM ||
        id == CAM_HUMIDITY || id == CAM_PRESSURE || id == CONTROL_OUTSIDE_PUMP_V2)
      return refuse("array slave cam have no function support");
    LogLastError(file, "IsChipHasFunction", kNoFunction);
  }
  // Only a stand-alone camera gets here with CAM_GPS, since both array branches have already
  // returned for it. The row's offer leaves it out, so the base is not asked.
  if (id == CAM_GPS) return GpsDetected() ? KAVRIN_SUCCESS : refuse(kNoFunction);
  const uint32_t r = KAVBOS::IsChipHasFunction(id);
  return r == KAVRIN_SUCCESS ? r : refuse(kNoFunction);
}

uint32_t KAVZON::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) { return LeafBin(xbin, ybin); }

// For 2704 x 2080 this gives 2804 x 2180 = 6112720 pixels: 12225440 bytes at two per pixel in
// mono, 18338160 at three in colour. The base's length replaces it when larger.
uint32_t KAVZON::GetChipMemoryLength() {
  // The base's length covers the largest frame of the settings and, on the card, the chunk a
  // PCIe read may write past the frame.
  uint64_t length = (model.width + kSpare) * (model.height + kSpare) * (IsColor ? 3 : 2);
  length = std::max<uint64_t>(length, KAVBOS::GetChipMemoryLength());
  // The spare constant makes the arithmetic 64-bit; the cap keeps the narrowing to 32 bits from
  // wrapping to a small length.
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

double KAVZON::GetChipCoolTemp(void *handle) {
  if (!isArrayMember) return KAVBOS::GetChipCoolTemp(handle);
  // A slave reports the stored temperature without any request to the device, so no lock is taken.
  if (!isArrayMaster) return currentTEMP;
  std::lock_guard lock(accessorylock);
  return kavgrivaccessory::QueryCooler(*this, handle, usbtype == PCIE, currentTEMP, currentPWM);
}

uint32_t KAVZON::SetChipCoolPWM(void *handle, double power) {
  if (!isArrayMember) return KAVBOS::SetChipCoolPWM(handle, power);
  if (!isArrayMaster) {
    LogLastError(scheme.log.error_file, __func__, "unknown KAVZON sub-model");
    return KAVRIN_ERROR;
  }
  // The text is built before the lock, so a power that cannot be expressed never reaches the
  // controller.
  const std::optional<std::string> text = kavgrivaccessory::CoolerPowerText(power);
  if (!text) return KAVRIN_ERROR;  // a power the controller's text cannot carry
  std::lock_guard lock(accessorylock);
  return kavgrivaccessory::SendCoolerText(*this, handle, usbtype == PCIE, *text);
}

uint32_t KAVZON::AutoTempControl(void *handle, double target) {
  if (!isArrayMember) return KAVBOS::AutoTempControl(handle, target);
  // This comes before the role test, so a slave asked for the target already stored also gets
  // success; a different target gets the error.
  if (target == targetTEMP) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVZON.CPP|AutoTempContro|KAV BRELUNT AutoTempControl Same Target temperature. Ignore set "
                      "it via vendrequest");
    return KAVRIN_SUCCESS;
  }
  if (!isArrayMaster) return KAVRIN_ERROR;
  // NaN fails both this comparison and the equality above, so it is the text conversion that turns
  // it away.
  if (target < kavgrivaccessory::kLowestTarget) {
    LogLastError(scheme.log.error_file, __func__, "ttemp too low,lowest -39");
    return KAVRIN_ERROR;
  }
  const std::optional<std::string> text = kavgrivaccessory::CoolerTargetText(target, kTargetD);
  if (!text) return KAVRIN_ERROR;  // not a number, or one the controller's text cannot carry
  uint32_t ret;
  {
    // The block ends the lock right after the send, before the result is logged or stored.
    std::lock_guard lock(accessorylock);
    ret = kavgrivaccessory::SendCoolerText(*this, handle, usbtype == PCIE, *text);
  }
  if (ret != KAVRIN_SUCCESS) {
    OutputDebugPrintf(2, "KAVRIN|KAVZON.CPP|AutoTempControl|AutoTempControl vendTXD(h,0xF3,data,3) failed");
    return ret;
  }
  // Kept only now: a target the controller did not take is sent again when asked again.
  targetTEMP = target;
  flagtempauto = 1;
  return KAVRIN_SUCCESS;
}
