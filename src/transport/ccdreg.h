// Register records of the older CCD cameras and of the Vemkor line. The camera
// classes fill them; the transport packs them into the 64-byte register block of
// request 0xB5 (multi-byte values most significant byte first on the wire).
#pragma once

#include <cstdint>

// Settings of a legacy CCD camera, in block order. Passed by value to the block builders.
struct ccdreg {
  uint8_t Gain;
  uint8_t Offset;
  uint32_t Exptime;  // only the low 24 bits reach the camera
  uint8_t HBIN;
  uint8_t VBIN;
  uint16_t LineSize;
  uint16_t VericalSize;
  uint16_t SKIP_TOP;
  uint16_t SKIP_BOTTOM;
  uint16_t RegWord15;
  uint16_t RegWord19;
  uint8_t RegByte22;
  uint8_t RegByte32;
  uint8_t Speed;
  uint8_t RegByte35;
  uint8_t RegByte36;
  uint8_t RegByte37;
  uint8_t RegByte38;
  uint8_t RegByte42;
  uint8_t RegByte46;
  uint16_t ExtraPixels;  // pixels read in addition to LineSize x VericalSize
  uint8_t ShutterMode;
  uint8_t RegByte52;
  uint8_t RegByte58;
  uint16_t RegWord29;
  uint8_t RegByte63;
  uint8_t RegNibble53Lo;  // only the low 4 bits are used
  uint8_t RegNibble53Hi;  // only the low 4 bits are used
  uint8_t RegByte57;
};
static_assert(sizeof(ccdreg) == 44, "the CCD register record is 44 bytes");

// Settings of a Vemkor camera, in record order.
struct VEMREG {
  uint16_t RegWord7;
  uint16_t RegWord17;
  uint8_t RegByte32;
  uint8_t RegByte36;
  uint8_t RegByte58;
  uint8_t RegByte33;
  uint8_t RegByte42;
  uint8_t RegByte60;
  uint8_t RegByte61;
  uint8_t RegByte59;
};
