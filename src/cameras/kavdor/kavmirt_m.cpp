#include "cameras/kavdor/kavmirt_m.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "camera/kavsample.h"

namespace {

constexpr const char *kFile = "KAVMIRT_M.CPP";

constexpr uint16_t kRegGain = 0x35;

// Register 0x35 by gain 0 .. 66: the analogue gain in single steps, then the digital gain
// in steps of 0x400 over the analogue top.
constexpr std::array<uint16_t, 67> kGainTable = [] {
  std::array<uint16_t, 67> table{};
  for (uint32_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<uint16_t>(i < 36 ? 0x06 + i : 0x30 + (i - 36) * 0x400);
  return table;
}();
constexpr double kMaxGain = 66.0;

}  // namespace

KAVMIRT_M::KAVMIRT_M() : KAVMIRTBASE(kFile, "KAVMIRT_M") {
  camtime = 20000.0;
  camgain = 0.0;
}

KAVMIRT_M::~KAVMIRT_M() = default;

uint32_t KAVMIRT_M::InitChipRegs(void *handle) {
  sentgain_ = std::numeric_limits<double>::quiet_NaN();
  return KAVMIRTBASE::InitChipRegs(handle);
}

uint32_t KAVMIRT_M::SetChipGain(void *handle, double gain) {
  gain = gain > 0 ? std::min(gain, kMaxGain) : 0.0;  // NaN and below the range give 0
  if (gain == sentgain_) return KAVRIN_SUCCESS;
  isgainupdate = 1;
  camgain = gain;
  const uint32_t ret = I2CTwoWrite(handle, kRegGain, kGainTable[kavimage::TruncToRange(gain, 0, kMaxGain)]);
  sentgain_ = ret == KAVRIN_SUCCESS ? gain : std::numeric_limits<double>::quiet_NaN();
  return Answer(ret);
}
