/*
 * Supplies the common control flow of the register-write cameras: settings go out using the
 * register numbers in the model's row, while gain and read-out set-up are dispatched to the
 * derived class.
 */
#include "cameras/regwrite/kavregwritebase.h"

#include "cameras/regwrite/regwrite.h"

// The row is kept by reference, so it must outlive the camera; the models pass namespace-scope
// constants.
KAVREGWRITEBASE::KAVREGWRITEBASE(const RegWriteModel &model) : model_(model) {
  regwrite::SetSharedDefaults(*this);
  SetFixedControls(model.capabilities, regwrite::kRanges);
}

KAVREGWRITEBASE::~KAVREGWRITEBASE() = default;

uint32_t KAVREGWRITEBASE::InitChipRegs(void *handle) {
  uint32_t ret;
  if ((ret = SetChipExposeTime(handle, camtime)) != 0) return ret;
  if ((ret = SetChipGain(handle, camgain)) != 0) return ret;
  if ((ret = SetChipBinMode(handle, camxbin, camybin)) != 0) return ret;
  // In both models BeginSingleExposure later overwrites this register with the code of the current
  // binning.
  regwrite::I2CWriteByte(*this, handle, model_.init_register, 1);
  return ret;
}

uint32_t KAVREGWRITEBASE::SetChipExposeTime(void *handle, double exposure_us) {
  return regwrite::WriteExposure(*this, handle, model_.file, exposure_us, model_.exposure_high, model_.exposure_low);
}

uint32_t KAVREGWRITEBASE::InitBIN11Mode(void *handle) { return SetUpMode(handle, kMode11); }
uint32_t KAVREGWRITEBASE::InitBIN44Mode(void *handle) { return SetUpMode(handle, kMode44); }

uint32_t KAVREGWRITEBASE::SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) {
  // A request for 2x2 therefore ends as 4x4, and SetUpMode stores 4 in camxbin and camybin.
  return xbin == 1 && ybin == 1 ? InitBIN11Mode(handle) : InitBIN44Mode(handle);
}

uint32_t KAVREGWRITEBASE::BeginLiveExposure(void *) { return KAVRIN_ERROR; }
uint32_t KAVREGWRITEBASE::StopLiveExposure(void *) { return KAVRIN_ERROR; }
uint32_t KAVREGWRITEBASE::GetLiveFrame(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) {
  return KAVRIN_ERROR;
}

uint32_t KAVREGWRITEBASE::SetFocusSetting(void *, uint32_t, uint32_t) { return regwrite::RefuseFocus(model_.file); }
