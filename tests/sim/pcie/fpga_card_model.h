// What a simulated PCIe fibre card and the cameras behind it answer.
//
// These models only see packets and queue replies; how packets arrive (the six
// fpga_* calls, handles, faults, records) is the adapter's business (fpga_sim.h).
//
// Packet layout shared by the card and the cameras: a packet is a whole number of
// 16-byte groups whose first group is the head, four little-endian 32-bit words
// (word 0, group count, kind, magic). The magic is kCardMagic on channel 0 and
// kCameraMagic on camera channels. Check words are stored little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "transport/kavpciepacket.h"

namespace fpgasim {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCardMagic = 0x55EEAACC;
constexpr uint32_t kCameraMagic = 0xAAEE3322;

// Packet kinds.
constexpr uint32_t kKindVendor = 0x7771;      // vendor command, 112 bytes
constexpr uint32_t kKindVendorOld = 0x7770;   // vendor command of the older read, 112 bytes
constexpr uint32_t kKindCamRegs = 0x8881;     // camera register block / register init, 48 bytes
constexpr uint32_t kKindReg1 = 0x66666665;    // register-1 write / memory request, 48 bytes
constexpr uint32_t kKindUpload = 0x1111;      // memory upload
constexpr uint32_t kKindCardWrite = 0x3333;   // card register write, 32 bytes
constexpr uint32_t kKindCardRead = 0x5555;    // card register read (32) / information (112)

// Word 0 values that tell packets of one kind apart.
constexpr uint32_t kWord0RegBlock = 0x40404040;  // camera register block
constexpr uint32_t kWord0Reg = 4;                // register-1 write, register init packet
constexpr uint32_t kWord0MemRequest = 0x11223344;  // memory read request and clean packets
// The word the camera firmware expects at the end of the memory read request and the clean
// packets: the one constant the SDK sends.
constexpr uint32_t kFixedTrailer = kavpcie::kFixedTrailer;

uint32_t le32(const uint8_t *p);
void put_le32(uint8_t *p, uint32_t v);
uint16_t le16(const uint8_t *p);
void put_le16(uint8_t *p, uint16_t v);

// The 32-bit sum of the bytes, wrapping: the check word of the packets the SDK sends.
uint32_t byte_sum(const uint8_t *data, size_t n);

// The check word of a vendor reply: CRC-32/MPEG-2 (polynomial 0x04C11DB7, most
// significant bit first, initial value 0xFFFFFFFF, no reflection, no final XOR) over
// `groups` 16-byte groups, each group fed from its last byte to its first.
uint32_t reply_crc(const uint8_t *data, size_t groups);

struct Head {
  uint32_t word0 = 0, groups = 0, kind = 0, magic = 0;
};
// The head of a packet; zeros when it is shorter than 16 bytes.
Head head_of(const Bytes &packet);

// Queues reply bytes for fpga_recv on a channel of the same card.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void push(int channel, Bytes bytes) = 0;
};

// Answers what is sent on the channel(s) of a card it is attached to.
class ChannelModel {
 public:
  virtual ~ChannelModel() = default;
  // `bytes` are the words the card took from one send.
  virtual void on_send(int channel, const Bytes &bytes, Outbox &out) = 0;
};

// Channel 0 of a card: the card information and the card registers (all zero at first).
class CardModel final : public ChannelModel {
 public:
  static constexpr int kRegisters = 48;

  // What the information reply reports.
  void set_versions(uint8_t v1, uint8_t v2, uint8_t v3, uint8_t v4);
  void set_temperature_code(uint16_t code);
  void set_pack_size(uint32_t bytes);   // registers 10..13
  void set_frame_size(uint32_t bytes);  // registers 20..23
  // The camera memory fill the card reports, in registers 6..9 (8-byte units, lowest first).
  void set_memory_fill(uint32_t bytes);
  void set_register(int reg, uint8_t value);
  uint8_t reg(int reg) const;
  // The magic of the card's replies; another than kCardMagic makes them unusable.
  void set_reply_magic(uint32_t magic);

  // Records.
  std::vector<std::pair<int, int>> register_writes() const;  // (register, value) in order
  int info_requests() const;
  int register_reads() const;
  std::vector<std::string> rejected() const;  // packets not answered, and why

  void on_send(int channel, const Bytes &bytes, Outbox &out) override;

 private:
  mutable std::mutex m_;
  std::array<uint8_t, kRegisters> regs_{};
  std::array<uint8_t, 4> versions_{};
  uint16_t temperature_code_ = 0;
  uint32_t reply_magic_ = kCardMagic;
  std::vector<std::pair<int, int>> writes_;
  int info_requests_ = 0;
  int register_reads_ = 0;
  std::vector<std::string> rejected_;
};

// One vendor command as the camera decoded it.
struct VendorCommand {
  uint32_t seq = 0;
  uint32_t kind = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  Bytes data;  // `length` bytes
};

// One memory upload, put together from its pieces. Its head counts whole 16-byte groups; the
// buffer may run on into the group after them (up to 15 bytes), and those bytes belong to it.
struct Upload {
  uint32_t head_word = 0;
  Bytes buffer;  // the whole buffer, head included
  int pieces = 0;
};

// A camera on a channel pair, attached to its control channel (and, for uploads, to
// channel 2). Answers vendor commands with a 112-byte reply carrying the reply check
// word, keeps the registers the SDK writes, and puts uploads together.
class CameraModel final : public ChannelModel {
 public:
  static constexpr size_t kReplyBody = 80;
  static constexpr size_t kMaxVendorData = 72;

  // The reply body (at most 80 bytes, zero-padded) for vendor commands with this
  // request and index.
  void set_reply(uint8_t request, uint16_t index, Bytes body);
  // The camera's frame memory: every memory read request queues chunk n (n = 0, 1, ...) of
  // `source` on the data channel of the pair (the control channel - 1). An empty chunk queues
  // nothing. `source` runs under the camera's lock.
  void set_frame_memory(std::function<Bytes(uint64_t n)> source);
  uint64_t chunks_served() const;
  // Answers vendor commands that no set_reply entry matches (default: a zero body).
  // It runs under the camera's lock: it must not call this camera's own functions.
  void set_vendor_handler(std::function<Bytes(const VendorCommand &)> handler);

  // Faults on demand, for the next `times` vendor replies.
  void corrupt_next_check(int times = 1);  // a wrong reply check word
  void stale_next_seq(int times = 1);      // the sequence number of the command before

  // Records.
  std::vector<VendorCommand> vendor_commands() const;
  std::vector<std::pair<int, int>> reg1_writes() const;  // (register, value) in order
  std::array<uint8_t, 16> reg1() const;                  // register-1 values
  std::vector<std::array<uint8_t, 16>> register_blocks() const;  // every register block
  int init_packets() const;
  std::vector<Bytes> memory_requests() const;  // packets with word 0 kWord0MemRequest, clean ones too
  std::vector<Upload> uploads() const;         // complete uploads
  std::vector<std::string> rejected() const;   // packets not accepted, and why

  void on_send(int channel, const Bytes &bytes, Outbox &out) override;

 private:
  void vendor(int channel, const Bytes &p, Outbox &out);
  void reg1_write(const Bytes &p);
  void reject(std::string why);
  bool check_sum(const Bytes &p, size_t len, size_t sum_end, size_t at, const char *what);

  mutable std::mutex m_;
  std::map<std::pair<uint8_t, uint16_t>, Bytes> replies_;
  std::function<Bytes(const VendorCommand &)> handler_;
  std::function<Bytes(uint64_t)> memory_;
  uint64_t served_ = 0;
  int corrupt_ = 0;
  int stale_ = 0;
  std::vector<VendorCommand> commands_;
  std::vector<std::pair<int, int>> reg1_writes_;
  std::array<uint8_t, 16> reg1_{};
  std::vector<std::array<uint8_t, 16>> blocks_;
  int init_packets_ = 0;
  std::vector<Bytes> memory_requests_;
  std::vector<Upload> uploads_;
  Upload pending_;
  size_t pending_total_ = 0;  // bytes the upload in progress still expects; 0: none
  std::vector<std::string> rejected_;
};

}  // namespace fpgasim
