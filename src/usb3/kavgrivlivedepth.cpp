/*
 * Stores the camera's depth first, then sends the FPGA the matching width; every cambits other
 * than 8 takes the 16-bit branch, where chipoutputbits may stay below 16.
 */
#include "usb3/kavgrivlivedepth.h"

#include "core/kavlog.h"

namespace kavgrivlive {

void SetOutputDepth(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t deep_chip_bits) {
  if (cam.cambits == 8) {
    cam.chipoutputbits = 8;
    OutputDebugPrintf(4, "KAVRIN|%s|UpdateParameters|8bits mode", file);
    cam.SetFPGAOutputBits(handle, 8);
  } else {
    cam.chipoutputbits = deep_chip_bits;
    OutputDebugPrintf(4, "KAVRIN|%s|UpdateParameters|16bits mode", file);
    cam.SetFPGAOutputBits(handle, 16);
  }
}

}  // namespace kavgrivlive
