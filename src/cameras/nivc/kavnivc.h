// KAVNIVC: the cooled CMOS camera of 6280 x 4210 pixels of 3.76 um (sensor output 6288 wide in
// the 12-bit read mode), colour (type code 4069) or mono (4090), on USB3 or behind the PCIe card.
#pragma once

#include "cameras/nivc/kavgrivnivcbase.h"

class KAVNIVC : public KAVGRIVNIVCBASE {
 public:
  KAVNIVC(bool colour, bool alarmwatchdog);
  ~KAVNIVC() override;
};
