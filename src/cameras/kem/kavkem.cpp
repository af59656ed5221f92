#include "cameras/kem/kavkem.h"

#include "cameras/kem/kavkem_scheme.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"

namespace {

constexpr CONTROL_ID kColour[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,  CONTROL_WBR,       CONTROL_WBB,         CONTROL_WBG,
    CONTROL_GAMMA,      CONTROL_GAIN,      CONTROL_OFFSET,    CONTROL_EXPOSURE,    CONTROL_TRANSFERBIT,
    CONTROL_USBTRAFFIC, CONTROL_CURTEMP,   CONTROL_CURPWM,    CONTROL_MANULPWM,    CONTROL_CFWPORT,
    CONTROL_COOLER,     CONTROL_ST4PORT,   CAM_BIN1X1MODE,    CAM_BIN2X2MODE,      CAM_8BITS,
    CAM_16BITS,         CONTROL_VCAM,      CONTROL_CFWSLOTSNUM, CONTROL_DDR,       CAM_SINGLEFRAMEMODE,
    CAM_LIVEVIDEOMODE,  CAM_IS_COLOR,      CONTROL_ImgProc,
};
constexpr CONTROL_ID kMono[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST,  CONTROL_WBR,       CONTROL_WBB,         CONTROL_WBG,
    CONTROL_GAMMA,      CONTROL_GAIN,      CONTROL_OFFSET,    CONTROL_EXPOSURE,    CONTROL_TRANSFERBIT,
    CONTROL_USBTRAFFIC, CONTROL_CURTEMP,   CONTROL_CURPWM,    CONTROL_MANULPWM,    CONTROL_CFWPORT,
    CONTROL_COOLER,     CONTROL_ST4PORT,   CAM_BIN1X1MODE,    CAM_BIN2X2MODE,      CAM_BIN3X3MODE,
    CAM_BIN4X4MODE,     CAM_8BITS,         CAM_16BITS,        CONTROL_VCAM,        CONTROL_CFWSLOTSNUM,
    CONTROL_DDR,        CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, CONTROL_ImgProc,
};
// CAM_IS_COLOR marks the colour camera: CAM_COLOR answers its Bayer pattern.
constexpr CONTROL_ID kColourOnly[] = {CAM_IS_COLOR};

}  // namespace

namespace kavkem {
const kavscheme::Controls kColourControls{
    .ranges = kRanges, .offered = kColour, .colour = kColourOnly, .apply = kavscheme::Apply::Delta};
const kavscheme::Controls kMonoControls{.ranges = kRanges, .offered = kMono, .apply = kavscheme::Apply::Delta};
}  // namespace kavkem

KAVKEMC::~KAVKEMC() = default;

KAVKEM::KAVKEM() : KAVGRIVKEMBASE(kavkem::kMonoRow) {}

KAVKEM::~KAVKEM() = default;

uint32_t KAVKEM::BeginSingleExposure(void *handle) {
  StartExposure(handle, "KAVRIN|KAVKEM.CPP|BeginSingleExposure| BeginSingleExposure");
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|BeginSingleExposure| hmax=%d", hmax);
  ThreadCountExposureTimeStart(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKEM::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                uint8_t *image) {
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|-------------------GetSingleFrame-------------------");
  if (const uint32_t refused = OpenSingleRead(width, height, bits, channels, image); refused != KAVRIN_SUCCESS)
    return refused;
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|  ++++++++++++++ %d %d %d", chipoutputsizex, chipoutputsizey,
                    chipoutputbits);
  if (!ReadDDRFrame(handle)) return EndSingleRead("single frame read-out failed");
  QBeep(2000, 100);
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|GetSingleFrame ReadAsyVAdeLiveFrame success");
  SwapRawOrder("KAVKEM.CPP");
  DeliverRegion(image, {"KAVKEM.CPP", false, false, uint64_t{roixsize} * roiysize * cambits / 8});
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|GetSingleFrame  SOFTROI  chipoutputsizex chipoutputsize y %d %d",
                    chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|GetSingleFrame  SOFTROI  roixstart roiystart  %d %d", roixstart,
                    roiystart);
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|GetSingleFrame  SOFTROI  roixsize roiysize  %d %d", roixsize,
                    roiysize);
  readoutstep = 5;
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|end of GetSingleFrame %d", 0);
  return KAVRIN_SUCCESS;
}
