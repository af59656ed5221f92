/*
 * Answers control, IN and OUT requests from queues that a test fills beforehand, falling back
 * first to a handler and then to a default. Each request looks at its queue under mu_, and a hit
 * uses up one count or some bytes of an entry. The handler is copied out under the lock and called
 * after it is released, so that it can queue more entries. Additions that could satisfy a waiting
 * IN request end in data_ready().
 */
#include "sim/device/scripted_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace sim {

bool Match::matches(const Setup &s) const {
  return (request_type < 0 || request_type == s.request_type) && (request < 0 || request == s.request) &&
         (value < 0 || value == s.value) && (index < 0 || index == s.index);
}

void ScriptedModel::answer(const Match &match, Answer answer, int times) {
  // An entry with 0 left would never be dropped, since only counts above 0 are counted down, and
  // so would act like kForever.
  if (times == 0) return;
  std::lock_guard lock(mu_);
  scripts_.push_back({match, std::move(answer), times});
}

void ScriptedModel::push_in(uint8_t endpoint, std::vector<uint8_t> chunk) {
  {
    std::lock_guard lock(mu_);
    streams_[endpoint].push_back({std::move(chunk), 0, 0});
  }
  // Called after the lock is gone: a hook that led back into in() on this thread would otherwise
  // lock mu_ a second time.
  data_ready();
}

void ScriptedModel::push_in_status(uint8_t endpoint, int status) {
  {
    std::lock_guard lock(mu_);
    streams_[endpoint].push_back({{}, 0, status});
  }
  data_ready();
}

void ScriptedModel::answer_out(uint8_t endpoint, Answer answer, int times) {
  if (times == 0) return;
  std::lock_guard lock(mu_);
  out_scripts_[endpoint].push_back({std::move(answer), times});
}

void ScriptedModel::on_control(ControlHandler handler) {
  std::lock_guard lock(mu_);
  control_handler_ = std::move(handler);
}

void ScriptedModel::on_in(InHandler handler) {
  {
    std::lock_guard lock(mu_);
    in_handler_ = std::move(handler);
  }
  // A request that was left pending may be answerable by the new handler.
  data_ready();
}

void ScriptedModel::on_out(OutHandler handler) {
  std::lock_guard lock(mu_);
  out_handler_ = std::move(handler);
}

size_t ScriptedModel::queued_in(uint8_t endpoint) const {
  std::lock_guard lock(mu_);
  auto it = streams_.find(endpoint);
  if (it == streams_.end()) return 0;
  size_t n = 0;
  // Failures and empty chunks hold no bytes and add 0, so a result of 0 does not mean an empty
  // stream.
  for (const auto &item : it->second) n += item.bytes.size() - item.offset;
  return n;
}

std::optional<Reply> ScriptedModel::take_failure(uint8_t endpoint) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(endpoint);
  if (it == streams_.end() || it->second.empty() || it->second.front().status == 0) return std::nullopt;
  const int status = it->second.front().status;
  it->second.pop_front();
  return Reply::fail(status);
}

Reply ScriptedModel::apply(const Answer &a, std::span<uint8_t> in, size_t out_length, bool is_in) {
  if (a.status != 0) return Reply::fail(a.status);
  if (is_in) {
    size_t n = std::min(a.data.size(), in.size());
    if (n) std::memcpy(in.data(), a.data.data(), n);
    return Reply::ok(n);
  }
  // With 64 bytes sent, accepted 10 gives 10, while 100 and -1 both give 64.
  size_t n = a.accepted < 0 ? out_length : std::min(out_length, static_cast<size_t>(a.accepted));
  return Reply::ok(n);
}

Reply ScriptedModel::control(const Setup &setup, std::span<uint8_t> data) {
  ControlHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(scripts_.begin(), scripts_.end(),
                           [&](const Script &s) { return s.match.matches(setup); });
    if (it != scripts_.end()) {
      // Copied first, because erase() destroys the entry. With times 2 the first match leaves 1
      // and the second removes the script; a negative count is not touched and keeps matching
      // ahead of later scripts.
      Answer a = it->answer;
      if (it->times > 0 && --it->times == 0) scripts_.erase(it);
      return apply(a, data, data.size(), setup.is_in());
    }
    handler = control_handler_;
  }
  if (handler) return handler(setup, data);
  return DeviceModel::control(setup, data);
}

Reply ScriptedModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  InHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = streams_.find(endpoint);
    if (it != streams_.end() && !it->second.empty()) {
      StreamItem &head = it->second.front();
      if (head.status != 0) {
        int status = head.status;
        it->second.pop_front();
        return Reply::fail(status);
      }
      // A 20000-byte chunk read with a 16384-byte buffer gives 16384 and then 3616 bytes. An empty
      // chunk gives 0 and is dropped at once, as its offset already equals its size.
      size_t n = std::min(buffer.size(), head.bytes.size() - head.offset);
      if (n) std::memcpy(buffer.data(), head.bytes.data() + head.offset, n);
      head.offset += n;
      if (head.offset == head.bytes.size()) it->second.pop_front();
      return Reply::ok(n);
    }
    handler = in_handler_;
  }
  if (handler) return handler(endpoint, buffer, pipe);
  return Reply::pending();
}

Reply ScriptedModel::out(uint8_t endpoint, std::span<const uint8_t> data, Pipe pipe) {
  OutHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = out_scripts_.find(endpoint);
    if (it != out_scripts_.end() && !it->second.empty()) {
      OutScript &head = it->second.front();
      Answer a = head.answer;
      if (head.times > 0 && --head.times == 0) it->second.pop_front();
      return apply(a, {}, data.size(), false);
    }
    handler = out_handler_;
  }
  if (handler) return handler(endpoint, data, pipe);
  return Reply::ok(data.size());
}

}  // namespace sim
