// KAVNADPRO frames through the C API: single 11M frames out of the DDR memory (the lead-in,
// the blanked band and columns, the column patch, the row pairs) at both depths, a read-out
// that never ends, and live frames of both personalities (the row pairs, the drop after a
// change, the quad and the bilinear demosaic of 47M frames), never past the caller's buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/kavimage.h"
#include "cameras/nadpro/nadpro_camera.h"
#include "kavrin.h"
#include "sim/device/pixels.h"
#include "sim/usb3/nadpro_model.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::Image;
using kavtest::NadproApi;
using kavtest::Region;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xCC;

// A frame read into a buffer of exactly the image `want` describes (filled with `fill`) and
// kGuard bytes behind it, which must stay as they were.
uint32_t ReadInto(void *handle, bool single, const Image &want, Image &img, uint8_t fill = 0) {
  const size_t bytes = size_t{want.width} * want.height * want.bits / 8 * want.channels;
  img.bytes.assign(bytes, fill);
  img.bytes.resize(bytes + kGuard, kGuardByte);
  const uint32_t r =
      single ? GetKAVRINSingleFrame(handle, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data())
             : GetKAVRINLiveFrame(handle, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data());
  if (r == 0) {
    EXPECT_EQ(Bytes(img.bytes.begin() + bytes, img.bytes.end()), Bytes(kGuard, kGuardByte)) << "past the image";
    img.bytes.resize(bytes);
  }
  return r;
}

// The sample a single frame delivers at output row r, column c: the rows whose data the camera
// sends in the last 26 rows and the last 4 columns are blank; 11M: columns 28-31 copies of
// 14-17 (the camera sends its row pairs exchanged); 47M: columns 64-76 copies of 32-44.
uint32_t SingleSample(uint32_t r, uint32_t c, uint32_t bits, bool big = false) {
  const uint32_t rows = big ? sim::NadproModel::kRows47M : sim::NadproModel::kRows11M;
  const uint32_t width = big ? sim::NadproModel::kWidth47M : sim::NadproModel::kWidth11M;
  const uint32_t sent = big ? r : kavtest::ExchangedRow(r, rows);
  if (sent >= rows - 26 || c >= width - 4) return 0;
  if (!big && c >= 28 && c < 32) c -= 14;
  if (big && c >= 64 && c <= 76) c -= 32;
  return bits == 16 ? sim::Usb3Sample(r, c) : sim::Usb3Sample8(r, c);
}

Image ExpectedSingle(Region r, uint32_t bits, bool big = false) {
  Image img{r.w, r.h, bits, 1, Bytes(size_t{r.w} * r.h * bits / 8)};
  for (uint32_t i = 0; i < r.h; ++i)
    for (uint32_t j = 0; j < r.w; ++j)
      kavtest::PutSample(img.bytes, size_t{i} * r.w + j, SingleSample(r.y + i, r.x + j, bits, big), bits);
  return img;
}

// The live region of output rows from `first`, columns from `x`, at `bits`.
Image LiveRegion(uint32_t x, uint32_t first, uint32_t w, uint32_t h, uint32_t bits) {
  Image img{w, h, bits, 1, Bytes(size_t{w} * h * bits / 8)};
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j)
      kavtest::PutSample(img.bytes, size_t{i} * w + j,
                         bits == 16 ? sim::Usb3Sample(first + i, x + j) : sim::Usb3Sample8(first + i, x + j), bits);
  return img;
}

// Catches the lead-in kept, the blank band, columns or patch missing or misplaced (the band
// sits on the rows the camera sends last, before the pairs go back in order), the row pairs
// left exchanged, and bytes left in the camera's order, at 16 and at 8 bits.
TEST_F(NadproApi, Single11MFramesAtBothDepths) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, false, SINGLE_MODE, 0));
  const struct {
    uint32_t bits;
    Region r;
  } cases[] = {{16, {0, 0, 40, 6}}, {16, {4100, 2800, 112, 50}}, {8, {8, 3, 32, 5}}, {8, {4100, 2790, 112, 60}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, region " << c.r.x << "," << c.r.y);
    ASSERT_EQ(SetKAVRINBitsMode(handle, c.bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, c.r.x, c.r.y, c.r.w, c.r.h), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
    const Image want = ExpectedSingle(c.r, c.bits);
    Image img;
    ASSERT_EQ(ReadInto(handle, true, want, img), 0u) << GetKAVRINLastError();
    EXPECT_EQ(img, want);
  }
  EXPECT_EQ(nadpro->frame_bits(), 8u);
}

// Catches a 47M single frame with its rows exchanged as 11M ones are, its own bad columns not
// patched (64-76 from 32-44), or demosaiced with the quad demosaic: single frames take the
// bilinear one. 8 bits keep the whole output's read short.
TEST_F(NadproApi, A47MSingleFrameIsPatchedAndDemosaicedBilinear) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, true, SINGLE_MODE, 1, sim::NadproModel::k47M));
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, true), 0u);
  const Region r{56, 5619, 30, 10};  // rows 5622 on are blank
  ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
  Image region{r.w, r.h, 8, 1, Bytes(size_t{r.w} * r.h)};
  for (uint32_t i = 0; i < r.h; ++i) {
    for (uint32_t j = 0; j < r.w; ++j) {
      uint32_t c = r.x + j;
      if (c >= 64 && c <= 76) c -= 32;
      region.bytes[size_t{i} * r.w + j] = r.y + i >= sim::NadproModel::kRows47M - 26 ? 0 : sim::Usb3Sample8(r.y + i, c);
    }
  }
  Image want{r.w, r.h, 8, 3, Bytes(region.bytes.size() * 3)};
  kavimage::KAVRINDemosaic(region.bytes.data(), r.w, r.h, 8, want.bytes.data(), 4);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  Image img;
  ASSERT_EQ(ReadInto(handle, true, want, img), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, want);
}

// Catches a read-out that never finished handed out as a frame: the memory never fills, the
// read ends within the time-out with an error and a last error; the next exposure reads again.
TEST_F(NadproApi, ASingleReadOutThatTimesOutIsAnError) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, false, SINGLE_MODE, 0));
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 40, 6), 0u);
  SetKAVRINSingleFrameTimeOut(handle, 500);
  nadpro->set_fill_rate(0);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  const Image want = ExpectedSingle({0, 0, 40, 6}, 16);
  Image img;
  EXPECT_EQ(ReadInto(handle, true, want, img, 0x5A), KAVRIN_ERROR);
  EXPECT_NE(std::string(GetKAVRINLastError()).find("read-out failed"), std::string::npos) << GetKAVRINLastError();
  EXPECT_EQ(img.bytes[0], 0x5A);
  nadpro->set_fill_rate(1 << 20);
  SetKAVRINSingleFrameTimeOut(handle, 30'000'000);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(ReadInto(handle, true, want, img), 0u);
  EXPECT_EQ(img, want);
}

// Catches a frame the camera stopped writing early handed out as a frame, with what an earlier
// frame left in the buffer at its end: after a good frame the camera writes 16 bytes less (and
// nothing behind the frame): an error with a last error; the next whole frame is delivered.
TEST_F(NadproApi, ASingleFrameShortOfItsLeadInIsAnError) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, false, SINGLE_MODE, 0));
  const Region r{4100, 2780, 112, 70};  // the frame's last rows
  ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
  const Image want = ExpectedSingle(r, 16);
  Image img;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(ReadInto(handle, true, want, img), 0u) << GetKAVRINLastError();
  nadpro->set_surplus(0);
  nadpro->set_single_cut(16);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  EXPECT_EQ(ReadInto(handle, true, want, img, 0x5A), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
  nadpro->set_single_cut(0);
  nadpro->set_surplus(2 * 16384);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(ReadInto(handle, true, want, img), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, want);
}

// Catches a cancelled read-out handed out as a frame: the read waits for a memory that never
// fills, and a cancel from another thread ends it with an error, the caller's buffer untouched.
TEST_F(NadproApi, ACancelledSingleReadOutIsAnError) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, false, SINGLE_MODE, 0));
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 40, 6), 0u);
  nadpro->set_fill_rate(0);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  nadpro->clear_journal();
  const Image want = ExpectedSingle({0, 0, 40, 6}, 16);
  Image img;
  std::atomic<uint32_t> result{0};
  std::thread reader([&] { result = ReadInto(handle, true, want, img, 0x5A); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (nadpro->position(0xBC, 4) == sim::Usb3CameraModel::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  EXPECT_EQ(CancelKAVRINExposingAndReadout(handle), 0u);
  reader.join();
  EXPECT_NE(result.load(), 0u);
  EXPECT_EQ(Bytes(img.bytes.begin(), img.bytes.begin() + 4), Bytes(4, 0x5A));
}

// Catches 11M live frames with their row pairs left exchanged or cut at the wrong margin, and a
// settings change whose next frame is delivered: it is dropped with its byte count as the
// answer, and the frame after it comes.
TEST_F(NadproApi, Live11MFramesAndTheDropAfterAChange) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, true, LIVE_MODE, 0));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 11, 64, 9), 0u);
  EXPECT_EQ(nadpro->frame_rows(), 37u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const Image want = LiveRegion(8 + 48, 11 + 28, 64, 9, 8);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return ReadInto(handle, false, want, img); }), 0u);
  EXPECT_EQ(img, want);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  EXPECT_EQ(kavtest::PollFrame([&] { return ReadInto(handle, false, want, img); }), 4212u * 37);
  ASSERT_EQ(kavtest::PollFrame([&] { return ReadInto(handle, false, want, img); }), 0u);
  EXPECT_EQ(img, want);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
  // 16 bits: the bytes swapped before the pairs go back.
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const Image deep = LiveRegion(8 + 48, 11 + 28, 64, 9, 16);
  ASSERT_EQ(kavtest::PollFrame([&] { return ReadInto(handle, false, deep, img); }), 0u);
  EXPECT_EQ(img, deep);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches 47M live frames demosaiced with the Bayer demosaic at 8 bits (their colours cover
// 2 x 2 groups), a 16-bit one left undemosaiced and handed out as a frame, and a header of the
// GPS switch written over the image or past the caller's buffer.
TEST_F(NadproApi, Live47MFramesDemosaicedAtBothDepths) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, true, LIVE_MODE, 1, sim::NadproModel::k47M));
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, true), 0u);
  const Region r{4, 8, 24, 21};
  ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
  EXPECT_EQ(nadpro->frame_rows(), r.h);
  for (uint32_t bits : {8u, 16u}) {
    SCOPED_TRACE(::testing::Message() << bits << " bits");
    ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    Image region = LiveRegion(r.x + 92, r.y, r.w, r.h, bits);
    Image want{r.w, r.h, bits, 3, Bytes(region.bytes.size() * 3, 0)};
    if (bits == 8)
      kavimage::KAVRINDemosaic_quad(region.bytes.data(), r.w, r.h, 8, want.bytes.data(), 4);
    else
      kavimage::KAVRINDemosaic(region.bytes.data(), r.w, r.h, 16, want.bytes.data(), 4);
    // The pixels the quad demosaic leaves keep the buffer's zeros, as the expected image's do.
    Image img;
    ASSERT_EQ(kavtest::PollFrame([&] { return ReadInto(handle, false, want, img); }), 0u);
    EXPECT_EQ(img, want);
    ASSERT_EQ(StopKAVRINLive(handle), 0u);
  }
}

// Catches a live frame written past the image its sizes describe: regions at the edges of both
// personalities' images, binned, demosaiced and at both depths, each read into a buffer of
// exactly that image (ReadInto checks the bytes behind it).
TEST_F(NadproApi, LiveFramesStayInTheCallersBuffer) {
  PlugNadpro(0xC297, true);
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenId());
  struct Case {
    uint32_t readmode, bits, bin;
    bool debayer;
    Region r;
  };
  const Case cases[] = {
      {0, 8, 1, false, {4164 - 40, 2822 - 6, 40, 6}},  {0, 16, 2, false, {2082 - 20, 0, 20, 4}},
      {0, 8, 4, false, {1041 - 10, 705 - 3, 10, 3}},   {0, 16, 1, true, {0, 0, 30, 14}},
      {1, 8, 1, true, {8336 - 36, 5648 - 16, 36, 16}}, {1, 16, 1, true, {8336 - 36, 0, 36, 15}},
      {1, 8, 2, false, {4168 - 18, 2824 - 8, 18, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "read mode " << c.readmode << ", " << c.bits << " bits, bin " << c.bin
                                      << (c.debayer ? ", demosaiced" : ""));
    ASSERT_NO_FATAL_FAILURE(Init(LIVE_MODE, c.readmode));
    ASSERT_EQ(SetKAVRINBitsMode(handle, c.bits), 0u);
    ASSERT_EQ(SetKAVRINBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(SetKAVRINDebayerOnOff(handle, c.debayer), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, c.r.x, c.r.y, c.r.w, c.r.h), 0u);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    const uint32_t w = c.debayer ? c.r.w * c.bin : c.r.w, h = c.debayer ? c.r.h * c.bin : c.r.h;
    const Image want{w, h, c.bits, c.debayer ? 3u : 1u, {}};
    Image img;
    ASSERT_EQ(kavtest::PollFrame([&] { return ReadInto(handle, false, want, img); }), 0u);
    EXPECT_EQ(std::vector<uint32_t>({img.width, img.height, img.bits, img.channels}),
              std::vector<uint32_t>({want.width, want.height, want.bits, want.channels}));
    ASSERT_EQ(StopKAVRINLive(handle), 0u);
  }
}

// Catches a set-up that leaves a window whose frames never come, or reports an image that is
// refused as a region (live 47M: the whole output cut behind its 92-column left margin passed
// the output, so no frame left and the reported image was refused): in each personality and
// stream mode, also single frames with the overscan ignored, the frame of the window the set-up
// leaves is the whole reported image (its first, middle and last rows checked against what the
// camera sent), and that image is taken as a region. The live cases come first, 47M before 11M:
// the simulated camera keeps the last row window across a set-up, and only the 47M one's is
// its whole output. 8 bits keep the reads short.
TEST_F(NadproApi, TheSetUpsWindowDeliversTheReportedImage) {
  PlugNadpro(0xC297, false);
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenId());
  struct Case {
    uint8_t mode;
    uint32_t readmode;
    bool ignore_overscan;
    uint32_t w, h;
    uint32_t x, y;  // where the image lies in the output
  };
  const Case cases[] = {
      {LIVE_MODE, 1, false, 8336, 5648, 92, 0},   {LIVE_MODE, 0, false, 4164, 2822, 48, 28},
      {SINGLE_MODE, 0, false, 4212, 2850, 0, 0},  {SINGLE_MODE, 1, false, 8432, 5648, 0, 0},
      {SINGLE_MODE, 0, true, 4164, 2795, 36, 28}, {SINGLE_MODE, 1, true, 8336, 5622, 80, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "stream mode " << int(c.mode) << " read mode " << c.readmode
                                      << (c.ignore_overscan ? ", overscan ignored" : ""));
    ASSERT_EQ(SetKAVRINParam(handle, CAM_IGNOREOVERSCAN_INTERFACE, c.ignore_overscan ? 1 : 0), 0u);
    ASSERT_NO_FATAL_FAILURE(Init(c.mode, c.readmode));
    double chipw = 0, chiph = 0, pw = 0, ph = 0;
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &w, &h, &pw, &ph, &bpp), 0u);
    EXPECT_EQ(std::vector<uint32_t>({w, h}), std::vector<uint32_t>({c.w, c.h}));
    ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
    const bool big = c.readmode == 1, live = c.mode == LIVE_MODE;
    Image img;
    const Image whole{c.w, c.h, 8, 1, {}};
    if (live) {
      ASSERT_EQ(BeginKAVRINLive(handle), 0u);
      ASSERT_EQ(kavtest::PollFrame([&] { return ReadInto(handle, false, whole, img); }), 0u);
      ASSERT_EQ(StopKAVRINLive(handle), 0u);
    } else {
      ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
      ASSERT_EQ(ReadInto(handle, true, whole, img), 0u) << GetKAVRINLastError();
    }
    ASSERT_EQ(std::vector<uint32_t>({img.width, img.height, img.bits, img.channels}),
              std::vector<uint32_t>({c.w, c.h, 8, 1}));
    // The first rows (the 11M pairs), the middle, and the last rows (the single frames' blank
    // band, the live output's end).
    for (uint32_t row : {0u, 1u, 2u, c.h / 2, c.h - 3, c.h - 2, c.h - 1}) {
      SCOPED_TRACE(::testing::Message() << "row " << row);
      Image want = live ? LiveRegion(c.x, c.y + row, c.w, 1, 8) : ExpectedSingle({c.x, c.y + row, c.w, 1}, 8, big);
      // The stream's marker takes the place of a live frame's last 4 bytes: the output's last
      // 4 pixels (in the 11M image, which has no right margin) are the marker's bytes.
      const uint32_t out_w = big ? sim::NadproModel::kWidth47M : sim::NadproModel::kWidth11M;
      for (uint32_t col = out_w - 4; live && row == c.h - 1 && col < out_w; ++col)
        if (col >= c.x && col < c.x + c.w) want.bytes[col - c.x] = sim::Usb3CameraModel::kMarker[col - (out_w - 4)];
      EXPECT_EQ(Bytes(img.bytes.begin() + size_t{row} * c.w, img.bytes.begin() + size_t{row + 1} * c.w), want.bytes);
    }
    EXPECT_EQ(SetKAVRINResolution(handle, 0, 0, w, h), 0u) << GetKAVRINLastError();
  }
}

}  // namespace
