// KAVGRIVBASE: the FPGA register services every USB3 camera class programs its FPGA with.
// Register numbers and their byte order stand in kavgrivfpga.h.
#include <algorithm>
#include <bit>

#include "core/kavlog.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivfpga.h"

namespace fpga = kavgrivfpga;

namespace {

constexpr uint32_t kResetPulseMs = 1;
constexpr uint32_t kDDRClearStepMs = 20;

// Writes the low N bytes of `value` into `regs`, the most significant of them first.
template <size_t N>
void WriteBytes(KAVGRIVBASE &cam, void *handle, const fpga::Regs<N> &regs, uint32_t value) {
  // The shift falls as the index rises: with two registers, 0x1234 puts 0x12 into regs[0] and 0x34
  // into regs[1]. Bits above the group's N bytes are dropped without a report, so the caller must
  // keep the value within the group's width.
  for (size_t i = 0; i < N; ++i) cam.WriteFPGA(handle, regs[i], (value >> (8 * (N - 1 - i))) & 0xFF);
}

// How many bytes a mask moves: the position of its highest set bit plus one, at most the
// window's four. A wider mask would run past the window into the registers below it.
uint32_t MaskBytes(uint8_t mask) { return std::min<uint32_t>(std::bit_width(mask), fpga::kExtMaxBytes); }

// Writes `count` bytes of `value`, low byte first, into `low` and the registers below it.
void WriteWindow(KAVGRIVBASE &cam, void *handle, fpga::Reg low, uint32_t value, uint32_t count) {
  // Registers go down while the bytes go up: 0x0104 with a count of 2 writes 0x04 to `low` and
  // 0x01 to `low - 1`. A count of 0 writes nothing, and window registers beyond the count are left
  // untouched. MaskBytes caps the count at four, which also keeps the shift inside 32 bits.
  for (uint32_t i = 0; i < count; ++i) cam.WriteFPGA(handle, low - i, (value >> (8 * i)) & 0xFF);
}

}  // namespace

// The extended window and the named register groups below send all their writes through here. It
// returns nothing, so none of them can tell whether a write arrived.
void KAVGRIVBASE::WriteFPGA(void *handle, uint16_t reg, uint16_t value) { WriteMorskFPGA(handle, reg, value); }

// Sends the same request as WriteRawFPGA with set 1, but with a 16-bit value and no result for the
// caller. The transport call takes the value before the register, the reverse of this signature.
void KAVGRIVBASE::WriteFPGA2(void *handle, uint16_t reg, uint16_t value) {
  uint8_t data = 0;
  vendTXD_Ex(handle, 0xBD, value, reg, &data, 1);
}

// A set above 1 is refused before anything is sent. Any transport result other than KAVRIN_SUCCESS
// is folded into KAVRIN_ERROR.
uint32_t KAVGRIVBASE::WriteRawFPGA(void *handle, uint8_t set, uint8_t reg, uint8_t value) {
  if (set > 1) return KAVRIN_ERROR;
  uint8_t data = 0;
  const uint8_t request = set == 0 ? 0xB9 : 0xBD;
  return vendTXD_Ex(handle, request, value, reg, &data, 1) == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// Only the low byte of the value travels, as the payload, so 0x1FF is sent as 0xFF. The value slot
// of the request carries the register's high byte instead: register 0x3012 sends 0x30 there and
// 0x3012 in the register slot. The transport's result is passed on unchanged.
uint32_t KAVGRIVBASE::WriteRawSensor(void *handle, uint16_t reg, uint16_t value) {
  uint8_t data = static_cast<uint8_t>(value & 0xFF);
  return vendTXD_Ex(handle, 0xB8, static_cast<uint16_t>(reg >> 8), reg, &data, 1);
}

// ---------------------------------------------------------------------------
// The extended window
// ---------------------------------------------------------------------------

void KAVGRIVBASE::WriteFPGA_Extend(void *handle, uint16_t index, uint8_t index_mask, uint32_t value,
                                   uint8_t value_mask) {
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | WriteFPGA_Extend | index = %d index_mask = %d value = %d value_mask = %d",
                    index, index_mask, value, value_mask);
  // Both strobes go to 0 first, so that neither is still set from an earlier access while the
  // index and value are only partly written.
  WriteFPGA(handle, fpga::kExtWriteStrobe, 0);
  WriteFPGA(handle, fpga::kExtReadStrobe, 0);
  // The highest set bit of a mask decides the byte count: 3 moves two bytes, 15 moves four, 0
  // moves none, and 4 moves three rather than one.
  WriteWindow(*this, handle, fpga::kExtIndexLow, index, MaskBytes(index_mask));
  WriteWindow(*this, handle, fpga::kExtValueLow, value, MaskBytes(value_mask));
  // The strobe may rise only once the index and value bytes are all in the window.
  WriteFPGA(handle, fpga::kExtWriteStrobe, fpga::kExtStrobe);
  WriteFPGA(handle, fpga::kExtWriteStrobe, 0);
}

uint32_t KAVGRIVBASE::ReadFPGA_Extend(void *handle, uint16_t index, uint8_t index_mask) {
  WriteFPGA(handle, fpga::kExtWriteStrobe, 0);
  WriteFPGA(handle, fpga::kExtReadStrobe, 0);
  WriteWindow(*this, handle, fpga::kExtIndexLow, index, MaskBytes(index_mask));
  WriteFPGA(handle, fpga::kExtReadStrobe, fpga::kExtStrobe);
  uint32_t result = 0;
  // Each step shifts the earlier bytes up, so the first register listed ends up most significant:
  // 0x01 followed by 0x03 gives 0x0103. The read strobe stays set until the last byte has been
  // fetched.
  for (fpga::Reg reg : fpga::kExtResult) result = (result << 8) | ReadMorskFPGA(handle, reg);
  WriteFPGA(handle, fpga::kExtReadStrobe, 0);
  return result;
}

// ---------------------------------------------------------------------------
// Named register groups
// ---------------------------------------------------------------------------

void KAVGRIVBASE::CMOSReset(void *handle) {
  // The pulse goes to 0 and rests at 1, the opposite of ClearDDRPulse.
  WriteFPGA(handle, fpga::kSensorReset, 0);
  QSleep(kResetPulseMs);
  WriteFPGA(handle, fpga::kSensorReset, 1);
}

void KAVGRIVBASE::ClearDDRPulse(void *handle) {
  WriteFPGA(handle, fpga::kDDRResetPulse, 1);
  QSleep(kResetPulseMs);
  WriteFPGA(handle, fpga::kDDRResetPulse, 0);
}

// The pause follows each of the three writes, the last included, so the call blocks for at least
// 60 ms.
void KAVGRIVBASE::ClearDDR(void *handle) {
  for (uint16_t v : {0, 1, 0}) {
    WriteFPGA(handle, fpga::kDDRClear, v);
    QSleep(kDDRClearStepMs);
  }
}

void KAVGRIVBASE::SetDDRFullSize(void *handle, uint32_t size) {
  WriteFPGA(handle, fpga::kDDRFullSizeTop, 0);
  WriteBytes(*this, handle, fpga::kDDRFullSize, size);
}

void KAVGRIVBASE::EnableDDR(void *handle) { WriteFPGA(handle, fpga::kDDREnable, 1); }
void KAVGRIVBASE::DisableDDR(void *handle) { WriteFPGA(handle, fpga::kDDREnable, 0); }
// Here 0 is the enabling value, unlike EnableDDR; SetIDLE likewise enters with 0 and ReleaseIDLE
// leaves with 1.
void KAVGRIVBASE::EnableReadFromDDR(void *handle) { WriteFPGA(handle, fpga::kReadFromDDR, 0); }
void KAVGRIVBASE::SetIDLE(void *handle) { WriteFPGA(handle, fpga::kIdle, 0); }
void KAVGRIVBASE::ReleaseIDLE(void *handle) { WriteFPGA(handle, fpga::kIdle, 1); }
void KAVGRIVBASE::EnableLock(void *handle) { WriteFPGA(handle, fpga::kFrameLock, 1); }
void KAVGRIVBASE::DisableLock(void *handle) { WriteFPGA(handle, fpga::kFrameLock, 0); }
void KAVGRIVBASE::SetLockFrames(void *handle, uint16_t frames) {
  WriteBytes(*this, handle, fpga::kLockFrames, frames);
}
void KAVGRIVBASE::IgnoreFrames(void *handle, uint8_t frames) { WriteFPGA(handle, fpga::kIgnoreFrames, frames); }
void KAVGRIVBASE::SetSleepStart(void *handle, uint16_t value) { WriteBytes(*this, handle, fpga::kSleepStart, value); }
void KAVGRIVBASE::SetSleepEnd(void *handle, uint16_t value) { WriteBytes(*this, handle, fpga::kSleepEnd, value); }
void KAVGRIVBASE::SetSleepFrames(void *handle, uint16_t frames) {
  WriteBytes(*this, handle, fpga::kSleepFrames, frames);
}
void KAVGRIVBASE::SpiPath(void *handle, uint8_t path) { WriteFPGA(handle, fpga::kSpiPath, path); }
void KAVGRIVBASE::SetPatchFramePosition(void *handle, uint8_t position) {
  WriteFPGA(handle, fpga::kPatchFramePosition, position);
}
void KAVGRIVBASE::SetPatchVPosition(void *handle, uint32_t position) {
  WriteBytes(*this, handle, fpga::kPatchVPosition, position);
}
void KAVGRIVBASE::SetVMAX(void *handle, uint32_t vmax) { WriteBytes(*this, handle, fpga::kVMAX, vmax); }
void KAVGRIVBASE::SetHMAX(void *handle, uint32_t hmax) { WriteBytes(*this, handle, fpga::kHMAX, hmax); }
void KAVGRIVBASE::AMPVControl(void *handle, uint8_t value) { WriteFPGA(handle, fpga::kAMPVControl, value); }

void KAVGRIVBASE::SetAMPVStartPosition(void *handle, uint32_t position) {
  WriteBytes(*this, handle, fpga::kAMPVStartHigh, position >> 16);
  // The position needs no mask here, because WriteBytes keeps only as many low bytes as the group
  // has registers.
  WriteBytes(*this, handle, fpga::kAMPVStartLow, position);
}

void KAVGRIVBASE::SetAMPVEndPosition(void *handle, uint32_t position) {
  WriteBytes(*this, handle, fpga::kAMPVEndHigh, position >> 16);
  WriteBytes(*this, handle, fpga::kAMPVEndLow, position);
}

// Sends only what differs from the last_ values and updates those even though `run` is const. They
// are recorded before the write, whose outcome is not reported, so they mean "sent", not
// "confirmed".
void KAVGRIVBASE::SendChangedPatchAndGlow(void *handle, const PatchAndGlow &run) {
  if (run.patch != run.last_patch) {
    run.last_patch = run.patch;
    SetPatchVPosition(handle, run.patch);
  }
  // Start and end go out as a pair: if only the end moves from 200 to 240, the unchanged start is
  // written again too.
  if (run.start != run.last_start || run.end != run.last_end) {
    run.last_start = run.start;
    run.last_end = run.end;
    SetAMPVStartPosition(handle, run.start);
    SetAMPVEndPosition(handle, run.end);
  }
  // The switch comes after the positions, so that a run turned on in this call already has its new
  // start and end.
  if (run.on != run.last_on) {
    run.last_on = run.on;
    AMPVControl(handle, run.on);
  }
}

void KAVGRIVBASE::SetFPGAOutputBits(void *handle, uint32_t bits) {
  // Any width other than 8 selects 1, be it 12, 16 or 0.
  WriteFPGA(handle, fpga::kOutputWidth, bits == 8 ? 0 : 1);
}

void KAVGRIVBASE::SetFPGACrop(void *handle, uint32_t first, uint32_t second) {
  WriteBytes(*this, handle, fpga::kCropSecond, second);
  WriteBytes(*this, handle, fpga::kCropFirst, first);
}

void KAVGRIVBASE::WriteFPGADigitalGain(void *handle, uint32_t gain) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|WriteFPGADigitalGain| WriteCMOSDigitalGain   %d", gain);
  // The gain is cut to 16 bits, so 65537 would be written as 1. The kDigitalGainLatch registers
  // get their 1 only after the gain is in place.
  WriteFPGA(handle, fpga::kDigitalGain, static_cast<uint16_t>(gain));
  for (fpga::Reg reg : fpga::kDigitalGainLatch) WriteFPGA(handle, reg, 1);
}
