// Calls of neighbouring areas that the scan, open, close and hot-plug code already make in
// their places. Until those areas are built, kavseams.cpp holds minimal bodies, noted here;
// each area replaces its bodies (and removes them from kavseams.cpp) when it lands.
#pragma once

#include <cstdint>

// Built: the PCIe scan (ScanKAVRINPCIE) and the PCIe frame-size change steps, declared here.
#include "api/kavpciedata.h"
#include "kavrin.h"
#include "discovery/kavpciescan.h"

// Array camera: builds the array slot at the end of a deep scan, opens and closes the members
// of an array slot. For now: nothing (no array camera exists).
int32_t ScanKAVRINArrayCam();
void OpenKAVRINAllArrayCam(const char *id);
void CloseKAVRINAllArrayCam(const char *id);
