// Open, initialise and close of a camera: internals shared with the scan and the hot-plug
// callbacks.
#pragma once

#include <libusb.h>

#include <memory>

class KAVBASE;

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
