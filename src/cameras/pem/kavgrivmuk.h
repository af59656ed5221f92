// KAVGRIVMUK (3856 x 2180 of 2 um pixels, on the cooled base, mono or colour) and KAVGRIVLEK
// (3864 x 2192 of 1.45 um pixels, colour): the template's twins with the white balance in the
// gain block's digital slots and the `turn_on_ISP` processing of single frames. MUK's gain
// switches the sensor's high conversion gain on from 25 and rounds its live row windows up to
// a multiple of 4 rows; its edition flag makes it report its temperature and cooler. LEK bins
// 4 x 4 as well.
#pragma once

#include "cameras/pem/kavgrivpembase.h"

class KAVGRIVMUK : public KAVGRIVPEMBASE<KAVGRIVCOOLBASE> {
 public:
  KAVGRIVMUK(bool colour, bool edition);
  ~KAVGRIVMUK() override;

  const bool edition;
};

class KAVGRIVLEK : public KAVGRIVPEMBASE<KAVGRIVBASE> {
 public:
  explicit KAVGRIVLEK(bool colour);
  ~KAVGRIVLEK() override;
};
