// The library's start and release (kavresource.cpp): the parts of InitKAVRINResource and
// ReleaseKAVRINResource that set up and end the USB and PCIe resources and the table's slots.
#pragma once

#include <cstdint>

// The USB and PCIe part of the start: the two libusb contexts, the PCIe cards, every slot reset.
void InitKAVRINResourceInside();
// Releases every slot (forced release): nothing while no camera is counted; refused while more
// than one camera is counted and one of them is open; else no open connects a camera from the
// decision on, the hot-plug listener is stopped, every open camera closed, every slot released
// and both libusb contexts ended. A release asked while another has decided waits until that
// one is done, unless it is asked on a thread that one waits for (its own, the listener's, the
// message thread's): it answers at once, and the release is done once its callback has returned
// and that thread has left. 0.
uint32_t ReleaseKAVRINResourceinside();
// The releases that wait for the one under way to be done.
uint32_t kavrin_releases_waiting();
