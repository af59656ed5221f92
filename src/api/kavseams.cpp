// Minimal bodies of calls that neighbouring areas provide (see kavseams.h). Each area
// replaces its part of this file when it lands.
#include "api/kavseams.h"

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"

int32_t ScanKAVRINArrayCam() { return -1; }

void OpenKAVRINAllArrayCam(const char *) {}

void CloseKAVRINAllArrayCam(const char *) {}
