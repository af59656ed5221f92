// The interface between our card layer (fpga_node.cpp) and the card driver. It is our
// own and is documented here in full, so that a driver can serve it.
//
// Device node   /dev/kavrin-fpga, one node for all cards; every request names its card
//               by the id of the card list. A build may move the node with
//               -DKAVRIN_FPGA_NODE=<path> (the layer's own check does, into its work
//               directory).
//
// Requests (ioctl type 0xC7; every struct has fixed-width fields and no padding, so
// 32- and 64-bit programs share one layout):
//   FPGA_IOC_LIST   _IOR(0xC7, 1, fpga_ioc_list)  the driver fills the list: `count` is
//                   the number of cards it knows (it may exceed 5); it fills at most the
//                   first 5 entries. Answers 0, or -1 with errno.
//   FPGA_IOC_SEND   _IOW(0xC7, 2, fpga_ioc_xfer)  sends `words` words from user address
//                   `data` on `channel` of card `card`, to word offset `offset` of the
//                   receiving side, ending the transfer there when `last` is 1, waiting
//                   at most `timeout_ms` (0: no wait). Answers the words sent (>= 0), or
//                   -1 with errno.
//   FPGA_IOC_RECV   _IOW(0xC7, 3, fpga_ioc_xfer)  receives at most `words` words on
//                   `channel` into user address `data` within `timeout_ms` (`offset` and
//                   `last` are 0). Answers the words received (>= 0), or -1 with errno.
//   FPGA_IOC_RESET  _IOW(0xC7, 4, uint32_t)       resets the channels of the card with this
//                   id. Answers 0, or -1 with errno.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

#include "transport/fpga.h"

#ifndef KAVRIN_FPGA_NODE
#define KAVRIN_FPGA_NODE "/dev/kavrin-fpga"
#endif

namespace fpganode {

struct fpga_ioc_card {
  uint32_t id;
  uint32_t channels;
  uint32_t vid;
  uint32_t did;
  char name[FPGA_NAME_LEN];  // need not be NUL-terminated
};

struct fpga_ioc_list {
  uint32_t count;  // cards the driver knows, possibly more than the entries below
  uint32_t reserved;
  fpga_ioc_card card[FPGA_MAX_CARDS];
};

struct fpga_ioc_xfer {
  uint32_t card;
  uint32_t channel;
  uint64_t data;  // user address of the words
  uint32_t words;
  uint32_t offset;  // destination offset in words (send)
  uint32_t last;    // 1 ends the transfer (send)
  uint32_t timeout_ms;
};

static_assert(sizeof(fpga_ioc_card) == 32);
static_assert(sizeof(fpga_ioc_list) == 8 + FPGA_MAX_CARDS * 32);
static_assert(sizeof(fpga_ioc_xfer) == 32);

constexpr unsigned kIocType = 0xC7;
constexpr unsigned long FPGA_IOC_LIST = _IOR(kIocType, 1, fpga_ioc_list);
constexpr unsigned long FPGA_IOC_SEND = _IOW(kIocType, 2, fpga_ioc_xfer);
constexpr unsigned long FPGA_IOC_RECV = _IOW(kIocType, 3, fpga_ioc_xfer);
constexpr unsigned long FPGA_IOC_RESET = _IOW(kIocType, 4, uint32_t);

}  // namespace fpganode
