/*
 * Answers the KAVBOS calls that depend on the read mode, the detected GPS module or the controller
 * board, and leaves the rest to KAVBOS and its leaf helpers. currentReadMode is the shared state:
 * the live row count and the traffic floor follow it at each call, while the work-mode byte goes
 * out only when InitChipRegs runs.
 */
#include "cameras/bos/kavfim.h"

#include "core/kavlog.h"
#include "kavrin.h"

namespace {
// The rolling shutter (read mode 1): its extra live rows and its least traffic.
constexpr uint32_t kRolling = 1, kRollingExtraRows = 4;
constexpr double kRollingTrafficMin = 2;
}  // namespace

KAVFIM::KAVFIM() : KAVBOS(kavbos::kFimRow, kavbos::kFimForm, kavbos::kFimModel) {
  currentReadMode = 0;
  DefineEffectiveAndOverscanArea();
}

KAVFIM::~KAVFIM() = default;

uint32_t KAVFIM::LiveExtraRows() const { return currentReadMode == kRolling ? kRollingExtraRows : 0; }

const char *KAVFIM::NoSuchTriggerMode() const { return "invalid index,triger mode not exist"; }

uint32_t KAVFIM::SingleReadCounter() const {
  return usingOdraBoard ? KAVGRIVBASE::kDDRCounterOdra : KAVGRIVBASE::kDDRCounterMorsk;
}

uint32_t KAVFIM::InitChipRegs(void *handle) { return LeafSetUp(handle, currentReadMode == kRolling ? 1 : 0, 1.0); }

uint32_t KAVFIM::IsChipHasFunction(CONTROL_ID id) {
  Trace(__func__, "detectGPS %d", detectGPS);
  // Settled ahead of the base because this model's row does not list CAM_GPS in its offer.
  if (id == CAM_GPS) return GpsDetected() ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  return KAVBOS::IsChipHasFunction(id);
}

uint32_t KAVFIM::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  const uint32_t r = KAVBOS::GetControlMinMaxStepValue(id, min, max, step);
  // The base fills the range first, so its failures pass through untouched and only a minimum the
  // caller asked for is replaced.
  if (r == KAVRIN_SUCCESS && id == CONTROL_USBTRAFFIC && currentReadMode == kRolling && min != nullptr)
    *min = kRollingTrafficMin;
  return r;
}

uint32_t KAVFIM::SetChipUSBTraffic(void *handle, double traffic) {
  Trace(__func__, "SetChipUSBTraffic %f", traffic);
  // In rolling mode 1.5 goes on as 2; in global mode 0 stays 0.
  const bool raise = currentReadMode == kRolling && traffic < kRollingTrafficMin;
  return KAVBOS::SetChipUSBTraffic(handle, raise ? kRollingTrafficMin : traffic);
}

uint32_t KAVFIM::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) { return LeafBin(xbin, ybin); }

uint32_t KAVFIM::SetDDR(void *handle, double on) {
  if (on != 1.0) {
    LogLastError(scheme.log.error_file, __func__, "should not turn off DDR");
    return KAVRIN_ERROR;
  }
  LowLevelA9(handle, 1, 0);
  return KAVRIN_SUCCESS;
}
