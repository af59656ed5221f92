// The GOS camera on the simulated GOS camera: start-up, timing, gains, region, the single
// frame out of the DDR memory with its settling sequence, and live frames.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cameras/gos/kavgosc.h"
#include "kavrin.h"
#include "sim/usb3/gos_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::LogCapture;
using sim::GosModel;
using sim::RegWrite;

constexpr uint8_t kUsb3 = 1;

uint32_t Fpga16(const GosModel &m, uint16_t first) { return uint32_t{m.fpga(first)} << 8 | m.fpga(first + 1); }
uint32_t Fpga32(const GosModel &m, uint16_t first) { return Fpga16(m, first) << 16 | Fpga16(m, first + 2); }
uint32_t Sensor16(const GosModel &m, uint32_t low) {
  return m.sensor(GosModel::kSensorTarget, low) | m.sensor(GosModel::kSensorTarget, low + 1) << 8;
}

class Gos : public kavtest::Usb3CameraTest<KAVGOSC, GosModel> {
 protected:
  Gos() { pid = GosModel::kProduct; }
  void SetUp() override {
    kavtest::Usb3CameraTest<KAVGOSC, GosModel>::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    cam->is_superspeed = kUsb3;
  }
  // The camera initialised in `mode` (0 single frame, 1 live), then the journal cleared.
  void Init(uint8_t mode = 0) {
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  // What the API does around the camera's exposure start.
  uint32_t Expose(double us) {
    cam->SetChipExposeTime(handle, us);
    cam->EXPcamtime = us / 1000;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    return cam->BeginSingleExposure(handle);
  }
  // The image a single frame (row offset 12) or a live frame (row 70, column 4) of the
  // region must give, binned bin x bin by sums, at `bits`.
  static kavtest::Image Want(kavtest::Region r, uint32_t bits, bool live = false, uint32_t bin = 1) {
    const uint32_t row0 = live ? 70 : 12, col0 = live ? 4 : 0;
    kavtest::Image img{r.w / bin, r.h / bin, bits, 1, {}};
    img.bytes.assign(size_t{img.width} * img.height * bits / 8, 0);
    for (uint32_t i = 0; i < img.height; ++i)
      for (uint32_t j = 0; j < img.width; ++j) {
        uint32_t sum = 0;
        for (uint32_t a = 0; a < bin; ++a)
          for (uint32_t b = 0; b < bin; ++b) {
            const uint32_t row = row0 + r.y + i * bin + a, col = col0 + r.x + j * bin + b;
            sum += bits == 8 ? GosModel::Sample8(row, col) : GosModel::Sample(row, col);
          }
        kavtest::PutSample(img.bytes, size_t{i} * img.width + j, std::min<uint32_t>(sum, bits == 8 ? 255 : 65535),
                           bits);
      }
    return img;
  }
};

// Catches a start-up burst out of order, a byte of it wrong, or bursts sent with the wrong
// request fields; and a sensor-write table left with the wrong entries after the set-up.
TEST_F(Gos, StartUpBurstsAndTheSensorWriteTable) {
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  const std::vector<std::vector<uint8_t>> bursts = {
      {2, 0x00, 0x04}, {2, 0x0C, 0x00, 0x22}, {2, 0x13, 0x50, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {2, 0x21, 0, 0}, {2, 0x2A, 0x05, 0x03}, {2, 0x2C, 0x30, 0x2B, 0xB2, 0x02, 0xB3, 0x02, 0xB4, 0x02},
      {2, 0x01, 0x02}, {2, 0x06, 0x01, 0x00}, {2, 0x0E, 0x0C, 0xA0, 0x00, 0x00, 0x0A},
      {2, 0x1F, 0x58, 0x02}, {2, 0x23, 0x07, 0x10, 0x40, 0x00, 0x06, 0x03, 0x54}, {2, 0x3E, 0x33},
      {2, 0x44, 0x6E, 0x32, 0x3E}, {2, 0x4F, 0x28}, {2, 0x51, 0x32, 0x00, 0x05, 0x30}, {2, 0x57, 0x02, 0x00},
      {2, 0x5A, 0, 0, 0}, {2, 0x67, 0, 0}, {2, 0x6A, 0}, {2, 0x6F, 0x48, 0x2A, 0x99, 0xA8}, {2, 0x76, 0x54},
      {2, 0x7B, 0x30}, {2, 0x8F, 0x05}, {2, 0x98, 0x7E}, {2, 0xA5, 0xE1, 0x65, 0xA0, 0x81}, {2, 0xAB, 0x40, 0x9C},
      {2, 0xAE, 0x16, 0x42, 0x40, 0x9C}, {2, 0xB8, 0x70, 0x70}, {2, 0xC0, 0x41}, {2, 0xC3, 0x55}, {2, 0xE4, 0x02},
      {2, 0xF8, 0x80}, {2, 0xF8, 0x00},
  };
  std::vector<std::vector<uint8_t>> sent;
  size_t first = sim::Usb3CameraModel::npos;
  const std::vector<sim::Usb3Request> journal = model->journal();
  for (size_t i = 0; i < journal.size(); ++i) {
    const sim::Usb3Request &r = journal[i];
    if (r.setup.request != 0xBA) continue;
    EXPECT_EQ(r.setup.value, 2);
    EXPECT_EQ(r.setup.index, 0);
    if (first == sim::Usb3CameraModel::npos) first = i;
    sent.push_back(r.data);
  }
  EXPECT_EQ(sent, bursts);
  // After the sensor reset, before the sensor is started (register 0 = 4, then 0).
  EXPECT_LT(model->position(sim::Fpga(0, 1)), first);
  EXPECT_NE(model->position(sim::Sensor(2, 0, 4), first + 1), sim::Usb3CameraModel::npos);

  // The table as the set-up leaves it: offset 0, colour gains 7 (red scaled to 119), the
  // shutter of 20 ms over the whole frame, the crop of 3396 rows, fill-ins between.
  using E = std::pair<uint16_t, uint16_t>;
  const std::array<E, 20> table = {E{0, 0}, {1, 2},  {1, 2},    {31, 0}, {32, 0},    {45, 119}, {1, 2},
                                   {47, 7}, {1, 2},  {51, 7},   {1, 2},  {49, 7},    {1, 2},    {6, 0x15},
                                   {7, 0x0B}, {8, 0}, {9, 0},   {10, 0x44}, {11, 0x0D}, {1, 2}};
  EXPECT_EQ(model->table(), table);
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->camx, cam->camy}),
            (std::vector<uint32_t>{5040, 3346, 5040, 3346}));
  EXPECT_EQ(cam->bitsreinit, 1u);
  EXPECT_EQ(cam->roichanged, 1u);
}

// Catches a wrong shutter line or frame length for a full-frame exposure, and a long
// exposure that does not hand the sensor to the FPGA with its sleep and lock frames.
TEST_F(Gos, FullFrameShutterShortAndLong) {
  Init();
  struct Case {
    double us;
    uint32_t shutter, sleep, lock, spi, ampv;
  } cases[] = {{20000, 2837, 1, 2, 0, 0}, {250000, 1, 2, 3, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.us);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(Sensor16(*model, 6), c.shutter);
    EXPECT_EQ(model->table()[13], (std::pair<uint16_t, uint16_t>{6, c.shutter & 0xFF}));
    EXPECT_EQ(Fpga16(*model, 56), c.sleep);
    EXPECT_EQ(Fpga16(*model, 37), c.lock);
    EXPECT_EQ(model->fpga(54), c.spi);
    EXPECT_EQ(model->fpga(8), c.ampv);
    EXPECT_EQ(Fpga32(*model, 22), 3496u);
    EXPECT_EQ(Fpga32(*model, 26), 1518u);
    EXPECT_EQ(model->fpga(36), 1);  // frame lock
    EXPECT_EQ(model->fpga(55), 2);  // frames ignored
    // Single frame sends the whole set every time and ends with sensor register 0 = 4.
    const std::vector<RegWrite> s = model->sensor_writes();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), sim::Sensor(2, 0, 4));
    EXPECT_EQ(model->fpga(35), 1);
  }
}

// Catches the short and long exposure paths split at the wrong shutter line: single frame
// keeps line 1 short, live hands line 1 to the FPGA.
TEST_F(Gos, ShortAndLongSplitByMode) {
  struct Case {
    uint8_t mode;
    double lines_short_of_frame;  // the exposure in lines is the frame length less this
    int32_t shr;
    uint16_t spi;
  } cases[] = {{0, 1.5, 1, 0}, {0, 0.5, 0, 1}, {1, 2.5, 2, 0}, {1, 1.5, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.shr);
    Init(c.mode);
    const double us = (cam->vmax_ref - c.lines_short_of_frame) * cam->hmax * cam->pllratio;
    ASSERT_EQ(cam->SetChipExposeTime(handle, us), 0u);
    EXPECT_EQ(model->fpga(54), c.spi);
    EXPECT_EQ(cam->shr, c.spi == 1 && c.mode == 1 ? 1 : c.shr);
    EXPECT_EQ(Sensor16(*model, 6), c.spi == 1 ? 1u : static_cast<uint32_t>(c.shr));
  }
}

// Catches a live line length that ignores the link or the traffic, and the live shutter's
// short path taken for a shutter line below 2.
TEST_F(Gos, LiveLineLengthFollowsLinkAndTraffic) {
  struct Case {
    uint8_t superspeed;
    uint32_t hmax;
  } cases[] = {{1, 1518 + 256 * 30}, {0, 6 * 1518 + 768 * 30}};
  for (const Case &c : cases) {
    cam->is_superspeed = c.superspeed;
    Init(1);
    ASSERT_EQ(cam->SetChipUSBTraffic(handle, 30), 0u);
    EXPECT_EQ(Fpga32(*model, 26), c.hmax);
    EXPECT_EQ(cam->usbtraffic, 30);
  }
  // A 100 ms exposure over a 3358-row live frame at 9198 clocks a line is short.
  cam->is_superspeed = 1;
  ASSERT_EQ(cam->SetChipExposeTime(handle, 100000), 0u);
  EXPECT_GE(cam->shr, 2);
  EXPECT_EQ(model->fpga(54), 0);
  // Single-frame mode runs at traffic 0 whatever is asked.
  Init(0);
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 30), 0u);
  EXPECT_EQ(cam->usbtraffic, 0);
  EXPECT_EQ(Fpga32(*model, 26), 1518u);
}

// Catches the slow pixel clock chosen in any case but live 16-bit output through the DDR.
TEST_F(Gos, DividerThreeOnlyForLiveSixteenBitWithDdr) {
  struct Case {
    uint8_t mode;
    uint32_t bits;
    double ddr;
    uint16_t divider;
  } cases[] = {{1, 16, 1, 3}, {1, 8, 1, 2}, {1, 16, 0, 2}, {0, 16, 1, 2}, {1, 12, 1, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.bits << " " << c.ddr);
    Init(c.mode);
    ASSERT_EQ(cam->SetChipBitsMode(handle, c.bits), 0u);
    ASSERT_EQ(cam->SetDDR(handle, c.ddr), 0u);
    EXPECT_EQ(model->fpga(11), c.divider);
    EXPECT_EQ(cam->pllratio, c.divider == 3 ? 0.030003000300030006 : 0.02);
    EXPECT_EQ(model->fpga(30), 1);  // the FPGA keeps buffering
  }
}

// Catches colour gains that wrap to their low byte (a high gain sent as a low one), a
// negative one sent as a huge one, and the table entries not following the sensor.
TEST_F(Gos, ColourGainsClampAtBothEnds) {
  Init();
  struct Case {
    uint32_t (KAVBASE::*set)(void *, double);
    double value;
    uint32_t red, green, blue;  // sensor 45, 47 (and 51), 49
  } cases[] = {
      {&KAVBASE::SetChipWBRed, 0, 0, 7, 7},     {&KAVBASE::SetChipWBRed, 15, 255, 7, 7},
      {&KAVBASE::SetChipWBRed, 20, 255, 7, 7},  {&KAVBASE::SetChipWBRed, -3, 0, 7, 7},
      {&KAVBASE::SetChipWBGreen, 15, 0, 15, 7}, {&KAVBASE::SetChipWBGreen, 300, 0, 255, 7},
      {&KAVBASE::SetChipWBBlue, 300, 0, 255, 255}, {&KAVBASE::SetChipGain, 7, 119, 7, 7},
      {&KAVBASE::SetChipGain, 0.5, 17, 1, 1},   {&KAVBASE::SetChipGain, 20, 255, 20, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(((*cam).*c.set)(handle, c.value), 0u);
    EXPECT_EQ(model->sensor(2, 45), c.red);
    EXPECT_EQ(model->sensor(2, 47), c.green);
    EXPECT_EQ(model->sensor(2, 51), c.green);
    EXPECT_EQ(model->sensor(2, 49), c.blue);
    const auto t = model->table();
    EXPECT_EQ(t[5].second, c.red);
    EXPECT_EQ(t[7].second, c.green);
    EXPECT_EQ(t[9].second, c.green);
    EXPECT_EQ(t[11].second, c.blue);
  }
  EXPECT_EQ(model->fpga(18), 1);  // single frame: digital gain 1
  EXPECT_EQ(cam->camgain, 20);
}

// Catches an offset sent above the cap (or a negative one sent huge) and the caller's value
// lost.
TEST_F(Gos, OffsetCappedAtHundred) {
  Init();
  ASSERT_EQ(cam->SetChipOffset(handle, 150), 0u);
  EXPECT_EQ(Sensor16(*model, 31), 100u);
  EXPECT_EQ(model->table()[3], (std::pair<uint16_t, uint16_t>{31, 100}));
  EXPECT_EQ(model->table()[4], (std::pair<uint16_t, uint16_t>{32, 0}));
  EXPECT_EQ(cam->camoffset, 150);
  ASSERT_EQ(cam->SetChipOffset(handle, -5), 0u);
  EXPECT_EQ(Sensor16(*model, 31), 0u);
}

// Catches the rows read for a short single-frame region not raised (or raised at the wrong
// bound), the frame length not following them, and a binned region that leaves the image
// accepted.
TEST_F(Gos, RegionRowsFrameLengthAndRefusal) {
  Init();
  struct Case {
    uint32_t rows;
    uint8_t overscan;
    uint32_t read, vmax;
  } cases[] = {{100, 0, 300, 400}, {149, 0, 300, 400}, {150, 0, 200, 300}, {100, 1, 220, 320}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    cam->overScanRemove = c.overscan;
    ASSERT_EQ(cam->SetChipResolution(handle, 16, 40, 64, c.rows), 0u);
    EXPECT_EQ(cam->chipoutputsizey, c.read);
    EXPECT_EQ(cam->vmax_ref, c.vmax);
    EXPECT_EQ(Fpga16(*model, 45), c.read);  // FPGA crop rows
    EXPECT_EQ(Fpga16(*model, 47), 632u);
    EXPECT_EQ(Sensor16(*model, 10), c.read);
    EXPECT_EQ(Sensor16(*model, 8), 40u);
    EXPECT_EQ(Fpga32(*model, 22), c.vmax);
    EXPECT_EQ(Fpga16(*model, 50), c.vmax - 12);  // sleep start
    EXPECT_EQ(cam->roiystart, c.overscan ? 70u : 12u);
    EXPECT_EQ(cam->roixstart, c.overscan ? 20u : 16u);
  }
  cam->overScanRemove = 0;
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->overScanStartX, 4974u / 2);
  model->clear_journal();
  LogCapture log;
  EXPECT_EQ(cam->SetChipResolution(handle, 2000, 0, 1000, 100), KAVRIN_ERROR);  // 6000 unbinned columns
  EXPECT_TRUE(model->journal().empty());
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivgosbase.cpp | SetChipResolution | invalid resolution parameters setting"));
}

// Catches raw register writes sent with the wrong fields or answering success for a failed
// transfer, and the DDR and version queries reading what they must not.
TEST_F(Gos, RawWritesAndQueries) {
  Init();
  ASSERT_EQ(cam->SetWriteCMOS(handle, 5, 0x12, 0x34), 0u);
  const std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].setup.request, 0xB8);
  EXPECT_EQ(j[0].setup.value, 2);
  EXPECT_EQ(j[0].setup.index, 0x12);
  EXPECT_EQ(j[0].data, std::vector<uint8_t>{0x34});
  ASSERT_EQ(cam->SetWriteFPGA(handle, 1, 20, 7), 0u);
  EXPECT_EQ(model->fpga(20), 7);
  model->answer({0x40, 0xB8, -1, 0x13}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetWriteCMOS(handle, 5, 0x13, 1), KAVRIN_ERROR);

  model->clear_journal();
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->GetDDR(handle), 1u);
  uint8_t version[4] = {9, 9, 9, 9};
  EXPECT_EQ(cam->GetFPGAVersion(handle, 1, version), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint8_t>(version, version + 4)), (std::vector<uint8_t>{0, 0, 0, 0}));
  for (uint16_t i = 0; i < 4; ++i) model->set_fpga_read(200 + i, {static_cast<uint8_t>(i + 1)});
  EXPECT_EQ(cam->GetFPGAVersion(handle, 0, version), 0u);
  EXPECT_EQ((std::vector<uint8_t>(version, version + 4)), (std::vector<uint8_t>{1, 2, 3, 4}));
}

class GosSingle : public Gos {
 protected:
  void SetUp() override {
    Gos::SetUp();
    cam->InitRawRoiArray(0);
    cam->timeOut = 1000;
  }
  static bool Settled(const LogCapture &log) {
    for (const std::string &l : log.lines())
      if (l.find("wait to ddr data stable") != std::string::npos) return true;
    return false;
  }
};

// Catches the first exposure after the initialisation losing an 8-bit choice made before it
// (or not setting the depth up again), the settling sequence skipped after the region
// change or run again without one, and an 8-bit frame cut from the wrong place.
TEST_F(GosSingle, FirstExposureAfterInitKeepsEightBitsAndSettlesOnce) {
  Init();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 4, 32, 8), 0u);
  model->clear_journal();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    LogCapture log;
    ASSERT_EQ(Expose(1000), 0u);
    EXPECT_EQ(Settled(log), i == 0);
    if (i == 0) {
      EXPECT_NE(model->position(sim::Fpga(2, 0)), sim::Usb3CameraModel::npos);  // depth set up again
    }
    EXPECT_EQ(cam->cambits, 8u);
    EXPECT_EQ(cam->bitsreinit, 0u);
    kavtest::Image got;
    ASSERT_EQ(got.Read(*cam, handle, true, 32 * 8), 0u);
    EXPECT_EQ(got, Want({8, 4, 32, 8}, 8));
  }
}

// Catches 14-bit samples delivered without their byte order put right, and a binned frame
// not made from the unbinned cut.
TEST_F(GosSingle, SixteenBitAndBinnedFrames) {
  Init();
  ASSERT_EQ(cam->SetChipResolution(handle, 24, 6, 40, 10), 0u);
  ASSERT_EQ(Expose(2000), 0u);
  kavtest::Image got;
  ASSERT_EQ(got.Read(*cam, handle, true, 40 * 10 * 2), 0u);
  EXPECT_EQ(got, Want({24, 6, 40, 10}, 16));

  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 5, 3, 10, 4), 0u);
  ASSERT_EQ(Expose(2000), 0u);
  ASSERT_EQ(got.Read(*cam, handle, true, 10 * 4 * 2), 0u);
  EXPECT_EQ(got, Want({10, 6, 20, 8}, 16, false, 2));
}

// Catches a settling wait that holds the exposure start for good when the memory never
// fills, and a failed settling that is not tried again at the next start.
TEST_F(GosSingle, SettlingWaitIsBounded) {
  Init();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  model->set_fill_rate(0);
  cam->timeOut = 500;
  LogCapture log;
  EXPECT_EQ(Expose(1000), KAVRIN_ERROR);
  EXPECT_EQ(cam->roichanged, 1u);
  bool logged = false;
  for (const std::string &l : log.lines()) logged |= l.find("DDR count did not settle in time") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Catches a region that no longer fits the chip output read out anyway (or refused without
// its text), and a read-out cut short answering 0 with a partial frame.
TEST_F(GosSingle, InvalidRegionAndShortReadAreRefused) {
  Init();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  ASSERT_EQ(Expose(1000), 0u);
  cam->roiysize = cam->chipoutputsizey;  // with roiystart 12 it passes the output's end
  model->clear_reads();
  std::vector<uint8_t> image(16 * 16 * 2, 0xCC);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  {
    LogCapture log;
    EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
    EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivgosbase.cpp | GetSingleFrame | invalid roi parameters setting"));
  }
  EXPECT_TRUE(model->reads().empty());

  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  ASSERT_EQ(Expose(1000), 0u);
  model->set_fill_rate(0);  // the exposure never reaches the memory
  cam->timeOut = 100;
  LogCapture log;
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivgosbase.cpp | GetSingleFrame | single frame read-out failed"));
  EXPECT_EQ(image, std::vector<uint8_t>(16 * 16 * 2, 0xCC));
}

}  // namespace
