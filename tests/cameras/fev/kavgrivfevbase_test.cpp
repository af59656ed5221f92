// The FEV sensor's camera class in front of its simulated camera: the exposure's line
// timing, the sensor window, bit depth, gain and offset, the GPS timing requests, raw
// register access and what each type code offers.
#include "cameras/fev/kavgrivfevbase.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <tuple>
#include <vector>

#include "cameras/fev/kavfev_models.h"
#include "sim/usb3/fev_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
// One OUT request as the camera took it: request, wValue, wIndex, data.
using Sent = std::tuple<uint8_t, uint16_t, uint16_t, Bytes>;

class FevTest : public kavtest::Usb3CameraTest<KAVFEVC, sim::FevCameraModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    cam->camtype = 4005;
  }

  std::vector<Sent> Journal() const {
    std::vector<Sent> out;
    for (const sim::Usb3Request &r : model->journal())
      out.emplace_back(r.setup.request, r.setup.value, r.setup.index, r.data);
    return out;
  }
  uint32_t Sensor(uint16_t page, uint32_t low, int bytes) const {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | model->sensor(page, low + i);
    return v;
  }
  KAVGRIVFEVBASE::Timing SentTiming() const {
    return {Sensor(2, 0x1A, 2), Sensor(2, 0x17, 3), Sensor(2, 0x9A, 3)};
  }
  // The whole chip at 1 x 1 in single-frame mode, at `bits`, on a USB3 or USB2 link.
  void FullChip(bool usb3, uint32_t bits) {
    cam->is_superspeed = usb3 ? 1 : 0;
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1200), 0u);
    ASSERT_EQ(cam->SetChipBitsMode(handle, bits), 0u);
    model->clear_journal();
  }
};

// Catches a line timing off by a traffic factor, link or depth, a short exposure that
// does not raise SHS to its floor, a long one that does not lengthen the frame, and a
// frame beyond 20 bits that is not spread over longer lines (or whose lines pass 16 bits).
TEST_F(FevTest, ExposureBecomesLineTiming) {
  struct Case {
    bool usb3;
    uint32_t bits;
    double traffic, exposure_us;
    KAVGRIVFEVBASE::Timing want;
  } cases[] = {
      {true, 16, 50, 20000, {4781, 1249, 935}},
      {true, 16, 50, 1, {4781, 1249, 1248}},
      {true, 16, 50, 79000, {4781, 1249, 10}},
      {true, 16, 50, 80000, {4781, 1264, 10}},
      {true, 16, 50, 1e6, {4781, 15697, 10}},
      {true, 16, 50, 3600e6, {65535, 1048575, 10}},
      {true, 16, 0, 11e6, {924, 1048575, 155717}},  // the stretched line below its floor
      {true, 8, 50, 20000, {4448, 1249, 911}},
      {false, 16, 50, 20000, {19296, 1249, 1171}},
  };
  for (const Case &c : cases) {
    FullChip(c.usb3, c.bits);
    cam->usbtraffic = c.traffic;
    EXPECT_EQ(cam->SetChipExposeTime(handle, c.exposure_us), 0u);
    const KAVGRIVFEVBASE::Timing got = SentTiming();
    EXPECT_EQ(std::vector<uint32_t>({got.hmax, got.vmax, got.shs}),
              std::vector<uint32_t>({c.want.hmax, c.want.vmax, c.want.shs}))
        << c.exposure_us << " us, " << c.bits << " bits, usb3 " << c.usb3;
  }
}

// Catches timing writes outside the stopped frame output, a wrong register order or byte
// split, and an amplifier-glow switch or window that does not follow the frame length.
TEST_F(FevTest, ExposureRequestsInOrder) {
  FullChip(true, 16);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  EXPECT_EQ(Journal(), (std::vector<Sent>{{0xD0, 0, 0, {0}},
                                          {0xC8, 0, 0, {1}},
                                          {0xF1, 0, 0, {0}},
                                          {0xF1, 0, 0, {0}},
                                          {0xB8, 2, 0x17, {0xE1}},
                                          {0xB8, 2, 0x18, {0x04}},
                                          {0xB8, 2, 0x19, {0x00}},
                                          {0xB8, 2, 0x1A, {0xAD}},
                                          {0xB8, 2, 0x1B, {0x12}},
                                          {0xB8, 2, 0x9A, {0xA7}},
                                          {0xB8, 2, 0x9B, {0x03}},
                                          {0xB8, 2, 0x9C, {0x00}},
                                          {0xD0, 0, 0, {1}}}));

  // A long frame opens the glow window (start vmax - 1024, end 4096); the switch follows
  // the setting: on for 0 and 1, off for 2.
  for (double ampv : {0.0, 1.0, 2.0}) {
    cam->camampv = ampv;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, 1e6), 0u);
    const std::vector<Sent> j = Journal();
    ASSERT_GE(j.size(), 5u);
    EXPECT_EQ(j[2], Sent(0xF1, 0, 0, {ampv == 1.0 ? uint8_t{1} : uint8_t{0}})) << ampv;
    EXPECT_EQ(j[3], Sent(0xF0, 0, 0, {0x39, 0x51, 0, 0, 0x10, 0, 0, 0})) << ampv;
    EXPECT_EQ(j[4], Sent(0xF1, 0, 0, {ampv == 2.0 ? uint8_t{0} : uint8_t{1}})) << ampv;
  }

  // A timing write the camera refused is not reported as set.
  model->answer({0x40, 0xB8, 2, 0x9A}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetChipExposeTime(handle, 20000), KAVRIN_ERROR);
}

// Catches a window or chip output that does not follow the stream mode and binning, start
// or size not rounded to the sensor's steps, header lines not skipped, a region below the
// chip output's rows that is read past it, and regions past the sensor (or wrapping
// around it) that are taken.
TEST_F(FevTest, RegionsProgramTheSensorWindow) {
  struct Case {
    uint8_t mode;
    uint32_t bin, x, y, w, h;
    uint32_t window[4], output[2], roi[4], cam[2];
  } cases[] = {
      {1, 1, 3, 5, 100, 50, {8, 8, 120, 56}, {120, 67}, {0, 11, 100, 50}, {104, 56}},
      {0, 2, 10, 20, 640, 480, {0, 0, 1936, 1200}, {1936, 1211}, {20, 51, 1280, 960}, {640, 480}},
      {0, 1, 0, 0, 1920, 1227, {0, 0, 1936, 1200}, {1936, 1211}, {0, 0, 1920, 1211}, {1920, 1232}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(cam->SetStreamMode(handle, c.mode), 0u);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u) << c.x << " " << c.w;
    EXPECT_EQ(model->sensor(3, 0x1B), 3u);
    EXPECT_EQ(std::vector<uint32_t>({Sensor(3, 0x1C, 2), Sensor(3, 0x1E, 2), Sensor(3, 0x20, 2), Sensor(3, 0x22, 2)}),
              std::vector<uint32_t>(std::begin(c.window), std::end(c.window)));
    EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputsizex, cam->chipoutputsizey}),
              std::vector<uint32_t>(std::begin(c.output), std::end(c.output)));
    EXPECT_EQ(std::vector<uint32_t>({cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}),
              std::vector<uint32_t>(std::begin(c.roi), std::end(c.roi)));
    EXPECT_EQ(std::vector<uint32_t>({cam->camx, cam->camy}), std::vector<uint32_t>(std::begin(c.cam), std::end(c.cam)));
    EXPECT_EQ(cam->vmax_ref, c.output[1] + 38);
  }

  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), 0u);
  model->clear_journal();
  const uint32_t refused[][4] = {{0, 0, 1920, 1228}, {17, 0, 1920, 100}, {0xFFFFFFF0u, 0, 32, 10}, {0, 8, 16, 0xFFFFFFFCu}};
  for (const auto &r : refused) {
    PutLastErrorInfo("");
    EXPECT_EQ(cam->SetChipResolution(handle, r[0], r[1], r[2], r[3]), KAVRIN_ERROR) << r[0] << " " << r[2];
    EXPECT_NE(std::string(GetLastErrorInfo()), "");
  }
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->lastxsize, 1920u);  // the last region taken stays
}

// Catches a bit-mode pair or request that does not follow the depth, a line length that
// keeps the old depth's reference, and a depth change after a stop that shrinks the window
// to the forgotten last region.
TEST_F(FevTest, BitDepthSwitchesSensorAndLineLength) {
  cam->is_superspeed = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1200), 0u);
  ASSERT_EQ(cam->StopLiveExposure(handle), 0u);  // forgets the last region
  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  std::vector<Sent> j = Journal();
  ASSERT_GE(j.size(), 3u);
  EXPECT_EQ(std::vector<Sent>(j.begin(), j.begin() + 3),
            (std::vector<Sent>{{0xB8, 2, 0x95, {4}}, {0xB8, 2, 0x94, {0x0C}}, {0xD1, 0, 0, {0}}}));
  EXPECT_EQ(std::vector<uint32_t>({cam->cambits, cam->chipoutputbits, cam->hmax_ref, cam->camx, cam->chipoutputsizey}),
            std::vector<uint32_t>({8, 8, 448, 1920, 1211}));
  EXPECT_EQ(model->frame_bits(), 8u);

  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  j = Journal();
  ASSERT_GE(j.size(), 3u);
  EXPECT_EQ(std::vector<Sent>(j.begin(), j.begin() + 3),
            (std::vector<Sent>{{0xB8, 2, 0x95, {0}}, {0xB8, 2, 0x94, {0x10}}, {0xD1, 0, 0, {1}}}));
  EXPECT_EQ(std::vector<uint32_t>({cam->cambits, cam->chipoutputbits, cam->hmax_ref}),
            std::vector<uint32_t>({16, 12, 781}));
  EXPECT_EQ(cam->outputdataactualbits, 12.0);

  ASSERT_EQ(cam->SetChipBitsMode(handle, 12), 0u);  // not a depth of this camera: 8 bits
  EXPECT_EQ(cam->cambits, 8u);
  model->answer({0x40, 0xD1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetChipBitsMode(handle, 16), KAVRIN_ERROR);
}

// Catches gain or black-level bytes split the wrong way, and caller values outside the
// announced ranges reaching the 16-bit registers (a negative gain as 0xFFFF).
TEST_F(FevTest, GainAndOffsetAreClampedRegisterValues) {
  struct Case {
    double value;
    uint32_t sent;
  } gains[] = {{300.7, 300}, {-5, 0}, {1000, 480}}, offsets[] = {{511, 511}, {-1, 0}, {70000, 511}};
  for (const Case &c : gains) {
    EXPECT_EQ(cam->SetChipGain(handle, c.value), 0u);
    EXPECT_EQ(Sensor(4, 0x04, 2), c.sent) << c.value;
    EXPECT_EQ(cam->camgain, double(c.sent));
  }
  for (const Case &c : offsets) {
    EXPECT_EQ(cam->SetChipOffset(handle, c.value), 0u);
    EXPECT_EQ(Sensor(4, 0x58, 2), c.sent) << c.value;
  }
  model->answer({0x40, 0xB8, 4, 0x05}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetChipGain(handle, 20), KAVRIN_ERROR);
}

// Catches GPS requests with a wrong request, field, width or byte order, calibration modes
// of the two positions exchanged, and a slave set-up whose failed request answers success.
TEST_F(FevTest, GpsTimingRequestsByteExact) {
  EXPECT_EQ(cam->SetGPSMasterSlave(handle, 3), 0u);
  EXPECT_EQ(cam->gpsslavemode, 1);
  EXPECT_EQ(cam->SetGPSMasterSlave(handle, 0), 0u);
  EXPECT_EQ(cam->gpsslavemode, 0);
  EXPECT_EQ(cam->SetGPSLedCalMode(handle, 2), 0u);
  cam->SetGPSLedCal(handle, 0x01020304, 7);
  EXPECT_EQ(cam->SetGPSSlaveModeParameter(handle, 1, 2, 3, 4, 5), 0u);
  EXPECT_EQ(cam->SetGPSVCOXFreq(handle, 4387), 0u);
  EXPECT_EQ(cam->SetGPSVCOXFreq(handle, 291), 0u);
  EXPECT_EQ(Journal(), (std::vector<Sent>{
                           {0xD8, 3, 0, {0}},
                           {0xD8, 0, 0, {0}},
                           {0xD9, 2, 0, {0}},
                           {0xDA, 7, 0, {0, 0, 0, 0, 1, 2, 3, 4}},
                           {0xDC, 0, 0, {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4}},
                           {0xDB, 0, 0, {0, 0, 0, 0x64, 0, 0, 0, 5}},
                           {0xDD, 0, 0, {0x01, 0x23}},
                           {0xDD, 0, 0, {0x01, 0x23}},
                       }));

  struct Pos {
    bool b;
    uint8_t is_slave;
    std::vector<Sent> want;
  } positions[] = {
      {false, 0, {{0xD9, 2, 0, {0}}, {0xDA, 9, 0, {0, 0, 0, 0, 0, 0, 0, 100}}}},
      {false, 1, {{0xD9, 1, 0, {0}}, {0xDA, 9, 0, {0, 0, 0, 0, 0, 0, 0, 100}}}},
      {true, 0, {{0xD9, 1, 0, {0}}, {0xDA, 9, 0, {0, 0, 0, 0, 0, 0, 0, 100}}}},
      {true, 1, {{0xD9, 2, 0, {0}}, {0xDA, 9, 0, {0, 0, 0, 0, 0, 0, 0, 100}}}},
      {false, 2, {}},
      {true, 5, {}},
  };
  for (const Pos &p : positions) {
    model->clear_journal();
    if (p.b)
      cam->SetGPSPOSB(handle, p.is_slave, 100, 9);
    else
      cam->SetGPSPOSA(handle, p.is_slave, 100, 9);
    EXPECT_EQ(Journal(), p.want) << p.b << " " << int(p.is_slave);
  }

  model->answer({0x40, 0xDB}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetGPSSlaveModeParameter(handle, 1, 2, 3, 4, 5), KAVRIN_ERROR);
  model->answer({0x40, 0xDD}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetGPSVCOXFreq(handle, 1), KAVRIN_ERROR);
}

// Catches a capability that does not follow the type code (colour, cooler, wheel, GPS,
// automatic white balance), a Bayer code on a monochrome type, and ranges that differ
// from the ones announced.
TEST_F(FevTest, CapabilitiesFollowTheTypeCode) {
  const CONTROL_ID ids[] = {CONTROL_GAIN, CAM_16BITS,  CAM_COLOR,   CAM_IS_COLOR, CONTROL_WBR,
                            CONTROL_COOLER, CAM_GPS, CONTROL_CFWSLOTSNUM, CONTROL_AUTOWHITEBALANCE, CONTROL_SPEED};
  constexpr uint32_t E = KAVRIN_ERROR;
  const struct {
    uint32_t type;
    std::vector<uint32_t> answers;
  } types[] = {
      {4001, {0, 0, E, E, E, E, E, E, E, E}},
      {4002, {0, 0, 4, 0, 0, E, E, E, 0, E}},
      {4004, {0, 0, E, E, E, 0, 0, 0, E, E}},
      {4005, {0, 0, 4, 0, 0, 0, 0, 0, E, E}},
  };
  for (const auto &t : types) {
    cam->camtype = t.type;
    std::vector<uint32_t> got;
    for (CONTROL_ID id : ids) got.push_back(cam->IsChipHasFunction(id));
    EXPECT_EQ(got, t.answers) << t.type;
  }

  const struct {
    CONTROL_ID id;
    double min, max, step;
  } ranges[] = {{CONTROL_GAIN, 0, 480, 1},       {CONTROL_OFFSET, 0, 511, 1},         {CONTROL_WBB, 1, 255, 1},
                {CONTROL_USBTRAFFIC, 0, 200, 1}, {CONTROL_EXPOSURE, 1, 3600000000.0, 1}, {CONTROL_COOLER, -50, 50, 0.5},
                {CONTROL_AMPV, 0, 2, 1},         {CONTROL_CFWSLOTSNUM, 0, 9, 1},      {CONTROL_AUTOWHITEBALANCE, 0, 1, 1}};
  for (const auto &r : ranges) {
    double lo = 0, hi = 0, step = 0;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(r.id, &lo, &hi, &step), 0u) << r.id;
    EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({r.min, r.max, r.step})) << r.id;
  }
  double lo = -7, hi = -7, step = -7;
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &lo, &hi, &step), KAVRIN_ERROR);
  EXPECT_EQ(lo, -7);
}

// Catches raw sensor writes with the register split wrongly, FPGA writes sent to the wrong
// register set or for an FPGA that does not exist, and a version whose failed read passes
// as a version.
TEST_F(FevTest, RawRegisterAccess) {
  EXPECT_EQ(cam->SetWriteCMOS(handle, 9, 0x3A12, 0x1234), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 35, 1), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 36, 2), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 37, 3), KAVRIN_ERROR);
  EXPECT_EQ(Journal(), (std::vector<Sent>{{0xB8, 0x3A, 0x3A12, {0x34}}, {0xB9, 1, 35, {0}}, {0xBD, 2, 36, {0}}}));

  for (uint16_t r = 200; r < 204; ++r) model->set_fpga_read(r, {static_cast<uint8_t>(r - 190)});
  uint8_t version[4] = {};
  EXPECT_EQ(cam->GetFPGAVersion(handle, 0, version), 0u);
  EXPECT_EQ(Bytes(version, version + 4), (Bytes{10, 11, 12, 13}));
  EXPECT_EQ(cam->GetFPGAVersion(handle, 1, version), KAVRIN_ERROR);
  EXPECT_EQ(Bytes(version, version + 4), (Bytes{0, 0, 0, 0}));
  model->answer({0xC0, 0xBC, 0, 202}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->GetFPGAVersion(handle, 0, version), KAVRIN_ERROR);
  EXPECT_EQ(Bytes(version, version + 4), (Bytes{0, 0, 0, 0}));

  model->answer({0x40, 0xB8}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x3001, 1), KAVRIN_ERROR);
}

// Catches a trace line under another token than the family's own (the row's).
TEST_F(FevTest, TraceLinesCarryTheClassToken) {
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetFocusSetting(handle, 5, 6), 0u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVFEVBASE.CPP|SetStreamMode|SetStreamMode 1"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVFEVBASE.CPP|SetFocusSetting|SetFocusSetting focusCenterX=5 focusCenterY=6"));
}

}  // namespace
