// What the register-write USB2 cameras (KAVDEMAS, KAVROMOLAAD) share: their camera firmware
// takes single register writes as vendor requests, not a register block, and both take the
// exposure in whole milliseconds in a pair of byte registers and the gain in gain registers.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"
#include "camera/kavcontrols.h"

namespace regwrite {

inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_GAIN, 0, 511, 1},
    // The exposure registers hold 16 bits of milliseconds.
    {CONTROL_EXPOSURE, 1000, 65535000.0, 1000},
};

// The constructor values both models share (the sensor's size and pixels, the image
// endpoint, 1 us, gain 0, 1x1).
void SetSharedDefaults(KAVBASE &cam);

// One byte register (request 0xB5, value 2, index 0x78, data: register, value).
uint32_t I2CWriteByte(KAVBASE &cam, void *handle, uint8_t reg, uint8_t value);
// One word register (request 0xB6, value 3, index 0x78, data: register, high byte, low byte).
uint32_t I2CWriteWord(KAVBASE &cam, void *handle, uint8_t reg, uint16_t value);
// One gain register (request 0xB4, data: register, value).
uint32_t WriteGain(KAVBASE &cam, void *handle, uint8_t reg, uint8_t value);

// Stores the exposure in camtime and writes it in whole milliseconds to the register pair,
// the low byte (`low_reg`) first. Exposures beyond 65,535 ms are taken as 65,535 ms, with a
// log line, instead of wrapping round. The first failed write's answer, else 0.
uint32_t WriteExposure(KAVBASE &cam, void *handle, const char *file, double exposure_us, uint8_t high_reg,
                       uint8_t low_reg);

// The gain as the registers take it: truncated, negative values as 0.
uint32_t GainValue(double gain);

// The focus window is not a read-out these cameras have: refused with a last error, and
// nothing changes.
uint32_t RefuseFocus(const char *file);

}  // namespace regwrite
