/*
 * Supplies the 2116 x 100 camera's ranges, areas, gain form and geometry to KAVLIFUBASE and puts
 * its raw frames in image order. Commands and read-out are left to the base. The reordering is
 * done by kavlifu::PairTaps, which also hands back the trailer record that KeepTrailer stores.
 */
#include "cameras/lifu/kavlifu.h"

#include "camera/kavcontrols.h"
#include "cameras/lifu/kavlifu_sensor.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

constexpr Range kRanges[] = {{CONTROL_GAIN, 0, 278, 1}, {CONTROL_OFFSET, 0, 31, 1}, {CONTROL_SPEED, 2, 2, 1}};

const kavscheme::Controls kControls{.ranges = kRanges,
                                    .more_ranges = kavlifu::kSharedRanges,
                                    .offer = {.every = kavlifu::kSharedControls | ControlSet{CAM_BIN2X2MODE}}};

constexpr kavscheme::Areas kAreas = kavcommand::WholeAreas(2116, 100);

const kavscheme::Row kRow = kavlifu::LineRow("KAVLIFU.CPP", "kavlifu.cpp", &kAreas, &kControls);

// Three (analogue, digital) pairs; the offset in the first two values.
constexpr kavcommand::Form kForm{.gain_block = kavlifu::PairGain, .six_gains = true, .offset_values = 2};

constexpr kavlifu::Model kModel{"KAVLIFU.CPP", 2116, 100, false};

}  // namespace

KAVLIFU::KAVLIFU() : KAVLIFUBASE(kRow, kForm, kModel) {}

KAVLIFU::~KAVLIFU() = default;

void KAVLIFU::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (width <= 0 || height <= 0) return;
  uint8_t record[8] = {};
  kavlifu::PairTaps(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits, record);
  // A frame of one row holds no pair, so PairTaps leaves the record at zeros; skipping the call
  // keeps the trailer of the earlier frame.
  if (height >= 2) KeepTrailer(record);
}
