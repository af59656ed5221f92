#include "cameras/bozc/kavkema.h"

#include "camera/kavstartup.h"
#include "cameras/bozc/kavgrivbozcbase.h"
#include "kavrin.h"

namespace {

using namespace kavbozc;

// The set-up's register, written 1 after the settings.
constexpr uint16_t kRegInit = 49;

// The image's areas in each stream mode, unbinned: live frames are cut to the image, single
// frames carry the margins as overscan.
constexpr kavscheme::Areas kLiveAreas{{0, 0, 0, 0}, {0, 0, kKemaImageW, kKemaImageH}};
constexpr kavscheme::Areas kSingleAreas{{0, 0, kKemaLeft, kKema.height}, {kKemaLeft, kKemaTop, kKemaImageW, kKemaImageH}};

}  // namespace

KAVKEMA::KAVKEMA(bool colour) : KAVGRIVCOMMAND(colour ? kKemaColourRow : kKemaMonoRow, kKemaForm) {
  IsColor = colour ? 1 : 0;
  kavstartup::SetChipFromPixels(*this, kKema.width, kKema.height, kKema.pixel_um);
  camchannels = 1;
  usbspeed = 0;
  streammode = 0;
  currentReadMode = 0;
  ApplyAreas(kSingleAreas);
  StartWindow(*this, kKema.width, kKema.height);
}

KAVKEMA::~KAVKEMA() = default;

uint32_t KAVKEMA::InitChipRegs(void *handle) {
  const bool live = streammode == 1;
  SetUp(*this, handle, live ? kKemaImageW : kKema.width, live ? kKemaImageH : kKema.height);
  WriteFPGA(handle, kRegInit, 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKEMA::SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) {
  const uint32_t ret = KAVGRIVCOOLBASE::SetChipBinMode(handle, wbin, hbin);
  ApplyAreas(streammode == 1 ? kLiveAreas : kSingleAreas);
  return ret;
}

uint32_t KAVKEMA::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The geometry of the stream mode (InitChipRegs) is what the window must lie on.
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  chipoutputsizex = kKema.width;
  if (streammode == 1) {
    chipoutputsizey = unbinningysize + kKemaTop;
    roixstart = unbinningx + kKemaLeft;
    roiystart = kKemaTop;
    SendRowWindow(handle, chipoutputsizey, Even(unbinningy));
  } else {
    chipoutputsizey = kKema.height;
    const bool image = overScanRemove != 0;
    roixstart = unbinningx + (image ? kKemaLeft : 0);
    roiystart = unbinningy + (image ? kKemaTop : 0);
  }
  // A window counted from the image may pass the read-out's edge: it is moved back onto it
  // (its size fits the read-out, the region check saw to that).
  if (roixstart + roixsize > chipoutputsizex) roixstart = chipoutputsizex - roixsize;
  if (roiystart + roiysize > chipoutputsizey) roiystart = chipoutputsizey - roiysize;
  return EndRegion(*this, x, y, xsize, ysize);
}

uint32_t KAVKEMA::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  if (fpga != 0) return KAVRIN_ERROR;
  WriteMorskFPGA(handle, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKEMA::SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) {
  if (chip != 0) return KAVRIN_ERROR;
  WriteMorskCMOS(handle, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKEMA::EnableImageOSD(void *, uint32_t) { return KAVRIN_SUCCESS; }

void KAVKEMA::PixelReAlignment(void *, uint8_t *, int, int, int, int) {}
