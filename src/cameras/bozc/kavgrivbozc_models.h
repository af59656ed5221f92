// The uncooled cameras of the FPGA-command family: each its model row on KAVGRIVBOZCBASE.
// KAVGRIVBOZC (1932 x 1090, colour) is the template; KAVGRIVZOZ (2712 x 1538, colour),
// KAVGRIVTAZ (3864 x 2180, mono or colour, 2 um pixels) and KAVGRIVZIK (3864 x 2192, colour)
// differ in their sensor, their row window, their binning and read modes.
#pragma once

#include "cameras/bozc/kavgrivbozcbase.h"

class KAVGRIVBOZC : public KAVGRIVBOZCBASE {
 public:
  KAVGRIVBOZC();
  ~KAVGRIVBOZC() override;
};

class KAVGRIVZOZ : public KAVGRIVBOZCBASE {
 public:
  KAVGRIVZOZ();
  ~KAVGRIVZOZ() override;
};

class KAVGRIVTAZ : public KAVGRIVBOZCBASE {
 public:
  explicit KAVGRIVTAZ(bool colour);
  ~KAVGRIVTAZ() override;
};

class KAVGRIVZIK : public KAVGRIVBOZCBASE {
 public:
  KAVGRIVZIK();
  ~KAVGRIVZIK() override;
};
