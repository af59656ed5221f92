// KAVPOFA on its simulated camera, through the class: the set-up with the defect-pixel
// correction's read-modify-write, the gain and white-balance block, the DDR switch, the
// trigger through both interfaces with and without its filter (register 58, the idle strobes
// on the manual clock, the filter count and its clamps), the trigger output and the soft
// trigger, the burst registers, regions at bins 1, 2 and 4, and what the camera refuses.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cameras/pofa/kavpofa.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/usb3/pofa_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

constexpr uint16_t kPofa = 0xC193;

struct PofaMono : KAVPOFA {
  PofaMono() : KAVPOFA(false) {}
};
struct PofaColour : KAVPOFA {
  PofaColour() : KAVPOFA(true) {}
};

// One request in short: a command block by its code ("a4"), an FPGA write "<reg>=<v>" with the
// pause before it where there was one ("+200ms 35=1"), any other "<request> i<index>".
std::string Short(const sim::Usb3Request &r, uint64_t pause_us) {
  char text[64];
  if (r.setup.request == 0xD1 && !r.data.empty()) {
    std::snprintf(text, sizeof text, "a%x", r.data[0] & 0x0F);
  } else if (r.setup.request == 0xB9) {
    std::snprintf(text, sizeof text, "%u=%u", r.setup.index, r.setup.value);
  } else if (r.setup.request == 0xB8 && !r.data.empty()) {
    std::snprintf(text, sizeof text, "cmos 0x%x=0x%x", r.setup.index, r.data[0]);
  } else {
    std::snprintf(text, sizeof text, "%x i%u", r.setup.request, r.setup.index);
  }
  return pause_us >= 1000 ? "+" + std::to_string(pause_us / 1000) + "ms " + text : text;
}

template <class Camera>
class PofaTest : public kavtest::CommandCameraTest<Camera, sim::PofaModel> {
 protected:
  PofaTest() : kavtest::CommandCameraTest<Camera, sim::PofaModel>(kPofa) {}
  void Init(uint8_t mode) {
    this->cam->streammode = mode;
    ASSERT_EQ(this->cam->InitChipRegs(this->handle), 0u);
    this->model->clear_journal();
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    const std::vector<sim::Usb3Request> j = this->model->journal();
    for (size_t i = 0; i < j.size(); ++i) out.push_back(Short(j[i], i == 0 ? 0 : j[i].at_us - j[i - 1].at_us));
    this->model->clear_journal();
    return out;
  }
};

using Pofa = PofaTest<PofaMono>;
using PofaC = PofaTest<PofaColour>;

// Catches a step of the set-up missing or out of order, the DDR switch of the wrong stream
// mode, and the defect-pixel correction written without its read or with other bits changed.
TEST_F(Pofa, SetUpWithTheDefectPixelCorrection) {
  struct Case {
    uint8_t mode;
    uint8_t ddr;
  };
  // Live first: single frames keep the DDR switch's 1 in `camddr`, which live mode then sends.
  for (const Case c : {Case{1, 0}, Case{0, 0xFF}}) {
    SCOPED_TRACE(int{c.mode});
    cam->streammode = c.mode;
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    const std::vector<kavtest::Block> blocks = model->blocks();
    const std::vector<std::string> sent = Sent();
    const std::vector<std::string> tail = {"b7 i20480", "+10ms cmos 0x5000=0x3f", "+10ms b7 i20480", "35=0", "35=1"};
    ASSERT_GE(sent.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(sent.end() - tail.size(), sent.end()), tail);
    EXPECT_EQ(model->dpc_register(), 0x3F12);
    EXPECT_EQ(model->frame_bits(), c.mode == 0 ? 16u : 8u);
    ASSERT_EQ(blocks.size(), 5u);  // work mode, gain, offset, traffic, DDR
    EXPECT_EQ((std::vector<uint8_t>{blocks[0][0], blocks[1][0], blocks[2][0], blocks[3][0], blocks[4][0]}),
              (std::vector<uint8_t>{0xA0, 0xA4, 0xA8, 0xA5, 0xA9}));
    EXPECT_EQ(blocks[4][1], c.ddr);
    EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{1920, 1200}));
  }
}

// Catches a failed read of the correction register turned into a write of made-up bits.
TEST_F(Pofa, FailedCorrectionReadWritesNothing) {
  model->answer({0xC0, 0xB7, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 1);
  cam->setDPC(handle, true);
  for (const sim::Usb3Request &r : model->journal()) EXPECT_NE(r.setup.request, 0xB8);
  EXPECT_EQ(model->dpc_register(), 0x3912);
}

// Catches the chamber's sensors not probed at the set-up, and a reading without its sensor
// answered as one.
TEST_F(Pofa, ChamberSensorProbes) {
  model->set_status_page(2, {1});           // humidity present
  model->set_status_page(1, {0x12, 0x34});  // its reading
  Init(0);
  EXPECT_EQ(cam->hasHumiditySensor, 1);
  EXPECT_EQ(cam->hasPressureSensor_base, 0);
  double v = -1;
  ASSERT_EQ(cam->GetChipHumidity(handle, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 0x1234 / 100.0);
  EXPECT_EQ(cam->GetChipPressure(handle, &v), KAVRIN_ERROR);
  EXPECT_EQ(v, 0.0);
}

// Catches the gain above the analogue range not split into its digital part, the white
// balance not resent with the stored gain, and a DDR value kept untruncated or sent as off.
TEST_F(PofaC, GainWhiteBalanceAndDdr) {
  ExpectGainBlocks({{600, kavtest::Gains({511, 64, 0, 64, 0, 64, 89, 0})},
                    {100, kavtest::Gains({100, 64, 0, 64, 0, 64, 0, 0})}});
  model->clear_journal();
  ASSERT_EQ(cam->SetChipWBRed(handle, 90), 0u);
  EXPECT_EQ(Blocks(), std::vector<kavtest::Block>{kavtest::Gains({100, 90, 0, 64, 0, 64, 0, 0})});
  model->clear_journal();
  ASSERT_EQ(cam->SetDDR(handle, 2.5), 0u);
  EXPECT_EQ(cam->camddr, 2u);
  ASSERT_EQ(cam->SetDDR(handle, 0), 0u);
  const std::vector<kavtest::Block> blocks = Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ((std::vector<uint8_t>{blocks[0][1], blocks[1][1]}), (std::vector<uint8_t>{0xFF, 0}));
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 3u);
}

TEST_F(Pofa, MonoRefusesTheColourControls) {
  for (CONTROL_ID id : {CONTROL_WBR, CONTROL_WBB, CAM_IS_COLOR, CAM_COLOR, CAM_TRIGER_OUT, CAM_BIN3X3MODE})
    EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
  for (CONTROL_ID id : {CAM_BIN4X4MODE, CAM_BURST_MODE, CAM_GPS, CAM_HUMIDITY, hasHardwareFrameCounter})
    EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
}

// Catches the trigger's register 58 without the filter bit or the SMA bit (SMA is interface
// 0), the idle strobes' pauses left out, the filter count not sent again, and a trigger off
// that leaves burst on in live mode or the register set.
TEST_F(Pofa, TriggerOnAndOffThroughBothInterfaces) {
  Init(1);
  const std::vector<std::string> on_middle = {"39=2", "142=1", "50=1", "51=0", "52=3", "57=1", "144=0",
                                              "145=0", "146=0", "147=97", "148=168", "35=0", "+200ms 35=1",
                                              "+1000ms 35=0", "+200ms 35=1"};
  struct Case {
    uint32_t interface;
    bool filter;
    uint8_t first, last;
  };
  for (const Case c : {Case{0, true, 13, 0x1D}, Case{1, true, 13, 13}, Case{0, false, 12, 0x1C}, Case{1, false, 12, 12}}) {
    SCOPED_TRACE(::testing::Message() << c.interface << " " << c.filter);
    ASSERT_EQ(cam->SetTrigerInterface(handle, c.interface), 0u);
    ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, c.filter), 0u);
    ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
    std::vector<std::string> want = {"58=" + std::to_string(c.first), "ab"};
    want.insert(want.end(), on_middle.begin(), on_middle.end());
    if (c.last != c.first) want.push_back("58=" + std::to_string(c.last));
    EXPECT_EQ(Sent(), want);
    EXPECT_EQ(cam->trigerValue, c.last);
    EXPECT_EQ(cam->ExternalTriggerMode, 1);
  }
  ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"45=0", "46=0", "39=5", "50=1", "51=0", "52=3", "57=0", "58=0"}));
  EXPECT_EQ(cam->ExternalTriggerMode, 0);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 2), KAVRIN_ERROR);
  EXPECT_EQ(cam->trigerInterface, 1u);
}

// Catches the trigger output clearing bits of register 58, the filter time's clamps and count,
// and the soft trigger's pause.
TEST_F(Pofa, TriggerOutputFilterTimeAndSoftTrigger) {
  Init(0);
  ASSERT_EQ(cam->SetTrigerInterface(handle, 0), 0u);
  ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, true), 0u);
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  Sent();
  ASSERT_EQ(cam->EnableTrigerOut(handle), 0u);
  const std::vector<std::string> out = Sent();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "58=29");
  EXPECT_EQ(cam->trigerValue, 0x1D);
  struct Case {
    uint32_t time, kept;
    uint32_t count;
  };
  for (const Case c : {Case{0, 1, 25000}, Case{200000, 100000, 2500000000u}, Case{7, 7, 175000}}) {
    SCOPED_TRACE(c.time);
    ASSERT_EQ(cam->SetTrigerFilterTime(handle, c.time), 0u);
    EXPECT_EQ(cam->trigerFilterTime, c.kept);
    std::vector<std::string> want = {"144=0"};
    for (int i = 0; i < 4; ++i)
      want.push_back(std::to_string(145 + i) + "=" + std::to_string((c.count >> (24 - 8 * i)) & 0xFF));
    EXPECT_EQ(Sent(), want);
  }
  ASSERT_EQ(cam->SendSoftTriger2Cam(handle), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"35=0", "+200ms 35=1"}));
}

// Catches the exposure start's two idle strobes without the 100 ms between them (or with
// another pause, on the manual clock), a strobe missing, and the exposure block sent before
// the FPGA runs again.
TEST_F(Pofa, ExposureStartStrobesTheIdleAroundItsPause) {
  Init(0);
  const uint64_t start = kavtime::steady_ms();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(kavtime::steady_ms() - start, 100u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"35=0", "35=1", "+100ms 35=0", "35=1", "a6"}));
}

// Catches burst registers in the wrong bytes, burst on without the idle, the memory clear or
// their pauses, the frame numbers not kept, and the calls the camera does not offer answered
// as done.
TEST_F(Pofa, BurstRegistersAndRefusals) {
  Init(1);
  ASSERT_EQ(cam->BurstModeStart(handle, 0x1234), 0u);
  ASSERT_EQ(cam->BurstModeEnd(handle, 0xABCD), 0u);
  ASSERT_EQ(cam->SetBurstModePatchNumber(handle, 0x01020304), 0u);
  ASSERT_EQ(cam->EnableBurstCountFun(handle, true), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"50=4660", "51=171", "52=205", "41=1", "42=2", "43=3", "44=4", "56=1"}));
  EXPECT_EQ((std::vector<uint32_t>{cam->burststart, cam->burstend}), (std::vector<uint32_t>{0x1234, 0xABCD}));
  EXPECT_EQ(cam->burstcountfun, 1);
  const uint64_t start = kavtime::steady_ms();
  ASSERT_EQ(cam->EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(kavtime::steady_ms() - start, 600u);  // the idle's 100 ms, the memory clear's 500 ms
  EXPECT_EQ(Sent(), (std::vector<std::string>{"57=1", "35=0", "+100ms 1=1", "1=0"}));
  EXPECT_EQ(cam->burstmode, 1);
  ASSERT_EQ(cam->SetBurstIDLE(handle), 0u);
  ASSERT_EQ(cam->ReleaseBurstIDLE(handle), 0u);
  ASSERT_EQ(cam->EnableBurstMode(handle, false), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"35=0", "35=1", "57=0"}));
  EXPECT_EQ(cam->burstmode, 0);
  EXPECT_EQ(cam->ResetFrameCounter(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "ResetFrameCounter not implemented");
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x3400, 1), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 1), 0u);
  const std::vector<std::string> slave = Sent();
  ASSERT_EQ(slave.size(), 7u);  // no sensor write: the second set's three, the window's four
  EXPECT_EQ(slave.back(), "44=1");
}

// Catches a binned region checked in binned pixels (at 4 x 4 a region reads far outside the
// output) or with sums that wrap, the region not scaled by the binning, 3 x 3 taken, and an
// uneven pair taken for an even one.
TEST_F(Pofa, RegionsByBinning) {
  Init(0);
  struct Case {
    uint32_t bin, x, y, w, h;
    std::vector<uint32_t> roi;
  };
  const Case cases[] = {{1, 100, 100, 800, 600, {100, 100, 800, 600}},
                        {2, 100, 100, 800, 500, {200, 200, 1600, 1000}},
                        {4, 10, 20, 470, 280, {40, 80, 1880, 1120}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bin);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    EXPECT_EQ((std::vector<uint32_t>{cam->onlySizeX, cam->onlySizeY}),
              (std::vector<uint32_t>{1920 / c.bin, 1200 / c.bin}));
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}), c.roi);
    EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey}), (std::vector<uint32_t>{1920, 1200}));
  }
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ(cam->camxbin, 4u);
  // An uneven pair is 1 x 1, whatever its digits make (1 and 12 is no 2 x 2).
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 12), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
  struct Refused {
    uint32_t bin, x, y, w, h;
  };
  for (const Refused c : {Refused{4, 0, 0, 481, 300}, Refused{4, 1, 0, 480, 300}, Refused{2, 0, 1, 960, 600},
                          Refused{1, 0xFFFFFFFFu, 0, 2, 2}, Refused{4, 0x40000000u, 0, 8, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.bin << ": " << c.x << " " << c.y << " " << c.w << " " << c.h);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 8, 8), 0u);
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}),
              (std::vector<uint32_t>{0, 0, 8 * c.bin, 8 * c.bin}));
  }
  EXPECT_TRUE(Sent().empty());
}

// Catches the GPS checks not reported (or a locked receiver reported as lost), the block not
// moved over the frame number, and the frame counter not copied to the frame's start.
TEST_F(Pofa, ReAlignmentWithGpsChecksAndTheFrameCounter) {
  Init(1);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 850000), 0u);  // 150 ms off the 1 s stamped
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"a3", "142=1", "39=1", "56=1", "35=1"}));
  GPSHeaderFields g{};
  g.start_flag = g.end_flag = g.now_flag = kGPSLockedFlag;
  g.start_sec = 100;
  g.end_sec = 101;
  g.mac_clock = kGPSNoPulseClock;
  const std::vector<uint8_t> block = sim::GpsWindow(g, 512);
  std::vector<uint8_t> raw(64 * 8 * 2);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
  std::copy(block.begin(), block.end(), raw.begin() + 4);
  {
    kavtest::LogCapture log;
    cam->PixelReAlignment(handle, raw.data(), 64, 8, 16, 0);
    const std::string line = "KAVRIN|KAVPOFA.CPP|KAVPOFAPixelReAlignment|GPS|ERROR : ";
    EXPECT_EQ(kavtest::CountLines(log, line + "Missing PPS Signal"), 1u);
    EXPECT_EQ(kavtest::CountLines(log, line + "Exposure error exceed 100ms"), 1u);
    EXPECT_EQ(kavtest::CountLines(log, line + "NOT LOCKED"), 0u);
  }
  EXPECT_TRUE(std::equal(block.begin(), block.end(), raw.begin()));
  EXPECT_EQ(raw[516], static_cast<uint8_t>(516 * 7));

  ASSERT_EQ(cam->SetGPSOn(handle, 0), 0u);
  ASSERT_EQ(cam->EnableBurstCountFun(handle, true), 0u);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
  cam->PixelReAlignment(handle, raw.data(), 64, 8, 16, 0);
  EXPECT_EQ((std::vector<uint8_t>(raw.begin(), raw.begin() + 8)),
            (std::vector<uint8_t>{28, 35, 42, 49, 28, 35, 42, 49}));
}

}  // namespace
