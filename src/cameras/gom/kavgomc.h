// KAVGOMC (type code 4023): the cooled GOM colour camera; nothing differs from its base.
#pragma once

#include "cameras/gom/kavgrivgomcoolbase.h"

class KAVGOMC : public KAVGRIVGOMCOOLBASE {};
