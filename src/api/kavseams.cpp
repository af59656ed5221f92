// Minimal bodies of calls that neighbouring areas provide (see kavseams.h). Each area
// replaces its part of this file when it lands.
#include "api/kavseams.h"

#include "api/kavdevice.h"
#include "api/kavlog.h"
#include "camera/kavbase.h"

void ScanKAVRINPCIE() {}

void pcie_card_frame_size_pre_change(uint32_t, void *) {}

void pcie_card_frame_size_after_change(uint32_t, void *) {}

int32_t ScanKAVRINArrayCam() { return -1; }

void OpenKAVRINAllArrayCam(const char *) {}

void CloseKAVRINAllArrayCam(const char *) {}
