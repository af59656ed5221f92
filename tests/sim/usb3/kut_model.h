// The simulated tapped cameras of the KUT family: KAVKUT (13968 x 9696, read through four
// taps) and KAVKEV (19776 x 13120, or 9888 x 6608 in its binned read mode, read through two
// taps), on the simulated command-block camera (command_model.h).
//
// - The tap orders (KutTapFrame, KevTapFrame) lay out any labelled frame as the sensors send
//   it; the tests of the re-ordering use them with labels that name every sample's row and
//   column.
// - Four taps. The upper tap reads the window's rows above sensor row 4848, the lower one the
//   rows from 4848 on; the rows are sent as pair groups (t, j), (b, j), (t, C + j), (b, C + j)
//   for a row pair (t, b) and single-row groups (r, k), (r, C + k), (r, k + 1), (r, C + k + 1),
//   C half the width. A frame begins with window rows 0 .. 59 paired with H - 64 .. H - 5 and
//   ends with rows 60 .. 63 paired with the last four; what comes between depends on where
//   the window lies (KutBody).
// - Two taps: a row arrives as its left and right half's samples, alternating.
// - Frames: the window of the last A2 (its mode byte 1 selects KAVKEV's binned width), samples
//   sim::Pixel16 (least significant byte first) or sim::Pixel8 of the sensor row and column,
//   the 4-byte frame number at byte 0, and with GPS stamping on (main FPGA register 56 = 1) the
//   stamp block set by set_gps from byte 4 (the block's bytes are the camera's, not pixels).
// - Request 0xD5 answers pages 2 and 7 (humidity and pressure sensor there: byte 0 non-zero)
//   and 1 and 8 (their readings) as the test sets them; zeros until then.
// - The Odra board's fill counter.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

// A row pair (t, b) or, with b == kSingle, a single row t, in the order the camera sends them.
struct KutRows {
  static constexpr uint32_t kSingle = 0xFFFFFFFF;
  uint32_t t, b;
  bool operator==(const KutRows &) const = default;
};
// The rows of a four-tap frame of `height` rows from sensor row `start` (window of `rows`
// rows), whole width `width` (13968 x 9696 is the whole sensor), in sending order.
std::vector<KutRows> KutSendOrder(uint32_t width, uint32_t height, uint32_t start, uint32_t rows);

using Label = std::function<uint16_t(uint32_t row, uint32_t column)>;
// The frame of `width` x `height` samples of `bits` (8: the label's low byte; 16: least
// significant byte first, as these cameras send them) from window row `start` in the four-tap order.
std::vector<uint8_t> KutTapFrame(uint32_t width, uint32_t height, uint32_t start, uint32_t bits, const Label &label);
// The same in the two-tap order.
std::vector<uint8_t> KevTapFrame(uint32_t width, uint32_t height, uint32_t bits, const Label &label);
// The frame in plain row order (what the re-ordering must give).
std::vector<uint8_t> PlainFrame(uint32_t width, uint32_t height, uint32_t bits, const Label &label);

class KutModel : public CommandModel {
 public:
  static constexpr uint8_t kFrameNumber[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  static constexpr uint16_t kGpsRegister = 56;

  // `kev`: KAVKEV's sensor and two taps; else KAVKUT's. The chamber's pages (set_status_page)
  // are zeros until a test sets them.
  explicit KutModel(bool kev);

  // The sample at sensor row `row`, column `column` at `bits`, as the host gets it.
  static uint16_t Sample(uint32_t row, uint32_t column, uint32_t bits);

 protected:
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override { return stamp_variant(kGpsRegister); }
  void written(const RegWrite &w) override;

 private:
  const bool kev_;
};

// The two cameras, for the tests that take a default-constructible model.
struct KutCameraModel : KutModel {
  KutCameraModel() : KutModel(false) {}
};
struct KevCameraModel : KutModel {
  KevCameraModel() : KutModel(true) {}
};

}  // namespace sim
