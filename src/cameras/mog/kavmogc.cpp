/*
 * Sets up the shared camera base with the colour row and form.
 */
#include "cameras/mog/kavmogc.h"

KAVMOGC::KAVMOGC() : KAVMOGBASE(kavmog::kColourRow, kavmog::kColourForm) { IsColor = 1; }

KAVMOGC::~KAVMOGC() = default;
