// A register-block CCD camera of the older USB2 family: it keeps the 64-byte register
// block the host sends (request 0xB5), exposes at the start command (request 0xB3 with
// the byte 'd') and then sends the frame that block describes on its bulk endpoint 0x82:
// the padding samples, LineSize x VericalSize samples of 16 bits, most significant byte
// first, and the zero bytes that fill the last packet. Sample (row, column) of the
// transferred grid is Sample(row, column), so a test can check every re-order, crop and
// bit-depth step against what the camera sent.
//
// A camera with an interlaced sensor sends its 1x1 frames (HBIN = VBIN = 1) in the
// sensor's own layout instead (set_layout), and there pixel (row, column) of the image is
// Sample(row, column):
// - kFields: the image of LineSize x VericalSize pixels as two fields, the even rows and
//   then the odd rows;
// - kRowPairs: an image of LineSize / 2 pixels by 2 x VericalSize rows, two rows per line in
//   groups of four samples a, b, c, d: group k carries pixels 2k - 1 (a) and 2k (b) of the
//   odd row and 2k (c) and 2k + 1 (d) of the even row. The odd row lags one pixel: a of the
//   first group lies left of the image (kPaddingSample), and the odd row's last pixel is
//   sent in no line.
//
// Besides the frame it answers what the family asks of it:
// - interrupt OUT 0x01: cancel (0x00, 0xFF), trigger (0xFE, on) and cooler power
//   (0x01, pwm, flags) commands, recorded;
// - interrupt IN 0x81: the cooler controller's status (as many bytes as asked, up to 64;
//   byte 1-2 the bridge reading), or,
//   when a filter-wheel query is waiting, the wheel's 64-byte reply (answer in byte 4);
//   the camera has one such endpoint, so a status read taken between a query and its
//   reply takes the wheel's reply;
// - request 0xC1: one byte moves the filter wheel to that slot, three bytes ask it
//   ("N\0\0" position, "V\0\0" presence, "MXP" number of slots);
// - request 0xCA (value and index 0x10): the 16-byte serial the scan reads.
//
// A camera of the new register block (set_new_register_block) counts the block's padding in
// samples plus 16, sends its samples least significant byte first, numbers the rows it
// sends from the block's top skip (a window that follows the region shows where it lies)
// and takes the filter-wheel order as the two bytes 0x5A, slot. A camera with a layout
// of its own (set_frame_layout) sends what its layout makes of the block.
//
// It is a ScriptedModel: a test can still script single answers (a failing block, a
// stalled read) on top; scripts are tried before the camera's own handling.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/device/pixels.h"
#include "sim/device/scripted_model.h"

namespace sim {

// The values the camera reads out of a register block (multi-byte fields most
// significant byte first).
struct CcdBlock {
  std::array<uint8_t, 64> bytes{};
  uint8_t gain() const { return bytes[0]; }
  uint8_t offset() const { return bytes[1]; }
  uint32_t exposure_ms() const { return U24(2); }
  uint8_t hbin() const { return bytes[5]; }
  uint8_t vbin() const { return bytes[6]; }
  uint16_t line_size() const { return U16(7); }
  uint16_t vertical_size() const { return U16(9); }
  uint16_t skip_top() const { return U16(11); }
  uint16_t skip_bottom() const { return U16(13); }
  uint16_t extra_pixels() const { return U16(47); }
  uint8_t speed() const { return bytes[33]; }
  // The padding of the last packet: bytes 17-18 the low half, 59 and 60 the high bytes.
  uint32_t padding() const {
    return uint32_t{bytes[59]} << 24 | uint32_t{bytes[60]} << 16 | uint32_t{U16(17)};
  }
  // Bytes the camera sends for this block: samples, then the padding.
  uint64_t frame_bytes() const {
    return 2 * (uint64_t{line_size()} * vertical_size() + extra_pixels()) + padding();
  }

 private:
  uint16_t U16(int at) const { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }
  uint32_t U24(int at) const { return uint32_t{bytes[at]} << 16 | uint32_t{U16(at + 1)}; }
};

class CcdCameraModel : public ScriptedModel {
 public:
  static constexpr uint8_t kImageEndpoint = 0x82;
  static constexpr uint8_t kStatusEndpoint = 0x81;
  static constexpr uint8_t kCommandEndpoint = 0x01;
  static constexpr uint16_t kPaddingSample = 0xEEEE;  // the samples ahead of the image

  enum class Layout { kRows, kFields, kRowPairs };

  // The sample at (row, column) of the transferred grid (sim/pixels.h).
  static uint16_t Sample(uint32_t row, uint32_t column) { return Pixel16(row, column); }
  // The bytes the camera sends for `block` (a 1x1 block in `layout`).
  static std::vector<uint8_t> Frame(const CcdBlock &block, Layout layout = Layout::kRows);
  // The same for a camera of the new register block.
  static std::vector<uint8_t> NewBlockFrame(const CcdBlock &block);
  // The layout of a four-output camera: its padding samples, then VericalSize / 2 row
  // pairs of LineSize groups, group k of pair i the big-endian samples Sample(2i, k) and
  // Sample(2i + 1, k); zeros to whole packets.
  static std::vector<uint8_t> RowPairFrame(const CcdBlock &block);

  struct Wheel {
    uint8_t slot = 0;         // where the wheel stands
    uint8_t slots = '7';      // reply byte 4 to "MXP"
    uint8_t plugged = 1;      // reply byte 4 to "V"
    bool replies = true;      // false: a query gets no reply
    int8_t position = -1;     // >= 0: reply byte 4 to "N" instead of '0' + slot
  };

  // `serial`: the 16 bytes the scan reads as the camera's identifier.
  explicit CcdCameraModel(std::vector<uint8_t> serial = std::vector<uint8_t>(16, 0));

  // Whether the start command makes the camera send its frame (false: a silent camera).
  void set_sends_frames(bool on);
  // How the camera sends its 1x1 frames.
  void set_layout(Layout layout);
  // The bulk endpoint the frames go out on (default kImageEndpoint).
  void set_image_endpoint(uint8_t endpoint);
  // The camera speaks the new register block (see above).
  void set_new_register_block(bool on);
  // The bytes the camera sends for a block, in place of Frame.
  void set_frame_layout(std::function<std::vector<uint8_t>(const CcdBlock &)> layout);
  // The cooler controller's bridge reading (units of 1.024 mV) in the status replies.
  void set_cooler_reading(int16_t raw);
  void set_wheel(const Wheel &wheel);
  Wheel wheel() const;

  std::vector<CcdBlock> blocks() const;  // every register block received, in order
  size_t starts() const;                 // start commands received
  // Commands received on the interrupt OUT endpoint, in order.
  std::vector<std::vector<uint8_t>> commands() const;
  size_t status_reads() const;  // status replies the camera gave (wheel replies not counted)

 private:
  Reply Control(const Setup &setup, std::span<uint8_t> data);
  Reply In(uint8_t endpoint, std::span<uint8_t> buffer);
  Reply Out(uint8_t endpoint, std::span<const uint8_t> data);

  mutable std::mutex mu_;
  std::vector<uint8_t> serial_;
  bool sends_frames_ = true;
  Layout layout_ = Layout::kRows;
  uint8_t image_endpoint_ = kImageEndpoint;
  bool new_block_ = false;
  std::function<std::vector<uint8_t>(const CcdBlock &)> frame_layout_;
  int16_t cooler_raw_ = 0;
  Wheel wheel_;
  std::vector<CcdBlock> blocks_;
  size_t starts_ = 0;
  std::vector<std::vector<uint8_t>> commands_;
  size_t status_reads_ = 0;
  std::vector<uint8_t> wheel_reply_;  // waiting on the status endpoint; empty: none
};

}  // namespace sim
