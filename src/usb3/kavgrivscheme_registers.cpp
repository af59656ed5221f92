// The camera interface's register writes of the rows that take the raw ones: an FPGA register
// of the main or the second set, one sensor register; each answers its transfer.
#include "usb3/kavgrivbase.h"

uint32_t KAVGRIVBASE::SetWriteFPGA(void *handle, uint8_t set, uint8_t reg, uint8_t value) {
  if (!scheme.raw_writes) return KAVBASE::SetWriteFPGA(handle, set, reg, value);
  return WriteRawFPGA(handle, set, reg, value);
}

uint32_t KAVGRIVBASE::SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) {
  if (!scheme.raw_writes) return KAVBASE::SetWriteCMOS(handle, chip, reg, value);
  return WriteRawSensor(handle, reg, value);
}
