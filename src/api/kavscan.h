// The deep scan and the camera list: internals shared with the hot-plug callbacks.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>

#include "api/kavdevice.h"

// Builds the camera object of type `code` into slot `index` with the class factory (the
// object, the identifier prefix and the frame queue); `pcie_color` is the colour flag of a
// PCIe camera's handle, 0 for a USB camera. The object, or null when the factory refused the
// code or failed (it may have left an object or a prefix in the slot: the caller clears them).
std::shared_ptr<KAVBASE> BuildSlotCamera(uint32_t index, uint32_t code, uint8_t pcie_color);

// Writes the bus path of `dev`, "B:<bus>-P:<port>-D:<address>", into `path`.
void FormDevPath(libusb_device *dev, char (&path)[KAVRIN_PATH_LEN]);

// The scan proper: a deep scan when one is pending (is_deep_scan), else only the count of
// valid cameras. Sets numdev; answers it, or -1 when the USB device list was empty, could not
// be had or a device could not be opened.
uint32_t ScanKAVRINInside();
