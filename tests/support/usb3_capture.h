// Capture tests of the USB3 cameras: a camera class of the USB3 base that reads its whole
// sensor and cuts the region in software (as many camera classes do), the images its frames
// must become, and bounded polls of the frame reads.
//
//   kavtest::Image want = kavtest::Expected({8, 4, 20, 10}, 1, 16);   // region of a 16-bit stream
//   kavtest::Image got;
//   ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false); }), 0u);
//   EXPECT_EQ(got, want);
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "camera/kavimage.h"
#include "kavrin.h"
#include "sim/usb3/usb3_frames.h"
#include "usb3/kavgrivbase.h"

namespace kavtest {

// A small camera of the USB3 base: 64 x 48 pixels, 16-bit samples.
class CaptureCamera : public KAVGRIVBASE {
 public:
  static constexpr uint32_t kWidth = 64, kHeight = 48;
  static constexpr int32_t kTypeCode = 4950;  // a USB3 code (image endpoint 0x81) no model has

  CaptureCamera() {
    camtype = kTypeCode;
    ccdimagew = camx = kWidth;
    ccdimageh = camy = kHeight;
    chipoutputbits = 16;
    IsColor = 0;
    flagquit = 1;  // the first exposure starts the stream
  }

  std::set<CONTROL_ID> has = {CAM_BIN1X1MODE, CAM_BIN2X2MODE, CONTROL_GAIN, CONTROL_TRANSFERBIT};

  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : KAVRIN_ERROR; }
  // A camera class's setters: the gain marks a change, so that the next frame is dropped.
  uint32_t SetChipGain(void *, double gain) override {
    camgain = gain;
    isgainupdate = 1;
    return KAVRIN_SUCCESS;
  }
  uint32_t SetChipBitsMode(void *, uint32_t bits) override {
    cambits = bits;
    return KAVRIN_SUCCESS;
  }
  uint32_t SetChipExposeTime(void *, double us) override {
    camtime = us;
    return KAVRIN_SUCCESS;
  }
  // The sensor always sends all of itself; the region is cut out of it.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override {
    if (uint64_t{x} + xsize > kWidth / camxbin || uint64_t{y} + ysize > kHeight / camybin) return KAVRIN_ERROR;
    KAVGRIVBASE::SetChipResolution(handle, 0, 0, kWidth / camxbin, kHeight / camybin);
    roixstart = x * camxbin;
    roiystart = y * camybin;
    roixsize = xsize * camxbin;
    roiysize = ysize * camybin;
    curroixstart = x;
    curroiystart = y;
    curroixsize = xsize;
    curroiysize = ysize;
    return KAVRIN_SUCCESS;
  }
};

// A region of the sensor, in unbinned pixels.
struct Region {
  uint32_t x, y, w, h;
};

// A delivered image with its reported sizes.
struct Image {
  uint32_t width = 0, height = 0, bits = 0, channels = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Image &) const = default;
  friend void PrintTo(const Image &img, std::ostream *os) {
    *os << img.width << " x " << img.height << " x " << img.bits << " bits x " << img.channels << ", "
        << img.bytes.size() << " bytes:";
    for (size_t i = 0; i < std::min<size_t>(img.bytes.size(), 16); ++i) *os << " " << int(img.bytes[i]);
  }

  // One live or single read of `cam` into a buffer of exactly the frame the sizes
  // describe (at most `capacity` bytes until they are known).
  uint32_t Read(KAVBASE &cam, void *handle, bool single, size_t capacity = 64 * 48 * 4 * 3) {
    bytes.assign(capacity, 0);
    const uint32_t r = single ? cam.GetSingleFrame(handle, &width, &height, &bits, &channels, bytes.data())
                              : cam.GetLiveFrame(handle, &width, &height, &bits, &channels, bytes.data());
    bytes.resize(size_t{width} * height * bits / 8 * channels);
    return r;
  }
  // The same through the C API's frame calls.
  uint32_t ReadApi(void *handle, bool single, size_t capacity = 64 * 48 * 4 * 3) {
    bytes.assign(capacity, 0);
    const uint32_t r = single ? GetKAVRINSingleFrame(handle, &width, &height, &bits, &channels, bytes.data())
                              : GetKAVRINLiveFrame(handle, &width, &height, &bits, &channels, bytes.data());
    bytes.resize(size_t{width} * height * bits / 8 * channels);
    return r;
  }
};

// Samples as the host holds them: `bits` 8, 16 or 32 per sample.
inline void PutSample(std::vector<uint8_t> &out, size_t i, uint32_t value, uint32_t bits) {
  std::memcpy(out.data() + i * (bits / 8), &value, bits / 8);
}

// The image a 16-bit stream of sim::Usb3Sample must give for `r`, binned bin x bin by sums
// that saturate at the sample's top, at `bits` (8: the high bytes, 32: widened). A sensor of
// fewer `sample_bits` sends sim::Usb3Word(row, column, sample_bits).
inline Image Expected(Region r, uint32_t bin, uint32_t bits, uint32_t sample_bits = 16) {
  Image img{r.w / bin, r.h / bin, bits, 1, {}};
  img.bytes.assign(size_t{img.width} * img.height * bits / 8, 0);
  const uint32_t top = bits == 8 ? 255 : 65535;
  for (uint32_t i = 0; i < img.height; ++i) {
    for (uint32_t j = 0; j < img.width; ++j) {
      uint32_t sum = 0;
      for (uint32_t a = 0; a < bin; ++a) {
        for (uint32_t b = 0; b < bin; ++b) {
          const uint16_t s = sim::Usb3Word(r.y + i * bin + a, r.x + j * bin + b, sample_bits);
          sum += bits == 8 ? s >> 8 : s;
        }
      }
      PutSample(img.bytes, size_t{i} * img.width + j, bin == 1 || bits == 32 ? sum : std::min(sum, top), bits);
    }
  }
  return img;
}

// The same region demosaiced with Bayer pattern `pattern` (three 16-bit channels).
inline Image ExpectedDemosaic(Region r, uint8_t pattern, uint32_t sample_bits = 16) {
  const Image plain = Expected(r, 1, 16, sample_bits);
  Image img{r.w, r.h, 16, 3, std::vector<uint8_t>(plain.bytes.size() * 3)};
  std::vector<uint8_t> source = plain.bytes;
  kavimage::KAVRINDemosaic(source.data(), r.w, r.h, 16, img.bytes.data(), pattern);
  return img;
}

// Polls `read` until it answers anything but KAVRIN_ERROR (no frame yet), at most 10 s of
// real time; answers its last answer.
inline uint32_t PollFrame(const std::function<uint32_t()> &read, int limit_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  uint32_t r = KAVRIN_ERROR;
  while ((r = read()) == KAVRIN_ERROR && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  return r;
}

}  // namespace kavtest
