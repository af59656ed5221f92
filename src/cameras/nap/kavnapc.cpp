// KAVNAPC: the capability table and DDR queries of the NAP colour camera.
#include "cameras/nap/kavnapc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"

namespace {

constexpr CONTROL_ID kCapabilities[] = {KAVGRIV_DDR_COLOUR_CAPABILITIES, CONTROL_AMPV};

}  // namespace

KAVNAPC::KAVNAPC() = default;

KAVNAPC::~KAVNAPC() = default;

uint32_t KAVNAPC::IsChipHasFunction(CONTROL_ID id) {
  if (id == CAM_COLOR) return debayerformat;
  const uint32_t ret = kavcontrols::Has(kCapabilities, id);
  OutputDebugPrintf(4, "KAVRIN|KAVNAPC.CPP|IsChipHasFunction|IsChipHasFunction|ret:%d", ret);
  return ret;
}

uint32_t KAVNAPC::GetDDR(void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVNAPC.CPP|GetDDR|camddr %d", camddr);
  return camddr;
}
