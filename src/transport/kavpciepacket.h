// The command packets of the PCIe fibre card and of the cameras behind it.
//
// A packet is a whole number of 16-byte groups, sent as 32-bit words (length / 4) with
// offset 0 and the last flag set. Its first group is the head, four little-endian 32-bit
// words:
//
//   bytes 0..3    word 0: a sequence number or a fixed value, by kind
//   bytes 4..7    the packet length in 16-byte groups
//   bytes 8..11   the kind of packet
//   bytes 12..15  the magic: kCameraMagic on camera channels, kCardMagic on channel 0
//
// Kinds (length, word 0, channel, check word):
//   0x7771      vendor command                 112  command counter  control  byte sum 0..95 at 108
//   0x7770      vendor command, older read     112  command counter  control  byte sum 0..95 at 108
//   0x8881      camera register block           48  0x40404040       control  byte sum 0..31 at 44
//   0x8881      register init packet            48  4                2        byte sum 0..31 at 44
//   0x66666665  register-1 write                48  4                control  byte sum 0..31 at 44
//   0x66666665  memory read request, clean      48  0x11223344       control  kFixedTrailer at 44
//   0x1111      memory upload          length+2080  caller's word    2        none
//   0x3333      card register write             32  0                0        none
//   0x5555      card register read request      32  0                0        none
//   0x5555      card information request       112  request counter  0        byte sum 0..95 at 108
// Every check word is stored little-endian; bytes between the body and it are zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavpcie {

constexpr uint32_t kCardMagic = 0x55EEAACC;    // bytes CC AA EE 55
constexpr uint32_t kCameraMagic = 0xAAEE3322;  // bytes 22 33 EE AA

constexpr uint32_t kKindVendor = 0x7771;
constexpr uint32_t kKindVendorNios = 0x7770;
constexpr uint32_t kKindCameraRegisters = 0x8881;
constexpr uint32_t kKindRegister1 = 0x66666665;
constexpr uint32_t kKindUpload = 0x1111;
constexpr uint32_t kKindCardWrite = 0x3333;
constexpr uint32_t kKindCardRead = 0x5555;

constexpr uint32_t kWord0RegisterBlock = 0x40404040;
constexpr uint32_t kWord0Register = 4;
constexpr uint32_t kWord0MemoryRequest = 0x11223344;

// The word the camera firmware expects in bytes 44..47 of the memory read request and of
// the clean packets, where the register packets carry their byte sum. The simulated card
// checks these packets against this very constant.
constexpr uint32_t kFixedTrailer = 0x5AA5C33C;

constexpr size_t kGroup = 16;
constexpr size_t kHeadBytes = 16;
constexpr int kCardChannel = 0;
// The card registers a card register read answers, in bytes 16..63 of its 64-byte reply.
constexpr int kCardRegisters = 48;

inline void PutLE16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t LE32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint32_t BE32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Writes the head of a packet.
inline void PutHead(uint8_t *packet, uint32_t word0, uint32_t groups, uint32_t kind, uint32_t magic) {
  PutLE32(packet + 0, word0);
  PutLE32(packet + 4, groups);
  PutLE32(packet + 8, kind);
  PutLE32(packet + 12, magic);
}

// Whether bytes 12..15 of a reply carry `magic`.
inline bool HasMagic(const uint8_t *reply, uint32_t magic) { return LE32(reply + 12) == magic; }

// Writes the last 16-byte group of a packet of `length` bytes: zeros, and in its bytes
// 12..15 the check word, the byte sum (crc32_add) of all groups before it.
void PutSumGroup(uint8_t *packet, size_t length);
// Writes a 16-byte group of zeros with `word` in its bytes 12..15.
void PutCheckGroup(uint8_t *group, uint32_t word);

// The card register write: 32 bytes, no check word.
constexpr size_t kCardWriteBytes = 32;
void BuildCardRegisterWrite(uint8_t (&packet)[kCardWriteBytes], uint8_t reg, uint8_t value);

// The card register read request (32 bytes, no check word) and its 64-byte reply:
// the card's registers 0..47 in bytes 16..63.
constexpr size_t kCardReadBytes = 32;
constexpr size_t kCardReadReplyBytes = 64;
void BuildCardRegisterRead(uint8_t (&packet)[kCardReadBytes]);

// The memory read request (48 bytes, kind 0x66666665, word 0 kWord0MemoryRequest): asks the
// camera for the next chunk of its frame memory on its data channel. Bytes 16..43 are the
// register-1 body with register 13 = 0xFF; bytes 44..47 kFixedTrailer.
constexpr size_t kMemoryRequestBytes = 48;
void BuildMemoryRequest(uint8_t (&packet)[kMemoryRequestBytes]);
// A clean packet: the head and trailer of the memory read request around `body`, bytes
// 16..31; bytes 32..43 are the fixed tail every clean packet carries.
void BuildCleanPacket(uint8_t (&packet)[kMemoryRequestBytes], const uint8_t (&body)[16]);

}  // namespace kavpcie
