// KAVNAPC: the capability table and DDR queries of the NAP colour camera.
#include "cameras/nap/kavnapc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"

namespace {

constexpr CONTROL_ID kCapabilities[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,     CONTROL_WBR,          CONTROL_WBB,
    CONTROL_WBG,        CONTROL_GAMMA,        CONTROL_GAIN,         CONTROL_OFFSET,
    CONTROL_EXPOSURE,   CONTROL_TRANSFERBIT,  CONTROL_USBTRAFFIC,   CONTROL_CURTEMP,
    CONTROL_CURPWM,     CONTROL_MANULPWM,     CONTROL_COOLER,       CAM_BIN1X1MODE,
    CAM_BIN2X2MODE,     CAM_8BITS,            CAM_16BITS,           CAM_IGNOREOVERSCAN_INTERFACE,
    CONTROL_AMPV,       CONTROL_VCAM,         CONTROL_DDR,          DDR_BUFFER_CAPACITY,
    DDR_BUFFER_READ_THRESHOLD, CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, CAM_IS_COLOR,
    CONTROL_ImgProc,
};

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
