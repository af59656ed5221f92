// A device under identification for the discovery tests: answers vendor requests with a
// given record, records every request, and reports a given bus and port path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "discovery/kavrin_devio.h"

namespace kavtest {

class FakeDevice : public kavdisc::DeviceReader {
 public:
  struct Request {
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    unsigned timeout_ms;
  };

  std::array<uint8_t, 16> answer{};
  int result = 16;  // bytes received, or a negative libusb error
  uint8_t bus = 1;
  std::vector<uint8_t> ports{4};
  int port_error = 0;  // non-zero: the port query answers it
  std::vector<Request> requests;

  int VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint16_t length,
               unsigned timeout_ms) override {
    requests.push_back({request, value, index, length, timeout_ms});
    if (result > 0) memcpy(data, answer.data(), std::min<size_t>({size_t(result), length, answer.size()}));
    return result;
  }
  uint8_t BusNumber() override { return bus; }
  int PortNumbers(uint8_t *out, int length) override {
    if (port_error != 0) return port_error;
    int n = std::min<int>(length, static_cast<int>(ports.size()));
    std::copy_n(ports.begin(), n, out);
    return n;
  }
};

// Runs `body` and answers what it logged (the SDK's log echo goes to standard error).
inline std::string Logged(const std::function<void()> &body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

}  // namespace kavtest
