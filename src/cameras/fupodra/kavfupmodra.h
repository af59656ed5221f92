// KAVFUPMODRA: the mono model of the ODRA-board large-format family (type codes 4066, 4156,
// the array members 4158 and the mono cameras behind the card), gain 0 to 339 on the
// eleven-mode model and 0 to 200 on the four-mode one, no white balance. What it offers
// depends on its place in an array camera: a master has the cooler, GPS and the outside pump
// but no filter wheel, and its chamber sensors as probed; a slave has none of these.
#pragma once

#include <cstdint>

#include "cameras/fupodra/kavfupodrabase.h"

class KAVFUPMODRA : public KAVFUPODRABASE {
 public:
  KAVFUPMODRA(int32_t type_model, int32_t arrayRole);
  // 0 where offered; else KAVRIN_ERROR with the last error of the refusal.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  ~KAVFUPMODRA() override;
};
