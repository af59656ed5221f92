// KAVGRIVPIRC: the capability table of the PIR colour camera.
#include "cameras/pir/kavgrivpirc.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"

namespace {

constexpr CONTROL_ID kCapabilities[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,    CONTROL_WBR,       CONTROL_WBB,        CONTROL_WBG,
    CONTROL_GAMMA,      CONTROL_GAIN,        CONTROL_OFFSET,    CONTROL_EXPOSURE,   CONTROL_TRANSFERBIT,
    CONTROL_USBTRAFFIC, CONTROL_ST4PORT,     CAM_BIN1X1MODE,    CAM_BIN2X2MODE,     CAM_8BITS,
    CAM_16BITS,         CONTROL_AMPV,        CONTROL_VCAM,      CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,
    CAM_IS_COLOR,       CONTROL_ImgProc,
};

}  // namespace

KAVGRIVPIRC::KAVGRIVPIRC() = default;

KAVGRIVPIRC::~KAVGRIVPIRC() = default;

uint32_t KAVGRIVPIRC::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::HasOrColour(debayerformat, kCapabilities, id, "KAVGRIVPIRC.CPP");
}
