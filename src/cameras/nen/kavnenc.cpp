/*
 * Builds the colour leaf from its row and form and converts gains by the current read mode's
 * curve; a mode without a value leaves the output alone yet still answers success.
 */
#include "cameras/nen/kavnenc.h"

#include "kavrin.h"

KAVNENC::KAVNENC() : KAVNENBASE(kavnen::kColourRow, kavnen::kColourForm, 0, 0) {
  IsColor = 1;
  onlyStartY = 0;
}

KAVNENC::~KAVNENC() = default;

uint32_t KAVNENC::GainValueToDbGain(void *, double gain, double *db) {
  const std::optional<double> v = kavnen::GainToDb(currentReadMode, gain);
  if (v && db != nullptr) *db = *v;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENC::DbGainToGainValue(void *, double db, double *gain) {
  // The last argument asks for the colour camera's curves; KAVNENM passes false.
  const std::optional<double> v = kavnen::DbToGain(currentReadMode, db, true);
  if (v && gain != nullptr) *gain = *v;
  return KAVRIN_SUCCESS;
}
