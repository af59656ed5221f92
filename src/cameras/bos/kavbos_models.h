// The GPS-stamped cooled CMOS cameras (the BOS family): KAVBOS, the family's template (2496 x
// 2080 of 3.45 um), and its leaves KAVFIM (1408 x 1052 of 5 um, global and rolling shutter)
// and KAVZON. Their settings are the command blocks of usb3/kavgrivcommand.h; this is what
// the family's data says: each model's sensor, margins, gain law and GPS timing row, its
// scheme row, what it offers and its ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/kavbase.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavbos {

// The GPS timing unit of a model (LED calibration markers, VCXO word, master and slave).
struct Timing {
  // The model sends the LED, VCXO, marker and master/slave requests itself; false: the
  // all-camera answers (log only, or "function not implemented").
  bool own = false;
  // The GPS switch puts FPGA register 142 at 1 whatever is asked (else at the switch).
  bool led_always_on = false;
  // The slave schedule's exposure is the caller's times this.
  uint32_t slave_exposure_scale = 1;
  // The markers of an exposure follow the KAVBOS law (kavbos_markers.h), else the one of
  // KAVFIM and KAVZON.
  bool bos_markers = false;
};

// The header window a single frame keeps while GPS stamping is on.
enum class Header : uint8_t {
  Rows,     // the first 11 rows of the chip output, after the 4-byte drop (KAVBOS)
  Counter,  // the 44-byte header behind the camera's 4-byte counter (KAVFIM, KAVZON)
};

// A read mode of a leaf: its name and the sensor output it reads.
struct ReadMode {
  const char *name;
  uint32_t width, height;
};

struct Model {
  uint32_t width, height;  // the sensor output
  double pixel_um;
  int32_t margin_left, margin_right, margin_top, margin_bottom;
  // A single frame's region is given on the image (margins added), else on the whole
  // sensor output (KAVBOS).
  bool single_margins;
  // Gains above this have no command and are refused (0: none refused).
  double gain_top;
  Header header;
  size_t header_copy;  // raw bytes copied while GPS is on (Header::Counter)
  Timing timing;
  // The leaves' read modes (none: the all-camera answers); a mode past the table selects
  // mode 0 where `refused_mode_resets`, else leaves the mode as it was.
  std::span<const ReadMode> modes = {};
  bool refused_mode_resets = false;
  int32_t margin_right_extra = 0;  // columns beyond the right margin left out of the effective width
};

// Rows of the chip output a KAVBOS single frame keeps as its GPS header.
inline constexpr uint32_t kHeaderRows = 11;

inline constexpr Model kBosModel{.width = 2496, .height = 2080, .pixel_um = 3.45,
                                 .margin_left = 8, .margin_right = 28, .margin_top = 10, .margin_bottom = 0,
                                 .single_margins = false, .gain_top = 0,
                                 .header = Header::Rows, .header_copy = 0, .timing = {.bos_markers = true}};

inline constexpr ReadMode kFimModes[] = {{"Global Shutter Mode", 1408, 1052}, {"Rolling Shutter Mode", 1408, 1052}};
inline constexpr Model kFimModel{.width = 1408, .height = 1052, .pixel_um = 5,
                                 .margin_left = 4, .margin_right = 12, .margin_top = 20, .margin_bottom = 0,
                                 .single_margins = true, .gain_top = 511,
                                 .header = Header::Counter, .header_copy = 48,
                                 .timing = {.own = true, .led_always_on = true},
                                 .modes = kFimModes, .refused_mode_resets = true, .margin_right_extra = 96};

inline constexpr ReadMode kZonModes[] = {{"LG AllPixelMode", 2704, 2080},
                                         {"LG 2X2BINMode", 1360, 1040},
                                         {"HG AllPixelMode", 2704, 2080},
                                         {"HG 2X2BINMode", 1360, 1040}};
inline constexpr Model kZonModel{.width = 2704, .height = 2080, .pixel_um = 3.45,
                                 .margin_left = 8, .margin_right = 8, .margin_top = 0, .margin_bottom = 0,
                                 .single_margins = true, .gain_top = 420,
                                 .header = Header::Counter, .header_copy = 1024,
                                 .timing = {.own = true, .led_always_on = true, .slave_exposure_scale = 10},
                                 .modes = kZonModes};

// The gain blocks: KAVBOS (analog up to 511, the rest digital above 64), KAVFIM (the gain
// with digital 64).
kavcommand::GainBlock BosGainBlock(const KAVBASE &cam, double gain);
kavcommand::GainBlock FimGainBlock(const KAVBASE &cam, double gain);
kavcommand::GainBlock ZonGainBlock(const KAVBASE &cam, double gain);  // digital 16

// Six-value gain blocks; the DDR switched on by the value 1 only.
inline constexpr kavcommand::Form kBosForm{.gain_block = BosGainBlock, .six_gains = true, .ddr_on_byte = 1, .stream_speed = true};
inline constexpr kavcommand::Form kFimForm{.gain_block = FimGainBlock, .six_gains = true, .ddr_on_byte = 1, .stream_speed = true};
inline constexpr kavcommand::Form kZonForm{.gain_block = ZonGainBlock, .six_gains = true, .ddr_on_byte = 1, .stream_speed = true};

// The rows of the scheme (kavbos_models.cpp).
extern const kavscheme::Row kBosRow, kFimRow, kZonRow;

}  // namespace kavbos
