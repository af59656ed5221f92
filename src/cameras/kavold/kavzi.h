// KAVZI: a cooled 2048 x 1500 CCD camera of 4.54 um pixels with a filter-wheel port and a
// trigger input. It follows the register-block pattern of KAVOLDCCD without departure; its
// focus strip goes to the camera at once.
#pragma once

#include "cameras/kavold/kavoldccd.h"

class KAVZI : public KAVOLDCCD {
 public:
  KAVZI();
  ~KAVZI() override;

 protected:
  void FrameRead() override;
};
