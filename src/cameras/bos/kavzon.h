// KAVZON: the GPS-stamped cooled camera of 2704 x 2080 pixels of 3.45 um with four read
// modes (low or high gain, all pixels or 2 x 2 binned by the sensor: 1360 x 1040), stand-alone
// or a member of a 3 x 3 array camera, over USB3 or behind the PCIe card. A leaf of KAVBOS.
//
// Roles. A stand-alone camera cools itself as the cooled base does. In an array the member
// of EEPROM mode 1 is the master: it alone drives the array's shared cooler controller,
// with the JSON text commands of the accessory controller (usb3/kavgrivaccessory.h: the read
// 104, the power 823 and the target 804 on requests 0xC1 and 0xC3); the other members do not
// cool, have no wheel and no GPS, and their FPGA register 58 is cleared at set-up.
//
// Locks. A text command and the read of its reply are two transfers with pauses between
// them; the sensor-status thread reads the temperature while an API call may send a target:
// the cooled base's accessory lock spans each command with its reply, so the replies never
// cross.
#pragma once

#include <cstdint>

#include "cameras/bos/kavbos.h"

class KAVZON : public KAVBOS {
 public:
  KAVZON(bool isArrayMember, bool isArrayMaster);
  ~KAVZON() override;

  // The leaves' set-up with the read mode in the work mode's last byte and the DDR off, then
  // the chamber sensors, and FPGA register 58 = 0 for an array member. 0.
  uint32_t InitChipRegs(void *handle) override;
  // By role (an array master, another member, stand-alone), each refusal with its last error.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // 2, 3 or 4 where offered (LeafBin: 4 x 4 is not), anything else 1 x 1.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The largest frame: the output with 100 columns and rows to spare, 3 bytes a pixel for a
  // colour camera (2 for mono), never less than the base's length (which holds the largest
  // frame of the settings and, over the card, the chunk a PCIe read may write past it).
  uint32_t GetChipMemoryLength() override;

  // ---- Cooling by role ----
  // Stand-alone: the base's. Master: command 104 and its reply under the accessory lock
  // (the temperature; 4294967295.0 when the reply cannot be read; a reply whose values are not
  // finite JSON numbers keeps temperature and power and is logged). Other members: the last
  // temperature, nothing sent.
  double GetChipCoolTemp(void *handle) override;
  // Stand-alone: the base's. Master: command 823 with the power in percent; a power the text
  // cannot carry (usb3/kavgrivaccessory.h) is refused with a last error, nothing sent. Other
  // members: KAVRIN_ERROR with "unknown KAVZON sub-model".
  uint32_t SetChipCoolPWM(void *handle, double power) override;
  // Stand-alone: the base's. Master: command 804; below -39 deg C refused ("ttemp too
  // low,lowest -39"), as is a target the text cannot carry (not a number among them); the
  // target is kept only once the controller took it, so that a refused or failed target is
  // sent again when asked again. Other members: KAVRIN_ERROR, nothing sent.
  uint32_t AutoTempControl(void *handle, double target) override;

  const bool isArrayMember, isArrayMaster;
};
