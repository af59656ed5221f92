// Loads an FX3 boot image into the RAM of a controller in boot-loader state and starts it.
//
// The image is read and checked whole before the first write: header, sections inside the
// file, an end section, and the checksum. Then its sections go to RAM with the boot
// loader's vendor request 0xA0 and the loader jumps to the entry point; the controller then
// leaves the bus and comes back as the camera. Failures are reported on standard error.
//
// The device handle is the caller's, opened and with interface 0 claimed; nothing else is
// shared, so these calls may run on any thread.
#pragma once

#include <libusb.h>

#include <cstdint>

namespace kavdisc {

// Downloads the image file at `filename`: 0 done; -1 no memory for the image; -2 the file
// cannot be read or is not a valid, complete image; -3 a RAM write failed; -4 checksum
// mismatch (nothing written).
int fx3_usbboot_download(libusb_device_handle *handle, const char *filename);

// The same download from an image in memory: 0, or -2 too large, truncated or incomplete;
// -3 a RAM write failed; -4 no "CY" or checksum mismatch; -5 no executable code;
// -6 not a normal image with checksum.
int fx3_usbboot_download_Array(libusb_device_handle *handle, const uint8_t *image, int length);

// Reads and checks the image file into `buffer` (kFx3MaxImageSize bytes) and its size into
// `filesize`: 0, or -1 stat failed, -2 too large, -3 cannot be opened or read, -4 no "CY",
// -5 no executable code, -6 not a normal image with checksum.
int fx3_load_image(const char *filename, uint8_t *buffer, int *filesize);

// Writes `count` bytes to controller RAM at `address`, in pieces of at most 2048 bytes:
// 0, or -1 when a piece was not taken whole (the pieces before it stay written).
int fx3_write_ram(libusb_device_handle *handle, const uint8_t *data, uint32_t address, int count);

}  // namespace kavdisc
