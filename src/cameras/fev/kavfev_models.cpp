/*
 * Defines the four cameras' destructors out of line, with no added behaviour.
 */
#include "cameras/fev/kavfev_models.h"

KAVGRIVFEVM::~KAVGRIVFEVM() = default;
KAVGRIVFEVC::~KAVGRIVFEVC() = default;
KAVFEVM::~KAVFEVM() = default;
KAVFEVC::~KAVFEVC() = default;
