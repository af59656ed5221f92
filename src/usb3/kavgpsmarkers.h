// The positions of the two LED-calibration markers the GPS unit of the GPS-timed cameras
// (KAVZOS and the cameras built like it) is told whenever the read-out timing changes: marker
// A, and marker B, the moment within the frame that the unit measures against.
//
// Both come from the line timing of the read-out (readout speed, USB traffic, bit depth,
// rows of the chip output, live or single frame, super speed) in clock counts of the GPS
// unit; the constants are the unit's. The arithmetic is signed and 64 bits wide throughout,
// each truncation saturates instead of wrapping, and the result is capped at the frame's
// upper limit: a chip output of more than 540 rows or a long exposure gives a defined
// position inside the unit's range, never a wrapped one.
#pragma once

#include <cstdint>
#include <optional>

namespace kavgpsmarker {

// What the markers depend on.
struct Timing {
  bool live = false;               // live mode (else single frames)
  bool superspeed = false;         // the camera sits on a super-speed link
  uint32_t bits = 16;              // the chip output's depth
  uint32_t speed = 0;              // readout speed 0, 1 or 2
  double traffic = 0;              // USB traffic setting
  uint32_t rows = 0;               // rows of the chip output
  double exposure_us = 0;          // the exposure
  bool anti_exposure_line = true;  // the `anti_exposure_line` setting
};

struct Markers {
  uint32_t a = 0;
  // Marker B; none for a depth other than 8 or 16 bits.
  std::optional<uint32_t> b;
};

// The markers for `t`; none for a readout speed without a clock (outside 0..2): the unit is
// then told nothing.
std::optional<Markers> Place(const Timing &t);

// The cameras that take their markers from a fixed table (KAVMOVU): marker A always at 1110;
// marker B by the readout speed and the exposure, on the unit's counts of each speed's line,
// and past the frame's end (an exposure longer than the speed's frame time) at 11100. No
// marker B for a speed outside 0..2 or a depth other than 8 or 16 bits. The products are
// worked in double precision and truncated toward zero, saturating.
inline constexpr uint32_t kTableMarkerA = 1110;
Markers PlaceFromTable(uint32_t speed, uint32_t bits, double exposure_us);

}  // namespace kavgpsmarker
