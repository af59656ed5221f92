// The GUL-sensor cameras the factory builds: the uncooled colour and monochrome models,
// which differ from their base only in what they offer, and the cooled ones, which differ
// from theirs only in their identity (type code 4029 is the colour one).
#pragma once

#include <cstdint>

#include "cameras/gul/kavgrivgulbase.h"
#include "cameras/gul/kavgrivgulcoolbase.h"

// Type codes 4025 and 4076.
class KAVGRIVGULC : public KAVGRIVGULBASE {
 public:
  // The colour model's controls; CAM_COLOR answers the Bayer pattern.
  KAVGRIVGULC();
};

// Type codes 4026 and 4077.
class KAVGRIVGULM : public KAVGRIVGULBASE {
 public:
  KAVGRIVGULM();
};

// Type code 4028.
class KAVGULM : public KAVGRIVGULCOOLBASE {};

// Type code 4029.
class KAVGULC : public KAVGRIVGULCOOLBASE {};
