#include "cameras/fup/kavfup_sensor.h"

#include <cmath>

namespace kavfup {

GainWords Gain(double v) {
  if (v <= 100) return {std::trunc(v / 100 * 4000), 16};
  return {4000, std::trunc(v - 100 + 16)};
}

// (log, counter, unit, margin, floor, slow above, fast and slow ms, transfer time-outs, the
// scaling, the last early head.)
const kavddrpoll::Row kPollRow{"KAVRIN|KAVFUP.CPP|GetSingleFrame|", &KAVGRIVBASE::readDDRNumVASKO, 4, 56320, 5120,
                               1024000, 100, 300, 10000, 1000, 10840, 10766, 16383999};

}  // namespace kavfup
