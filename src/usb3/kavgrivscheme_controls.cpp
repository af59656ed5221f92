// The scheme's answers about a camera's controls: what it offers (IsChipHasFunction) and
// the ranges of the values it takes (GetControlMinMaxStepValue), both read from the row.
#include <algorithm>
#include <cmath>

#include "core/kavlog.h"
#include "usb3/kavgrivbase.h"

uint32_t KAVGRIVBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (scheme.controls == nullptr || scheme.controls->ranges.empty())
    return KAVBASE::GetControlMinMaxStepValue(id, min, max, step);
  const kavscheme::Controls &c = *scheme.controls;
  if (kavcontrols::Find(c.ranges, id, min, max, step) != KAVRIN_SUCCESS &&
      kavcontrols::Find(c.more_ranges, id, min, max, step) != KAVRIN_SUCCESS) {
    Trace(__func__, c.no_range_log, static_cast<int>(id));
    return KAVRIN_ERROR;
  }
  if (id == CONTROL_GAIN && c.live_gain_max != 0 && streammode == 1) *max = c.live_gain_max;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBASE::IsChipHasFunction(CONTROL_ID id) {
  if (scheme.controls == nullptr || scheme.controls->offer.every.empty()) return KAVBASE::IsChipHasFunction(id);
  return kavcontrols::Answer(scheme.controls->offer, LeafFile(), camtype, debayerformat, id);
}

uint32_t KAVGRIVBASE::SetChipGain(void *handle, double gain) {
  if (scheme.controls == nullptr || scheme.controls->apply == kavscheme::Apply::Family)
    return KAVBASE::SetChipGain(handle, gain);
  return ApplySetting(handle, CONTROL_GAIN, gain, camgain, isgainupdate, __func__);
}

uint32_t KAVGRIVBASE::SetChipOffset(void *handle, double offset) {
  if (scheme.controls == nullptr || scheme.controls->apply == kavscheme::Apply::Family)
    return KAVBASE::SetChipOffset(handle, offset);
  return ApplySetting(handle, CONTROL_OFFSET, offset, camoffset, isoffsetupdate, __func__);
}

uint32_t KAVGRIVBASE::ApplySetting(void *handle, CONTROL_ID id, double value, double &stored, uint8_t &changed,
                                   const char *op) {
  const char *field = id == CONTROL_GAIN ? "camgain" : "camoffset";
  if (scheme.controls->apply == kavscheme::Apply::Exposure) {
    stored = value;
    changed = 1;
    Trace(op, "%s %f", scheme.controls->field_log ? field : op, value);
    return SetChipExposeTime(handle, camtime);
  }
  // Clamped as a real number: a narrowing before the clamp would wrap a large value into
  // the range, and the registers take nothing beyond it.
  double low = 0, high = 0, step = 0;
  kavcontrols::Find(scheme.controls->ranges, id, &low, &high, &step);
  stored = std::isnan(value) ? low : std::clamp(value, low, high);
  if (scheme.controls->field_log) Trace(op, "%s %f", field, stored);
  UpdateParameters(handle);
  return KAVRIN_SUCCESS;
}
