#include "cameras/gos/kavgosc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"

namespace {

constexpr CONTROL_ID kCapabilities[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,    CONTROL_WBR,          CONTROL_WBB,
    CONTROL_WBG,        CONTROL_GAMMA,       CONTROL_GAIN,         CONTROL_OFFSET,
    CONTROL_EXPOSURE,   CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC,   CONTROL_CURTEMP,
    CONTROL_CURPWM,     CONTROL_MANULPWM,    CONTROL_COOLER,       CAM_BIN1X1MODE,
    CAM_BIN2X2MODE,     CAM_8BITS,           CAM_16BITS,           CAM_IGNOREOVERSCAN_INTERFACE,
    CONTROL_VCAM,       CONTROL_DDR,         DDR_BUFFER_CAPACITY,  DDR_BUFFER_READ_THRESHOLD,
    CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,  CAM_IS_COLOR,         CONTROL_ImgProc,
};

}  // namespace

KAVGOSC::KAVGOSC() { OutputDebugPrintf(4, "KAVRIN|KAVGOSC.CPP|KAVGOSC|KAVGOSC"); }

KAVGOSC::~KAVGOSC() { OutputDebugPrintf(4, "KAVRIN|KAVGOSC.CPP|~KAVGOSC|~KAVGOSC"); }

uint32_t KAVGOSC::IsChipHasFunction(CONTROL_ID id) {
  if (kavcontrols::Has(kCapabilities, id) == KAVRIN_SUCCESS) return KAVRIN_SUCCESS;
  if (id == CAM_COLOR) return debayerformat;
  OutputDebugPrintf(4, "KAVRIN|KAVGOSC.CPP|IsChipHasFunction|IsChipHasFunction");
  return KAVRIN_ERROR;
}
