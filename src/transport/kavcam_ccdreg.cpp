// KAVCAM: the register blocks of the older CCD cameras and of the Vemkor line, the
// Vemkor interrupt commands and the Vemkor exposure split.
//
// A CCD camera is programmed with one 64-byte block (request 0xB5) before every
// exposure. The same call works out how many bulk transfers the coming frame takes
// and the padding of its last one, which the synchronous frame read then uses.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavcam.h"

namespace {

constexpr uint8_t kRegisterBlock = 0xB5;
constexpr uint16_t kRegisterBlockBytes = 64;
constexpr uint32_t kDefaultPacketBytes = 1024;
constexpr uint32_t kNewFormPadding = 16;  // the new form's padding is counted in pixels, plus 16

struct RegBlock {
  uint8_t bytes[kRegisterBlockBytes] = {};
  void u16(int at, uint16_t v) {
    bytes[at] = MSB(v);
    bytes[at + 1] = LSB(v);
  }
};

// Packet count of a frame and the padding of its last packet, per block form.
struct Packets {
  uint32_t size, count, padding;
};

Packets CountPackets(const struct ccdreg &reg, uint32_t packet_size, bool new_form) {
  Packets p{};
  p.size = packet_size == 0 ? kDefaultPacketBytes : packet_size;
  // Two bytes a pixel, in 32 bits as the camera counts.
  const uint32_t m = (uint32_t{reg.LineSize} * reg.VericalSize + reg.ExtraPixels) * 2u;
  if (m % p.size == 0) {
    p.count = m / p.size;
    p.padding = new_form ? kNewFormPadding : 0;
  } else {
    p.count = m / p.size + 1;
    const uint32_t spare = p.count * p.size - m;
    p.padding = new_form ? spare / 2 + kNewFormPadding : spare;
  }
  return p;
}

// The block of both forms. The old form raises an exposure of 0 to 1 and carries the
// padding's high half in bytes 59-60.
RegBlock BuildCcdBlock(const struct ccdreg &reg, uint32_t padding, bool new_form) {
  RegBlock blk;
  uint8_t *b = blk.bytes;
  const uint32_t exptime = (!new_form && reg.Exptime < 1) ? 1 : reg.Exptime;
  b[0] = reg.Gain;
  b[1] = reg.Offset;
  b[2] = MSB2(exptime);
  b[3] = MSB1(exptime);
  b[4] = MSB0(exptime);
  b[5] = reg.HBIN;
  b[6] = reg.VBIN;
  blk.u16(7, reg.LineSize);
  blk.u16(9, reg.VericalSize);
  blk.u16(11, reg.SKIP_TOP);
  blk.u16(13, reg.SKIP_BOTTOM);
  blk.u16(15, reg.RegWord15);
  blk.u16(17, static_cast<uint16_t>(padding));
  blk.u16(19, reg.RegWord19);
  b[22] = reg.RegByte22;
  blk.u16(29, reg.RegWord29);
  b[32] = reg.RegByte32;
  b[33] = reg.Speed;
  b[35] = reg.RegByte35;
  b[36] = reg.RegByte36;
  b[37] = reg.RegByte37;
  b[38] = reg.RegByte38;
  b[42] = reg.RegByte42;
  b[46] = reg.RegByte46;
  blk.u16(47, reg.ExtraPixels);
  b[51] = reg.ShutterMode;
  b[52] = reg.RegByte52;
  b[53] = static_cast<uint8_t>(((reg.RegNibble53Hi & 0x0F) << 4) | (reg.RegNibble53Lo & 0x0F));
  b[57] = reg.RegByte57;
  b[58] = reg.RegByte58;
  if (!new_form) blk.u16(59, static_cast<uint16_t>(padding >> 16));
  b[63] = reg.RegByte63;
  return blk;
}

// Double to integer without leaving the target's range (NaN counts as 0).
template <class Int>
Int ClampTo(double v) {
  if (!(v > std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (!(v < static_cast<double>(std::numeric_limits<Int>::max()))) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Register blocks
// ---------------------------------------------------------------------------

uint32_t KAVCAM::sendRegisterKAVRINOld(void *handle, struct ccdreg reg, uint32_t packet_size, uint32_t *count,
                                       uint32_t *padding) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|sendRegisterKAVRINOld");
  const Packets p = CountPackets(reg, packet_size, false);
  if (count) *count = p.count;
  if (padding) *padding = p.padding;
  RegBlock blk = BuildCcdBlock(reg, p.padding, false);
  uint32_t ret = KAVRIN_ERROR;
  for (int i = 0; i < 3; ++i) ret = vendTXD(handle, kRegisterBlock, blk.bytes, kRegisterBlockBytes);
  return ret;
}

uint32_t KAVCAM::sendRegisterKAVRINNew(void *handle, struct ccdreg reg, uint32_t packet_size, uint32_t *count,
                                       uint32_t *padding) {
  const Packets p = CountPackets(reg, packet_size, true);
  if (count) *count = p.count;
  if (padding) *padding = p.padding;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|sendRegisterKAVRINNew|START|P_SIZE=%d Total_P=%d PatchNumber=%d", p.size,
                    p.count, p.padding);
  RegBlock blk = BuildCcdBlock(reg, p.padding, true);
  uint32_t ret = KAVRIN_ERROR;
  for (int i = 0; i < 2; ++i) ret = vendTXD(handle, kRegisterBlock, blk.bytes, kRegisterBlockBytes);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|sendRegisterKAVRINNew|END");
  return ret;
}

uint32_t KAVCAM::sendRegisterVemkor(void *handle, VEMREG reg) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|sendRegisterVemkor");
  RegBlock blk;
  uint8_t *b = blk.bytes;
  blk.u16(7, reg.RegWord7);
  blk.u16(17, reg.RegWord17);
  b[32] = reg.RegByte32;
  b[33] = reg.RegByte33;
  b[36] = reg.RegByte36;
  b[42] = reg.RegByte42;
  b[58] = reg.RegByte58;
  b[59] = reg.RegByte59;
  b[60] = reg.RegByte60;
  b[61] = reg.RegByte61;
  return vendTXD(handle, kRegisterBlock, blk.bytes, kRegisterBlockBytes);
}

// ---------------------------------------------------------------------------
// Vemkor interrupt commands
// ---------------------------------------------------------------------------

uint32_t KAVCAM::setDisableGuider_INT(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|setDisableGuider_INT");
  uint8_t cmd[] = {0xFD};
  return sendInterrupt(handle, sizeof cmd, cmd);
}

uint32_t KAVCAM::setVemkorDigitalGain_INT(void *handle, uint8_t gain) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|setVemkorDigitalGain_INT");
  uint8_t cmd[] = {0x06, gain};
  return sendInterrupt(handle, sizeof cmd, cmd);
}

uint32_t KAVCAM::setVemkorGain_INT(void *handle, uint16_t gain) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|setVemkorGain_INT");
  uint8_t cmd[] = {0x02, MSB(gain), LSB(gain)};
  return sendInterrupt(handle, sizeof cmd, cmd);
}

uint32_t KAVCAM::setVemkorExp_INT(void *handle, uint32_t exposure) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|setVemkorExp_INT");
  uint8_t cmd[] = {0x04, MSB2(exposure), MSB1(exposure), MSB0(exposure)};
  return sendInterrupt(handle, sizeof cmd, cmd);
}

uint32_t KAVCAM::setVemkorLiveExp_INT(void *handle, uint16_t exposure) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|setVemkorLiveExp_INT");
  uint8_t cmd[] = {0x05, MSB(exposure), LSB(exposure)};
  return sendInterrupt(handle, sizeof cmd, cmd);
}

// ---------------------------------------------------------------------------
// Exposure split
// ---------------------------------------------------------------------------

// Up to one frame time (lines x period + a) the exposure is counted in lines alone
// (coarse 0); above it, whole coarse units plus the lines of the rest.
void KAVCAM::getExpSetting(double t, uint32_t *coarse, int32_t *fine, double a, double b, double lines,
                           double period) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|getExpSetting");
  const double frame = lines * period + a;
  double c = 0;
  double f = 0;
  if (t <= frame) {
    f = std::trunc(lines - (t - a) / period);
  } else {
    const double base = b + lines * period;
    const double d = t - base;
    c = d > 0 ? std::trunc(d) + 1 : 1;
    f = std::trunc((t - c - base) / -period);
  }
  // At most the lines of a frame, and never below 0.
  f = std::fmin(f, std::trunc(lines));
  if (!(f >= 0)) f = 0;
  if (coarse) *coarse = ClampTo<uint32_t>(c);
  if (fine) *fine = ClampTo<int32_t>(f);
}
