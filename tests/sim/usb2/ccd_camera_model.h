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
#include "sim/usb2/usb2_camera_model.h"

namespace sim {

class CcdCameraModel : public Usb2CameraModel {
 public:
  static constexpr uint8_t kImageEndpoint = 0x82;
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

  size_t status_reads() const;  // status replies the camera gave (wheel replies not counted)

 private:
  void took_out(const Setup &setup, std::span<const uint8_t> data) override;
  void started() override;
  Reply serve(uint8_t endpoint, std::span<uint8_t> buffer) override;

  bool sends_frames_ = true;
  Layout layout_ = Layout::kRows;
  uint8_t image_endpoint_ = kImageEndpoint;
  bool new_block_ = false;
  std::function<std::vector<uint8_t>(const CcdBlock &)> frame_layout_;
  int16_t cooler_raw_ = 0;
  Wheel wheel_;
  size_t status_reads_ = 0;
  std::vector<uint8_t> wheel_reply_;  // waiting on the status endpoint; empty: none
};

}  // namespace sim
