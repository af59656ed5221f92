// The four cameras of the FEV sensor. They differ only in their identity: what each offers
// follows the type code the factory gives it (see KAVGRIVFEVBASE::IsChipHasFunction).
#pragma once

#include "cameras/fev/kavgrivfevbase.h"

// 4001: monochrome, no cooler, filter wheel or GPS.
class KAVGRIVFEVM : public KAVGRIVFEVBASE {
 public:
  ~KAVGRIVFEVM() override;
};

// 4002: colour with automatic white balance, no cooler, filter wheel or GPS.
class KAVGRIVFEVC : public KAVGRIVFEVBASE {
 public:
  ~KAVGRIVFEVC() override;
};

// 4004: monochrome with cooler, filter wheel and GPS.
class KAVFEVM : public KAVGRIVFEVBASE {
 public:
  ~KAVFEVM() override;
};

// 4005: colour with cooler, filter wheel and GPS.
class KAVFEVC : public KAVGRIVFEVBASE {
 public:
  ~KAVFEVC() override;
};
