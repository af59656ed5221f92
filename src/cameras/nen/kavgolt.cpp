#include "cameras/nen/kavgolt.h"

#include <algorithm>
#include <cstring>

#include "core/kavlog.h"
#include "kavrin.h"

namespace {
// The rows of a live frame that carry the camera's GPS block.
constexpr size_t kGpsRows = 11;
}  // namespace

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

size_t KAVGOLT::KeepLiveGps() { return SaveGpsWindow(size_t{chipoutputsizex} * kGpsRows); }

void KAVGOLT::PutLiveGps(uint8_t *image, size_t kept) {
  const uint64_t rows = std::min<uint64_t>(kept, uint64_t{chipoutputsizex} * gpsheaderlines);
  std::memcpy(image, gpsheader, static_cast<size_t>(std::min(rows, DeliveredBytes())));
}
