// A camera class in front of the simulated PCIe card, for the families whose cameras also sit
// on the fibre link: placed in a device slot with its buffers, the camera's frame memory served
// in the card's chunks, and one exposure with its single frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "support/pcie_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "transport/kavcam.h"
#include "transport/kavpciehandle.h"

namespace kavtest {

// A camera class behind the simulated card (the pair 1/2 of card `card_id`) in device slot
// `index` as an open camera on the manual clock: its buffers allocated, a read time-out of
// 5 s, the card's chunks of `chunk` bytes, the slot's card time-outs 500 ms.
template <class Camera>
class CardCameraTest : public ::testing::Test {
 protected:
  CardCameraTest(int card_id, uint32_t index, uint32_t chunk) : ch(card_id), card_model(fpgasim::card(card_id)), index_(index), chunk_(chunk) {}
  // The class made and placed; `ready` runs before its buffers are sized.
  void Place(std::shared_ptr<Camera> made, const char *id, const std::function<void(Camera &)> &ready = {}) {
    gl_msgEnable = false;
    ASSERT_TRUE(ch.ok());
    ch.card.pack_size = chunk_;
    cam = std::move(made);
    cam->usbtype = KAVCAM::PCIE;
    if (ready) ready(*cam);
    cam->InitRawRoiArray(index_);
    cam->timeOut = 5000;
    CyDev &slot = PlaceCamera(index_, cam, id, &pcie, true);
    slot.usbtype = KAVCAM::PCIE;
    slot.pcieRecvTimeout = slot.pcieSendTimeout = 500;
  }
  void TearDown() override {
    cydev[index_].handle = nullptr;
    PlaceCamera(index_, nullptr, "");
    EXPECT_EQ(fpgasim::misuses(), 0);
  }
  // The camera's memory: `frame`'s chunks, then filler chunks of 0x77 for any later request;
  // the card counts `fill` bytes (the whole frame where none is given).
  void Serve(const fpgasim::Bytes &frame, std::optional<size_t> fill = std::nullopt) {
    const auto chunks = std::make_shared<std::vector<fpgasim::Bytes>>(FrameChunks(frame, chunk_));
    const uint32_t size = chunk_;
    camera->set_frame_memory(
        [chunks, size](uint64_t n) { return n < chunks->size() ? (*chunks)[n] : fpgasim::Bytes(size, 0x77); });
    card_model->set_memory_fill(static_cast<uint32_t>(fill.value_or(frame.size())));
  }
  // One exposure and its single frame into a buffer of `capacity` bytes (the camera's memory
  // length where none is given); `between` runs between the two.
  uint32_t Single(Image &img, std::optional<size_t> capacity = std::nullopt, const std::function<void()> &between = {}) {
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    cam->EXPcamtime = 0;
    EXPECT_EQ(cam->BeginSingleExposure(&pcie), 0u);
    if (between) between();
    img.bytes.assign(capacity.value_or(cam->GetChipMemoryLength()), 0xCC);
    const uint32_t r = cam->GetSingleFrame(&pcie, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data());
    img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels);
    return r;
  }

  // A read whose exposure was cancelled, and a read from a memory that holds only half of
  // `frame`, each answer KAVRIN_ERROR with a last error (into a buffer of `capacity` bytes).
  void ExpectCancelledAndUnfilledReadsFail(const fpgasim::Bytes &frame, size_t capacity) {
    Image img;
    Serve(frame);
    EXPECT_EQ(Single(img, capacity, [&] { EXPECT_EQ(cam->CancelExposing(&pcie), 0u); }), KAVRIN_ERROR);
    EXPECT_STRNE(GetKAVRINLastError(), "");
    PutLastErrorInfo("");
    Serve(frame, frame.size() / 2);
    EXPECT_EQ(Single(img, capacity), KAVRIN_ERROR);
    EXPECT_STRNE(GetKAVRINLastError(), "");
  }

  UseClock<ManualClock> clock;
  PcieChannel ch;
  KAVPCIEHANDLE &pcie = ch.pcie;
  std::shared_ptr<fpgasim::CameraModel> &camera = ch.model;
  std::shared_ptr<fpgasim::CardModel> card_model;
  std::shared_ptr<Camera> cam;

 private:
  uint32_t index_, chunk_;
};

}  // namespace kavtest
