// The on-camera storage (EMMC) of a camera behind the simulated PCIe fibre card.
//
// The camera's FPGA is the simulated USB3 camera (registers, the extended window of
// registers 220 to 229, the journal of requests), reached over the card: the camera's vendor
// commands arrive at a CameraModel on the channel pair, whose vendor handler hands them to
// this model as USB requests (0xBC as an IN request, everything else as OUT). Behind the
// extended registers sits the EMMC controller:
//
//   260 reset (0 holds it)   262 address (in blocks)   263 length in 512-byte blocks
//   264 direction (1 write)  265 start strobe: a 1 starts the transfer
//   266 state: 3 when ready   267 current address       268..271 diagnostics   272 enable
//
// The controller is ready (state 3) while it is out of reset, enabled and idle. A read
// transfer fills the camera's frame memory with the framed block of blocks * 512 + 32 bytes
// (head marker, the data, tail marker); the card's memory count (card registers 6..9) rises
// to that length over `set_fill_time_ms`, and camera register 13 = 255 puts the block on the
// pair's data channel. A write transfer waits for the card's memory upload, stores its data
// and stays busy (state 1) for `set_write_busy_polls` state reads.
//
// The card's channel 0 passes through this model too: a write of card registers 0..3 (the
// receive length) is announced back in card registers 10..13, as the card does, unless a
// test makes the card announce another length.
//
//   auto storage = fpgasim::StorageModel::attach(kCard, 1);    // pair 1/2 of card kCard
//   storage->use_clock([] { return kavtime::steady_us(); });
//   storage->set_fill_time_ms(1500);
//   ... cam->ReadEMMC(&pcie, 7, 4096, buffer) ...
//   storage->texts();   // {"ext 262=0x7", "ext 263=0x8", ..., "cam 13=255", "block 4128"}
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/pcie/fpga_card_model.h"
#include "sim/usb3/usb3_camera_model.h"

namespace fpgasim {

class StorageModel : public sim::Usb3CameraModel {
 public:
  static constexpr uint32_t kBlock = 512;
  static constexpr uint64_t kNever = UINT64_MAX;

  // What the camera puts on the data channel when asked for the block.
  enum class BlockFault { None, BadHead, BadTail, Lost };

  struct Event {
    uint64_t at_us = 0;
    std::string text;
  };

  // Creates the camera on the pair that starts at `data_channel` of card `card_id` (a
  // CameraModel on the control channel, also on channel 2 for the uploads) and routes the
  // card's channel 0 through the storage. Call after set_cards.
  static std::shared_ptr<StorageModel> attach(int card_id, int data_channel);

  // The camera on the control channel (vendor commands, register-1 writes, uploads).
  std::shared_ptr<CameraModel> camera() const { return camera_; }
  // The clock of the events and of the memory fill, in microseconds (also the journal's).
  void use_clock(std::function<uint64_t()> now_us);

  // ---- Behaviour ---------------------------------------------------------------------
  void set_fill_time_ms(uint64_t ms);        // until the memory holds the whole block (0: at once)
  void set_fill_limit(uint64_t bytes);       // the count never rises above this
  void set_block_fault(BlockFault fault);    // for every following block
  void set_announced_length(std::optional<uint32_t> bytes);  // registers 10..13 say this instead
  void set_write_busy_polls(uint64_t polls);  // busy state reads after an upload (kNever: for ever)
  void set_never_ready(bool never);          // the state never shows ready
  // The card takes only `words` of the upload's second piece (the next upload of more than
  // one piece): the upload comes up short and never completes.
  void set_short_upload(int words);

  // ---- Records -------------------------------------------------------------------------
  // In order: "ext <index>=<value>" (extended write), "read <index>" (extended read),
  // "cam <reg>=<value>" (register-1 write; the register-14 pulses that frame each vendor
  // command are left out), "init <b17> <b19> <b21>" (register init packet, two hex digits
  // each), "block <bytes>" (a block put on the data channel), "upload <bytes>" (data bytes
  // of an upload, head and trailing zeros not counted).
  std::vector<Event> events() const;
  std::vector<std::string> texts() const;
  void clear_events();
  // Number of state reads so far.
  uint64_t state_reads() const;

  // ---- Storage content ---------------------------------------------------------------------
  // What a block that was never written holds: a known function of its address and offset.
  static uint8_t pattern(uint64_t block, size_t offset);
  // `blocks` blocks from `address` on.
  std::vector<uint8_t> stored(uint64_t address, uint64_t blocks) const;

 protected:
  std::optional<sim::Reply> vendor(const sim::Setup &setup, std::span<uint8_t> data) override;
  void written(const sim::RegWrite &w) override;

 private:
  class CardSide;
  class CameraSide;

  StorageModel() = default;
  Bytes bridge(const VendorCommand &c);
  void on_card(const Bytes &p);          // before the card model answers
  void on_camera(const Bytes &p, Outbox &out);  // before the camera model takes it
  void after_camera();                          // after: a finished upload
  void controller(uint32_t index, uint32_t value);
  uint32_t state_for_read();
  uint32_t window_index() const;
  void record(std::string text);         // with m_ held
  uint64_t now() const;                  // with m_ held
  uint64_t fill() const;                 // with m_ held: bytes the memory holds now
  Bytes block() const;                   // with m_ held: the framed block of the read

  std::shared_ptr<CameraModel> camera_;
  std::shared_ptr<CardModel> card_;
  int card_id_ = 0;
  int data_channel_ = 1;

  mutable std::mutex m_;
  std::function<uint64_t()> now_us_;
  std::vector<Event> events_;
  size_t framing_ = 0;       // register-14 pulses seen just before a possible vendor command
  bool after_vendor_ = false;  // the next 14=0 closes a vendor command
  uint64_t upload_left_ = 0;   // bytes of an upload still to come
  int short_upload_ = -1;      // words of the next upload's second piece; -1: whole
  size_t uploads_seen_ = 0;

  bool in_reset_ = false;
  bool enabled_ = true;
  bool never_ready_ = false;
  bool awaiting_upload_ = false;
  uint64_t busy_left_ = 0;
  uint64_t write_busy_polls_ = 0;
  uint64_t state_reads_ = 0;

  struct Read {
    uint64_t address = 0, blocks = 0, started_us = 0;
  };
  std::optional<Read> read_;
  uint64_t write_address_ = 0, write_blocks_ = 0;
  uint64_t fill_time_ms_ = 0;
  uint64_t fill_limit_ = UINT64_MAX;
  BlockFault fault_ = BlockFault::None;
  std::optional<uint32_t> announced_;
  std::map<uint64_t, std::array<uint8_t, kBlock>> content_;
};

}  // namespace fpgasim
