// The MAB sensor's start-up register tables, one per ADC depth, sent entry by entry by
// KAVGRIVMABBASE::initcmos (one sensor write each, in table order).
//
// Both tables are built at compile time from the same pieces, so that what the depths share
// is written once:
//   - the mode block: 30 writes to registers 10, 1-3, 0, 4-9, 11-19, 21-28, 0, 10, which set
//     the sensor's read-out mode and hold it in standby (0 = 0x3) and release it (0 = 0x53);
//   - the banks: registers 31-67, 80-240, 256-499 and 512-755 in ascending order, the same
//     for both depths except at the depth rows (kDepthRows);
//   - the analogue set-up written last (99, 137, 50, 56, 54, 55, 57-60), whose ramp
//     registers 57-60 differ by depth.
// The 8-bit table: mode block, all four banks, the analogue set-up, 255 = 0, 0 = 0x173, the
// mode block of the 8-bit ramp once more, 0 = 0x173 (759 writes). The 12-bit table: the
// 12-bit mode block, register 31 = 0 four times, the banks without 256-499, sixteen 255 = 0,
// 0 = 0x53 twice, 10 = 0, 0 = 0x173, then the analogue set-up (506 writes).
//
// Bank registers that no row below names are written 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavmab {

struct SensorWrite {
  uint16_t reg;
  uint16_t value;
  bool operator==(const SensorWrite &) const = default;
};

inline constexpr size_t kModeBlockLength = 30;
using ModeBlock = std::array<SensorWrite, kModeBlockLength>;

// The mode block of the 8-bit table's first pass.
inline constexpr ModeBlock kModeBlock8 = {{
    {10, 0x1},  {1, 0x2C},  {2, 0x3},    {3, 0x7E9}, {0, 0x3},  {4, 0x1166}, {5, 0x0},  {6, 0x0},
    {7, 0x0},   {8, 0x0},   {9, 0x0},    {11, 0x0},  {12, 0x0}, {13, 0x0},   {14, 0x0}, {15, 0x0},
    {16, 0x0},  {17, 0x0},  {18, 0x0},   {19, 0x0},  {21, 0x0}, {22, 0x0},   {23, 0x0}, {24, 0x0},
    {25, 0x0},  {26, 0x0},  {27, 0x43},  {28, 0x8},  {0, 0x53}, {10, 0x0},
}};

// A mode block with some of its values replaced (the first write of each register).
template <size_t N>
constexpr ModeBlock WithValues(ModeBlock block, const SensorWrite (&changes)[N]) {
  for (const SensorWrite &c : changes) {
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i].reg != c.reg) continue;
      block[i].value = c.value;
      break;
    }
  }
  return block;
}

inline constexpr SensorWrite kRamp12Changes[] = {{8, 0x1080}, {21, 0x410}, {27, 0x58}};
inline constexpr SensorWrite kMode12Changes[] = {{1, 0x32}, {2, 0x5}, {4, 0x167}, {8, 0x1080}, {21, 0x410}, {27, 0x58}};
inline constexpr SensorWrite kRestart8[] = {{10, 0x7}};

// The 8-bit table's second pass: standby 10 = 0x7 and the ramp timing of the wide mode.
inline constexpr ModeBlock kModeBlock8Again = WithValues(WithValues(kModeBlock8, kRestart8), kRamp12Changes);
inline constexpr ModeBlock kModeBlock12 = WithValues(kModeBlock8, kMode12Changes);

// Bank rows: the value both depths write, and the rows where the depths differ.
struct BankRow {
  uint16_t reg;
  uint16_t value;
};
struct DepthRow {
  uint16_t reg;
  uint16_t value8;
  uint16_t value12;
};
inline constexpr BankRow kBankRows[] = {
    {50, 0x800}, {54, 0x0}, {55, 0x0}, {56, 0x1000}, {99, 0x3C}, {137, 0x610},
};
// The two gain stages (82, 84) start at the depth's unity gain; the column ADC (48, 66, 80,
// 194) and ramp (206-217) registers follow the depth.
inline constexpr DepthRow kDepthRows[] = {
    {48, 0x0, 0x0},   {66, 0x0, 0x0},   {80, 0x0, 0x0},   {82, 0xA0, 0x100}, {84, 0xE0, 0x100}, {194, 0x0, 0x0},
    {206, 0x0, 0x0},  {207, 0x0, 0x0},  {208, 0x0, 0x0},  {209, 0x0, 0x0},   {210, 0x0, 0x0},   {211, 0x0, 0x0},
    {212, 0x0, 0x0},  {213, 0x0, 0x0},  {214, 0x0, 0x0},  {215, 0x0, 0x0},   {216, 0x0, 0x0},   {217, 0x0, 0x0},
};

constexpr uint16_t BankValue(uint16_t reg, bool wide) {
  for (const DepthRow &r : kDepthRows)
    if (r.reg == reg) return wide ? r.value12 : r.value8;
  for (const BankRow &r : kBankRows)
    if (r.reg == reg) return r.value;
  return 0;
}

struct BankRange {
  uint16_t first, last;
};
inline constexpr BankRange kBanks8[] = {{31, 67}, {80, 240}, {256, 499}, {512, 755}};
inline constexpr BankRange kBanks12[] = {{31, 67}, {80, 240}, {512, 755}};

inline constexpr SensorWrite kAnalogue8[] = {{99, 0x3C},  {137, 0x610}, {50, 0x800},  {56, 0x1000}, {54, 0x0},
                                             {55, 0x0},   {57, 0x2AC},  {58, 0x200},  {59, 0x2D8},  {60, 0x274}};
inline constexpr SensorWrite kAnalogue12[] = {{99, 0x3C},  {137, 0x610}, {50, 0x800},  {56, 0x1000}, {54, 0x0},
                                              {55, 0x0},   {57, 0xAB0},  {58, 0x800},  {59, 0xB60},  {60, 0x9D0}};

// Appends to a table under construction.
template <size_t N>
struct TableBuilder {
  std::array<SensorWrite, N> out{};
  size_t n = 0;
  constexpr void Add(SensorWrite w) { out[n++] = w; }
  template <class Range>
  constexpr void AddAll(const Range &writes) {
    for (const SensorWrite &w : writes) Add(w);
  }
  template <size_t M>
  constexpr void AddBanks(const BankRange (&banks)[M], bool wide) {
    for (const BankRange &b : banks)
      for (uint32_t reg = b.first; reg <= b.last; ++reg)
        Add({static_cast<uint16_t>(reg), BankValue(static_cast<uint16_t>(reg), wide)});
  }
};

inline constexpr size_t kTable8Length = 759;
inline constexpr size_t kTable12Length = 506;

inline constexpr std::array<SensorWrite, kTable8Length> kTable8 = [] {
  TableBuilder<kTable8Length> t;
  t.AddAll(kModeBlock8);
  t.AddBanks(kBanks8, false);
  t.AddAll(kAnalogue8);
  t.Add({255, 0x0});
  t.Add({0, 0x173});
  t.AddAll(kModeBlock8Again);
  t.Add({0, 0x173});
  return t.n == kTable8Length ? t.out : throw "8-bit table length";
}();

inline constexpr std::array<SensorWrite, kTable12Length> kTable12 = [] {
  TableBuilder<kTable12Length> t;
  t.AddAll(kModeBlock12);
  for (int i = 0; i < 4; ++i) t.Add({31, 0x0});
  t.AddBanks(kBanks12, true);
  for (int i = 0; i < 16; ++i) t.Add({255, 0x0});
  t.Add({0, 0x53});
  t.Add({0, 0x53});
  t.Add({10, 0x0});
  t.Add({0, 0x173});
  t.AddAll(kAnalogue12);
  return t.n == kTable12Length ? t.out : throw "12-bit table length";
}();

}  // namespace kavmab
