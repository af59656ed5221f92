#include "cameras/nen/kavgolt.h"

#include "core/kavlog.h"
#include "kavrin.h"

KAVGOLT::KAVGOLT() : KAVNENCORE(kavnen::kGoltRow, kavnen::kGoltForm, kavnen::kGoltModes) { IsColor = 0; }

uint32_t KAVGOLT::InitChipRegs(void *) {
  readnum = 0;
  usbspeed = 0;
  if (streammode != 0) {
    cambits = chipoutputbits = 8;
  } else {
    cambits = chipoutputbits = 16;
    OutputDebugPrintf(4, "KAVRIN|KAVGOLT.CPP|InitChipRegs|Init to Single Frame Mode LowLevel A0 01");
  }
  // Every complete live frame is delivered, also right after a change.
  specialdropbychip = 0;
  return KAVRIN_SUCCESS;
}
