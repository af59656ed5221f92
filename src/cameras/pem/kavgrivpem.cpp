/*
 * Builds the monochrome camera entirely from the family's row, form and model data.
 */
#include "cameras/pem/kavgrivpem.h"

KAVGRIVPEM::KAVGRIVPEM() : KAVGRIVPEMBASE(kavpem::kPemRow, kavpem::kPemForm, kavpem::kPem) {}
KAVGRIVPEM::~KAVGRIVPEM() = default;
