/*
 * Behaviour is inherited from the base; construction and destruction just leave a trace line.
 */
#include "cameras/kavfenk/kavfenk_m.h"

#include "core/kavlog.h"

KAVFENK_M::KAVFENK_M() { OutputDebugPrintf(4, "KAVRIN|KAVFENK_M.CPP|KAVFENK_M|KAVFENK_M"); }

KAVFENK_M::~KAVFENK_M() { OutputDebugPrintf(4, "KAVRIN|KAVFENK_M.CPP|~KAVFENK_M|~KAVFENK_M"); }
