// The V22-window cameras (KAVPOV, KAVTUB, KAVFUBPRO) on their simulated cameras, through the
// class: read-mode geometry, region windows and their refusal, the gain and offset blocks,
// depth, the DDR switch, the set-up in both stream modes, the memory length and the texts
// each model answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cameras/pov/kavpov.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/pov_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::B;
using kavtest::Block;

// A2 with both axes: mode, x size, x start, y size, y start.
Block Window2(uint8_t mode, uint16_t xsize, uint16_t xstart, uint16_t ysize, uint16_t ystart) {
  return B({0xA2, mode, static_cast<uint8_t>(xsize >> 8), static_cast<uint8_t>(xsize),
            static_cast<uint8_t>(xstart >> 8), static_cast<uint8_t>(xstart), static_cast<uint8_t>(ysize >> 8),
            static_cast<uint8_t>(ysize), static_cast<uint8_t>(ystart >> 8), static_cast<uint8_t>(ystart)});
}
// A4 of the six gains: analogue, digital, 0, digital, 0, digital.
Block GainBlock(uint16_t analogue, uint16_t digital) {
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
  return B({0xA4, hi(analogue), lo(analogue), hi(digital), lo(digital), 0, 0, hi(digital), lo(digital), 0, 0,
            hi(digital), lo(digital)});
}

// A region in its read mode: the chip output, hard y start and region it makes, the A2 block
// sent and (where given) the delivered size.
struct WindowCase {
  uint32_t read_mode, x, y, w, h;
  std::vector<uint32_t> geometry;
  Block sent;
  std::vector<uint32_t> delivered = {};
};

template <class Camera, class Model, uint16_t Product>
class V22Test : public kavtest::CommandCameraTest<Camera, Model> {
 protected:
  V22Test() : kavtest::CommandCameraTest<Camera, Model>(Product) {}
  void SetUp() override {
    kavtest::CommandCameraTest<Camera, Model>::SetUp();
    this->cam->InitCameraConstructParam();
  }
  void Init(uint8_t mode, uint32_t read_mode = 0) {
    this->cam->streammode = mode;
    ASSERT_EQ(this->cam->SetReadMode(this->handle, read_mode), 0u);
    ASSERT_EQ(this->cam->InitChipRegs(this->handle), 0u);
    this->model->clear_journal();
  }
  // Each region in its read mode: the chip output, hard y start and region it makes, the A2
  // block sent, the change flagged as the model flags, and (where given) the delivered size.
  void ExpectWindows(const std::vector<WindowCase> &cases) {
    for (const WindowCase &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.read_mode << ": " << c.x << " " << c.y << " " << c.w << " " << c.h);
      Init(0, c.read_mode);
      this->cam->isresolutionupdate = 0;
      ASSERT_EQ(this->cam->SetChipResolution(this->handle, c.x, c.y, c.w, c.h), 0u);
      EXPECT_EQ(Geometry(), c.geometry);
      EXPECT_EQ(this->Blocks(), std::vector<Block>{c.sent});
      EXPECT_EQ(this->cam->isresolutionupdate, this->cam->model.flags ? 1 : 0);
      if (c.delivered.empty()) continue;
      uint32_t w = 0, h = 0;
      this->cam->DeliveredSize(w, h);
      EXPECT_EQ((std::vector<uint32_t>{w, h}), c.delivered);
    }
  }
  // Chip output, hard y start and the region.
  std::vector<uint32_t> Geometry() const {
    const auto &c = *this->cam;
    return {c.chipoutputsizex, c.chipoutputsizey, static_cast<uint32_t>(c.v22_hard_y_start),
            c.roixstart,       c.roiystart,       c.roixsize,
            c.roiysize};
  }
};

using Pov = V22Test<KAVPOV, sim::PovCameraModel, 0xC531>;
using Tub = V22Test<KAVTUB, sim::TubCameraModel, 0xC488>;
using FubPro = V22Test<KAVFUBPRO, sim::FubProCameraModel, 0x0345>;

// Catches a read mode's hard window or blank lines mixed up, the overscan columns left in
// the image size, a mode name or resolution answered for a mode the camera lacks, and an
// unknown mode that changes the geometry.
TEST_F(Pov, ReadModeGeometry) {
  struct Case {
    uint32_t mode;
    std::vector<uint32_t> image_and_output;
  };
  const Case cases[] = {{0, {5328, 4608, 5336, 4672}}, {1, {2664, 2304, 2672, 2336}}, {5, {2664, 2304, 2672, 2336}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->chipoutputsizex, cam->chipoutputsizey}),
              c.image_and_output);
    uint32_t w = 1, h = 1;
    for (uint32_t m : {0u, 1u}) {
      EXPECT_EQ(cam->GetReadModeResolution(handle, m, &w, &h), 0u);
      EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}));
    }
    EXPECT_EQ(cam->GetReadModeResolution(handle, 5, &w, &h), KAVRIN_ERROR);
    EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{0, 0}));
  }
  char name[32];
  ASSERT_EQ(cam->GetReadModeName(handle, 1, name), 0u);
  EXPECT_STREQ(name, "2x2 FD Binning");
  EXPECT_EQ(cam->GetReadModeName(handle, 2, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  uint32_t n = 0;
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(n, 2u);
}

// Catches a window height or start not raised to a multiple of 16, blank lines left out of
// the window or the region, the x fields sent, and a read mode missing from A2.
TEST_F(Pov, RegionWindows) {
  ExpectWindows({
      {0, 0, 0, 5328, 4608, {5336, 4672, 0, 0, 64, 5328, 4608}, Window2(0, 0, 0, 4672, 0)},
      // The window starts at the aligned line 208: the region starts 8 lines above its first
      // image line, at the line 200 asked for.
      {0, 100, 200, 1000, 500, {5336, 576, 208, 100, 56, 1000, 500}, Window2(0, 0, 0, 576, 208)},
      {1, 0, 0, 2664, 2304, {2672, 2336, 0, 0, 32, 2664, 2304}, Window2(1, 0, 0, 2336, 0)},
  });
  // 2 x 2 in read mode 0: the sensor's whole window, binned on the host.
  Init(0);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2664, 2304), 0u);
  EXPECT_EQ(Geometry(), (std::vector<uint32_t>{5336, 4672, 0, 0, 64, 5328, 4608}));
}

// Catches a region checked in binned pixels against the unbinned image (at 2 x 2 a full
// region reads a window twice the sensor), a sum or product that wraps, and a refusal that
// changes or sends anything.
TEST_F(Pov, RegionsPastTheImageAreRefused) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 1000, 500), 0u);
  const std::vector<uint32_t> before = Geometry();
  model->clear_journal();
  struct Case {
    uint32_t bin, x, y, w, h;
  };
  const Case cases[] = {{1, 1, 0, 5328, 4608}, {1, 0, 1, 5328, 4608},          {2, 0, 0, 2665, 2304},
                        {2, 0, 0, 5328, 4608}, {2, 1, 0, 2664, 2304},          {1, 0xFFFFFFFFu, 0, 2, 2},
                        {2, 0x80000000u, 0, 8, 8}, {1, 0, 0xFFFFFFF0u, 8, 0x20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bin << ": " << c.x << " " << c.y << " " << c.w << " " << c.h);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_EQ(Geometry(), before);
    EXPECT_TRUE(model->journal().empty());
    EXPECT_STREQ(GetKAVRINLastError(), "x + xsize > ccdimagew || y + ysize > ccdimageh");
  }
}

// Catches the areas of a bin mode taken from the wrong read mode, a 3 x 3 request refused
// instead of falling back to 1 x 1, and a bin mode sent to the camera.
TEST_F(Pov, BinModesAndTheirAreas) {
  Init(0);
  struct Case {
    uint32_t read_mode, bin, want_bin;
    std::vector<uint32_t> areas;
  };
  const Case cases[] = {{0, 1, 1, {0, 0, 5336, 4672, 0, 2, 5336, 2}},
                        {1, 1, 1, {0, 0, 2672, 2336, 0, 2, 2672, 2}},
                        {1, 2, 2, {0, 0, 2668, 2336, 0, 1, 2668, 2}},
                        {0, 3, 1, {0, 0, 5336, 4672, 0, 2, 5336, 2}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.read_mode << " " << c.bin);
    ASSERT_EQ(cam->SetReadMode(handle, c.read_mode), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->camybin}), (std::vector<uint32_t>{c.want_bin, c.want_bin}));
    EXPECT_EQ((std::vector<uint32_t>{cam->onlyStartX, cam->onlyStartY, cam->onlySizeX, cam->onlySizeY,
                                     cam->overScanStartX, cam->overScanStartY, cam->overScanSizeX, cam->overScanSizeY}),
              c.areas);
    EXPECT_TRUE(model->journal().empty());
  }
}

// Catches the split at the wrong gain, the digital gain not stepping past it, the block's
// values in another order, and a depth other than 16 taken as 16.
TEST_F(Pov, GainSplitDepthAndOffset) {
  Init(0);
  ExpectGainBlocks({{511, GainBlock(511, 8)}, {512, GainBlock(511, 9)}, {702, GainBlock(511, 199)},
                    {0, GainBlock(0, 8)}});
  EXPECT_EQ(cam->isgainupdate, 1);
  EXPECT_EQ(cam->iscolorgainupdate, 1);
  struct Depth {
    uint32_t asked, bits;
    uint8_t sent;
  };
  for (const Depth d : {Depth{12, 8, 0}, Depth{16, 16, 1}, Depth{8, 8, 0}, Depth{32, 8, 0}}) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipBitsMode(handle, d.asked), 0u);
    EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits}), (std::vector<uint32_t>{d.bits, d.bits}));
    EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA7, d.sent})}) << d.asked;
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 3000), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA8, 0x0B, 0xB8})});
}

// Catches the DDR switched off (or its refusal silent), and the switch's block.
TEST_F(Pov, TheDdrCannotBeSwitchedOff) {
  Init(0);
  for (double v : {0.0, 2.0, -1.0}) {
    EXPECT_EQ(cam->SetDDR(handle, v), KAVRIN_ERROR) << v;
    EXPECT_STREQ(GetKAVRINLastError(), "should not turn off ddr");
  }
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetDDR(handle, 1.0), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA9, 1, 0})});
}

// Catches the GPS switch's registers in another order or with another value, above all the
// time-stamp source (register 39) left at 1 or set to 0 when stamping goes off instead of
// its 5, and a value other than 1 taken as on.
TEST_F(Pov, GpsSwitchRegisters) {
  Init(1);
  using sim::Fpga;
  struct Case {
    uint8_t on;
    std::vector<sim::RegWrite> writes;
    uint8_t gpson;
  };
  const Case cases[] = {{1, {Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(35, 1)}, 1},
                        {0, {Fpga(142, 0), Fpga(39, 5), Fpga(56, 0), Fpga(35, 1)}, 0},
                        {1, {Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(35, 1)}, 1},
                        {2, {Fpga(142, 0), Fpga(39, 5), Fpga(56, 0), Fpga(35, 1)}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int{c.on});
    model->clear_journal();
    ASSERT_EQ(cam->SetGPSOn(handle, c.on), 0u);
    EXPECT_EQ(model->writes(), c.writes);
    EXPECT_EQ(cam->gpson, c.gpson);
  }
}

// Catches a work mode of the wrong stream or read mode, the region or depth not sent, the
// DDR left off, and the endpoint reset missing over USB.
TEST_F(Pov, SetUpInBothStreamModes) {
  struct Case {
    uint8_t mode;
    uint32_t read_mode;
    std::vector<Block> blocks;
    uint32_t bits;
  };
  const Case cases[] = {
      {0, 0, {B({0xA0, 1}), Window2(0, 0, 0, 4672, 0), B({0xA7, 1}), B({0xA9, 1})}, 16},
      {1, 0, {B({0xA0, 0}), Window2(0, 0, 0, 4672, 0), B({0xA7, 0}), B({0xA9, 1})}, 8},
      {0, 1, {B({0xA0, 3}), Window2(1, 0, 0, 2336, 0), B({0xA7, 1}), B({0xA9, 1})}, 16},
      {1, 1, {B({0xA0, 2}), Window2(1, 0, 0, 2336, 0), B({0xA7, 0}), B({0xA9, 1})}, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode) << " " << c.read_mode);
    ASSERT_EQ(cam->SetReadMode(handle, c.read_mode), 0u);
    cam->streammode = c.mode;
    model->clear_journal();
    sim::bus().clear_log();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(Blocks(), c.blocks);
    EXPECT_EQ(cam->cambits, c.bits);
    EXPECT_EQ(cam->usbspeed, c.mode == 0 ? 3u : 0u);
    EXPECT_EQ(model->position(0xD5, 7) < model->position(0xD5, 2), true);
    size_t halts = 0;
    for (const sim::LogEntry &e : sim::bus().log())
      halts += e.op == sim::Op::ClearHalt && e.endpoint == 0x81;
    EXPECT_EQ(halts, 1u);
  }
}

// Catches the announced length following the read mode or missing the card's surplus, and
// a length too short for the demosaiced 16-bit frame (three samples a pixel).
TEST_F(Pov, MemoryLengthOnUsbAndTheCard) {
  for (uint32_t mode : {0u, 1u}) {
    ASSERT_EQ(cam->SetReadMode(handle, mode), 0u);
    EXPECT_EQ(cam->GetChipMemoryLength(), 99719168u);
    cam->usbtype = KAVCAM::PCIE;
    EXPECT_EQ(cam->GetChipMemoryLength(), 115447808u);
    cam->usbtype = KAVCAM::LIBUSB;
  }
  cam->debayeronoff = 1;
  EXPECT_GE(cam->GetChipMemoryLength(), 5328ull * 4608 * 2 * 3);
}

// Catches a poll without a frame that pauses for short exposures (or not for long ones):
// 1 ms on the clock from an exposure of 10 ms on, none below.
TEST_F(Pov, APollWithoutAFramePausesOnlyForLongExposures) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 16), 0u);
  ASSERT_EQ(cam->InitRawRoiArray(0), 0u);
  std::vector<uint8_t> image(64 * 16);
  uint32_t w = 0, h = 0, bits = 0, channels = 0;
  for (const auto &[us, pause] : {std::pair{10000.0, 1000u}, std::pair{9999.0, 0u}}) {
    cam->camtime = us;
    const uint64_t slept = clock->slept_us();
    EXPECT_EQ(cam->GetLiveFrame(handle, &w, &h, &bits, &channels, image.data()), KAVRIN_ERROR);
    EXPECT_EQ(clock->slept_us() - slept, pause) << us;
  }
}

// Catches the trigger texts and the trigger block.
TEST_F(Pov, TriggerInterfaceAndMode) {
  char name[32];
  ASSERT_EQ(cam->GetTrigerInterfaceName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "SMA Mode");
  EXPECT_EQ(cam->SetTrigerInterface(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "wrong index,have no this interface");
  EXPECT_EQ(cam->SetTrigerMode(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "wrong index,have no this triger mode");
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xAC, 1, 1, 0, 0, 0, 2}), B({0xAC})}));
}

// Catches KAVTUB's window without its x field, a start aligned like KAVPOV's, the gain split
// and offset scale of KAVPOV, buffers and length that do not follow the read mode, and the
// texts of KAVPOV.
TEST_F(Tub, WindowGainOffsetAndTexts) {
  ExpectWindows({
      {0, 0, 0, 2856, 2848, {2864, 2912, 0, 0, 64, 2856, 2848}, Window2(0, 357, 0, 2912, 0)},
      {0, 100, 200, 1000, 500, {2864, 576, 200, 100, 64, 1000, 500}, Window2(0, 357, 0, 576, 200)},
      {1, 0, 0, 1424, 1424, {1424, 1456, 0, 0, 32, 1424, 1424}, Window2(1, 178, 0, 1456, 0)},
  });
  Init(0);
  ExpectGainBlocks({{480, GainBlock(480, 8)}, {481, GainBlock(480, 9)}, {671, GainBlock(480, 199)}});
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 200), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA8, 0x03, 0xE8})});
  EXPECT_EQ(cam->camoffset, 200.0);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,this trigger interface is not exist.");
  EXPECT_EQ(cam->SetTrigerMode(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,this trigger mode is not exist.");
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_ImageStabilization), KAVRIN_ERROR);
}

// Catches buffers made once for read mode 1 and left short when read mode 0 follows.
TEST(TubBuffers, FollowTheReadMode) {
  KAVTUB tub;
  tub.usbtype = KAVCAM::LIBUSB;
  ASSERT_EQ(tub.SetReadMode(nullptr, 1), 0u);
  EXPECT_EQ(tub.GetChipMemoryLength(), 1424u * 1456 * 4);
  ASSERT_EQ(tub.InitRawRoiArray(0), 0u);
  EXPECT_EQ(tub.rawarray_mem_len, 1424u * 1456 * 4);
  ASSERT_EQ(tub.SetReadMode(nullptr, 0), 0u);
  EXPECT_EQ(tub.GetChipMemoryLength(), 2864u * 2912 * 4);
  EXPECT_EQ(tub.rawarray_mem_len, 2864u * 2912 * 4);
  tub.usbtype = KAVCAM::PCIE;
  EXPECT_EQ(tub.GetChipMemoryLength(), 2864u * 2912 * 4 + 0xF00000);
}

// Catches the process-wide automatic region not forced on, a window not narrowed on both
// axes or not aligned, parameter flags raised by the setters, a width the window widened
// delivered at the window's width, the memory length of the wrong read mode and the texts.
TEST_F(FubPro, NarrowedWindowWithoutFlags) {
  auto_hard_roi = false;
  cam->InitCameraConstructParam();
  EXPECT_TRUE(auto_hard_roi.load());
  ExpectWindows({
      {0, 0, 0, 6480, 4872, {6480, 4872, 0, 0, 0, 6480, 4872}, Window2(0, 6480, 0, 4872, 0), {6480, 4872}},
      {0, 96, 200, 1000, 500, {1000, 500, 200, 0, 0, 1000, 500}, Window2(0, 1000, 96, 500, 200), {1000, 500}},
      {0, 96, 201, 1001, 499, {1008, 500, 201, 0, 0, 1001, 499}, Window2(0, 1008, 96, 500, 201), {1001, 499}},
      {1, 0, 0, 3240, 2440, {3240, 2440, 0, 0, 0, 3240, 2440}, Window2(1, 3240, 0, 2440, 0), {3240, 2440}},
  });
  Init(0);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 6481, 4872), KAVRIN_ERROR);
  // No setter raises its parameter-changed flag.
  struct Setter {
    uint32_t (*set)(KAVFUBPRO &, void *);
    uint8_t KAVBASE::*flag;
  };
  const Setter setters[] = {
      {[](KAVFUBPRO &c, void *h) { return c.SetChipExposeTime(h, 1000); }, &KAVBASE::isexposureupdate},
      {[](KAVFUBPRO &c, void *h) { return c.SetChipGain(h, 600); }, &KAVBASE::isgainupdate},
      {[](KAVFUBPRO &c, void *h) { return c.SetChipOffset(h, 10); }, &KAVBASE::isoffsetupdate},
      {[](KAVFUBPRO &c, void *h) { return c.SetChipBitsMode(h, 8); }, &KAVBASE::isdepthupdate},
      {[](KAVFUBPRO &c, void *h) { return c.SetChipUSBTraffic(h, 10); }, &KAVBASE::isusbtrafficupdate},
  };
  for (const Setter &st : setters) {
    (*cam).*st.flag = 0;
    ASSERT_EQ(st.set(*cam, handle), 0u);
    EXPECT_EQ((*cam).*st.flag, 0);
  }
  EXPECT_EQ(cam->GetChipMemoryLength(), 6480u * 4872 * 4);
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  EXPECT_EQ(cam->GetChipMemoryLength(), 3240u * 2440 * 4);
  EXPECT_EQ(cam->SetDDR(handle, 0.0), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "should not turn off ddr ");
  EXPECT_EQ(cam->SetTrigerInterface(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "The interface index is invalid");
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_InitConfigFromFlash), 0u);
  cam->usbtype = KAVCAM::PCIE;
  EXPECT_EQ(cam->IsChipHasFunction(CAM_InitConfigFromFlash), KAVRIN_ERROR);
  cam->usbtype = KAVCAM::LIBUSB;
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xAC, 1})});
}

}  // namespace
