/*
 * Works out the four colour gain registers from one gain and the stored white balances. The handle
 * is unused: the values are kept and isgainupdate is raised, with no write here.
 */
#include "cameras/kavfenk/kavfenkc.h"

#include <algorithm>

#include "core/kavlog.h"

namespace {

// With white balance 0 .. 127 on top, the colour gains stay within 32 .. 255.
constexpr double kMaxColourBase = 128;

}  // namespace

KAVFENK_C::KAVFENK_C() {
  streammode = 1;
  debayerformat = 2;
}

KAVFENK_C::~KAVFENK_C() = default;

uint32_t KAVFENK_C::SetChipGain(void *, double gain) {
  OutputDebugPrintf(4, "KAVRIN|KAVFENKC.CPP|SetChipGain| SetChipGain %f", gain);
  isgainupdate = 1;
  camgain = WithinRange(CONTROL_GAIN, gain);
  // The cap leaves room for the balance: 128 + 127 = 255, the top of the range.
  const double base = std::min(SetAnalogStep(camgain), kMaxColourBase);
  reg3058.value = Register16(camblue2green + base);
  reg305a.value = Register16(camred2green + base);
  reg305c.value = reg3056.value = Register16(camgreen + base);
  OutputDebugPrintf(4, "KAVRIN|KAVFENKC.CPP|SetChipGain| reg3056 = %d reg3058 = %d reg305a = %d reg305c = %d",
                    reg3056.value, reg3058.value, reg305a.value, reg305c.value);
  return KAVRIN_SUCCESS;
}
