// KAVKUT behind the PCIe card, on the simulated card: the exposure start that tells the card
// the frame's length, and the single frame out of the card's memory in the taps' order, put
// back in row order with the samples in the order received.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/kavslotaccess.h"
#include "cameras/kut/kavkut.h"
#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/kut_model.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "transport/kavpciehandle.h"

namespace {

using fpgasim::Bytes;

constexpr int kCard = 7;
constexpr uint32_t kIndex = 4;
constexpr uint32_t kChunk = 65536;
constexpr uint32_t kWidth = 13968, kRows = 128, kFirstRow = 4760;  // a centred window

class KutPcie : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ch.ok());
    gl_msgEnable = false;
    cam = std::make_shared<KAVKUT>();
    ch.Place(kIndex, cam, "KAVKUTMPCIE-1");
    ch.card.pack_size = kChunk;
    ASSERT_EQ(cam->SetChipResolution(&pcie, 100, kFirstRow, 40, kRows), 0u);
  }
  void TearDown() override {
    kavtest::PcieChannel::Unplace(kIndex);
    EXPECT_EQ(fpgasim::misuses(), 0);
  }

  kavtest::UseClock<kavtest::ManualClock> clock;
  kavtest::PcieChannel ch{kCard};
  KAVPCIEHANDLE &pcie = ch.pcie;
  std::shared_ptr<fpgasim::CameraModel> &camera = ch.model;
  std::shared_ptr<fpgasim::CardModel> card_model = fpgasim::card(kCard);
  std::shared_ptr<KAVKUT> cam;
};

// Catches an exposure start on the card that does not tell the receiver the frame's length,
// a frame read from the card in the wrong order, and samples swapped on the card's road.
TEST_F(KutPcie, ExposureStartAndSingleFrame) {
  cydev[kIndex].live.frameLen = 0;
  cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
  cam->EXPcamtime = 0;
  ASSERT_EQ(cam->BeginSingleExposure(&pcie), 0u);
  EXPECT_EQ(cydev[kIndex].live.frameLen, int32_t(kWidth * kRows * 2));
  EXPECT_EQ(cam->readoutstep, 1u);

  const Bytes frame = sim::KutTapFrame(kWidth, kRows, kFirstRow, 16, [](uint32_t r, uint32_t c) {
    return sim::KutModel::Sample(kFirstRow + r, c, 16);
  });
  const auto chunks = std::make_shared<std::vector<Bytes>>(kavtest::FrameChunks(frame, kChunk));
  camera->set_frame_memory([chunks](uint64_t n) { return n < chunks->size() ? (*chunks)[n] : Bytes(kChunk, 0x77); });
  card_model->set_memory_fill(static_cast<uint32_t>(frame.size()));
  kavtest::Image img;
  img.bytes.assign(cam->GetChipMemoryLength(), 0xCC);
  ASSERT_EQ(cam->GetSingleFrame(&pcie, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data()), 0u);
  img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels);
  EXPECT_EQ(img, kavtest::Expected({100, kFirstRow, 40, kRows}, 1, 16));
}

}  // namespace
