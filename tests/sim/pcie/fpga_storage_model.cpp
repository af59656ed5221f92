/*
 * Plays a block storage controller behind one PCIe card, reached entirely through packets. Two
 * channel models wrap the card and camera models, so the storage decodes each packet they receive
 * before passing it on. Vendor commands come back through the camera's handler as register
 * accesses, and strobe writes among them drive the controller's extended registers. Starting a
 * read arms a block that leaves on the data channel once the camera registers ask for it; starting
 * a write waits for an upload, whose bytes become the stored content. Transfer state and the event
 * log share one mutex, so the order in which locks are taken matters.
 */
#include "sim/pcie/fpga_storage_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "sim/device/locked.h"
#include "sim/pcie/fpga_sim.h"

namespace fpgasim {

namespace {

// The FPGA requests as they travel in the card's vendor commands.
constexpr uint8_t kFpgaWrite = 0xB9, kFpgaRead = 0xBC;
constexpr uint16_t kReadStrobe = 229, kWriteStrobe = 228, kStrobe = 8;
constexpr uint16_t kIndexHigh = 220, kIndexLow = 223;

// The controller's extended registers.
constexpr uint32_t kRegReset = 260, kRegAddress = 262, kRegLength = 263, kRegDirection = 264, kRegStart = 265,
                   kRegState = 266, kRegEnable = 272;
constexpr uint32_t kReady = 3, kBusy = 1;

// These bytes surround the data: 16 in front, opened by the head marker, and 16 behind, closed by
// the tail marker.
constexpr uint32_t kBlockFraming = 32;
constexpr uint8_t kHeadMarker[8] = {0x44, 0x44, 0x55, 0x55, 0x22, 0xDD, 0x11, 0xEE};
constexpr uint8_t kTailMarker[8] = {0x22, 0xDD, 0x11, 0xEE, 0x77, 0x77, 0x66, 0x66};
constexpr size_t kHeadBytes = 16;
constexpr uint8_t kSendBlockRegister = 13, kSendBlock = 255, kFramingRegister = 14;
constexpr size_t kUploadHead = 16;
constexpr int kUploadChannel = 2;

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

}  // namespace

// Channel 0 of the card: the storage sees each packet before and after the card model.
class StorageModel::CardSide final : public ChannelModel {
 public:
  explicit CardSide(std::shared_ptr<StorageModel> s) : s_(std::move(s)) {}
  void on_send(int channel, const Bytes &p, Outbox &out) override {
    // The fill level goes into the card's registers first, because the card model answers a
    // register read from them.
    s_->on_card(p);
    s_->card_->on_send(channel, p, out);
    // The receive length written to registers 0..3 comes back in registers 10..13.
    const Head h = head_of(p);
    if (h.kind == kKindCardWrite && p.size() == 32 && p[24] < 4) {
      // Register 3 is the high byte. With 0x10 in register 1 and zero in the others the loop gives
      // 0x1000. The length is rebuilt after each single-byte write, so it is partial until the
      // last of the four has arrived.
      uint32_t length = 0;
      for (int i = 3; i >= 0; --i) length = length << 8 | s_->card_->reg(i);
      std::optional<uint32_t> announced;
      {
        // Only the copy is made under the lock; the card model is called after it is released.
        std::lock_guard lock(s_->m_);
        announced = s_->announced_;
      }
      s_->card_->set_pack_size(announced.value_or(length));
    }
  }

 private:
  std::shared_ptr<StorageModel> s_;
};

// The control channel of the camera (and channel 2, where uploads arrive).
class StorageModel::CameraSide final : public ChannelModel {
 public:
  explicit CameraSide(std::shared_ptr<StorageModel> s) : s_(std::move(s)) {}
  void on_send(int channel, const Bytes &p, Outbox &out) override {
    // Decoded first: a vendor command's framing leaves the events before what it does.
    s_->on_camera(p, out);
    s_->camera_->on_send(channel, p, out);
    // Runs last because an upload counts as finished only after the camera model has taken its
    // final piece.
    s_->after_camera();
  }

 private:
  std::shared_ptr<StorageModel> s_;
};

// The two channel models hold shared pointers to the storage, so it lives as long as they stay
// attached, even if the caller drops the result. With data channel 1 the control channel is
// already channel 2, and one attachment serves both commands and uploads.
std::shared_ptr<StorageModel> StorageModel::attach(int card_id, int data_channel) {
  std::shared_ptr<StorageModel> s(new StorageModel());
  s->camera_ = std::make_shared<CameraModel>();
  s->card_ = card(card_id);
  s->card_id_ = card_id;
  s->data_channel_ = data_channel;
  s->now_us_ = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  // The handler lives in the camera, which the storage owns: a plain pointer does not keep
  // the storage alive for ever.
  StorageModel *raw = s.get();
  s->camera_->set_vendor_handler([raw](const VendorCommand &c) { return raw->bridge(c); });
  auto side = std::make_shared<CameraSide>(s);
  fpgasim::attach(card_id, data_channel + 1, side);
  if (data_channel + 1 != kUploadChannel) fpgasim::attach(card_id, kUploadChannel, side);
  fpgasim::attach(card_id, 0, std::make_shared<CardSide>(s));
  return s;
}

void StorageModel::use_clock(std::function<uint64_t()> now_us) {
  // Passes a copy on before the move below empties the argument. Both clocks must be the same one,
  // or event times and fill times would drift from the rest of the device.
  set_clock(now_us);
  std::lock_guard lock(m_);
  now_us_ = std::move(now_us);
}

// ---- Behaviour ------------------------------------------------------------------------------

void StorageModel::set_fill_time_ms(uint64_t ms) { sim::SetLocked(m_, fill_time_ms_, ms); }

void StorageModel::set_fill_limit(uint64_t bytes) { sim::SetLocked(m_, fill_limit_, bytes); }

// The fault stays in force for each later block until another value is set.
void StorageModel::set_block_fault(BlockFault fault) { sim::SetLocked(m_, fault_, fault); }

// An empty value goes back to announcing the length written to the card.
void StorageModel::set_announced_length(std::optional<uint32_t> bytes) { sim::SetLocked(m_, announced_, bytes); }

// Counts the state reads that answer busy after a write's data has landed; kNever keeps the
// controller busy without end.
void StorageModel::set_write_busy_polls(uint64_t polls) { sim::SetLocked(m_, write_busy_polls_, polls); }

void StorageModel::set_never_ready(bool never) { sim::SetLocked(m_, never_ready_, never); }

// A negative count turns this off. It is spent by the first upload that needs more than one piece.
void StorageModel::set_short_upload(int words) { sim::SetLocked(m_, short_upload_, words); }

// ---- Records ------------------------------------------------------------------------------------

std::vector<StorageModel::Event> StorageModel::events() const {
  std::lock_guard lock(m_);
  return events_;
}

std::vector<std::string> StorageModel::texts() const {
  std::vector<std::string> out;
  for (const Event &e : events()) out.push_back(e.text);
  return out;
}

void StorageModel::clear_events() {
  std::lock_guard lock(m_);
  events_.clear();
  // framing_ counts records at the end of events_. Left standing over an empty list, it would make
  // the next vendor command shrink the list below zero.
  framing_ = 0;
  after_vendor_ = false;
}

uint64_t StorageModel::state_reads() const {
  std::lock_guard lock(m_);
  return state_reads_;
}

// The caller holds m_, which guards both the list and the clock read here.
void StorageModel::record(std::string text) { events_.push_back({now(), std::move(text)}); }

uint64_t StorageModel::now() const { return now_us_(); }

// ---- Storage content ------------------------------------------------------------------------------

uint8_t StorageModel::pattern(uint64_t block, size_t offset) {
  // The shifted term tells blocks 256 apart from each other, since 256 * 29 vanishes in a byte:
  // offset 2 gives 15 in block 0 and 16 in block 256.
  return static_cast<uint8_t>(block * 29 + offset * 7 + (block >> 8) + 1);
}

// Blocks never written show the same pattern that a read transfer would deliver, so the result can
// be compared directly with received data.
std::vector<uint8_t> StorageModel::stored(uint64_t address, uint64_t blocks) const {
  std::lock_guard lock(m_);
  std::vector<uint8_t> out;
  out.reserve(blocks * kBlock);
  for (uint64_t b = address; b < address + blocks; ++b) {
    auto it = content_.find(b);
    for (size_t i = 0; i < kBlock; ++i) out.push_back(it != content_.end() ? it->second[i] : pattern(b, i));
  }
  return out;
}

// ---- The FPGA behind the card --------------------------------------------------------------------

Bytes StorageModel::bridge(const VendorCommand &c) {
  // Only the read request becomes a transfer towards the host; any other request is passed on as a
  // write with its own data.
  const bool in = c.request == kFpgaRead;
  sim::Setup setup;
  setup.request_type = in ? 0xC0 : 0x40;
  setup.request = c.request;
  setup.value = c.value;
  setup.index = c.index;
  // A read offers the whole reply body as its buffer and is cut below to the length actually
  // answered.
  Bytes data = in ? Bytes(CameraModel::kReplyBody, 0) : c.data;
  setup.length = static_cast<uint16_t>(data.size());
  const sim::Reply r = control(setup, data);
  if (!in || r.status != 0) return {};
  data.resize(r.length);
  return data;
}

uint32_t StorageModel::window_index() const {
  // One index byte per register, highest first: 1 in register 222 and 10 in 223 give 256 + 10 =
  // 266.
  uint32_t index = 0;
  for (uint16_t reg = kIndexHigh; reg <= kIndexLow; ++reg) index = index << 8 | (fpga(reg) & 0xFF);
  return index;
}

// Returning nothing leaves the request to the ordinary register handling; this only prepares what
// that handling will read.
std::optional<sim::Reply> StorageModel::vendor(const sim::Setup &s, std::span<uint8_t>) {
  // A read strobe latches the register: the state must be in place before it.
  if (!s.is_in() && s.request == kFpgaWrite && s.index == kReadStrobe && s.value == kStrobe) {
    const uint32_t index = window_index();
    // The state is computed at the strobe, so each strobe on it uses up one busy poll.
    // state_for_read takes m_ itself and therefore runs before the lock below.
    if (index == kRegState) set_extended(kRegState, state_for_read());
    std::lock_guard lock(m_);
    record("read " + std::to_string(index));
  }
  return std::nullopt;
}

void StorageModel::written(const sim::RegWrite &w) {
  // Writes to the index and value registers do nothing by themselves; the strobe commits what they
  // hold at that moment.
  if (w.space != sim::Space::Fpga || w.reg != kWriteStrobe || w.value != kStrobe) return;
  const uint32_t index = window_index();
  const uint32_t value = extended(index);
  {
    std::lock_guard lock(m_);
    record("ext " + std::to_string(index) + "=" + Hex(value));
  }
  // Called after the lock is released, because controller takes it again.
  controller(index, value);
}

uint32_t StorageModel::state_for_read() {
  std::lock_guard lock(m_);
  ++state_reads_;
  // Reset and disable outrank a pending transfer and use up no busy polls, though the read is
  // still counted.
  if (never_ready_ || in_reset_ || !enabled_) return 0;
  if (awaiting_upload_) return kBusy;
  // With two polls left the answers are busy, busy, ready.
  if (busy_left_ > 0) {
    if (busy_left_ != kNever) --busy_left_;
    return kBusy;
  }
  return kReady;
}

void StorageModel::controller(uint32_t index, uint32_t value) {
  // Address, length and direction are sampled here and used only on a start, so they must be
  // written before it. Changing them later does not affect a transfer already started.
  const uint32_t address = extended(kRegAddress), blocks = extended(kRegLength), write = extended(kRegDirection);
  std::lock_guard lock(m_);
  switch (index) {
    case kRegReset: in_reset_ = value == 0; break;
    case kRegEnable: enabled_ = value != 0; break;
    case kRegStart:
      if (value != 1) break;
      if (write == 1) {
        // Starting a write discards a read whose block has not been sent yet.
        read_.reset();
        awaiting_upload_ = true;
        write_address_ = address;
        write_blocks_ = blocks;
      } else {
        read_ = Read{address, blocks, now()};
      }
      break;
    default: break;
  }
}

// The caller holds m_. The level grows linearly with time and is rounded down to eight bytes, the
// unit the card reports in: for a full size of 1056, 3 ms into a 10 ms fill gives 316, reported as
// 312. A fill time of zero means full at once.
uint64_t StorageModel::fill() const {
  if (!read_) return 0;
  const uint64_t full = read_->blocks * kBlock + kBlockFraming;
  uint64_t bytes = full;
  if (fill_time_ms_ > 0) {
    const uint64_t elapsed_ms = (now() - read_->started_us) / 1000;
    bytes = elapsed_ms >= fill_time_ms_ ? full : full * elapsed_ms / fill_time_ms_ / 8 * 8;
  }
  return std::min(bytes, fill_limit_ / 8 * 8);
}

// Needs a pending read and m_ held by the caller.
Bytes StorageModel::block() const {
  const uint64_t data = read_->blocks * kBlock;
  Bytes b(data + kBlockFraming, 0);
  std::copy(std::begin(kHeadMarker), std::end(kHeadMarker), b.begin());
  std::copy(std::begin(kTailMarker), std::end(kTailMarker), b.end() - 8);
  for (uint64_t n = 0; n < read_->blocks; ++n) {
    const uint64_t address = read_->address + n;
    auto it = content_.find(address);
    for (size_t i = 0; i < kBlock; ++i)
      b[kHeadBytes + n * kBlock + i] = it != content_.end() ? it->second[i] : pattern(address, i);
  }
  // The faults go in last and flip a single marker byte, leaving the data intact: 0x55 becomes
  // 0xAA in the head, 0x66 becomes 0x99 in the tail.
  if (fault_ == BlockFault::BadHead) b[3] ^= 0xFF;
  if (fault_ == BlockFault::BadTail) b[b.size() - 1] ^= 0xFF;
  return b;
}

// ---- The card and the camera channel ---------------------------------------------------------------

void StorageModel::on_card(const Bytes &p) {
  const Head h = head_of(p);
  if (h.kind != kKindCardRead || p.size() != 32) return;
  uint64_t bytes;
  {
    std::lock_guard lock(m_);
    // Without a pending read the card keeps the fill level it was last given.
    if (!read_) return;
    bytes = fill();
  }
  card_->set_memory_fill(static_cast<uint32_t>(bytes));
}

void StorageModel::on_camera(const Bytes &p, Outbox &out) {
  std::lock_guard lock(m_);
  if (upload_left_ > 0) {
    // Later pieces of an upload are raw data and must not be decoded as packets, whatever their
    // first bytes look like. The minimum stops the unsigned count from wrapping below zero.
    upload_left_ -= std::min<uint64_t>(upload_left_, p.size());
  } else {
    const Head h = head_of(p);
    if (h.magic != kCameraMagic) return;
    // Only register-1 writes can continue the framing of a vendor command.
    if (h.kind != kKindReg1 && h.kind != kKindVendor && h.kind != kKindVendorOld) framing_ = 0;
    if (h.kind == kKindUpload) {
      // The head counts 16-byte groups: 642 groups are 10272 bytes, so a first piece of 8192
      // leaves 2080 to come.
      upload_left_ = uint64_t{h.groups} * 16 - std::min<uint64_t>(uint64_t{h.groups} * 16, p.size());
      if (short_upload_ >= 0 && upload_left_ > 0) {
        short_send(card_id_, kUploadChannel, short_upload_, 1);
        short_upload_ = -1;
      }
    } else if (h.kind == kKindVendor || h.kind == kKindVendorOld) {
      // Its framing pulses 14 = 2, 0, 1 came just before it, and 14 = 0 follows.
      events_.resize(events_.size() - framing_);
      framing_ = 0;
      after_vendor_ = true;
    } else if (h.kind == kKindCamRegs && h.word0 == kWord0Reg && p.size() >= 22) {
      char text[32];
      std::snprintf(text, sizeof text, "init %02x %02x %02x", p[17], p[19], p[21]);
      record(text);
    } else if (h.kind == kKindReg1 && h.word0 == kWord0Reg && p.size() >= 32) {
      for (uint8_t r = 10; r <= 15; ++r) {
        // Each register has a fixed slot: 14 sits at byte 24 with its value at 25. A slot that
        // does not carry its own register number was not written.
        const size_t at = 16 + 2 * size_t(r - 10);
        if (p[at] != r) continue;
        const uint8_t v = p[at + 1];
        // Swallows the single closing pulse of a vendor command; a later 14=0 is recorded as
        // usual.
        if (r == kFramingRegister && after_vendor_ && v == 0) {
          after_vendor_ = false;
          continue;
        }
        // Pulses are recorded at once and counted as possible framing, since only the next packet
        // tells. After 2, 0, 1 the count is 3 and a vendor command removes those three; any other
        // register write sets it to 0 and the records stay.
        const bool pulse = r == kFramingRegister && ((framing_ == 0 && v == 2) || (framing_ == 1 && v == 0) ||
                                                     (framing_ == 2 && v == 1));
        framing_ = pulse ? framing_ + 1 : 0;
        record("cam " + std::to_string(r) + "=" + std::to_string(v));
        // This write releases the block, whole, whatever the fill level is at the time. A lost
        // block also uses up the read, so another start is needed before anything more is sent.
        if (r == kSendBlockRegister && v == kSendBlock && read_) {
          if (fault_ != BlockFault::Lost) {
            Bytes b = block();
            record("block " + std::to_string(b.size()));
            out.push(data_channel_, std::move(b));
          }
          read_.reset();
          card_->set_memory_fill(0);
        }
      }
    }
  }
}

void StorageModel::after_camera() {
  // Asked before the lock: the camera's lock comes before ours when it calls the bridge.
  const std::vector<Upload> uploads = camera_->uploads();
  std::lock_guard lock(m_);
  // A finished upload: its data goes to the blocks the write transfer named.
  if (uploads.size() > uploads_seen_) {
    const Upload &u = uploads.back();
    uploads_seen_ = uploads.size();
    // 2080 bytes of the buffer are not data: 10272 received bytes are recorded as 8192.
    const uint64_t data = u.buffer.size() > 2080 ? u.buffer.size() - 2080 : 0;
    record("upload " + std::to_string(data));
    // An upload with no write transfer waiting is recorded but changes no content.
    if (awaiting_upload_) {
      awaiting_upload_ = false;
      for (uint64_t n = 0; n < write_blocks_; ++n) {
        std::array<uint8_t, kBlock> blk{};
        const size_t from = kUploadHead + n * kBlock;
        // Blocks the upload does not reach, wholly or in part, are filled up with zeros.
        for (size_t i = 0; i < kBlock && from + i < u.buffer.size(); ++i) blk[i] = u.buffer[from + i];
        content_[write_address_ + n] = blk;
      }
      // The busy polls begin only now; until the data arrived the state was busy without using any
      // up.
      busy_left_ = write_busy_polls_;
    }
  }
}

}  // namespace fpgasim
