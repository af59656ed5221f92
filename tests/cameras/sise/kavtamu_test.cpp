// KAVTAMU, the twin of KAVSISE with three read modes, on the simulated column-interleaved
// camera: each mode's geometry, column groups and register 96, its set-up, gain and offset
// blocks, the frame number kept through the re-order, two live frames dropped after a change,
// a read-mode change after a region, and its fixed and probed chamber answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cameras/sise/kavtamu.h"
#include "cameras/sise/sise_live.h"
#include "kavrin.h"
#include "sim/usb3/sise_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using Block = std::vector<uint8_t>;
using kavtest::Image;
using kavtest::LogCapture;
using sim::SiseModel;

class Tamu : public kavtest::Usb3CameraTest<KAVTAMU, sim::TamuCameraModel> {
 protected:
  Tamu() { pid = 0x2021; }
};

// Catches a mode's width, name or register 96 value other than the table's, a set-up in
// another mode than the one chosen before it, the single-frame and live work modes, depths
// and drops mixed up, a pressure probe the camera does not have, and an unknown mode taken.
TEST_F(Tamu, ReadModesAndTheirSetUp) {
  uint32_t n = 0;
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(n, 3u);
  struct Case {
    uint32_t mode;
    const char *name;
    uint32_t width;
  };
  for (const Case c : {Case{0, "HDR MODE", 4096}, Case{1, "STD MODE LGC", 2048}, Case{2, "STD MODE HGC", 2048}}) {
    for (uint8_t stream : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " stream " << int(stream));
      char name[32] = {};
      uint32_t w = 0, h = 0;
      ASSERT_EQ(cam->GetReadModeName(handle, c.mode, name), 0u);
      EXPECT_STREQ(name, c.name);
      ASSERT_EQ(cam->GetReadModeResolution(handle, c.mode, &w, &h), 0u);
      EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{c.width, 2048}));
      ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
      EXPECT_TRUE(model->journal().empty());
      cam->streammode = stream;
      model->set_status_page(2, {1});
      ASSERT_EQ(cam->InitChipRegs(handle), 0u);
      EXPECT_EQ(model->fpga(96), c.mode);
      EXPECT_EQ(model->width(), c.width);
      EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->chipoutputsizex, cam->chipoutputsizey}),
                (std::vector<uint32_t>{c.width, 2048, c.width, 2048}));
      const Block work = stream == 0 ? Block{0xA0, 1} : Block{0xA0, 0};
      Block padded = work;
      padded.resize(16, 0);
      EXPECT_EQ(model->blocks(), (stream == 0 ? std::vector<Block>{padded, padded} : std::vector<Block>{padded}));
      EXPECT_EQ((std::vector<uint32_t>{cam->usbspeed, cam->cambits, cam->specialdropbychip}),
                (stream == 0 ? std::vector<uint32_t>{1, 16, 0} : std::vector<uint32_t>{2, 8, 2}));
      EXPECT_EQ(model->position(0xD5, 7), sim::Usb3CameraModel::npos);
      EXPECT_EQ(cam->hasHumiditySensor_base, 1);
      model->clear_journal();
    }
  }
  uint32_t w = 9, h = 9, mode = 9;
  char name[32] = {};
  EXPECT_EQ(cam->GetReadModeResolution(handle, 3, &w, &h), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(cam->GetReadModeName(handle, 3, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_EQ(cam->SetReadMode(handle, 3), KAVRIN_ERROR);
  ASSERT_EQ(cam->GetReadMode(handle, &mode), 0u);
  EXPECT_EQ(mode, 2u);
}

// Catches a knee one off, the fraction dropped after the subtraction instead of before it
// (or kept), the pair not repeated three times, and an offset sent once.
TEST_F(Tamu, GainPairsAroundTheKneeAndTheOffset) {
  struct Case {
    double gain;
    uint8_t analogue, digital;
  };
  for (const Case c : {Case{62.9, 62, 8}, Case{63, 63, 8}, Case{63.5, 63, 8}, Case{64, 63, 9}, Case{100, 63, 45},
                       Case{263, 63, 208}}) {
    SCOPED_TRACE(c.gain);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    Block want(16, 0);
    want[0] = 0xA4;
    for (int i = 0; i < 3; ++i) {
      want[2 + 4 * i] = c.analogue;
      want[4 + 4 * i] = c.digital;
    }
    EXPECT_EQ(model->blocks(), std::vector<Block>{want});
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 7.8), 0u);
  Block offset(16, 0);
  offset[0] = 0xA8;
  offset[2] = offset[4] = 7;
  EXPECT_EQ(model->blocks(), std::vector<Block>{offset});
}

// Catches a depth other than 16 taken as it is (a frame of another size than the camera's
// 8 bits) and the DDR switch by a block instead of register 30.
TEST_F(Tamu, DepthsAndTheDdrSwitch) {
  for (uint32_t bits : {0u, 12u, 64u, 16u, 8u}) {
    SCOPED_TRACE(bits);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipBitsMode(handle, bits), 0u);
    const uint8_t wire = bits == 16 ? 1 : 0;
    Block depth(16, 0);
    depth[0] = 0xA7;
    depth[1] = wire;
    EXPECT_EQ(model->blocks(), std::vector<Block>{depth});
    EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits}),
              (std::vector<uint32_t>{wire ? 16u : 8u, wire ? 16u : 8u}));
  }
  model->clear_journal();
  cam->SetDDR(handle, 1);
  EXPECT_EQ(model->fpga(30), 1);
  EXPECT_TRUE(model->blocks().empty());
}

// Catches a single-frame speed sent or stored as asked, a pressure read from the camera, a
// traffic stored or sent, a sensor write taken, the trigger and GPS of KAVSISE, and a
// humidity read without the sensor found at set-up or from the wrong page.
TEST_F(Tamu, SpeedPressureAndWhatItDoesNotHave) {
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipSpeed(handle, 3), 0u);
  EXPECT_EQ(cam->usbspeed, 1u);
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 40), 0u);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 1, 2), KAVRIN_ERROR);
  double pressure = 0;
  ASSERT_EQ(cam->GetChipPressure(handle, &pressure), 0u);
  EXPECT_EQ(pressure, 1000.5);
  EXPECT_EQ(cam->SetTrigerFunction(handle, true), KAVRIN_ERROR);
  EXPECT_EQ(cam->EnableTrigerOut(handle), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->usbtraffic, 0.0);
  double humidity = 1;
  EXPECT_EQ(cam->GetChipHumidity(handle, &humidity), KAVRIN_ERROR);  // no sensor probed yet
  EXPECT_EQ(humidity, 0.0);
  model->set_status_page(2, {1});
  model->set_status_page(1, {0x10, 0x04});
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  ASSERT_EQ(cam->GetChipHumidity(handle, &humidity), 0u);
  EXPECT_DOUBLE_EQ(humidity, 0x1004 / 100.0);
}

// Through the C API: the read mode chosen before the set-up.
class TamuFrames : public kavtest::Usb3ScanTest {
 protected:
  void OpenTamu(uint8_t stream, uint32_t mode) {
    tamu = std::make_shared<sim::TamuCameraModel>();
    Plug(0x2021, tamu);
    Open(stream);
    // Frames of the whole width are read: seconds of real time under load, far more on the
    // scaled clock.
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
    ASSERT_EQ(SetKAVRINReadMode(handle, mode), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
  }
  std::shared_ptr<sim::TamuCameraModel> tamu;
};

// Catches a mode's rows put back in the other mode's groups, the frame number lost in the
// re-order (or left where the re-order moved it), and pixels out of place at either depth.
TEST_F(TamuFrames, EachModesRowsInOrderWithTheFrameNumberKept) {
  OpenTamu(SINGLE_MODE, 0);
  for (uint32_t mode : {0u, 1u, 2u}) {
    ASSERT_EQ(SetKAVRINReadMode(handle, mode), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    for (uint32_t bits : {16u, 8u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " bits " << bits);
      const uint32_t width = mode == 0 ? 4096 : 2048;
      ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
      ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, width, 4), 0u);
      ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
      ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
      Image img;
      ASSERT_EQ(img.ReadApi(handle, true, size_t{width} * 4 * bits / 8), 0u);
      std::vector<uint8_t> want(size_t{width} * 4 * bits / 8);
      for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < width; ++c) kavtest::PutSample(want, size_t{r} * width + c, SiseModel::Sample(r, c, bits), bits);
      const uint8_t *n = SiseModel::kFrameNumber;
      if (bits == 16) {
        // The number's two pixels went to columns 0 and 512, then back to 0 and 1.
        kavtest::PutSample(want, 512, n[2] << 8 | n[3], 16);
        kavtest::PutSample(want, 0, n[0] << 8 | n[1], 16);
        kavtest::PutSample(want, 1, n[2] << 8 | n[3], 16);
      } else {
        for (uint32_t k = 0; k < 4; ++k) want[512 * k] = n[k];
        for (uint32_t k = 0; k < 4; ++k) want[k] = n[k];
      }
      EXPECT_TRUE(img.bytes == want);
    }
  }
}

// Catches a 4096-pixel row taken apart in the four groups of a standard mode chosen after
// the region (it would write past a 2048-pixel row), and a later region read as rows of the
// new mode's width while the camera still sends the old one's: the rows come as sent.
TEST_F(TamuFrames, AReadModeChangeAfterTheRegionLeavesTheRowsIntact) {
  OpenTamu(SINGLE_MODE, 0);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 4096, 2), 0u);
  ASSERT_EQ(SetKAVRINReadMode(handle, 1), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  Image img;
  ASSERT_EQ(img.ReadApi(handle, true, 4096 * 2), 0u);
  const std::vector<uint8_t> raw = tamu->frame();
  ASSERT_GE(raw.size(), 4096u * 2);
  EXPECT_TRUE(std::equal(img.bytes.begin(), img.bytes.end(), raw.begin()));
  // A region after the change: the camera still sends the rows of the mode set up (register
  // 96 is written only by the set-up), so they are read whole, as they come.
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 4096, 3), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(img.ReadApi(handle, true, 4096 * 3), 0u);
  EXPECT_EQ(tamu->width(), 4096u);
  EXPECT_TRUE(std::equal(img.bytes.begin(), img.bytes.end(), tamu->frame().begin()));
}

// Catches one live frame dropped after a change instead of two.
TEST_F(TamuFrames, TwoLiveFramesDroppedAfterAChange) {
  OpenTamu(LIVE_MODE, 1);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(sisetest::DropsAfterAnExposureChange(handle), 2u);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
