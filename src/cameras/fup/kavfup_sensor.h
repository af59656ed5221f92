// KAVFUP's sensor without a camera: 14304 x 10840 pixels of 3.76 um whose output carries
// blank margins (cut from the delivered image), the margins by stream mode, the gain split
// and the DDR reader's row.
#pragma once

#include <cstdint>

#include "usb3/kavddrpoller.h"
#include "usb3/kavgrivcommand.h"

namespace kavfup {

inline constexpr uint32_t kOutputW = 14304, kOutputH = 10840;
inline constexpr int32_t kBlankTop = 92;
inline constexpr double kPixelUm = 3.76;

// The blank margins of the sensor output: single frames 48 columns left and right and 92 rows
// above and below; live frames only the 92 rows above.
constexpr kavcommand::Blank Margins(bool live) {
  return live ? kavcommand::Blank{0, 0, kBlankTop, 0} : kavcommand::Blank{48, 48, kBlankTop, kBlankTop};
}

// The gain words of a caller's gain v: up to 100 the analogue v / 100 x 4000 and the digital
// 16 (unity); above it the analogue 4000 and the digital v - 100 + 16; both truncated.
struct GainWords {
  double analogue, digital;
  bool operator==(const GainWords &) const = default;
};
GainWords Gain(double v);

// The single-frame reader: the 4-byte fill counter, 56320 counts short of the frame (5120
// for small frames), 100 ms polls (300 ms above 1,024,000 counts), 10 s per 16 KiB packet and
// 1 s per 2 KiB one, the 16 KiB packet count scaled by 10840 / 10766, and a head up to byte
// 16,383,999 clearing the frame again.
extern const kavddrpoll::Row kPollRow;

}  // namespace kavfup
