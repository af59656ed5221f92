// The simulated command-block camera: the USB3 camera with frame memory whose FPGA takes its
// settings as low-level blocks (the FPGA-command cameras and the cooled CMOS cameras built
// the same way). The families' models are shapes of it (bozc_model.h, pem_model.h) or derive
// from it and say how a frame is laid out (sise_model.h).
//
// - The blocks (0xD1) are decoded: the work mode A0 (1 single frames, 0 live; its last byte
//   the sub-mode), the row window A2 (its mode byte, y size, y start), the depth A7 (0 8
//   bits, 1 16 bits; the work mode sets 16 for single frames and 8 for live ones), the
//   exposure start A6.
// - Frames are whole rows of the sensor's width (the binned read mode's width where the
//   camera has one and the sub-mode or the row window's mode selects it; the HDR rows' width
//   where the camera has HDR read modes and their sub-mode selects them): `rows` rows from
//   sensor row `first`, each sample sim::Usb3Sample(row, column) most significant byte first
//   (16 bits) or sim::Usb3Sample8 (8 bits), so no sample repeats inside a frame; a family's
//   model may lay them out its own way (lay_out). The window is the last A2's (a camera that
//   counts its live rows in halves: y size / 2 rows from y start / 2; a camera that reads more
//   rows than its y size says: as many more); before any, and for a
//   single frame of a camera that always sends its whole read-out, the whole sensor.
// - A6 makes the camera write the exposed frame into its memory (behind a 16 KiB lead that
//   ends with the marker): the fill counter then rises over the model's clock, in 2048-byte
//   units, answered in the board's encoding (3 bytes most significant first, or the 4-byte
//   little-endian one).
// - In live work mode the image endpoint streams frames of the window (each followed by the
//   marker, the frame from the period's first byte).
// - FPGA read addresses 200-203 answer the version 1.2.3.4; request 0xC2 the firmware date
//   2024-05-17.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/kavhelpers.h"
#include "sim/usb3/usb3_ddr_model.h"
#include "sim/usb3/usb3_frames.h"

namespace sim {

class CommandModel : public Usb3DdrCameraModel {
 public:
  struct Shape {
    uint32_t width, height;
    bool live_halves = false;   // live rows counted in halves (the template camera)
    bool whole_single = false;  // a single frame is always the whole sensor (KAVKEMA)
    DdrCounter counter = DdrCounter::Morsk;
    uint32_t binned_width = 0;  // the rows' width in the binned read mode; 0: none
    uint32_t hdr_width = 0;     // the rows' width in the HDR read modes (sub-mode 3); 0: none
    uint8_t hdr_submode = 3;    // the work mode's sub-mode that selects the HDR rows
    uint32_t extra_rows = 0;    // rows sent beyond the row window's y size
    // The work mode byte says both: bit 0 single frames (1, 3), bit 1 the HDR rows (2, 3).
    bool mode_byte_hdr = false;
    uint8_t endpoint = 0x81;  // the image endpoint (the memory's reads and the stream)
  };
  static constexpr size_t kLead = 16384;
  static constexpr uint8_t kVersion[4] = {1, 2, 3, 4};

  explicit CommandModel(Shape shape);

  // The window of the frames the camera sends now.
  uint32_t first_row() const;
  uint32_t frame_rows() const;
  uint32_t frame_bits() const;
  int work_mode() const;         // -1 before any A0
  int exposures() const;         // A6 blocks taken
  uint32_t frame_width() const;  // the rows' width now

  // The bytes of the frame the camera sends now.
  std::vector<uint8_t> frame() const;

  // The 64-byte status page `index` of request 0xD5 (shorter: zeros after it).
  void set_status_page(uint16_t index, std::vector<uint8_t> bytes);
  // The 64-byte debug block of request 0xD3 (shorter: zeros after it).
  void set_debug(std::vector<uint8_t> bytes);
  // The GPS header a stamping camera writes behind its frame number (set_stamp).
  void set_gps(const GPSHeaderFields &gps) { set_stamp(GpsHeaderBytes(gps)); }
  // Pixel (row, column) at `bits` (8: Pixel8, else Pixel16) as the host holds it once in
  // order, for the families that lay their rows out their own way.
  static uint16_t Sample(uint32_t row, uint32_t column, uint32_t bits);
  // The time-stamp block a stamping camera writes behind its 4-byte frame number; the frames
  // are made anew.
  void set_stamp(std::vector<uint8_t> block);

 protected:
  struct Window {
    uint32_t first, rows, bits, width;
    uint32_t variant;  // what else the layout depends on (the family's model says)
  };
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  // In live work mode the image endpoint carries the stream, not the memory.
  bool endpoint_streams() const override;

  // The frame of window `w` as the camera sends it; the base: plain rows (PlainRows).
  virtual std::vector<uint8_t> lay_out(const Window &w) const;
  // What besides the window the layout depends on now (kept with the frame made last).
  virtual uint32_t layout_variant() const { return 0; }
  std::vector<uint8_t> PlainRows(const Window &w) const;
  // Request 0xBC with wValue 1 at read addresses 200-203: the second FPGA's `version`
  // (nothing for any other request).
  static std::optional<Reply> SecondVersion(const Setup &setup, std::span<uint8_t> data, const uint8_t (&version)[4]);
  // The live stream's frame set anew after the layout changed (mu_ not held).
  void restream();
  // The stamp block over `frame` from byte 4 while main FPGA register `reg` is 1 (and it fits).
  void put_stamp(std::vector<uint8_t> &frame, uint16_t reg) const;
  // What the frames' stamp depends on: whether `reg` is 1 and the blocks set so far.
  uint32_t stamp_variant(uint16_t reg) const;

  const Shape shape_;

 private:
  Window window() const;  // with mu_ held
  std::shared_ptr<const std::vector<uint8_t>> bytes_of(const Window &w) const;

  mutable std::mutex mu_;
  int mode_ = -1;
  uint32_t ysize_ = 0, ystart_ = 0;
  bool windowed_ = false;
  bool binned_ = false;  // the binned read mode (sub-mode 4, or the row window's mode 1)
  bool hdr_ = false;     // the HDR read modes (sub-mode 3): both readings of a row side by side
  uint32_t bits_ = 16;
  int exposures_ = 0;
  mutable FrameCache cache_;
  mutable std::mutex stamp_mu_;
  std::vector<uint8_t> stamp_;
  uint32_t stamp_generation_ = 0;
};

}  // namespace sim
