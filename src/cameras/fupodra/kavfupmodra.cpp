/*
 * Settles by arrayRole what the mono camera offers and how its cooler is driven. Role 0 stands
 * alone and goes through the cooled base, role 1 is the master and talks to the cooler in text
 * commands, and other roles are slaves that drive no cooler. The master's query and its commands
 * both take accessorylock, so one exchange ends before the next begins. AutoTempControl keeps the
 * last accepted target in targetTEMP and uses it to drop repeats.
 */
#include "cameras/fupodra/kavfupmodra.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "cameras/fupodra/kavfupodra_sensor.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgrivaccessory.h"

namespace {

constexpr int32_t kStandAlone = 0, kMaster = 1;
constexpr const char *kFile = "kavfupmodra.cpp";
// The derivative term of the master's target command.
constexpr int kTargetD = 1;

uint32_t Refuse(const char *why, const char *op = "IsChipHasFunction") {
  LogLastError(kFile, op, why);
  return KAVRIN_ERROR;
}

// Runs in the constructor's initialiser list, before type_model is stored, so it works from the
// argument. A type other than kFourModes gets the eleven-mode row, with its gain limit of 339
// instead of 200.
const kavscheme::Row &RowOf(int32_t type_model) {
  return type_model == kavfupodra::kFourModes ? kavfupodra::kMonoFourRow : kavfupodra::kMonoElevenRow;
}

}  // namespace

KAVFUPMODRA::KAVFUPMODRA(int32_t type_model, int32_t arrayRole)
    : KAVFUPODRABASE(RowOf(type_model), kavfupodra::kMonoForm, type_model, arrayRole) {
  IsColor = 0;
  camoffset = 255;
  SetImageDataMargin(static_cast<int32_t>(marginLeft), static_cast<int32_t>(marginTop),
                     static_cast<int32_t>(marginBottom), static_cast<int32_t>(marginRight));
}

KAVFUPMODRA::~KAVFUPMODRA() = default;

uint32_t KAVFUPMODRA::IsChipHasFunction(CONTROL_ID id) {
  // The role answers first and what it does not settle falls through to kMonoOffer. CAM_GPS, for
  // example, is accepted at once on a master, refused on a slave and looked up in kMonoOffer on a
  // stand-alone camera.
  if (arrayRole == kMaster) {
    if (kavfupodra::kMasterExtras.has(id)) return KAVRIN_SUCCESS;
    if (kavcontrols::kFilterWheel.has(id)) return Refuse("master model has no CFW support");
    if (id == CAM_HUMIDITY)
      return hasHumiditySensor_base ? KAVRIN_SUCCESS : Refuse("no humidity sensor support");
    if (id == CAM_PRESSURE)
      return hasPressureSensor_base ? KAVRIN_SUCCESS : Refuse("no pressure sensor support");
  } else if (arrayRole != kStandAlone && kavfupodra::kSlaveRefused.has(id)) {
    return Refuse("slave model has no function support");
  }
  return kavfupodra::kMonoOffer.has(id) ? KAVRIN_SUCCESS : Refuse("no function support");
}

// ---------------------------------------------------------------------------
// Cooler
// ---------------------------------------------------------------------------

double KAVFUPMODRA::GetChipCoolTemp(void *handle) {
  if (arrayRole == kStandAlone) return KAVGRIVCOOLBASE::GetChipCoolTemp(handle);
  if (arrayRole != kMaster) return currentTEMP;
  // Held across request and reply, so that SendMasterText cannot put a command between them.
  std::lock_guard lock(accessorylock);
  return kavgrivaccessory::QueryCooler(*this, handle, usbtype == PCIE, currentTEMP, currentPWM);
}

uint32_t KAVFUPMODRA::SendMasterText(void *handle, const std::string &text, const char *op) {
  OutputDebugPrintf(4, "KAVRIN|KAVFUP.CPP|%s|%s", op, text.c_str());
  std::lock_guard lock(accessorylock);
  return kavgrivaccessory::SendCoolerText(*this, handle, usbtype == PCIE, text);
}

uint32_t KAVFUPMODRA::SetChipCoolPWM(void *handle, double power) {
  if (arrayRole == kStandAlone) return KAVGRIVCOOLBASE::SetChipCoolPWM(handle, power);
  if (arrayRole != kMaster) return Refuse("wrong model,not standard model or recored oem model", __func__);
  // The power runs from 0 to 255, so 51 is logged as 20%.
  OutputDebugPrintf(4, "KAVRIN|KAVFUP.CPP|SetChipCoolPWM|power %f%%", 100 * power / 255);
  const std::optional<std::string> text = kavgrivaccessory::CoolerPowerText(power);
  if (!text) return KAVRIN_ERROR;  // a power the controller's text cannot carry
  return SendMasterText(handle, *text, __func__);
}

uint32_t KAVFUPMODRA::AutoTempControl(void *handle, double target) {
  OutputDebugPrintf(4, "KAVRIN|KAVFUP.CPP|AutoTempControl|targetTEMP ttemp %f %f", targetTEMP, target);
  // A NaN compares unequal to everything, so it passes this test and is caught by the finite check
  // below.
  if (target == targetTEMP) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVFUP.CPP|AutoTempContro|KAV BRELUNT AutoTempControl Same Target temperature. Ignore set "
                      "it via vendrequest");
    return KAVRIN_SUCCESS;
  }
  if (!std::isfinite(target)) return Refuse("the target temperature is not a number", __func__);
  // A slave enters neither branch below, so this starting value is its answer.
  uint32_t ret = KAVRIN_ERROR;
  if (arrayRole == kStandAlone) {
    ret = SendCoolerTarget(handle, target);
  } else if (arrayRole == kMaster) {
    if (target < kavgrivaccessory::kLowestTarget) return Refuse("ttemp param value too low,lowest -39", __func__);
    const std::optional<std::string> text = kavgrivaccessory::CoolerTargetText(target, kTargetD);
    if (!text) return KAVRIN_ERROR;  // a target the controller's text cannot carry
    ret = SendMasterText(handle, *text, __func__);
  }
  if (ret != KAVRIN_SUCCESS)
    OutputDebugPrintf(2, "KAVRIN|KAVFUP.CPP|AutoTempControl|AutoTempControl vendTXD(h,0xF3,data,3) failed");
  else
    OutputDebugPrintf(4, "KAVRIN|KAVFUP.CPP|AutoTempControl|AutoTempControl vendTXD(h,0xF3,data,3) success");
  // Kept only once taken: a target the camera did not get is sent again when asked again.
  if (ret == KAVRIN_SUCCESS) targetTEMP = target;
  flagtempauto = 1;
  return ret;
}
