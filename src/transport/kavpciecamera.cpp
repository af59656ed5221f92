#include "transport/kavpciecamera.h"

#include "api/kavlog.h"

namespace {

// PLACEHOLDER until the PCIe camera handle exists: the version stays as the caller cleared it.
void NoCardVersion(void *, uint32_t *) {
  OutputDebugPrintf(4, "KAVRIN|PCIE|CardVersion|no PCIe camera handle");
}

// PLACEHOLDER until the PCIe camera handle exists.
void NoDDRReset(void *) { OutputDebugPrintf(4, "KAVRIN|PCIE|RstPCIEDDR|no PCIe camera handle"); }

}  // namespace

std::atomic<PcieCardVersionFn> pcie_card_version{&NoCardVersion};
std::atomic<PcieResetDDRFn> pcie_reset_ddr{&NoDDRReset};
