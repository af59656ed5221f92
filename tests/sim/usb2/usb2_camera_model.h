// What the simulated USB2 cameras share: the bridge chip's serial behind the scan's identifier
// request, the 64-byte register block of request 0xB5 and the start command 0xB3 'd' of the
// CCD and guide cameras, the commands of the interrupt OUT endpoint 0x01, and bytes that a
// request makes the camera send (a frame at the start command) pushed once the request is
// answered. A model of a kind of camera adds what it does differently through the hooks below;
// each hook runs with the model's lock `mu_` held, so it reads and changes the model's state
// directly (and must not call the locking accessors).
//
// Endpoints as the cameras have them (Info): interrupt IN 0x81 (status), one bulk image
// endpoint, interrupt OUT 0x01 (commands).
//
// It is a ScriptedModel: scripts added with answer(), push_in() and push_in_status() come
// before the camera's own handling, so a test can still fail a single request.
#pragma once

#include <libusb.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/device/device_info.h"
#include "sim/device/scripted_model.h"

namespace sim {

// A register block of request 0xB5 and the values the CCD cameras read out of it (multi-byte
// fields most significant byte first).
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

class Usb2CameraModel : public ScriptedModel {
 public:
  static constexpr uint8_t kIdentify = 0xCA;       // value and index 0x10: the serial
  static constexpr uint8_t kRegisterBlock = 0xB5;  // 64 bytes
  static constexpr uint8_t kStart = 0xB3;          // the byte 'd'
  static constexpr uint8_t kStatusEndpoint = 0x81;
  static constexpr uint8_t kCommandEndpoint = 0x01;

  // A high-speed camera with the endpoints above and `image_endpoint` (bulk).
  static DeviceInfo Info(uint16_t vid, uint16_t pid, uint8_t image_endpoint, uint8_t port, uint8_t address,
                         uint8_t bus = 1);
  // A serial whose byte i is the low nibble of first + i, each one hex digit of the identifier.
  static std::vector<uint8_t> CountingSerial(uint8_t first);

  std::vector<CcdBlock> blocks() const;                // register blocks received, in order
  size_t starts() const;                               // start commands received
  std::vector<std::vector<uint8_t>> commands() const;  // interrupt OUT commands, in order

 protected:
  // `serial`: the 16 bytes the scan reads as the camera's identifier.
  explicit Usb2CameraModel(std::vector<uint8_t> serial);

  // ---- Hooks (run with mu_ held) ----
  // An IN control request other than the identifier; nullopt stalls it.
  virtual std::optional<Reply> answer_in(const Setup &setup, std::span<uint8_t> data);
  // Every OUT control request, after a vendor request's register block or start was noted.
  virtual void took_out(const Setup &setup, std::span<const uint8_t> data);
  // The start command arrived (starts() counts it already).
  virtual void started();
  // A command on the interrupt OUT endpoint (commands() holds it already).
  virtual void took_command(std::span<const uint8_t> command);
  // A bulk or interrupt IN request that no script answers; pending by default.
  virtual Reply serve(uint8_t endpoint, std::span<uint8_t> buffer);

  // ---- For the hooks ----
  // What the camera sends on `endpoint` for the request in progress: pushed to the endpoint's
  // stream once the request is answered and the lock released (nothing for no bytes).
  void send(uint8_t endpoint, std::vector<uint8_t> bytes);
  // Pending IN requests are asked again once the request in progress is answered.
  void wake();
  // Copies what fits of `bytes` into `buffer`: the answer of an IN request.
  static Reply Give(std::span<uint8_t> buffer, std::span<const uint8_t> bytes);

  mutable std::mutex mu_;
  std::vector<CcdBlock> blocks_;

 private:
  // What the hooks of a request asked for, delivered once the lock is released.
  struct Pending {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sends;
    bool wake = false;
  };
  Reply Control(const Setup &setup, std::span<uint8_t> data);
  Reply Out(uint8_t endpoint, std::span<const uint8_t> data);
  Pending TakePending();
  void Deliver(Pending pending);

  const std::vector<uint8_t> serial_;
  size_t starts_ = 0;
  std::vector<std::vector<uint8_t>> commands_;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> outgoing_;
  bool wake_ = false;
};

}  // namespace sim
