/*
 * Plays the far side of a packet link: a card with a register bank, and a camera on a channel
 * pair. Each packet enters through on_send(), which checks it, then records it, changes state or
 * pushes a reply into the Outbox. A packet that fails a check is noted in rejected_ and gets no
 * reply. Each model keeps its state under its own m_, held through the whole of on_send(),
 * including calls to the vendor handler and the memory source. The camera also remembers an
 * unfinished upload between calls, and that decides how the next packet is read.
 */
#include "sim/pcie/fpga_card_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fpgasim {

uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

void put_le16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint32_t byte_sum(const uint8_t *data, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += data[i];
  return s;
}

// CRC with polynomial 0x04C11DB7, high bit first, started at all ones and not inverted at the end.
// The bytes of each 16-byte group go in from last to first, so a CRC run straight through the
// buffer would not match.
uint32_t reply_crc(const uint8_t *data, size_t groups) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t g = 0; g < groups; ++g) {
    for (int i = 15; i >= 0; --i) {
      c ^= uint32_t(data[g * 16 + size_t(i)]) << 24;
      for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
  }
  return c;
}

Head head_of(const Bytes &p) {
  Head h;
  // The size is tested before any word is read; a shorter packet gives a default Head, so
  // on_send() tests the size again.
  if (p.size() < 16) return h;
  h.word0 = le32(&p[0]);
  h.groups = le32(&p[4]);
  h.kind = le32(&p[8]);
  h.magic = le32(&p[12]);
  return h;
}

namespace {

// An upload's head counts whole 16-byte groups: the buffer may end inside the group after them.
constexpr size_t kUploadSlack = 15;

std::string describe(const char *what, const Bytes &p) {
  Head h = head_of(p);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (length %zu, word0 0x%x, groups %u, kind 0x%x, magic 0x%x)", what, p.size(),
                h.word0, h.groups, h.kind, h.magic);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// The card's register channel
// ---------------------------------------------------------------------------

void CardModel::set_versions(uint8_t v1, uint8_t v2, uint8_t v3, uint8_t v4) {
  std::lock_guard lock(m_);
  versions_ = {v1, v2, v3, v4};
}

void CardModel::set_temperature_code(uint16_t code) {
  std::lock_guard lock(m_);
  temperature_code_ = code;
}

void CardModel::set_pack_size(uint32_t bytes) {
  std::lock_guard lock(m_);
  for (int i = 0; i < 4; ++i) regs_[size_t(10 + i)] = uint8_t(bytes >> (8 * i));
}

void CardModel::set_frame_size(uint32_t bytes) {
  std::lock_guard lock(m_);
  for (int i = 0; i < 4; ++i) regs_[size_t(20 + i)] = uint8_t(bytes >> (8 * i));
}

void CardModel::set_memory_fill(uint32_t bytes) {
  std::lock_guard lock(m_);
  // Registers 6 to 9 count units of 8 bytes, low byte first, and any remainder is dropped: 4100
  // becomes 512, stored as 0x00, 0x02, 0x00, 0x00.
  for (int i = 0; i < 4; ++i) regs_[size_t(6 + i)] = uint8_t((bytes / 8) >> (8 * i));
}

void CardModel::set_register(int reg, uint8_t value) {
  std::lock_guard lock(m_);
  if (reg >= 0 && reg < kRegisters) regs_[size_t(reg)] = value;
}

uint8_t CardModel::reg(int reg) const {
  std::lock_guard lock(m_);
  return reg >= 0 && reg < kRegisters ? regs_[size_t(reg)] : 0;
}

void CardModel::set_reply_magic(uint32_t magic) {
  std::lock_guard lock(m_);
  reply_magic_ = magic;
}

std::vector<std::pair<int, int>> CardModel::register_writes() const {
  std::lock_guard lock(m_);
  return writes_;
}

int CardModel::info_requests() const {
  std::lock_guard lock(m_);
  return info_requests_;
}

int CardModel::register_reads() const {
  std::lock_guard lock(m_);
  return register_reads_;
}

std::vector<std::string> CardModel::rejected() const {
  std::lock_guard lock(m_);
  return rejected_;
}

void CardModel::on_send(int channel, const Bytes &p, Outbox &out) {
  std::lock_guard lock(m_);
  Head h = head_of(p);
  if (p.size() < 16 || h.magic != kCardMagic) {
    rejected_.push_back(describe("not a card packet", p));
    return;
  }
  if (h.kind == kKindCardWrite) {
    static constexpr uint8_t kFixed[8] = {0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x90, 0x01};
    // Length is checked before memcmp reads bytes 16 to 23; the register number and value follow
    // at 24 and 25.
    if (p.size() != 32 || h.groups != 2 || std::memcmp(&p[16], kFixed, 8) != 0) {
      rejected_.push_back(describe("malformed register write", p));
      return;
    }
    int reg = p[24], value = p[25];
    // Logged even when the number lies outside the bank, in which case no register changes.
    writes_.emplace_back(reg, value);
    if (reg < kRegisters) regs_[size_t(reg)] = uint8_t(value);
    return;
  }
  if (h.kind == kKindCardRead && p.size() == 32 && h.groups == 2) {
    ++register_reads_;
    // Four groups of 16 bytes: the head, then the bank from byte 16, so register r is at byte 16 +
    // r. The bank has to fit in the remaining 48 bytes.
    Bytes r(64, 0);
    put_le32(&r[4], 4);
    put_le32(&r[8], kKindCardRead);
    put_le32(&r[12], reply_magic_);
    std::copy(regs_.begin(), regs_.end(), r.begin() + 16);
    out.push(channel, std::move(r));
    return;
  }
  if (h.kind == kKindCardRead && p.size() == 112 && h.groups == 7) {
    // The sum covers the first 96 bytes only; bytes 96 to 107 are not checked.
    if (le32(&p[108]) != byte_sum(p.data(), 96)) {
      rejected_.push_back(describe("information request with a wrong check word", p));
      return;
    }
    ++info_requests_;
    Bytes r(112, 0);
    put_le32(&r[0], h.word0);
    put_le32(&r[4], 7);
    put_le32(&r[8], kKindCardRead);
    put_le32(&r[12], reply_magic_);
    std::copy(versions_.begin(), versions_.end(), r.begin() + 18);
    std::copy(regs_.begin() + 10, regs_.begin() + 14, r.begin() + 26);  // pack size
    put_le16(&r[34], temperature_code_);
    std::copy(regs_.begin() + 20, regs_.begin() + 24, r.begin() + 36);  // frame size
    // Has to come last, since it sums the fields filled in above.
    put_le32(&r[108], byte_sum(r.data(), 96));
    out.push(channel, std::move(r));
    return;
  }
  rejected_.push_back(describe("unknown card packet", p));
}

// ---------------------------------------------------------------------------
// A camera on a channel pair
// ---------------------------------------------------------------------------

void CameraModel::set_reply(uint8_t request, uint16_t index, Bytes body) {
  std::lock_guard lock(m_);
  // Longer bodies are cut here; shorter ones are padded with zeros when vendor() builds the reply.
  body.resize(std::min(body.size(), kReplyBody));
  replies_[{request, index}] = std::move(body);
}

void CameraModel::set_vendor_handler(std::function<Bytes(const VendorCommand &)> handler) {
  std::lock_guard lock(m_);
  handler_ = std::move(handler);
}

void CameraModel::set_frame_memory(std::function<Bytes(uint64_t n)> source) {
  std::lock_guard lock(m_);
  memory_ = std::move(source);
  served_ = 0;
}

uint64_t CameraModel::chunks_served() const {
  std::lock_guard lock(m_);
  return served_;
}

void CameraModel::corrupt_next_check(int times) {
  std::lock_guard lock(m_);
  corrupt_ = times;
}

void CameraModel::stale_next_seq(int times) {
  std::lock_guard lock(m_);
  stale_ = times;
}

std::vector<VendorCommand> CameraModel::vendor_commands() const {
  std::lock_guard lock(m_);
  return commands_;
}

std::vector<std::pair<int, int>> CameraModel::reg1_writes() const {
  std::lock_guard lock(m_);
  return reg1_writes_;
}

std::array<uint8_t, 16> CameraModel::reg1() const {
  std::lock_guard lock(m_);
  return reg1_;
}

std::vector<std::array<uint8_t, 16>> CameraModel::register_blocks() const {
  std::lock_guard lock(m_);
  return blocks_;
}

int CameraModel::init_packets() const {
  std::lock_guard lock(m_);
  return init_packets_;
}

std::vector<Bytes> CameraModel::memory_requests() const {
  std::lock_guard lock(m_);
  return memory_requests_;
}

std::vector<Upload> CameraModel::uploads() const {
  std::lock_guard lock(m_);
  return uploads_;
}

std::vector<std::string> CameraModel::rejected() const {
  std::lock_guard lock(m_);
  return rejected_;
}

void CameraModel::reject(std::string why) { rejected_.push_back(std::move(why)); }

// Returns true only for a packet of exactly len bytes whose head says the same and whose word at
// `at` is the byte sum of the first sum_end bytes. Length comes first so that the word read lies
// inside the packet. For a 48-byte packet: 3 groups, sum over 32 bytes, word at 44. Callers hold
// m_, as reject() takes no lock.
bool CameraModel::check_sum(const Bytes &p, size_t len, size_t sum_end, size_t at, const char *what) {
  Head h = head_of(p);
  if (p.size() != len || h.groups != len / 16) {
    reject(describe(what, p) + ": wrong length");
    return false;
  }
  if (le32(&p[at]) != byte_sum(p.data(), sum_end)) {
    reject(describe(what, p) + ": wrong check word");
    return false;
  }
  return true;
}

void CameraModel::on_send(int channel, const Bytes &p, Outbox &out) {
  std::lock_guard lock(m_);
  // A total other than 0 means an upload is unfinished, and then even a packet with a proper head
  // is taken as its data.
  if (pending_total_ != 0) {
    // The pieces after the first carry no head: all that comes belongs to the upload.
    size_t take = std::min(p.size(), pending_total_ + kUploadSlack - pending_.buffer.size());
    // With 1600 bytes announced and 1500 held, up to 115 more are taken; what lies beyond is
    // dropped and noted.
    if (take < p.size()) reject("upload piece beyond the announced length");
    pending_.buffer.insert(pending_.buffer.end(), p.begin(), p.begin() + long(take));
    ++pending_.pieces;
    // Completion is at the announced total, so slack bytes must arrive in the same piece as the
    // end of the last whole group.
    if (pending_.buffer.size() >= pending_total_) {
      uploads_.push_back(std::move(pending_));
      pending_ = Upload{};
      pending_total_ = 0;
    }
    return;
  }
  Head h = head_of(p);
  if (p.size() < 16 || h.magic != kCameraMagic) {
    reject(describe("not a camera packet", p));
    return;
  }
  switch (h.kind) {
    case kKindVendor:
    case kKindVendorOld:
      vendor(channel, p, out);
      return;
    case kKindCamRegs:
      if (!check_sum(p, 48, 32, 44, "camera register packet")) return;
      if (h.word0 == kWord0RegBlock) {
        std::array<uint8_t, 16> regs;
        std::copy(p.begin() + 16, p.begin() + 32, regs.begin());
        blocks_.push_back(regs);
      } else if (h.word0 == kWord0Reg) {
        ++init_packets_;
      } else {
        reject(describe("camera register packet with an unknown word 0", p));
      }
      return;
    case kKindReg1:
      if (h.word0 == kWord0MemRequest) {
        // Fixed packets: their trailer is a constant of the camera firmware, not a sum.
        if (p.size() != 48 || h.groups != 3) {
          reject(describe("memory request", p) + ": wrong length");
          return;
        }
        if (le32(&p[44]) != kFixedTrailer) {
          reject(describe("memory request", p) + ": wrong trailer");
          return;
        }
        memory_requests_.push_back(p);
        // The read request proper: register 13 = 0xFF and nothing else in the body.
        bool read = p[22] == 13 && p[23] == 0xFF;
        // Byte 22 is the place of register 13, 16 + 2 * (13 - 10); the rest of the body up to the
        // trailer must be zero for a chunk to be sent.
        for (size_t i = 16; i < 44; ++i)
          if (i != 22 && i != 23 && p[i] != 0) read = false;
        if (read && memory_) {
          Bytes chunk = memory_(served_);
          // An empty chunk sends nothing and leaves served_ alone, so the next request asks for
          // the same number.
          if (!chunk.empty()) {
            ++served_;
            // Chunks leave on the channel one below the request's, while vendor replies use the
            // channel of the command.
            out.push(channel - 1, std::move(chunk));
          }
        }
        return;
      }
      if (h.word0 != kWord0Reg) {
        reject(describe("register-1 packet with an unknown word 0", p));
        return;
      }
      if (check_sum(p, 48, 32, 44, "register-1 write")) reg1_write(p);
      return;
    case kKindUpload: {
      size_t total = size_t(h.groups) * 16;
      // The announced total includes the head itself. A count of 0 is refused here, as a packet
      // has at least 16 bytes and the slack is 15.
      if (total + kUploadSlack < p.size()) {
        reject(describe("upload longer than its head announces", p));
        return;
      }
      pending_ = Upload{h.word0, p, 1};
      if (total <= p.size()) {
        uploads_.push_back(std::move(pending_));
        pending_ = Upload{};
      } else {
        pending_total_ = total;
      }
      return;
    }
    default:
      reject(describe("unknown camera packet", p));
  }
}

void CameraModel::reg1_write(const Bytes &p) {
  // Register r of 10..15 sits as the pair (r, value) at byte 16 + 2 (r - 10).
  for (int r = 10; r <= 15; ++r) {
    size_t at = 16 + 2 * size_t(r - 10);
    // A slot that does not name its own register is skipped, so one packet can set some of the six
    // and leave the rest.
    if (p[at] != r) continue;
    reg1_[size_t(r)] = p[at + 1];
    reg1_writes_.emplace_back(r, p[at + 1]);
  }
}

void CameraModel::vendor(int channel, const Bytes &p, Outbox &out) {
  if (!check_sum(p, 112, 96, 108, "vendor command")) return;
  VendorCommand c;
  Head h = head_of(p);
  c.seq = h.word0;
  c.kind = h.kind;
  c.request = p[17];
  c.value = le16(&p[18]);
  c.index = le16(&p[20]);
  c.length = le16(&p[22]);
  // Data starts at byte 24, so 72 bytes end at 96, where the summed part ends.
  if (c.length > kMaxVendorData) {
    reject(describe("vendor command with more than 72 data bytes", p));
    return;
  }
  c.data.assign(p.begin() + 24, p.begin() + 24 + c.length);
  commands_.push_back(c);

  Bytes body;
  // A stored reply is chosen by request and index alone, the value playing no part, and it wins
  // over the handler.
  auto it = replies_.find({c.request, c.index});
  if (it != replies_.end()) {
    body = it->second;
  } else if (handler_) {
    body = handler_(c);
  }
  body.resize(kReplyBody);

  Bytes r(112, 0);
  uint32_t seq = c.seq;
  if (stale_ > 0) {
    --stale_;
    // Set before the CRC is made, so a stale reply still carries a matching check word; a seq of 0
    // wraps to 0xFFFFFFFF.
    seq = c.seq - 1;
  }
  put_le32(&r[0], seq);
  put_le32(&r[4], 7);
  put_le32(&r[8], c.kind);
  put_le32(&r[12], kCameraMagic);
  std::copy(body.begin(), body.end(), r.begin() + 16);
  uint32_t check = reply_crc(r.data(), 6);
  if (corrupt_ > 0) {
    --corrupt_;
    // Flipped after the CRC is made, so the body stays right and only the check word is wrong.
    check ^= 0x00000001u;
  }
  put_le32(&r[108], check);
  out.push(channel, std::move(r));
}

}  // namespace fpgasim
