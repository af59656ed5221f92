// What the simulated USB2 cameras of the older kind share on the bus: their endpoints
// (interrupt 0x81 and 0x01, one bulk image endpoint) and the answer to the scan's
// identifier request.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/device/device_model.h"

namespace sim {

DeviceInfo Usb2CameraInfo(uint16_t vid, uint16_t pid, uint8_t image_endpoint, uint8_t port, uint8_t address);

// Whether `setup` is the scan's identifier request (0xCA IN, value and index 0x10); then
// `*reply` answers it with `serial` in `data`.
bool AnswerIdentifier(const Setup &setup, std::span<uint8_t> data, const std::vector<uint8_t> &serial, Reply *reply);

}  // namespace sim
