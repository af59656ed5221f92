// KAVKUPRO's frames through the C API, found by the scan on its simulated camera, which
// sends every line as 256 groups of 16 interleaved samples: whole single frames of both read
// modes with every sample in its place, the GPS block at the frame's start, the 30 packets
// asked beyond the fill count, read-outs that fail, and live frames with the reader started
// again for a new depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/kupro_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using sim::KuproCameraModel;

constexpr uint16_t kProduct = 0x4203;
constexpr uint32_t kH = 2048;

// The `rows` rows from row `first` of `width` samples the host must deliver at `bits`.
std::vector<uint8_t> Rows(uint32_t width, uint32_t rows, uint32_t bits, uint32_t first = 0) {
  std::vector<uint8_t> out(size_t{width} * rows * bits / 8);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < width; ++c)
      kavtest::PutSample(out, size_t{r} * width + c, KuproCameraModel::Sample(first + r, c, bits), bits);
  return out;
}

class KuproFrames : public kavtest::CommandFramesTest {
 protected:
  void OpenKupro(uint8_t stream, uint32_t mode) {
    kupro = std::make_shared<KuproCameraModel>();
    Plug(kProduct, kupro);
    Open(stream);
    // Whole frames are read: seconds of real time under load, far more on the scaled clock.
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
    ASSERT_EQ(SetKAVRINReadMode(handle, mode), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  }
  uint32_t Width(uint32_t mode) const { return mode == 0 ? 4096 : 2048; }
  std::shared_ptr<KuproCameraModel> kupro;
};

// Catches lines left interleaved or put back with the block halves swapped, STD rows taken
// one by one (or HDR rows in pairs), a byte swap before the re-order (or none at 16 bits),
// and a frame not of the read mode the set-up applied.
TEST_F(KuproFrames, EverySampleInItsPlaceInBothModes) {
  OpenKupro(SINGLE_MODE, 0);
  for (uint32_t mode : {0u, 1u}) {
    ASSERT_EQ(SetKAVRINReadMode(handle, mode), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    for (uint32_t bits : {16u, 8u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " bits " << bits);
      ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
      ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, Width(mode), kH), 0u);
      Image img;
      ASSERT_EQ(Single(img, size_t{Width(mode)} * kH * bits / 8), 0u);
      EXPECT_EQ((std::vector<uint32_t>{img.width, img.height, img.bits}),
                (std::vector<uint32_t>{Width(mode), kH, bits}));
      EXPECT_EQ(kavtest::FirstDifference(img.bytes, Rows(Width(mode), kH, bits)), "");
    }
  }
}

// Catches the GPS block left where the re-order moved it, kept without the byte swap of the
// samples it lies over, or cut short; and the samples after it disturbed.
TEST_F(KuproFrames, GpsBlockAtTheFramesStart) {
  OpenKupro(SINGLE_MODE, 0);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  GPSHeaderFields gps{};
  gps.seqNumber = 0x01020304;
  gps.width = 4096;
  gps.height = 2048;
  gps.start_flag = 51;
  kupro->set_gps(gps);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 4096, 4), 0u);
  Image img;
  ASSERT_EQ(Single(img, 4096 * 4 * 2), 0u);
  const std::vector<uint8_t> raw = kupro->frame();
  std::vector<uint8_t> want = Rows(4096, 4, 16);
  // The samples the number and the header took the place of are re-ordered like any other
  // (host byte order), then the 512 bytes behind the number are put over the start.
  for (uint32_t i = 0; i < 24; ++i)
    kavtest::PutSample(want, KuproCameraModel::LinePosition(i), raw[2 * i] << 8 | raw[2 * i + 1], 16);
  for (size_t i = 0; i < 512; i += 2) {
    want[i] = raw[4 + i + 1];
    want[i + 1] = raw[4 + i];
  }
  EXPECT_EQ(kavtest::FirstDifference(img.bytes, want), "");
}

// Catches a read that waits for the 30 packets asked beyond the fill count until it fails
// (the camera sends only what it has), one that asks for fewer than 30 (a counter that
// trails the memory by 30 packets then leaves the frame's end unread) or more (a read past
// the frame's end that waits out its time-out), one that writes what the camera does send
// beyond the frame past the buffers, and a read-out that never filled or was cancelled
// answered with a frame.
TEST_F(KuproFrames, PacketsBeyondTheCountAndFailedReads) {
  OpenKupro(SINGLE_MODE, 1);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  // The frame's last rows: what a read that stops short leaves out.
  ASSERT_EQ(SetKAVRINResolution(handle, 0, kH - 8, 2048, 8), 0u);
  struct Case {
    size_t surplus, lag;
  };
  for (const Case c : {Case{0, 0}, Case{30 * 2048 + 2 * 16384, 0}, Case{0, 30 * 2048}}) {
    SCOPED_TRACE(::testing::Message() << "surplus " << c.surplus << " lag " << c.lag);
    kupro->set_surplus(c.surplus);
    kupro->set_counter_lag(c.lag);
    kupro->clear_reads();
    Image img;
    ASSERT_EQ(Single(img, 2048 * 8 * 2), 0u) << GetKAVRINLastError();
    EXPECT_EQ(kavtest::FirstDifference(img.bytes, Rows(2048, 8, 16, kH - 8)), "");
    // Behind a counter 30 packets short, the 30 asked beyond it are the frame's end: no read
    // asks for more and waits out its time-out.
    if (c.lag != 0) {
      for (const sim::Usb3DdrCameraModel::Read &r : kupro->reads()) {
        EXPECT_EQ(r.status, 0) << r.asked;
      }
    }
  }
  kupro->set_counter_lag(0);
  kupro->set_fill_rate(0);
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectNeverFilledReadFails(handle));
}

// Catches register 142 not raised for the stream (or left on after it), a depth change that
// leaves the reader parsing frames of the old size, and live frames out of order.
TEST_F(KuproFrames, LiveFramesAndTheRestartForANewDepth) {
  OpenKupro(LIVE_MODE, 1);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(kupro->fpga(142), 1);
  for (uint32_t bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
    Image img;
    std::vector<uint8_t> want(size_t{64} * 8 * bits / 8);
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 64; ++c) kavtest::PutSample(want, r * 64 + c, KuproCameraModel::Sample(r, c, bits), bits);
    // Frames of the old depth may still be queued: poll until one of the new one arrives.
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
      ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, want.size()); }), 0u);
      seen = img.bytes == want;
    }
    EXPECT_TRUE(seen);
  }
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(kupro->fpga(142), 0);
}

}  // namespace
