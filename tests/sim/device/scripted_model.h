// A device model that tests script: queued answers per control request, byte streams
// per IN endpoint, queued answers per OUT endpoint, and handler functions for
// whatever no script covers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/device/device_model.h"

namespace sim {

// Which control requests a scripted answer applies to; -1 matches anything.
struct Match {
  int request_type = -1;
  int request = -1;
  int value = -1;
  int index = -1;
  bool matches(const Setup &s) const;
};

// A scripted answer.
//   IN: `data` is what the device returns (a short answer when fewer than asked;
//       cut to what the host asked for when more).
//   OUT: `accepted` bytes are taken (-1: all of them).
//   status: 0, or a libusb error as in Reply (PIPE, TIMEOUT, IO, OVERFLOW).
struct Answer {
  int status = 0;
  std::vector<uint8_t> data;
  long accepted = -1;

  static Answer bytes(std::vector<uint8_t> data) { return {0, std::move(data), -1}; }
  static Answer take(long accepted) { return {0, {}, accepted}; }
  static Answer fail(int status) { return {status, {}, -1}; }
};

class ScriptedModel : public DeviceModel {
 public:
  static constexpr int kForever = -1;

  using ControlHandler = std::function<Reply(const Setup &, std::span<uint8_t>)>;
  using InHandler = std::function<Reply(uint8_t endpoint, std::span<uint8_t>, Pipe)>;
  using OutHandler = std::function<Reply(uint8_t endpoint, std::span<const uint8_t>, Pipe)>;

  // Queues an answer for the next `times` matching control requests (kForever: all).
  // Scripts are tried in the order they were added; a used-up script is dropped.
  void answer(const Match &match, Answer answer, int times = 1);

  // Appends one chunk to the stream of an IN endpoint. One answer gives at most the
  // rest of the chunk at the head of the stream; a chunk longer than a transfer fills
  // several in turn. A chunk that ends in a short packet ends the transfer there; one of
  // whole packets leaves it open for the next chunk (the bus's packet rule). An empty
  // chunk is a zero-length packet: it ends the transfer in progress, or makes one
  // zero-length transfer.
  void push_in(uint8_t endpoint, std::vector<uint8_t> chunk);

  // The IN transfer that reaches this point of the stream fails with `status`
  // (LIBUSB_ERROR_PIPE, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_IO, LIBUSB_ERROR_OVERFLOW).
  void push_in_status(uint8_t endpoint, int status);

  // Queues an answer for the next `times` OUT transfers on `endpoint`.
  void answer_out(uint8_t endpoint, Answer answer, int times = 1);

  // Handlers for requests that no script covers. They run without the model's lock
  // held, so they may script the model further (for example push frame data when a
  // start command arrives).
  void on_control(ControlHandler handler);
  void on_in(InHandler handler);
  void on_out(OutHandler handler);

  // Bytes still waiting in the stream of an IN endpoint.
  size_t queued_in(uint8_t endpoint) const;

  Reply control(const Setup &setup, std::span<uint8_t> data) override;
  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;
  Reply out(uint8_t endpoint, std::span<const uint8_t> data, Pipe pipe) override;

 protected:
  // The failure at the head of an IN endpoint's scripted stream, taken (push_in_status);
  // nullopt when the head is data or the stream is empty. For models that answer an
  // endpoint themselves, so that a scripted failure still reaches the next request.
  std::optional<Reply> take_failure(uint8_t endpoint);

 private:
  struct Script {
    Match match;
    Answer answer;
    int times;
  };
  struct StreamItem {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    int status = 0;  // non-zero: a failure instead of bytes
  };
  struct OutScript {
    Answer answer;
    int times;
  };

  static Reply apply(const Answer &a, std::span<uint8_t> in, size_t out_length, bool is_in);

  mutable std::mutex mu_;
  std::vector<Script> scripts_;
  std::map<uint8_t, std::deque<StreamItem>> streams_;
  std::map<uint8_t, std::deque<OutScript>> out_scripts_;
  ControlHandler control_handler_;
  InHandler in_handler_;
  OutHandler out_handler_;
};

}  // namespace sim
