// The GUL cameras found by the scan on the simulated bus, opened and initialised through the
// C API: the fixture of the end-to-end GUL tests and the images their live frames must be.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kavtime.h"
#include "sim/usb3/gul_model.h"
#include "support/usb3_camera.h"

namespace kavtest {

class GulScan : public Usb3ScanTest {
 protected:
  // The simulated GUL camera under `product`, its record telling the colour model (1) or
  // the monochrome one (0); `lead` as the reader of the product ID cuts its frames.
  void PlugGul(uint16_t product, uint8_t colour, bool cooled, size_t lead = sim::GulCameraModel::kLead) {
    dir = std::make_unique<TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(64);  // frames are large; requests are short
    fpgasim::reset();
    fpgasim::fail_list(true);
    gul = std::make_shared<sim::GulCameraModel>(cooled, lead);
    model = gul;
    model->set_clock([] { return kavtime::steady_us(); });
    model->reply(0xCA, Serial(3), 0x10);
    std::vector<uint8_t> record(16, 0);
    record[1] = colour;
    model->reply(0xCA, record, 8);
    device = sim::bus().add(CameraInfo(2, 4, 9, product), model);
  }
  std::shared_ptr<sim::GulCameraModel> gul;

  Image Read(bool single) {
    Image img;
    EXPECT_EQ(PollFrame([&] { return img.ReadApi(handle, single); }), 0u);
    return img;
  }
};

// The image an 8-bit live stream of the GUL camera gives for the region (x, y, w, h) of its
// frame, unbinned.
inline Image Expected8(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  Image img{w, h, 8, 1, std::vector<uint8_t>(size_t{w} * h)};
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) img.bytes[size_t{r} * w + c] = sim::Usb3Sample8(y + r, x + c);
  return img;
}

}  // namespace kavtest
