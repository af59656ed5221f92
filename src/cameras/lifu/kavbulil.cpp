/*
 * Describes the 1028 x 50 camera in tables and constants that its constructor hands to
 * KAVLIFUBASE, and overrides the two steps where it differs: sending the exposure and reordering a
 * raw frame. An exposure is checked, stored and then sent as one 16-byte block. The reordering
 * works in place on the raw buffer, and the last row's trailer goes on to KeepTrailer in the base.
 * The tables and constants are passed by address or reference, so they sit at file scope and
 * outlive the camera object.
 */
#include <cmath>

#include "camera/kavcontrols.h"
#include "cameras/lifu/kavlifu.h"
#include "cameras/lifu/kavlifu_sensor.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

// KAVLIFU's set with the traffic and the DDR switch, without 2 x 2 binning.
constexpr ControlSet kEvery{CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_GAMMA,     CONTROL_GAIN,
                            CONTROL_OFFSET,     CONTROL_EXPOSURE, CONTROL_SPEED,     CONTROL_TRANSFERBIT,
                            CONTROL_USBTRAFFIC, CONTROL_CURTEMP,  CONTROL_CURPWM,    CONTROL_MANULPWM,
                            CONTROL_COOLER,     CAM_BIN1X1MODE,   CAM_16BITS,        CONTROL_VCAM,
                            CONTROL_DDR,        CAM_LIVEVIDEOMODE, CONTROL_ImgProc};

constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},  {CONTROL_CONTRAST, -1, 1, 0.1},     {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 1023, 1},        {CONTROL_OFFSET, 0, 2048, 1},       {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1},          {CONTROL_TRANSFERBIT, 8, 16, 8},    {CONTROL_USBTRAFFIC, 0, 255, 1},
    {CONTROL_CURPWM, 0, 255, 1},       {CONTROL_MANULPWM, 0, 255, 1},      {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5}};

const kavscheme::Controls kControls{.ranges = kRanges, .offer = {.every = kEvery}};

constexpr kavscheme::Areas kAreas = kavcommand::WholeAreas(1028, 50);

const kavscheme::Row kRow = kavlifu::LineRow("KAVBULIL.CPP", "kavbulil.cpp", &kAreas, &kControls);

constexpr kavcommand::Form kForm{.gain_block = kavlifu::FixedAnalogueGain, .six_gains = true, .offset_values = 2};

constexpr kavlifu::Model kModel{"KAVBULIL.CPP", 1028, 50, true};

constexpr uint8_t kCommandRequest = 0xD1;

}  // namespace

KAVBULIL::KAVBULIL() : KAVLIFUBASE(kRow, kForm, kModel) {}

KAVBULIL::~KAVBULIL() = default;

// The range check comes first, so a refused value leaves camtime and the update flag alone and the
// cast to 32 bits stays defined. camtime keeps the fraction while the block carries whole
// microseconds: 20000.7 goes out as 20000, bytes 00 00 4E 20 in both places.
uint32_t KAVBULIL::SetChipExposeTime(void *handle, double us) {
  if (!kavcommand::Fits(us, kavcommand::kU32)) return RefuseValue(__func__, us);
  isexposureupdate = 1;
  camtime = us;
  std::array<uint8_t, kavlifu::kBlockBytes> block = kavlifu::ExposureBlock(static_cast<uint32_t>(us));
  vendTXD(handle, kCommandRequest, block.data(), static_cast<uint16_t>(block.size()));
  OutputDebugPrintf(4, "KAVRIN|KAVBULIL.CPP|SetChipExposeTime|%f", us);
  return KAVRIN_SUCCESS;
}

void KAVBULIL::PixelReAlignment(void *, uint8_t *raw, int, int height, int, int readmode) {
  OutputDebugPrintf(4, "KAVRIN|KAVBULIL.CPP|PixelReAlignment|start");
  // The height must be positive before it is cast to unsigned below. RowTaps steps 2056 bytes a
  // row without looking at width or depth, so 50 rows touch 102800 bytes.
  if (readmode != 0 || height <= 0) return;
  // Whatever the depth, `height` whole blocks: only where the raw buffer holds them.
  if (raw != rawarray.get() || uint64_t{static_cast<uint32_t>(height)} * kavlifu::kRowBlock > rawarray_mem_len) {
    OutputDebugPrintf(4, "KAVRIN|KAVBULIL.CPP|PixelReAlignment|%d rows do not fit the raw buffer", height);
    return;
  }
  uint8_t record[8] = {};
  kavlifu::RowTaps(raw, static_cast<uint32_t>(height), record);
  KeepTrailer(record);
}
