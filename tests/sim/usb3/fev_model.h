// The simulated FEV camera (KAVGRIVFEVBASE and its four models): the cooled USB3 camera with
// the FEV sensor's window, bit mode and standby behind its sensor writes (0xB8, wValue the
// page, wIndex the address, one byte).
//
// - Frames follow the sensor: a window of W x H (page 3, 0x20..0x23) streams frames of W
//   columns and H + 11 rows, the 11 header lines first; the bit mode (0xD1: 1 for 16 bits,
//   0 for 8) decides the samples: sim::Usb3Sample (most significant byte first) or
//   sim::Usb3Sample8 of the frame's row and column. With set_gps_header(true) the first
//   bytes carry the time-stamp header, its sequence number the frame's number.
// - The camera's periods: four lead bytes, then the frame, whose last four bytes (the extra
//   columns of its last line) the marker EE 11 DD 22 takes. So the SDK, which takes the
//   frame four bytes into the period, sees the frame as laid out above except those bytes.
// - Standby (page 2, 0x00 = 1) stops the stream after the period in progress; the wake
//   (0x00 = 0) resumes it while the stream is on, and wake_period() tells the number of
//   the first period begun after it.
// - The deep scan's identification record (0xCA, index 8) says the colour (set_record).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/usb3/usb3_cooler_model.h"

namespace sim {

class FevCameraModel : public Usb3CoolerModel {
 public:
  static constexpr uint32_t kHeaderLines = 11;
  static constexpr size_t kLeadBytes = 4;

  FevCameraModel();

  // The record the scan matches (byte 1 the colour: 0 monochrome, 1 colour).
  void set_record(uint8_t colour);
  void set_gps_header(bool on);

  uint32_t frame_width() const;
  uint32_t frame_height() const;  // window rows + the header lines
  uint32_t frame_bits() const;
  uint64_t wake_period() const;
  int standby_pulses() const;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;

 private:
  void relayout();

  mutable std::mutex mu_;
  uint32_t window_w_ = 1936, window_h_ = 1200;
  uint32_t bits_ = 16;
  bool gps_header_ = false;
  bool standby_ = false;
  uint64_t wake_period_ = 0;
  int standby_pulses_ = 0;
};

}  // namespace sim
