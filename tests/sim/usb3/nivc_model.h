// The simulated cooled CMOS camera of the KAVNIVC family: the USB3 camera with a frame memory,
// driven by the 16- and 32-byte command blocks (request 0xD1).
//
// - Blocks: A0 work mode (byte 1: 1 single frame, 0 live) and sub-mode (byte 6; 2 reads the
//   6288-column mode, any other 6280 columns), A2 row window (rows at bytes 6-7, first row at
//   8-9), A3 exposure (us, bytes 1-4), A4 gains (the extended block: eight words), A6 start of
//   a single exposure, A7 depth (byte 1: 0 8 bits, else 16), A8 offsets, A9 DDR. Every value
//   most significant byte first. A work mode sets the mode's depth (16 single, 8 live) until
//   an A7 says otherwise; before any A2 the frame has the mode's whole window (4278 rows in
//   single-frame mode, 4244 live).
// - Frames: whole rows of the chip output, sim::Usb3Sample (16 bits, most significant byte
//   first) or sim::Usb3Sample8 of the frame's row and column. On top, as the camera's FPGA
//   writes them: a 4-byte frame number at byte 0 (set_frame_number), the GPS header from byte 4
//   while FPGA register 56 is 1 (set_gps_header), and the frame-detect code while extended
//   register 257 is 1: at byte 4 x extended register 256 the code of extended register 258 and
//   the seven after it, each 4-byte word byte-reversed.
// - Single frames: A6 in single-frame mode (on a camera whose host sends no work mode, in any
//   mode: see NivcShape::live_at_start) loads one frame into the memory once the exposure
//   (the last A3) has passed on the model's clock, behind a 16 KiB lead that ends with the
//   marker EE 11 DD 22 and before 32 KiB of filler; the board counts it in 2048-byte units as
//   the Odra board does (bits 26..6 of a 4-byte little-endian word). The idle register and a
//   DDR clear do not touch it.
// - Live: the work mode 0 starts the stream of frames (each period 4 lead bytes, the frame less
//   its last 4 bytes, then the marker), a later A2 or A7 changes its frames, mode 1 halts it.
// - Models: the shape (Shape) gives the frame's columns, the rows before any A2 and the
//   board's fill counter: KAVNIVC's 6280 (6288) columns behind the Odra counter by default,
//   KAVVOFC's 6112 columns (its whole output, margins included), KAVGRIVLAZ's 3864 and
//   KAVNOV's 1624 and KAVFUB's 6512 behind the classic three-byte counter, KAVFEGM's and KAVGIDC's
//   3016 behind the Odra counter; their live frames start their
//   periods (KAVNIVC's 4 bytes in).
// - Chamber sensors: request 0xD5 index 2 and 7 answer whether the humidity and pressure
//   sensors are there (set_chamber), index 1 and 8 a reading; other indexes (the exposure
//   timing block 14) answer what the test set with reply().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"
#include "sim/usb3/usb3_frames.h"

namespace sim {

// What a model of the family sends: the chip output width (the wide one in the wide
// sub-mode), the rows before any A2, the DDR counter, the byte order of 16-bit samples.
struct NivcShape {
  uint32_t width = 6280, wide_width = 6288;
  uint8_t wide_submode = 2;
  uint32_t single_rows = 4278, live_rows = 4244;
  DdrCounter counter = DdrCounter::Odra;
  bool lsb_first = false;  // 16-bit samples least significant byte first
  size_t stream_lead = 4;  // the live period's bytes before the frame
  // In this live sub-mode at 16 bits with FPGA register 144 = 1 the rows come packed: four
  // 12-bit samples in three 16-bit words, (width / 4) x 3 words a row. 0xFF: never.
  uint8_t packed_submode = 0xFF;
  // A camera whose host sends no work mode (KAVGOLT): it streams its live frames from
  // power-up, and an exposure start (A6) takes it into single-frame work as the work mode 1
  // would (the stream halted, the exposure into its memory, the depth an A7 set kept).
  bool live_at_start = false;
};

class NivcModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint32_t kWidth = NivcShape{}.width, kWideWidth = NivcShape{}.wide_width;
  static constexpr uint32_t kSingleRows = NivcShape{}.single_rows, kLiveRows = NivcShape{}.live_rows;
  static constexpr size_t kLead = 16384, kTail = 32768;
  static constexpr size_t kStreamLead = NivcShape{}.stream_lead;

  using Shape = NivcShape;
  static constexpr Shape kNivc{};
  static constexpr Shape kVofc{.width = 6112, .wide_width = 6112, .single_rows = 4120, .live_rows = 4120, .stream_lead = 0};
  static constexpr Shape kLaz{.width = 3864, .wide_width = 3864, .single_rows = 2180, .live_rows = 2180,
                              .counter = DdrCounter::Morsk, .stream_lead = 0};
  static constexpr Shape kNov{.width = 1624, .wide_width = 1624, .single_rows = 1136, .live_rows = 1136,
                              .counter = DdrCounter::Morsk, .stream_lead = 0};
  static constexpr Shape kFub{.width = 6512, .wide_width = 6512, .single_rows = 4870, .live_rows = 4870,
                              .counter = DdrCounter::Morsk, .stream_lead = 0};
  static constexpr Shape kFegm{.width = 3016, .wide_width = 3016, .single_rows = 3048, .live_rows = 3048, .stream_lead = 0};
  static constexpr Shape kGidc{.width = 3016, .wide_width = 3016, .single_rows = 3028, .live_rows = 3028, .stream_lead = 0};

  explicit NivcModel(const Shape &shape = kNivc);

  // What the blocks set, and what the host did.
  struct State {
    uint8_t mode = 0xFF;  // work mode: 1 single frame, 0 live, 0xFF none yet
    uint8_t submode = 0;
    uint32_t width = 0, rows = 0, bits = 0;  // the frame's
    uint16_t start = 0;                      // the window's first row, 0 before any A2
    uint32_t exposure_us = 0;
    uint32_t starts = 0;       // A6 blocks taken
    uint32_t halt_clears = 0;  // clears of the image endpoint's halt
  };
  State state() const;

  int clear_halt(uint8_t endpoint) override;

  // The bytes of the frame the camera would send now, extras included.
  std::vector<uint8_t> frame() const;

  void set_frame_number(std::optional<uint32_t> number);
  void set_gps_header(std::vector<uint8_t> header);  // written while FPGA 56 is 1
  void set_chamber(bool humidity, bool pressure);

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;
  // The image endpoint carries the stream in live work mode, the memory otherwise.
  bool endpoint_streams() const override;

 private:
  void take_block(const std::vector<uint8_t> &b);
  void restream();  // with the stream's frame of now
  template <class T>
  void Put(T &member, T value);  // under mu_
  std::vector<uint8_t> frame_locked(bool packed = false) const;  // with mu_ held
  State state_locked() const;                 // with mu_ held

  const Shape shape_;
  mutable std::mutex mu_;
  mutable FrameCache cache_;
  uint8_t mode_ = 0xFF, submode_ = 0;
  std::optional<uint32_t> rows_;
  uint16_t start_ = 0;
  std::optional<uint32_t> bits_;
  uint32_t exposure_ = 0;
  uint32_t starts_ = 0;
  uint32_t halt_clears_ = 0;
  std::optional<uint32_t> number_;
  std::vector<uint8_t> gps_;
  std::pair<bool, bool> chamber_{false, false};  // humidity, pressure
};

}  // namespace sim
