// KAVNIVC on the simulated cooled CMOS camera: construction per type code, the set-up journal
// in both stream modes, the settings' command blocks, row windows and regions, single frames
// out of the DDR memory and live frames through the C API.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "camera/kavimage.h"
#include "cameras/nivc/kavnivc.h"
#include "cameras/nivc/nivc_camera.h"
#include "core/kavlog.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "sim/usb3/nivc_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/empty_region.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::Image;

using kavtest::Block;
using kavtest::GainBlock;

KAVBASE *Make(uint32_t code, uint8_t pcie_colour = 0) {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(code, 0, pcie_colour);
  if (row == nullptr) return nullptr;
  return kavdisc::FindCameraClass(row->cls)->make(row->args);
}

// ---- Construction ----

// Catches a type code built as the wrong model: colour flags, the gain's top, the white
// balance offered only on the colour camera, and the start-up values.
TEST(NivcConstruction, CapabilitiesAndRangesPerTypeCode) {
  const struct {
    uint32_t code;
    uint8_t pcie_colour;
    bool colour;
    double gain_max;
  } cases[] = {{4069, 0, true, 142}, {4090, 0, false, 339}, {0x6618C269, 0, false, 339}, {0x6618C269, 1, true, 142}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " colour byte " << int(c.pcie_colour));
    std::unique_ptr<KAVBASE> cam(Make(c.code, c.pcie_colour));
    ASSERT_NE(cam, nullptr);
    cam->camtype = c.code;
    EXPECT_EQ(cam->IsColor, c.colour ? 1 : 0);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), c.colour ? 4u : KAVRIN_ERROR);
    for (CONTROL_ID id : {CONTROL_WBR, CONTROL_WBB, CONTROL_WBG, CAM_IS_COLOR})
      EXPECT_EQ(cam->IsChipHasFunction(id), c.colour ? 0u : KAVRIN_ERROR) << id;
    for (CONTROL_ID id : {CAM_BIN8X8MODE, CAM_32BITS, CONTROL_FrameDetect, CAM_GPS, CONTROL_COOLER})
      EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
    EXPECT_EQ(cam->IsChipHasFunction(CAM_WATCH_DOG_FPGA), KAVRIN_ERROR);
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_ST4PORT), KAVRIN_ERROR);
    double lo = -1, hi = -1, step = -1;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, c.gain_max);
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_WBR, &lo, &hi, &step), 0u);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 30);
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_EXPOSURE, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, 3600000000.0);
    lo = hi = step = -1;
    EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_ST4PORT, &lo, &hi, &step), KAVRIN_ERROR);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(cam->ccdimagew, 6280u);
    EXPECT_EQ(cam->ccdimageh, 4210u);
    EXPECT_EQ(cam->camgain, 30);
    EXPECT_EQ(cam->camoffset, 30);
    EXPECT_EQ(cam->camred2green, 10);
    EXPECT_EQ(cam->debayerformat, 4u);
    EXPECT_EQ(cam->camddr, 1);
  }
}

// Catches the alarm pair offered without the constructor asking for it.
TEST(NivcConstruction, TheAlarmPairFollowsTheSecondArgument) {
  KAVNIVC with(true, true), without(true, false);
  EXPECT_EQ(with.IsChipHasFunction(CAM_SPEAKER_LED_ALARM), 0u);
  EXPECT_EQ(with.IsChipHasFunction(CAM_WATCH_DOG_FPGA), 0u);
  EXPECT_EQ(without.IsChipHasFunction(CAM_SPEAKER_LED_ALARM), KAVRIN_ERROR);
}

// ---- The class in front of the simulated camera ----

using kavtest::NivcColour;

class NivcClass : public kavtest::Usb3CameraTest<NivcColour, sim::NivcModel> {
 protected:
  void SetUp() override {
    pid = 0xC269;
    Usb3CameraTest::SetUp();
  }
  std::vector<Bytes> Blocks() const { return model->blocks(); }
};

// Catches the gain block built from the wrong law after a read-mode change, a white-balance
// change that does not send the whole block again, and the block's byte order.
TEST_F(NivcClass, GainAndBalanceSendTheWholeBlock) {
  ASSERT_EQ(cam->SetChipGain(handle, 26), 0u);
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 101), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 30), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 15), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{GainBlock({2440, 8, 0, 8, 0, 8, 0, 1}), GainBlock({4000, 9, 0, 9, 0, 9, 3, 1}),
                                          GainBlock({4000, 27, 0, 9, 0, 9, 3, 1}),
                                          GainBlock({4000, 27, 0, 9, 0, 13, 3, 1})}));
  EXPECT_EQ(cam->camgain, 101);
  // Law B between its thresholds: 88.9 truncated toward zero.
  model->clear_journal();
  ASSERT_EQ(cam->SetChipGain(handle, 56), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{GainBlock({88, 24, 0, 8, 0, 12, 2, 1})}));
  // A gain whose block the camera cannot take (a negative analog gain) changes nothing.
  model->clear_journal();
  EXPECT_EQ(cam->SetChipGain(handle, -100), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->camgain, 56);
  EXPECT_EQ(cam->SetReadMode(handle, 7), KAVRIN_ERROR);
  uint32_t mode = 9;
  cam->GetReadMode(handle, &mode);
  EXPECT_EQ(mode, 1u);
}

// Catches exposure, offset, traffic, depth and DDR blocks with the wrong bytes, a refused depth
// or DDR switch that changes something, and a refused DDR value stored before the refusal.
TEST_F(NivcClass, SingleBlocksByteExact) {
  cam->SetChipExposeTime(handle, 1234567.9);
  cam->SetChipOffset(handle, 30.7);
  cam->SetChipUSBTraffic(handle, 40.9);
  cam->SetChipBitsMode(handle, 8);
  cam->SetChipBitsMode(handle, 32);
  EXPECT_EQ(cam->cambits, 32u);
  EXPECT_EQ(cam->chipoutputbits, 16u);
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), KAVRIN_ERROR);
  EXPECT_EQ(cam->cambits, 32u);
  cam->SetDDR(handle, 1.0);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{Block({0xA3, 0x00, 0x12, 0xD6, 0x87}), Block({0xA8, 0x01, 0xEB}),
                                          Block({0xA5, 40}), Block({0xA7, 0}), Block({0xA7, 1}),
                                          Block({0xA9, 0xFF, 0, 0, 0, 0})}));
  EXPECT_EQ(cam->isexposureupdate, 1);
  model->clear_journal();
  EXPECT_EQ(cam->SetDDR(handle, 0.0), KAVRIN_ERROR);
  EXPECT_EQ(cam->camddr, 1);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_NE(std::string(GetKAVRINLastError()).find("should not turn off ddr"), std::string::npos);
}

// Catches a region tested binned against the unbinned chip: at 8 x 8 a region of the binned
// image's full height would read 8 times the chip. Refused regions send nothing and change
// nothing; fitting binned ones are accepted.
TEST_F(NivcClass, BinnedRegionsFitOrAreRefused) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 8, 8), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 785, 526), 0u);  // 6280 x 4208 unbinned
  EXPECT_EQ(cam->chipoutputsizey, 4208u + 68);
  EXPECT_EQ(cam->roiysize, 4208u);
  model->clear_journal();
  const struct {
    uint32_t x, y, w, h;
  } refused[] = {{0, 0, 785, 527}, {0, 0, 786, 8}, {1, 0, 785, 8}, {0, 1, 8, 526}, {0, 0, 6280, 4210},
                 {0xFFFFFFFF, 0, 2, 2}, {0, 0x20000000, 2, 0x20000000}};
  for (const auto &r : refused) {
    SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    EXPECT_EQ(cam->SetChipResolution(handle, r.x, r.y, r.w, r.h), KAVRIN_ERROR);
    EXPECT_EQ(cam->curroiysize, 526u);
    EXPECT_EQ(cam->chipoutputsizey, 4208u + 68);
  }
  EXPECT_TRUE(model->journal().empty());
  // 2 x 2 in read mode 6: the areas of the wide output.
  ASSERT_EQ(cam->SetReadMode(handle, 6), 0u);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->onlySizeX, 3130u);
  EXPECT_EQ(cam->onlySizeY, 2088u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 5, 5), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
}

// Catches the row window block's rows or start computed wrongly, and the region members.
TEST_F(NivcClass, RowWindowBlocksInBothStreamModes) {
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 64, 10), 0u);
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 11, 64, 101), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{Block({0xA2, 0, 0, 0, 0, 0, 0x01, 0x90, 0, 35}),
                                          Block({0xA2, 0, 0, 0, 0, 0, 0, 136, 0, 37})}));
  EXPECT_EQ(cam->roixstart, 8u);
  EXPECT_EQ(cam->roiystart, 34u);
  ASSERT_EQ(cam->SetStreamMode(handle, 0), 0u);
  ASSERT_EQ(cam->IgnoreOverscanArea(handle, true), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 6280, 4210), 0u);
  EXPECT_EQ(cam->roixstart, 0u);  // 24 + 6280 passes the output: moved back
  ASSERT_EQ(cam->SetReadMode(handle, 6), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 0, 64, 4), 0u);
  EXPECT_EQ(cam->chipoutputsizex, 6288u);
  EXPECT_EQ(cam->roixstart, 124u);
}

// Catches the focus frame sending anything or touching the region.
TEST_F(NivcClass, FocusSettingSendsNothing) {
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 64, 10), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetFocusSetting(handle, 1, 2), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->camx, 728u);
  EXPECT_EQ(cam->camy, 512u);
  EXPECT_EQ(cam->roixsize, 64u);
  EXPECT_EQ(cam->curroiysize, 10u);
}

TEST_F(NivcClass, ReadModesByName) {
  uint32_t n = 0, w = 1, h = 1;
  cam->GetNumberOfReadModes(handle, &n);
  EXPECT_EQ(n, 7u);
  char name[64] = {};
  ASSERT_EQ(cam->GetReadModeName(handle, 6, name), 0u);
  EXPECT_STREQ(name, "12BIT High Speed Mode");
  EXPECT_EQ(cam->GetReadModeName(handle, 7, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_EQ(cam->GetReadModeResolution(handle, 7, &w, &h), KAVRIN_ERROR);
  EXPECT_EQ(w + h, 0u);
  ASSERT_EQ(cam->GetReadModeResolution(handle, 6, &w, &h), 0u);
  EXPECT_EQ(w, 6280u);
  EXPECT_EQ(h, 4210u);
}

// ---- Through the C API ----

class NivcApi : public kavtest::Usb3ScanTest {
 protected:
  // The camera with the record's colour byte; found as 4069 (colour) or 4090 (mono).
  void PlugNivc(bool colour) {
    nivc = std::make_shared<sim::NivcModel>();
    nivc->set_clock([] { return kavtime::steady_us(); });
    Plug(0xC269, nivc);
    Bytes record(16, 0);
    record[1] = colour ? 1 : 0;
    record[3] = record[4] = record[5] = 0xFF;
    model->reply(0xCA, record, 8);
  }
  std::vector<std::string> Trace() const {
    std::vector<std::string> out;
    for (const std::string &t : nivc->trace())
      if (t.rfind("in 0xbc", 0) != 0 && t.rfind("in 0xf2", 0) != 0) out.push_back(t);  // polls
    return out;
  }
  // One single frame of `exposure_us` read into a buffer of the announced length, filled with
  // 0xCC first; kept to the image and the `tail` bytes behind it. The buffer (hundreds of
  // megabytes: the largest frame the camera can send) is made before the exposure starts: the
  // read's time-out counts from the exposure start, and on the scaled clock the real time of
  // filling it on a loaded machine would count many times over.
  uint32_t Single(Image &img, double exposure_us = 1000, size_t tail = 0) {
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, exposure_us), 0u);
    img.bytes.assign(GetKAVRINMemLength(handle), 0xCC);
    EXPECT_EQ(ExpKAVRINSingleFrame(handle), 0u);
    const uint32_t r =
        GetKAVRINSingleFrame(handle, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data());
    if (r == 0 || r == KAVRIN_FRAMEDETECT_FAILED)
      img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels + tail);
    return r;
  }
  void SetUpJournal(uint8_t mode, bool gps);
  // The last OUT request the camera took (the sensor-status thread's queries, all IN
  // requests, may come after it).
  std::string LastOut() const {
    std::string last;
    for (const std::string &t : nivc->trace())
      if (t.rfind("in ", 0) != 0) last = t;
    return last;
  }
  std::shared_ptr<sim::NivcModel> nivc;
};

// Catches a set-up that leaves a step out or sends them out of order: the halt cleared, the
// chamber probes, the work mode with the read mode's sub-mode, the preparatory exposure and its
// line in single-frame mode only, gain, offset, traffic, DDR and the GPS register last.
void NivcApi::SetUpJournal(uint8_t mode, bool gps) {
  {
    PlugNivc(true);
    nivc->set_chamber(false, true);
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    if (gps) {
      ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
    }
    ASSERT_EQ(SetKAVRINReadMode(handle, mode == 0 ? 4 : 6), 0u);
    nivc->clear_journal();
    const uint32_t clears = nivc->state().halt_clears;
    kavtest::LogCapture log;
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    EXPECT_EQ(nivc->state().halt_clears, clears + 1);
    std::vector<std::string> want = {"in 0xd5 v=0x0 i=0x7 [01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00]",
                                     "in 0xd5 v=0x0 i=0x2 [00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00]"};
    std::vector<std::string> got = Trace();
    ASSERT_GE(got.size(), 2u);
    // The probes' reply length is the transport's: compare their heads.
    EXPECT_EQ(got[0].substr(0, 20), want[0].substr(0, 20));
    EXPECT_EQ(got[1].substr(0, 20), want[1].substr(0, 20));
    const std::vector<Bytes> blocks = nivc->blocks();
    std::vector<Bytes> want_blocks;
    if (mode == 0) {
      want_blocks = {Block({0xA0, 1, 0, 0, 0, 0, 3}), Block({0xA3, 0x00, 0x4C, 0x4B, 0x40}),
                     GainBlock({2600, 8, 0, 8, 0, 8, 0, 1})};
    } else {
      want_blocks = {Block({0xA0, 0, 0, 0, 0, 0, 2}), GainBlock({1200, 8, 0, 8, 0, 8, 3, 0})};
    }
    want_blocks.push_back(Block({0xA8, 0x01, 0xE0}));
    want_blocks.push_back(Block({0xA5, 0}));
    want_blocks.push_back(Block({0xA9, 0xFF}));
    EXPECT_EQ(blocks, want_blocks);
    // The 200 ms pauses on the clock: the work mode, then (single) the exposure 200 ms later.
    const std::vector<sim::Usb3Request> j = nivc->journal();
    std::vector<uint64_t> at;
    for (const sim::Usb3Request &r : j)
      if (r.setup.request == 0xD1) at.push_back(r.at_us);
    ASSERT_GE(at.size(), 2u);
    EXPECT_GE(at[1] - at[0], 200000u);
    EXPECT_EQ(log.contains("KAVRIN|KAVNIVC.CPP|InitChipRegs|SetChipExposeTime to a long exposure to reduce the thermal"),
              mode == 0);
    // The GPS register after the DDR block: 1 with GPS on, 5 with it off.
    EXPECT_EQ(LastOut(), gps ? "fpga 39=0x1" : "fpga 39=0x5");
    EXPECT_EQ(cydev[index].vade->IsChipHasFunction(CAM_PRESSURE), 0u);
    EXPECT_EQ(cydev[index].vade->IsChipHasFunction(CAM_HUMIDITY), KAVRIN_ERROR);
    KAVGRIVBASE &c = dynamic_cast<KAVGRIVBASE &>(cam());
    EXPECT_EQ(c.specialdropbychip, mode == 0 ? 0 : 1);
    EXPECT_EQ(c.cambits, mode == 0 ? 16u : 8u);
  }
}

TEST_F(NivcApi, SetUpJournalInSingleFrameModeWithGps) { SetUpJournal(0, true); }
TEST_F(NivcApi, SetUpJournalInLiveMode) { SetUpJournal(1, false); }

// Catches the card's receive and memory count of the camera on USB taking its libusb handle
// for the card's handle (reading memory that is no card handle, locking a mutex in it).
TEST_F(NivcApi, TheCardReceiveAndMemoryCountRefuseTheCameraOnUsb) {
  PlugNivc(false);
  ASSERT_NO_FATAL_FAILURE(Open(0));
  kavtest::ExpectCardCallsRefused(handle);
}


// Catches the card's camera not built, or built as the other model: the deep scan finds it
// behind the card under its colour byte's identifier, and it opens and sets up.
TEST_F(NivcApi, TheDeepScanFindsTheCardCamera) {
  FreshBus();
  fpgasim::reset();
  kavtest::InstallPcieCard(3, 5);
  kavtest::PlugPcieCamera(3, 1, {.pid = 0xC269, .color = 1});
  ASSERT_NO_FATAL_FAILURE(Find());
  EXPECT_EQ(id.rfind("KAVNIVCPCIE-", 0), 0u) << id;
  ASSERT_NO_FATAL_FAILURE(OpenId());
  ASSERT_NE(dynamic_cast<KAVNIVC *>(&cam()), nullptr);
  EXPECT_EQ(cam().IsColor, 1);
  EXPECT_EQ(cam().usbtype, KAVCAM::PCIE);
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  EXPECT_EQ(InitKAVRIN(handle), 0u);
}

// ---- Single frames ----

// The samples of the camera's frame rows from `first_row` on, a region of width w and height h
// starting at column x, as the host holds them.
Image Region16(uint32_t x, uint32_t first_row, uint32_t w, uint32_t h) {
  return kavtest::Expected({x, first_row, w, h}, 1, 16);
}

class NivcSingle : public NivcApi {
 protected:
  void OpenSingle(bool colour) {
    PlugNivc(colour);
    ASSERT_NO_FATAL_FAILURE(Open(0));
  }
};

// Catches an empty region taken as the camera's region (it read back as 0 x 0).
TEST_F(NivcSingle, AnEmptyRegionIsRefusedAndTheRegionKept) {
  OpenSingle(false);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  kavtest::ExpectEmptyRegionsRefused(handle);
  EXPECT_EQ(nivc->state().rows, 400u);
}

// Catches a frame delivered in the camera's byte order, cut at the wrong row or column, or
// read with the FPGA left running; the announced length covering a demosaiced 16-bit frame.
TEST_F(NivcSingle, RegionInHostOrderAndTheIdleAfterwards) {
  OpenSingle(false);
  EXPECT_GE(GetKAVRINMemLength(handle), 6280ull * 4210 * 2 * 3);  // the demosaiced whole image
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  EXPECT_EQ(nivc->state().rows, 400u);
  EXPECT_EQ(nivc->state().start, 35u);
  // The live frames' tone does not touch a single frame.
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAMMA, 1.5), 0u);
  nivc->clear_journal();
  Image img;
  ASSERT_EQ(Single(img), 0u);
  EXPECT_EQ(img, Region16(8, 34, 64, 10));
  EXPECT_EQ(nivc->state().starts, 1u);
  EXPECT_EQ(nivc->state().exposure_us, 1000u);
  // The FPGA idles once the frame is read.
  EXPECT_EQ(LastOut(), "fpga 35=0x0");
}

// Catches the region lost with the whole sensor read: the full frame at 16 bits.
TEST_F(NivcSingle, FullFrame) {
  OpenSingle(false);
  // A 53 MB frame made and read in a sanitised build on a loaded machine takes seconds of real
  // time, which the scaled clock multiplies: a read time-out that such a frame meets.
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 5'000'000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 6280, 4210), 0u);
  EXPECT_EQ(nivc->state().rows, 4278u);
  Image img;
  ASSERT_EQ(Single(img), 0u);
  ASSERT_EQ(img.width, 6280u);
  ASSERT_EQ(img.height, 4210u);
  // Spot checks: the first, a middle and the last sample.
  auto at = [&](uint32_t r, uint32_t c) {
    uint16_t v;
    std::memcpy(&v, img.bytes.data() + (size_t{r} * 6280 + c) * 2, 2);
    return v;
  };
  EXPECT_EQ(at(0, 0), sim::Usb3Sample(34, 0));
  EXPECT_EQ(at(2000, 3001), sim::Usb3Sample(2034, 3001));
  EXPECT_EQ(at(4209, 6279), sim::Usb3Sample(4243, 6279));
}

// Catches a colour frame not demosaiced, or binned plainly instead of by colour.
TEST_F(NivcSingle, ColourDemosaicAndSameColourBinning) {
  OpenSingle(true);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, true), 0u);
  Image img;
  ASSERT_EQ(Single(img), 0u);
  EXPECT_EQ(img, kavtest::ExpectedDemosaic({8, 34, 64, 10}, 4));

  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, false), 0u);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 5, 32, 5), 0u);
  Image binned;
  ASSERT_EQ(Single(binned), 0u);
  Image region = Region16(8, 34, 64, 10);
  Image want{32, 5, 16, 1, Bytes(32 * 5 * 2)};
  kavimage::PixelsDataSoftBin(region.bytes.data(), want.bytes.data(), 64, 10, 16, 2, 2, true, 1);
  EXPECT_EQ(binned, want);
  EXPECT_NE(binned, kavtest::Expected({8, 34, 64, 10}, 2, 16));  // not a plain sum
}

// Catches a mono frame binned by colour, and the 32-bit mode delivering 16-bit samples or
// upper bytes that are not zero.
TEST_F(NivcSingle, MonoBinningAndThirtyTwoBits) {
  OpenSingle(false);
  const struct {
    uint32_t bin, bits;
    kavtest::Region binned, unbinned;
  } cases[] = {{2, 16, {4, 5, 32, 5}, {8, 34, 64, 10}}, {1, 32, {8, 10, 64, 10}, {8, 34, 64, 10}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "bin " << c.bin << " bits " << c.bits);
    ASSERT_EQ(SetKAVRINBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(SetKAVRINBitsMode(handle, c.bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, c.binned.x, c.binned.y, c.binned.w, c.binned.h), 0u);
    Image img;
    ASSERT_EQ(Single(img), 0u);
    EXPECT_EQ(img, kavtest::Expected(c.unbinned, c.bin, c.bits));
  }
}

// Catches the GPS row copied from the wrong place or past the delivered image.
TEST_F(NivcSingle, GpsRowBehindTheFrameCounter) {
  OpenSingle(false);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  EXPECT_EQ(nivc->fpga(39), 1);
  EXPECT_EQ(nivc->fpga(56), 1);
  nivc->set_frame_number(0x01020304);
  Bytes header(44);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(0x80 + i);
  nivc->set_gps_header(header);
  const Bytes raw = nivc->frame();
  Image img;
  ASSERT_EQ(Single(img), 0u);
  Image want = Region16(8, 34, 64, 10);
  // The image is 1280 bytes: the raw first row from byte 4 fills all of it.
  std::copy(raw.begin() + 4, raw.begin() + 4 + want.bytes.size(), want.bytes.begin());
  EXPECT_EQ(img, want);
  EXPECT_EQ(img.bytes[0], 0x80);
}

struct DetectCase {
  uint32_t position;
  uint8_t camera_code;  // what the camera writes
  uint32_t want;
  // A position the camera's one-byte register (position / 4) cannot hold, or past every raw
  // frame: refused, the last one stays.
  bool refused = false;
};

// Catches a verdict that passes a wrong code, bytes read or written outside the frame or the
// image at the end, and the code not handed to the caller.
TEST_F(NivcSingle, FrameDetection) {
  OpenSingle(false);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 8), 0u);  // a 1024-byte image
  ASSERT_EQ(SetKAVRINFrameDetectCode(handle, 10), 0u);
  ASSERT_EQ(SetKAVRINFrameDetectOnOff(handle, true), 0u);
  const DetectCase cases[] = {{100, 10, 0}, {100, 11, KAVRIN_FRAMEDETECT_FAILED}, {1016, 10, 0},
                              {1020, 10, KAVRIN_FRAMEDETECT_FAILED}, {1024, 10, KAVRIN_FRAMEDETECT_FAILED, true},
                              {0xFFFFFFF8u, 10, KAVRIN_FRAMEDETECT_FAILED, true}};
  for (const DetectCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << c.position << " camera code " << int(c.camera_code));
    ASSERT_EQ(SetKAVRINFrameDetectPos(handle, c.position), c.refused ? KAVRIN_ERROR : 0u);
    nivc->set_extended(258, c.camera_code);  // the camera's own copy of the code
    Image img;
    EXPECT_EQ(Single(img, 1000, 64), c.want);
    Image want = Region16(8, 34, 64, 8);
    if (uint64_t{c.position} + 8 <= want.bytes.size()) {
      for (uint8_t i = 0; i < 8; ++i) want.bytes[c.position + i] = static_cast<uint8_t>(c.camera_code + i);
    }
    want.bytes.resize(want.bytes.size() + 64, 0xCC);  // the 64 bytes behind the image stay untouched
    ASSERT_EQ(img.bytes.size(), want.bytes.size());
    for (size_t i = 0; i < want.bytes.size(); ++i) ASSERT_EQ(img.bytes[i], want.bytes[i]) << "byte " << i;
  }
}

// Catches a read-out that never finished answered as a frame: the memory never fills, the
// read ends within the time-out with an error and a last error.
TEST_F(NivcSingle, AReadOutThatTimesOutIsAnError) {
  OpenSingle(false);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  SetKAVRINSingleFrameTimeOut(handle, 500);
  nivc->set_fill_rate(0);
  Image img;
  EXPECT_EQ(Single(img), KAVRIN_ERROR);
  EXPECT_NE(std::string(GetKAVRINLastError()).find("read-out failed"), std::string::npos) << GetKAVRINLastError();
  // The next exposure reads a frame again.
  nivc->set_fill_rate(1 << 20);
  SetKAVRINSingleFrameTimeOut(handle, kavtest::kReadTimeOutMs);
  ASSERT_EQ(Single(img), 0u);
  EXPECT_EQ(img, Region16(8, 34, 64, 10));
}

// Catches a cancelled read-out answered as a zero frame.
TEST_F(NivcSingle, ACancelledReadOutIsAnError) {
  OpenSingle(false);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  nivc->set_fill_rate(0);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
  Image img;
  img.bytes.assign(GetKAVRINMemLength(handle), 0xCC);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  std::atomic<uint32_t> result{0xABCD};
  nivc->clear_journal();
  std::thread reader([&] {
    result = GetKAVRINSingleFrame(handle, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data());
  });
  // Cancel once the read waits for the memory: it polls the fill counter.
  auto polls = [&] {
    size_t n = 0;
    for (const std::string &t : nivc->trace()) n += t.rfind("in 0xbc", 0) == 0;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (polls() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(CancelKAVRINExposingAndReadout(handle), 0u);
  reader.join();
  EXPECT_NE(result.load(), 0u);
  EXPECT_EQ(img.bytes[0], 0xCC);
}

// ---- Live ----

Image Region8(uint32_t x, uint32_t first_row, uint32_t w, uint32_t h) {
  Image img{w, h, 8, 1, Bytes(size_t{w} * h)};
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) img.bytes[size_t{r} * w + c] = sim::Usb3Sample8(first_row + r, x + c);
  return img;
}

// Catches live frames of the wrong region or depth, and a settings change whose frame is not
// dropped.
TEST_F(NivcApi, LiveRegionDepthAndTheDropAfterAChange) {
  PlugNivc(true);
  ASSERT_NO_FATAL_FAILURE(Open(LIVE_MODE));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 11), 0u);
  EXPECT_EQ(nivc->state().rows, 46u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 6280 * 46); }), 0u);
  EXPECT_EQ(img, Region8(8, 34, 64, 11));
  {
    kavtest::LogCapture log;
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
    ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 6280 * 46); }), 0u);
    bool skipped = false;
    for (const std::string &l : log.lines()) skipped = skipped || l.find("SKIP one frame") != std::string::npos;
    EXPECT_TRUE(skipped);
    EXPECT_EQ(img, Region8(8, 34, 64, 11));
  }
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image deep;
  ASSERT_EQ(kavtest::PollFrame([&] { return deep.ReadApi(handle, false, 6280 * 46 * 2); }), 0u);
  EXPECT_EQ(deep, Region16(8, 34, 64, 11));
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
