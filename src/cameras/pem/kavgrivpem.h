// KAVGRIVPEM: the monochrome 1920 x 1080 camera of 4 um pixels, the template of its family
// (kavgrivpembase.h): one gain value spread over three gain stages.
#pragma once

#include "cameras/pem/kavgrivpembase.h"

class KAVGRIVPEM : public KAVGRIVPEMBASE<KAVGRIVBASE> {
 public:
  KAVGRIVPEM();
  ~KAVGRIVPEM() override;
};
