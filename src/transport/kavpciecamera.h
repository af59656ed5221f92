// What the camera defaults ask of the PCIe handle object of a camera behind the card: the
// firmware version of the card it hangs on, and the reset of the card DDR of its channel.
//
// `handle` is the camera's PCIe handle object, the public handle of a PCIe camera. Until the
// PCIe camera path exists the two hooks are stand-ins that log and do nothing; that path puts
// its own operations here (tests put recorders here).
#pragma once

#include <atomic>
#include <cstdint>

// Fills the card's four firmware version numbers (year, month, day, fourth number).
using PcieCardVersionFn = void (*)(void *handle, uint32_t version[4]);
// Resets the card DDR of the camera's channel; its outcome is only logged.
using PcieResetDDRFn = void (*)(void *handle);

extern std::atomic<PcieCardVersionFn> pcie_card_version;
extern std::atomic<PcieResetDDRFn> pcie_reset_ddr;
