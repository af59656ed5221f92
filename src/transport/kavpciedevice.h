// KAVPCIEDEVICE: one opened PCIe fibre card.
//
// It owns the card's handle of the card library (transport/fpga.h), moves 32-bit words
// on any of the card's channels, reads the card information (firmware version,
// temperature, pack and frame size) and writes card registers, among them the pack size.
// The library start creates one per listed card, opens it, reads its information and
// keeps the card until the process ends; every camera handle behind the card
// (KAVPCIEHANDLE) does all its transfers through it.
//
// Threads: the card takes no lock of its own. All cameras of a card share its handle;
// each camera handle serialises its own transfers, and the transfers of two cameras on
// one card are not serialised against each other (the card library allows that).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "transport/fpga.h"

// Diagnostic counters of the PCIe command and data path, shared by all cards and cameras;
// only logged. 0A: register-1 writes of register 10 (frame memory reset); r1: register-1
// packets sent on channel 2; pu / pd: frame memory resets whose first / second write went.
extern std::atomic<uint32_t> pcie_ddr_0A_counter, pcie_ddr_r1_counter, pcie_ddr_pu_counter, pcie_ddr_pd_counter;

class KAVPCIEDEVICE {
 public:
  KAVPCIEDEVICE();
  ~KAVPCIEDEVICE();
  KAVPCIEDEVICE(const KAVPCIEDEVICE &) = delete;
  KAVPCIEDEVICE &operator=(const KAVPCIEDEVICE &) = delete;

  // Opens the card with its id from the card list; the handle, or null on failure.
  fpga_handle *Open(int id);
  // Closes the card's handle (once; the destructor then has nothing left to close).
  // `is_open` stays as it is.
  void Close();
  // Resets the card's channels.
  void Reset();
  uint8_t IsOpen() const { return is_open; }
  // Lists the cards of the machine: fpga_list's result.
  int Info(fpga_info_list *list);

  // Words sent / received on a channel (0 when nothing moved, fewer on a time-out).
  int Send(int channel, const void *data, int words, int destoff, int last, unsigned long timeout_ms);
  int Recv(int channel, void *buffer, int words, unsigned long timeout_ms);

  // Reads the card information into card_ver, card_pack_size and card_frame_size and logs
  // the card temperature. 0, or -1 when the reply does not carry the card's magic (the
  // fields then hold what the reply buffer held: zeros when nothing came).
  int GetCardInfo();
  // Writes one card register; the words sent (8 when the write went).
  int SetCardInfo(uint8_t reg, uint8_t value);
  // Writes the four bytes of `size` into card registers 0..3, lowest byte first, then
  // waits 120 ms. `pack_size` is the caller's to change.
  void SetCardPackSize(long size);
  // Whether the card runs firmware of December 2022 or later (year * 100 + month, with the
  // year in two digits, at least 2212); the data path changes the pack size only then.
  bool IsNewFirmware() const { return card_ver[0] * 100 + card_ver[1] >= 2212; }

  // Nothing to do on the card itself; each answers 0.
  int InitPCIECard();
  int WritePcieCardRegister(uint8_t reg, uint8_t value);
  int VendCommand(int, uint8_t, uint16_t, uint16_t, uint16_t, uint8_t *, uint8_t *, uint32_t);

  uint32_t card_ver[4] = {};      // firmware version numbers (year, month, day, fourth)
  int64_t card_frame_size = 0;    // frame size reported by the card, minus 1
  int64_t card_pack_size = 0;     // pack size reported by the card
  // Bytes taken per receive on a camera data channel. Read by the data path's threads while
  // a frame-size change may set it.
  std::atomic<int64_t> pack_size{0xF00000};
  uint8_t is_open = 0;
  fpga_handle *fpga = nullptr;
  uint32_t info_seq = 0;          // sequence number of the information requests
  std::mutex card_mutex;          // never locked
};
