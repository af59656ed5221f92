// Calls of neighbouring areas that the scan, open, close and hot-plug code already make in
// their places. Until those areas are built, kavseams.cpp holds minimal bodies, noted here;
// each area replaces its bodies (and removes them from kavseams.cpp) when it lands.
#pragma once

#include <cstdint>

// Built: the PCIe scan (ScanKAVRINPCIE) and the PCIe frame-size change steps, declared here.
#include "api/kavpciedata.h"
#include "kavrin.h"
#include "discovery/kavpciescan.h"

// Built: the array camera's slot at the end of a deep scan (kavarray.cpp); the array's open
// and close of its members are exported calls of kavrin.h.
int32_t ScanKAVRINArrayCam();
