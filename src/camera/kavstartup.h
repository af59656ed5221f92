// The values a camera starts with that several families share, set in one place: the size of
// the sensor, and the start-up state of the windowed sensors and of the USB2 cameras that
// stream 8-bit frames. What a family starts with beyond these stays in its constructor.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

namespace kavstartup {

// The sensor as the camera reports it: its image in pixels, its chip in mm, its pixels in um.
struct Chip {
  uint32_t width, height;
  double chip_w_mm, chip_h_mm;
  double pixel_um;
};

// The sensor's size, and the image at the sensor's whole size.
void SetChip(KAVBASE &cam, const Chip &chip);
// The same with the chip's size in mm computed from the pixels: width x pixel_um / 1000.
void SetChipFromPixels(KAVBASE &cam, uint32_t width, uint32_t height, double pixel_um);

// A USB2 camera streaming 8-bit one-channel frames from bulk endpoint `usbep`: 64-byte status
// reads, traffic 30, the low speed, a 20 ms exposure at `gain`.
void StartUsb2Stream(KAVBASE &cam, uint8_t usbep, double gain);

// A windowed USB3 sensor's fixed geometry and its start-up state: a one-channel `width` x
// `height` sensor of `pixel_um` pixels, single frames, the whole-chip window, 64-byte status
// reads.
void SetSensorDefaults(KAVBASE &cam, uint32_t width, uint32_t height, double pixel_um, uint32_t usbspeed);

}  // namespace kavstartup
