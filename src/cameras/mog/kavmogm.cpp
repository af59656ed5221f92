/*
 * Sets up the shared base with the mono row and form, and overrides what differs: white balance
 * setters that accept any value without effect, and DDR queries that log their answer.
 */
#include "cameras/mog/kavmogm.h"

#include "core/kavlog.h"
#include "kavrin.h"

KAVMOGM::KAVMOGM() : KAVMOGBASE(kavmog::kMonoRow, kavmog::kMonoForm) {
  IsColor = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVMOGM.CPP|KAVMOGM()");
}

KAVMOGM::~KAVMOGM() = default;

uint32_t KAVMOGM::SetChipWBRed(void *, double) { return KAVRIN_SUCCESS; }
uint32_t KAVMOGM::SetChipWBGreen(void *, double) { return KAVRIN_SUCCESS; }
uint32_t KAVMOGM::SetChipWBBlue(void *, double) { return KAVRIN_SUCCESS; }

uint32_t KAVMOGM::GetDDR(void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVMOGM.CPP|GetDDR|GetDDR %d", camddr);
  return camddr;
}

double KAVMOGM::GetDDRBufferValue(void *handle) {
  // Outside live mode the counter is not read from the camera.
  const uint32_t value = streammode == 1 ? readDDRNumOdra(handle) : 0;
  OutputDebugPrintf(4, "KAVRIN|KAVMOGM.CPP|GetDDRBufferValue|GetDDRBufferValue %d", value);
  return value;
}
