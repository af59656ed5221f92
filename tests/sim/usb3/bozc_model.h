// The simulated cameras of the first FPGA-command family (KAVGRIVBOZC, its twins and
// KAVKEMA): shapes of the command-block camera (command_model.h) with each model's sensor,
// sending plain rows, with the board's 3-byte fill counter.
#pragma once

#include "sim/usb3/command_model.h"

namespace sim {

// The models of the family, as the tests' fixtures make them.
class BozcCameraModel : public CommandModel {  // KAVGRIVBOZC: 1932 x 1090, live rows in halves
 public:
  BozcCameraModel() : CommandModel({1932, 1090, true}) {}
};
class ZozCameraModel : public CommandModel {
 public:
  ZozCameraModel() : CommandModel({2712, 1538}) {}
};
class TazCameraModel : public CommandModel {
 public:
  TazCameraModel() : CommandModel({3864, 2180}) {}
};
class ZikCameraModel : public CommandModel {
 public:
  ZikCameraModel() : CommandModel({3864, 2192}) {}
};
class KemaCameraModel : public CommandModel {  // single frames the whole 5680 x 3710
 public:
  KemaCameraModel() : CommandModel({5680, 3710, false, true}) {}
};

}  // namespace sim
