// One opened PCIe fibre card.
#include "transport/kavpciedevice.h"

#include <cstring>

#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/kavpciepacket.h"

using namespace kavpcie;

// Atomic because the cards' transfers run on several threads. Send raises only the r1 counter.
std::atomic<uint32_t> pcie_ddr_0A_counter{0}, pcie_ddr_r1_counter{0}, pcie_ddr_pu_counter{0}, pcie_ddr_pd_counter{0};

namespace {

constexpr size_t kInfoBytes = 112;
// The card library counts in 32-bit words, so the 112-byte packet is 28 words.
constexpr int kInfoWords = kInfoBytes / 4;
constexpr uint16_t kInfoLength = 64;  // bytes of information asked for
constexpr unsigned long kInfoSendTimeoutMs = 10000;
constexpr unsigned long kInfoRecvTimeoutMs = 1000;
constexpr unsigned long kCardWriteTimeoutMs = 10000;
constexpr uint64_t kPackSizeSettleMs = 120;

}  // namespace

KAVPCIEDEVICE::KAVPCIEDEVICE() { OutputDebugPrintf(4, "KAVRIN|PCIE|KAVPCIEDEVICE CLASS BUILD"); }

KAVPCIEDEVICE::~KAVPCIEDEVICE() {
  // Null after Close or a failed Open, and then there is nothing to release.
  if (fpga != nullptr) fpga_close(fpga);
  fpga = nullptr;
  is_open = 0;
  OutputDebugPrintf(4, "KAVRIN|PCIE|KAVPCIEDEVICE CLASS DELETED");
}

fpga_handle *KAVPCIEDEVICE::Open(int id) {
  // The old handle is overwritten, so close an open card before opening again. On failure
  // `is_open` keeps its value.
  fpga = fpga_open(id);
  if (fpga != nullptr) is_open = 1;
  return fpga;
}

void KAVPCIEDEVICE::Close() {
  // The handle is forgotten with its close: the destructor must not close it again.
  fpga_close(fpga);
  fpga = nullptr;
}

void KAVPCIEDEVICE::Reset() { fpga_reset(fpga); }

int KAVPCIEDEVICE::Info(fpga_info_list *list) { return fpga_list(list); }

int KAVPCIEDEVICE::Send(int channel, const void *data, int words, int destoff, int last, unsigned long timeout_ms) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  // Register-1 packets (kind 0x66666665, low byte 0x65) that go out on channel 2.
  if (channel == 2 && bytes != nullptr && words >= 3 && bytes[8] == 0x65) {
    ++pcie_ddr_r1_counter;
    OutputDebugPrintf(4, "KAVRIN|PCIE|pcie_ddr_0A_counter=[%d] / [%d]  ch[%d] data[%x  %x]",
                      static_cast<int>(pcie_ddr_0A_counter.load()), static_cast<int>(pcie_ddr_r1_counter.load()),
                      channel, bytes[8], bytes[9]);
  }
  return fpga_send(fpga, channel, data, words, destoff, last, static_cast<long>(timeout_ms));
}

int KAVPCIEDEVICE::Recv(int channel, void *buffer, int words, unsigned long timeout_ms) {
  return fpga_recv(fpga, channel, buffer, words, static_cast<long>(timeout_ms));
}

int KAVPCIEDEVICE::GetCardInfo() {
  uint8_t packet[kInfoBytes] = {};
  PutHead(packet, ++info_seq, kInfoBytes / kGroup, kKindCardRead, kCardMagic);
  // Byte 16 and the request code (17), value (18..19) and index (20..21) stay 0.
  PutLE16(packet + 22, kInfoLength);
  PutSumGroup(packet, kInfoBytes);
  // The result is not looked at: if the request never goes out, the missing magic in the reply
  // shows it.
  Send(kCardChannel, packet, kInfoWords, 0, 1, kInfoSendTimeoutMs);

  // Request and reply share this buffer, and the request carries kCardMagic too. Without clearing
  // it, a receive that times out would leave the request in place and pass the magic check below.
  memset(packet, 0, sizeof packet);
  Recv(kCardChannel, packet, kInfoWords, kInfoRecvTimeoutMs);

  for (int i = 0; i < 4; ++i) card_ver[i] = packet[18 + i];
  card_pack_size = LE32(packet + 26);
  // Widened before the subtraction, so a reported size of 0 gives -1 and not 4294967295.
  card_frame_size = int64_t{LE32(packet + 36)} - 1;
  unsigned temperature_code = packet[34] | unsigned{packet[35]} << 8;
  // Converts to kelvin, then to degrees Celsius: bytes 77 09 (hex) are code 2423, about 298.13 K
  // or 24.98 degrees.
  double temperature = temperature_code * 503.975 / 4096 - 273.15;
  OutputDebugPrintf(4, "KAVRIN|PCIE|--Card Version [%d.%d.%d.%d]   Card Temperature [%f]", card_ver[0], card_ver[1],
                    card_ver[2], card_ver[3], temperature);
  OutputDebugPrintf(4, "KAVRIN|PCIE|--Card pack_size [%d]   10-13 [%d] 21 [%d] 22 [%d] 23 [%d]  ",
                    static_cast<int>(card_pack_size), packet[26], packet[27], packet[28], packet[29]);
  OutputDebugPrintf(4, "KAVRIN|PCIE|--Card frame_size [%d]   20-23 [%d] 21 [%d] 22 [%d] 23 [%d]  ",
                    static_cast<int>(card_frame_size), packet[36], packet[37], packet[38], packet[39]);

  // Tested last, so the fields are already overwritten when this returns -1.
  if (!HasMagic(packet, kCardMagic)) {
    OutputDebugPrintf(4, "KAVRIN|PCIE|  Get Card Info Error ");
    return -1;
  }
  return 0;
}

int KAVPCIEDEVICE::SetCardInfo(uint8_t reg, uint8_t value) {
  uint8_t packet[kCardWriteBytes];
  BuildCardRegisterWrite(packet, reg, value);
  int ret = Send(kCardChannel, packet, kCardWriteBytes / 4, 0, 1, kCardWriteTimeoutMs);
  OutputDebugPrintf(4, "KAVRIN|PCIE|SetCardInfo --Card|Index %x Value %x ret %d", reg, value, ret);
  return ret;
}

void KAVPCIEDEVICE::SetCardPackSize(long size) {
  // One packet per byte: 0xF00000 writes 00, 00, F0, 00 to registers 0 to 3. The card holds a mix
  // of old and new bytes until the fourth write, so no transfer should depend on the size before
  // this returns.
  for (int i = 0; i < 4; ++i) SetCardInfo(static_cast<uint8_t>(i), static_cast<uint8_t>(size >> (8 * i)));
  kavtime::sleep_ms(kPackSizeSettleMs);
}

int KAVPCIEDEVICE::InitPCIECard() { return 0; }

// Sends nothing; SetCardInfo is the method that writes a card register.
int KAVPCIEDEVICE::WritePcieCardRegister(uint8_t, uint8_t) { return 0; }

int KAVPCIEDEVICE::VendCommand(int, uint8_t, uint16_t, uint16_t, uint16_t, uint8_t *, uint8_t *, uint32_t) {
  return 0;
}
