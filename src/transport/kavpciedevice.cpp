// One opened PCIe fibre card.
#include "transport/kavpciedevice.h"

#include <cstring>

#include "api/kavhelpers.h"
#include "api/kavlog.h"

uint32_t pcie_ddr_0A_counter = 0, pcie_ddr_r1_counter = 0;

namespace {

constexpr uint32_t kCardMagic = 0x55EEAACC;
constexpr uint32_t kKindCardRead = 0x5555;
constexpr int kInfoBytes = 112;
constexpr int kInfoWords = kInfoBytes / 4;
constexpr unsigned long kInfoSendTimeoutMs = 10000;
constexpr unsigned long kInfoRecvTimeoutMs = 1000;

void PutLE32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t LE32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

KAVPCIEDEVICE::KAVPCIEDEVICE() { OutputDebugPrintf(4, "KAVRIN|PCIE|KAVPCIEDEVICE CLASS BUILD"); }

KAVPCIEDEVICE::~KAVPCIEDEVICE() {
  if (fpga != nullptr) fpga_close(fpga);
  fpga = nullptr;
  is_open = 0;
  OutputDebugPrintf(4, "KAVRIN|PCIE|KAVPCIEDEVICE CLASS DELETED");
}

fpga_handle *KAVPCIEDEVICE::Open(int id) {
  fpga = fpga_open(id);
  if (fpga != nullptr) is_open = 1;
  return fpga;
}

int KAVPCIEDEVICE::Send(int channel, const void *data, int words, int destoff, int last, unsigned long timeout_ms) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (channel == 2 && bytes != nullptr && words >= 3 && bytes[8] == 0x65) {
    ++pcie_ddr_r1_counter;
    OutputDebugPrintf(4, "KAVRIN|PCIE|pcie_ddr_0A_counter=[%d] / [%d]  ch[%d] data[%x  %x]",
                      static_cast<int>(pcie_ddr_0A_counter), static_cast<int>(pcie_ddr_r1_counter), channel,
                      bytes[8], bytes[9]);
  }
  return fpga_send(fpga, channel, data, words, destoff, last, static_cast<long>(timeout_ms));
}

int KAVPCIEDEVICE::Recv(int channel, void *buffer, int words, unsigned long timeout_ms) {
  return fpga_recv(fpga, channel, buffer, words, static_cast<long>(timeout_ms));
}

int KAVPCIEDEVICE::GetCardInfo() {
  uint8_t packet[kInfoBytes] = {};
  PutLE32(packet + 0, ++info_seq);
  PutLE32(packet + 4, 7);
  PutLE32(packet + 8, kKindCardRead);
  PutLE32(packet + 12, kCardMagic);
  packet[22] = 64;  // length of the information, little-endian
  PutLE32(packet + 108, crc32_add(packet, 96));
  Send(0, packet, kInfoWords, 0, 1, kInfoSendTimeoutMs);

  memset(packet, 0, sizeof packet);
  Recv(0, packet, kInfoWords, kInfoRecvTimeoutMs);

  for (int i = 0; i < 4; ++i) card_ver[i] = packet[18 + i];
  card_pack_size = LE32(packet + 26);
  card_frame_size = int64_t{LE32(packet + 36)} - 1;
  unsigned temperature_code = packet[34] | unsigned{packet[35]} << 8;
  double temperature = temperature_code * 503.975 / 4096 - 273.15;
  OutputDebugPrintf(4, "KAVRIN|PCIE|--Card Version [%d.%d.%d.%d]   Card Temperature [%f]", card_ver[0], card_ver[1],
                    card_ver[2], card_ver[3], temperature);
  OutputDebugPrintf(4, "KAVRIN|PCIE|--Card pack_size [%d]   10-13 [%d] 21 [%d] 22 [%d] 23 [%d]  ",
                    static_cast<int>(card_pack_size), packet[26], packet[27], packet[28], packet[29]);
  OutputDebugPrintf(4, "KAVRIN|PCIE|--Card frame_size [%d]   20-23 [%d] 21 [%d] 22 [%d] 23 [%d]  ",
                    static_cast<int>(card_frame_size), packet[36], packet[37], packet[38], packet[39]);

  if (LE32(packet + 12) != kCardMagic) {
    OutputDebugPrintf(4, "KAVRIN|PCIE|  Get Card Info Error ");
    return -1;
  }
  return 0;
}

int KAVPCIEDEVICE::InitPCIECard() { return 0; }
