// The deep scan and the camera list: internals shared with the hot-plug callbacks.
#pragma once

#include <libusb.h>

#include <cstdint>

#include "api/kavdevice.h"

// Writes the bus path of `dev`, "B:<bus>-P:<port>-D:<address>", into `path`.
void FormDevPath(libusb_device *dev, char (&path)[KAVRIN_PATH_LEN]);

// The scan proper: a deep scan when one is pending (is_deep_scan), else only the count of
// valid cameras. Sets numdev; answers it, or -1 when the USB device list was empty, could not
// be had or a device could not be opened.
uint32_t ScanKAVRINInside();
