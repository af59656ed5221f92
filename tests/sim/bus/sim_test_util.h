// Helpers for the simulator's own tests.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"

namespace simtest {

// Port 3 is also the last hop of port_path. Bit 0x80 gives the direction, so 0x83 is IN and 0x03
// is OUT.
inline sim::DeviceInfo camera_info(uint16_t vid = 0x1618, uint16_t pid = 0xC184) {
  sim::DeviceInfo info;
  info.vid = vid;
  info.pid = pid;
  info.bus = 2;
  info.port = 3;
  info.address = 7;
  info.port_path = {1, 3};
  info.endpoints.push_back({0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1});
  info.endpoints.push_back({0x03, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1});
  return info;
}

// A clean bus, one context, one scripted device, and a handle on it.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus is shared between tests, so leftovers go before this test adds its device.
    sim::bus().reset();
    model = std::make_shared<sim::ScriptedModel>();
    id = sim::bus().add(camera_info(), model);
    ASSERT_EQ(libusb_init(&ctx), 0);
  }
  void TearDown() override {
    // The handle must be closed before its context exits. Misuses are compared last, so those made
    // while closing count too; a test that provokes one on purpose has to take or reset it first.
    if (handle) libusb_close(handle);
    libusb_exit(ctx);
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  libusb_device *device() {
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device *found = nullptr;
    for (ssize_t i = 0; i < n && !found; ++i) {
      libusb_device_descriptor d;
      libusb_get_device_descriptor(list[i], &d);
      if (d.idVendor == 0x1618) found = list[i];
    }
    // Freeing the list drops its reference on each device, so the found one needs its own before
    // that.
    if (found) libusb_ref_device(found);
    libusb_free_device_list(list, 1);
    return found;  // the caller unrefs it
  }

  libusb_device_handle *open() {
    libusb_device *d = device();
    EXPECT_NE(d, nullptr);
    libusb_device_handle *h = nullptr;
    EXPECT_EQ(libusb_open(d, &h), 0);
    // The open handle holds its own reference to the device, so this one can go.
    libusb_unref_device(d);
    return h;
  }

  // Handles events until `done` holds or `limit` passes; false on the limit.
  bool pump(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns true without
    // handling events. Waiting at most 100 ms a round lets the limit be noticed even when nothing
    // happens.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      timeval tv{0, 100000};
      libusb_handle_events_timeout(ctx, &tv);
    }
    return true;
  }

  libusb_context *ctx = nullptr;
  libusb_device_handle *handle = nullptr;
  std::shared_ptr<sim::ScriptedModel> model;
  int id = 0;
};

// Records what a transfer's callback saw.
struct Completion {
  int calls = 0;
  // Starts out as COMPLETED, so it means nothing until calls is above 0.
  libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
  int actual_length = -1;
  static void LIBUSB_CALL callback(libusb_transfer *t) {
    auto *c = static_cast<Completion *>(t->user_data);
    ++c->calls;
    c->status = t->status;
    c->actual_length = t->actual_length;
  }
};

// Repeatable test data: the same seed gives the same bytes, and unsigned arithmetic wraps modulo
// 2^32. With seed 0, x starts at 1, becomes 0x41C67EA6, and the first byte is 0xC6.
inline std::vector<uint8_t> bytes_of(uint32_t seed, size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace simtest
