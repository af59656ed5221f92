// Single frames of the GPS-stamped cameras through the C API, found by the scan on their
// simulated cameras: KAVBOS with GPS on (the 4-byte drop, the 11 header rows at the image's
// start, the 16 bytes cleared per row) at 16 and 8 bits, KAVFIM's 44-byte header behind the
// camera's counter with the Odra board's counter, and read-outs that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/bos_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using sim::BosModel;

constexpr uint32_t kBosW = 2496, kBosH = 2080;

// A stamp with no byte repeating the frame's pixels: 0..255 over and over, shifted.
std::vector<uint8_t> Stamp(size_t bytes) {
  std::vector<uint8_t> s(bytes);
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<uint8_t>(i * 7 + 3);
  return s;
}

// Where two frames first differ ("" when they do not).
std::string Difference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
  if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]);
  return "";
}

// The whole KAVBOS output at `bits` as the host must deliver it with GPS on: the camera's
// frame (counter, stamp from byte 4, samples most significant byte first), its first 512
// bytes taken from 4 bytes further, the first 11 rows kept as the header, the 16 bytes from
// byte 4944 of every row (rows counted 2 x 2496 bytes long, within the frame) cleared, the
// samples in host order, the header over the start.
std::vector<uint8_t> BosWholeFrame(uint32_t bits, const std::vector<uint8_t> &stamp) {
  const size_t sample = bits / 8, frame = size_t{kBosW} * kBosH * sample;
  std::vector<uint8_t> raw(frame);
  for (uint32_t r = 0; r < kBosH; ++r)
    for (uint32_t c = 0; c < kBosW; ++c) {
      const size_t i = (size_t{r} * kBosW + c) * sample;
      if (bits == 8) {
        raw[i] = sim::Usb3Sample8(r, c);
      } else {
        raw[i] = static_cast<uint8_t>(sim::Usb3Sample(r, c) >> 8);
        raw[i + 1] = static_cast<uint8_t>(sim::Usb3Sample(r, c));
      }
    }
  std::copy(std::begin(BosModel::kCounter), std::end(BosModel::kCounter), raw.begin());
  std::copy(stamp.begin(), stamp.end(), raw.begin() + 4);
  std::copy(raw.begin() + 4, raw.begin() + 516, std::vector<uint8_t>::iterator(raw.begin()));
  const std::vector<uint8_t> header(raw.begin(), raw.begin() + 11 * kBosW);
  for (size_t at = 4944; at + 16 <= frame; at += 2 * kBosW) std::fill_n(raw.begin() + at, 16, 0);
  if (bits == 16)
    for (size_t i = 0; i < frame; i += 2) std::swap(raw[i], raw[i + 1]);
  std::copy(header.begin(), header.end(), raw.begin());
  return raw;
}

class BosFrames : public kavtest::CommandScanTest {
 protected:
  // KAVBOSPM (EEPROM mode 2), 2 ms exposures, a read time-out for its whole output.
  void OpenBos() {
    OpenCamera<sim::BosCameraModel>(0xC551, 2, SINGLE_MODE);
    bos = std::static_pointer_cast<BosModel>(camera);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
  }
  std::shared_ptr<BosModel> bos;
};

// Catches the first 4 bytes kept (or more than 512 moved), a header window of another
// length or not written back over the delivered image, the row tails not cleared or
// cleared in the wrong place (or past the frame at 8 bits), and the byte order.
TEST_F(BosFrames, GpsHeaderRowsAndClearedRowTailsAtBothDepths) {
  OpenBos();
  const std::vector<uint8_t> stamp = Stamp(11 * kBosW);
  bos->set_gps(stamp);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  for (uint32_t bits : {16u, 8u}) {
    ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, kBosW, kBosH), 0u);
    Image img;
    const size_t bytes = size_t{kBosW} * kBosH * bits / 8;
    ASSERT_EQ(Single(img, bytes), 0u) << bits << " bits: " << GetKAVRINLastError();
    EXPECT_EQ(img.bits, bits);
    EXPECT_EQ(img.width * img.height, kBosW * kBosH);
    EXPECT_EQ(Difference(img.bytes, BosWholeFrame(bits, stamp)), "") << bits << " bits";
  }
}

// Catches a read-out that timed out or was cancelled answered 0 with a zero-filled frame.
TEST_F(BosFrames, FailedReadOutsAreErrors) {
  OpenBos();
  ASSERT_NO_FATAL_FAILURE(ExpectFailedReadsAreErrors());
}

// Catches KAVFIM's header taken with the camera's counter (or not at all, or longer than
// 44 bytes), the region cut without the margins, and the Morsk counter read on an Odra board
// (its read never completes).
TEST_F(BosFrames, FimHeaderBehindTheCounterOnTheOdraBoard) {
  OpenCamera<sim::FimCameraModel>(0xC991, 0, SINGLE_MODE, -1,
                                  [](sim::FimCameraModel &m) { m.set_board(2); m.set_gps_detect(1); });
  auto fim = std::static_pointer_cast<BosModel>(camera);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  const std::vector<uint8_t> stamp = Stamp(60);
  fim->set_gps(stamp);
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_GPS), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 8 * 2), 0u) << GetKAVRINLastError();
  Image want = kavtest::Expected({4, 20, 64, 8}, 1, 16);
  std::copy_n(stamp.begin(), 44, want.bytes.begin());
  EXPECT_EQ(img, want);
}

// Catches KAVZON's 1024-byte copy of the frame's start written back whole (only the 44-byte
// header behind the counter belongs over the image), and its region cut without the left
// margin.
TEST_F(BosFrames, ZonKeepsOnlyTheHeaderOfItsLongCopy) {
  OpenCamera<sim::ZonCameraModel>(0xC993, 0, SINGLE_MODE);
  auto zon = std::static_pointer_cast<BosModel>(camera);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  const std::vector<uint8_t> stamp = Stamp(40);
  zon->set_gps(stamp);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 8 * 2), 0u) << GetKAVRINLastError();
  // The header is the frame's bytes 4 to 47 as the camera sent them: the stamp, then the
  // samples of columns 22 and 23 most significant byte first.
  Image want = kavtest::Expected({8, 0, 64, 8}, 1, 16);
  std::copy(stamp.begin(), stamp.end(), want.bytes.begin());
  for (uint32_t c : {22u, 23u}) {
    want.bytes[40 + 2 * (c - 22)] = static_cast<uint8_t>(sim::Usb3Sample(0, c) >> 8);
    want.bytes[41 + 2 * (c - 22)] = static_cast<uint8_t>(sim::Usb3Sample(0, c));
  }
  EXPECT_EQ(img, want);
}

}  // namespace
