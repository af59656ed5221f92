// A camera class behind the simulated PCIe card, for its single frames out of the card's
// memory: the camera in slot kIndex on a channel of card kCard, its read-outs bounded, and one
// exposure read of a frame of which the card counts a given number of bytes.
//
//   class MyPcie : public kavtest::PcieSingleFrameTest<KAVMY> {
//    protected:
//     MyPcie() : PcieSingleFrameTest(std::make_shared<KAVMY>(), "KAVMYPCIE-1") {}
//   };
//   TEST_F(MyPcie, X) { kavtest::Image img; EXPECT_EQ(Expose(frame, frame.size(), img), 0u); }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "api/kavslotaccess.h"
#include "sim/pcie/fpga_sim.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "transport/kavpciehandle.h"

namespace kavtest {

template <class Camera>
class PcieSingleFrameTest : public ::testing::Test {
 protected:
  // The card, the camera's slot and the card's chunk.
  static constexpr int kCard = 7;
  static constexpr uint32_t kIndex = 4, kChunk = 65536;

  PcieSingleFrameTest(std::shared_ptr<Camera> camera, const char *id) : cam(std::move(camera)), id_(id) {}

  void SetUp() override {
    ASSERT_TRUE(ch.ok());
    ch.card.pack_size = kChunk;
    gl_msgEnable = false;
    cam->usbtype = KAVCAM::PCIE;
    cam->timeOut = 5000;
    cam->InitCameraConstructParam();
    cam->InitRawRoiArray(kIndex);
    CyDev &slot = PlaceCamera(kIndex, cam, id_, &pcie, true);
    slot.usbtype = KAVCAM::PCIE;
    slot.pcieRecvTimeout = slot.pcieSendTimeout = 500;
  }
  void TearDown() override {
    EXPECT_EQ(fpgasim::misuses(), 0);
    cydev[kIndex].handle = nullptr;
    PlaceCamera(kIndex, nullptr, "");
  }
  // One exposure read out of the card, whose memory holds `frame` (chunks of filler after it)
  // and counts `filled` bytes of it.
  uint32_t Expose(const fpgasim::Bytes &frame, uint32_t filled, Image &img) {
    img.bytes.assign(cam->GetChipMemoryLength(), 0xCC);
    card_model->set_memory_fill(filled);
    camera->set_frame_memory([chunks = FrameChunks(frame, kChunk)](uint64_t n) {
      return n < chunks.size() ? chunks[n] : fpgasim::Bytes(kChunk, 0x77);
    });
    // The read's time-out counts from the exposure's start, as the API's single-frame call sets it.
    cam->EXPcamtime = 0;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    EXPECT_EQ(cam->BeginSingleExposure(&pcie), 0u);
    const uint32_t r = cam->GetSingleFrame(&pcie, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data());
    img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels);
    return r;
  }

  UseClock<ManualClock> clock;
  PcieChannel ch{kCard};
  KAVPCIEHANDLE &pcie = ch.pcie;
  std::shared_ptr<fpgasim::CameraModel> &camera = ch.model;
  std::shared_ptr<fpgasim::CardModel> card_model = fpgasim::card(kCard);
  std::shared_ptr<Camera> cam;

 private:
  const char *id_;
};

}  // namespace kavtest
