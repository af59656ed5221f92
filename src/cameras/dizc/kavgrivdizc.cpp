#include "cameras/dizc/kavgrivdizc.h"

#include <algorithm>

#include "camera/kavareas.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "camera/kavnoframe.h"
#include "transport/cmosdll.h"

namespace {

constexpr const char *kFile = "kavgrivdizc.cpp";
constexpr uint8_t kBitModeRequest = 0xD1;  // one data byte: 0 for 8-bit, 1 for 16-bit output

// The window the sensor sends.
struct Window {
  uint32_t x, y, w, h;
};
// The full sensor, sent as it is in live mode.
constexpr Window kFullWindow{0, 0, KAVGRIVDIZC::kMaxWidth, KAVGRIVDIZC::kMaxHeight};
// The window of single frames and of every smaller live region down to 320 x 240.
constexpr Window kWideWindow{0, 0, 3096, 2095};

// Live regions at least this large get the window; smaller ones keep the window they have.
struct LiveStep {
  uint32_t min_xsize, min_ysize;
  Window window;
};
constexpr LiveStep kLiveSteps[] = {
    {KAVGRIVDIZC::kMaxWidth, KAVGRIVDIZC::kMaxHeight, kFullWindow},
    {320, 240, kWideWindow},
};

// IsChipHasFunction: 0 (available) for these, the Bayer pattern for CAM_COLOR.
constexpr kavcontrols::Offer kOffer{
    .every = kavcontrols::kEveryCamera | kavcontrols::kPicture |
             kavcontrols::ControlSet{CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC, CONTROL_ST4PORT, CAM_BIN2X2MODE,
                                     CONTROL_AMPV, CONTROL_VCAM, CAM_LIVEVIDEOMODE, CAM_IS_COLOR, CAM_COLOR}};
constexpr uint32_t kBayerPattern = 4;

constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_GAIN, 0, 100, 1}, {CONTROL_OFFSET, 0, 511, 1},     {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 2, 1},  {CONTROL_TRANSFERBIT, 8, 12, 2}, {CONTROL_USBTRAFFIC, 0, 255, 1},
};

// The focus frame: a strip of kFocusRows rows of a kFocusWidth x kFocusHeight frame.
constexpr uint32_t kFocusWidth = 728, kFocusHeight = 512, kFocusRows = 200;

constexpr const char *kNoFrames = "KAVGRIVDIZC delivers no frames";

}  // namespace

KAVGRIVDIZC::KAVGRIVDIZC() {
  kavstartup::StartUsb2Stream(*this, 0x81, 30.0);
  kavstartup::Apply(*this, {.chip = kavstartup::Chip{kMaxWidth, kMaxHeight, 9.993, 8.431, 2.4}, .red = 64.0,
                            .green = 64.0, .blue = 64.0, .flagquit = 1, .streammode = 1});
  resolutionmode = 0;
  // A small first live region keeps the window it finds: the full sensor, never an empty one.
  chipoutputx = kFullWindow.x;
  chipoutputy = kFullWindow.y;
  chipoutputsizex = kFullWindow.w;
  chipoutputsizey = kFullWindow.h;
}

uint32_t KAVGRIVDIZC::SetChipOffset(void *, double offset) {
  camoffset = offset;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVDIZC::SetChipExposeTime(void *, double) { return KAVRIN_SUCCESS; }

uint32_t KAVGRIVDIZC::SetChipGain(void *, double gain) {
  camgain = gain;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVDIZC::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (kavcontrols::Find(kRanges, id, min, max, step) == KAVRIN_SUCCESS) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
  return KAVRIN_ERROR;
}

void KAVGRIVDIZC::ChooseWindow(uint32_t xsize, uint32_t ysize) {
  const Window *window = &kWideWindow;
  if (streammode == 1) {
    window = nullptr;
    for (const LiveStep &step : kLiveSteps) {
      if (xsize >= step.min_xsize && ysize >= step.min_ysize) {
        window = &step.window;
        break;
      }
    }
  }
  if (window == nullptr) return;
  chipoutputx = window->x;
  chipoutputy = window->y;
  chipoutputsizex = window->w;
  chipoutputsizey = window->h;
}

uint32_t KAVGRIVDIZC::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y,
                    xsize, ysize);
  // Compared without a sum, so that no start and size wrap around into the sensor.
  if (xsize > kMaxWidth || x > kMaxWidth - xsize || ysize > kMaxHeight || y > kMaxHeight - ysize) {
    constexpr const char *kOutside = "x + xsize > KAVGRIVDIZC_MAX_WIDTH || y + ysize > KAVGRIVDIZC_MAX_HEIGHT";
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|SetChipResolution|%s", kOutside);
    LogLastError(kFile, "SetChipResolution", kOutside);
    return KAVRIN_ERROR;
  }
  if (x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|SetChipResolution|the resolution seems like the last time");
    return KAVRIN_SUCCESS;
  }
  ChooseWindow(xsize, ysize);
  kavareas::SetEffective(*this, x, y, xsize, ysize);
  kavareas::SetRegionImage(*this, x, y, xsize, ysize);
  psize = xsize * ysize * cambits / 8;  // at most 1952 x 1237 x 2 bytes
  totalp = 1;
  return KeepLastRegion(x, y, xsize, ysize);
}

// The colour query answers the sensor's own pattern, whatever debayerformat holds.
uint32_t KAVGRIVDIZC::IsChipHasFunction(CONTROL_ID id) {
  return kavcontrols::Answer(kOffer, "KAVGRIVDIZC.CPP", camtype, kBayerPattern, id);
}

uint32_t KAVGRIVDIZC::SetChipBitsMode(void *handle, uint32_t bits) {
  uint8_t mode = 0;
  cambits = 8;
  if (bits == 8) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|SetChipBitsMode|8bits mode");
  } else if (bits == 12) {
    cambits = 16;
    mode = 1;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|SetChipBitsMode|16bits mode");
  }
  if (vendTXD_Ex(handle, kBitModeRequest, 0, 0, &mode, 1) != KAVRIN_SUCCESS)
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|SetChipBitsMode|SetChipBitsMode");
  // The stream mode may have changed since the region was chosen (a region equal to the last
  // one changes nothing): the reader gets the window of that region in the mode of now.
  ChooseWindow(curroixsize, curroiysize);
  const uint64_t frame = uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8;  // at most 3096 x 2095 x 2
  InitAsyVAdeLive(handle, static_cast<int32_t>(chipoutputsizex), static_cast<int32_t>(chipoutputsizey),
                  static_cast<int32_t>(cambits), static_cast<int32_t>(frame));
  return ReSetParams2cam(handle);
}

uint32_t KAVGRIVDIZC::SetFocusSetting(void *, uint32_t x, uint32_t y) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDIZC.CPP|SetFocusSetting|SetFocusSetting focusCenterX=%d focusCenterY=%d", x, y);
  // The strip stays inside the focus frame: a centre near its top or bottom edge moves the
  // strip to that edge.
  constexpr uint32_t kHalf = kFocusRows / 2, kLastStart = kFocusHeight - kFocusRows;
  kavareas::SetFocusStrip(*this, std::min(y < kHalf ? 0 : y - kHalf, kLastStart), kFocusRows, kFocusWidth,
                          kFocusHeight);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVDIZC::GetLiveFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                   uint8_t *) {
  return kavnoframe::NoLiveFrame(kFile, kNoFrames, width, height, bits, channels);
}

uint32_t KAVGRIVDIZC::GetSingleFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                     uint8_t *) {
  return kavnoframe::NoSingleFrame(kFile, kNoFrames, width, height, bits, channels);
}
