// The bulk transfer with its recovery, for the camera classes' own frame reads.
#pragma once

#include <cstdint>

struct libusb_device_handle;

// The work of KAVRINLibusbBulkTransfer without its handle check, for camera classes that
// read frames through their own libusb handle (which may not be in a slot yet): one
// synchronous bulk transfer on `endpoint`; after a failure on a camera of the recovery
// list the halt of endpoint 0x81 is cleared once, and a device that is gone marks the
// handle's camera to quit and sends the lost-camera message. Answers the transfer's
// libusb code. `transferred` may be null.
uint32_t kavrin_libusb_bulk_transfer(libusb_device_handle *handle, uint8_t endpoint, uint8_t *data, int32_t length,
                                     int32_t *transferred, uint32_t timeout_ms);
