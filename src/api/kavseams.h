// Calls of neighbouring areas that the scan, open, close and hot-plug code already make in
// their places. Until those areas are built, kavseams.cpp holds minimal bodies, noted here;
// each area replaces its bodies (and removes them from kavseams.cpp) when it lands.
#pragma once

#include <cstdint>

#include "kavrin.h"

// PCIe scan: registers the cameras behind the PCIe cards. For now: nothing.
void ScanKAVRINPCIE();

// PCIe frame-size change: stop and re-arm the card's transport around a change of the frame
// size, for a PCIe slot; nothing for a USB slot. For now: nothing.
void pcie_card_frame_size_pre_change(uint32_t index, void *handle);
void pcie_card_frame_size_after_change(uint32_t index, void *handle);

// Array camera: builds the array slot at the end of a deep scan, opens and closes the members
// of an array slot. For now: nothing (no array camera exists).
int32_t ScanKAVRINArrayCam();
void OpenKAVRINAllArrayCam(const char *id);
void CloseKAVRINAllArrayCam(const char *id);
