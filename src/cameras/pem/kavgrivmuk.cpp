/*
 * Builds two camera models by handing the shared base a settings row, a command form and a sensor
 * description, then marking whether the camera is colour.
 */
#include "cameras/pem/kavgrivmuk.h"

namespace {

// The edition rows differ from the plain ones only in offering the temperature and cooler controls
// as well.
const kavscheme::Row &MukRow(bool colour, bool edition) {
  if (edition) return colour ? kavpem::kMukEditionColourRow : kavpem::kMukEditionMonoRow;
  return colour ? kavpem::kMukColourRow : kavpem::kMukMonoRow;
}

}  // namespace

KAVGRIVMUK::KAVGRIVMUK(bool colour, bool edition_flag)
    : KAVGRIVPEMBASE(MukRow(colour, edition_flag), kavpem::kMukForm, kavpem::kMuk), edition(edition_flag) {
  IsColor = colour ? 1 : 0;
}
KAVGRIVMUK::~KAVGRIVMUK() = default;

KAVGRIVLEK::KAVGRIVLEK(bool colour) : KAVGRIVPEMBASE(kavpem::kLekRow, kavpem::kPlainForm, kavpem::kLek) {
  IsColor = colour ? 1 : 0;
}
KAVGRIVLEK::~KAVGRIVLEK() = default;
