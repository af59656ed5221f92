// A CCD camera of the KAVABASE family: it keeps the 64-byte register block the host sends
// (request 0xB5) and at the start command (request 0xB3 with the byte 'd') sends the frame
// that block describes on its bulk endpoint 0x82 the way the host's asynchronous reader
// expects it: LineSize x VericalSize samples of 16 bits, most significant byte first
// (sample (row, column) of the sent grid is CcdCameraModel::Sample(row, column)), zero bytes
// up to the block's whole packets, then the reader's marker AA 11 CC EE and one byte, which
// ends the transfer with a short packet.
//
// Besides the frame it answers:
// - request 0xCA, value 0, index 64 / 128 / 192: 64 bytes of its EEPROM (set_eeprom);
//   value and index 0x10: the 16-byte serial the scan reads;
// - interrupt IN 0x81: the 64-byte status block (set_status: bytes 1-2 the temperature
//   reading, 3 the cooler power, 9 the filter-wheel position, 11 the shutter);
// - bulk IN 0x86: the serial port's replies in order (push_serial_reply), else a reply of
//   length 0;
// - everything sent OUT (requests 0xBB, 0xC1, 0xD0; endpoints 0x01 and 0x08) is taken whole:
//   tests read it from the bus log.
// It is a ScriptedModel, so a test can still fail single requests on top.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/usb2/ccd_camera_model.h"
#include "sim/usb2/usb2_camera_model.h"

namespace sim {

class KavaCameraModel : public Usb2CameraModel {
 public:
  static constexpr uint8_t kImageEndpoint = 0x82;
  static constexpr uint8_t kSerialReplyEndpoint = 0x86;

  explicit KavaCameraModel(std::vector<uint8_t> serial = std::vector<uint8_t>(16, 0));

  // What the camera sends for `block`: the frame, its padding and the reader's marker.
  static std::vector<uint8_t> Period(const CcdBlock &block);

  // false: the start command sends nothing until send_frame().
  void set_sends_frames(bool on);
  // Sends the frame of the last block now.
  void send_frame();
  // EEPROM bytes from `at` (0..255).
  void set_eeprom(size_t at, const std::vector<uint8_t> &bytes);
  void set_status(size_t at, uint8_t value);
  void push_serial_reply(std::vector<uint8_t> reply);

 private:
  std::optional<Reply> answer_in(const Setup &setup, std::span<uint8_t> data) override;
  void started() override;
  Reply serve(uint8_t endpoint, std::span<uint8_t> buffer) override;

  bool sends_frames_ = true;
  std::array<uint8_t, 256> eeprom_{};
  std::array<uint8_t, 64> status_{};
  std::deque<std::vector<uint8_t>> serial_replies_;
};

}  // namespace sim
