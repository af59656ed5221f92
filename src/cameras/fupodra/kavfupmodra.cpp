#include "cameras/fupodra/kavfupmodra.h"

#include "cameras/fupodra/kavfupodra_sensor.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr int32_t kStandAlone = 0, kMaster = 1;

uint32_t Refuse(const char *why) {
  LogLastError("kavfupmodra.cpp", "IsChipHasFunction", why);
  return KAVRIN_ERROR;
}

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
