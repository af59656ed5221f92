// The simulated cameras of the first FPGA-command family (KAVGRIVBOZC, its twins and
// KAVKEMA): shapes of the simulated FPGA-command camera (command_model.h) with the board's
// 3-byte fill counter.
#pragma once

#include "sim/usb3/command_model.h"

namespace sim {

using BozcModel = CommandModel;

class BozcCameraModel : public BozcModel {  // KAVGRIVBOZC: 1932 x 1090, live rows in halves
 public:
  BozcCameraModel() : BozcModel({1932, 1090, true}) {}
};
class ZozCameraModel : public BozcModel {
 public:
  ZozCameraModel() : BozcModel({2712, 1538}) {}
};
class TazCameraModel : public BozcModel {
 public:
  TazCameraModel() : BozcModel({3864, 2180}) {}
};
class ZikCameraModel : public BozcModel {
 public:
  ZikCameraModel() : BozcModel({3864, 2192}) {}
};
class KemaCameraModel : public BozcModel {  // single frames the whole 5680 x 3710
 public:
  KemaCameraModel() : BozcModel({5680, 3710, false, true}) {}
};

}  // namespace sim
