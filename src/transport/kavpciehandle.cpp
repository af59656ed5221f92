// One camera behind a PCIe fibre card: command packets on its channel pair.
#include "transport/kavpciehandle.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kavdevice.h"
#include "core/kavhelpers.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/kavcam.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciepacket.h"
#include "transport/pciedataprocess.h"

using namespace kavpcie;

namespace {

constexpr int kRefused = -1;  // KAVRIN_ERROR where the result is an int

// Three parts fill these 112 bytes: the head in 0..15, the body in 16..95 and a closing group in
// 96..111, whose last four bytes hold the check word. The card takes lengths in 32-bit words, here
// 28.
constexpr size_t kVendBytes = 112;
constexpr int kVendWords = kVendBytes / 4;
constexpr size_t kVendBodyAt = 16;  // the reply body: bytes 16..95
// Request data starts here and may run to byte 95: 24 + 72 = 96, which is where kVendMaxData comes
// from.
constexpr size_t kVendDataAt = 24;
constexpr int kVendCheckedGroups = 6;  // the reply check covers bytes 0..95
constexpr unsigned long kVendSendTimeoutMs = 10000;
constexpr unsigned long kVendRecvTimeoutMs = 1000;
// Low-level commands whose reply takes longer: the first data byte chooses the wait.
constexpr uint8_t kLongCommand = 0xA0;
constexpr unsigned long kLongCommandTimeoutMs = 10000;
constexpr uint8_t kMediumCommand = 0xA6;
constexpr unsigned long kMediumCommandTimeoutMs = 2000;

// Head, 16 bytes of register content and a closing group, 16 bytes each; a packet sent whole
// counts 12 words.
constexpr size_t kRegisterPacketBytes = 48;
constexpr int kRegisterPacketWords = kRegisterPacketBytes / 4;
constexpr unsigned long kRegisterBlockTimeoutMs = 25000;
constexpr unsigned long kRegister1TimeoutMs = 1000;
constexpr unsigned long kInitPacketTimeoutMs = 1000;
constexpr unsigned long kCardRegisterTimeoutMs = 25000;
constexpr unsigned long kCardBlockTimeoutMs = 2000;

// Register-1 registers: a write carries one of these, as the pair (register, value) at
// byte 16 + 2 (register - 10). Register 14 frames every command; register 10 written 1,
// then 0 resets the camera's frame memory.
constexpr uint8_t kFirstRegister1 = 10;
constexpr uint8_t kLastRegister1 = 15;
constexpr uint8_t kFrameMemoryRegister = 10;
constexpr uint8_t kCommandRegister = 14;
constexpr uint8_t kUserImageRegister = 5;  // 1: switch to the user FPGA image

// Identification reads.
constexpr uint8_t kRequestEeprom = 0xD5;
constexpr uint8_t kRequestStatus = 0xD2;
constexpr uint8_t kRequestFirmware = 0xC2;
constexpr uint8_t kRequestFpgaRegister = 0xB9;
constexpr uint16_t kIndexCameraId = 9;
constexpr uint16_t kIndexVidPid = 4;
constexpr uint16_t kIndexName = 3;
constexpr size_t kModeByte = 46;
constexpr uint32_t kIdentTimeoutMs = 1000;

// Memory upload.
constexpr size_t kUploadExtra = 2080;  // head and trailing zeros around the data
constexpr size_t kUploadPiece = 8192;
constexpr unsigned long kUploadTimeoutMs = 25000;
constexpr uint64_t kUploadSettleMs = 150;
constexpr uint64_t kUserImageSettleMs = 1000;

// Refuses a call: stores the text as last error and writes the error line.
void Refuse(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Text that does not fit in 160 bytes, terminator included, is cut. The function answers nothing,
// so each caller returns its own error value afterwards.
void Refuse(const char *function, const char *format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogLastError(__FILE_NAME__, function, text);
}

}  // namespace

KAVPCIEHANDLE::KAVPCIEHANDLE() = default;

// Frees nothing: the card belongs to others, and the ring is deleted by DeletePcieHandle. Deleting
// a handle directly would leave its ring behind.
KAVPCIEHANDLE::~KAVPCIEHANDLE() { OutputDebugPrintf(4, "KAVRIN|PCIE|~KAVPCIEHANDLE()"); }

// The counters are not members of the handle, so this clears them for whoever else counts in them,
// not just for this camera.
void KAVPCIEHANDLE::RstCMDCounter() {
  pcie_ddr_pu_counter = 0;
  pcie_ddr_pd_counter = 0;
  pcie_ddr_0A_counter = 0;
  pcie_ddr_r1_counter = 0;
}

int KAVPCIEHANDLE::ReadData(char *dst) {
  memcpy(dst, ctrl_data, sizeof ctrl_data);
  return 1;
}

int KAVPCIEHANDLE::ReadCtrl(char *dst) { return ReadData(dst); }

int KAVPCIEHANDLE::WriteCtrl(char *) { return 1; }

void KAVPCIEHANDLE::FormatPCIECommHead(uint8_t *buffer, uint32_t kind, uint32_t groups, uint32_t word0) {
  PutHead(buffer, word0, groups, kind, kCameraMagic);
}

void KAVPCIEHANDLE::FormatPCIECommBody(uint8_t *buffer, uint8_t request, const uint8_t *data, uint32_t length) {
  // Laid out as the body of a vendor command (whose packet offsets less the head are these).
  uint8_t body[kVendReply] = {};
  // Null data counts as length 0 and longer data is cut to 72 bytes, so the copy below stays
  // inside the 80-byte body.
  const size_t taken = data != nullptr ? std::min<size_t>(length, kVendMaxData) : 0;
  body[1] = request;
  PutLE16(body + (kVendDataAt - kHeadBytes) - 2, static_cast<uint16_t>(taken));
  if (taken > 0) memcpy(body + (kVendDataAt - kHeadBytes), data, taken);
  // Within a group, byte i moves to 15 - i. The request goes from byte 1 to 14, the length from
  // 6..7 to 9..8 (low byte at 9), and the first data byte from 8 to 7. Exchange does not use this
  // layout: it fills its packet in straight order.
  for (size_t group = 0; group < kVendReply; group += kGroup) std::reverse(body + group, body + group + kGroup);
  memcpy(buffer, body, sizeof body);
}

void KAVPCIEHANDLE::FormatPCIECommCRC32(uint8_t *buffer, uint32_t word) { PutCheckGroup(buffer, word); }

// ---- Vendor commands ----------------------------------------------------------------

uint32_t KAVPCIEHANDLE::VendCommand(uint8_t request, uint16_t index, uint16_t value, uint16_t length,
                                    const uint8_t *data, uint8_t *reply, uint32_t) {
  // The first flag lets the first data byte choose the receive wait, the second turns on the
  // comparison of the reply's check word.
  return Exchange("VendCommand", kKindVendor, true, true, request, index, value, length, data, reply);
}

uint32_t KAVPCIEHANDLE::VendCommand_NIOS_Read(uint8_t request, uint16_t index, uint16_t value, uint16_t length,
                                              const uint8_t *data, uint8_t *reply, uint32_t) {
  OutputDebugPrintf(4,
                    "KAVRIN|PCIE|VendCommand_NIOS_Read|Error : You should not use this anymore, PCIE_NIOS_READ_C is "
                    "work the same as PCIE_NIOS_WRITE_C");
  return Exchange("VendCommand_NIOS_Read", kKindVendorNios, false, false, request, index, value, length, data, reply);
}

// The exchange of both vendor-command forms; `name` is the form's name in the log lines.
uint32_t KAVPCIEHANDLE::Exchange(const char *name, uint32_t kind, bool timeout_by_command, bool check_reply,
                                 uint8_t request, uint16_t index, uint16_t value, uint16_t length,
                                 const uint8_t *data, uint8_t *reply) {
  // The data must end by byte 95, where the checked part of the packet ends.
  if (length > kVendMaxData) {
    Refuse(name, "vendor command data of %d bytes, more than %d", length, static_cast<int>(kVendMaxData));
    return KAVRIN_ERROR;
  }
  // Null data is fine for a command without data, but the reply buffer is needed in any case,
  // because 80 bytes are copied into it at the end whatever the card answered.
  if ((length > 0 && data == nullptr) || reply == nullptr) {
    Refuse(name, "vendor command without its data or reply buffer");
    return KAVRIN_ERROR;
  }

  // Held from the first register write to the last, so no other exchange that takes this mutex can
  // slip between a request and its reply. Refused arguments have already returned by now and never
  // wait for it.
  std::lock_guard lock(trans_mutex);
  OutputDebugPrintf(4, "KAVRIN|PCIE|%s|req 0x%x index 0x%x value 0x%x sendbuffer length %d", name, request, index,
                    value, length);
  // Register 14 goes through 2, 0, 1 and stays at 1 for the whole exchange; the write of 0 at the
  // end closes it. WriteCameraRegister1 takes no lock, so calling it with the mutex held is fine.
  WriteCameraRegister1(kCommandRegister, 2);
  WriteCameraRegister1(kCommandRegister, 0);
  WriteCameraRegister1(kCommandRegister, 1);

  uint8_t packet[kVendBytes] = {};
  // The sequence number advances under the mutex, also for a command whose send then fails, so a
  // number is not used again for a retry.
  FormatPCIECommHead(packet, kind, kVendBytes / kGroup, ++cmd_seq);
  packet[17] = request;
  // On the wire the value comes before the index, the reverse of the parameter order: value in
  // 18..19, index in 20..21, length in 22..23.
  PutLE16(packet + 18, value);
  PutLE16(packet + 20, index);
  PutLE16(packet + 22, length);
  if (length > 0) memcpy(packet + kVendDataAt, data, length);
  // The closing group goes in last, once the bytes before it are final; a field changed after this
  // point would no longer match it.
  PutSumGroup(packet, kVendBytes);
  // A failed send is logged and the exchange carries on, so the receive is still tried and
  // register 14 is still cleared at the end.
  int sent = card->Send(ctrl_ch, packet, kVendWords, 0, 1, kVendSendTimeoutMs);
  if (sent == 0) OutputDebugPrintf(4, "KAVRIN|PCIE|%s  |pcie_ret Send Error = %d", name, sent);
  OutputDebugPrintf(4, "KAVRIN|PCIE|%s|Send|channel %d lenth(word) %d ret %d", name, ctrl_ch, kVendWords, sent);

  unsigned long timeout_ms = kVendRecvTimeoutMs;
  if (timeout_by_command) {
    // Read from the packet rather than from `data`, which may be null. Without data this byte is 0
    // from the initialisation and the 1000 ms wait stays.
    uint8_t command = packet[kVendDataAt];
    if (command == kLongCommand || command == kMediumCommand) {
      timeout_ms = command == kLongCommand ? kLongCommandTimeoutMs : kMediumCommandTimeoutMs;
      OutputDebugPrintf(4, "KAVRIN|PCIE|%s|Recv| warning----timeout %2x", name, command);
    }
  }
  // Starts as zeros, so whatever the receive does not fill reaches the caller as 0 and not as
  // leftover stack content.
  uint8_t answer[kVendBytes] = {};
  int received = card->Recv(ctrl_ch, answer, kVendWords, timeout_ms);

  uint32_t check_received = LE32(answer + 108);
  if (check_reply) {
    // Computed over six groups, 6 x 16 = 96 bytes, and compared with the little-endian word in
    // bytes 108..111. A mismatch produces a full dump of the reply but changes neither the result
    // nor what is copied out.
    uint32_t check = do_crc_table_pcie(answer, kVendCheckedGroups);
    if (check != check_received) {
      OutputDebugPrintf(4, "KAVRIN|PCIE|%s|pcie_ret Rec = %d ", name, received);
      OutputDebugPrintf(4, "KAVRIN|PCIE|%s|pcie_ret Rec = %x  %x  %x  %x ", name, answer[111], answer[110],
                        answer[109], answer[108]);
      OutputDebugPrintf(4, "KAVRIN|PCIE|%s|pcie_ret Rec =crc y      [%x]    [%x] ", name, check, check_received);
      OutputDebugPrintf(4, "KAVRIN|PCIE|%s|pcie_ret crc Error      [%x]    [%x] ", name, check, check_received);
      for (uint8_t byte : answer) OutputDebugPrintf(4, "KAVRIN|PCIE|%s|0x%x", name, byte);
    }
  }
  if (received == 0) OutputDebugPrintf(4, "KAVRIN|PCIE|%s  |pcie_ret Rec Error = %d", name, received);
  OutputDebugPrintf(4, "KAVRIN|PCIE|%s|Recv|channel %d lenth(word) %d ret %d", name, ctrl_ch, kVendWords, received);

  // Always copies the full 80 bytes, so the caller's buffer must have that room even when it
  // expects a short answer.
  memcpy(reply, answer + kVendBodyAt, kVendReply);
  // For the log only. The stored word is read big-endian here, unlike in the check above, so the
  // two numbers in this line do not tell whether the check passed.
  OutputDebugPrintf(4, "KAVRIN|PCIE|%s|CRC|send 0x%x recv 0x%x ", name, crc32_add(answer, 96), BE32(answer + 108));
  OutputDebugPrintf(4, "KAVRIN|PCIE|%s|sequence number %x recv %x", name, cmd_seq, LE32(answer));
  OutputDebugPrintf(4, "KAVRIN|PCIE|%s|retSend %d retRecv %d", name, sent, received);
  // Ends the phase that the 2, 0, 1 writes opened, still under the mutex, so the next exchange
  // finds register 14 at 0.
  WriteCameraRegister1(kCommandRegister, 0);
  return 0;
}

// ---- Camera registers ------------------------------------------------------------------

int KAVPCIEHANDLE::SendRegisterPacket(int channel, const uint8_t *packet, unsigned long timeout_ms) {
  // Sends a fixed 12 words, so `packet` must point to 48 complete bytes.
  return card->Send(channel, packet, kRegisterPacketWords, 0, 1, timeout_ms);
}

int KAVPCIEHANDLE::WriteCameraRegister(uint8_t reg, uint8_t value) {
  if (reg >= kRegisters) {
    Refuse(__func__, "camera register %d out of range 0..%d", reg, kRegisters - 1);
    return kRefused;
  }
  // The shadow changes before the send and keeps the value even if the send fails; the next block
  // write then carries it along. Since the block holds 16 registers, one write also repeats the
  // other 15 from the shadow.
  reg_shadow[reg] = value;
  if (reg == kUserImageRegister) {
    OutputDebugPrintf(4, "KAVRIN|PCIE|SwitchToUserFPGAIMG| try switch to user image");
    // Both registers travel in the same packet: after WriteCameraRegister(5, 1), byte 16 is 1 and
    // byte 21 is 1. This happens for any value written to register 5, and register 0 stays 1 until
    // it is written or the shadow is cleared.
    reg_shadow[0] = 1;
  }
  uint8_t packet[kRegisterPacketBytes] = {};
  FormatPCIECommHead(packet, kKindCameraRegisters, kRegisterPacketBytes / kGroup, kWord0RegisterBlock);
  // Register n sits at packet byte 16 + n, in plain order.
  memcpy(packet + 16, reg_shadow, sizeof reg_shadow);
  PutSumGroup(packet, kRegisterPacketBytes);

  static constexpr const char *kSeparator = "KAVRIN|PCIE|WriteCameraRegister|*********************************************";
  OutputDebugPrintf(4, "%s", kSeparator);
  OutputDebugPrintf(4, "KAVRIN|PCIE|WriteCameraRegister|ctrl_ch = %d", ctrl_ch);
  for (uint8_t byte : packet) OutputDebugPrintf(4, "KAVRIN|PCIE|WriteCameraRegister|%x", byte);
  OutputDebugPrintf(4, "%s", kSeparator);
  int sent = SendRegisterPacket(ctrl_ch, packet, kRegisterBlockTimeoutMs);
  OutputDebugPrintf(4, "KAVRIN|PCIE|WriteCameraRegister|Index %x Value %x ret %d", reg, value, sent);
  return sent;
}

// Takes no lock on purpose of its callers: Exchange, InitCamera1 and RstPCIEDDR call it while
// holding `trans_mutex`, and locking that mutex again here would deadlock.
int KAVPCIEHANDLE::WriteCameraRegister1(uint8_t reg, uint8_t value) {
  if (reg >= kRegisters) {
    Refuse(__func__, "camera register %d out of range 0..%d", reg, kRegisters - 1);
    return kRefused;
  }
  // Just a record: the packet is built from the arguments, so earlier register-1 writes are not
  // repeated as they are in the register block.
  reg1_shadow[reg] = value;
  uint8_t packet[kRegisterPacketBytes] = {};
  FormatPCIECommHead(packet, kKindRegister1, kRegisterPacketBytes / kGroup, kWord0Register);
  // Register 14 with value 1 gives at = 16 + 2 x 4 = 24, so byte 24 holds 14 and byte 25 holds 1.
  // The range test also keeps the subtraction from going below 0; a register under 10 is sent with
  // a zero body.
  if (reg >= kFirstRegister1 && reg <= kLastRegister1) {
    size_t at = 16 + 2 * size_t(reg - kFirstRegister1);
    packet[at] = reg;
    packet[at + 1] = value;
  }
  PutSumGroup(packet, kRegisterPacketBytes);
  OutputDebugPrintf(4, "KAVRIN|PCIE|WriteCameraRegister1|pcie=======================================");
  OutputDebugPrintf(4, "KAVRIN|PCIE|WriteCameraRegister1|0x%x", packet[0]);
  OutputDebugPrintf(4, "KAVRIN|PCIE|WriteCameraRegister1|=======================================");
  // Counts attempts, before the send and for either value, so one reset of the frame memory adds
  // 2.
  if (reg == kFrameMemoryRegister) ++pcie_ddr_0A_counter;
  int sent = SendRegisterPacket(ctrl_ch, packet, kRegister1TimeoutMs);
  OutputDebugPrintf(4, "KAVRIN|PCIE|WriteCameraRegister1|Index %x Value %x ret %d", reg, value, sent);
  return sent;
}

// Byte 16 is always 1 and the value lands at 16 + index: index 3 with value 7 sets byte 19 to 7.
// Another index sends just the leading 1. The packet goes out on channel 2, not on the control
// channel, and leaves the register shadows as they are.
int KAVPCIEHANDLE::vendTXD_ODRA_REG_init1(uint8_t index, uint8_t value) {
  uint8_t packet[kRegisterPacketBytes] = {};
  FormatPCIECommHead(packet, kKindCameraRegisters, kRegisterPacketBytes / kGroup, kWord0Register);
  packet[16] = 1;
  if (index == 1) packet[17] = value;
  if (index == 3) packet[19] = value;
  if (index == 5) packet[21] = value;
  PutSumGroup(packet, kRegisterPacketBytes);
  int sent = SendRegisterPacket(kUploadChannel, packet, kInitPacketTimeoutMs);
  OutputDebugPrintf(4, "KAVRIN | PCIE | vendTXD_ODRA_REG_init1 | index = %x value = %x ret = %d", index, value, sent);
  return sent;
}

// ---- Card registers ---------------------------------------------------------------------

void KAVPCIEHANDLE::ReadCardRegisters(uint8_t (&reply)[kCardReadReplyBytes], unsigned long timeout_ms) {
  // Takes no lock: WriteCameraRegister2 holds `trans_mutex` around this call, while
  // vendRXD_PCIE_REG leaves the serialising to its own caller. The timeout is passed to the send
  // and to the receive separately, so a call can last about twice as long.
  uint8_t request[kCardReadBytes];
  BuildCardRegisterRead(request);
  card->Send(kCardChannel, request, kCardReadBytes / 4, 0, 1, timeout_ms);
  // Clears the reply because the result of the receive is not looked at; bytes that never arrive
  // read as 0.
  memset(reply, 0, sizeof reply);
  card->Recv(kCardChannel, reply, kCardReadReplyBytes / 4, timeout_ms);
}

int KAVPCIEHANDLE::WriteCameraRegister2(uint8_t reg, uint8_t) {
  // The refusal answer of -1 cannot be mistaken for a register, whose value is 0..255. A read that
  // brought nothing answers 0, the same as a register that holds 0.
  if (reg >= kCardRegisterBytes) {
    Refuse(__func__, "card register %d out of range 0..%d", reg, static_cast<int>(kCardRegisterBytes) - 1);
    return kRefused;
  }
  uint8_t reply[kCardReadReplyBytes];
  {
    std::lock_guard lock(trans_mutex);
    ReadCardRegisters(reply, kCardRegisterTimeoutMs);
  }
  // The registers follow the 16-byte head, so register 47 is byte 63, the last of the reply.
  return reply[16 + reg];
}

int KAVPCIEHANDLE::vendRXD_PCIE_REG(uint8_t *out) {
  if (out == nullptr) {
    Refuse(__func__, "card register block without an output buffer");
    return kRefused;
  }
  uint8_t reply[kCardReadReplyBytes];
  ReadCardRegisters(reply, kCardBlockTimeoutMs);
  // Tested before the copy, so `out` keeps its old content when the head is wrong.
  if (!HasMagic(reply, kCardMagic)) {
    KAVRIN_LOG_ERROR("PcieDev Recv() gets wrong head data.");
    return kRefused;
  }
  memcpy(out, reply + 16, kCardRegisterBytes);
  return 0;
}

// Card registers have no shadow in the handle, so no record of this write is kept.
int KAVPCIEHANDLE::WritePCIE_FPGA_REG(uint8_t reg, uint8_t value) {
  uint8_t packet[kCardWriteBytes];
  BuildCardRegisterWrite(packet, reg, value);
  return card->Send(kCardChannel, packet, kCardWriteBytes / 4, 0, 1, kCardRegisterTimeoutMs);
}

// ---- Memory upload ------------------------------------------------------------------------

int KAVPCIEHANDLE::vendTXD_EMMCDDR(uint32_t length, uint32_t head_word, const uint8_t *data) {
  // The register commands below take `trans_mutex` one by one through VendCommand, so the caller
  // must not hold it. The mutex is free during the upload itself.
  if (length > 0 && data == nullptr) {
    Refuse(__func__, "memory upload of %u bytes without data", length);
    return kRefused;
  }
  // Prepare the camera's memory through its FPGA registers 1 and 63.
  uint8_t zeros[kIdentData] = {};
  uint8_t reply[kVendReply];
  auto fpga_register = [&](uint16_t reg, uint16_t value) {
    // Each command carries one zero byte as data. VendCommand insists on a reply buffer, but its
    // content is not used here.
    VendCommand(kRequestFpgaRegister, reg, value, 1, zeros, reply, kIdentTimeoutMs);
  };
  // The order matters: register 63 is raised while register 1 is 0, register 1 is then set, and 63
  // falls again after the 150 ms wait.
  fpga_register(1, 0);
  fpga_register(63, 1);
  fpga_register(1, 1);
  kavtime::sleep_ms(kUploadSettleMs);
  fpga_register(63, 0);
  // The last vendor command left register 14 at 0, so it is opened again for the upload. The
  // series ends on 1, and the write of 0 after the last piece closes it.
  for (uint8_t value : {1, 2, 0, 1}) WriteCameraRegister1(kCommandRegister, value);

  // Sized in 64 bits: no length of the caller wraps it.
  size_t total = size_t{length} + kUploadExtra;
  // The zero fill supplies the padding behind the data. With a length of 0 a packet of head and
  // zeros still goes out.
  std::vector<uint8_t> buffer(total, 0);
  FormatPCIECommHead(buffer.data(), kKindUpload, static_cast<uint32_t>(total / kGroup), head_word);
  if (length > 0) memcpy(buffer.data() + kHeadBytes, data, length);

  // For 8192 data bytes the total is 10272: one piece of 8192 bytes and a tail of 2080, in a
  // packet of 642 groups.
  size_t pieces = total / kUploadPiece;
  size_t tail = total % kUploadPiece;
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE | %s | send_count = %d tail_length = %d", __func__,
                    static_cast<int>(pieces), static_cast<int>(tail));
  // Adds up what each send answers. A failed piece does not stop the rest, so a caller detects a
  // gap by comparing the sum with the expected words, 2048 + 520 = 2568 for 8192 data bytes.
  int sent = 0;
  for (size_t i = 0; i < pieces; ++i)
    sent += card->Send(kUploadChannel, buffer.data() + i * kUploadPiece, kUploadPiece / 4, 0, 1, kUploadTimeoutMs);
  // The division drops up to 3 bytes when the length is no multiple of 4, and these belong to the
  // zero padding. Length 10 gives a total of 2090 bytes, sent as 522 words or 2088 bytes.
  if (tail > 0)
    sent += card->Send(kUploadChannel, buffer.data() + pieces * kUploadPiece, static_cast<int>(tail / 4), 0, 1,
                       kUploadTimeoutMs);
  WriteCameraRegister1(kCommandRegister, 0);
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE | %s | total_send_length = %d", __func__, sent);
  return sent;
}

// ---- Identification -------------------------------------------------------------------------

uint32_t KAVPCIEHANDLE::Identify(uint8_t request, uint16_t index, uint8_t (&reply)[kVendReply]) {
  // The zero data keeps the receive wait at 1000 ms. These arguments pass the checks in Exchange,
  // so `reply` is always filled and callers may read it without testing the result first.
  uint8_t zeros[kIdentData] = {};
  return VendCommand(request, index, 0, kIdentData, zeros, reply, kIdentTimeoutMs);
}

uint32_t KAVPCIEHANDLE::GetCamID(uint8_t *out) {
  if (out == nullptr) {
    Refuse(__func__, "camera id without an output buffer");
    return KAVRIN_ERROR;
  }
  uint8_t reply[kVendReply];
  uint32_t ret = Identify(kRequestEeprom, kIndexCameraId, reply);
  // Copied whatever the result, so a camera that did not answer yields an id of zeros.
  memcpy(out, reply, kCameraIdBytes);
  for (size_t i = 0; i < kCameraIdBytes; ++i) OutputDebugPrintf(4, "KAVRIN|PCIE|GetCamID|%x", reply[i]);
  return ret;
}

uint32_t KAVPCIEHANDLE::GetCameraVIDPID(uint16_t *vid_out, uint16_t *pid_out) {
  if (vid_out == nullptr || pid_out == nullptr) {
    Refuse(__func__, "vendor and product id without their outputs");
    return KAVRIN_ERROR;
  }
  uint8_t reply[kVendReply];
  // Both ids arrive high byte first: reply bytes 0x12, 0x34 become 0x1234.
  uint32_t ret = Identify(kRequestEeprom, kIndexVidPid, reply);
  *vid_out = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
  *pid_out = static_cast<uint16_t>(reply[2] << 8 | reply[3]);
  // Set here but never cleared, so a reply without the mark leaves an earlier 1 standing.
  // GetFirmwareVersion sets the same field from another byte.
  if (reply[4] == 1) is_color = 1;
  OutputDebugPrintf(4, "%s | %s | %s | recvbuffer %d %d %d %d %d %d %d %d", "KAVRIN", __FILE_NAME__, __func__, reply[0],
                    reply[1], reply[2], reply[3], reply[4], reply[5], reply[6], reply[7]);
  OutputDebugPrintf(4, "KAVRIN|PCIE|GetCameraVIDPID|%x %x", *vid_out, *pid_out);

  // Reuses `reply`, so whatever is needed from the first answer has to be taken out before this
  // call.
  uint32_t mode_ret = Identify(kRequestStatus, 0, reply);
  eeprom_mode = reply[kModeByte];
  OutputDebugPrintf(4, "%s | %s | %s | recvbuffer[46] = %d", "KAVRIN", __FILE_NAME__, __func__, eeprom_mode);
  // Both reads are made in any case; an error of the first takes precedence over one of the
  // second.
  return ret != 0 ? ret : mode_ret;
}

uint32_t KAVPCIEHANDLE::GetCameraName(char *out, size_t size) {
  if (out == nullptr || size == 0) {
    Refuse(__func__, "camera name without an output buffer");
    return KAVRIN_ERROR;
  }
  uint8_t reply[kVendReply];
  uint32_t ret = Identify(kRequestEeprom, kIndexName, reply);
  // The camera's text need not end within the reply body.
  char name[kVendReply + 1] = {};
  // The array is one byte longer than the reply and zeroed, so strlen stops at 80 at the latest.
  memcpy(name, reply, kVendReply);
  size_t length = strlen(name);
  OutputDebugPrintf(4, "KAVRIN|PCIE|GetCameraName|%s", name);
  OutputDebugPrintf(4, "KAVRIN|PCIE|GetCameraName|string length %d", static_cast<int>(length));
  // A size of 0 was refused above, so size - 1 cannot wrap. A 7-character name in a 5-byte buffer
  // is cut to 4 characters and the terminator.
  size_t copied = length < size - 1 ? length : size - 1;
  memcpy(out, name, copied);
  out[copied] = '\0';
  return ret;
}

uint32_t KAVPCIEHANDLE::GetFirmwareVersion(uint8_t *out) {
  if (out == nullptr) {
    Refuse(__func__, "firmware version without an output buffer");
    return KAVRIN_ERROR;
  }
  uint8_t reply[kVendReply];
  uint32_t ret = Identify(kRequestFirmware, 0, reply);
  memcpy(out, reply, kFirmwareVersionBytes);
  // The colour mark is byte 6 in this reply, but byte 4 in the one that GetCameraVIDPID reads.
  if (reply[6] == 1) is_color = 1;
  OutputDebugPrintf(4, "KAVRIN|PCIE|GetFirmwareVersion|Year Month Day %d %d %d", reply[0], reply[1], reply[2]);
  return ret;
}

// ---- Initialisation sequences -------------------------------------------------------------

void KAVPCIEHANDLE::SwitchToUserFPGAIMG() {
  OutputDebugPrintf(4, "KAVRIN|PCIE|SwitchToUserFPGAIMG with fiber|");
  // This leaves 1 in shadow registers 0 and 5. Both must be cleared afterwards, or the next block
  // write would send register 5 as 1 again and repeat the switch.
  WriteCameraRegister(kUserImageRegister, 1);
  // Gives the camera a second to change images before a caller sends it anything else.
  kavtime::sleep_ms(kUserImageSettleMs);
  // The user image starts with its registers cleared; nothing is sent.
  memset(reg_shadow, 0, sizeof reg_shadow);
}

int KAVPCIEHANDLE::InitCamera1() {
  // Starts with the frame memory reset, 10 to 1 and back to 0, and ends with register 14 at 0, the
  // state in which a vendor command also leaves it.
  static constexpr uint8_t kSequence[][2] = {{10, 1}, {10, 0}, {11, 0}, {11, 1}, {12, 1},
                                             {12, 0}, {13, 0}, {14, 2}, {14, 0}};
  std::lock_guard lock(trans_mutex);
  int ret = 0;
  // Each result overwrites the one before, so a failure in the middle of the sequence does not
  // show in the answer.
  for (const auto &[reg, value] : kSequence) ret = WriteCameraRegister1(reg, value);
  return ret;
}

int KAVPCIEHANDLE::InitCamera(bool reset_card) {
  // Comes first, before any camera register is written. With other cameras open on the same card
  // it has to be skipped, since they share the card.
  if (reset_card) card->Reset();
  SwitchToUserFPGAIMG();
  // Takes `trans_mutex`, so InitCamera must be called without it.
  InitCamera1();
  // The shadow is all zeros after the switch, so the three blocks differ in registers 0 and 3
  // alone: (1, 0), then (1, 1), then (1, 0). Register 3 gets a pulse while register 0 stays 1.
  WriteCameraRegister(0, 1);
  WriteCameraRegister(3, 1);
  WriteCameraRegister(3, 0);
  return 0;
}

void KAVPCIEHANDLE::RstPCIEDDR() {
  // Declared outside the block so that the log line can use them after the mutex is released.
  int up, down;
  {
    std::lock_guard lock(trans_mutex);
    // Each write has its own counter, raised when its send answers anything but 0; the two
    // drifting apart shows that one half of a reset was lost. The write of 0 is tried even if the
    // write of 1 failed.
    up = WriteCameraRegister1(kFrameMemoryRegister, 1);
    if (up != 0) ++pcie_ddr_pu_counter;
    down = WriteCameraRegister1(kFrameMemoryRegister, 0);
    if (down != 0) ++pcie_ddr_pd_counter;
  }
  OutputDebugPrintf(4, "KAVRIN|PCIE|pcie_ddr RstPCIEDDR ++ warn [%d]  -- [%d]   --2 [%d]  pu++ =[%d]  pd-- =[%d]", up,
                    down, 0, static_cast<int>(pcie_ddr_pu_counter.load()),
                    static_cast<int>(pcie_ddr_pd_counter.load()));
}

// ---- Plain-function forms ------------------------------------------------------------------

uint32_t kavrin_pcie_vend_command(void *handle, uint8_t request, uint16_t index, uint16_t value, uint16_t length,
                                  uint8_t *data, uint8_t *reply, uint32_t timeout_ms) {
  if (handle == nullptr) return KAVRIN_ERROR;
  // The cast trusts that `handle` really is a KAVPCIEHANDLE; a void pointer cannot be tested for
  // that. Code that starts from a slot gets the right pointer from kavrin_card_handle.
  return static_cast<KAVPCIEHANDLE *>(handle)->VendCommand(request, index, value, length, data, reply, timeout_ms);
}

KAVPCIEHANDLE *kavrin_card_handle(const CyDev &slot) {
  // The link type alone is not enough: an array camera's slot is turned away even when it is
  // marked PCIE.
  if (slot.usbtype != KAVCAM::PCIE || slot.isArrayCam) return nullptr;
  return static_cast<KAVPCIEHANDLE *>(slot.handle.load());
}

KAVPCIEHANDLE *kavrin_card_handle(const KAVCAM &cam, const CyDev &slot) {
  return cam.usbtype == KAVCAM::PCIE ? kavrin_card_handle(slot) : nullptr;
}

namespace {

void DeletePcieHandle(KAVPCIEHANDLE *pcie) {
  // Has to happen before the handle goes, as its destructor does not free the ring; a null ring is
  // fine for delete. The card stays, because other cameras may use it.
  delete pcie->ring;
  pcie->ring = nullptr;
  delete pcie;
}

}  // namespace

// The slot's release: the receive ring and the handle object go with it. A data-path thread
// that did not end when the live stop gave up waiting still uses both: the last such thread
// deletes them as it ends.
void kavrin_release_pcie_handle(void *handle) {
  auto *pcie = static_cast<KAVPCIEHANDLE *>(handle);
  if (pcie == nullptr) return;
  // One atomic step marks the release and fetches the number of threads from before it, so a
  // thread leaving at the same moment cannot be missed. Call it once per handle.
  const int32_t before = pcie->data_path_users.fetch_or(KAVPCIEHANDLE::kReleased);
  // No thread was counted, so nobody is left to delete the handle later and it goes now. With two
  // threads the value becomes kReleased + 2, and the deletion falls to the second one to leave.
  if ((before & ~KAVPCIEHANDLE::kReleased) == 0) {
    DeletePcieHandle(pcie);
    return;
  }
  // Logs without touching `pcie`: once the mark is set, the last thread may delete the object at
  // any moment.
  OutputDebugPrintf(4, "KAVRIN|PCIE|kavrin_release_pcie_handle|data path still running, handle kept until it ends");
}

void kavrin_pcie_data_path_leave(KAVPCIEHANDLE *pcie) {
  if (pcie == nullptr) return;
  // fetch_sub answers the value before the subtraction, so kReleased | 1 means the slot has let go
  // and this was the last thread. A plain 1 means the slot still owns the handle, which then stays
  // alive with a count of 0.
  if (pcie->data_path_users.fetch_sub(1) == (KAVPCIEHANDLE::kReleased | 1)) DeletePcieHandle(pcie);
}
