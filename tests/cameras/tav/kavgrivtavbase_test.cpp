// The TAV camera on the simulated TAV camera: start-up table, exposure timing, region,
// gains, the settling sequence, single frames out of the DDR memory and live frames.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cameras/tav/kavtavc.h"
#include "kavrin.h"
#include "sim/usb3/tav_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::LogCapture;
using sim::RegWrite;

class TavTest : public kavtest::Usb3CameraTest<KAVTAVC, sim::TavModel> {
 protected:
  void SetUp() override {
    kavtest::Usb3CameraTest<KAVTAVC, sim::TavModel>::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    cam->is_superspeed = 1;
    cam->camtype = 4048;  // as the factory builds it: the live reader picks its endpoint by it
  }
  // The camera initialised in `mode` (0 single frame, 1 live), the journal cleared.
  void Initialised(uint16_t mode = 0) {
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  // The value of FPGA registers `first`, `first` + 1, ... as one number, most significant first.
  uint32_t Fpga(uint16_t first, int count) const {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | model->fpga(static_cast<uint16_t>(first + i));
    return v;
  }
  uint32_t Sensor(uint32_t low, uint32_t high) const {
    return model->sensor(2, low) | model->sensor(2, high) << 8;
  }
  // The sensor-write table entries from FPGA register `first` on, as (register, value).
  std::vector<uint32_t> Table(uint16_t first, int entries) const {
    std::vector<uint32_t> out;
    for (int i = 0; i < 2 * entries; ++i) out.push_back(model->fpga(static_cast<uint16_t>(first + i)));
    return out;
  }
  // The values written to FPGA register `reg`, in order.
  std::vector<uint32_t> FpgaValues(uint16_t reg) const {
    std::vector<uint32_t> out;
    for (const RegWrite &w : model->fpga_writes())
      if (w.reg == reg) out.push_back(w.value);
    return out;
  }
  // What the API does around the camera's exposure start.
  uint32_t Expose(double us) {
    cam->SetChipExposeTime(handle, us);
    cam->EXPcamtime = us / 1000;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    return cam->BeginSingleExposure(handle);
  }
};

// The single frame tests read out of the camera's buffers.
class TavSingle : public TavTest {
 protected:
  void SetUp() override {
    TavTest::SetUp();
    cam->InitRawRoiArray(0);
    cam->timeOut = 1000;
  }
};

// Catches a start-up table with a byte, a run or the order wrong, the runs sent with the
// wrong request fields, and the writes that must follow the table missing.
TEST_F(TavTest, StartUpTableIsSentByteExact) {
  const std::vector<std::vector<uint8_t>> table = {
      {0x02, 0x00, 0x04, 0x24, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
      {0x02, 0x06, 0x00, 0x00},
      {0x02, 0x10, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x90, 0x01, 0x87, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00},
      {0x02, 0x25, 0x91, 0x06, 0x18, 0x00, 0xE8, 0x04, 0xD8},
      {0x02, 0x3D, 0x20, 0x13},
      {0x02, 0x41, 0x1E},
      {0x02, 0x43, 0x08, 0x02},
      {0x02, 0x47, 0x32, 0xA8, 0x01},
      {0x02, 0x4C, 0x32, 0x01},
      {0x02, 0x4F, 0x81, 0x13},
      {0x02, 0x53, 0x3F, 0x0F},
      {0x02, 0x56, 0x2C, 0x0A, 0x60},
      {0x02, 0x5A, 0x40, 0x14},
      {0x02, 0x61, 0x5F, 0x22, 0x20},
      {0x02, 0x73, 0x54, 0x27, 0x4C, 0x30, 0x22, 0x5F, 0x1C, 0x78},
      {0x02, 0x82, 0x03},
      {0x02, 0x8A, 0x22},
      {0x02, 0x8D, 0x30, 0x00},
      {0x02, 0xDF, 0x60, 0xFB},
      {0x02, 0xCB, 0xB8},
      {0x02, 0xCE, 0x56},
      {0x02, 0x08, 0x00, 0x00},
      {0x02, 0x04, 0x02, 0x00},
      {0x02, 0xBA, 0x04, 0x07},
  };
  Initialised();
  model->clear_journal();
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  std::vector<std::vector<uint8_t>> bursts;
  size_t last = 0;
  const std::vector<sim::Usb3Request> journal = model->journal();
  for (size_t i = 0; i < journal.size(); ++i) {
    const sim::Usb3Request &r = journal[i];
    if (r.setup.request != 0xBA) continue;
    EXPECT_EQ(r.setup.value, 2);
    EXPECT_EQ(r.setup.index, 0);
    bursts.push_back(r.data);
    last = i;
  }
  EXPECT_EQ(bursts, table);
  // The reset and the clock divider before the table; registers 0x19 and 1 right after it.
  EXPECT_LT(model->position(sim::Fpga(0, 1)), model->position(0xBA));
  EXPECT_LT(model->position(sim::Fpga(11, 3)), model->position(0xBA));
  EXPECT_EQ(model->position(sim::Sensor(2, 0x19, 0x30), last), last + 1);
  EXPECT_EQ(model->position(sim::Sensor(2, 1, 1), last), last + 2);
  EXPECT_DOUBLE_EQ(cam->pllratio, 0.030030030030030033);
  // The entries only the FPGA replays.
  EXPECT_EQ(Table(160, 1), (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(Table(170, 8), std::vector<uint32_t>(16, 1));
  EXPECT_EQ(Table(198, 1), (std::vector<uint32_t>{1, 1}));
  // Single-frame defaults: gain 1000, offset 50, the full output read.
  EXPECT_EQ(Sensor(8, 9), 1000u);
  EXPECT_EQ(Sensor(27, 28), 50u);
  EXPECT_EQ(cam->chipoutputsizey, 4196u);
  EXPECT_EQ(cam->vmax_ref, 8424u);
  EXPECT_EQ(Fpga(22, 4), 8424u);
}

// Catches the shutter line or its register value computed wrongly for a full-frame
// exposure and a very short one, the shutter not written to the table, and the lock set-up
// of single-frame mode sent again when the exposure did not change it.
TEST_F(TavTest, ShutterOfFullFrameExposures) {
  Initialised();
  const struct {
    double us;
    int32_t shr;
    uint32_t shutter;
  } cases[] = {{20000, 7903, 3949}, {1000, 8397, 4196}};
  for (const auto &c : cases) {
    model->clear_journal();
    EXPECT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(cam->shr, c.shr) << c.us;
    EXPECT_EQ(Sensor(4, 5), c.shutter) << c.us;
    EXPECT_EQ(Table(186, 2), (std::vector<uint32_t>{4, c.shutter & 0xFF, 5, c.shutter >> 8})) << c.us;
    EXPECT_EQ(model->fpga(54), 0);       // the USB controller drives the sensor
    EXPECT_EQ(Fpga(37, 2), 2u);          // lock frames
    EXPECT_EQ(model->fpga(36), 1);       // frame lock
    EXPECT_EQ(model->fpga(55), 2);       // frames ignored
    EXPECT_EQ(Fpga(22, 4), 8424u);
    EXPECT_EQ(Fpga(26, 4), 1280u);
  }
  EXPECT_EQ(model->sensor(2, 4), 0x64u);
  EXPECT_EQ(model->sensor(2, 5), 0x10u);

  // The same exposure again: the pause, the line and frame lengths, the DDR pulse, the release.
  model->clear_journal();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 1000), 0u);
  const std::vector<RegWrite> again = {sim::Fpga(26, 0), sim::Fpga(27, 0), sim::Fpga(28, 5), sim::Fpga(29, 0),
                                       sim::Fpga(22, 0), sim::Fpga(23, 0), sim::Fpga(24, 0x20), sim::Fpga(25, 0xE8),
                                       sim::Fpga(1, 1),  sim::Fpga(1, 0),  sim::Fpga(35, 1)};
  EXPECT_EQ(model->writes(), again);
}

// Catches a long exposure left on the short path: its sleep frames, lock frames, the SPI
// path handed to the FPGA, the amplifier control and a zero shutter; and the boundary
// between the paths at shutter line 4.
TEST_F(TavTest, LongExposureSleepsWithTheFpgaDrivingTheSensor) {
  Initialised();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 1000000), 0u);
  EXPECT_EQ(cam->sleepframes, 3u);
  EXPECT_EQ(Fpga(56, 2), 3u);  // sleep frames
  EXPECT_EQ(Fpga(37, 2), 4u);  // lock frames
  EXPECT_EQ(model->fpga(54), 1);
  EXPECT_EQ(model->fpga(8), 1);
  EXPECT_EQ(Sensor(4, 5), 0u);
  EXPECT_EQ(Table(186, 2), (std::vector<uint32_t>{4, 0, 5, 0}));
  EXPECT_EQ(model->fpga(35), 1);

  // Shutter line 5 is the last short one (shutter value 0), 4 the first long one.
  const double line_us = 1280 * cam->pllratio;
  ASSERT_EQ(cam->SetChipExposeTime(handle, (8424 - 5.5) * line_us), 0u);
  EXPECT_EQ(cam->shr, 5);
  EXPECT_EQ(model->fpga(54), 0);
  EXPECT_EQ(Fpga(37, 2), 2u);
  EXPECT_EQ(Sensor(4, 5), 0u);
  ASSERT_EQ(cam->SetChipExposeTime(handle, (8424 - 4.5) * line_us), 0u);
  EXPECT_EQ(cam->shr, 4);
  EXPECT_EQ(model->fpga(54), 1);
  EXPECT_EQ(Fpga(37, 2), 3u);  // sleep frames raised to 2, lock frames one more
}

// Catches a small region's rows, crop and frame length computed or sent wrongly, and a
// region whose unbinned extent leaves the sensor accepted (or wrapping in 32 bits).
TEST_F(TavTest, SmallRegionRowsAndFrameLength) {
  Initialised();
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 200, 100), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 300u);  // 100 + 28 + 116 = 244, raised to 300
  EXPECT_EQ(cam->vmax_ref, 632u);
  EXPECT_EQ(Fpga(45, 2), 300u);
  EXPECT_EQ(Fpga(47, 2), 761u);
  EXPECT_EQ(Sensor(16, 17), 20u);
  EXPECT_EQ(Sensor(18, 19), 300u);
  EXPECT_EQ(Table(190, 4), (std::vector<uint32_t>{16, 20, 17, 0, 18, 0x2C, 19, 1}));
  EXPECT_EQ(Fpga(22, 4), 632u);
  EXPECT_EQ(Fpga(50, 2), 616u);  // sleep start
  EXPECT_EQ(Fpga(52, 2), 8u);    // sleep end
  EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}),
            (std::vector<uint32_t>{10, 76, 200, 100}));
  EXPECT_EQ(cam->roichanged, 1u);

  // Binned 2 x 2 the region covers twice its size; one pixel beyond the sensor is refused.
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  model->clear_journal();
  LogCapture log;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3045, 100), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0xFFFFFFF0u, 0, 32, 8), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 1, 8, 2026), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivtavbase.cpp | SetChipResolution | invalid resolution parameters setting"));
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->chipoutputsizey, 300u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 3044, 2026), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 4196u);
}

// Catches a gain that passes the sensor's 12 bits, colour gains sent to the wrong FPGA
// registers, a depth other than 8 not taken as 16, and a refused binning that changes the
// bins or misses the area update.
TEST_F(TavTest, GainsDepthAndBinning) {
  Initialised();
  ASSERT_EQ(cam->SetChipGain(handle, 5000), 0u);
  EXPECT_EQ(Sensor(8, 9), 4095u);
  EXPECT_EQ(Table(162, 2), (std::vector<uint32_t>{8, 0xFF, 9, 0x0F}));
  EXPECT_EQ(cam->camgain, 5000);
  ASSERT_EQ(cam->SetChipOffset(handle, 40), 0u);
  EXPECT_EQ(Table(166, 2), (std::vector<uint32_t>{27, 40, 28, 0}));
  ASSERT_EQ(cam->SetChipWBRed(handle, 30), 0u);
  ASSERT_EQ(cam->SetChipWBGreen(handle, 40), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 50), 0u);
  EXPECT_EQ((std::vector<uint32_t>{model->fpga(18), model->fpga(19), model->fpga(20), model->fpga(21)}),
            (std::vector<uint32_t>{40, 50, 30, 40}));

  ASSERT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits, model->fpga(2)}),
            (std::vector<uint32_t>{16, 14, 1}));
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits, model->fpga(2)}),
            (std::vector<uint32_t>{8, 8, 0}));

  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ(cam->camxbin, 1u);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  uint32_t x = 0, y = 0, w = 0, h = 0;
  cam->GetOverScanArea(&x, &y, &w, &h);
  EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{4, 20, 18, 2000}));
  cam->GetEffectiveArea(&x, &y, &w, &h);
  EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{28, 14, 3012, 2012}));
}

// Catches the live line length without the traffic or the USB2 factor, traffic taken in
// single-frame mode, and live timing not sent at once.
TEST_F(TavTest, LiveLineLengthFollowsTrafficAndLink) {
  Initialised(1);
  EXPECT_EQ(cam->ccdimagew, 6024u);
  EXPECT_EQ(cam->camoffset, 0);
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 30.0), 0u);
  EXPECT_EQ(cam->hmax, 8960u);
  EXPECT_EQ(Fpga(26, 4), 8960u);
  cam->is_superspeed = 0;
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 30.0), 0u);
  EXPECT_EQ(Fpga(26, 4), 21760u);
  EXPECT_EQ(model->fpga(35), 1);

  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 30.0), 0u);
  EXPECT_EQ(cam->usbtraffic, 0);
  EXPECT_EQ(Fpga(26, 4), 1280u);
}

// Catches the settling sequence skipped after a region change or run again without one,
// its dummy exposures in the wrong order, the caller's timing not restored after them, and
// the manual amplifier not switched on at the start and off after the read.
TEST_F(TavSingle, SettlingOnlyAfterARegionChange) {
  Initialised();
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 32, 8), 0u);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 1000), 0u);
  model->clear_journal();
  ASSERT_EQ(Expose(1000), 0u);
  EXPECT_LT(model->position(sim::Fpga(49, 1)), model->position(sim::Fpga(38, 5)));
  // Lock frames: 0.1 s and 0.6 s dummies over 24.3 ms frames, then the exposure's own.
  EXPECT_EQ(FpgaValues(38), (std::vector<uint32_t>{5, 25, 2}));
  EXPECT_GT(model->position(0xBC), 0u);  // the memory count was polled
  EXPECT_EQ(cam->roichanged, 0u);
  EXPECT_EQ(cam->readoutstep, 1);
  EXPECT_EQ(model->fpga(35), 1);

  kavtest::Image got;
  ASSERT_EQ(got.Read(*cam, handle, true, 32 * 8 * 2), 0u);
  EXPECT_EQ(got, kavtest::Expected({10, 20, 32, 8}, 1, 16));
  EXPECT_EQ(model->fpga(49), 0);
  EXPECT_EQ(model->fpga(35), 0);  // idle until the next start
  EXPECT_EQ(cam->readoutstep, 5);

  model->clear_journal();
  ASSERT_EQ(Expose(1000), 0u);
  EXPECT_EQ(FpgaValues(38), std::vector<uint32_t>{});
  EXPECT_EQ(model->position(0xBC), sim::Usb3CameraModel::npos);
  EXPECT_EQ(model->fpga(49), 1);
  ASSERT_EQ(got.Read(*cam, handle, true, 32 * 8 * 2), 0u);
  EXPECT_EQ(got, kavtest::Expected({10, 20, 32, 8}, 1, 16));
}

// Catches a settling wait that never ends when the memory never fills (or ends as a
// success), and a failed start that forgets the region change or leaves the dummy timing.
TEST_F(TavSingle, SettlingThatNeverEndsIsBoundedAndRetried) {
  Initialised();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  model->set_fill_rate(0);
  model->clear_journal();
  LogCapture log;
  EXPECT_EQ(Expose(1000), KAVRIN_ERROR);
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    return l.find("KAVRINERROR") != std::string::npos && l.find("DDR count did not settle in time") != std::string::npos;
  }));
  EXPECT_EQ(cam->roichanged, 1u);
  // The exposure, the first dummy, then the exposure again.
  EXPECT_EQ(FpgaValues(38), (std::vector<uint32_t>{2, 5, 2}));
  EXPECT_EQ(model->fpga(49), 0);

  model->set_fill_rate(1 << 20);
  ASSERT_EQ(Expose(1000), 0u);
  EXPECT_EQ(cam->roichanged, 0u);
  kavtest::Image got;
  ASSERT_EQ(got.Read(*cam, handle, true, 16 * 16 * 2), 0u);
  EXPECT_EQ(got, kavtest::Expected({0, 0, 16, 16}, 1, 16));
}

// Catches an 8-bit frame swapped or read at 16 bits, and binning that is not the plain sum
// of neighbouring pixels of the unbinned cut.
TEST_F(TavSingle, EightBitFrameBinned) {
  Initialised();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 5, 6, 8, 4), 0u);
  ASSERT_EQ(Expose(500), 0u);
  std::vector<uint8_t> image(8 * 4);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  ASSERT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h, bpp, ch}), (std::vector<uint32_t>{8, 4, 8, 1}));
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 8; ++c) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j) sum += sim::Usb3Sample8(12 + 2 * r + i, 10 + 2 * c + j);
      EXPECT_EQ(image[r * 8 + c], std::min<uint32_t>(sum, 255)) << r << " " << c;
    }
}

// Catches a read-out that timed out answering 0 with a zeroed frame, and a parameter change
// that does not ask the API for the extra frame.
TEST_F(TavSingle, AReadOutThatTimesOutIsAnError) {
  Initialised();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  ASSERT_EQ(Expose(1000), 0u);
  model->set_fill_rate(0);
  std::vector<uint8_t> image(16 * 16 * 2, 0xCC);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  cam->isgainupdate = 1;
  LogCapture log;
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_EQ(cam->badframenum, 1);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivtavbase.cpp | GetSingleFrame | single frame read-out failed"));
  EXPECT_EQ(image, std::vector<uint8_t>(16 * 16 * 2, 0xCC));
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(model->fpga(49), 0);
}

// Catches the reader not started by the live start, a region change that does not restart
// it with the new chip output, and live frames cut at the single-frame place.
TEST_F(TavTest, LiveFramesFollowTheRegion) {
  Initialised(1);
  cam->InitRawRoiArray(0);
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(3 * 6088 * 544 * 2));  // three frames of the larger window
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 10, 32, 8), 0u);
  EXPECT_EQ(cam->roixstart, 154u);
  EXPECT_EQ(cam->roiystart, 104u);
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 1);
  EXPECT_EQ(model->fpga(49), 1);
  EXPECT_EQ(model->fpga(36), 0);  // no frame lock: the camera streams
  kavtest::Image got;
  ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false, 32 * 8 * 2); }), 0u);
  // The live image is the effective one: its origin is the margins' corner (56, 28); the
  // reader takes the stream's frames two pixels in, which the cut's start allows for.
  EXPECT_EQ(got, kavtest::Expected({156, 38, 32, 8}, 1, 16));

  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 400), 0u);
  ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false, 16 * 400 * 2); }), 0u);
  EXPECT_EQ(cam->oldchipoutputsizey, 544u);
  EXPECT_EQ(got, kavtest::Expected({56, 28, 16, 400}, 1, 16));

  ASSERT_EQ(cam->StopLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->flagquit, 1);
}

// Catches DDR queries that read the camera in single-frame mode or answer another field.
TEST_F(TavTest, DDRQueries) {
  Initialised();
  model->clear_journal();
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->GetDDR(handle), 1u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN3X3MODE), KAVRIN_ERROR);
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{0, 4095, 1}));
}

}  // namespace
