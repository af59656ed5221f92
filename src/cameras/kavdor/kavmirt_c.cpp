#include "cameras/kavdor/kavmirt_c.h"

#include <algorithm>

#include "camera/kavstartup.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVMIRT_C.CPP";

// White balance 50 is neutral: the factor is (value + 50) / 100.
constexpr KAVMIRTBASE::Balance kBalance = {.offset = 50, .stores_green = true};

}  // namespace

KAVMIRT_C::KAVMIRT_C() : KAVMIRTBASE(kFile, "KAVMIRT_C", &kBalance) {
  kavstartup::Apply(*this, {.camtime = 200000.0, .camgain = 30.0, .red = 50.0, .green = 50.0, .blue = 50.0,
                            .debayerformat = 4});
}

KAVMIRT_C::~KAVMIRT_C() = default;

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
