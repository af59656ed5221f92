// KAVFIM behind the PCIe card (type code 0x6618C991), on the simulated card: the single frame
// of its whole output out of the card's memory, cut with the margins, and the memory length
// that holds the chunk a card read may write past the frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cameras/bos/kavfim.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_frames.h"
#include "support/pcie_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "transport/kavpciehandle.h"

namespace {

using fpgasim::Bytes;

constexpr int kCard = 7;
constexpr uint32_t kIndex = 4;
constexpr uint32_t kChunk = 65536;
constexpr uint32_t kWidth = 1408, kRows = 1052;

class FimPcie : public ::testing::Test {
 protected:
  // KAVFIM in slot 4 behind the card's channel, with the card's time-outs.
  void SetUp() override {
    gl_msgEnable = false;
    ASSERT_TRUE(ch.ok());
    ch.card.pack_size = kChunk;
    cam->usbtype = KAVCAM::PCIE;
    cam->timeOut = 5000;
    cam->InitRawRoiArray(kIndex);
    CyDev &slot = kavtest::PlaceCamera(kIndex, cam, "KAVFIMMPCIE-1", &pcie, true);
    slot.pcieRecvTimeout = slot.pcieSendTimeout = 500;
    slot.usbtype = KAVCAM::PCIE;
  }
  void TearDown() override {
    cydev[kIndex].handle = nullptr;
    kavtest::PlaceCamera(kIndex, nullptr, "");
    EXPECT_EQ(fpgasim::misuses(), 0);
  }
  // The camera's memory holds `frame` in the card's chunks (filler after it).
  void Serve(const Bytes &frame) {
    card_model->set_memory_fill(static_cast<uint32_t>(frame.size()));
    auto chunks = std::make_shared<std::vector<Bytes>>(kavtest::FrameChunks(frame, kChunk));
    camera->set_frame_memory([chunks](uint64_t n) { return n < chunks->size() ? (*chunks)[n] : Bytes(kChunk, 0x77); });
  }

  kavtest::UseClock<kavtest::ManualClock> clock;
  kavtest::PcieChannel ch{kCard};
  KAVPCIEHANDLE &pcie = ch.pcie;
  std::shared_ptr<fpgasim::CameraModel> &camera = ch.model;
  std::shared_ptr<fpgasim::CardModel> card_model = fpgasim::card(kCard);
  std::shared_ptr<KAVFIM> cam = std::make_shared<KAVFIM>();
};

// Catches the card's frame laid out for another geometry, the region cut without the
// margins, and a memory length without room for the card's overshoot.
TEST_F(FimPcie, SingleFrameOfTheWholeOutput) {
  ASSERT_EQ(cam->SetChipBitsMode(&pcie, 16), 0u);
  ASSERT_EQ(cam->SetChipResolution(&pcie, 8, 10, 64, 10), 0u);
  ASSERT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey}),
            (std::vector<uint32_t>{kWidth, kRows}));
  Serve(sim::Usb3FrameBytes(kWidth, kRows, 16));
  cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
  cam->EXPcamtime = 0;
  ASSERT_EQ(cam->BeginSingleExposure(&pcie), 0u);
  kavtest::Image img;
  img.bytes.assign(cam->GetChipMemoryLength(), 0xCC);
  ASSERT_EQ(cam->GetSingleFrame(&pcie, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data()), 0u)
      << GetKAVRINLastError();
  img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels);
  EXPECT_EQ(img, kavtest::Expected({8 + 4, 10 + 20, 64, 10}, 1, 16));
  EXPECT_GE(uint64_t{cam->GetChipMemoryLength()}, uint64_t{kWidth} * kRows * 2 * 3 + 0xF00000);
}

}  // namespace
