// The simulated KAVGRIVDIZC camera (0x1618:0x0237): it answers the identifier request, the
// firmware version, the bit-mode request 0xD1 and the stream start 0xD0, and keeps what they
// set. Its image endpoint stays without data: the camera's frames are never read by the SDK.
// Tests script single answers on top (a failing request, say) as with any ScriptedModel.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"

namespace sim {

class DizcCamera : public ScriptedModel {
 public:
  static constexpr uint16_t kVid = 0x1618;
  static constexpr uint16_t kPid = 0x0237;
  static constexpr uint8_t kNoMode = 0xFF;

  // `serial`: the 16 bytes of the identifier request (0xCA, value and index 0x10).
  explicit DizcCamera(std::vector<uint8_t> serial);

  // A super-speed device at bus `bus`, `port`, `address`.
  static DeviceInfo Info(uint8_t bus, uint8_t port, uint8_t address);

  // The last byte of request 0xD1 (0 for 8-bit, 1 for 16-bit output); kNoMode before any.
  uint8_t output_mode() const { return mode_; }
  // Whether the last stream request 0xD0 started the stream (byte 1).
  bool streaming() const { return streaming_; }

 private:
  Reply Answer(const Setup &setup, std::span<uint8_t> data);

  const std::vector<uint8_t> serial_;
  std::atomic<uint8_t> mode_{kNoMode};
  std::atomic<bool> streaming_{false};
};

}  // namespace sim
