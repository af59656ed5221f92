// Frames of the simulated USB3 cameras: samples that are a known function of row and
// column (sim/device/pixels.h), laid out as the camera sends them, and the GPS header window that a
// GPS-capable camera writes over the first bytes of each frame.
//
//   model->set_frame(64 * 48 * 2, sim::Usb3Frame(64, 48, 16));            // plain frames
//   model->set_frame(64 * 48 * 2, sim::Usb3Frame(64, 48, 16, window));    // GPS window on top
//
// A test states what the SDK must deliver with Usb3Sample (and Usb3Sample8): the swapped
// sample, its high byte, its sum over a binning block, a region of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/kavhelpers.h"
#include "sim/device/pixels.h"
#include "sim/device/stream_model.h"

namespace sim {

// The sample at (row, column) of a 16-bit frame (Pixel16): unique in every frame of up to
// 256 x 256 pixels, without period beyond; four of them add up without saturating in rows
// 0 to 63.
inline uint16_t Usb3Sample(uint32_t row, uint32_t column) { return Pixel16(row, column); }
// The sample of an 8-bit frame (Pixel8): no row equals another row shifted.
inline uint8_t Usb3Sample8(uint32_t row, uint32_t column) { return Pixel8(row, column); }
// The 16-bit word of a sensor whose data have `bits` bits (up to 16), in the word's upper
// bits: Usb3Sample at 16.
inline uint16_t Usb3Word(uint32_t row, uint32_t column, uint32_t bits) {
  return static_cast<uint16_t>(Pixel(row, column, bits) << (16 - bits));
}

// Fills frames of width x height samples: 16-bit ones most significant byte first, as the
// camera sends them, or 8-bit ones. `head` (a GPS window) then overwrites the first bytes.
StreamModel::FrameFill Usb3Frame(uint32_t width, uint32_t height, uint32_t bits, std::vector<uint8_t> head = {});
// The bytes of such a frame, without a head.
std::vector<uint8_t> Usb3FrameBytes(uint32_t width, uint32_t height, uint32_t bits);

// The frame a camera sends for what decides its bytes (window, depth, start line...), made
// once for each such key: a whole frame is tens of megabytes, and the camera sends the same
// bytes until the key changes. Safe to use from the streaming thread and the test's.
class FrameCache {
 public:
  using Key = std::tuple<uint32_t, uint32_t, uint32_t>;
  using Frame = std::shared_ptr<const std::vector<uint8_t>>;
  // The frame made last when it was made for `key`; otherwise `make()`'s, kept for the next.
  Frame Get(const Key &key, const std::function<std::vector<uint8_t>()> &make);

 private:
  std::mutex mu_;
  Frame frame_;
  Key key_{};
};

// The period of a camera whose reader takes its frames `lead` bytes into the period (the
// marker block after the period then takes the place of the frame's last `lead` bytes): `lead`
// zero bytes, then `frame` as far as the period's `n` bytes hold it, zeros after.
void PutBehindLead(uint8_t *out, uint32_t n, const std::vector<uint8_t> &frame, size_t lead);
// The same as a stream's fill, of a frame made once: now, or (`make`) for the first period.
StreamModel::FrameFill BehindLead(std::shared_ptr<const std::vector<uint8_t>> frame, size_t lead);
StreamModel::FrameFill BehindLead(std::function<std::vector<uint8_t>()> make, size_t lead);

// The 44 header bytes of `gps`, every field most significant byte first.
std::vector<uint8_t> GpsHeaderBytes(const GPSHeaderFields &gps);

// A header window of `length` bytes: the header of `gps`, then, unless `position` is 0, the
// raw block at `position`: its marker, the length `told` (the text's own length when
// negative), and the text (as far as the window holds it).
std::vector<uint8_t> GpsWindow(const GPSHeaderFields &gps, size_t length, size_t position = 0,
                               const std::string &text = "", int64_t told = -1);

}  // namespace sim
