/*
 * Builds the mono leaf on the shared base and adds what depends on its hardware variant and its
 * transport. The variant given to the constructor decides which extra controls are offered, before
 * the base is asked about the rest. The memory level is read in live mode only, by a route chosen
 * from the slot's USB type, while the raw card calls pass straight to the PCIe transport.
 */
#include "cameras/nen/kavnenm.h"

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"

namespace {
constexpr int32_t kAlarmVariant = 3, kPumpVariant = 5;
constexpr int kDdrRegisters[] = {6, 7, 8, 9};
}  // namespace

KAVNENM::KAVNENM(int32_t type_code, int32_t variant)
    : KAVNENBASE(kavnen::kMonoRow, kavnen::kMonoForm, type_code, variant) {
  IsColor = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVNENM.CPP|KAVNENM()");
}

KAVNENM::~KAVNENM() = default;

uint32_t KAVNENM::IsChipHasFunction(CONTROL_ID id) {
  OutputDebugPrintf(4, "KAVRIN|KAVNENM.CPP|IsChipHasFunction|controlID %d", static_cast<int>(id));
  // The extras are answered here because the variants share one scheme row, which cannot tell them
  // apart. An id not matched falls through to the base.
  if (hardwareVariant == kAlarmVariant && (id == CAM_SPEAKER_LED_ALARM || id == CAM_WATCH_DOG_FPGA))
    return KAVRIN_SUCCESS;
  if (hardwareVariant == kPumpVariant && id == CONTROL_SensorChamberCycle_PUMP) return KAVRIN_SUCCESS;
  return KAVNENBASE::IsChipHasFunction(id);
}

uint32_t KAVNENM::SetChipWBRed(void *, double) { return KAVRIN_SUCCESS; }
uint32_t KAVNENM::SetChipWBGreen(void *, double) { return KAVRIN_SUCCESS; }
uint32_t KAVNENM::SetChipWBBlue(void *, double) { return KAVRIN_SUCCESS; }

uint32_t KAVNENM::GainValueToDbGain(void *, double gain, double *db) {
  const std::optional<double> v = kavnen::GainToDb(currentReadMode, gain);
  // The log line is the only sign of a mode without a curve, since the call still answers success
  // and leaves db unwritten.
  if (!v) OutputDebugPrintf(4, "KAVRIN|KAVNENM.CPP| ReadMode Error value = %d", currentReadMode);
  if (v && db != nullptr) *db = *v;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENM::DbGainToGainValue(void *, double db, double *gain) {
  const std::optional<double> v = kavnen::DbToGain(currentReadMode, db, false);
  if (!v) OutputDebugPrintf(4, "KAVRIN|KAVNENM.CPP| ReadMode Error value = %d", currentReadMode);
  if (v && gain != nullptr) *gain = *v;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENM::GetDDR(void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVNENM.CPP|GetDDR|GetDDR %d", camddr);
  return camddr;
}

double KAVNENM::GetDDRBufferValue(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) {
    LogLastError("kavnenm.cpp", __func__, "handle to index error");
    // The largest 32-bit number marks the error, because 0 is an ordinary answer: single-frame
    // mode gives it.
    return 4294967295.0;
  }
  uint32_t value = 0;
  if (streammode == 1) {
    if (cydev[index].usbtype == PCIE) {
      auto *pcie = static_cast<KAVPCIEHANDLE *>(handle);
      uint32_t sum = 0;
      // Register 9 is the most significant byte, so the loop runs downwards. With 0, 0, 1 and 2 in
      // registers 9, 8, 7 and 6, sum is 258 and the value 2064.
      for (int i = 3; i >= 0; --i) sum = sum * 256 + (pcie->WriteCameraRegister2(kDdrRegisters[i], 0) & 0xFF);
      value = sum * 8;
    } else {
      value = readDDRNumOdra(handle);
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVNENM.CPP|GetDDRBufferValue|GetDDRBufferValue %d", value);
  return value;
}

uint32_t KAVNENM::PcieRecv(void *handle, uint8_t *buf, int32_t words, uint64_t timeout) {
  return static_cast<uint32_t>(QPCIERequestAndRecv(handle, buf, words, static_cast<unsigned long>(timeout)));
}

uint32_t KAVNENM::PcieGetDDRNum(void *handle) { return GetPCIESingleDDRNumber(handle); }
