#include "transport/kavpciepacket.h"

#include <cstring>

#include "core/kavhelpers.h"

namespace kavpcie {

void PutCheckGroup(uint8_t *group, uint32_t word) {
  memset(group, 0, kGroup);
  PutLE32(group + 12, word);
}

void PutSumGroup(uint8_t *packet, size_t length) {
  size_t summed = length - kGroup;
  PutCheckGroup(packet + summed, crc32_add(packet, static_cast<unsigned int>(summed)));
}

void BuildCardRegisterWrite(uint8_t (&packet)[kCardWriteBytes], uint8_t reg, uint8_t value) {
  // Bytes 16..23 are the same in every card register write.
  static constexpr uint8_t kFixed[8] = {0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x90, 0x01};
  memset(packet, 0, sizeof packet);
  PutHead(packet, 0, kCardWriteBytes / kGroup, kKindCardWrite, kCardMagic);
  memcpy(packet + 16, kFixed, sizeof kFixed);
  packet[24] = reg;
  packet[25] = value;
}

void BuildCardRegisterRead(uint8_t (&packet)[kCardReadBytes]) {
  memset(packet, 0, sizeof packet);
  PutHead(packet, 0, kCardReadBytes / kGroup, kKindCardRead, kCardMagic);
}

namespace {

// Head and trailer shared by the memory read request and the clean packets.
void PutFixedFrame(uint8_t (&packet)[kMemoryRequestBytes]) {
  memset(packet, 0, sizeof packet);
  PutHead(packet, kWord0MemoryRequest, kMemoryRequestBytes / kGroup, kKindRegister1, kCameraMagic);
  PutLE32(packet + 44, kFixedTrailer);
}

}  // namespace

void BuildMemoryRequest(uint8_t (&packet)[kMemoryRequestBytes]) {
  PutFixedFrame(packet);
  packet[22] = 13;  // register 13 = 0xFF, at its place in the register-1 body
  packet[23] = 0xFF;
}

void BuildCleanPacket(uint8_t (&packet)[kMemoryRequestBytes], const uint8_t (&body)[16]) {
  static constexpr uint8_t kCleanTail[12] = {0x88, 0x85, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xAA, 0x88, 0x85, 0x00, 0x00};
  PutFixedFrame(packet);
  memcpy(packet + 16, body, sizeof body);
  memcpy(packet + 32, kCleanTail, sizeof kCleanTail);
}

}  // namespace kavpcie
