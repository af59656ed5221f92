// The V22-window cameras KAVPOV, KAVTUB and KAVFUBPRO as data: their read modes (the hard
// window each mode hands to the V22 geometry of the camera base, its blank margins, pixel
// size and work modes), the gain split of their sensors, the offset scale, how each one
// computes its hardware window and sends it, and the texts and controls they differ in.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavpov {

// One read mode: setHardResolution's six values, setHardBlankLineSkip's four, the pixel
// size in um and the work modes of LowLevelA0 (single frame, live).
struct ReadMode {
  int32_t x_max, x_start, x_size, y_max, y_start, y_size;
  int32_t left, right, top, bottom;
  double pixel;
  uint8_t work_single, work_live;
  const char *name;
};

// How a camera's hardware window is computed and sent.
enum class Window : uint8_t {
  // The class's own window: the full width, the rows of the region with the blank lines,
  // their count and start raised to the alignment members (`hardy_limit`, `hardy2_limit`);
  // A2 carries the rows only.
  Rows,
  // The same with the count raised to a multiple of 16 whatever the members hold and the
  // start left as it is; A2 also carries the image width in units of 8 columns.
  RowsWithWidth,
  // The camera base's window, narrowed on both axes; A2 carries both axes.
  BothAxes,
};

struct Model {
  const char *file;        // trace token ("KAVPOV.CPP")
  const char *error_file;  // last-error token
  uint32_t width, height;  // the sensor
  double pixel;            // um
  ReadMode modes[2];
  Window window;
  // Gain: analogue up to the split, the digital gain over 8 beyond it.
  double gain_split;
  // The offset block's value is the offset times this.
  double offset_scale;
  // The buffers and announced length follow the read mode's x max * y max; else the sensor's.
  bool memory_by_mode;
  // The setters raise the parameter-changed flags.
  bool flags;
  // 16-bit samples arrive most significant byte first over USB 3 and the card (else only
  // over a USB 2 link).
  bool swapped_on_usb3;
  // InitChipRegs resets the image endpoint first (USB only).
  bool endpoint_reset;
  // Frames dropped after a change until the first single exposure.
  uint8_t drop;
  // LowLevelAC of the trigger switched on.
  uint8_t trigger_on[3];
  const char *interface_error, *mode_error, *ddr_error;
  // CAM_InitConfigFromFlash is offered off the card.
  bool config_from_flash;
};

// The sensor's gain as A4's analogue and digital values: analogue = gain and digital 8 up to
// the split, else analogue = split and digital = 8 + gain - split, each truncated.
struct GainSplit {
  double analogue, digital;
};
GainSplit SplitGain(double gain, double split);

extern const Model kPovModel, kTubModel, kFubProModel;
extern const kavscheme::Row kPovRow, kTubRow, kFubProRow;
extern const kavcommand::Form kPovForm, kTubForm, kFubProForm;

// The read mode `mode`, or nullptr for a mode the camera does not have.
const ReadMode *Mode(const Model &m, uint32_t mode);

}  // namespace kavpov
