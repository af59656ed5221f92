#include "cameras/gom/kavgrivgomc.h"

#include <iterator>

#include "cameras/gom/gomsensor.h"

namespace {

constexpr CONTROL_ID kAvailable[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,    CONTROL_WBR,         CONTROL_WBB,       CONTROL_WBG,
    CONTROL_GAMMA,      CONTROL_GAIN,        CONTROL_OFFSET,      CONTROL_EXPOSURE,  CONTROL_TRANSFERBIT,
    CONTROL_USBTRAFFIC, CONTROL_ST4PORT,     CAM_BIN1X1MODE,      CAM_BIN2X2MODE,    CAM_8BITS,
    CAM_16BITS,         CONTROL_AMPV,        CONTROL_VCAM,        CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,
    CAM_IS_COLOR,       CONTROL_ImgProc,     CONTROL_AUTOWHITEBALANCE,
};

}  // namespace

uint32_t KAVGRIVGOMC::IsChipHasFunction(CONTROL_ID id) {
  return kavgom::HasFunction(*this, id, std::begin(kAvailable), std::end(kAvailable), "KAVGRIVGOMC.CPP");
}
