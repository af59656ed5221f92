// The vendor command of a camera behind the PCIe card, as the USB link's vendor
// requests use it: the camera channel carries the request in one command packet.
//
// `handle` is the camera's PCIe handle object. The packet holds 64 data bytes and its
// reply 80 bytes: `data` must point to KAVRIN_PCIE_VEND_DATA bytes and `reply` to
// KAVRIN_PCIE_VEND_REPLY bytes. The answer is the camera channel's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr size_t KAVRIN_PCIE_VEND_DATA = 64;
constexpr size_t KAVRIN_PCIE_VEND_REPLY = 80;

using PcieVendCommandFn = uint32_t (*)(void *handle, uint8_t req, uint16_t index, uint16_t value, uint16_t length,
                                       uint8_t *data, uint8_t *reply, uint32_t timeout_ms);

// The command the vendor requests call. It starts as a stand-in that logs and answers
// KAVRIN_ERROR, because the camera channel is not built yet; the PCIe camera path puts
// the channel's vendor command here (tests put a recorder here).
extern std::atomic<PcieVendCommandFn> pcie_vend_command;
