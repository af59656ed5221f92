// The simulated cameras of the second FPGA-command family (KAVGRIVPEM, KAVGRIVKIT, KAVGRIVMUK,
// KAVGRIVLEK, KAVGRIVVOP, KAVVESPANOZ, KAVTOVA): shapes of the simulated FPGA-command camera
// (command_model.h) whose board answers the 4-byte little-endian fill counter (KAVTOVA's the
// 3-byte one). KAVGRIVKIT's binned read mode (its work mode's sub-mode 4, its row window's
// mode 1) sends rows of 1240 columns.
#pragma once

#include "sim/usb3/command_model.h"

namespace sim {

class PemModel : public CommandModel {
 public:
  PemModel(uint32_t width, uint32_t height, uint32_t binned_width = 0, uint32_t hdr_width = 0);
  explicit PemModel(Shape shape);
};

class PemCameraModel : public PemModel {
 public:
  PemCameraModel() : PemModel(1920, 1080) {}
};
class KitCameraModel : public PemModel {
 public:
  KitCameraModel() : PemModel(2472, 2064, 1240) {}
};
class MukCameraModel : public PemModel {
 public:
  MukCameraModel() : PemModel(3856, 2180) {}
};
// KAVGRIVVOP: its HDR read modes send rows of both readings, twice the sensor's width.
class VopCameraModel : public PemModel {
 public:
  VopCameraModel() : PemModel(3856, 2180, 0, 7712) {}
};
// KAVVESPANOZ: the cooled KAVGRIVVOP, the same rows.
class VespanozCameraModel : public PemModel {
 public:
  static constexpr uint16_t kProduct = 0x0588;
  VespanozCameraModel() : PemModel(3856, 2180, 0, 7712) {}
};
// KAVTOVA: 1344 x 1054; its HDR read modes (sub-mode 1) send rows of both readings; it reads
// nine rows more than its row window's y size.
class TovaCameraModel : public PemModel {
 public:
  static constexpr uint16_t kProduct = 0x9702;
  TovaCameraModel()
      : PemModel({.width = 1344, .height = 1054, .counter = DdrCounter::Morsk, .hdr_width = 2688, .hdr_submode = 1,
                  .extra_rows = 9}) {}
};
class LekCameraModel : public PemModel {
 public:
  LekCameraModel() : PemModel(3864, 2192) {}
};

}  // namespace sim
