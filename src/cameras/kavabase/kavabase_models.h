// The ten cameras of the KAVABASE family. Each is its model sheet (kavabase_models.cpp):
// sensor constants, bin-mode rows, filter-wheel protocol and slot count, focus strip and
// region form; everything else is the family's.
#pragma once

#include "cameras/kavabase/kavabase.h"

#define KAVABASE_MODEL(Name)  \
  class Name : public KAVABASE { \
   public:                     \
    Name();                    \
    ~Name() override;          \
  };

KAVABASE_MODEL(ZORPEL)
KAVABASE_MODEL(KAVFA)
KAVABASE_MODEL(KAVPIA)
KAVABASE_MODEL(KAVPONUMA)
KAVABASE_MODEL(KAVSO)
KAVABASE_MODEL(KAVMEVA)
KAVABASE_MODEL(KAVFIVETA)
KAVABASE_MODEL(KAVSI)
KAVABASE_MODEL(KAVNOLA)
KAVABASE_MODEL(KAVLANULA)

#undef KAVABASE_MODEL
