// The placeholder camera models: camera objects for models whose device protocol the system
// does not implement (KAVPLACEHOLDERBASE). Each class only names its model's constants.
#pragma once

#include "cameras/placeholder/kavplaceholderbase.h"

class BRUNDAVEX : public KAVPLACEHOLDERBASE {  // type code 9001
 public:
  BRUNDAVEX();
};

class BRUNDAKOL : public KAVPLACEHOLDERBASE {  // type code 908
 public:
  BRUNDAKOL();
};

class KAVREPABG : public KAVPLACEHOLDERBASE {  // type code 9004
 public:
  KAVREPABG();
};

class KAVDEMASG : public KAVPLACEHOLDERBASE {  // type code 9008
 public:
  KAVDEMASG();
};

class KAVMEVG : public KAVPLACEHOLDERBASE {  // type code 9010
 public:
  KAVMEVG();
};

class KAVFEGX : public KAVPLACEHOLDERBASE {  // type code 9011
 public:
  KAVFEGX();
};

class KAVSAGX : public KAVPLACEHOLDERBASE {  // type code 9013
 public:
  KAVSAGX();
};
