// KAVNIVC behind the PCIe card, on the simulated card: the single frame out of the card's
// memory with the GPS header's 4-byte shift, the raw receive and its request, the memory count
// with its cap, and a raw receive that races a single-frame read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "cameras/nivc/kavnivc.h"
#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_frames.h"
#include "support/card_camera.h"
#include "support/pcie_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/kavpciepacket.h"
#include "transport/pcieio.h"

namespace {

using fpgasim::Bytes;

constexpr int kCard = 7;
constexpr uint32_t kIndex = 4;
constexpr uint32_t kChunk = 65536;
constexpr uint32_t kWidth = 6280, kRows = 400;  // a region of 10 rows reads the minimum

class NivcPcie : public kavtest::CardCameraTest<KAVNIVC> {
 protected:
  NivcPcie() : CardCameraTest(kCard, kIndex, kChunk) {}
  void SetUp() override {
    Place(std::make_shared<KAVNIVC>(true, false), "KAVNIVCPCIE-1");
    ASSERT_EQ(cam->SetChipResolution(&pcie, 8, 10, 64, 10), 0u);
    ASSERT_EQ(cam->chipoutputsizey, kRows);
  }
};

// Catches a frame read from the card in the wrong order or cut, and on the card the GPS header
// not moved 4 bytes left before it is copied over the image's start.
TEST_F(NivcPcie, SingleFrameWithTheGpsHeaderShift) {
  Bytes frame = sim::Usb3FrameBytes(kWidth, kRows, 16);
  kavtest::Image img;
  Serve(frame);
  ASSERT_EQ(Single(img), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, 34, 64, 10}, 1, 16));

  // GPS on: on the card the header starts 8 bytes in (behind 8 bytes of the card's own).
  ASSERT_EQ(cam->SetGPSOn(&pcie, 1), 0u);
  for (size_t i = 0; i < 44; ++i) frame[8 + i] = static_cast<uint8_t>(0x80 + i);
  Serve(frame);
  ASSERT_EQ(Single(img), 0u);
  kavtest::Image want = kavtest::Expected({8, 34, 64, 10}, 1, 16);
  // The image (1280 bytes) takes the raw first row from byte 4 on, after the shift: raw bytes
  // 8..515 then the unmoved bytes 516 on.
  for (size_t i = 0; i < want.bytes.size(); ++i) want.bytes[i] = frame[i < 508 ? i + 8 : i + 4];
  EXPECT_EQ(img, want);
  EXPECT_EQ(img.bytes[0], 0x80);
}

// Catches the request of a raw receive with wrong bytes, or a receive of 0 words that takes
// something.
TEST_F(NivcPcie, RawReceiveAndItsRequest) {
  Serve(Bytes(16, 0x11));
  camera->set_frame_memory([](uint64_t n) { return Bytes(64, static_cast<uint8_t>(0xA0 + n)); });
  uint8_t buf[64];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(cam->PcieRecv(&pcie, buf, 0, 100), 0u);
  EXPECT_EQ(buf[0], 0xEE);
  ASSERT_EQ(camera->memory_requests().size(), 1u);
  Bytes want(48, 0);
  const uint8_t head[] = {0x44, 0x33, 0x22, 0x11, 0x03, 0, 0, 0, 0x65, 0x66, 0x66, 0x66, 0x22, 0x33, 0xEE, 0xAA};
  std::copy(std::begin(head), std::end(head), want.begin());
  want[22] = 0x0D;
  want[23] = 0xFF;
  for (int i = 0; i < 4; ++i) want[44 + i] = static_cast<uint8_t>(kavpcie::kFixedTrailer >> (8 * i));
  EXPECT_EQ(camera->memory_requests()[0], want);
  // The chunk the 0-word receive left is the next receive's: 16 words of it.
  EXPECT_EQ(cam->PcieRecv(&pcie, buf, 16, 100), 16u);
  EXPECT_EQ(buf[0], 0xA0);
  EXPECT_EQ(camera->memory_requests().size(), 2u);
}

// Catches the count of the card's memory read from the wrong registers or without its cap.
TEST_F(NivcPcie, MemoryCountAndItsCap) {
  card_model->set_memory_fill(8 * 0x030201);
  EXPECT_EQ(cam->PcieGetDDRNum(&pcie), 8u * 0x030201);
  card_model->set_register(9, 32);
  EXPECT_EQ(cam->PcieGetDDRNum(&pcie), 0x20000000u);
}

// Catches a raw receive that takes a chunk of a frame a single-frame read is receiving: the
// frame arrives whole and the raw receive gets what follows it.
TEST_F(NivcPcie, ARawReceiveDoesNotTearASingleFrame) {
  const Bytes frame = sim::Usb3FrameBytes(kWidth, kRows, 16);
  const size_t chunks = kavtest::FrameChunks(frame, kChunk).size();
  Serve(frame);
  kavtest::Image img;
  std::atomic<uint32_t> single{0xABCD};
  std::thread reader([&] { single = Single(img); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (camera->chunks_served() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  std::vector<uint8_t> raw(kChunk);
  const uint32_t got = cam->PcieRecv(&pcie, raw.data(), kChunk / 4, 2000);
  reader.join();
  EXPECT_EQ(single.load(), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, 34, 64, 10}, 1, 16));
  EXPECT_EQ(got, kChunk / 4);
  EXPECT_EQ(raw[0], 0x77);  // a chunk behind the frame
  EXPECT_GT(camera->chunks_served(), chunks);
}

// The FPGA writes the camera received over the card, as "r=v".
std::vector<std::string> FpgaWrites(const fpgasim::CameraModel &camera) {
  std::vector<std::string> out;
  for (const fpgasim::VendorCommand &v : camera.vendor_commands())
    if (v.request == 0xB9) out.push_back(std::to_string(v.index) + "=" + std::to_string(v.value));
  return out;
}

// Catches the card's memory not reset, the burst switched on before the FPGA idles, and the
// waits of the sequence left out.
TEST_F(NivcPcie, BurstOnResetsTheCardMemory) {
  const uint64_t start = kavtime::steady_ms();
  ASSERT_EQ(cam->EnableBurstMode(&pcie, true), 0u);
  EXPECT_EQ(FpgaWrites(*camera), (std::vector<std::string>{"35=0", "57=1", "63=1", "63=0"}));
  // The card's frame memory register pulsed once (the others carry the vendor commands).
  std::vector<std::pair<int, int>> memory;
  for (auto w : camera->reg1_writes())
    if (w.first == 10) memory.push_back(w);
  EXPECT_EQ(memory, (std::vector<std::pair<int, int>>{{10, 1}, {10, 0}}));
  EXPECT_EQ(kavtime::steady_ms() - start, 700u);
  EXPECT_EQ(cydev[kIndex].live.pcieHeadFound, 0);
  EXPECT_EQ(cam->burstmode, 1);
}

// Catches the burst start waiting without end for a receive thread that never leaves its
// frame: it gives up after the read time-out with an error and touches nothing.
TEST_F(NivcPcie, BurstOnGivesUpOnABusyReceiveThread) {
  cam->pcierecvbusy = 1;  // as the receive thread holds it in the middle of a frame
  const uint64_t start = kavtime::steady_ms();
  EXPECT_EQ(cam->EnableBurstMode(&pcie, true), KAVRIN_ERROR);
  EXPECT_GE(kavtime::steady_ms() - start, 5000u);
  EXPECT_LT(kavtime::steady_ms() - start, 5010u);
  EXPECT_TRUE(FpgaWrites(*camera).empty());
  for (auto w : camera->reg1_writes()) EXPECT_NE(w.first, 10) << "the card's frame memory reset";
  EXPECT_STREQ(GetKAVRINLastError(), "the PCIe receive thread did not leave its frame");
  EXPECT_EQ(cam->burstmode, 0);
  cam->pcierecvbusy = 0;
}

}  // namespace
