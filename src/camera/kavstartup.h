// The values a camera starts with that several families share, set in one place: the size of
// the sensor, and the start-up state of the windowed sensors and of the USB2 cameras that
// stream 8-bit frames. What a family starts with beyond these stays in its constructor.
#pragma once

#include <cstdint>
#include <optional>

#include "camera/kavbase.h"

namespace kavstartup {

// The sensor as the camera reports it: its image in pixels, its chip in mm, its pixels in um.
struct Chip {
  uint32_t width, height;
  double chip_w_mm, chip_h_mm;
  double pixel_um;
};

// The cooler's PID factors a camera starts with; its remembered errors start at 0.
struct Pid {
  double proportion, integral, derivative;
};

// The start-up values of a camera class, as one row: each field given is stored in the member
// of that name (`red`, `green`, `blue`: camred2green, camgreen, camblue2green; `bin`: both
// binning factors; `chip`: as SetChip), a field left empty keeps what the member holds.
struct Values {
  std::optional<uint8_t> usbep{};
  std::optional<uint32_t> intreadlength{};
  std::optional<uint32_t> cambits{}, chipoutputbits{}, camchannels{}, usbspeed{};
  std::optional<Chip> chip{};
  std::optional<double> usbtraffic{}, camtime{};
  std::optional<bool> camtime_in_ms{};
  std::optional<double> camgain{}, camoffset{};
  std::optional<double> red{}, green{}, blue{};
  std::optional<uint32_t> debayerformat{};
  std::optional<uint8_t> flagquit{}, streammode{}, focusmodeon{};
  std::optional<uint32_t> bin{};
  std::optional<Pid> pid{};
  std::optional<double> lastPWM{};
};
void Apply(KAVBASE &cam, const Values &values);

// The sensor's size, and the image at the sensor's whole size.
void SetChip(KAVBASE &cam, const Chip &chip);
// The sensor of `width` x `height` pixels of `pixel_um`: a chip size of 0 mm is computed
// from the pixels (width x pixel_um / 1000).
Chip ChipOf(uint32_t width, uint32_t height, double chip_w_mm, double chip_h_mm, double pixel_um);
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
