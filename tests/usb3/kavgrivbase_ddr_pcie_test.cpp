// The USB3 base's frame-memory read-out over the PCIe card, on the simulated card and the
// manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"
#include "usb3/kavgrivbase.h"

namespace {

using fpgasim::Bytes;

constexpr int kCard = 7;
constexpr int kData = 1, kCtrl = 2;
constexpr uint32_t kIndex = 4;
constexpr uint32_t kChunk = 4096;
constexpr uint32_t kW = 100, kH = 50;  // 8-bit frames of 5000 bytes: two chunks

class PcieDdr : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_msgEnable = false;
    fpgasim::reset();
    card_model = kavtest::InstallPcieCard(kCard, 5);
    ASSERT_NE(card.Open(kCard), nullptr);
    card.pack_size = kChunk;
    pcie.card = &card;
    pcie.data_ch = kData;
    pcie.ctrl_ch = kCtrl;
    camera = kavtest::PlugPcieCamera(kCard, kData, {});
    cam = std::make_shared<KAVGRIVBASE>();
    cam->usbtype = KAVCAM::PCIE;
    cam->ccdimagew = kW;
    cam->ccdimageh = kH;
    cam->InitRawRoiArray(kIndex);
    cam->timeOut = 1000;
    CyDev &slot = kavtest::PlaceCamera(kIndex, cam, "KAVPCIET-1", &pcie, true);
    slot.pcieRecvTimeout = 500;
    slot.pcieSendTimeout = 500;
    ASSERT_EQ(InitSyncVAdeSingle(&pcie, kW, kH, 8, 0), 0);
  }
  void TearDown() override {
    cydev[kIndex].handle = nullptr;
    EXPECT_EQ(fpgasim::misuses(), 0);
  }
  void Serve(const std::vector<Bytes> &chunks) {
    camera->set_frame_memory([chunks](uint64_t n) { return n < chunks.size() ? chunks[n] : Bytes{}; });
  }
  uint32_t ReadOut() {
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    cam->EXPcamtime = 0;
    return cam->ReadImageInDDR_Morsk(&pcie, kW, kH, 8, 1, 0, 0, 2048, 0, cam->rawarray.get(), 0, length);
  }

  kavtest::UseClock<kavtest::ManualClock> clock;
  std::shared_ptr<fpgasim::CardModel> card_model;
  KAVPCIEDEVICE card;
  KAVPCIEHANDLE pcie;
  std::shared_ptr<fpgasim::CameraModel> camera;
  std::shared_ptr<KAVGRIVBASE> cam;
  uint32_t length = 99;
};

// Catches a PCIe read that starts before the card holds the frame, or stores no length.
TEST_F(PcieDdr, ReadsTheFrameOnceTheCardHoldsIt) {
  const Bytes frame = kavtest::SeqFrame(kW * kH, 9);
  Serve(kavtest::FrameChunks(frame, kChunk));
  card_model->set_memory_fill(kW * kH);
  ASSERT_EQ(ReadOut(), KAVRIN_SUCCESS);
  EXPECT_EQ(length, kW * kH);
  EXPECT_EQ(Bytes(cam->rawarray.get(), cam->rawarray.get() + frame.size()), frame);
}

// Catches a failed card read answered as a success with the length of an earlier read.
TEST_F(PcieDdr, AFailedCardReadIsAFailureWithNoLength) {
  auto chunks = kavtest::FrameChunks(kavtest::SeqFrame(kW * kH, 1), kChunk);
  chunks[1][kW * kH + 16 - kChunk] ^= 0xFF;  // the tail marker is broken
  Serve(chunks);
  card_model->set_memory_fill(kW * kH);
  EXPECT_EQ(ReadOut(), KAVRIN_ERROR);
  EXPECT_EQ(length, 0u);
}

// Catches a fill wait over the card without an end, and a cut wait answered as a success.
TEST_F(PcieDdr, TheTimeOutEndsTheFillWait) {
  card_model->set_memory_fill(kW * kH - 8);
  kavtest::LogCapture log;
  const uint64_t start = kavtime::steady_ms();
  EXPECT_EQ(ReadOut(), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk PCIE|Error:timeout in wait DDR fill (#1)"));
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(length, 0u);
  EXPECT_GT(kavtime::steady_ms() - start, 1000u);
  EXPECT_LE(kavtime::steady_ms() - start, 1020u);  // polled every 10 ms
  EXPECT_EQ(camera->chunks_served(), 0u);
}

// Catches a frame length that lets the card's read run past the raw buffer (it may write one
// chunk beyond the frame).
TEST_F(PcieDdr, AFrameLongerThanTheBufferRaisesTheCopyError) {
  cydev[kIndex].live.frameLen = static_cast<int32_t>(cam->rawarray_mem_len - kChunk + 1);
  card_model->set_memory_fill(cam->rawarray_mem_len);
  EXPECT_THROW(ReadOut(), std::runtime_error);
  EXPECT_EQ(camera->chunks_served(), 0u);
}

}  // namespace
