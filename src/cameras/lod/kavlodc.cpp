#include "cameras/lod/kavlodc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"

namespace {

constexpr CONTROL_ID kControls[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_WBR,       CONTROL_WBB,         CONTROL_WBG,
    CONTROL_GAMMA,      CONTROL_GAIN,     CONTROL_OFFSET,    CONTROL_EXPOSURE,    CONTROL_TRANSFERBIT,
    CONTROL_USBTRAFFIC, CONTROL_CURTEMP,  CONTROL_CURPWM,    CONTROL_MANULPWM,    CONTROL_COOLER,
    CAM_BIN1X1MODE,     CAM_BIN2X2MODE,   CAM_8BITS,         CAM_16BITS,          CAM_IGNOREOVERSCAN_INTERFACE,
    CONTROL_VCAM,       CONTROL_DDR,      DDR_BUFFER_CAPACITY, DDR_BUFFER_READ_THRESHOLD, CAM_SINGLEFRAMEMODE,
    CAM_LIVEVIDEOMODE,  CAM_IS_COLOR,     CONTROL_ImgProc};

}  // namespace

uint32_t KAVLODC::IsChipHasFunction(CONTROL_ID id) {
  if (id == CAM_COLOR) return debayerformat;
  if (kavcontrols::Has(kControls, id) == KAVRIN_SUCCESS) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVLODC.CPP|IsChipHasFunction|IsChipHasFunction");
  return KAVRIN_ERROR;
}
