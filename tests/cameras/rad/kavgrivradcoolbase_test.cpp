// The cooled DDR cameras on the RAD sensor, on the simulated RAD camera: the sensor window
// for a small region, the gain table, the offset, the FPGA timing of an exposure, the flush
// frame before every single exposure and the single frame out of the frame memory.
#include "cameras/rad/kavgrivradcoolbase.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "api/kavslotaccess.h"
#include "kavrin.h"
#include "sim/usb3/rad_model.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;
using sim::Fpga;
using sim::Sensor;
using Writes = std::vector<sim::RegWrite>;

class RadCool : public kavtest::Usb3CameraTest<KAVRADC, sim::RadCameraModel> {
 protected:
  RadCool() { pid = 0xC179; }
  void SetUp() override {
    Usb3CameraTest::SetUp();
    cam->camtype = 4011;
    cam->is_superspeed = 1;  // what the scan finds for a super-speed link
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 20));
    cam->InitRawRoiArray(0);
    ASSERT_GT(cam->rawarray_mem_len, 0u);
    model->clear_journal();
  }

  // The sensor registers written, in order.
  Writes SensorWrites() const {
    Writes out;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == sim::Space::Sensor) out.push_back(w);
    return out;
  }
  // The last value written to FPGA register `reg`.
  uint32_t LastFpga(uint32_t reg) const {
    uint32_t v = 0xFFFF;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == sim::Space::Fpga && w.reg == reg) v = w.value;
    return v;
  }
};

// The window registers of a window x, width, y, height, in the order they are sent.
Writes WindowWrites(uint32_t x, uint32_t w, uint32_t y, uint32_t h) {
  return {Sensor(0, 0x300E, 0),         Sensor(0, 0x300F, 0),          Sensor(0, 0x31A5, 1),
          Sensor(0, 0x31A4, 1),         Sensor(0, 0x31A0, y & 0xFF),   Sensor(0, 0x31A1, y >> 8),
          Sensor(0, 0x31A2, h & 0xFF),  Sensor(0, 0x31A3, h >> 8),     Sensor(0, 0x319C, x & 0xFF),
          Sensor(0, 0x319D, x >> 8),    Sensor(0, 0x319E, w & 0xFF),   Sensor(0, 0x319F, w >> 8)};
}

// Catches a live window that is not the region rounded to 8 with its margins, a single-frame
// window that is not the whole sensor, region offsets that miss the 16 leading rows, a frame
// length base off the output, a region outside the sensor that is taken, and a repeated
// region that is not sent again.
TEST_F(RadCool, WindowsForASmallRegion) {
  struct Case {
    uint8_t mode;
    Writes window;
    uint32_t outx, outy, roix, roiy, vmax_ref;
  } cases[] = {{1, WindowWrites(8, 144, 8, 136), 144, 151, 0, 16, 167},
               {0, WindowWrites(0, 3096, 0, 2080), 3096, 2095, 1, 17, 2111}};
  for (const Case &c : cases) {
    cam->streammode = c.mode;
    for (int pass = 0; pass < 2; ++pass) {
      model->clear_journal();
      ASSERT_EQ(cam->SetChipResolution(handle, 1, 1, 100, 100), 0u);
      EXPECT_EQ(SensorWrites(), c.window) << int(c.mode) << " pass " << pass;
    }
    EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart,
                                     cam->roixsize, cam->roiysize, cam->vmax_ref}),
              std::vector<uint32_t>({c.outx, c.outy, c.roix, c.roiy, 100, 100, c.vmax_ref}))
        << int(c.mode);
    EXPECT_EQ(model->frame_width(), c.outx);
    EXPECT_EQ(model->frame_height(), c.outy);
  }

  model->clear_journal();
  cam->camxbin = cam->camybin = 2;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3056, 2048), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0xFFFFFFF0u, 0, 0x20, 8), KAVRIN_ERROR);  // no wrap
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->lastxsize, 100u);
}

// Catches a gain table off at its knees (3/4 normal, 48 low power), gain bit 8 not in its own
// register, the mode register left out, and gains outside 0..51 read past the table.
TEST_F(RadCool, GainsThroughTheTable) {
  struct Case {
    uint8_t lp;
    double gain;
    uint32_t mode, low, high;
  } cases[] = {{0, 0, 30, 0, 0},      {0, 3, 30, 0, 0},    {0, 4, 30, 10, 0},     {0, 51, 30, 0xE0, 1},
               {0, 400, 30, 0xE0, 1}, {0, -7, 30, 0, 0},   {1, 3, 0, 30, 0},      {1, 47, 0, 0xD6, 1},
               {1, 51, 0, 0xE0, 1}};
  for (const Case &c : cases) {
    cam->lpmode = c.lp;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    const Writes s = SensorWrites();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(Writes(s.end() - 3, s.end()),
              (Writes{Sensor(0, 0x301B, c.mode), Sensor(0, 0x301F, c.low), Sensor(0, 0x3020, c.high)}))
        << int(c.lp) << " " << c.gain;
  }
}

// Catches an offset scaled in 16-bit mode on this class, a byte order slip, and an offset
// beyond the announced range that reaches the registers.
TEST_F(RadCool, OffsetInBothDepths) {
  for (uint32_t bits : {8u, 16u}) {
    cam->cambits = bits;
    for (const auto &[offset, low, high] : {std::tuple{1023.0, 0xFF, 0x03}, std::tuple{5000.0, 0xFF, 0x03},
                                            std::tuple{258.0, 0x02, 0x01}}) {
      model->clear_journal();
      ASSERT_EQ(cam->SetChipOffset(handle, offset), 0u);
      EXPECT_EQ(model->sensor(0, 0x3015), uint32_t(low)) << bits << " " << offset;
      EXPECT_EQ(model->sensor(0, 0x3016), uint32_t(high)) << bits << " " << offset;
    }
  }
}

// Catches a shutter line that takes the long path one line early or late, a long frame
// that does not hold the exposure, amplifier-glow positions off the frame, and live frame
// locks on the wrong side of 8000 lines.
TEST_F(RadCool, ExposureToFpgaTiming) {
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 3056, 2048), 0u);  // vmax_ref 2111
  const double line_us = 0.04 * 5008;                                 // 16 bits, USB3, traffic 50
  struct Case {
    double lines;
    uint32_t vmax, shs;
    bool ampv;
  } cases[] = {{2100.5, 2111, 10, false},  // SHS 10: the shortest frame
               {2101.5, 2111, 10, false},  // SHS 9: the frame grows to 10 + 2101 lines, not below the base
               {100.0, 2111, 2011, false},
               {4992.5, 5002, 10, true}};
  for (const Case &c : cases) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.lines * line_us), 0u);
    EXPECT_EQ(cam->hmax, 5008u);
    EXPECT_EQ(cam->vmax, c.vmax) << c.lines;
    EXPECT_EQ(cam->shs, int32_t(c.shs)) << c.lines;
    EXPECT_EQ(model->sensor(0, 0x3034) | model->sensor(0, 0x3035) << 8 | model->sensor(0, 0x3036) << 16, c.shs);
    EXPECT_EQ(LastFpga(11), 2u);
    EXPECT_EQ(LastFpga(8), c.ampv ? 1u : 0u) << c.lines;
    if (c.ampv) {  // start 2111 (0x083F), end vmax - 10 (0x1380): high halves 0
      EXPECT_EQ(std::vector<uint32_t>({LastFpga(14), LastFpga(15), LastFpga(9), LastFpga(10), LastFpga(12)}),
                std::vector<uint32_t>({0x08, 0x3F, 0x13, 0x80, 0}));
    }
    EXPECT_EQ(LastFpga(35), 0xFFFFu) << "single-frame timing waits for the exposure start";
  }

  // Live: the FPGA gets the timing at once, with 3 frames to lock up to 8000 lines.
  cam->streammode = 1;
  cam->cambits = 8;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 64), 0u);
  EXPECT_EQ(cam->hmax_ref, 504u);
  const double live_line_us = 0.02 * (504 + 4000);
  for (const auto &[lines, vmax, lock] : {std::tuple{7990.5, 8000u, 3u}, std::tuple{7991.5, 8001u, 2u}}) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, lines * live_line_us), 0u);
    EXPECT_EQ(cam->vmax, vmax);
    EXPECT_EQ(LastFpga(38), lock) << vmax;
    EXPECT_EQ(LastFpga(11), 1u);
    const std::vector<sim::Usb3Request> j = model->journal();
    const size_t on = model->position(Fpga(1, 1)), off = model->position(Fpga(1, 0));
    ASSERT_NE(off, sim::Usb3CameraModel::npos);
    EXPECT_GE(j[off].at_us - j[on].at_us, 10'000u);
    EXPECT_LT(model->position(Fpga(35, 0)), on);
    EXPECT_GT(model->position(Fpga(35, 1)), off);
  }
}

// Catches a single exposure without its flush frame, a flush frame that is not 10 ms or not
// read out, a flush frame read through the image path (with demosaic on at 16 bits it wrote
// beyond the raw buffer), and a frame whose region misses the 16 leading rows.
TEST_F(RadCool, FlushFrameBeforeEverySingleExposure) {
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 4, 16, 8), 0u);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 60000), 0u);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 50000), 0u);
  const uint32_t requested_vmax = cam->vmax, requested_shs = static_cast<uint32_t>(cam->shs);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 10000), 0u);
  const sim::RadCameraModel::Exposure flush{cam->vmax, cam->hmax, static_cast<uint32_t>(cam->shs)};
  ASSERT_EQ(cam->SetChipExposeTime(handle, 50000), 0u);
  const sim::RadCameraModel::Exposure real{requested_vmax, cam->hmax, requested_shs};
  ASSERT_NE(flush, real);

  for (uint8_t demosaic : {0, 1}) {
    cam->debayeronoff = demosaic;
    model->clear_reads();
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
    Image img;
    ASSERT_EQ(img.ReadApi(handle, true, 16 * 8 * 2 * 3), 0u) << int(demosaic);
    EXPECT_EQ(img, demosaic ? kavtest::ExpectedDemosaic({8, 20, 16, 8}, 1) : kavtest::Expected({8, 20, 16, 8}, 1, 16));
    // Two read-outs of the memory: the flush frame's and the exposure's.
    size_t bytes = 0;
    for (const auto &r : model->reads()) bytes += r.got;
    EXPECT_GE(bytes, size_t{2} * 2 * 3096 * 2095 * 2) << int(demosaic);
    EXPECT_EQ(cam->camampv, 1.0);
    EXPECT_EQ(cam->skipshortframe, 1);
    EXPECT_EQ(cam->camtime, 50000.0);
  }
  EXPECT_EQ(model->exposures(), (std::vector<sim::RadCameraModel::Exposure>{flush, real, flush, real}));
}

// Catches a single read-out that times out and answers success with a blank frame, and an
// exposure start that goes on after its flush frame could not be read.
TEST_F(RadCool, FailedReadOutsAreErrors) {
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 32, 32), 0u);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 2000), 0u);
  model->set_fill_rate(0);  // the camera never writes its memory
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_ERROR);
  EXPECT_EQ(model->exposures().size(), 1u);  // the flush frame only

  model->set_fill_rate(1 << 20);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  model->set_fill_rate(0);  // the exposure never reaches the memory
  Image img;
  EXPECT_EQ(img.ReadApi(handle, true, 32 * 32 * 2), KAVRIN_ERROR);
  EXPECT_NE(std::string(GetKAVRINLastError()), "");
}

// Catches capability answers that ignore the type code, ranges off the camera's, and a chip
// size given in micrometres.
TEST_F(RadCool, IdentityAndTables) {
  struct Case {
    uint32_t type;
    bool colour, ddr_buffer;
  } cases[] = {{4010, false, true}, {4011, true, true}, {4049, false, false}};
  for (const Case &c : cases) {
    cam->camtype = c.type;
    EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), c.colour ? 1u : KAVRIN_ERROR) << c.type;
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), c.colour ? 0u : KAVRIN_ERROR) << c.type;
    EXPECT_EQ(cam->IsChipHasFunction(DDR_BUFFER_CAPACITY), c.ddr_buffer ? 0u : KAVRIN_ERROR) << c.type;
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_COOLER), 0u);
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_SPEED), KAVRIN_ERROR);
  }
  EXPECT_DOUBLE_EQ(cam->ccdchipw, 7.3344);
  EXPECT_DOUBLE_EQ(cam->ccdchiph, 4.9152);
  EXPECT_EQ(cam->GeDDRBufferThreshold(), 12635u);
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_COOLER, &lo, &hi, &step), 0u);
  EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({-50, 100, 0.5}));
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CAM_LIGHT_PERFORMANCE_MODE, &lo, &hi, &step), KAVRIN_ERROR);

  // Stream mode 0 leaves the exposure at 500 ms.
  ASSERT_EQ(cam->SetStreamMode(handle, 0), 0u);
  EXPECT_EQ(cam->camtime, 500000.0);
  EXPECT_EQ(cam->camddr, 1);
}

}  // namespace
