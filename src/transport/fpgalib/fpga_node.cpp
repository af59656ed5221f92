// Our layer of the PCIe card's user library: the six calls of transport/fpga.h
// over the card driver's device node. Only libkavrin.so and the production Python
// module link it; the tests link the simulated card of tests/sim instead.
//
// The driver interface (device node and requests) is our own: fpga_node_abi.h.
//
// What comes back from the driver is not trusted: the card count is clamped to the 5
// entries of the card list, names are copied bounded and NUL-terminated, and a word
// count above the request is cut to the request. A failed request moves 0 words; there
// is no retry here (the card layer above decides what a short transfer means).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

// The six calls are internal to the library that links this layer: the SDK reaches
// cards through its own exported calls only.
#pragma GCC visibility push(hidden)
#include "transport/fpga.h"
#include "transport/fpgalib/fpga_node_abi.h"

using namespace fpganode;

namespace {

int open_node() { return ::open(KAVRIN_FPGA_NODE, O_RDWR | O_CLOEXEC); }

bool read_list(int fd, fpga_ioc_list &out) {
  std::memset(&out, 0, sizeof out);
  return ::ioctl(fd, FPGA_IOC_LIST, &out) == 0;
}

int clamp_to_int(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT_MAX)); }

uint32_t timeout_arg(long timeout_ms) {
  if (timeout_ms <= 0) return 0;
  return static_cast<uint32_t>(std::min<unsigned long>(static_cast<unsigned long>(timeout_ms), UINT32_MAX));
}

}  // namespace

struct fpga_handle {
  int fd;
  uint32_t id;
  int channels;
};

namespace {

// One transfer request; answers the words moved, never more than asked for.
int transfer(unsigned long request, fpga_handle *fpga, int channel, const void *data, int words, int destoff,
             int last, long timeout_ms) {
  if (fpga == nullptr || data == nullptr || words <= 0 || destoff < 0) return 0;
  if (channel < 0 || channel >= fpga->channels) return 0;
  fpga_ioc_xfer x{};
  x.card = fpga->id;
  x.channel = static_cast<uint32_t>(channel);
  x.data = reinterpret_cast<uintptr_t>(data);
  x.words = static_cast<uint32_t>(words);
  x.offset = static_cast<uint32_t>(destoff);
  x.last = last ? 1 : 0;
  x.timeout_ms = timeout_arg(timeout_ms);
  int r = ::ioctl(fpga->fd, request, &x);
  if (r <= 0) return 0;
  return std::min(r, words);
}

}  // namespace

extern "C" {

int fpga_list(fpga_info_list *list) {
  if (list == nullptr) return -1;
  int fd = open_node();
  if (fd < 0) return -1;  // no driver on this machine
  fpga_ioc_list l;
  bool ok = read_list(fd, l);
  ::close(fd);
  if (!ok) return -1;

  fpga_info_list out{};
  int count = static_cast<int>(std::min<uint32_t>(l.count, FPGA_MAX_CARDS));
  out.num_fpgas = count;
  for (int i = 0; i < count; ++i) {
    const fpga_ioc_card &c = l.card[i];
    out.id[i] = static_cast<int>(c.id);
    out.channels[i] = clamp_to_int(c.channels);
    out.vid[i] = clamp_to_int(c.vid);
    out.did[i] = clamp_to_int(c.did);
    size_t n = strnlen(c.name, sizeof c.name);
    n = std::min(n, sizeof out.name[i] - 1);
    std::memcpy(out.name[i], c.name, n);
    out.name[i][n] = '\0';
  }
  *list = out;
  return 0;
}

fpga_handle *fpga_open(int id) {
  int fd = open_node();
  if (fd < 0) return nullptr;
  fpga_ioc_list l;
  if (!read_list(fd, l)) {
    ::close(fd);
    return nullptr;
  }
  uint32_t count = std::min<uint32_t>(l.count, FPGA_MAX_CARDS);
  for (uint32_t i = 0; i < count; ++i) {
    if (l.card[i].id != static_cast<uint32_t>(id)) continue;
    auto *h = new (std::nothrow) fpga_handle{fd, l.card[i].id, clamp_to_int(l.card[i].channels)};
    if (h == nullptr) break;
    return h;
  }
  ::close(fd);
  return nullptr;
}

void fpga_close(fpga_handle *fpga) {
  if (fpga == nullptr) return;
  ::close(fpga->fd);
  delete fpga;
}

int fpga_send(fpga_handle *fpga, int channel, const void *data, int words, int destoff, int last,
              long timeout_ms) {
  return transfer(FPGA_IOC_SEND, fpga, channel, data, words, destoff, last, timeout_ms);
}

int fpga_recv(fpga_handle *fpga, int channel, void *buffer, int words, long timeout_ms) {
  return transfer(FPGA_IOC_RECV, fpga, channel, buffer, words, 0, 0, timeout_ms);
}

void fpga_reset(fpga_handle *fpga) {
  if (fpga == nullptr) return;
  uint32_t id = fpga->id;
  (void)::ioctl(fpga->fd, FPGA_IOC_RESET, &id);
}

}  // extern "C"

#pragma GCC visibility pop
