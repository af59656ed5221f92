// Calls of neighbouring areas that the scan, open, close and hot-plug code already make in
// their places. Until those areas are built, kavseams.cpp holds minimal bodies, noted here;
// each area replaces its bodies (and removes them from kavseams.cpp) when it lands.
#pragma once

#include <cstdint>

// Built: the PCIe scan (ScanKAVRINPCIE) and the PCIe frame-size change steps, declared here.
#include "api/kavpciedata.h"
#include "kavrin.h"
#include "transport/kavpciescan.h"

// Array camera: builds the array slot at the end of a deep scan, opens and closes the members
// of an array slot. For now: nothing (no array camera exists).
int32_t ScanKAVRINArrayCam();
void OpenKAVRINAllArrayCam(const char *id);
void CloseKAVRINAllArrayCam(const char *id);

// Parameter dispatch (SetKAVRINParam). For now: the guard and the key-operation lock, then
// the controls the configuration applies at open (CONTROL_SPEED, KAVRIN_3A_AUTOEXPOSURE,
// CONTROL_DDR, CONTROL_ImgProc), as the dispatch table has them; every other control
// answers KAVRIN_ERROR with the not-in-the-list line.
uint32_t kavrin_set_param(void *handle, CONTROL_ID id, double value);

// Live capture (StopKAVRINLive). For now: for an open camera that is not lost, the camera's
// live stop; 0 otherwise.
uint32_t kavrin_stop_live(void *handle);

// Single-frame capture (CancelKAVRINExposingAndReadout). For now: for an open camera, the
// camera's cancel of exposure and read-out and the stop of its remaining-time count.
uint32_t kavrin_cancel_exposure(void *handle);
