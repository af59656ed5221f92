// Frames of the second FPGA-command family through the C API, found by the scan on the
// simulated camera of the family: single frames out of the frame memory with its 4-byte fill
// counter (byte order, rows, region, binning), reads that time out or are cancelled, KIT's
// image-processing switch and binned read mode, MUK's live rows rounded to four, and the
// colour models' binned single frames summed by colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "cameras/pem/kavdualgain_fixture.h"
#include "sim/usb3/pem_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Expected8;
using kavtest::Image;

constexpr uint16_t kPemProduct = 0x0201, kKitProduct = 0x0569, kMukProduct = 0x0679;

class PemFrames : public kavtest::CommandScanTest {
 protected:
  void TearDown() override {
    turn_on_ISP = false;
    Use_Average_Binning = false;
    kavtest::CommandScanTest::TearDown();
  }
};

// Catches rows left in the camera's byte order, a region cut from rows other than the odd row
// window the camera sent (or from the wrong columns), the 4-byte fill counter read as the
// 3-byte one, 8-bit frames swapped, binning done wrongly, an FPGA left running after the read,
// and a frame length below a demosaiced 16-bit frame.
TEST_F(PemFrames, SingleFramesOfTheTemplate) {
  OpenCamera<sim::PemCameraModel>(kPemProduct, 0, SINGLE_MODE);
  EXPECT_EQ(camera->work_mode(), 1);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows()}), (std::vector<uint32_t>{5, 400}));
  Image img;
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 5, 40, 20}, 1, 16));
  EXPECT_EQ(camera->fpga(35), 0);

  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectEightBitsAndBinning(
      handle, {8, 4, 40, 20}, {8, 5, 40, 20}, [&](Image &i, size_t bytes) { return Single(i, bytes); }));
  EXPECT_EQ(camera->exposures(), 3);
  EXPECT_GE(GetKAVRINMemLength(handle), 1920u * 1080 * 2 * 3);
}

// Catches a read-out that times out or is cancelled and still answers success with a cleared
// or partial frame, and one that waits past the read time-out.
TEST_F(PemFrames, ReadsThatTimeOutOrAreCancelledAreErrors) {
  OpenCamera<sim::PemCameraModel>(kPemProduct, 0, SINGLE_MODE);
  ExpectFailedReadsAreErrors();
}

// Catches KIT's image-processing switch ignored either way: with it on the average-binning
// setting is followed, with it off the colour model sums the same-colour sites of its mosaic
// whatever that setting says; the camera cuts the rows itself, so the region starts at the
// row window's first row.
TEST_F(PemFrames, KitWithTheImageProcessingSwitchOnAndOff) {
  OpenCamera<sim::KitCameraModel>(kKitProduct, 1, SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows()}), (std::vector<uint32_t>{4, 24}));
  Image img;
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 4, 40, 20}, 1, 16));

  Use_Average_Binning = true;
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 2, 20, 10), 0u);
  ASSERT_EQ(Single(img, 20 * 10 * 2), 0u);
  EXPECT_EQ(img, kavtest::ExpectedColourBin({8, 4, 40, 20}, 2, 16));

  turn_on_ISP = true;
  ASSERT_EQ(Single(img, 20 * 10 * 2), 0u);
  EXPECT_EQ(img, kavtest::ExpectedMean({8, 4, 40, 20}, 2));
}

// A colour model of the family found by the scan: its product, its simulated camera, and the
// first row its camera sends for a region from row 4.
struct ColourModel {
  const char *name;
  uint16_t product;
  std::shared_ptr<sim::CommandModel> (*make)();
  uint32_t first_row;
};

void PrintTo(const ColourModel &m, std::ostream *os) { *os << m.name; }

template <class M>
std::shared_ptr<sim::CommandModel> Make() {
  return std::make_shared<M>();
}

class PemColourBinning : public kavtest::CommandScanTest, public ::testing::WithParamInterface<ColourModel> {};

// Catches a colour model's binned single frame summing neighbouring samples of different
// colours (its live frames and the image processing bin by colour): each sample of the 2 x 2
// binned mosaic is the sum of the four samples of its own colour site in its 4 x 4 block.
TEST_P(PemColourBinning, BinnedSingleFrameSumsEachColourSite) {
  const ColourModel &m = GetParam();
  camera = m.make();
  kavtest::AnswerVersion(*camera, {24, 12, 5});
  Plug(m.product, camera);
  model->reply(0xCA, Record(1), 8);
  sim::bus().set_timeout_scale(0.001);
  ASSERT_NO_FATAL_FAILURE(Open(SINGLE_MODE));
  ASSERT_EQ(IsKAVRINControlAvailable(handle, CAM_IS_COLOR), 0u) << id;
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 2, 20, 10), 0u);
  EXPECT_EQ(camera->first_row(), m.first_row);
  Image img;
  ASSERT_EQ(Single(img, 20 * 10 * 2), 0u);
  const kavtest::Region rows{8, m.first_row, 40, 20};
  EXPECT_EQ(img, kavtest::ExpectedColourBin(rows, 2, 16));
  EXPECT_NE(img, Expected(rows, 2, 16));
}

INSTANTIATE_TEST_SUITE_P(
    Models, PemColourBinning,
    ::testing::Values(ColourModel{"Vop", 0x0586, Make<sim::VopCameraModel>, 5},
                      ColourModel{"Vespanoz", sim::VespanozCameraModel::kProduct, Make<sim::VespanozCameraModel>, 5},
                      ColourModel{"Kit", kKitProduct, Make<sim::KitCameraModel>, 4},
                      ColourModel{"Muk", kMukProduct, Make<sim::MukCameraModel>, 5},
                      ColourModel{"Lek", 0x0716, Make<sim::LekCameraModel>, 5}),
    [](const ::testing::TestParamInfo<ColourModel> &info) { return std::string(info.param.name); });

// Catches KIT's binned read mode not reaching the camera (the work mode's last byte 4, the row
// window's mode 1), its frames cut as full-resolution rows, and the colour model kept colour.
TEST_F(PemFrames, KitBinnedReadMode) {
  OpenCamera<sim::KitCameraModel>(kKitProduct, 1, SINGLE_MODE, 1);
  const std::vector<std::vector<uint8_t>> blocks = model->blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0], (std::vector<uint8_t>{0xA0, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR), KAVRIN_ERROR);
  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_EQ((std::vector<uint32_t>{iw, ih}), (std::vector<uint32_t>{1240, 1032}));
  EXPECT_EQ(pw, 5.48);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 1200, 4, 40, 20), 0u);
  EXPECT_EQ(camera->frame_width(), 1240u);
  Image img;
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
  EXPECT_EQ(img, Expected({1200, 4, 40, 20}, 1, 16));
}

// Catches MUK's live row window not rounded up to four rows, and a delivered frame of the
// rounded height instead of the asked one.
TEST_F(PemFrames, MukLiveRowsRoundedToFour) {
  OpenCamera<sim::MukCameraModel>(kMukProduct, 1, LIVE_MODE);
  EXPECT_EQ(camera->work_mode(), 0);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 5, 40, 21), 0u);
  EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows(), camera->frame_bits()}),
            (std::vector<uint32_t>{4, 24, 8}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 40 * 21); }), 0u);
  EXPECT_EQ(img, Expected8({8, 4, 40, 21}));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
