// The KAVNADPRO sensor's free functions: the gain words of both personalities and the row-pair
// exchange of the 11M personality.
#include "cameras/nadpro/kavnadpro_sensor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using kavnadpro::GainWords;

// Catches a threshold on the wrong side, the 47M divisor or limit lost, or a special code on
// the wrong gain: the analogue word, the special code and the flag around 200, 1600, the top
// and the white balance carried as it is.
TEST(NadproGain, BothPersonalitiesAroundTheirThresholds) {
  struct Case {
    uint32_t mode;
    double gain, analogue, special, flag;
  };
  const Case cases[] = {
      {1, 100, 1500, 0, 0},          {1, 199, 1599, 0, 0},  {1, 200, 0, 0, 1},     {1, 1000, 800 / 1.687, 0, 1},
      {1, 1600, 1400 / 1.687, 0, 1}, {1, 3622, 2022, 1, 1}, {1, 3624, 2022, 3, 1}, {0, 200, 200, 0, 0},
      {0, 1599, 1599, 0, 0},         {0, 1600, 0, 0, 1},    {0, 3623, 2023, 2, 1}, {0, 3624, 2024, 3, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " gain " << c.gain);
    const std::array<double, 8> w = GainWords(c.mode, c.gain, 16, 17, 18);
    EXPECT_DOUBLE_EQ(w[0], c.analogue);
    EXPECT_EQ((std::array<double, 5>{w[1], w[2], w[3], w[4], w[5]}), (std::array<double, 5>{16, 0, 17, 0, 18}));
    EXPECT_EQ(w[6], c.special);
    EXPECT_EQ(w[7], c.flag);
  }
  // 1000 in 47M mode: 474.2, which the block truncates to 474.
  EXPECT_EQ(static_cast<int>(GainWords(1, 1000, 16, 16, 16)[0]), 474);
}

// Catches a first row that moves, a pair left out at the end, or an exchange past the frame:
// 2822 rows (an even count: the last stays) and 5 rows (odd: the last pair exchanged), at one
// and two bytes a pixel; the exchange undoes itself.
TEST(NadproRows, PairsAfterTheFirstRowExchange) {
  const struct { uint32_t rows, pixel; } cases[] = {{2822, 1}, {2822, 2}, {5, 2}, {1, 1}, {2, 2}};
  const uint32_t width = 3;
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows of " << c.pixel << " bytes");
    const size_t row = size_t{width} * c.pixel;
    std::vector<uint8_t> raw(size_t{c.rows} * row + 8, 0xEE);  // 8 bytes behind the frame
    for (uint32_t r = 0; r < c.rows; ++r)
      for (size_t i = 0; i < row; ++i) raw[r * row + i] = static_cast<uint8_t>(r * 7 + i);
    const std::vector<uint8_t> before = raw;
    kavnadpro::ExchangeRowPairs(raw.data(), width, c.rows, c.pixel);
    for (uint32_t r = 0; r < c.rows; ++r) {
      uint32_t from = r;
      if (r > 0) from = r % 2 == 1 ? (r + 1 < c.rows ? r + 1 : r) : r - 1;
      ASSERT_EQ(std::vector<uint8_t>(raw.begin() + r * row, raw.begin() + (r + 1) * row),
                std::vector<uint8_t>(before.begin() + from * row, before.begin() + (from + 1) * row))
          << "row " << r;
    }
    EXPECT_EQ(std::vector<uint8_t>(raw.end() - 8, raw.end()), std::vector<uint8_t>(8, 0xEE));
    kavnadpro::ExchangeRowPairs(raw.data(), width, c.rows, c.pixel);
    EXPECT_EQ(raw, before);
  }
}

}  // namespace
