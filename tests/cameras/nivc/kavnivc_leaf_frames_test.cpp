// The family's leaves KAVVOFC and KAVGRIVLAZ through the C API on the simulated cooled CMOS
// camera in each model's shape: single frames out of the frame memory (KAVVOFC's 6112-column
// output with its blank margins behind the Odra counter, KAVGRIVLAZ's 3864 columns behind the
// classic three-byte counter), live frames of the reader, reads that never fill,
// KAVGRIVLAZ's single frames through the image-processing switch, and KAVVOFC's binned crop
// of the rows its unbinned window asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/nivc_model.h"
#include "cameras/nivc/nivc_class.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Expected8;
using kavtest::Image;
using kavtest::Region;

constexpr uint16_t kVofcProduct = 0x0411, kLazProduct = 0x0486;

class LeafFrames : public kavtest::NivcFramesTest {
 protected:
  void TearDown() override {
    turn_on_ISP = false;
    Use_Average_Binning = false;
    kavtest::NivcFramesTest::TearDown();
  }
  void OpenLeaf(uint16_t product, const sim::NivcModel::Shape &shape, uint8_t mode) { OpenModel(product, shape, mode); }
  // The A2 block's rows and first row as the camera took them.
  std::vector<uint32_t> Window() const {
    const sim::NivcModel::State st = camera->state();
    return {st.rows, st.start};
  }
  // Single frames of a 64 x 10 region from column 8 and row `y`: the row window the camera
  // takes, the region cut from frame row `first_row` at 16 and 8 bits and binned 2 x 2, and a
  // frame length that holds the whole output demosaiced at 16 bits.
  void ExpectSingleFrames(uint16_t product, const sim::NivcModel::Shape &shape, uint32_t y,
                          const std::vector<uint32_t> &window, uint32_t first_row) {
    ASSERT_NO_FATAL_FAILURE(OpenLeaf(product, shape, SINGLE_MODE));
    EXPECT_GE(GetKAVRINMemLength(handle), uint64_t{shape.width} * shape.single_rows * 2 * 3);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 8, y, 64, 10), 0u);
    EXPECT_EQ(Window(), window);
    Image img;
    ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
    EXPECT_EQ(img, Expected({8, first_row, 64, 10}, 1, 16));
    EXPECT_EQ(camera->state().width, shape.width);
    // Both leaves are colour models: binned by colour.
    ASSERT_NO_FATAL_FAILURE(kavtest::ExpectEightBitsAndBinning(
        handle, {8, y, 64, 10}, {8, first_row, 64, 10}, [&](Image &i, size_t bytes) { return Single(i, bytes); },
        true));
  }
  // Live frames of a 64 x 10 region from column 8 and row `y`: the row window and `region`
  // of the camera's 8-bit samples.
  void ExpectLiveFrames(uint16_t product, const sim::NivcModel::Shape &shape, uint32_t y,
                        const std::vector<uint32_t> &window, Region region) {
    ASSERT_NO_FATAL_FAILURE(OpenLeaf(product, shape, LIVE_MODE));
    ASSERT_EQ(SetKAVRINResolution(handle, 8, y, 64, 10), 0u);
    EXPECT_EQ(Window(), window);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    Image img;
    ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 64 * 10); }), 0u);
    EXPECT_EQ(img, Expected8(region));
    ASSERT_EQ(StopKAVRINLive(handle), 0u);
  }
};

// Catches frames cut as KAVNIVC's 6280 columns, the region taken at the margins' side of the
// resolution model in the wrong stream mode (a single frame keeps the 60 blank rows above the
// region, a live frame drops the margins on both axes), the row window without its offset of
// 41, and a frame length below the demosaiced 16-bit output.
TEST_F(LeafFrames, VofcSingleFramesOfTheWholeOutput) {
  // The blank rows above and below the region: 60 + 10 + 20 rows from row 60 (+ 41).
  ExpectSingleFrames(kVofcProduct, sim::NivcModel::kVofc, 120, {90, 101}, 60);
}

TEST_F(LeafFrames, VofcLiveFramesWithoutTheMargins) {
  // 4 blank columns, 60 blank rows.
  ExpectLiveFrames(kVofcProduct, sim::NivcModel::kVofc, 100, {90, 141}, {12, 60, 64, 10});
}

// Catches KAVGRIVLAZ's frames read behind the Odra counter (its board has the three-byte
// one), cut as another model's width, the single frame's 400-row minimum and start row lost,
// and a frame length below the demosaiced 16-bit image.
TEST_F(LeafFrames, LazSingleAndLiveFrames) {
  ExpectSingleFrames(kLazProduct, sim::NivcModel::kLaz, 100, {400, 101}, 0);
}

TEST_F(LeafFrames, LazLiveFrames) {
  ExpectLiveFrames(kLazProduct, sim::NivcModel::kLaz, 101, {10, 100}, {8, 0, 64, 10});
}

// Catches a read-out that never finished answered as a zero frame, on both boards' counters
// (the library starts once per process: one camera a test).
TEST_F(LeafFrames, VofcReadThatNeverFillsIsAnError) {
  ASSERT_NO_FATAL_FAILURE(OpenLeaf(kVofcProduct, sim::NivcModel::kVofc, SINGLE_MODE));
  camera->set_fill_rate(0);
  kavtest::ExpectNeverFilledReadFails(handle);
}

TEST_F(LeafFrames, LazReadThatNeverFillsIsAnError) {
  ASSERT_NO_FATAL_FAILURE(OpenLeaf(kLazProduct, sim::NivcModel::kLaz, SINGLE_MODE));
  camera->set_fill_rate(0);
  kavtest::ExpectNeverFilledReadFails(handle);
}

// Catches KAVGRIVLAZ's image-processing switch ignored: with it on a single frame goes through
// the whole processing (which follows the average-binning setting), with it off the colour
// model sums the same-colour sites of its mosaic whatever that setting says; unbinned both
// give the camera's samples.
TEST_F(LeafFrames, LazImageProcessingSwitch) {
  ASSERT_NO_FATAL_FAILURE(OpenLeaf(kLazProduct, sim::NivcModel::kLaz, SINGLE_MODE));
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  turn_on_ISP = true;
  Use_Average_Binning = true;
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 100, 64, 10), 0u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 0, 64, 10}, 1, 16));

  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 50, 32, 5), 0u);
  ASSERT_EQ(Single(img, 32 * 5 * 2), 0u);
  EXPECT_EQ(img, kavtest::ExpectedMean({8, 0, 64, 10}, 2));

  turn_on_ISP = false;
  ASSERT_EQ(Single(img, 32 * 5 * 2), 0u);
  EXPECT_EQ(img, kavtest::ExpectedColourBin({8, 0, 64, 10}, 2, 16));
}

// Catches KAVVOFC's binned single frame cut from rows other than those the unbinned window
// asks for: the window starts 60 blank rows above the request's first sensor row (or at the
// output's first row, or takes the whole output where it would pass its end), and the cut
// must start at the request's sensor row inside it, not at the binned row or at 60. The
// camera's window starts 41 rows below the output row it names; its frame holds that window.
TEST_F(LeafFrames, VofcBinnedCropTakesTheUnbinnedRows) {
  ASSERT_NO_FATAL_FAILURE(OpenLeaf(kVofcProduct, sim::NivcModel::kVofc, SINGLE_MODE));
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  constexpr uint32_t kStartOffset = 41;
  const struct {
    const char *what;
    uint32_t x, y, h;  // binned
  } cases[] = {
      {"both starts within the blank rows", 4, 10, 5},
      {"binned start within the blank rows, unbinned below them", 4, 40, 5},
      {"both starts below the blank rows", 4, 100, 5},
      // The output's last 24 rows (samples there that no binned sum saturates).
      {"a window past the output's end: the whole output", 132, 2048, 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetKAVRINResolution(handle, c.x, c.y, 32, c.h), 0u);
    const sim::NivcModel::State st = camera->state();
    ASSERT_GE(st.start, kStartOffset);
    // The request's first sensor row as a row of the frame the camera sends.
    const uint32_t first = 2 * c.y - (st.start - kStartOffset);
    ASSERT_LE(first + 2 * c.h, st.rows);
    Image img;
    ASSERT_EQ(Single(img, size_t{32} * c.h * 2), 0u);
    EXPECT_EQ(img, kavtest::ExpectedColourBin({2 * c.x, first, 64, 2 * c.h}, 2, 16));
  }
}

}  // namespace
