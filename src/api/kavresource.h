// The library's start and release (kavresource.cpp): the parts of InitKAVRINResource and
// ReleaseKAVRINResource that set up and end the USB and PCIe resources and the table's slots.
#pragma once

#include <cstdint>

// The USB and PCIe part of the start: the two libusb contexts, the PCIe cards, every slot reset.
void InitKAVRINResourceInside();
// Releases every slot (forced release): refused while more than one camera is counted and one
// of them is open; else the hot-plug listener is stopped, an open camera closed, every slot
// released and both libusb contexts ended. 0.
uint32_t ReleaseKAVRINResourceinside();
