/*
 * Defines the swappable vendor command pointer; until another function is stored, calls through it
 * log the request and fail.
 */
#include "transport/kavpcievend.h"

#include "api/kavlog.h"
#include "kavrin.h"

namespace {

// PLACEHOLDER until the PCIe camera channel exists.
uint32_t NoCameraChannel(void *, uint8_t req, uint16_t index, uint16_t value, uint16_t, uint8_t *, uint8_t *,
                         uint32_t) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|VendCommand|no PCIe camera channel req %x index %x value %x", req, index, value);
  // The reply buffer is left unwritten here.
  return KAVRIN_ERROR;
}

}  // namespace

// Constant-initialised, so even a call during static initialisation finds a function, not null.
std::atomic<PcieVendCommandFn> pcie_vend_command{&NoCameraChannel};
