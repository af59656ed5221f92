// KAVBASE: the image-control settings every camera keeps the same way (tone curve,
// automatic exposure, view and stretch, stabilisation, demosaic, hot-pixel threshold),
// their getters, the automatic-exposure values kept in the device slot, and the display
// names of controls. None of these is part of the camera interface: the API calls them
// on any camera object and gets exactly this behaviour.
#include <array>
#include <cstring>

#include "camera/kavbase.h"
#include "camera/kavbase_detail.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"

using kavbase_detail::LogInt;
using kavbase_detail::LogReal;
using kavbase_detail::TruncClamp;

namespace {

// The names are string literals, so the table can be built at compile time and needs no cleanup.
struct ControlName {
  CONTROL_ID id;
  const char *name;
};

// The controls that have a display name. The longest name takes 20 bytes with its NUL.
constexpr std::array<ControlName, 11> kControlNames{{
    {CONTROL_GlobalReset, "GlobalReset(ForFSI)"},
    {CONTROL_AUTOWHITEBALANCE, "AUTOWHITEBALANCE"},
    {CONTROL_ImageStabilization, "ImageStabilization"},
    {CONTROL_GainDB, "Gain(dB)"},
    {CONTROL_DPC, "DPC"},
    {CONTROL_DPC_value, "DPC_value"},
    {CONTROL_HDR_correction, "HDR_correction"},
    {CONTROL_HDR_L_k, "HDR_L_k"},
    {CONTROL_HDR_L_b, "HDR_L_b"},
    {CONTROL_HDR_x, "HDR_x"},
    {CONTROL_HDR_showKB, "HDR_showKB"},
}};

// GetControlIDName takes no buffer size, so this length is what callers have to provide.
// "GlobalReset(ForFSI)" has 19 characters and its NUL makes 20. Raising the limit means every
// caller's buffer must grow too.
constexpr size_t kLongestControlName = 20;
// Checks the table at compile time, so a longer name stops the build instead of overrunning a
// caller's buffer.
static_assert([] {
  for (const ControlName &c : kControlNames)
    if (std::char_traits<char>::length(c.name) + 1 > kLongestControlName) return false;
  return true;
}());

// Screen-stretch points are 16-bit sample values.
constexpr int32_t kStretchMax = 65535;

// The largest 32-bit unsigned value, which a double holds exactly, so callers can compare for
// equality.
constexpr double kErrorValue = 4294967295.0;
constexpr const char *kHandleError = "handle to index error";

// The error line of these members names the camera base, whatever file holds them.
void LogError(const char *function, const char *text) { LogLastError("kavbase", function, text); }

// Both conditions are needed: a slot marked CAMERA_LOSE counts as closed even while isopen is
// still set.
bool IsOpen(const CyDev &slot) { return slot.CameraStatus != CAMERA_LOSE && slot.isopen != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Value getters
// ---------------------------------------------------------------------------

double KAVBASE::GetBrightness() { return LogReal(__func__, cambrightness); }
double KAVBASE::GetContrast() { return LogReal(__func__, camcontrast); }
double KAVBASE::GetGamma() { return LogReal(__func__, camgamma); }
double KAVBASE::GetAMPV() { return LogReal(__func__, camampv); }

double KAVBASE::GetCamViewModeStatus() {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetCamViewModeStatus|GetPreviewMode %f", camviewmode);
  return camviewmode;
}

double KAVBASE::GetVcamOnoff() { return LogInt(__func__, vcamon); }
double KAVBASE::GetAutoWhiteBalanceOnoff() { return LogInt(__func__, autowhitebalanceon); }
double KAVBASE::GetImageStabilizationOnoff() { return LogInt(__func__, imagestabilizationonoff); }
double KAVBASE::GetkavdorGuidePortOnoff() { return LogInt(__func__, guideportonoff); }
double KAVBASE::GetLPMode() { return LogInt(__func__, lpmode); }
double KAVBASE::GetDefaultGain() { return camdefaultgain; }
double KAVBASE::GetDefaultOffset() { return camdefaultoffset; }
double KAVBASE::GetOutputDataActualBits() { return outputdataactualbits; }
double KAVBASE::GetOutputDataAlignment() { return outputdataalignment; }
double KAVBASE::GetScreenStretchB() { return screenstretchb; }
double KAVBASE::GetScreenStretchW() { return screenstretchw; }

uint32_t KAVBASE::GetGlobalReset() {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GlobalResetEnable|GlobalResetEnable %d", GlobalResetEnable);
  return GlobalResetEnable;
}

uint32_t KAVBASE::GeDDRBufferCap(void *) {
  // An atomic cannot be passed to a variadic function, hence the explicit load. The return below
  // reads it again, so the logged and returned values may differ if another thread stores in
  // between.
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GeDDRBufferCap|GetDDRBufferCap %d", ddrbuffercap.load());
  return ddrbuffercap;
}

uint32_t KAVBASE::GetGPSSOnOff() { return gpson; }

uint32_t KAVBASE::SetLPMode(void *, double on) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|SetLPMode|SetLPMode %f", on);
  // Exactly 1.0 switches the mode on; every other value switches it off and still reports success.
  lpmode = on == 1.0 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Automatic exposure, white balance, focus
// ---------------------------------------------------------------------------

uint32_t KAVBASE::SetAutoExposure(void *, double mode) {
  const int32_t m = TruncClamp(mode);
  // Any nonzero mode also resets the mask mode to 0, so a mask choice does not survive switching
  // to another mode.
  if (m != 0) {
    autoexposureon = 1;
    autoexposuremaskmode = 0;
  } else {
    autoexposureon = 0;  // the mask mode stays
  }
  // Modes 1 to 4 are stored one lower, as 0 to 3. Mode 2 and everything unlisted share the
  // default: 7 is stored as 1, and so is 0, though that also turns exposure control off.
  switch (m) {
    case 1: autoexposuremode = 0; break;
    case 3: autoexposuremode = 2; break;
    case 4: autoexposuremode = 3; break;
    default: autoexposuremode = 1; break;
  }
  return KAVRIN_SUCCESS;
}

double KAVBASE::GetAutoExporsureStatus() {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetAutoWhiteBalanceOnoff|GetAutoExporsureStatus %d con=%d med=%d",
                    autoexposureon, autoexposuremode, autoexposuremaskmode);
  // Adding the on flag (1) undoes the shift made in SetAutoExposure: mode 3 is stored as 2 and
  // reads back as 3, while an unlisted 7 reads back as 2. When off, the stored mode is ignored and
  // the answer is 0.
  return autoexposureon == 0 ? 0.0 : static_cast<double>(autoexposureon + autoexposuremode);
}

uint32_t KAVBASE::GetAutoExporsureStatus_MaskMode() { return autoexposuremaskmode; }

// The API has mapped the handle to its slot before it asks; a handle without one
// answers the error value instead of reading outside the table.
double KAVBASE::GetAutoExporsureStatus_Threshold(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  return index < KAVRIN_DEVICE_SLOTS ? cydev[index].AutoEXPmessureValue : kErrorValue;
}

// Returns the slot's value as stored, with no check that the camera is open and no limit applied,
// unlike the gain maximum below.
double KAVBASE::GetAutoEXPexpMaxValue(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  return index < KAVRIN_DEVICE_SLOTS ? cydev[index].AutoEXPexpMaxValue : kErrorValue;
}

double KAVBASE::GetAutoEXPgainMaxValue(void *handle) {
  const CameraRef cam = kavrin_handle2camera(handle);
  if (cam.index == KAVRIN_NO_INDEX) {
    LogError(__func__, kHandleError);
    return kErrorValue;
  }
  CyDev &slot = cam.slot();
  if (IsOpen(slot)) {
    // Zero from IsChipHasFunction means the control is available; any other result is the refusal.
    if (IsChipHasFunction(CONTROL_AUTOEXPgainMax) != 0) {
      LogError(__func__, "CONTROL_AUTOEXPgainMax not available");
      return kErrorValue;
    }
    // Only a range the camera really reports limits the maximum.
    double min = 0, max = 0, step = 0;
    // This getter also writes: a stored 500 with a reported maximum of 400 becomes 400 in the
    // slot, and a later, wider range does not bring the 500 back. A closed camera is not asked, so
    // its stored value is returned unchanged.
    if (cam && cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step) == KAVRIN_SUCCESS &&
        slot.AutoEXPgainMaxValue > max)
      slot.AutoEXPgainMaxValue = max;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetAutoEXPgainMaxValue|GetAutoEXPgainMaxValue=%d",
                    TruncClamp(slot.AutoEXPgainMaxValue));
  return slot.AutoEXPgainMaxValue;
}

// Reports an error for every value and stores nothing, so autowhitebalanceon is unaffected;
// SetAutoFocus behaves the same.
uint32_t KAVBASE::SetAutoWhiteBalance(void *, double) { return KAVRIN_ERROR; }
uint32_t KAVBASE::SetAutoFocus(void *, double) { return KAVRIN_ERROR; }

// ---------------------------------------------------------------------------
// Tone curve, view, stretch
// ---------------------------------------------------------------------------

uint32_t KAVBASE::SetBrightness(void *, double value) {
  cambrightness = value;
  // The table depends on all three settings, so changing one rebuilds it from all of them. Without
  // this the pipeline would go on using the old curve; the contrast and gamma setters follow the
  // same rule.
  BuildlLut_Contrast_Brightness_Gamma(cambits, cambrightness, camcontrast, camgamma);
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::SetContrast(void *, double value) {
  camcontrast = value;
  BuildlLut_Contrast_Brightness_Gamma(cambits, cambrightness, camcontrast, camgamma);
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::SetGamma(void *, double value) {
  camgamma = value;
  BuildlLut_Contrast_Brightness_Gamma(cambits, cambrightness, camcontrast, camgamma);
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::SetCamViewMode(void *, double value) {
  camviewmode = value == 1.0 ? 1.0 : 0.0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::SetVcamOnoff(void *, double value) {
  // The value is stored before it is judged: 2.0 switches the flag off and then returns an error,
  // so a failed call can still change the state.
  vcamon = value == 1.0 ? 1 : 0;
  return value == 1.0 || value == 0.0 ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVBASE::SetScreenStretchB(void *, double value) {
  // The bounds are applied before the cast because narrowing alone would wrap: 70000 would become
  // 4464 instead of stopping at 65535.
  screenstretchb = static_cast<uint16_t>(TruncClamp(value, 0, kStretchMax));
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::SetScreenStretchW(void *, double value) {
  screenstretchw = static_cast<uint16_t>(TruncClamp(value, 0, kStretchMax));
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Stabilisation, demosaic
// ---------------------------------------------------------------------------

uint32_t KAVBASE::SetImageStabilizationOnoff(void *, double value) {
  if (value != 0.0) {
    imagestabilizationonoff = 1;
    // Raised on every call that switches stabilisation on, even if it was on already. Switching
    // off leaves this flag as it stands.
    imagestabilizationupdate = 1;
  } else {
    imagestabilizationonoff = 0;
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::SetDebayerOnOff(bool on) {
  OutputDebugPrintf(4, "KAVRIN | KAVBASE | SetDebayerOnOff | %d", on);
  // A format of 0 means there is no Bayer pattern to work with, so demosaic is forced off and the
  // call fails, even when the request was to turn it off. This keeps the pipeline out of its
  // demosaic branch.
  if (debayerformat != 0) {
    debayeronoff = on;
    return KAVRIN_SUCCESS;
  }
  debayeronoff = 0;
  return KAVRIN_ERROR;
}

uint32_t KAVBASE::SetDPCValue(void *handle, double value) {
  const CameraRef cam = kavrin_handle2camera(handle);
  if (cam.index == KAVRIN_NO_INDEX) {
    LogError(__func__, kHandleError);
    return KAVRIN_ERROR;
  }
  // An index alone is not enough: the slot must also hold a camera object and be open, since the
  // value is written into that object. This refusal is not logged, unlike the other two.
  if (!cam || !IsOpen(cam.slot())) return KAVRIN_ERROR;
  if (IsChipHasFunction(CONTROL_DPC) != 0) {
    LogError(__func__, "CONTROL_DPC not available");
    return KAVRIN_ERROR;
  }
  // Stored on the camera found through the handle; RemoveThermalNoise reads it from there on the
  // next frame that has the repair switched on.
  cam->dpcvalue = TruncClamp(value);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Control names
// ---------------------------------------------------------------------------

uint32_t KAVBASE::GetControlIDName(void *, CONTROL_ID id, char *name) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetControlIDName");
  if (name == nullptr) return KAVRIN_ERROR;
  for (const ControlName &c : kControlNames) {
    if (c.id == id) {
      // The length includes the NUL, so the caller gets a complete string and needs up to 20
      // bytes. For an unknown id the buffer is not touched, so its content counts only after
      // success.
      std::memcpy(name, c.name, std::strlen(c.name) + 1);
      return KAVRIN_SUCCESS;
    }
  }
  return KAVRIN_ERROR;
}
