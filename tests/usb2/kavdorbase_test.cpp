// The USB2 CMOS family base on its simulated camera: the stream start and stop, frames from
// the reader's queue with every transform between what the camera sent and what the caller
// gets, bin mode, guide port, guide mode, the focus window and the tables by type code.
// KAVDOR stands for the family where it shows the behaviour; a test leaf (Usb2Leaf,
// support/usb2_camera.h) where KAVDOR cannot (12-bit transfer, colour, the widening, the base's
// focus window).
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/kavimage.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/empty_region.h"
#include "support/logs.h"
#include "support/usb2_camera.h"

namespace {

using kavtest::Usb2Leaf;
using sim::Usb2CmosModel;

class Base : public kavtest::Usb2CameraTest {
 protected:
  void StartLeaf(bool colour = false) {
    StartWith(3008, colour ? &Usb2Leaf::MakeColour : &Usb2Leaf::MakeMono, colour ? 1 : 0);
  }
  Usb2Leaf &leaf() { return static_cast<Usb2Leaf &>(cam()); }

  // An exposure start, and the frames the camera needs to send for one to be read: the
  // first only lets the reader find the frame marker when it starts afresh.
  void Expose() {
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    model->frames(2);
  }
  uint32_t Read() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data());
  }
  uint16_t At16(size_t i) const { return static_cast<uint16_t>(buf[2 * i] | buf[2 * i + 1] << 8); }

  // The control requests since the log was cleared, as "B3" or "BB 05" (register writes with
  // their register); reads and the long-exposure request left out.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    char text[16];
    for (const sim::LogEntry &e : sim::bus().log(device)) {
      if (e.op != sim::Op::Control || e.setup.is_in() || e.setup.request == 0xC1) continue;
      if (e.setup.request == 0xBB)
        snprintf(text, sizeof text, "BB %02X", e.setup.index);
      else
        snprintf(text, sizeof text, "%02X", e.setup.request);
      out.push_back(text);
    }
    return out;
  }

  std::vector<uint8_t> buf;
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
};

// A second exposure start that restarts the stream or re-sends the settings (or a first one
// that does not) would cost the camera a frame each time.
TEST_F(Base, OnlyTheFirstExposureStartStartsTheStreamAndResendsTheSettings) {
  Start();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  sim::bus().clear_log();
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  // The stream start, then traffic (between two exposures), speed (with its exposure),
  // exposure and gain.
  const std::vector<std::string> resend = {"B3", "BB 09", "BB 05", "BB 09", "C8", "BB 09", "BB 09", "BB 35"};
  EXPECT_EQ(Sent(), resend);
  EXPECT_EQ(slot().live.frameX, 1280);
  EXPECT_EQ(slot().live.frameY, 1024);
  EXPECT_EQ(slot().live.frameDepth, 8);
  EXPECT_EQ(slot().Live.load(), 1);

  sim::bus().clear_log();
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
}

// A read that answers success before a whole frame came would hand over a stale or empty
// buffer.
TEST_F(Base, AFrameIsDeliveredOnlyOnceItHasStreamedWhole) {
  Start();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 32), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  std::vector<uint8_t> image(GetKAVRINMemLength(handle), 0xEE);
  EXPECT_EQ(cam().GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xEE; }));

  model->frames(2);
  ASSERT_TRUE(AwaitQueuedFrame());
  ASSERT_EQ(cam().GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), 0u);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) ASSERT_EQ(image[r * w + c], Usb2CmosModel::Pixel8(8 + r, 16 + c)) << r << " " << c;
}

// A focus band that wraps above the frame for small centres would read far outside it.
TEST_F(Base, TheFocusBandStaysInsideItsFrame) {
  StartLeaf();
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 728, 512), 0u);
  const struct {
    uint32_t centre, start;
  } cases[] = {{50, 0}, {100, 0}, {300, 200}, {500, 312}, {0xFFFFFFFF, 312}};
  for (const auto &k : cases) {
    ASSERT_EQ(SetKAVRINFocusSetting(handle, 400, k.centre), 0u);
    EXPECT_EQ(cam().roiystart, k.start) << k.centre;
    EXPECT_EQ(cam().roiysize, 200u);
    EXPECT_EQ(cam().roixsize, 728u);
  }
  ASSERT_EQ(SetKAVRINFocusSetting(handle, 400, 50), 0u);
  leaf().bits8to16 = 0;
  Expose();
  ASSERT_EQ(Read(), 0u);
  ASSERT_EQ(w, 728u);
  ASSERT_EQ(h, 200u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) ASSERT_EQ(buf[r * w + c], Usb2CmosModel::Pixel8(r, c)) << r << " " << c;
}

// A region the camera does not send can never be read: answering the retry answer would keep
// the caller waiting for the whole read-out time-out.
TEST_F(Base, ARegionPastTheWindowEndsTheReadAtOnce) {
  StartLeaf();
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 727, 512), 0u);
  ASSERT_EQ(SetKAVRINFocusSetting(handle, 0, 300), 0u);  // 728 columns: one past the window
  kavtest::LogCapture log;
  Expose();
  EXPECT_EQ(Read(), KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_TRUE(log.contains("KAVRIN|KAVDORBASE.CPP|GetSingleFrame|((roixstart + roixsize) > chipoutputsizex) || "
                           "((roiystart + roiysize) > chipoutputsizey) 0 200 728 200 727 512"));
  EXPECT_STREQ(GetLastErrorInfo(), "the region lies outside the window the camera sends");
}

// Single frames of 8-bit data reported as 16 bits must carry 16-bit samples (and no more
// bytes than the frame); live frames keep 8 bits.
TEST_F(Base, EightBitSingleFramesAreWidenedLiveFramesAreNot) {
  StartLeaf();
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 100, 100), 0u);
  Expose();
  ASSERT_EQ(Read(), 0u);
  EXPECT_EQ(w, 100u);
  EXPECT_EQ(h, 100u);
  EXPECT_EQ(bpp, 16u);
  EXPECT_EQ(ch, 1u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) ASSERT_EQ(At16(r * w + c), Usb2CmosModel::Pixel8(r, c) << 8) << r << " " << c;
  EXPECT_EQ(buf[20000], 0xEE);  // nothing past the frame

  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  model->frames(2);
  std::vector<uint8_t> live(GetKAVRINMemLength(handle), 0xEE);
  ASSERT_TRUE(kavtest::WaitUntil([&] { return GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, live.data()) == 0; }));
  EXPECT_EQ(bpp, 8u);
  for (uint32_t i = 0; i < 100 * 100; ++i) ASSERT_EQ(live[i], Usb2CmosModel::Pixel8(i / 100, i % 100)) << i;
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(slot().Live.load(), 0);
}

// 12-bit samples come high byte first with the low nibble in the second byte; a wrong swap
// or shift shows in every pixel.
TEST_F(Base, TwelveBitSamplesArriveInTheCameraByteOrder) {
  StartLeaf();
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  EXPECT_EQ(model->depth_bytes(), 2u);
  ASSERT_EQ(SetKAVRINResolution(handle, 3, 5, 64, 32), 0u);
  Expose();
  ASSERT_EQ(Read(), 0u);
  EXPECT_EQ(bpp, 16u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      ASSERT_EQ(At16(r * w + c), Usb2CmosModel::Pixel12(5 + r, 3 + c) << 4) << r << " " << c;
}

// Binned sums that wrap instead of saturating turn bright pixels dark.
TEST_F(Base, TwoByTwoBinningSumsAndSaturates) {
  Start();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 320, 240), 0u);
  EXPECT_EQ(model->window().width, 640u);
  EXPECT_EQ(model->window().height, 480u);
  Expose();
  ASSERT_EQ(Read(), 0u);
  ASSERT_EQ(w, 320u);
  ASSERT_EQ(h, 240u);
  int saturated = 0;
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      int sum = 0;
      for (uint32_t d = 0; d < 4; ++d) sum += Usb2CmosModel::Pixel8(8 + 2 * r + d / 2, 16 + 2 * c + d % 2);
      saturated += sum > 255;
      ASSERT_EQ(buf[r * w + c], std::min(sum, 255)) << r << " " << c;
    }
  }
  EXPECT_GT(saturated, 0);
  EXPECT_LT(saturated, static_cast<int>(w * h));
}

// A demosaiced frame widened only in its first third, or reported at the binned size while
// holding the whole region, hands the caller a frame that is not what it says.
TEST_F(Base, DemosaicGivesThreeWidenedChannelsOfTheWholeRegion) {
  StartLeaf(true);
  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, true), 0u);
  constexpr uint32_t kW = 64, kH = 48;
  std::vector<uint8_t> raw(kW * kH), rgb(kW * kH * 3);
  for (uint32_t i = 0; i < kW * kH; ++i) raw[i] = Usb2CmosModel::Pixel8(i / kW, i % kW);
  kavimage::KAVRINDemosaic(raw.data(), kW, kH, 8, rgb.data(), 2);
  for (uint32_t bin : {1u, 2u}) {
    SCOPED_TRACE(bin);
    ASSERT_EQ(SetKAVRINBinMode(handle, bin, bin), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, kW / bin, kH / bin), 0u);
    Expose();
    ASSERT_EQ(Read(), 0u);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(bpp, 16u);
    EXPECT_EQ(ch, 3u);
    for (uint32_t i = 0; i < kW * kH * 3; ++i) ASSERT_EQ(At16(i), rgb[i] << 8) << i;
  }
}

// A camera class answering another type code's capabilities offers controls it cannot serve.
TEST(BaseTables, CapabilitiesAndRangesFollowTheTypeCode) {
  Usb2Leaf cam;
  cam.debayerformat = 2;
  constexpr uint32_t E = KAVRIN_ERROR;
  const struct {
    uint32_t type;
    CONTROL_ID id;
    uint32_t has;
  } capabilities[] = {
      {3001, CONTROL_ROWNOISERE, 0}, {3008, CONTROL_ROWNOISERE, E}, {3001, CONTROL_WBR, E},
      {3015, CONTROL_WBB, 0},        {3001, CAM_COLOR, E},          {3008, CAM_COLOR, 2},
      {3016, CONTROL_GAMMA, E},      {3001, CONTROL_BRIGHTNESS, 0}, {3002, CONTROL_OFFSET, 0},
      {3016, CONTROL_OFFSET, E},     {3014, CONTROL_TRANSFERBIT, 0}, {3015, CAM_16BITS, E},
      {4096, CAM_CALIBRATEFPN_INTERFACE, 0}, {3003, CONTROL_AUTOWHITEBALANCE, 0},
      {4095, CONTROL_AUTOWHITEBALANCE, E},   {3001, CONTROL_ST4PORT, 0}, {3001, CONTROL_COOLER, E},
  };
  for (const auto &k : capabilities) {
    cam.camtype = k.type;
    EXPECT_EQ(cam.IsChipHasFunction(k.id), k.has) << k.type << " control " << k.id;
  }

  const struct {
    uint32_t type;
    CONTROL_ID id;
    uint32_t result;
    double min, max, step;  // -7: left as it was
  } ranges[] = {
      {3008, CONTROL_WBR, 0, 0, 150, 1},          {4095, CONTROL_WBG, 0, 0, 127, 1},
      {3015, CONTROL_WBB, 0, 50, 200, 1},         {3001, CONTROL_WBR, E, -7, -7, -7},
      {3014, CONTROL_GAIN, 0, 0, 66, 1},          {3002, CONTROL_GAIN, 0, 1, 29, 1},
      {3016, CONTROL_GAIN, 0, 1, 100, 1},         {3016, CONTROL_OFFSET, 0, 1, 512, 1},
      {3001, CONTROL_OFFSET, E, -7, -7, -7},      {3008, CONTROL_TRANSFERBIT, 0, -7, -7, -7},
      {3001, CONTROL_TRANSFERBIT, E, -7, -7, -7}, {3011, CONTROL_USBTRAFFIC, 0, 0, 60, 1},
      {3001, CONTROL_USBTRAFFIC, 0, 0, 255, 1},   {3016, CONTROL_CONTRAST, E, -7, -7, -7},
      {3001, CONTROL_EXPOSURE, 0, 1, 3600000000.0, 1}, {3001, CONTROL_COOLER, E, -7, -7, -7},
  };
  for (const auto &k : ranges) {
    cam.camtype = k.type;
    double min = -7, max = -7, step = -7;
    EXPECT_EQ(cam.GetControlMinMaxStepValue(k.id, &min, &max, &step), k.result) << k.type << " control " << k.id;
    EXPECT_EQ(min, k.min);
    EXPECT_EQ(max, k.max);
    EXPECT_EQ(step, k.step);
  }
}

// A pulse with the wrong mask, without its end request, or shorter than asked moves the
// mount the wrong way or not at all.
TEST_F(Base, GuidePulsesCarryTheirDirectionAndLast) {
  Start();
  const struct {
    uint32_t direction;
    uint16_t value, index;
  } cases[] = {{0, 1, 0x80}, {1, 2, 0x40}, {2, 2, 0x20}, {3, 1, 0x10}, {7, 0, 0}};
  for (const auto &k : cases) {
    sim::bus().clear_log();
    const uint64_t start = kavtime::steady_ms();
    EXPECT_EQ(ControlKAVRINGuide(handle, k.direction, 500), 0u);
    EXPECT_GE(kavtime::steady_ms() - start, 500u);
    const std::vector<sim::LogEntry> sent = Requests(0xC0);
    ASSERT_EQ(sent.size(), 2u) << k.direction;
    EXPECT_EQ(sent[0].setup.value, k.value);
    EXPECT_EQ(sent[0].setup.index, k.index);
    EXPECT_EQ(sent[0].setup.length, 2u);
    EXPECT_EQ(sent[1].setup.value, k.value);
    EXPECT_EQ(sent[1].setup.index, 0u);
  }
}

// An unsupported binning must not leave the previous factor behind.
TEST_F(Base, AnUnsupportedBinningFallsBackToOneByOne) {
  Start();
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam().camxbin, 2u);
  EXPECT_EQ(SetKAVRINBinMode(handle, 3, 3), 0u);
  EXPECT_EQ(cam().camxbin, 1u);
  EXPECT_EQ(cam().camybin, 1u);
}

// After a cancel the reader must be stopped, and the next start must start the stream and
// send every setting again, or the camera runs on its old settings.
TEST_F(Base, ACancelStopsTheReaderAndTheNextStartSendsEverything) {
  Start();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 32), 0u);
  Expose();
  ASSERT_EQ(Read(), 0u);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  EXPECT_EQ(slot().Live.load(), 0);
  EXPECT_EQ(cam().islive.load(), 0);
  EXPECT_EQ(cam().flagquit.load(), 1);

  sim::bus().clear_log();
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 32), 0u);  // the same window is applied again
  EXPECT_EQ(Sent(), (std::vector<std::string>{"BB 01", "BB 02", "BB 03", "BB 04", "BB 22", "BB 23", "B3"}));
  sim::bus().clear_log();
  Expose();
  EXPECT_EQ(Sent().front(), "B3");
  EXPECT_EQ(Requests(0xC8).size(), 1u);
  ASSERT_EQ(Read(), 0u);
  EXPECT_EQ(buf[0], Usb2CmosModel::Pixel8(8, 16));
}

// Guide mode belongs to single frames: switching it in live mode would change the live depth.
TEST_F(Base, GuideModeChangesOnlyInSingleFrameMode) {
  StartLeaf();
  const int before = leaf().bitsmodes;
  ASSERT_EQ(SetKAVRINStreamMode(handle, 1), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CAM_KAVDOR_GUIDE_MODE, 0), 0u);
  EXPECT_EQ(cam().guideportonoff, 1);
  EXPECT_EQ(leaf().bitsmodes, before);
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CAM_KAVDOR_GUIDE_MODE, 0), 0u);
  EXPECT_EQ(cam().guideportonoff, 0);
  EXPECT_EQ(leaf().bitsmodes, before + 1);
  EXPECT_EQ(SetKAVRINParam(handle, CAM_KAVDOR_GUIDE_MODE, 1), 0u);
  EXPECT_EQ(cam().guideportonoff, 1);
}

// A stream start the camera refused must not count as a running stream.
TEST_F(Base, AFailedStreamStartLeavesTheStreamStopped) {
  StartLeaf();
  model->answer({0x40, 0xB3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_ERROR);
  EXPECT_EQ(slot().Live.load(), 0);
  EXPECT_EQ(cam().flagquit.load(), 1);
  sim::bus().clear_log();
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(Requests(0xB3).size(), 1u);
  EXPECT_EQ(slot().Live.load(), 1);
}

// Catches an empty region taken as the camera's region.
TEST_F(Base, AnEmptyRegionIsRefusedAndTheRegionKept) {
  Start();
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 32), 0u);
  kavtest::ExpectEmptyRegionsRefused(handle);
}

}  // namespace
