/*
 * Gives the colour and monochrome cameras the controls they offer, and the monochrome one its own
 * single-frame path. The rows in the scheme header hold the addresses of the two control tables,
 * which is how the base reaches them. A monochrome exposure runs the base's common start and then
 * the hold thread; GetSingleFrame later opens the read, reads the DDR memory, orders the raw
 * samples and cuts the region into the caller's image. The colour camera runs on the base's
 * methods alone.
 */
#include "cameras/kem/kavkem.h"

#include "cameras/kem/kavkem_scheme.h"

#include "camera/kavcontrols.h"
#include "core/kavlog.h"

namespace {

using namespace kavcontrols;
// Both models keep the white balance controls; the colour one adds the colour flag and the
// colour query (its Bayer pattern), the monochrome one 3 x 3 and 4 x 4 binning.
constexpr ControlSet kBoth = kUsb3Cmos | kWhiteBalance | kCooler | kFilterWheel | kGuidePort | ControlSet{CONTROL_DDR};
constexpr Offer kColour{.every = kBoth | ControlSet{CAM_IS_COLOR, CAM_COLOR}};
constexpr Offer kMono{.every = kBoth | ControlSet{CAM_BIN3X3MODE, CAM_BIN4X4MODE}};

}  // namespace

namespace kavkem {
// The extern declaration in kavkem_scheme.h gives these const objects external linkage; without
// that include they would be local to this file and the rows' pointers would not link.
const kavscheme::Controls kColourControls{.ranges = kRanges, .offer = kColour, .apply = kavscheme::Apply::Delta};
const kavscheme::Controls kMonoControls{.ranges = kRanges, .offer = kMono, .apply = kavscheme::Apply::Delta};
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
  // A failed read leaves here, so DeliverRegion never cuts a region from an incomplete frame.
  if (!ReadDDRFrame(handle)) return EndSingleRead("single frame read-out failed");
  QBeep(2000, 100);
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|GetSingleFrame|GetSingleFrame ReadAsyVAdeLiveFrame success");
  SwapRawOrder("KAVKEM.CPP");
  // The first factor is widened so that the product is formed in 64 bits: the full 5544 x 3684
  // region at 16 bits gives 40,848,192 bytes.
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
