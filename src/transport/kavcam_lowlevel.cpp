// KAVCAM: the low-level command set and register access of the USB3 and PCIe
// generations. Each command is one vendor request or interrupt transfer of the USB
// link (kavcam.cpp), so two commands of different threads never mix their bytes.
#include <cstring>

#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavcam.h"

namespace {

// The vendor request that carries the A0 to B1 command blocks. The camera tells those commands
// apart by byte 0 of the block, while status, flash and register access use request codes of their
// own.
constexpr uint8_t kCommandBlock = 0xD1;
constexpr uint16_t kBlockBytes = 16;
// The extended gain command fills bytes 0 to 16, one more than a 16-byte block holds, so it needs
// this size.
constexpr uint16_t kWideBlockBytes = 32;  // the extended gain command
constexpr uint16_t kPageBytes = 64;       // status, debug data, data blocks and flash pages
constexpr uint16_t kExposeModeProduct = 0xC601;
constexpr uint32_t kFlashWriteWaitMs = 1000;
constexpr uint32_t kFlashEraseWaitMs = 500;

// A command block: code in byte 0, values most significant byte first, the rest 0.
struct Block {
  // Sized for the wide block and zeroed, so one type serves both lengths and bytes that no setter
  // touches go out as 0. The setters do not check `at`: a value must end within these 32 bytes, so
  // u32 can start at 28 at the latest.
  uint8_t bytes[kWideBlockBytes] = {};
  explicit Block(uint8_t code) { bytes[0] = code; }
  // Each setter returns the block itself, so a whole command can be built in one expression.
  Block &u8(int at, uint8_t v) {
    bytes[at] = v;
    return *this;
  }
  Block &u16(int at, uint16_t v) {
    bytes[at] = MSB(v);
    bytes[at + 1] = LSB(v);
    return *this;
  }
  // Most significant byte first: u32(1, 20000) stores 0x00004E20 as 00 00 4E 20 in bytes 1 to 4.
  Block &u32(int at, uint32_t v) {
    bytes[at] = MSB3(v);
    bytes[at + 1] = MSB2(v);
    bytes[at + 2] = MSB1(v);
    bytes[at + 3] = MSB0(v);
    return *this;
  }
};

// Sends a command block; with a label, logs "KAVRIN|KAVCAM|<label><answer>".
uint32_t Command(KAVCAM &cam, void *handle, Block blk, const char *label, uint16_t size = kBlockBytes) {
  // `blk` is this function's own copy, so a caller can still log its block afterwards. `size` must
  // not exceed the 32 bytes of the block. The transfer's answer is returned unchanged, with or
  // without a label.
  uint32_t ret = cam.vendTXD(handle, kCommandBlock, blk.bytes, size);
  if (label) OutputDebugPrintf(4, "KAVRIN|KAVCAM|%s%d", label, ret);
  return ret;
}

// The configuration page erase: FPGA register, value; in this order.
constexpr struct {
  // Register 119 brackets the pulse on 116: it is set first, 116 goes to 1 and back to 0, then 119
  // is cleared. The values before that have to be in place when the pulse comes, so entries can't
  // be sorted or merged.
  uint16_t reg, value;
} kFlashErase[] = {{110, 255}, {105, 1}, {106, 255}, {107, 0}, {108, 0}, {119, 1}, {116, 1}, {116, 0}, {119, 0}};

// The cast to int16_t restores the sign: FF 38 becomes 0xFF38, which is -200 and not 65336.
int16_t Signed16(const uint8_t *p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
uint16_t Unsigned16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Unsigned32(const uint8_t *p) {
  // Each byte is widened before its shift, because a plain uint8_t is promoted to int and a first
  // byte of 0x80 or more would be shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// ---------------------------------------------------------------------------
// Command blocks
// ---------------------------------------------------------------------------

uint32_t KAVCAM::LowLevelA0(void *handle, uint8_t mode, uint16_t a, uint16_t b, uint8_t c) {
  Block blk = Block(0xA0).u8(1, mode).u16(2, a).u16(4, b).u8(6, c);
  uint32_t ret = Command(*this, handle, blk, "LowLevelA0|ret ");
  const uint8_t *x = blk.bytes;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|LowLevelA0|ret   0=%x  1=%x  2=%x 3=%x 4=%x 5=%x 6=%x", x[0], x[1], x[2], x[3],
                    x[4], x[5], x[6]);
  return ret;
}

uint32_t KAVCAM::LowLevelA1(void *handle, uint8_t speed) {
  return Command(*this, handle, Block(0xA1).u8(1, speed), "LowLevelA1|ret ");
}

uint32_t KAVCAM::LowLevelA2(void *handle, uint8_t mode, uint16_t xsize, uint16_t xstart, uint16_t ysize,
                            uint16_t ystart) {
  // The window is remembered before the command goes out, so these fields hold the requested size
  // and start even when the transfer fails.
  hardX = xsize;
  hardXMargin = xstart;
  hardY = ysize;
  hardYMargin = ystart;
  // Size comes before start for each axis, two bytes each: an xsize of 3000 (0x0BB8) puts 0B in
  // byte 2 and B8 in byte 3.
  Block blk = Block(0xA2).u8(1, mode).u16(2, xsize).u16(4, xstart).u16(6, ysize).u16(8, ystart);
  uint32_t ret = Command(*this, handle, blk, nullptr);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|LowLevelA2 Resolution|roixstart %d roixsize %d roiystart %d roiysize %dret %d",
                    xstart, xsize, ystart, ysize, ret);
  return ret;
}

uint32_t KAVCAM::LowLevelA3(void *handle, uint32_t exposure) {
  Block blk = Block(0xA3).u32(1, exposure);
  // One camera takes its expose mode along with the exposure.
  const uint32_t index = kavrin_handle2index(handle);
  // The index is tested first because a handle without a slot would read past cydev. Byte 5
  // becomes 0 or 1 whatever nonzero value the mode has; for other products it stays 0.
  if (index < KAVRIN_DEVICE_SLOTS && cydev[index].pid == kExposeModeProduct) blk.u8(5, kavnen_expose_mode != 0);
  return Command(*this, handle, blk, "LowLevelA3 ExposeTime|ret ");
}

uint32_t KAVCAM::LowLevelA4(void *handle, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5,
                            uint16_t g6) {
  // Six 16-bit values fill bytes 1 to 12, which still fits the 16-byte block.
  Block blk = Block(0xA4).u16(1, g1).u16(3, g2).u16(5, g3).u16(7, g4).u16(9, g5).u16(11, g6);
  return Command(*this, handle, blk, "LowLevelA4 Gain |ret ");
}

uint32_t KAVCAM::LowLevelA4_EX(void *handle, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5,
                               uint16_t g6, uint16_t g7, uint16_t g8) {
  // Same code 0xA4 as the six-value form, with g7 in bytes 13 and 14 and g8 in 15 and 16. The last
  // byte of g8 lies outside a 16-byte block, so the wide size must be passed along.
  Block blk = Block(0xA4).u16(1, g1).u16(3, g2).u16(5, g3).u16(7, g4).u16(9, g5).u16(11, g6).u16(13, g7).u16(15, g8);
  return Command(*this, handle, blk, "LowLevelA4_EX Gain |ret ", kWideBlockBytes);
}

uint32_t KAVCAM::LowLevelA5(void *handle, uint8_t traffic) {
  return Command(*this, handle, Block(0xA5).u8(1, traffic), "LowLevelA5|ret ");
}

uint32_t KAVCAM::LowLevelA6(void *handle, uint8_t start) {
  return Command(*this, handle, Block(0xA6).u8(1, start), "LowLevelA6 exp_single|ret ");
}

uint32_t KAVCAM::LowLevelA7(void *handle, uint8_t bits) {
  return Command(*this, handle, Block(0xA7).u8(1, bits), "LowLevelA7 Bit |ret ");
}

uint32_t KAVCAM::LowLevelA8(void *handle, uint16_t o1, uint16_t o2, uint16_t o3, uint16_t o4, uint16_t o5,
                            uint16_t o6) {
  Block blk = Block(0xA8).u16(1, o1).u16(3, o2).u16(5, o3).u16(7, o4).u16(9, o5).u16(11, o6);
  return Command(*this, handle, blk, "LowLevelA8 OffSet  ret ");
}

uint32_t KAVCAM::LowLevelA9(void *handle, uint8_t on, uint32_t value) {
  // The 32-bit value follows the switch byte directly and takes bytes 2 to 5.
  return Command(*this, handle, Block(0xA9).u8(1, on).u32(2, value), "LowLevelA9 DDR|ret ");
}

uint32_t KAVCAM::LowLevelAB(void *handle, uint8_t value) {
  return Command(*this, handle, Block(0xAB).u8(1, value), nullptr);
}

uint32_t KAVCAM::LowLevelAC(void *handle, uint8_t a, uint8_t b, uint8_t c) {
  // `c` goes to byte 6, not 3; bytes 3 to 5 stay 0. LowLevelAC_VX sends the same command code with
  // bytes 1 to 8 all set by the caller.
  return Command(*this, handle, Block(0xAC).u8(1, a).u8(2, b).u8(6, c), "LowLevelAC|ret ");
}

uint32_t KAVCAM::LowLevelAC_VX(void *handle, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
                               uint8_t b7, uint8_t b8) {
  Block blk = Block(0xAC).u8(1, b1).u8(2, b2).u8(3, b3).u8(4, b4).u8(5, b5).u8(6, b6).u8(7, b7).u8(8, b8);
  return Command(*this, handle, blk, nullptr);
}

uint32_t KAVCAM::LowLevelAD(void *handle, uint8_t value) {
  (void)handle;
  (void)value;
  // Nothing is sent for this command, so success here says nothing about the link or the camera.
  return KAVRIN_SUCCESS;
}

uint32_t KAVCAM::LowLevelAE(void *handle, uint8_t value) {
  return Command(*this, handle, Block(0xAE).u8(1, value), "LowLevelAE CyclePump|ret ");
}

uint32_t KAVCAM::LowLevelB0(void *handle, uint8_t value) {
  return Command(*this, handle, Block(0xB0).u8(1, value), nullptr);
}

uint32_t KAVCAM::LowLevelB1(void *handle, uint8_t value, uint32_t p, uint32_t q) {
  // `p` takes bytes 2 to 5 and `q` bytes 6 to 9, both most significant byte first.
  return Command(*this, handle, Block(0xB1).u8(1, value).u32(2, p).u32(6, q), nullptr);
}

// ---------------------------------------------------------------------------
// Fixed 64-byte requests and the flash page
// ---------------------------------------------------------------------------

uint32_t KAVCAM::LowLevelGetStatus(void *handle, lowlevelstatus status) {
  uint8_t b[kPageBytes] = {};
  uint32_t ret = vendRXD_Ex(handle, 0xD2, 0, 0, b, kPageBytes);
  status.Byte0 = b[0];
  status.Long1 = Unsigned32(b + 1);
  status.Long5 = Unsigned32(b + 5);
  memcpy(status.Bytes9, b + 9, sizeof status.Bytes9);
  status.Temp13 = Signed16(b + 13) / 10.0;
  status.Temp15 = Signed16(b + 15) / 10.0;
  status.Byte17 = b[17];
  status.Byte18 = b[18];
  status.Value19 = (uint32_t{b[19]} << 16) | (uint32_t{b[20]} << 8) | b[21];
  status.Word22 = Unsigned16(b + 22);
  status.Word24 = Unsigned16(b + 24);
  status.Word28 = Unsigned16(b + 28);
  status.Word30 = Unsigned16(b + 30);
  status.Byte32 = b[32];
  status.Byte33 = b[33];
  memcpy(status.Bytes38, b + 38, sizeof status.Bytes38);
  status.Byte46 = b[46];
  status.Byte47 = b[47];
  memcpy(status.Bytes48, b + 48, sizeof status.Bytes48);
  return ret;
}

// `buf` must have room for 64 bytes. In test mode it is dumped as 8 lines of 8 whatever the read
// answered, so look at the return value before relying on the dump.
uint32_t KAVCAM::LowLevelGetDebugData(void *handle, uint8_t *buf) {
  uint32_t ret = vendRXD_Ex(handle, 0xD3, 0, 0, buf, kPageBytes);
  if (is_test_sdk) DebugBufferInLine8(buf, kPageBytes / 8);
  return ret;
}

uint32_t KAVCAM::LowLevelGetDataD5(void *handle, uint16_t index, uint8_t *buf) {
  return vendRXD_Ex(handle, 0xD5, 0, index, buf, kPageBytes);
}

uint32_t KAVCAM::LowLevelGetDataD6(void *handle, uint16_t index, uint8_t *data) {
  // Unlike LowLevelGetDataD5, this sends: the 64 bytes of `data` go to the camera, so the caller
  // must fill them before the call.
  return vendTXD_Ex(handle, 0xD6, 0, index, data, kPageBytes);
}

uint32_t KAVCAM::LowLevelE4GetFlash(void *handle, uint8_t *buf, uint16_t page) {
  // This call leaves the buffer as it is. The dump that follows shows what the caller passed in,
  // so in test mode `buf` needs 64 readable bytes even before the read.
  WriteFlashConfigBuffCode(buf);
  if (is_test_sdk) {
    OutputDebugPrintf(4, "KAVRIN|read from <<");
    DebugBufferInLine8(buf, kPageBytes / 8);
  }
  uint32_t ret = vendRXD_Ex(handle, 0xE4, 64, page, buf, kPageBytes);
  if (is_test_sdk) {
    OutputDebugPrintf(4, "KAVRIN|read end");
    DebugBufferInLine8(buf, kPageBytes / 8);
  }
  return ret;
}

// The page is written, but its check is not implemented: the answer is always the
// check's error, whatever the write answered.
uint32_t KAVCAM::LowLevelE5SetFlash(void *handle, uint8_t *data, uint16_t page) {
  if (is_test_sdk) {
    OutputDebugPrintf(4, "KAVRIN|write to >>");
    DebugBufferInLine8(data, kPageBytes / 8);
  }
  vendTXD_Ex(handle, 0xE5, 0, page, data, kPageBytes);
  QSleep(kFlashWriteWaitMs);  // the flash takes its time; the USB link is free meanwhile
  if (is_test_sdk) OutputDebugPrintf(4, "KAVRIN|write end");
  return CheckFlashConfigBuffCode(data);
}

void KAVCAM::WriteFlashConfigBuffCode(uint8_t *buf) { (void)buf; }

uint32_t KAVCAM::CheckFlashConfigBuffCode(uint8_t *buf) {
  (void)buf;
  LogLastError("kavcam.cpp", __func__, "function not implemented");
  return KAVRIN_ERROR;
}

void KAVCAM::EraseConfigBuffInFlash(void *handle) {
  // Goes through the table front to back, one request per entry. WriteMorskFPGA returns nothing,
  // so the sequence runs to its end even if a write fails.
  for (const auto &w : kFlashErase) WriteMorskFPGA(handle, w.reg, w.value);
  QSleep(kFlashEraseWaitMs);
}

// ---------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------

void KAVCAM::WriteMorskFPGA(void *handle, uint16_t reg, uint16_t value) {
  // The value travels in the request itself, next to the register number; the single data byte is
  // only a zero filler.
  uint8_t data = 0;
  vendTXD_Ex(handle, 0xB9, value, reg, &data, 1);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|WriteMorskFPGA|END");
}

void KAVCAM::WriteMorskCMOS(void *handle, uint16_t reg, uint16_t value) {
  // Here the value travels as the data byte, so only its low 8 bits reach the register: 0x0123
  // writes 0x23.
  uint8_t data = LSB(value);
  vendTXD_Ex(handle, 0xB8, 0x81, reg, &data, 1);
}

uint8_t KAVCAM::ReadMorskFPGA(void *handle, uint16_t reg, bool *ok) {
  uint8_t data = 0;
  // A failed read returns 0, which is also a possible register value. Callers that must tell the
  // two apart pass `ok`; the others may pass null.
  const bool read = vendRXD_Ex(handle, 0xBC, 0, reg, &data, 1) == KAVRIN_SUCCESS;
  if (ok != nullptr) *ok = read;
  return read ? data : 0;
}

uint8_t KAVCAM::ReadMAX10FPGA(void *handle, uint16_t reg, bool *ok) {
  uint8_t data = 0;
  // Same request as ReadMorskFPGA, with 1 in place of 0 ahead of the register number to select the
  // other target.
  const bool read = vendRXD_Ex(handle, 0xBC, 1, reg, &data, 1) == KAVRIN_SUCCESS;
  if (ok != nullptr) *ok = read;
  return read ? data : 0;
}

uint32_t KAVCAM::I2CTwoWrite(void *handle, uint16_t reg, uint16_t value) {
  uint8_t data[2] = {MSB(value), LSB(value)};
  return vendTXD_Ex(handle, 0xBB, 0, reg, data, 2);
}

uint32_t KAVCAM::I2CTwoRead(void *handle, uint16_t reg) {
  uint8_t data[2] = {};
  uint32_t ret = vendRXD_Ex(handle, 0xB7, 0, reg, data, 2);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|I2CTwoRead| success=[%d] -> value[%x][%x]", ret, data[0], data[1]);
  // One return value carries both outcomes: after a good read it is the register, so 12 34 (hex)
  // gives 0x1234 or 4660, and after a failed one it is the transfer's error code.
  return ret == KAVRIN_SUCCESS ? uint32_t{data[0]} * 256 + data[1] : ret;
}

// ---------------------------------------------------------------------------
// Interrupt endpoint commands
// ---------------------------------------------------------------------------

uint32_t KAVCAM::sendInterrupt(void *handle, uint8_t length, uint8_t *data) {
  return iTXD_Ex(handle, data, length, intoutep);
}

uint32_t KAVCAM::getFromInterrupt(void *handle, uint8_t length, uint8_t *buf) {
  return iRXD_Ex(handle, buf, length, static_cast<uint8_t>(intinep));
}

uint32_t KAVCAM::setLUMAVFromInterrupt(void *handle, uint8_t pwm, uint8_t fan) {
  // Byte 2 repeats both settings as switches: bit 7 is set for any nonzero pwm, bit 0 for any
  // nonzero fan. A pwm of 128 with the fan on sends 01 80 81.
  uint8_t cmd[3] = {1, pwm, static_cast<uint8_t>((pwm != 0 ? 0x80 : 0) | (fan != 0 ? 0x01 : 0))};
  return sendInterrupt(handle, sizeof cmd, cmd);
}

uint16_t KAVCAM::getLUMAVFromInterrupt(void *handle) {
  uint8_t buf[kPageBytes] = {};
  // The status read never runs past the buffer, whatever length the class set.
  const uint8_t length = static_cast<uint8_t>(intreadlength);
  // A failed read returns 0, the same as a true reading of 0.
  if (getFromInterrupt(handle, length < sizeof buf ? length : sizeof buf, buf) != KAVRIN_SUCCESS) return 0;
  return Unsigned16(buf + 1);
}

double KAVCAM::GetCCDTemp(void *handle) {
  // The 16 bits are a signed number, so 0xFC18 means -1000. The next line scales it by 1.024 to
  // -1024 mV. A reading of 0, also the result of a failed read, ends as about 24 degrees.
  const int16_t reading = static_cast<int16_t>(getLUMAVFromInterrupt(handle));
  // The product goes through int32_t because a large reading times 1.024 can exceed 16 bits, and
  // converting such a double straight to int16_t is undefined.
  const int16_t mv = static_cast<int16_t>(static_cast<int32_t>(reading * 1.024));
  return mVToDegree(mv);
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

void KAVCAM::SetImageDataMargin(int32_t left, int32_t top, int32_t bottom, int32_t right) {
  DarkLeft = left;
  DarkTop = top;
  DarkBottom = bottom;
  DarkRight = right;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|SetImageDataMargin|[%d]  [%d]  [%d]  [%d]", left, top, bottom, right);
}

void KAVCAM::DebugBufferInLine8(const uint8_t *buf, int32_t lines) {
  // A null buffer is skipped; otherwise 8 * `lines` bytes must be readable. Zero or negative
  // `lines` logs nothing.
  if (buf == nullptr) return;
  for (int32_t i = 0; i < lines; ++i) {
    const uint8_t *b = buf + 8 * static_cast<size_t>(i);
    OutputDebugPrintf(4, "KAVRIN|DebugBufferInLine8| %02x %02x %02x %02x %02x %02x %02x %02x    %c%c%c%c%c%c%c%c ", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
  }
}
