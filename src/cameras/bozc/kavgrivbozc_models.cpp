#include "cameras/bozc/kavgrivbozc_models.h"

KAVGRIVBOZC::KAVGRIVBOZC() : KAVGRIVBOZCBASE(kavbozc::kBozcRow, kavbozc::kBozc) {}
KAVGRIVBOZC::~KAVGRIVBOZC() = default;

KAVGRIVZOZ::KAVGRIVZOZ() : KAVGRIVBOZCBASE(kavbozc::kZozRow, kavbozc::kZoz) {}
KAVGRIVZOZ::~KAVGRIVZOZ() = default;

// The monochrome model offers no colour controls; the API makes it a mono camera from them.
KAVGRIVTAZ::KAVGRIVTAZ(bool colour)
    : KAVGRIVBOZCBASE(colour ? kavbozc::kTazColourRow : kavbozc::kTazMonoRow, kavbozc::kTaz) {
  IsColor = colour ? 1 : 0;
}
KAVGRIVTAZ::~KAVGRIVTAZ() = default;

KAVGRIVZIK::KAVGRIVZIK() : KAVGRIVBOZCBASE(kavbozc::kZikRow, kavbozc::kZik) {}
KAVGRIVZIK::~KAVGRIVZIK() = default;
