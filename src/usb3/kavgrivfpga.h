// The register map of the main FPGA of the USB3 cameras, as the host writes it (vendor
// request 0xB9: the value travels in wValue, the register number in wIndex) and reads it
// back (vendor request 0xBC, read addresses). The host keeps no copy of the registers.
//
// A value that spans several registers is listed as its registers in the order they
// are written, which is also the order of the value's bytes, most significant first:
// SetVMAX(0x01020304) writes 1 to register 22, 2 to 23, 3 to 24 and 4 to 25. Where the
// FPGA splits a value the order is its own (the amplifier-glow positions put the high
// half before the low half, in registers that do not rise).
#pragma once

#include <array>
#include <cstdint>

namespace kavgrivfpga {

using Reg = uint16_t;
template <size_t N>
using Regs = std::array<Reg, N>;

// ---- Single registers ---------------------------------------------------------------
inline constexpr Reg kSensorReset = 0;     // 0 then, after 1 ms, 1
inline constexpr Reg kDDRResetPulse = 1;   // 1 then, after 1 ms, 0
inline constexpr Reg kOutputWidth = 2;     // 0: 8-bit output, 1: any wider output
inline constexpr Reg kAMPVControl = 8;     // amplifier-glow control
inline constexpr Reg kDigitalGain = 18;    // u16 in wValue
inline constexpr Regs<3> kDigitalGainLatch = {19, 20, 21};  // written 1 after register 18
inline constexpr Reg kDDREnable = 30;      // DDR buffering: 1 on, 0 off
inline constexpr Reg kDDRFullSizeTop = 31;  // always 0
inline constexpr Reg kReadFromDDR = 34;    // 0: the host reads from the DDR
inline constexpr Reg kIdle = 35;           // 0: idle, 1: idle released
inline constexpr Reg kFrameLock = 36;      // 1 on, 0 off
inline constexpr Reg kPatchFramePosition = 40;
inline constexpr Reg kSpiPath = 54;        // who drives the sensor bus
inline constexpr Reg kIgnoreFrames = 55;
inline constexpr Reg kSpeakerLED = 61;     // colour code x 16, + 2 while the speaker sounds
inline constexpr Reg kDDRClear = 63;       // 0, 1, 0 with 20 ms after each write
inline constexpr Reg kWatchDogFeed = 104;  // 1 then 0
inline constexpr Reg kWatchDogOff = 105;   // 0 switches the watchdog off

// ---- Values over several registers, in the order they are written --------------------
inline constexpr Regs<2> kAMPVEndLow = {9, 10};        // bits 15-8, 7-0
inline constexpr Regs<2> kAMPVEndHigh = {12, 13};      // bits 31-24, 23-16
inline constexpr Regs<2> kAMPVStartLow = {14, 15};     // bits 15-8, 7-0
inline constexpr Regs<2> kAMPVStartHigh = {16, 17};    // bits 31-24, 23-16
inline constexpr Regs<4> kVMAX = {22, 23, 24, 25};     // frame length in lines
inline constexpr Regs<4> kHMAX = {26, 27, 28, 29};     // line length
inline constexpr Regs<2> kDDRFullSize = {32, 33};      // bits 15-8, 7-0
inline constexpr Regs<2> kLockFrames = {37, 38};
inline constexpr Regs<4> kPatchVPosition = {41, 42, 43, 44};
inline constexpr Regs<2> kCropSecond = {45, 46};       // the callers pass the rows here
inline constexpr Regs<2> kCropFirst = {47, 48};
inline constexpr Regs<2> kSleepStart = {50, 51};
inline constexpr Regs<2> kSleepEnd = {52, 53};
inline constexpr Regs<2> kSleepFrames = {56, 57};

// ---- The extended register window ----------------------------------------------------
// A second, larger register space is reached through registers 220 to 229: the index
// bytes go to 223 downwards (low byte at 223), the value bytes to 227 downwards (low byte
// at 227); 228 strobes a write and 229 a read, whose result the host reads back from read
// addresses 60 to 63 (60 the most significant byte). Indexes and values have at most
// four bytes.
inline constexpr Reg kExtIndexLow = 223;
inline constexpr Reg kExtValueLow = 227;
inline constexpr Reg kExtWriteStrobe = 228;
inline constexpr Reg kExtReadStrobe = 229;
inline constexpr uint16_t kExtStrobe = 8;  // the strobe value; 0 arms and ends
inline constexpr uint32_t kExtMaxBytes = 4;
inline constexpr Regs<4> kExtResult = {60, 61, 62, 63};  // read addresses

// ---- Read addresses ---------------------------------------------------------------------
inline constexpr Reg kReadDDRCount = 4;  // the DDR fill counter
inline constexpr Regs<4> kReadVersion = {200, 201, 202, 203};  // the FPGA's version

}  // namespace kavgrivfpga
