// KAVPOV behind the PCIe card, on the simulated card: the exposure start tells the card the
// frame length, the single frame comes out of the card's memory with the region below the
// blank lines, and a frame the card never holds whole ends in an error.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/kavslotaccess.h"
#include "cameras/pov/kavpov.h"
#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_frames.h"
#include "support/pcie_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "transport/kavpciehandle.h"

namespace {

using fpgasim::Bytes;

// The card, the camera's slot and the card's chunk.
constexpr int kCard = 7;
constexpr uint32_t kIndex = 4, kChunk = 65536;
constexpr uint32_t kWidth = 5336, kRows = 80;  // 16 rows asked, 64 blank lines above them

class PovPcie : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ch.ok());
    ch.card.pack_size = kChunk;
    gl_msgEnable = false;
    // The camera on the card, its read-outs bounded, the region's frame 80 rows deep.
    cam->usbtype = KAVCAM::PCIE;
    cam->timeOut = 5000;
    cam->InitCameraConstructParam();
    cam->InitRawRoiArray(kIndex);
    CyDev &slot = kavtest::PlaceCamera(kIndex, cam, "KAVPOVMPCIE-1", &pcie, true);
    slot.usbtype = KAVCAM::PCIE;
    slot.pcieRecvTimeout = slot.pcieSendTimeout = 500;
    ASSERT_EQ(cam->SetChipBitsMode(&pcie, 16), 0u);
    ASSERT_EQ(cam->SetChipResolution(&pcie, 8, 0, 64, 16), 0u);
    ASSERT_EQ(cam->chipoutputsizey, kRows);
  }
  void TearDown() override {
    EXPECT_EQ(fpgasim::misuses(), 0);
    cydev[kIndex].handle = nullptr;
    kavtest::PlaceCamera(kIndex, nullptr, "");
  }
  // One exposure read out of the card, whose memory holds the camera's frame of the region
  // (chunks of filler after it) and counts `filled` bytes of it.
  uint32_t Expose(uint32_t filled, kavtest::Image &img) {
    img.bytes.assign(cam->GetChipMemoryLength(), 0xCC);
    card_model->set_memory_fill(filled);
    camera->set_frame_memory([chunks = kavtest::FrameChunks(frame, kChunk)](uint64_t n) {
      return n < chunks.size() ? chunks[n] : Bytes(kChunk, 0x77);
    });
    // The read's time-out counts from the exposure's start, as the API's single-frame call sets it.
    cam->EXPcamtime = 0;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    EXPECT_EQ(cam->BeginSingleExposure(&pcie), 0u);
    const uint32_t r = cam->GetSingleFrame(&pcie, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data());
    img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels);
    return r;
  }

  const Bytes frame = sim::Usb3FrameBytes(kWidth, kRows, 16);
  kavtest::UseClock<kavtest::ManualClock> clock;
  kavtest::PcieChannel ch{kCard};
  KAVPCIEHANDLE &pcie = ch.pcie;
  std::shared_ptr<fpgasim::CameraModel> &camera = ch.model;
  std::shared_ptr<fpgasim::CardModel> card_model = fpgasim::card(kCard);
  std::shared_ptr<KAVPOV> cam = std::make_shared<KAVPOV>();
};

// Catches an exposure start that leaves the card without the frame length, a frame read
// from the card cut or out of order, and the region cut from the blank lines.
TEST_F(PovPcie, SingleFrameOutOfTheCardsMemory) {
  kavtest::Image img;
  ASSERT_EQ(Expose(static_cast<uint32_t>(frame.size()), img), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({8, 64, 64, 16}, 1, 16));
  EXPECT_EQ(cam->GetChipMemoryLength(), 99719168u + 0xF00000);
}

// Catches a frame the card never holds whole delivered as a good one.
TEST_F(PovPcie, AFrameNeverHeldWholeIsAnError) {
  kavtest::Image img;
  EXPECT_EQ(Expose(static_cast<uint32_t>(frame.size() / 2), img), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
}

}  // namespace
