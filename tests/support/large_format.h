// The large-format families' camera classes in front of their simulated cameras, and the
// gain blocks their read modes choose.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kavrin.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace kavtest {

// A camera class of a large-format family (its read mode picks the gain curve) in front of
// the family's simulated camera (product `Product`), on the clock `Clock`.
template <class Camera, class Model, uint16_t Product, class Clock = ManualClock>
class LargeFormatClassTest : public Usb3CameraTest<Camera, Model, Clock> {
 protected:
  LargeFormatClassTest() { this->pid = Product; }
  std::vector<Block> Blocks() const { return this->model->blocks(); }
  struct ModeGainCase {
    uint32_t mode;
    double gain;
    std::vector<uint16_t> words;
  };
  // Each case's read mode, then its gain: the one gain block of its eight words goes out.
  void ExpectGainBlocksPerMode(const std::vector<ModeGainCase> &cases) {
    for (const ModeGainCase &c : cases) {
      SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " gain " << c.gain);
      this->model->clear_journal();
      ASSERT_EQ(this->cam->SetReadMode(this->handle, c.mode), 0u);
      ASSERT_EQ(this->cam->SetChipGain(this->handle, c.gain), 0u);
      EXPECT_EQ(Blocks(), std::vector<Block>{Gains(c.words)});
    }
  }
};

// GPS stamping of a large-format camera opened through the C API on its simulated camera
// (`model`, a sim::NivcModel): switched on (FPGA 56), the frame number and a header of 600
// bytes (0x80 + 7 i) that the camera writes from byte 4, longer than the 512 bytes that move.
// The raw frame the camera sends now.
template <class Model>
std::vector<uint8_t> StampWithGps(void *handle, Model &model) {
  EXPECT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  EXPECT_EQ(model.fpga(56), 1);
  model.set_frame_number(0x01020304);
  std::vector<uint8_t> header(600);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(0x80 + i * 7);
  model.set_gps_header(header);
  return model.frame();
}

}  // namespace kavtest
