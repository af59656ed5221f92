#include "cameras/kavdor/kavmirt_c.h"

#include <algorithm>

#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVMIRT_C.CPP";

// White balance 50 is neutral: the factor is (value + 50) / 100.
double Factor(double balance) { return (balance + 50) / 100; }

}  // namespace

KAVMIRT_C::KAVMIRT_C() : KAVMIRTBASE(kFile, "KAVMIRT_C") {
  camtime = 200000.0;
  camgain = 30.0;
  camred2green = camblue2green = camgreen = 50.0;
  debayerformat = 4;
}

KAVMIRT_C::~KAVMIRT_C() = default;

uint32_t KAVMIRT_C::SetChipGain(void *handle, double gain) {
  return ApplyColourGain(handle, gain, Factor(camred2green), Factor(camblue2green));
}

uint32_t KAVMIRT_C::SetChipWBRed(void *handle, double value) { return ApplyBalance(handle, camred2green, value); }

uint32_t KAVMIRT_C::SetChipWBGreen(void *, double value) {
  camgreen = value;
  return KAVRIN_SUCCESS;
}

uint32_t KAVMIRT_C::SetChipWBBlue(void *handle, double value) { return ApplyBalance(handle, camblue2green, value); }

uint32_t KAVMIRT_C::SetChipSpeed(void *handle, uint32_t speed) {
  OutputDebugPrintf(4, "KAVRIN|KAVMIRT_C.CPP|SetChipSpeed|SetChipSpeed %d", speed);
  isspeedupdate = 1;
  const uint8_t byte = cambits == 16 ? (speed != 0 ? 1 : 0) : static_cast<uint8_t>(std::min(speed, 0xFFu));
  usbspeed = speed;
  return SendSpeed(handle, byte);
}

uint32_t KAVMIRT_C::SetChipBitsMode(void *handle, uint32_t bits) {
  isdepthupdate = 1;
  uint32_t ret = SendTransferDepth(handle, bits, kFile);
  ret |= ReapplyRegion(handle);
  return Answer(ret);
}
