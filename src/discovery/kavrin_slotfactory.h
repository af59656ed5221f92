// The class factory over a device slot: builds a camera object into a slot of the device
// table and owns it there. The USB scan and the PCIe scan build their cameras through it.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>

class KAVBASE;

// Builds the camera object of type `code` into slot `index` with the class factory (the
// object, the identifier prefix and the frame queue); the factory's requests (the firmware
// check) go through `handle`. `pcie_color` is the colour flag of a PCIe camera's handle, 0 for a
// USB camera. The object's connection type is the slot's `usbtype`, set before it stands in the
// slot. The object, or null when the factory refused the code or failed (it may have left an
// object or a prefix in the slot: the caller clears them).
std::shared_ptr<KAVBASE> BuildSlotCamera(uint32_t index, uint32_t code, void *handle, uint8_t pcie_color);

// Owns a camera object the factory built, for the slot's `vade`.
//
// A camera that left is disconnected while it is marked lost, and the disconnect then
// leaves its libusb handle open (nothing may be asked of a device that is gone). The
// handle is closed with the camera object, once no call uses the camera any more: every
// call holds a reference on the object, so none can still be using the handle.
std::shared_ptr<KAVBASE> OwnCamera(KAVBASE *cam);
// Hands `handle` over to be closed when the last reference on `cam` drops. A camera object
// not made by OwnCamera keeps the handle as it is.
void CloseWithCamera(const std::shared_ptr<KAVBASE> &cam, libusb_device_handle *handle);
