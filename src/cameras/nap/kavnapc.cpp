// KAVNAPC: the capability table and DDR queries of the NAP colour camera.
#include "cameras/nap/kavnapc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"

namespace {

// Every answer but the colour query's is traced with its value, the misses too.
constexpr kavcontrols::Offer kOffer{.every = kavgriv::kDdrColourCapabilities | kavcontrols::ControlSet{CONTROL_AMPV},
                                    .answered = "IsChipHasFunction|ret:%d"};

}  // namespace

KAVNAPC::KAVNAPC() { SetOffer(kOffer, "KAVNAPC.CPP"); }

KAVNAPC::~KAVNAPC() = default;

uint32_t KAVNAPC::GetDDR(void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVNAPC.CPP|GetDDR|camddr %d", camddr);
  return camddr;
}
