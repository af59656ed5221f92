// The simulated USB3 camera with a frame memory (DDR), as the DDR cameras have it: once
// the FPGA's idle is released (register 35 = 1) the camera writes what it exposed into
// its memory, at a rate over the model's clock (so over the manual clock of the tests);
// the fill counter (read address 4) tells how much waits there, in the unit and encoding
// of the camera's board, and falls as the host drains it with bulk reads on the image
// endpoint. A DDR clear (register 63 = 1) empties the memory and the writing starts over.
//
//   auto m = std::make_shared<sim::Usb3DdrCameraModel>();
//   m->set_memory(sim::Usb3DdrCameraModel::Layout(16384, frame));  // marker ends the first 16 KiB
//   m->set_counter(sim::DdrCounter::Morsk, 2048);
//   cam->ReleaseIDLE(handle);                  // the memory fills from now on
//   cam->ReadImageInDDR_Morsk(handle, ...);
//   m->reads();                               // {16384, 16384, 0}, ... : the packets taken
//
// Knobs for the faults a read-out must survive: a memory that never fills
// (set_fill_rate(0)), reads that fail (fail_reads), a camera that reports and delivers more
// than the frame (set_surplus), a counter that trails what the memory holds (set_counter_lag:
// the host gets the rest only by asking beyond the count), and a camera that is gone (gone():
// every request, bulk read and halt clear answers LIBUSB_ERROR_NO_DEVICE).
//
// A family's DDR camera derives from this model; its own written() and vendor() hooks
// must call these. While the stream runs, the image endpoint carries the stream instead.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/usb3/usb3_camera_model.h"

namespace sim {

// How the board encodes the fill count it answers at read address 4.
enum class DdrCounter {
  Morsk,    // 3 bytes, most significant first
  Odra,     // 4 bytes little-endian, the count in bits 26..6
  Kelvund,  // 3 bytes little-endian, the count / 512
  Vasko,    // 4 bytes little-endian
};

class Usb3DdrCameraModel : public Usb3CameraModel {
 public:
  static constexpr uint16_t kIdleRegister = 35;
  static constexpr uint16_t kClearRegister = 63;
  static constexpr uint16_t kCountAddress = 4;

  // One bulk read of the image endpoint while no stream ran.
  struct Read {
    size_t asked = 0;
    size_t got = 0;
    int status = 0;
    bool operator==(const Read &) const = default;
  };

  explicit Usb3DdrCameraModel(uint8_t image_endpoint = 0x81);

  // `lead` bytes whose last four are the marker EE 11 DD 22 (the rest 0x5A), then `frame`.
  static std::vector<uint8_t> Layout(size_t lead, const std::vector<uint8_t> &frame);

  // What the camera writes into its memory after each idle release (or clear).
  void set_memory(std::vector<uint8_t> content);
  // The counter's encoding and bytes per count (default: Morsk, 2048).
  void set_counter(DdrCounter kind, uint32_t unit);
  // Bytes written per ms of the clock (default 1 MiB); 0: the memory never fills.
  void set_fill_rate(uint64_t bytes_per_ms);
  // Filler bytes (0xA5) the camera writes behind the content, counted and delivered.
  void set_surplus(size_t bytes);
  // The counter leaves out the last `bytes` waiting in the memory; they are delivered all the
  // same to reads that ask for them.
  void set_counter_lag(size_t bytes);
  // The next `n` bulk reads of the image endpoint fail with `status`; with `after`, once that
  // many more have been answered (a fault in the middle of a read-out).
  void fail_reads(int n, int status, int after = 0);
  // The device is gone for good.
  void gone();

  // The count the counter answers now.
  uint32_t count() const;
  std::vector<Read> reads() const;
  void clear_reads();
  // The times of the fill counter's reads in the journal, in ms since the first.
  std::vector<uint64_t> count_reads_ms() const;

  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;
  int clear_halt(uint8_t endpoint) override;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;
  // The camera starts writing its memory (from its start, the host's reads forgotten) at
  // `at_us` of the model's clock: a camera whose exposure start, not the idle release, fills it.
  void start_fill(uint64_t at_us);
  // Whether the image endpoint carries the stream now instead of the memory (default: while
  // the stream runs). A family whose FPGA switches between the two overrides it.
  virtual bool endpoint_streams() const;

 private:
  uint64_t filled(uint64_t now_us) const;  // with mu_ held: bytes written so far
  uint32_t count_at(uint64_t now_us) const;  // with mu_ held

  const uint8_t endpoint_;
  mutable std::mutex mu_;
  std::vector<uint8_t> content_;
  size_t surplus_ = 0;
  size_t lag_ = 0;
  DdrCounter kind_ = DdrCounter::Morsk;
  uint32_t unit_ = 2048;
  uint64_t rate_ = 1 << 20;
  std::optional<uint64_t> fill_start_us_;  // set while the camera writes its memory
  uint64_t drained_ = 0;                   // bytes the host read
  int failing_ = 0;
  int fail_after_ = 0;
  int fail_status_ = 0;
  bool gone_ = false;
  std::vector<Read> reads_;
};

}  // namespace sim
