// KAVPCIEDEVICE: one opened PCIe fibre card.
//
// It owns the card's handle of the card library (transport/fpga.h), moves 32-bit words
// on the card's channels and reads the card information (firmware version, pack and
// frame size). The library start creates one per listed card, opens it and reads its
// information; the camera handles behind the card do all their transfers through it.
//
// Only what the library start needs is here so far (open, information, words on a
// channel); closing and resetting the card, the card register writes and the other card
// operations come with the PCIe camera path.
#pragma once

#include <cstdint>
#include <mutex>

#include "transport/fpga.h"

// Diagnostic counters of the PCIe data path; only logged.
extern uint32_t pcie_ddr_0A_counter, pcie_ddr_r1_counter;

class KAVPCIEDEVICE {
 public:
  KAVPCIEDEVICE();
  ~KAVPCIEDEVICE();
  KAVPCIEDEVICE(const KAVPCIEDEVICE &) = delete;
  KAVPCIEDEVICE &operator=(const KAVPCIEDEVICE &) = delete;

  // Opens the card with its id from the card list; the handle, or null on failure.
  fpga_handle *Open(int id);
  uint8_t IsOpen() const { return is_open; }

  // Words sent / received on a channel (0 when nothing moved).
  int Send(int channel, const void *data, int words, int destoff, int last, unsigned long timeout_ms);
  int Recv(int channel, void *buffer, int words, unsigned long timeout_ms);

  // Reads the card information into card_ver, card_pack_size and card_frame_size.
  // 0, or -1 when the reply does not carry the card's magic.
  int GetCardInfo();
  // Nothing to set up on the card; answers 0.
  int InitPCIECard();

  uint32_t card_ver[4] = {};      // firmware version numbers (year, month, day, fourth)
  int64_t card_frame_size = 0;    // frame size reported by the card, minus 1
  int64_t card_pack_size = 0;     // pack size reported by the card
  int64_t pack_size = 0xF00000;   // bytes taken per receive on a camera data channel
  uint8_t is_open = 0;
  fpga_handle *fpga = nullptr;
  uint32_t info_seq = 0;          // sequence number of the information requests
  std::mutex card_mutex;          // never locked
};
