/*
 * Builds the frames of the tapped line cameras by writing each sample or record byte to the place
 * where the camera sends it. The kind given at construction fixes the row width, and lay_out then
 * takes one of two paths: pairs of rows are written straight in tap order, while single rows are
 * first put in image order and then spread over the taps block by block. Both paths take their
 * trailers from Record. Control requests go to CommandModel, apart from the version reads of the
 * second FPGA.
 */
#include "sim/usb3/lifu_model.h"

#include <algorithm>

#include "sim/device/pixels.h"

namespace sim {

// (Named apart: the simulator is built in unity batches.)
namespace lifu_model {

constexpr uint8_t kFpgaReadRequest = 0xBC;
constexpr uint16_t kMax10 = 1, kVersionAddress = 200;
constexpr uint32_t kTaps = 4;
constexpr size_t kRowBlock = 2056;

void Put16(uint8_t *at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

}  // namespace lifu_model

LifuModel::LifuModel(Kind kind)
    : CommandModel(Shape{kind == Kind::Pairs ? 2116u : 1028u, kind == Kind::Pairs ? 100u : 50u}), kind_(kind) {}

// The sequence goes out most significant byte first. Row 258 gives 40 64 01 00 01 02 0D 02.
std::array<uint8_t, 8> LifuModel::Record(uint32_t row) {
  const uint32_t seq = 0x01000000u + row;
  return {0x40, 0x64, static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
          static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0x0D, static_cast<uint8_t>(row)};
}

std::vector<uint8_t> LifuModel::lay_out(const Window &w) const {
  using namespace lifu_model;
  const size_t bytes = w.bits / 8;
  const uint32_t tap = w.width / kTaps - 1;
  std::vector<uint8_t> out;
  if (kind_ == Kind::Pairs) {
    // resize fills with zeros, so with an odd row count the last row, which has no partner, stays
    // zero.
    out.resize(size_t{w.width} * w.rows * bytes);
    for (uint32_t k = 0; k < w.rows / 2; ++k) {
      const uint32_t r0 = w.first + 2 * k;
      uint8_t *p = out.data() + size_t{k} * 2 * w.width * bytes;
      for (uint32_t j = 0; j < tap; ++j)
        for (uint32_t t = 0; t < kTaps; ++t)
          for (uint32_t second = 0; second < 2; ++second) {
            const uint32_t col = tap * t + j;
            if (bytes == 1) {
              *p++ = Pixel8(r0 + second, col);
            } else {
              Put16(p, Pixel16(r0 + second, col));
              p += 2;
            }
          }
      // The taps' 4 x 528 x 2 samples leave eight of the pair's 4232 free: 8 bytes at 8 bits,
      // which the record fills, or 16 bytes at 16 bits, where filler makes up the rest.
      const std::array<uint8_t, 8> rec = Record(r0);
      if (bytes == 1) {
        std::copy(rec.begin(), rec.end(), p);
      } else {
        std::copy(rec.begin(), rec.begin() + 4, p);
        std::fill(p + 4, p + 8, kFiller);
        std::copy(rec.begin() + 4, rec.end(), p + 8);
        std::fill(p + 12, p + 16, kFiller);
      }
    }
    return out;
  }
  // Rows: the image bytes of each 2056-byte block (a 16-bit row, or two 8-bit rows) in image
  // order first, then spread over the taps' groups.
  const uint32_t blocks = bytes == 2 ? w.rows : (w.rows + 1) / 2;
  out.resize(size_t{w.width} * w.rows * bytes);
  // Sized in whole blocks, not by the output: with an odd number of 8-bit rows the spreading below
  // still reads a full block, its second half zero.
  std::vector<uint8_t> image(blocks * kRowBlock, 0);
  for (uint32_t r = 0; r < w.rows; ++r)
    for (uint32_t c = 0; c < w.width; ++c) {
      const size_t at = (size_t{r} * w.width + c) * bytes;
      if (bytes == 1) {
        image[at] = Pixel8(w.first + r, c);
      } else if (c + kTaps < w.width) {
        Put16(&image[at], Pixel16(w.first + r, c));
      } else {
        // The last four 16-bit columns carry the record, two bytes each: column 1025 gives i = 1,
        // so record bytes 2 and 3.
        const std::array<uint8_t, 8> rec = Record(w.first + r);
        const uint32_t i = c + kTaps - w.width;
        image[at] = rec[2 * i];
        image[at + 1] = rec[2 * i + 1];
      }
    }
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t *in = image.data() + size_t{b} * kRowBlock;
    uint8_t *block = out.data() + size_t{b} * kRowBlock;
    const size_t n = std::min(kRowBlock, out.size() - size_t{b} * kRowBlock);
    uint8_t tmp[kRowBlock];
    // Group g takes four bytes from each quarter of the block's first 2048. For g = 2, t = 1,
    // bytes 520-523 go to 36-39.
    for (uint32_t g = 0; g < 128; ++g)
      for (uint32_t t = 0; t < kTaps; ++t) std::copy(in + 512 * t + 4 * g, in + 512 * t + 4 * g + 4, tmp + 16 * g + 4 * t);
    std::copy(in + 2048, in + kRowBlock, tmp + 2048);
    // Only n bytes are copied, since the last block may be half a block in the output.
    std::copy(tmp, tmp + n, block);
  }
  return out;
}

std::optional<Reply> LifuModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  using namespace lifu_model;
  if (setup.is_in() && setup.request == kFpgaReadRequest && setup.value == kMax10 &&
      setup.index >= kVersionAddress && setup.index < kVersionAddress + 4 && !data.empty()) {
    std::fill(data.begin(), data.end(), 0);
    data[0] = kMax10Version[setup.index - kVersionAddress];
    return Reply::ok(data.size());
  }
  return CommandModel::vendor(setup, data);
}

}  // namespace sim
