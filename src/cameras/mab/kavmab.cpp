/*
 * Each constructor and destructor of the two MAB cameras only traces its own call; the behaviour
 * is inherited.
 */
#include "cameras/mab/kavmab.h"

#include "core/kavlog.h"

KAVMABM::KAVMABM() { OutputDebugPrintf(4, "KAVRIN|KAVMABM.CPP|KAVMABM|KAVMABM"); }
KAVMABM::~KAVMABM() { OutputDebugPrintf(4, "KAVRIN|KAVMABM.CPP|~KAVMABM|~KAVMABM"); }

KAVMABC::KAVMABC() { OutputDebugPrintf(4, "KAVRIN|KAVMABC.CPP|KAVMABC|KAVMABC"); }
KAVMABC::~KAVMABC() { OutputDebugPrintf(4, "KAVRIN|KAVMABC.CPP|~KAVMABC|~KAVMABC"); }
