// The FEM cameras on the simulated FEM camera: the start-up table, offset and white-balance
// limits, regions and binning, and single frames read at 14 bits and narrowed to 8.
#include <gtest/gtest.h>

#include <vector>

#include "cameras/fem/kavfem_tables.h"
#include "cameras/fem/kavgrivfembase.h"
#include "kavrin.h"
#include "sim/usb3/nap_model.h"
#include "support/usb3_camera.h"

namespace {

using sim::Fpga;
using sim::RegWrite;
using kavtest::Image;

RegWrite S(uint32_t reg, uint32_t value) { return sim::Sensor(2, reg, value); }

class Fem : public kavtest::Usb3CameraTest<KAVFEMC, sim::FemModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    cam->is_superspeed = 1;
    cam->InitRawRoiArray(0);
  }
  void Init(uint8_t mode) {
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  // One single exposure of the current settings read through the class.
  uint32_t Single(Image &img, size_t capacity) {
    cam->timeOut = 10000;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    if (cam->BeginSingleExposure(handle) != 0) return KAVRIN_ERROR;
    return img.Read(*cam, handle, true, capacity);
  }
};

// Catches a start-up table sent out of order, with a write lost, or with its timing or crop
// values in the wrong registers.
TEST_F(Fem, StartUpTableInOrder) {
  cam->CMOS_TakePhoto(handle);
  std::vector<RegWrite> want;
  for (const kavfem::StartUpWrite &w : kavfem::kTakePhoto) {
    switch (w.target) {
      case kavfem::Target::Fpga: want.push_back(Fpga(w.reg, w.value)); break;
      case kavfem::Target::Sensor: want.push_back(S(w.reg, w.value)); break;
      case kavfem::Target::Vmax:
      case kavfem::Target::Hmax: {
        const uint16_t first = w.target == kavfem::Target::Vmax ? 22 : 26;
        for (uint16_t i = 0; i < 4; ++i) want.push_back(Fpga(first + i, (w.value >> (24 - 8 * i)) & 0xFF));
        break;
      }
    }
  }
  EXPECT_EQ(model->writes(), want);
  ASSERT_EQ(want.size(), 7u + 8 + 4 + 68);
  EXPECT_EQ(want[7], Fpga(22, 0));
  EXPECT_EQ(want[9], Fpga(24, 0x13));  // VMAX 5000 = 0x1388
  EXPECT_EQ(want[13], Fpga(28, 0x08));  // HMAX 2250 = 0x08CA
  EXPECT_EQ(want.back(), S(248, 16));
}

// Catches an initialisation that leaves the bus with the FPGA, the sleep window at the NAP
// camera's distance, or the table's first entry with the other sensor's value.
TEST_F(Fem, InitialisationFillsTheTableAndTheSleepWindow) {
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(model->fpga(54), 0);
  EXPECT_EQ(model->fpga(161), 4);
  EXPECT_EQ(model->fpga(199), 2);
  EXPECT_EQ(cam->vmax_ref, 4256u);
  EXPECT_EQ(uint32_t(model->fpga(50)) << 8 | model->fpga(51), 4256u - 8);
  EXPECT_EQ(model->sensor(2, 26), 7u);
  EXPECT_EQ(model->fpga(11), 2);
}

// Catches the offset not capped at 200, the high byte not masked, or the stored value
// replaced by the capped one.
TEST_F(Fem, OffsetCap) {
  Init(0);
  const struct {
    double offset;
    uint32_t sent;
  } cases[] = {{250, 200}, {150, 150}, {-5, 0}};
  for (const auto &c : cases) {
    model->clear_journal();
    cam->SetChipOffset(handle, c.offset);
    EXPECT_EQ(model->writes(), (std::vector<RegWrite>{S(22, c.sent), S(23, 0), Fpga(166, 22), Fpga(167, c.sent),
                                                      Fpga(168, 23), Fpga(169, 0)}))
        << c.offset;
    EXPECT_EQ(cam->camoffset, c.offset);
  }
}

// Catches white-balance, gain and offset limits other than the camera's, and a white-balance
// gain written to the other colour's registers.
TEST_F(Fem, WhiteBalanceAndLimits) {
  Init(0);
  double min = 0, max = 0, step = 0;
  for (CONTROL_ID id : {CONTROL_WBR, CONTROL_WBG, CONTROL_WBB, CONTROL_GAIN}) {
    ASSERT_EQ(cam->GetControlMinMaxStepValue(id, &min, &max, &step), 0u);
    EXPECT_EQ(std::vector<double>({min, max, step}), std::vector<double>({1, 4027, 1})) << id;
  }
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_OFFSET, &min, &max, &step), 0u);
  EXPECT_EQ(max, 200);
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &min, &max, &step), KAVRIN_ERROR);
  EXPECT_NE(cam->IsChipHasFunction(CONTROL_AMPV), 0u);

  cam->SetChipWBBlue(handle, 4027);
  EXPECT_EQ(model->sensor_writes(), (std::vector<RegWrite>{S(38, 0xBB), S(39, 0x0F)}));
  model->clear_journal();
  cam->SetChipGain(handle, 300);  // single-frame mode: all three colours, then digital gain 1
  EXPECT_EQ(model->sensor_writes(), (std::vector<RegWrite>{S(34, 44), S(35, 1), S(36, 44), S(37, 1), S(40, 44),
                                                           S(41, 1), S(38, 44), S(39, 1)}));
  EXPECT_EQ(model->fpga(18), 1);

  Init(1);
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 255);
  cam->SetChipGain(handle, 40);
  EXPECT_EQ(model->writes(), (std::vector<RegWrite>{Fpga(18, 40), Fpga(19, 1), Fpga(20, 1), Fpga(21, 1)}));
}

// Catches the whole read-out accepted in live mode (its image is smaller) or refused in
// single-frame mode, and a single-frame region cut at the wrong place of the output.
TEST_F(Fem, WholeFrameRefusedLiveAcceptedSingle) {
  Init(1);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 6056, 4084), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 6036, 4036), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 4036u + 48);
  EXPECT_EQ(model->sensor(2, 10) | model->sensor(2, 11) << 8, 4036u + 48);

  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 6056, 4084), 0u);
  EXPECT_EQ(cam->roixstart, 0u);
  EXPECT_EQ(cam->roixsize, 6056u);
  EXPECT_EQ(cam->roiysize, 4084u);
  EXPECT_EQ(cam->chipoutputsizex, 6056u);
  EXPECT_EQ(cam->chipoutputsizey, 4134u);
  EXPECT_EQ(model->sensor(2, 10) | model->sensor(2, 11) << 8, 4134u);
  EXPECT_EQ(cam->vmax_ref, 4256u);
}

// Catches overscan and image areas not halved for 2 x 2 binning, and an unavailable binning
// that changes the binning.
TEST_F(Fem, BinTwoOverscanSizes) {
  Init(0);
  EXPECT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  uint32_t x = 0, y = 0, w = 0, h = 0;
  cam->GetOverScanArea(&x, &y, &w, &h);
  EXPECT_EQ(std::vector<uint32_t>({x, y, w, h}), std::vector<uint32_t>({3023, 25, 4, 2000}));
  cam->GetEffectiveArea(&x, &y, &w, &h);
  EXPECT_EQ(std::vector<uint32_t>({x, y, w, h}), std::vector<uint32_t>({2, 24, 3018, 2018}));
  EXPECT_NE(cam->SetChipBinMode(handle, 3, 3), 0u);
  EXPECT_EQ(cam->camxbin, 2u);
}

// Catches 16-bit single frames that are not the sensor's 14-bit data as the camera sends them
// (the upper 14 bits of each word): a read that takes them for 12-bit or 16-bit data shifts
// or masks them, one cut at the wrong margin shows other positions.
TEST_F(Fem, SixteenBitFramesCarryTheSensorsFourteenBits) {
  Init(0);
  cam->SetChipBitsMode(handle, 16);
  EXPECT_EQ(cam->chipoutputbits, 14u);
  EXPECT_EQ(cam->cambits, 16u);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 100, 48, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 48 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({96, 52, 48, 8}, 1, 16, 14));
  for (size_t i = 0; i < img.bytes.size(); i += 2) ASSERT_EQ(img.bytes[i] & 3, 0) << i;  // the two empty bits
}

// Catches an 8-bit frame read at 8 bits (the camera sends 16-bit words), samples not
// narrowed to their high byte, and a demosaiced 8-bit frame of which only the first third
// is narrowed.
TEST_F(Fem, EightBitFramesReadWideAndNarrowed) {
  Init(0);
  cam->SetChipBitsMode(handle, 8);
  EXPECT_EQ(cam->chipoutputbits, 14u);
  EXPECT_EQ(cam->cambits, 8u);
  EXPECT_EQ(model->fpga(2), 1);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 100, 48, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 48 * 8 * 3), 0u);
  EXPECT_EQ(img, kavtest::Expected({96, 52, 48, 8}, 1, 8, 14));  // 4 columns and 48 rows of margin

  cam->debayeronoff = 1;
  ASSERT_EQ(Single(img, 48 * 8 * 3), 0u);
  Image want = kavtest::ExpectedDemosaic({96, 52, 48, 8}, 4, 14);
  for (size_t i = 0; i < want.bytes.size() / 2; ++i) want.bytes[i] = want.bytes[2 * i + 1];  // the high bytes
  want.bytes.resize(want.bytes.size() / 2);
  want.bits = 8;
  EXPECT_EQ(img, want);
}

// Catches a read-out cut short delivered as a frame of zeros.
TEST_F(Fem, ShortReadOutIsAnError) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 100, 48, 8), 0u);
  model->set_fill_rate(0);
  cam->timeOut = 100;
  cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  Image img;
  EXPECT_EQ(img.Read(*cam, handle, true, 48 * 8 * 2), KAVRIN_ERROR);
}

}  // namespace
