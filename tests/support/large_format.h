// The large-format families' camera classes in front of their simulated cameras, and the
// gain blocks their read modes choose.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace kavtest
