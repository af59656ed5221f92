// The simulated bus as libusb: contexts, devices, descriptors, handles and the
// synchronous transfers with their outcomes and log.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <string>

#include "sim/bus/sim_test_util.h"

namespace {

using simtest::SimTest;

// The hot-plug flag belongs to the process-wide bus and not to a context, so these checks need no
// libusb_init. Switching it off would also reach later tests; reset() puts it back to supported,
// which the check after it confirms.
TEST(SimLibrary, VersionCapabilitiesAndOptions) {
  const libusb_version *v = libusb_get_version();
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_CAPABILITY), 1);
  EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1);
  sim::bus().set_hotplug_supported(false);
  EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
  sim::bus().reset();
  EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1);

  libusb_context *ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  EXPECT_EQ(libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING), 0);
  libusb_exit(ctx);
}

TEST(SimLibrary, ErrorNamesAndTexts) {
  // Callers may match or print these strings, so they are compared exactly. Code 0 is both
  // LIBUSB_SUCCESS and LIBUSB_TRANSFER_COMPLETED, hence its double name. The last row, -1000, lies
  // outside the known codes and must give the fallback strings.
  struct Case {
    int code;
    const char *name;
    const char *text;
  };
  const Case cases[] = {
      {LIBUSB_SUCCESS, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED", "Success"},
      {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", "Input/Output Error"},
      {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM", "Invalid parameter"},
      {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS", "Access denied (insufficient permissions)"},
      {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE", "No such device (it may have been disconnected)"},
      {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND", "Entity not found"},
      {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "Resource busy"},
      {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
      {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW", "Overflow"},
      {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
      {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED", "System call interrupted (perhaps due to signal)"},
      {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM", "Insufficient memory"},
      {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED", "Operation not supported or unimplemented on this platform"},
      {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", "Other error"},
      {-1000, "**UNKNOWN**", "Unknown error"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(libusb_error_name(c.code), c.name) << c.code;
    EXPECT_STREQ(libusb_strerror(c.code), c.text) << c.code;
  }
  // Errors are negative and transfer statuses are positive, so one function can name both without
  // a clash.
  EXPECT_STREQ(libusb_error_name(LIBUSB_TRANSFER_NO_DEVICE), "LIBUSB_TRANSFER_NO_DEVICE");
  EXPECT_STREQ(libusb_error_name(LIBUSB_TRANSFER_CANCELLED), "LIBUSB_TRANSFER_CANCELLED");
}

TEST(SimContexts, SeveralContextsAreIndependent) {
  sim::bus().reset();
  // The device is plugged in before either context exists, so the two lists of length 1 also show
  // that libusb_init picks up what is already on the bus.
  int id = sim::bus().add(simtest::camera_info(), nullptr);
  libusb_context *a = nullptr, *b = nullptr;
  ASSERT_EQ(libusb_init(&a), 0);
  ASSERT_EQ(libusb_init(&b), 0);
  libusb_device **la = nullptr, **lb = nullptr;
  ASSERT_EQ(libusb_get_device_list(a, &la), 1);
  ASSERT_EQ(libusb_get_device_list(b, &lb), 1);
  EXPECT_NE(la[0], lb[0]);  // each context has its own device objects
  // Passing 1 drops the references the list took. Without that the device objects would outlive
  // their context and the count of 0 at the end would not hold.
  libusb_free_device_list(lb, 1);
  libusb_exit(b);
  libusb_device_handle *h = nullptr;
  // Context b has ended by now, and the device object of a must still open: ending one context may
  // not disturb the objects of another.
  EXPECT_EQ(libusb_open(la[0], &h), 0);
  libusb_close(h);
  libusb_free_device_list(la, 1);
  libusb_exit(a);
  // Only the libusb objects are gone. The simulated device itself stays plugged in without a
  // context, and leave() answers true because it was still present.
  EXPECT_EQ(sim::bus().stats().contexts, 0u);
  EXPECT_EQ(sim::bus().stats().devices, 0u);
  EXPECT_TRUE(sim::bus().leave(id));
}

// A null context means the default one, which counts its libusb_init calls. Two inits and one exit
// leave it usable with a count of 1; the second exit ends it, and only then does the number of
// contexts fall to 0.
TEST(SimContexts, DefaultContextIsCounted) {
  sim::bus().reset();
  ASSERT_EQ(libusb_init(nullptr), 0);
  ASSERT_EQ(libusb_init(nullptr), 0);
  libusb_exit(nullptr);
  libusb_device **list = nullptr;
  EXPECT_EQ(libusb_get_device_list(nullptr, &list), 0);  // still alive after one exit
  libusb_free_device_list(list, 1);
  libusb_exit(nullptr);
  EXPECT_EQ(sim::bus().stats().contexts, 0u);
}

// A context used after libusb_exit is reported instead of touching freed memory.
TEST(SimContexts, UseAfterExitIsAMisuse) {
  sim::bus().reset();
  libusb_context *ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_exit(ctx);
  // A zero time-out makes the call a mere poll, so the test could not block here even if the ended
  // context were accepted.
  timeval tv{0, 0};
  EXPECT_EQ(libusb_handle_events_timeout(ctx, &tv), LIBUSB_ERROR_INVALID_PARAM);
  // The misuse was provoked on purpose, so it is taken off the list; one left there would fail
  // this test at its end.
  EXPECT_EQ(sim::bus().take_misuses().size(), 1u);
}

TEST_F(SimTest, DeviceListHoldsReferences) {
  size_t base = sim::bus().stats().devices;  // the context's own references
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
  // This extra reference is what keeps dev valid after the list and then the context have let go
  // of theirs.
  libusb_device *dev = libusb_ref_device(list[0]);
  libusb_free_device_list(list, 1);
  ASSERT_TRUE(sim::bus().leave(id));
  // The context dropped the departed device; our reference keeps it readable.
  EXPECT_EQ(sim::bus().stats().devices, base);
  libusb_device_descriptor d;
  EXPECT_EQ(libusb_get_device_descriptor(dev, &d), 0);
  EXPECT_EQ(d.idProduct, 0xC184);
  libusb_device_handle *h = nullptr;
  // A departed device can still be described from its object, but opening it needs the device
  // itself and is refused.
  EXPECT_EQ(libusb_open(dev, &h), LIBUSB_ERROR_NO_DEVICE);
  libusb_unref_device(dev);
  // That was the last reference, so the object is destroyed. The count is of objects, not
  // references, which is why it stayed at base until now and falls by exactly one.
  EXPECT_EQ(sim::bus().stats().devices, base - 1);
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 0);
  libusb_free_device_list(list, 1);
}

TEST_F(SimTest, DeviceListWithoutUnrefKeepsDevices) {
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
  libusb_device *dev = list[0];
  // With 0 as the second argument only the array is freed. The reference it held passes to this
  // test, which must return it with libusb_unref_device at the end.
  libusb_free_device_list(list, 0);
  ASSERT_TRUE(sim::bus().leave(id));
  EXPECT_EQ(libusb_get_bus_number(dev), 2);  // still referenced by the list we did not unref
  libusb_unref_device(dev);
}

TEST_F(SimTest, DescriptorsAndPlace) {
  // device() hands over a reference, which the test gives back in its last line.
  libusb_device *dev = device();
  ASSERT_NE(dev, nullptr);
  libusb_device_descriptor d;
  ASSERT_EQ(libusb_get_device_descriptor(dev, &d), 0);
  EXPECT_EQ(d.bLength, LIBUSB_DT_DEVICE_SIZE);
  EXPECT_EQ(d.bDescriptorType, LIBUSB_DT_DEVICE);
  EXPECT_EQ(d.idVendor, 0x1618);
  EXPECT_EQ(d.idProduct, 0xC184);
  EXPECT_EQ(d.bcdUSB, 0x0300);
  EXPECT_EQ(d.bNumConfigurations, 1);
  EXPECT_EQ(libusb_get_bus_number(dev), 2);
  EXPECT_EQ(libusb_get_port_number(dev), 3);
  EXPECT_EQ(libusb_get_device_address(dev), 7);
  EXPECT_EQ(libusb_get_device_speed(dev), LIBUSB_SPEED_SUPER);
  uint8_t ports[8];
  // The port path runs from the root down to the device, so {1, 3} ends with the device's own port
  // number, 3.
  ASSERT_EQ(libusb_get_port_numbers(dev, ports, 8), 2);
  EXPECT_EQ(ports[0], 1);
  EXPECT_EQ(ports[1], 3);
  // A buffer with one slot cannot hold the two ports; the call reports an overflow and does not
  // answer with a shortened path.
  EXPECT_EQ(libusb_get_port_numbers(dev, ports, 1), LIBUSB_ERROR_OVERFLOW);
  EXPECT_EQ(libusb_get_parent(dev), nullptr);
  EXPECT_EQ(libusb_get_max_packet_size(dev, 0x82), 1024);
  // Bit 7 of an endpoint address marks the IN direction. The descriptors have 0x82 but no 0x85, so
  // the lookup fails and no default packet size is given.
  EXPECT_EQ(libusb_get_max_packet_size(dev, 0x85), LIBUSB_ERROR_NOT_FOUND);

  libusb_config_descriptor *config = nullptr;
  ASSERT_EQ(libusb_get_active_config_descriptor(dev, &config), 0);
  EXPECT_EQ(config->bConfigurationValue, 1);
  ASSERT_EQ(config->bNumInterfaces, 1);
  ASSERT_EQ(config->interface[0].num_altsetting, 1);
  const libusb_interface_descriptor &alt = config->interface[0].altsetting[0];
  ASSERT_EQ(alt.bNumEndpoints, 6);
  EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x82);
  EXPECT_EQ(alt.endpoint[1].bmAttributes, LIBUSB_TRANSFER_TYPE_BULK);
  EXPECT_EQ(alt.endpoint[4].bmAttributes, LIBUSB_TRANSFER_TYPE_INTERRUPT);
  // Nine bytes for the configuration, nine for its one interface and seven for each of the six
  // endpoints: 9 + 9 + 42 = 60.
  EXPECT_EQ(config->wTotalLength, 9 + 9 + 6 * 7);
  libusb_free_config_descriptor(config);
  // This call takes an index that starts at 0, not a bConfigurationValue. Index 0 is the
  // configuration whose value is 1, and index 1 is already past the only one.
  ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &config), 0);
  libusb_free_config_descriptor(config);
  EXPECT_EQ(libusb_get_config_descriptor(dev, 1, &config), LIBUSB_ERROR_NOT_FOUND);
  libusb_unref_device(dev);
}

TEST(SimDevices, HubIsTheParentOfItsDevices) {
  sim::bus().reset();
  sim::DeviceInfo hub;
  hub.vid = 0x1d6b;
  hub.pid = 0x0003;
  hub.device_class = LIBUSB_CLASS_HUB;
  hub.port = 0;
  hub.address = 1;
  // The hub must be added first, because the camera names its parent by the id that add() answers.
  int hub_id = sim::bus().add(hub, nullptr);
  sim::DeviceInfo cam = simtest::camera_info();
  cam.parent = hub_id;
  sim::bus().add(cam, nullptr);
  libusb_context *ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 2);
  libusb_device_descriptor d;
  // Devices are listed in the order they were added: the hub at 0, the camera at 1.
  libusb_get_device_descriptor(list[0], &d);
  EXPECT_EQ(d.bDeviceClass, LIBUSB_CLASS_HUB);
  uint8_t ports[4];
  // The hub sits on port 0 without a parent, as a root hub does, so its port path is empty.
  EXPECT_EQ(libusb_get_port_numbers(list[0], ports, 4), 0);
  // The parent is the very object in the list, not a copy. It is compared before the list is
  // freed, since libusb vouches for the parent pointer only while the list is held.
  EXPECT_EQ(libusb_get_parent(list[1]), list[0]);
  libusb_free_device_list(list, 1);
  libusb_exit(ctx);
}

TEST_F(SimTest, StringDescriptors) {
  sim::DeviceInfo info = simtest::camera_info(0x1619, 1);
  info.manufacturer = "Maker";
  info.serial = "SN-42";
  int other = sim::bus().add(info, nullptr);
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 2);
  libusb_device_handle *h = nullptr;
  ASSERT_EQ(libusb_open(list[1], &h), 0);
  // An open handle holds its own reference to the device, so the list can go while h is still in
  // use.
  libusb_free_device_list(list, 1);
  unsigned char text[64];
  // The result counts the characters without the closing NUL: 5 for "SN-42". Index 3 is the serial
  // and index 1 the manufacturer; the request for index 2 stalls.
  EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 3, text, sizeof text), 5);
  EXPECT_STREQ(reinterpret_cast<char *>(text), "SN-42");
  EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 1, text, 3), 2);  // cut, NUL-terminated
  EXPECT_STREQ(reinterpret_cast<char *>(text), "Ma");
  EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 2, text, sizeof text), LIBUSB_ERROR_PIPE);
  libusb_close(h);
  sim::bus().leave(other);
}

TEST_F(SimTest, OpenFailsOnDemand) {
  libusb_device *dev = device();
  libusb_device_handle *h = nullptr;
  // One refusal is ordered, so the first open fails and the next one succeeds without any
  // clean-up. The refused open must not leave a handle behind.
  ASSERT_TRUE(sim::bus().fail_open(id, LIBUSB_ERROR_ACCESS, 1));
  EXPECT_EQ(libusb_open(dev, &h), LIBUSB_ERROR_ACCESS);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  ASSERT_EQ(libusb_open(dev, &h), 0);
  EXPECT_EQ(libusb_get_device(h), dev);
  libusb_close(h);
  sim::bus().fail_open(id, LIBUSB_ERROR_IO);  // until cleared
  EXPECT_EQ(libusb_open(dev, &h), LIBUSB_ERROR_IO);
  EXPECT_EQ(libusb_open(dev, &h), LIBUSB_ERROR_IO);
  // Error 0 lifts a fault that was set without a count; until then it refuses every open.
  sim::bus().fail_open(id, 0);
  ASSERT_EQ(libusb_open(dev, &h), 0);
  libusb_close(h);
  libusb_unref_device(dev);
  auto log = sim::bus().log(id);
  // Refused opens are logged too: five opens (refused, good, refused, refused, good) and two
  // closes make 7 entries.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].op, sim::Op::Open);
  EXPECT_EQ(log[0].result, LIBUSB_ERROR_ACCESS);
}

TEST(SimDevices, KernelDriverAndInterfaces) {
  sim::bus().reset();
  sim::DeviceInfo info = simtest::camera_info();
  info.kernel_driver = true;
  int id = sim::bus().add(info, nullptr);
  libusb_context *ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
  // Two handles on one device stand for two users who compete for interface 0.
  libusb_device_handle *h = nullptr, *h2 = nullptr;
  ASSERT_EQ(libusb_open(list[0], &h), 0);
  ASSERT_EQ(libusb_open(list[0], &h2), 0);
  libusb_free_device_list(list, 1);

  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
  // The kernel driver still holds the interface, so it has to be detached before a claim can
  // succeed. The second detach finds no driver any more and answers NOT_FOUND.
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_detach_kernel_driver(h, 0), 0);
  EXPECT_EQ(libusb_detach_kernel_driver(h, 0), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 0);
  EXPECT_EQ(libusb_claim_interface(h, 1), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_claim_interface(h, 0), 0);
  EXPECT_TRUE(sim::bus().interface_claimed(id));
  // A device keeps a single owner of its interface. While h has it, the other handle, the kernel
  // driver and a change of configuration are all refused as busy.
  EXPECT_EQ(libusb_claim_interface(h2, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_attach_kernel_driver(h, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_set_configuration(h, 1), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_set_interface_alt_setting(h, 0, 0), 0);
  EXPECT_EQ(libusb_set_interface_alt_setting(h, 0, 1), LIBUSB_ERROR_NOT_FOUND);
  // Only the handle that made the claim can release it. For h2 there is nothing to release, and
  // the claim of h stays in place.
  EXPECT_EQ(libusb_release_interface(h2, 0), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_release_interface(h, 0), 0);
  EXPECT_EQ(libusb_attach_kernel_driver(h, 0), 0);
  EXPECT_TRUE(sim::bus().kernel_driver_active(id));

  // Auto-detach gives the interface back to the driver on release.
  EXPECT_EQ(libusb_set_auto_detach_kernel_driver(h2, 1), 0);
  // The driver is active again here, yet the claim succeeds where the same call on h was busy:
  // with auto-detach on, claiming detaches the driver itself.
  EXPECT_EQ(libusb_claim_interface(h2, 0), 0);
  EXPECT_FALSE(sim::bus().kernel_driver_active(id));
  EXPECT_EQ(libusb_release_interface(h2, 0), 0);
  EXPECT_TRUE(sim::bus().kernel_driver_active(id));

  int config = -1;
  EXPECT_EQ(libusb_get_configuration(h, &config), 0);
  EXPECT_EQ(config, 1);
  EXPECT_EQ(libusb_set_configuration(h, 2), LIBUSB_ERROR_NOT_FOUND);
  // The same call was busy earlier while the interface was claimed; with the claim released it
  // goes through.
  EXPECT_EQ(libusb_set_configuration(h, 1), 0);
  EXPECT_EQ(libusb_reset_device(h), 0);

  // Unplugging does not close handles. Requests on them now answer NO_DEVICE, and both must still
  // be closed for the handle count to reach 0.
  sim::bus().leave(id);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_clear_halt(h, 0x81), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_reset_device(h), LIBUSB_ERROR_NO_DEVICE);
  libusb_close(h);
  libusb_close(h2);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  libusb_exit(ctx);
}

// Every outcome a control request can have, as libusb_control_transfer reports it.
TEST_F(SimTest, ControlTransferOutcomes) {
  handle = open();
  // Shrinks the 5000 ms given below to 5 ms, so the time-out case ends almost at once.
  sim::bus().set_timeout_scale(0.001);
  // The fields are request type, request, value and index; -1 accepts anything, so the value 0x11
  // and index 0x22 sent below match.
  const sim::Match req{0xC0, 0xD2, -1, -1};
  struct Case {
    const char *name;
    sim::Answer answer;
    uint16_t length;
    int expected;
  };
  const Case cases[] = {
      {"exact", sim::Answer::bytes({1, 2, 3, 4}), 4, 4},
      {"short", sim::Answer::bytes({9, 8}), 4, 2},
      {"longer than asked", sim::Answer::bytes({1, 2, 3, 4, 5, 6}), 4, 4},
      {"stall", sim::Answer::fail(LIBUSB_ERROR_PIPE), 4, LIBUSB_ERROR_PIPE},
      {"timeout", sim::Answer::fail(LIBUSB_ERROR_TIMEOUT), 4, LIBUSB_ERROR_TIMEOUT},
      {"i/o error", sim::Answer::fail(LIBUSB_ERROR_IO), 4, LIBUSB_ERROR_IO},
  };
  for (const Case &c : cases) {
    // Each answer serves one request and is then used up. If it stayed, the next case would meet
    // the old answer first, because scripts are tried in order.
    model->answer(req, c.answer);
    unsigned char buf[8] = {};
    int r = libusb_control_transfer(handle, 0xC0, 0xD2, 0x11, 0x22, buf, c.length, 5000);
    EXPECT_EQ(r, c.expected) << c.name;
    // Only the bytes received are compared. In the case of six scripted bytes and four asked for,
    // the result is 4 and the surplus is dropped without an overflow error.
    if (r > 0) {
      EXPECT_EQ(0, std::memcmp(buf, c.answer.data.data(), static_cast<size_t>(r))) << c.name;
    }
  }
  // No script: an unknown IN request stalls, an OUT request is taken.
  unsigned char buf[4] = {5, 6, 7, 8};
  EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0x77, 0, 0, buf, 4, 0), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0x77, 0, 0, buf, 4, 0), 4);
  // The device takes one of the four bytes offered, and the call reports that count as a success
  // and not as an error.
  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::take(1));
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0xB5, 0, 0, buf, 4, 0), 1);
  sim::bus().leave(id);
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0xB5, 0, 0, buf, 4, 0), LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(SimTest, ScriptsMatchInOrderAndRunOut) {
  handle = open();
  // Both scripts match the requests below. The earlier one wins until its two uses are spent, then
  // the one without a limit takes over, which gives 1, 1, 2, 2.
  model->answer({0xC0, 0xCA, 0, -1}, sim::Answer::bytes({1}), 2);
  model->answer({0xC0, 0xCA, -1, -1}, sim::Answer::bytes({2}), sim::ScriptedModel::kForever);
  unsigned char b = 0;
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(libusb_control_transfer(handle, 0xC0, 0xCA, 0, 0, &b, 1, 100), 1);
    got.push_back(b);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 1, 2, 2}));
  // Request 0x10 matches neither script, so it reaches this handler. It echoes the low byte of the
  // value and may write data[0] because the request asks for one byte.
  model->on_control([](const sim::Setup &s, std::span<uint8_t> data) {
    data[0] = static_cast<uint8_t>(s.value);
    return sim::Reply::ok(1);
  });
  ASSERT_EQ(libusb_control_transfer(handle, 0xC0, 0x10, 0x55, 0, &b, 1, 100), 1);
  EXPECT_EQ(b, 0x55);
}

// The log holds the exact setup and bytes of every request, whatever its outcome.
TEST_F(SimTest, LogKeepsRequestBytes) {
  handle = open();
  // Drops the entry of the open, so that the indexes below start at the first request of this
  // test.
  sim::bus().clear_log();
  unsigned char cmd[3] = {0xA1, 0xB2, 0xC3};
  ASSERT_EQ(libusb_control_transfer(handle, 0x40, 0xD1, 0x1234, 0x5678, cmd, 3, 0), 3);
  model->answer({0xC0, 0xC2, -1, -1}, sim::Answer::bytes({7, 7}));
  unsigned char in[8];
  ASSERT_EQ(libusb_control_transfer(handle, 0xC0, 0xC2, 0, 1, in, 8, 5000), 2);
  model->answer_out(0x01, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  // Starts at -1 so that the 0 expected after the stall proves the call wrote the count even
  // though it failed.
  int done = -1;
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x01, cmd, 2, &done, 3000), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(libusb_clear_halt(handle, 0x81), 0);

  auto log = sim::bus().log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].op, sim::Op::Control);
  EXPECT_EQ(log[0].setup, (sim::Setup{0x40, 0xD1, 0x1234, 0x5678, 3}));
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(log[0].result, 3);
  EXPECT_EQ(log[1].endpoint, 0x80);
  // Eight bytes were asked for and two came; the entry keeps those two, not the whole buffer.
  EXPECT_EQ(log[1].data, (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(log[1].result, 2);
  EXPECT_EQ(log[2].op, sim::Op::Bulk);
  EXPECT_EQ(log[2].endpoint, 0x01);
  // For an OUT request the log keeps what the host offered. The stall let no byte through, so data
  // holds two bytes while length is 0.
  EXPECT_EQ(log[2].data, (std::vector<uint8_t>{0xA1, 0xB2}));
  EXPECT_EQ(log[2].length, 0u);
  EXPECT_EQ(log[2].result, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(log[3].op, sim::Op::ClearHalt);
  EXPECT_EQ(log[3].endpoint, 0x81);
  EXPECT_LT(log[2].seq, log[3].seq);
}

TEST_F(SimTest, SynchronousBulkAndInterrupt) {
  handle = open();
  sim::bus().set_timeout_scale(0.001);
  // Chunks are not joined. Reads of four bytes take 1 to 4, then 5 and 6, then 7 alone, as the end
  // of a chunk ends the transfer. No time-out is needed for these reads, because the data is
  // already waiting.
  model->push_in(0x82, {1, 2, 3, 4, 5, 6});
  model->push_in(0x82, {7});
  unsigned char buf[4];
  int n = -1;
  ASSERT_EQ(libusb_bulk_transfer(handle, 0x82, buf, 4, &n, 0), 0);
  EXPECT_EQ(n, 4);
  ASSERT_EQ(libusb_bulk_transfer(handle, 0x82, buf, 4, &n, 0), 0);
  EXPECT_EQ(n, 2);  // the rest of the chunk: a short transfer
  EXPECT_EQ(buf[1], 6);
  ASSERT_EQ(libusb_bulk_transfer(handle, 0x82, buf, 4, &n, 0), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf, 4, &n, 1000), LIBUSB_ERROR_TIMEOUT);  // no data
  // Queues an outcome in place of data: the next read on the endpoint ends with this error and
  // does not wait for its time-out.
  model->push_in_status(0x82, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf, 4, &n, 1000), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x85, buf, 4, &n, 1000), LIBUSB_ERROR_IO);  // no such endpoint

  model->push_in(0x83, {0x42});
  ASSERT_EQ(libusb_interrupt_transfer(handle, 0x83, buf, 4, &n, 0), 0);
  EXPECT_EQ(n, 1);
  // The count pointer may be null. With no script for the endpoint the device takes all four
  // bytes, which the log entry confirms.
  ASSERT_EQ(libusb_interrupt_transfer(handle, 0x03, buf, 4, nullptr, 3000), 0);
  auto log = sim::bus().log(id);
  EXPECT_EQ(log.back().op, sim::Op::Interrupt);
  EXPECT_EQ(log.back().endpoint, 0x03);
  EXPECT_EQ(log.back().length, 4u);
}

// A synchronous transfer without time-out on a silent endpoint must not hang a test.
// The cap only keeps a test from hanging: reaching it used to pass as a quiet time-out; it is
// a misuse now, as libusb would wait for ever.
TEST_F(SimTest, UnlimitedWaitIsCapped) {
  handle = open();
  // Lowers the cap from its default of 20000 ms, so the unanswered read below ends after 50 ms.
  sim::bus().set_unlimited_wait_cap_ms(50);
  unsigned char buf[4];
  int n = -1;
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x82, buf, 4, &n, 0), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(sim::bus().misuses().size(), 1u);
  EXPECT_NE(sim::bus().misuses()[0].find("without time-out"), std::string::npos);
  sim::bus().reset();  // the fixture checks for misuses
}

TEST_F(SimTest, ModelHooksAnswerClearHaltAndReset) {
  // Overrides just two hooks, with different errors, so each result below can be traced to its own
  // hook. Control requests fall to the base class, which stalls them.
  struct Failing : sim::DeviceModel {
    int clear_halt(uint8_t) override { return LIBUSB_ERROR_PIPE; }
    int reset() override { return LIBUSB_ERROR_NOT_FOUND; }
  };
  int other = sim::bus().add(simtest::camera_info(0x1619, 2), std::make_shared<Failing>());
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 2);
  libusb_device_handle *h = nullptr;
  ASSERT_EQ(libusb_open(list[1], &h), 0);
  libusb_free_device_list(list, 1);
  EXPECT_EQ(libusb_clear_halt(h, 0x81), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(libusb_reset_device(h), LIBUSB_ERROR_NOT_FOUND);
  unsigned char b;
  EXPECT_EQ(libusb_control_transfer(h, 0xC0, 1, 0, 0, &b, 1, 10), LIBUSB_ERROR_PIPE);  // default model
  libusb_close(h);
  sim::bus().leave(other);
}

TEST_F(SimTest, ResetEmptiesTheBus) {
  handle = open();
  unsigned char b = 0;
  // Puts an entry in the log, so that the empty log after reset() is the work of reset().
  libusb_control_transfer(handle, 0x40, 1, 0, 0, &b, 1, 0);
  sim::bus().fail_open(id, LIBUSB_ERROR_ACCESS);
  sim::bus().reset();
  EXPECT_EQ(sim::bus().device_count(), 0u);
  EXPECT_EQ(sim::bus().log_size(), 0u);
  // The handle outlives the reset but its device does not, so the request is refused in the same
  // way as after an unplug.
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 1, 0, 0, &b, 1, 0), LIBUSB_ERROR_NO_DEVICE);
  libusb_device **list = nullptr;
  // The context also survives the reset and can still be asked; it just has no devices left to
  // list.
  EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
  libusb_free_device_list(list, 1);
}

}  // namespace
