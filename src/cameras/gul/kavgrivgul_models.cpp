#include "cameras/gul/kavgrivgul_models.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"

namespace {

constexpr CONTROL_ID kColour[] = {
    CONTROL_BRIGHTNESS,  CONTROL_CONTRAST,  CONTROL_WBR,     CONTROL_WBB,         CONTROL_WBG,
    CONTROL_GAMMA,       CONTROL_GAIN,      CONTROL_OFFSET,  CONTROL_EXPOSURE,    CONTROL_TRANSFERBIT,
    CONTROL_USBTRAFFIC,  CONTROL_ST4PORT,   CAM_BIN1X1MODE,  CAM_BIN2X2MODE,      CAM_8BITS,
    CAM_16BITS,          CONTROL_AMPV,      CONTROL_VCAM,    CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,
    CAM_IS_COLOR,        CONTROL_ImgProc,   CONTROL_AUTOWHITEBALANCE,
};

constexpr CONTROL_ID kMono[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,    CONTROL_GAMMA,      CONTROL_GAIN,    CONTROL_OFFSET,
    CONTROL_EXPOSURE,   CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC, CONTROL_ST4PORT, CAM_BIN1X1MODE,
    CAM_BIN2X2MODE,     CAM_8BITS,           CAM_16BITS,         CONTROL_AMPV,    CONTROL_VCAM,
    CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,  CONTROL_ImgProc,
};

}  // namespace

uint32_t KAVGRIVGULC::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::HasOrColour(debayerformat, kColour, id, "KAVGRIVGULC.CPP");
}

uint32_t KAVGRIVGULM::IsChipHasFunction(CONTROL_ID id) {
  if (kavcontrols::Has(kMono, id) == KAVRIN_SUCCESS) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGULM.CPP|IsChipHasFunction|IsChipHasFunction");
  return KAVRIN_ERROR;
}
