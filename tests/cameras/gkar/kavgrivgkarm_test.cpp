// The GKAR camera against its simulated camera: the command blocks, the amplifier switch, the
// host-side region, the reader set-up of the live stream, the interleaved pixel order, and
// frames through the C API after the scan found the camera.
#include "cameras/gkar/kavgrivgkarm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sim/usb3/gkar_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using sim::GkarCameraModel;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The class in front of the simulated camera
// ---------------------------------------------------------------------------

class GkarClass : public kavtest::Usb3CameraTest<KAVGRIVGKARM, GkarCameraModel> {
 protected:
  GkarClass() { pid = GkarCameraModel::kPid; }
};

// Catches a wrong command code, length or byte order, an exposure below the firmware's
// shortest that is sent as it is, a long exposure of the range that wraps in a signed 32-bit
// field, a gain read past its table, and an offset that wraps instead of saturating.
TEST_F(GkarClass, CommandBlocksAreByteExact) {
  cam->streammode = 0;  // no reader set-up after the offset
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct Case {
    const char *name;
    std::function<uint32_t()> call;
    Bytes sent;
  } cases[] = {
      {"start-up", [&] { return cam->InitChipRegs(handle); }, {0xA0, 0x00}},
      {"exposure 20 us", [&] { return cam->SetChipExposeTime(handle, 20); }, {0xA3, 0, 0, 0, 0x32, 0}},
      {"exposure 1 s", [&] { return cam->SetChipExposeTime(handle, 1e6); }, {0xA3, 0, 0x0F, 0x42, 0x40, 0}},
      {"exposure 3600 s", [&] { return cam->SetChipExposeTime(handle, 3600e6); }, {0xA3, 0xD6, 0x93, 0xA4, 0, 0}},
      {"exposure NaN", [&] { return cam->SetChipExposeTime(handle, nan); }, {0xA3, 0, 0, 0, 0x32, 0}},
      {"gain 5", [&] { return cam->SetChipGain(handle, 5); }, {0xA4, 0, 7, 0, 8, 0}},
      {"gain 2.9", [&] { return cam->SetChipGain(handle, 2.9); }, {0xA4, 0, 2, 0, 8, 0}},
      {"gain 24", [&] { return cam->SetChipGain(handle, 24); }, {0xA4, 0, 7, 0, 0xFF, 0}},
      {"gain past the table", [&] { return cam->SetChipGain(handle, 1e9); }, {0xA4, 0, 7, 0, 0xFF, 0}},
      {"gain below", [&] { return cam->SetChipGain(handle, -3); }, {0xA4, 0, 0, 0, 8, 0}},
      {"gain NaN", [&] { return cam->SetChipGain(handle, nan); }, {0xA4, 0, 0, 0, 8, 0}},
      {"offset 870", [&] { return cam->SetChipOffset(handle, 870); }, {0xA8, 0x03, 0x66, 0, 0, 0}},
      {"offset past 16 bits", [&] { return cam->SetChipOffset(handle, 70000); }, {0xA8, 0xFF, 0xFF, 0, 0, 0}},
      {"8 bits", [&] { return cam->SetChipBitsMode(handle, 8); }, {0xA7, 0}},
      {"16 bits", [&] { return cam->SetChipBitsMode(handle, 16); }, {0xA7, 1}},
      {"other depth", [&] { return cam->SetChipBitsMode(handle, 12); }, {0xA7, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    model->clear_journal();
    EXPECT_EQ(c.call(), 0u);
    EXPECT_EQ(model->commands(), std::vector<Bytes>{c.sent});
    EXPECT_EQ(model->journal().size(), 1u);  // nothing else goes out
  }
  EXPECT_EQ(cam->camtime, 50.0);
  EXPECT_TRUE(std::isnan(cam->camgain));
  EXPECT_EQ(cam->camoffset, 70000.0);
  EXPECT_EQ(std::vector<int>({cam->isexposureupdate, cam->isgainupdate, cam->isoffsetupdate}),
            std::vector<int>({0, 0, 0}));  // no change drops a frame
}

// Catches a bit mode that sets the wrong depths, and a failed command reported as success.
TEST_F(GkarClass, BitModeSetsTheDepthsAndAnswersTheTransfer) {
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(std::vector<double>({double(cam->cambits), double(cam->chipoutputbits), cam->outputdataactualbits}),
            std::vector<double>({16, 12, 12}));
  EXPECT_TRUE(model->sixteen_bits());
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_EQ(std::vector<double>({double(cam->cambits), double(cam->chipoutputbits), cam->outputdataactualbits}),
            std::vector<double>({8, 12, 8}));
  cam->chipoutputbits = 14;
  ASSERT_EQ(cam->SetChipBitsMode(handle, 10), 0u);  // any other depth: 8, the output depth kept
  EXPECT_EQ(std::vector<uint32_t>({cam->cambits, cam->chipoutputbits}), std::vector<uint32_t>({8, 14}));
  model->answer({0x40, 0xD1, 0, 0}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->SetChipBitsMode(handle, 16), 0u);
}

// Catches the amplifier switched by the wrong values, a write with data bytes, and another
// register.
TEST_F(GkarClass, AmplifierSwitchIsRegister36) {
  for (double v : {0.0, 1.0, 2.0}) ASSERT_EQ(cam->SetAMPV(handle, v), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(36, 0), sim::Fpga(36, 0), sim::Fpga(36, 1)}));
  for (const sim::Usb3Request &r : model->journal()) EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(cam->camampv, 2.0);
}

// Catches a region check that ignores the binning (a binned region larger than the chip),
// wraps in 32 bits or lets an empty region through; a region that moves the chip output; a
// repeat skipped although the depth or the binning changed; and anything sent.
TEST_F(GkarClass, RegionsAreCutFromTheWholeChip) {
  struct Geometry {
    uint32_t roix, roiy, roiw, roih, camx, camy;
    bool operator==(const Geometry &) const = default;
  };
  const struct Case {
    const char *name;
    uint32_t bin, x, y, w, h;
    Geometry want;
  } accepted[] = {
      {"bin 1", 1, 8, 6, 64, 48, {8, 6, 64, 48, 64, 48}},
      {"whole chip", 1, 0, 0, 2048, 2048, {0, 0, 2048, 2048, 2048, 2048}},
      {"bin 2 half", 2, 0, 0, 1024, 1024, {0, 0, 2048, 2048, 1024, 1024}},
      {"bin 2 corner", 2, 1000, 1020, 24, 4, {2000, 2040, 48, 8, 24, 4}},
  };
  for (const Case &c : accepted) {
    SCOPED_TRACE(c.name);
    cam->camxbin = cam->camybin = c.bin;
    cam->isresolutionupdate = 0;
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    EXPECT_EQ(Geometry({cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize, cam->camx, cam->camy}),
              c.want);
    EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputx, cam->chipoutputy, cam->chipoutputsizex, cam->chipoutputsizey}),
              std::vector<uint32_t>({0, 0, 2048, 2048}));
    EXPECT_EQ(cam->isresolutionupdate, 1);
  }

  const uint32_t refused[][5] = {{2, 0, 0, 2048, 2048}, {2, 1, 0, 1024, 8}, {1, 0, 0, 2049, 1},
                                 {1, 0xFFFFFFFF, 0, 2, 2}, {1, 0, 0xFFFFFF00, 2, 0x100}, {1, 0, 0, 0, 8}};
  for (const auto &r : refused) {
    cam->camxbin = cam->camybin = r[0];
    EXPECT_EQ(cam->SetChipResolution(handle, r[1], r[2], r[3], r[4]), KAVRIN_ERROR) << r[1] << " " << r[3];
    EXPECT_STREQ(GetLastErrorInfo(), "the region does not fit the sensor");
  }
  EXPECT_EQ(std::vector<uint32_t>({cam->roixstart, cam->roixsize, cam->camx}), std::vector<uint32_t>({2000, 48, 24}));

  // Repeats: skipped when nothing changed, applied after a depth or a binning change.
  auto repeat = [&] {
    cam->isresolutionupdate = 0;
    EXPECT_EQ(cam->SetChipResolution(handle, 4, 4, 32, 32), 0u);
    return cam->isresolutionupdate;
  };
  cam->camxbin = cam->camybin = 1;
  EXPECT_EQ(repeat(), 1);
  EXPECT_EQ(repeat(), 0);
  cam->cambits = 8;
  EXPECT_EQ(repeat(), 1);
  cam->camxbin = cam->camybin = 2;
  EXPECT_EQ(repeat(), 1);
  EXPECT_EQ(cam->roixsize, 64u);
  EXPECT_TRUE(model->journal().empty());
}

// Catches USB traffic stored in single-frame mode, and anything sent.
TEST_F(GkarClass, UsbTrafficIsKeptOnlyInLiveMode) {
  cam->streammode = 0;
  EXPECT_EQ(cam->SetChipUSBTraffic(handle, 40), 0u);
  EXPECT_EQ(cam->usbtraffic, 0.0);
  cam->streammode = 1;
  EXPECT_EQ(cam->SetChipUSBTraffic(handle, 40), 0u);
  EXPECT_EQ(cam->usbtraffic, 40.0);
  EXPECT_TRUE(model->journal().empty());
}

// Catches a live reader prepared for an empty chip output before the first region, a set-up
// that does not follow a depth change (FPGA output width and reader), one that repeats for
// ever, and a set-up in single-frame mode.
TEST_F(GkarClass, OffsetPreparesTheLiveReader) {
  auto fpga_writes = [&] {
    std::vector<sim::RegWrite> out;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == sim::Space::Fpga) out.push_back(w);
    return out;
  };
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipOffset(handle, 10), 0u);
  EXPECT_TRUE(fpga_writes().empty());
  EXPECT_EQ(cam->liverunning, 0);

  cam->streammode = 1;
  cam->cambits = 8;
  ASSERT_EQ(cam->SetChipOffset(handle, 10), 0u);
  EXPECT_EQ(fpga_writes(), std::vector<sim::RegWrite>{sim::Fpga(2, 0)});
  EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputsizex, cam->chipoutputsizey, cam->chipoutputbits}),
            std::vector<uint32_t>({2048, 2048, 8}));
  EXPECT_EQ(cam->liverunning, 1);
  EXPECT_EQ(cydev[0].live.frameLen, 2048 * 2048);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 10), 0u);  // unchanged: nothing more
  EXPECT_TRUE(fpga_writes().empty());

  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 10), 0u);
  EXPECT_EQ(fpga_writes(), std::vector<sim::RegWrite>{sim::Fpga(2, 1)});
  EXPECT_EQ(cam->chipoutputbits, 14u);
  EXPECT_EQ(cydev[0].live.frameLen, 2048 * 2048 * 2);
  ASSERT_EQ(cam->SetChipOffset(handle, 10), 0u);  // the depth remembered was the one before
  ASSERT_EQ(cam->SetChipOffset(handle, 10), 0u);
  EXPECT_EQ(fpga_writes(), (std::vector<sim::RegWrite>{sim::Fpga(2, 1), sim::Fpga(2, 1)}));
}

// Catches samples put back at the wrong row of a pair, column block or row start, at both
// depths (the camera's own examples: group 3 sample 2 of an 8-bit unit is row 0, column
// 1537; group 2 the same column of row 1; group 5 sample 7 of a 16-bit unit row 0, column
// 258), and a layout that does not give back the image the simulated camera shows.
TEST(GkarReorder, InterleavedRowPairsBecomeImageRows) {
  constexpr size_t kRow8 = 2048, kRow16 = 4096;
  Bytes src(kRow8 * 2048, 0), dst(src.size(), 0);
  src[8 * 3 + 2] = 0xAB;
  src[8 * 2 + 2] = 0xCD;
  KAVGRIVGKARM::Reorder(src.data(), dst.data(), 1);
  EXPECT_EQ(dst[1537], 0xAB);
  EXPECT_EQ(dst[kRow8 + 1537], 0xCD);

  Bytes src16(kRow16 * 2048, 0), dst16(src16.size(), 0);
  src16[16 * 5 + 2 * 7] = 0x12;
  src16[16 * 5 + 2 * 7 + 1] = 0x34;
  KAVGRIVGKARM::Reorder(src16.data(), dst16.data(), 2);
  EXPECT_EQ(Bytes(dst16.begin() + 258 * 2, dst16.begin() + 259 * 2), (Bytes{0x12, 0x34}));

  for (bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
    const Bytes raw = GkarCameraModel::Layout(sixteen);
    Bytes image(raw.size());
    KAVGRIVGKARM::Reorder(raw.data(), image.data(), sixteen ? 2 : 1);
    size_t wrong = 0;
    for (uint32_t r = 0; r < 2048; ++r) {
      for (uint32_t c = 0; c < 2048; ++c) {
        const size_t i = size_t{r} * 2048 + c;
        const bool ok = sixteen ? image[2 * i] == GkarCameraModel::Pixel16(r, c) >> 8 &&
                                      image[2 * i + 1] == (GkarCameraModel::Pixel16(r, c) & 0xFF)
                                : image[i] == GkarCameraModel::Pixel8(r, c);
        wrong += ok ? 0 : 1;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// ---------------------------------------------------------------------------
// Through the C API, found by the scan
// ---------------------------------------------------------------------------

class GkarApi : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override { Plug<GkarCameraModel>(GkarCameraModel::kPid); }
  GkarCameraModel &gkar() { return static_cast<GkarCameraModel &>(*model); }
  KAVGRIVGKARM &camera() { return dynamic_cast<KAVGRIVGKARM &>(cam()); }

  static constexpr size_t kCapacity = 2048 * 2048 * 2;

  kavtest::Image Single() {
    kavtest::Image img;
    EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    EXPECT_EQ(img.ReadApi(handle, true, kCapacity), 0u);
    return img;
  }
  kavtest::Image Live() {
    kavtest::Image img;
    EXPECT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, kCapacity); }), 0u);
    return img;
  }
};

// The image the camera shows in the region (x, y, w, h) of the chip, binned bin x bin by
// sums that saturate, at `bits` 8 or 16.
kavtest::Image Expected(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bits, uint32_t bin = 1) {
  kavtest::Image img{w / bin, h / bin, bits, 1, Bytes(size_t{w / bin} * (h / bin) * bits / 8)};
  for (uint32_t i = 0; i < img.height; ++i) {
    for (uint32_t j = 0; j < img.width; ++j) {
      uint32_t sum = 0;
      for (uint32_t a = 0; a < bin; ++a)
        for (uint32_t b = 0; b < bin; ++b) {
          const uint32_t r = y + i * bin + a, c = x + j * bin + b;
          sum += bits == 8 ? GkarCameraModel::Pixel8(r, c) : GkarCameraModel::Pixel16(r, c);
        }
      kavtest::PutSample(img.bytes, size_t{i} * img.width + j, std::min(sum, bits == 8 ? 255u : 65535u), bits);
    }
  }
  return img;
}

// Catches the class built under another prefix or code, constructor values that are off, a
// capability or range table that differs from the camera's, a frame length below a 16-bit
// frame, and a start-up that sends more than its command.
TEST_F(GkarApi, TheScanBuildsItWithItsTables) {
  Open(LIVE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVKU-"));
  KAVGRIVGKARM &c = camera();
  EXPECT_EQ(c.camtype, 4036u);
  EXPECT_EQ(gkar().commands(), std::vector<Bytes>{Bytes({0xA0, 0x00})});
  EXPECT_EQ(std::vector<uint32_t>({c.cambits, c.usbspeed, c.chipoutputbits}), std::vector<uint32_t>({8, 1, 8}));
  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_EQ(std::vector<double>({cw, ch, pw, ph}), std::vector<double>({22.5, 22.5, 11, 11}));
  EXPECT_EQ(std::vector<uint32_t>({iw, ih}), std::vector<uint32_t>({2048, 2048}));
  EXPECT_GE(GetKAVRINMemLength(handle), 2048u * 2048 * 2);  // mono: no demosaic

  const CONTROL_ID offered[] = {
      CONTROL_BRIGHTNESS, CONTROL_CONTRAST,  CONTROL_GAMMA,       CONTROL_GAIN,       CONTROL_OFFSET,
      CONTROL_EXPOSURE,   CONTROL_SPEED,     CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC, CONTROL_CURTEMP,
      CONTROL_CURPWM,     CONTROL_MANULPWM,  CONTROL_COOLER,      CAM_BIN1X1MODE,     CAM_BIN2X2MODE,
      CAM_8BITS,          CAM_16BITS,        CONTROL_AMPV,        CONTROL_VCAM,       CAM_SINGLEFRAMEMODE,
      CAM_LIVEVIDEOMODE,  CONTROL_ImgProc};
  for (int id = 0; id <= 94; ++id) {
    const CONTROL_ID control = static_cast<CONTROL_ID>(id);
    const bool has = std::find(std::begin(offered), std::end(offered), control) != std::end(offered);
    EXPECT_EQ(c.IsChipHasFunction(control), has ? 0u : KAVRIN_ERROR) << id;
  }
  const struct {
    CONTROL_ID id;
    double min, max, step;
  } ranges[] = {{CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_GAMMA, 0, 2, 0.1},       {CONTROL_GAIN, 0, 24, 1},
                {CONTROL_OFFSET, 0, 870, 1},      {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
                {CONTROL_SPEED, 0, 1, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 255, 1},
                {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_MANULPWM, 0, 255, 1}};
  for (const auto &r : ranges) {
    double lo = 0, hi = 0, step = 0;
    ASSERT_EQ(c.GetControlMinMaxStepValue(r.id, &lo, &hi, &step), 0u) << r.id;
    EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({r.min, r.max, r.step})) << r.id;
  }
  double lo = -7, hi = -7, step = -7;
  EXPECT_EQ(c.GetControlMinMaxStepValue(CONTROL_AMPV, &lo, &hi, &step), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({-7, -7, -7}));
}

// Catches live frames not put back into image order (8 and 16 bits), a region cut from the
// wrong place, no frame dropped after a region change (or one dropped after a gain change),
// a depth change that the next offset does not bring to the reader, and bin-2 regions that
// are not summed from the right pixels.
TEST_F(GkarApi, LiveFramesAreTheRegionInImageOrder) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 1000, 1, 96, 40), 0u);  // across the row halves
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  kavtest::Image img;
  EXPECT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, kCapacity); }), 2048u * 2048);  // dropped
  EXPECT_EQ(Live(), Expected(1000, 1, 96, 40, 8));

  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 7), 0u);  // no change of the frame: none dropped
  EXPECT_EQ(Live(), Expected(1000, 1, 96, 40, 8));

  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_TRANSFERBIT, 16), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 5), 0u);  // the reader follows
  EXPECT_EQ(gkar().fpga(2), 1u);
  // Across column blocks, near the bottom (the frame's last 4 bytes, which the marker takes,
  // are columns 255 and 511 of row 2046).
  ASSERT_EQ(SetKAVRINResolution(handle, 250, 2036, 20, 8), 0u);
  kavtest::Image got;
  ASSERT_EQ(kavtest::PollFrame([&] {
              const uint32_t r = got.ReadApi(handle, false, kCapacity);
              return r == 2048u * 2048 * 2 ? KAVRIN_ERROR : r;  // the drop after the region
            }),
            0u);
  EXPECT_EQ(got, Expected(250, 2036, 20, 8, 16));

  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 600, 0, 16, 4), 0u);  // rows whose sums do not saturate
  ASSERT_EQ(kavtest::PollFrame([&] {
              const uint32_t r = got.ReadApi(handle, false, kCapacity);
              return r == 2048u * 2048 * 2 ? KAVRIN_ERROR : r;
            }),
            0u);
  EXPECT_EQ(got, Expected(1200, 0, 32, 8, 16, 2));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches single frames not reordered or cut from the wrong place, and a depth change
// between single frames after which the running reader keeps waiting for frames of the old
// length.
TEST_F(GkarApi, SingleFramesAreTheRegionInImageOrder) {
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 1020, 1030, 16, 12), 0u);
  EXPECT_EQ(Single(), Expected(1020, 1030, 16, 12, 8));
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_TRANSFERBIT, 16), 0u);
  EXPECT_TRUE(gkar().sixteen_bits());
  EXPECT_EQ(Single(), Expected(1020, 1030, 16, 12, 16));
}

// Catches a trace line under another token than the family's own (the row's).
TEST_F(GkarClass, TraceLinesCarryTheClassToken) {
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetAMPV(handle, 2), 0u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVGKARM.CPP|SetAMPV|SetAMPV 2.000000"));
}

}  // namespace
