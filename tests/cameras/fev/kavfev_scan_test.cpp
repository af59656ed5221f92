// The FEV cameras end to end: found by the deep scan under their product IDs and records,
// opened, initialised, and read through the C API from their simulated camera.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cameras/fev/kavfev_models.h"
#include "sim/usb3/fev_model.h"
#include "support/log_capture.h"
#include "support/usb3_capture.h"
#include "support/usb3_scan.h"

namespace {

using kavtest::Image;

class FevScan : public kavtest::Usb3ScanTest {
 protected:
  void PlugFev(uint16_t product, uint8_t colour) {
    fev = std::make_shared<sim::FevCameraModel>();
    fev->set_record(colour);
    Plug(product, fev);
  }
  std::shared_ptr<sim::FevCameraModel> fev;
};

struct TypeCase {
  uint16_t product;
  uint8_t colour;
  uint32_t code;
  const char *prefix;
  bool (*is_class)(KAVBASE &);
};
void PrintTo(const TypeCase &t, std::ostream *os) { *os << t.code; }
template <class T>
bool Is(KAVBASE &c) {
  return dynamic_cast<T *>(&c) != nullptr;
}

class FevTypes : public FevScan, public testing::WithParamInterface<TypeCase> {};

// Catches a product ID and record that build the wrong class, prefix or type code, a
// constructor table that is off, a set-up that leaves the sensor window or depth wrong, a
// frame length announced below a demosaiced full frame, and a region past the sensor that
// is taken.
TEST_P(FevTypes, TheScanBuildsTheCamera) {
  const TypeCase &t = GetParam();
  PlugFev(t.product, t.colour);
  Open(SINGLE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, t.prefix));
  EXPECT_EQ(cam().camtype, t.code);
  EXPECT_TRUE(t.is_class(cam()));
  EXPECT_EQ(cam().IsColor, t.colour);

  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_DOUBLE_EQ(cw, 1920 * 5.86 / 1000);
  EXPECT_DOUBLE_EQ(ch, 1200 * 5.86 / 1000);
  EXPECT_EQ(std::vector<uint32_t>({iw, ih, bits}), std::vector<uint32_t>({1920, 1200, 16}));
  // Single-frame set-up: the whole chip at 16 bits (12 on the wire).
  EXPECT_EQ(std::vector<uint32_t>({fev->frame_width(), fev->frame_height(), fev->frame_bits()}),
            std::vector<uint32_t>({1936, 1211, 16}));
  EXPECT_EQ(std::vector<uint32_t>({cam().chipoutputbits, cam().cambits}), std::vector<uint32_t>({12, 16}));
  EXPECT_GE(GetKAVRINMemLength(handle), 1936u * 1211 * 2 * 3);

  EXPECT_EQ(SetKAVRINResolution(handle, 17, 0, 1920, 100), KAVRIN_ERROR);
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 0, 1920, 1228), KAVRIN_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FevTypes,
    testing::Values(TypeCase{0x0175, 0, 4001, "KAVGRIVFEVM-", Is<KAVGRIVFEVM>},
                    TypeCase{0x0175, 1, 4002, "KAVGRIVFEVC-", Is<KAVGRIVFEVC>},
                    TypeCase{0xC175, 0, 4004, "KAVFEVM-", Is<KAVFEVM>},
                    TypeCase{0xC175, 1, 4005, "KAVFEVC-", Is<KAVFEVC>}),
    [](const testing::TestParamInfo<TypeCase> &info) { return std::to_string(info.param.code); });

// Catches a single frame that is not taken after the standby pulse (stream request, sleep,
// wake in this order), a frame exposed before the start that is delivered (the queue not
// emptied or the first frame after the wake not dropped), header lines or extra columns
// left in the region, and a cancel after which the reader is not set up again.
TEST_F(FevScan, SingleFrameAfterTheStandbyPulse) {
  PlugFev(0xC175, 0);
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 64, 48), 0u);
  model->clear_journal();
  kavtest::LogCapture log;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  const size_t on = model->position(0xD0, 0);
  const size_t sleep = model->position(sim::Sensor(2, 0x00, 1));
  const size_t wake = model->position(sim::Sensor(2, 0x00, 0));
  ASSERT_NE(wake, sim::Usb3CameraModel::npos);
  EXPECT_LT(on, sleep);
  EXPECT_LT(sleep, wake);
  EXPECT_EQ(fev->standby_pulses(), 1);

  Image img;
  ASSERT_EQ(img.ReadApi(handle, true, 64 * 48 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({10, 20 + 11, 64, 48}, 1, 16));
  EXPECT_TRUE(log.contains(
      "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal| #2 readnum = 2 badframenum = 1 flagquit = 0"));

  // With the time-stamp header the frame tells its number: never one begun before the wake.
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  fev->set_gps_header(true);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  log.clear();
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVFEVBASE.CPP|BeginSingleExposure|Single Capture Begin with "
                           "Initial/Re-Initial asyn read thread"));
  ASSERT_EQ(img.ReadApi(handle, true, 64 * 48 * 2), 0u);
  ASSERT_GE(img.bytes.size(), 4u);
  const uint32_t seq = uint32_t{img.bytes[0]} << 24 | uint32_t{img.bytes[1]} << 16 | uint32_t{img.bytes[2]} << 8 |
                       img.bytes[3];
  EXPECT_GE(seq, fev->wake_period());
  EXPECT_EQ(fev->standby_pulses(), 2);
}

// Catches a live window that is not the region's (start and size in steps of 8, 16 extra
// columns, 11 header lines) or a live frame cut from the wrong rows or columns.
TEST_F(FevScan, LiveFramesComeFromTheWindow) {
  PlugFev(0x0175, 0);
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 3, 5, 100, 50), 0u);
  EXPECT_EQ(std::vector<uint32_t>({fev->frame_width(), fev->frame_height(), fev->frame_bits()}),
            std::vector<uint32_t>({120, 67, 8}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image want{100, 50, 8, 1, std::vector<uint8_t>(100 * 50)};
  for (uint32_t r = 0; r < 50; ++r)
    for (uint32_t c = 0; c < 100; ++c) want.bytes[r * 100 + c] = sim::Usb3Sample8(r + 11, c);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false); }), 0u);
  EXPECT_EQ(img, want);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
