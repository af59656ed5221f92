// The handle objects of the cameras behind a PCIe card.
//
// For now there are none: the PCIe scan does not create camera handles yet, so a slot
// never holds one. The handle object with its receive ring comes with the PCIe camera
// path, and then this release ends the ring and deletes the handle.
#include "api/kavdevice.h"

void kavrin_release_pcie_handle(void *handle) { (void)handle; }
