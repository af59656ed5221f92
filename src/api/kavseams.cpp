// Minimal bodies of calls that neighbouring areas provide (see kavseams.h). Each area
// replaces its part of this file when it lands.
#include "api/kavseams.h"

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
