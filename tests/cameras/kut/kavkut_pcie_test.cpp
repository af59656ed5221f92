// KAVKUT behind the PCIe card, on the simulated card: the exposure start that tells the card
// the frame's length, the single frame out of the card's memory in the taps' order, put back
// in row order with the samples in the order received, and live frames with their GPS window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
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
#include "transport/pciedataprocess.h"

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

// Catches the GPS window of a live frame from the card handed over as the card sent it: at 16
// bits the card exchanges the bytes of each pair in the window, which the camera puts back;
// at 8 bits nothing is exchanged. The window (the stamp block behind the frame number, then
// the frame's next bytes in row order) opens the image; the rest is the region.
TEST_F(KutPcie, LiveGpsWindowPairsSwappedBackAtSixteenBits) {
  // What the scan and the opening would have given the slot: the card camera's IDs, the frame
  // queue and the receive ring (the live stop ends the threads that use it).
  cydev[kIndex].vid = 0x6618;
  cydev[kIndex].pid = 0xC662;
  ASSERT_TRUE(cydev[kIndex].imagequeue.Initialize(16 << 20));
  PCIEDataProcess ring;
  pcie.ring = &ring;
  // A frame in one chunk of the card: a ring that overflows while the camera keeps sending
  // drops whole frames, never a piece of one.
  constexpr uint32_t kLiveChunk = 1 << 22;
  ch.card.pack_size = kLiveChunk;
  // Columns from 200: the frame number and the stamp block the camera sends in the place of
  // the first samples land in columns 0 .. 128 of rows 0 and 64, moved with them.
  constexpr uint32_t kX = 200;
  ASSERT_EQ(cam->SetChipResolution(&pcie, kX, kFirstRow, 40, kRows), 0u);
  ASSERT_EQ(cam->SetGPSOn(&pcie, 1), 0u);
  for (uint32_t bits : {16u, 8u}) {
    SCOPED_TRACE(::testing::Message() << bits << " bits");
    ASSERT_EQ(cam->SetChipBitsMode(&pcie, bits), 0u);
    const sim::Label label = [bits](uint32_t r, uint32_t c) { return sim::KutModel::Sample(kFirstRow + r, c, bits); };
    Bytes frame = sim::KutTapFrame(kWidth, kRows, kFirstRow, bits, label);
    Bytes stamp(512);
    for (size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<uint8_t>(i * 7 + 3);
    std::copy(stamp.begin(), stamp.end(), frame.begin() + 4);
    const auto chunks = std::make_shared<std::vector<Bytes>>(kavtest::FrameChunks(frame, kLiveChunk));
    ASSERT_EQ(chunks->size(), 1u);
    camera->set_frame_memory([chunks](uint64_t n) { return (*chunks)[n % chunks->size()]; });
    card_model->set_memory_fill(1 << 25);

    // The region of the frame in row order, and the window over its start.
    const Bytes plain = sim::PlainFrame(kWidth, kRows, bits, label);
    const size_t px = bits / 8, row = size_t{kWidth} * px, cut = 40 * px;
    kavtest::Image want{40, kRows, bits, 1, {}};
    for (uint32_t r = 0; r < kRows; ++r)
      want.bytes.insert(want.bytes.end(), plain.begin() + r * row + kX * px, plain.begin() + r * row + kX * px + cut);
    Bytes window = stamp;
    window.insert(window.end(), plain.begin() + 512, plain.begin() + 1024);
    if (bits == 16)
      for (size_t i = 0; i + 1 < window.size(); i += 2) std::swap(window[i], window[i + 1]);
    std::copy(window.begin(), window.end(), want.bytes.begin());

    ASSERT_EQ(cam->BeginLiveExposure(&pcie), 0u) << GetKAVRINLastError();
    // A buffer of the image and 64 bytes behind it, which must stay as they are.
    kavtest::Image img;
    img.bytes.assign(want.bytes.size() + 64, 0xCC);
    // Frames after a change are dropped (answered by their length) until one is delivered.
    uint32_t got = KAVRIN_ERROR;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((got = cam->GetLiveFrame(&pcie, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data())) != 0 &&
           std::chrono::steady_clock::now() < end) {
    }
    EXPECT_EQ(cam->StopLiveExposure(&pcie), 0u);
    ASSERT_EQ(got, 0u);
    EXPECT_EQ(Bytes(img.bytes.end() - 64, img.bytes.end()), Bytes(64, 0xCC));
    img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels);
    EXPECT_EQ(img, want);
  }
  pcie.ring = nullptr;
}

}  // namespace
