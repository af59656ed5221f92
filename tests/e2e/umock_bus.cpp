#include "e2e/umock_bus.h"

#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <vector>

namespace e2e {

namespace {

// Set while this thread is inside a model call: a data_ready() from there is served once
// the call returns, so the model is never entered twice.
thread_local bool in_model = false;

// A model's libusb error as the status a URB ends with.
int urb_status(int error) {
  switch (error) {
    case 0: return 0;
    case LIBUSB_ERROR_PIPE: return -EPIPE;
    case LIBUSB_ERROR_OVERFLOW: return -EOVERFLOW;
    case LIBUSB_ERROR_NO_DEVICE: return -ENODEV;
    default: return -EPROTO;
  }
}

// ... and as the errno of a synchronous ioctl.
int sync_errno(int error) {
  switch (error) {
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    default: return EIO;
  }
}

template <class F>
sim::Reply ask(F &&f) {
  in_model = true;
  sim::Reply r;
  try {
    r = f();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "umockdev bus: the device model threw: %s\n", e.what());
    r = sim::Reply::fail(LIBUSB_ERROR_OTHER);
  }
  in_model = false;
  return r;
}

// A URB the host submitted: the client's struct and buffer, copied over by umockdev. The
// device works on a copy of the buffer, as the kernel does: umockdev syncs whatever a
// handler wrote into the resolved data back to the client when that ioctl completes, so a
// URB answered while its own submit is handled would overwrite the client's buffer during
// the submit, while the client may still be reading the last contents (a transfer is
// resubmitted before its data is parsed). The kernel copies IN data and the URB's status to
// the client only when it is reaped; so does the bus (deliver()).
struct Urb {
  UMockdevIoctlClient *client = nullptr;
  UMockdevIoctlData *head = nullptr;    // struct usbdevfs_urb
  UMockdevIoctlData *buffer = nullptr;  // its buffer (none when empty)
  unsigned long address = 0;            // where the client keeps it: DISCARDURB names it so
  bool asked = false;                   // a control or OUT URB is asked once
  size_t filled = 0;                    // IN bytes so far
  std::vector<uint8_t> staged;          // the device's copy of the buffer
  int status = -EINPROGRESS;            // set when it finishes
  size_t length = 0;                    // bytes moved, set when it finishes

  ~Urb() {
    if (buffer) g_object_unref(buffer);
    if (head) g_object_unref(head);
  }
  usbdevfs_urb &urb() { return *reinterpret_cast<usbdevfs_urb *>(head->data); }
  std::span<uint8_t> bytes() { return staged; }
  // What the reap hands to the client: the status, the length and the buffer.
  void deliver() {
    urb().status = status;
    urb().actual_length = static_cast<int>(length);
    if (buffer) std::copy(staged.begin(), staged.end(), buffer->data);
  }
};

}  // namespace

struct Device {
  UmockBus::Impl *bus = nullptr;
  int id = 0;
  sim::DeviceInfo info;
  std::shared_ptr<sim::DeviceModel> model;
  std::string syspath, devnode;
  int fifo = -1;
  bool writable = false;  // the FIFO is empty: the node polls writable, URBs can be reaped
  bool gone = false;
  std::vector<std::unique_ptr<Urb>> pending;  // submission order
  std::deque<std::unique_ptr<Urb>> done;      // reapable, oldest first
  UMockdevIoctlBase *handler = nullptr;
};

struct UmockBus::Impl {
  UMockdevTestbed *testbed = nullptr;
  std::string root;
  std::mutex mutex;
  std::atomic<bool> rescan{false};
  std::vector<std::unique_ptr<Device>> devices;

  void serve_all();
  void serve(Device &d);
  bool serve_in(Device &d, Urb &u);
  void serve_once(Device &d, Urb &u);
  void finish(Device &d, Urb &u, int status, size_t length);
  void settle(Device &d);
  void handle(Device &d, UMockdevIoctlClient *client, long *result, int *error);
  // Serves what data_ready() asked for while a model call was running.
  void catch_up() {
    while (rescan.exchange(false)) serve_all();
  }
};

namespace {

// The FIFO full: the node does not poll writable.
void fill(int fd) {
  static const char page[4096] = {};
  while (write(fd, page, sizeof page) > 0) {
  }
}

void drain(int fd) {
  char page[4096];
  while (read(fd, page, sizeof page) > 0) {
  }
}

UmockBus::Impl *the_bus = nullptr;

void wake() {
  UmockBus::Impl *bus = the_bus;
  if (bus == nullptr) return;
  if (in_model) {
    bus->rescan = true;
    return;
  }
  std::lock_guard<std::mutex> lock(bus->mutex);
  bus->serve_all();
  bus->catch_up();
}

gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  Device &d = *static_cast<Device *>(user);
  std::lock_guard<std::mutex> lock(d.bus->mutex);
  long result = 0;
  int error = 0;
  d.bus->handle(d, client, &result, &error);
  d.bus->catch_up();
  umockdev_ioctl_client_complete(client, result, error);
  return TRUE;
}

// A handle was closed: URBs it left behind go with it, as in the kernel.
void on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  Device &d = *static_cast<Device *>(user);
  std::lock_guard<std::mutex> lock(d.bus->mutex);
  auto of_client = [client](const std::unique_ptr<Urb> &u) { return u->client == client; };
  std::erase_if(d.pending, of_client);
  std::erase_if(d.done, of_client);
  d.bus->settle(d);
}

}  // namespace

void UmockBus::Impl::finish(Device &d, Urb &u, int status, size_t length) {
  u.status = status;
  u.length = length;
  auto it = std::find_if(d.pending.begin(), d.pending.end(), [&](const auto &p) { return p.get() == &u; });
  if (it == d.pending.end()) return;
  d.done.push_back(std::move(*it));
  d.pending.erase(it);
}

// The node polls writable exactly while URBs wait to be reaped.
void UmockBus::Impl::settle(Device &d) {
  const bool want = !d.done.empty();
  if (want == d.writable || d.fifo < 0) return;
  if (want)
    drain(d.fifo);
  else
    fill(d.fifo);
  d.writable = want;
}

// A control or OUT URB: the model answers it at once, or never (a time-out, which the host
// ends by discarding it).
void UmockBus::Impl::serve_once(Device &d, Urb &u) {
  u.asked = true;
  std::span<uint8_t> bytes = u.bytes();
  const usbdevfs_urb &h = u.urb();
  sim::Reply r;
  size_t room = bytes.size();
  if (h.type == USBDEVFS_URB_TYPE_CONTROL) {
    if (bytes.size() < 8) return finish(d, u, -EINVAL, 0);
    sim::Setup s;
    s.request_type = bytes[0];
    s.request = bytes[1];
    s.value = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    s.index = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    s.length = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
    room = std::min<size_t>(s.length, bytes.size() - 8);
    std::span<uint8_t> data = bytes.subspan(8, room);
    if (!sim::standard_descriptor(d.info, s, data, &r)) r = ask([&] { return d.model->control(s, data); });
  } else {
    const sim::Pipe pipe = h.type == USBDEVFS_URB_TYPE_INTERRUPT ? sim::Pipe::Interrupt : sim::Pipe::Bulk;
    r = ask([&] { return d.model->serve_out(h.endpoint, bytes, pipe); });
  }
  if (r.status == LIBUSB_ERROR_TIMEOUT || r.status == sim::Reply::kPending) return;
  finish(d, u, urb_status(r.status), r.status == 0 ? std::min(r.length, room) : 0);
}

// A bulk or interrupt IN URB takes what the endpoint has: it ends when full, at a short or
// zero-length packet, or at an error; an answer of whole packets leaves it open.
bool UmockBus::Impl::serve_in(Device &d, Urb &u) {
  std::span<uint8_t> bytes = u.bytes();
  const usbdevfs_urb &h = u.urb();
  const sim::Pipe pipe = h.type == USBDEVFS_URB_TYPE_INTERRUPT ? sim::Pipe::Interrupt : sim::Pipe::Bulk;
  const size_t packet = sim::packet_size(d.info, h.endpoint);
  while (u.filled < bytes.size()) {
    std::span<uint8_t> rest = bytes.subspan(u.filled);
    sim::Reply r = ask([&] { return d.model->serve_in(h.endpoint, rest, pipe); });
    if (r.status == sim::Reply::kPending || r.status == LIBUSB_ERROR_TIMEOUT) return false;
    if (r.status != 0) {
      finish(d, u, urb_status(r.status), u.filled);
      return true;
    }
    const size_t n = std::min(r.length, rest.size());
    u.filled += n;
    if (n == 0 || n % packet != 0) break;
  }
  finish(d, u, 0, u.filled);
  return true;
}

// Each IN endpoint serves its oldest URB first.
void UmockBus::Impl::serve(Device &d) {
  if (d.gone) return;
  std::set<uint8_t> waiting;
  for (size_t i = 0; i < d.pending.size();) {
    Urb &u = *d.pending[i];
    const uint8_t ep = u.urb().endpoint;
    if (u.asked || !(ep & 0x80) || u.urb().type == USBDEVFS_URB_TYPE_CONTROL || waiting.count(ep)) {
      ++i;
      continue;
    }
    if (serve_in(d, u)) continue;  // it left `pending`: the same index holds the next one
    waiting.insert(ep);
    ++i;
  }
  settle(d);
}

void UmockBus::Impl::serve_all() {
  for (auto &d : devices) serve(*d);
}

void UmockBus::Impl::handle(Device &d, UMockdevIoctlClient *client, long *result, int *error) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  auto fail = [&](int e) {
    *result = -1;
    *error = e;
  };
  // The argument's pointee, copied from the client; written back at completion.
  auto resolve = [&](size_t length) { return umockdev_ioctl_data_resolve(arg, 0, length, nullptr); };
  const bool device_request = request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
                              request != USBDEVFS_DISCARDURB && request != USBDEVFS_GET_CAPABILITIES;
  if (d.gone && device_request) return fail(ENODEV);

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData *caps = resolve(sizeof(uint32_t));
      if (!caps) return fail(EFAULT);
      const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                             USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER;
      std::memcpy(caps->data, &value, sizeof value);
      g_object_unref(caps);
      return;
    }
    case USBDEVFS_SUBMITURB: {
      auto u = std::make_unique<Urb>();
      u->client = client;
      std::memcpy(&u->address, arg->data, sizeof u->address);
      u->head = resolve(sizeof(usbdevfs_urb));
      if (!u->head) return fail(EFAULT);
      usbdevfs_urb &h = u->urb();
      if (h.type != USBDEVFS_URB_TYPE_CONTROL && h.type != USBDEVFS_URB_TYPE_BULK &&
          h.type != USBDEVFS_URB_TYPE_INTERRUPT)
        return fail(EINVAL);
      if (h.buffer_length < 0) return fail(EINVAL);
      if (h.buffer_length > 0) {
        u->buffer = umockdev_ioctl_data_resolve(u->head, offsetof(usbdevfs_urb, buffer),
                                                static_cast<size_t>(h.buffer_length), nullptr);
        if (!u->buffer) return fail(EFAULT);
        u->staged.assign(u->buffer->data, u->buffer->data + h.buffer_length);
      }
      const bool in_endpoint = h.type != USBDEVFS_URB_TYPE_CONTROL && (h.endpoint & 0x80);
      Urb &urb = *u;
      d.pending.push_back(std::move(u));
      if (in_endpoint)
        serve(d);
      else
        serve_once(d, urb);
      settle(d);
      return;
    }
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB: {
      auto it = std::find_if(d.done.begin(), d.done.end(), [&](const auto &u) { return u->client == client; });
      if (it == d.done.end()) return fail(d.gone ? ENODEV : EAGAIN);
      UMockdevIoctlData *out = resolve(sizeof(void *));
      if (!out) return fail(EFAULT);
      (*it)->deliver();
      umockdev_ioctl_data_set_ptr(out, 0, (*it)->head);
      g_object_unref(out);
      d.done.erase(it);
      settle(d);
      return;
    }
    case USBDEVFS_DISCARDURB: {
      unsigned long address = 0;
      std::memcpy(&address, arg->data, sizeof address);
      for (auto &u : d.pending) {
        if (u->client == client && u->address == address) {
          finish(d, *u, -ENOENT, u->filled);
          settle(d);
          return;
        }
      }
      return fail(EINVAL);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_DISCONNECT_CLAIM:
      return;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      return fail(ENODATA);  // no kernel driver is bound
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData *ep = resolve(sizeof(unsigned int));
      if (!ep) return fail(EFAULT);
      unsigned int endpoint = 0;
      std::memcpy(&endpoint, ep->data, sizeof endpoint);
      g_object_unref(ep);
      const sim::Reply r = ask([&] { return sim::Reply::fail(d.model->serve_clear_halt(static_cast<uint8_t>(endpoint))); });
      if (r.status != 0) fail(sync_errno(r.status));
      return;
    }
    case USBDEVFS_RESET: {
      const sim::Reply r = ask([&] { return sim::Reply::fail(d.model->serve_reset()); });
      if (r.status != 0) fail(sync_errno(r.status));
      return;
    }
    case USBDEVFS_GET_SPEED:
      *result = d.info.speed;  // libusb's speed codes are the kernel's
      return;
    default:
      return fail(ENOTTY);
  }
}

UmockBus::UmockBus() : impl_(new Impl) {
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload.so") == nullptr) {
    std::fprintf(stderr,
                 "umockdev bus: run this program with libumockdev-preload.so.0 in LD_PRELOAD "
                 "(after the sanitizer runtime, if any)\n");
    std::abort();
  }
  impl_->testbed = umockdev_testbed_new();
  gchar *root = umockdev_testbed_get_root_dir(impl_->testbed);
  impl_->root = root;
  g_free(root);
  the_bus = impl_;
  sim::set_data_ready_hook(wake);
  // The testbed lives to the process's end; its directory goes then.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(the_bus->root, ignored);
  });
}

UmockBus &UmockBus::get() {
  static UmockBus *bus = new UmockBus;  // never destroyed: the testbed's worker serves to the end
  return *bus;
}

std::string UmockBus::root() const { return impl_->root; }

static std::string hex(const std::vector<uint8_t> &bytes) {
  std::string s;
  char b[3];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

int UmockBus::add(const sim::DeviceInfo &info, std::shared_ptr<sim::DeviceModel> model) {
  auto d = std::make_unique<Device>();
  d->bus = impl_;
  d->info = info;
  d->model = std::move(model);
  char node[64], name[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", info.bus, info.address);
  std::string sysname = std::to_string(info.bus) + "-";
  if (info.port_path.empty()) {
    sysname += std::to_string(info.port);
  } else {
    for (size_t i = 0; i < info.port_path.size(); ++i) sysname += (i ? "." : "") + std::to_string(info.port_path[i]);
  }
  std::snprintf(name, sizeof name, "%s", sysname.c_str());
  d->devnode = node;

  // The handler first: the node answers from its first open on.
  d->handler = umockdev_ioctl_base_new();
  g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(on_ioctl), d.get());
  g_signal_connect(d->handler, "client-vanished", G_CALLBACK(on_vanished), d.get());
  GError *error = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, node, d->handler, &error)) {
    std::fprintf(stderr, "umockdev bus: cannot attach to %s: %s\n", node, error ? error->message : "?");
    std::abort();
  }

  const char *speed = info.speed >= LIBUSB_SPEED_SUPER_PLUS ? "10000"
                      : info.speed >= LIBUSB_SPEED_SUPER   ? "5000"
                      : info.speed == LIBUSB_SPEED_HIGH    ? "480"
                      : info.speed == LIBUSB_SPEED_LOW     ? "1.5"
                                                           : "12";
  std::vector<uint8_t> descriptors = sim::device_descriptor(info);
  const std::vector<uint8_t> config = sim::config_descriptor(info);
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  char record[4096];
  std::snprintf(record, sizeof record,
                "P: /devices/%s\nN: bus/usb/%03u/%03u\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\n"
                "E: BUSNUM=%03u\nE: DEVNUM=%03u\nE: PRODUCT=%x/%x/%x\n"
                "A: busnum=%u\nA: devnum=%u\nA: speed=%s\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n"
                "A: idVendor=%04x\nA: idProduct=%04x\nH: descriptors=%s\n",
                name, info.bus, info.address, node, info.bus, info.address, info.vid, info.pid, info.bcd_device,
                info.bus, info.address, speed, info.vid, info.pid, hex(descriptors).c_str());
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!umockdev_testbed_add_from_string(impl_->testbed, record, &error)) {
    std::fprintf(stderr, "umockdev bus: cannot add %s: %s\n", name, error ? error->message : "?");
    std::abort();
  }
  d->syspath = std::string("/sys/devices/") + name;

  // The node as a FIFO, kept full while nothing can be reaped (see the header).
  const std::string path = impl_->root + node;
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0666) != 0 || (d->fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
    std::perror("umockdev bus: device node");
    std::abort();
  }
  fill(d->fifo);
  d->id = static_cast<int>(impl_->devices.size()) + 1;
  impl_->devices.push_back(std::move(d));
  return impl_->devices.back()->id;
}

void UmockBus::unplug(int id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Device &d = *impl_->devices.at(static_cast<size_t>(id - 1));
  if (d.gone) return;
  d.gone = true;
  while (!d.pending.empty()) impl_->finish(d, *d.pending.front(), -ENODEV, d.pending.front()->filled);
  impl_->settle(d);
  umockdev_testbed_uevent(impl_->testbed, d.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(impl_->testbed, d.syspath.c_str());
}

size_t UmockBus::urbs_in_flight(int id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Device &d = *impl_->devices.at(static_cast<size_t>(id - 1));
  return d.pending.size() + d.done.size();
}

}  // namespace e2e
