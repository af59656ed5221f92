// The four-output colour CCDs: the re-orders at function level on small synthetic frames,
// then the cameras on a simulated camera that sends its four outputs as it reads them off
// the sensor: the sensor's picture rebuilt at 1x1, binned at 2x2 and 4x4, regions,
// registers and the focus strip.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/kavsample.h"
#include "cameras/kavold/kavka.h"
#include "cameras/kavold/kavli.h"
#include "cameras/kavold/kavquad_reorder.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"
#include "sim/usb2/quad_ccd_model.h"

namespace {

using kavquad::PairLayout;
using kavtest::Frame;
using kavtest::SamplesAre;
using Bytes = std::vector<uint8_t>;

uint16_t At(const Bytes &b, size_t i) { return kavimage::LoadSample<uint16_t>(b.data(), i); }
uint16_t Sat(uint32_t a, uint32_t b) { return static_cast<uint16_t>(std::min<uint32_t>(a + b, 0xFFFF)); }

// ---- The re-orders on small frames -----------------------------------------------------

// A raw stream of `extra` padding samples and `pairs` x `width` groups (a, b), big-endian.
Bytes Stream(uint16_t extra, uint32_t pairs, uint32_t width, uint16_t (*a)(uint32_t, uint32_t),
             uint16_t (*b)(uint32_t, uint32_t), size_t length) {
  Bytes out(length, 0xAA);
  uint8_t *p = out.data();
  auto put = [&p](uint16_t v) {
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
  };
  for (uint16_t i = 0; i < extra; ++i) put(0xEEEE);
  for (uint32_t i = 0; i < pairs; ++i)
    for (uint32_t k = 0; k < width; ++k) {
      put(a(i, k));
      put(b(i, k));
    }
  return out;
}
uint16_t GroupA(uint32_t i, uint32_t k) { return static_cast<uint16_t>(0x1000 + 16 * i + k); }
uint16_t GroupB(uint32_t i, uint32_t k) { return static_cast<uint16_t>(0x2000 + 16 * i + k); }
uint16_t First1234(uint32_t i, uint32_t k) { return i == 0 && k == 0 ? 0x1234 : GroupA(i, k); }
uint16_t First5678(uint32_t i, uint32_t k) { return i == 0 && k == 0 ? 0x5678 : GroupB(i, k); }

// Catches: padding samples not skipped, samples left big-endian, the two layouts mixed up,
// the shifted layout's first column not left empty or its wrap to the lower row lost, rows
// the pairs do not fill left with old bytes, and a short buffer read past.
TEST(QuadReorder, DeinterleaveTakesEachPairApart) {
  constexpr uint16_t kExtra = 3;
  constexpr uint32_t kPairs = 2, kWidth = 3, kRows = 5;
  const size_t length = 2 * kExtra + 4 * kPairs * kWidth;  // also holds the 5 x 3 image
  for (PairLayout layout : {PairLayout::kAbove, PairLayout::kShifted}) {
    SCOPED_TRACE(static_cast<int>(layout));
    Bytes raw = Stream(kExtra, kPairs, kWidth, First1234, First5678, length);
    ASSERT_TRUE(kavquad::Deinterleave(raw.data(), kExtra, raw.size(), kPairs, kWidth, kRows, layout));
    auto d = [&](uint32_t r, uint32_t c) { return At(raw, r * kWidth + c); };
    if (layout == PairLayout::kAbove) {
      EXPECT_EQ(d(0, 0), 0x1234);
      EXPECT_EQ(d(1, 0), 0x5678);
      EXPECT_EQ(d(2, 1), GroupA(1, 1));
      EXPECT_EQ(d(3, 2), GroupB(1, 2));
    } else {
      EXPECT_EQ(d(0, 0), 0);
      EXPECT_EQ(d(0, 1), 0x5678);
      EXPECT_EQ(d(1, 0), GroupB(0, 2));  // the last b of the pair replaced the first a
      EXPECT_EQ(d(1, 1), GroupA(0, 1));
      EXPECT_EQ(d(2, 2), GroupB(1, 1));
      EXPECT_EQ(d(3, 0), GroupB(1, 2));
    }
    for (uint32_t c = 0; c < kWidth; ++c) EXPECT_EQ(d(4, c), 0);
  }
  Bytes raw = Stream(kExtra, kPairs, kWidth, GroupA, GroupB, length);
  const Bytes before = raw;
  EXPECT_FALSE(kavquad::Deinterleave(raw.data(), kExtra, raw.size() - 1, kPairs, kWidth, kRows, PairLayout::kAbove));
  EXPECT_FALSE(kavquad::Deinterleave(raw.data(), kExtra, raw.size(), kPairs, kWidth, 3, PairLayout::kAbove));
  EXPECT_EQ(raw, before);
}

uint16_t Image(uint32_t r, uint32_t c) { return static_cast<uint16_t>(100 * r + c); }

Bytes ImageOf(uint32_t width, uint32_t rows, size_t length) {
  Bytes out(length, 0);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < width; ++c) kavimage::StoreSample<uint16_t>(out.data(), r * width + c, Image(r, c));
  return out;
}

// Catches: a quadrant taken from the wrong place, the left ones not turned upside down,
// the four put into the wrong pixel of their 2 x 2 cell, and quadrants reaching past the
// image refused too late.
TEST(QuadReorder, QuadrantsInterleaveIntoTheFullImage) {
  constexpr uint32_t kWidth = 6, kRows = 9, kHeight = 3;  // quadrants of 3 x 3
  const kavquad::Quadrants at{1, 0, 6, 5};
  Bytes raw = ImageOf(kWidth, kRows, 2 * kWidth * kRows);
  ASSERT_TRUE(kavquad::AssembleQuadrants(raw.data(), raw.size(), kWidth, kRows, kHeight, at));
  for (uint32_t r = 0; r < kHeight; ++r)
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t flipped = kHeight - 1 - r;
      EXPECT_EQ(At(raw, (2 * r) * kWidth + 2 * c), Image(at.tr + r, 3 + c));
      EXPECT_EQ(At(raw, (2 * r) * kWidth + 2 * c + 1), Image(at.bl + flipped, 1 + c));
      EXPECT_EQ(At(raw, (2 * r + 1) * kWidth + 2 * c), Image(at.tl + flipped, c));
      EXPECT_EQ(At(raw, (2 * r + 1) * kWidth + 2 * c + 1), Image(at.br + r, 3 + c));
    }
  Bytes short_raw = ImageOf(kWidth, kRows, 2 * kWidth * kRows);
  EXPECT_FALSE(kavquad::AssembleQuadrants(short_raw.data(), short_raw.size(), kWidth, kRows, kHeight,
                                          {1, 0, 7, 5}));
}

// Catches: halves combined byte by byte instead of as samples, a sum that wraps instead of
// saturating, the left half not upside down, and the neighbour sums of 4x4 skipping a pair.
TEST(QuadReorder, HalvesAreAddedSampleBySampleSaturating) {
  constexpr uint32_t kWidth = 8, kRows = 4, kHeight = 3;
  Bytes raw(2 * kWidth * kRows, 0);
  auto set = [&](uint32_t r, uint32_t c, uint16_t v) { kavimage::StoreSample<uint16_t>(raw.data(), r * kWidth + c, v); };
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kWidth; ++c) set(r, c, static_cast<uint16_t>(0x0101 * (r + 1) + c));
  set(3, 0, 0xFFFF);  // left half, row 3: first of the output's row 0 after the flip (left 1)
  set(0, 4, 0x0001);  // right half, row 0
  const Bytes source = raw;
  auto src = [&](uint32_t r, uint32_t c) { return At(source, r * kWidth + c); };
  ASSERT_TRUE(kavquad::CombineHalves(raw.data(), raw.size(), kWidth, kRows, kHeight, 1, 0, false));
  for (uint32_t r = 0; r < kHeight; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      EXPECT_EQ(At(raw, r * 4 + c), Sat(src(1 + kHeight - 1 - r, c), src(r, 4 + c))) << r << " " << c;
  EXPECT_EQ(At(raw, 0), 0xFFFF);

  raw = source;
  ASSERT_TRUE(kavquad::CombineHalves(raw.data(), raw.size(), kWidth, kRows, kHeight, 1, 0, true));
  auto combined = [&](uint32_t r, uint32_t c) { return Sat(src(1 + kHeight - 1 - r, c), src(r, 4 + c)); };
  for (uint32_t r = 0; r < kHeight; ++r)
    for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(At(raw, r * 2 + c), Sat(combined(r, 2 * c), combined(r, 2 * c + 1)));
  EXPECT_EQ(At(raw, 0), 0xFFFF);  // 0xFFFF and the next combined sample
  EXPECT_FALSE(kavquad::CombineHalves(raw.data(), raw.size(), kWidth, kRows, kHeight, 2, 0, false));
}

// ---- The cameras on the simulated camera -------------------------------------------------

// The camera sends its four outputs as it reads them off the sensor (sim/usb2/quad_ccd_model.h);
// the frames must be the sensor's picture, rebuilt.
template <class Camera, uint16_t Pid, const sim::QuadCcdLayout &Layout>
class QuadTest : public kavtest::OldCcdTest<Camera> {
 public:
  using kavtest::OldCcdTest<Camera>::cam;
  using kavtest::OldCcdTest<Camera>::handle;
  using kavtest::OldCcdTest<Camera>::TakeFrame;
  const sim::QuadCcd quad{Layout};

 protected:
  QuadTest() { this->pid = Pid; }
  void SetUp() override {
    kavtest::OldCcdTest<Camera>::SetUp();
    this->model->set_frame_layout([this](const sim::CcdBlock &block) { return quad.Frame(block); });
  }
};

class Kavli : public QuadTest<KAVLI, 0x1001, sim::kKavliLayout> {};
class Kavka : public QuadTest<KAVKA, 0x1201, sim::kKavkaLayout> {};

// Catches: a full 1x1 frame whose packets, padding or quadrants are not the camera's: the
// 1050 padding samples kept, a quadrant at the wrong offset or not flipped, a cell's pixels
// swapped. The frame is the sensor's picture but where the camera sends no sample of it.
TEST_F(Kavli, AFullFrameAtOneByOneIsTheSensorsPicture) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), KAVRIN_SUCCESS);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(cam->totalp, 793u);
  EXPECT_EQ(Transfers(0x82).size(), 793u);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.extra_pixels(), 1050);
  EXPECT_EQ(b.frame_bytes(), 793u * 28160u);
  ASSERT_EQ(f.width, 2816u);
  ASSERT_EQ(f.height, 3940u);
  // The picture itself everywhere but in the last column (the bottom-left output starts one
  // column in) and the first column of the odd rows (a sample the upper row never sends),
  // which hold what the camera sent where the host takes those pixels from.
  EXPECT_TRUE(SamplesAre(f, [&](uint32_t row, uint32_t col) {
    const bool edge = col == 2815 || (col == 0 && row % 2 == 1);
    return edge ? quad.Expected(1, row, col) : sim::QuadCcd::Light(row, col);
  }));
}

// Catches: the same for the other camera's offsets and layout, and a region cut from the
// assembled image at the wrong place.
TEST_F(Kavka, ARegionAtOneByOneIsTheSensorsPicture) {
  ASSERT_EQ(cam->SetChipResolution(handle, 1660, 2310, 10, 20), KAVRIN_SUCCESS);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(model->blocks().back().extra_pixels(), 1190);
  EXPECT_TRUE(SamplesAre(f, [&](uint32_t y, uint32_t x) { return sim::QuadCcd::Light(2310 + y, 1660 + x); }));
}

// One binned mode of a camera and its frame size.
struct HalvesCase {
  uint32_t bin, width, height;
};

// Takes a frame in each mode and checks it against the sensor's picture binned.
template <class Fixture>
void ExpectBinned(Fixture &t, std::initializer_list<HalvesCase> cases) {
  for (const HalvesCase &c : cases) {
    SCOPED_TRACE(c.bin);
    ASSERT_EQ(t.cam->SetChipBinMode(t.handle, c.bin, c.bin), KAVRIN_SUCCESS);
    Frame f = t.TakeFrame();
    ASSERT_EQ(f.result, KAVRIN_SUCCESS);
    ASSERT_EQ(f.width, c.width);
    ASSERT_EQ(f.height, c.height);
    // Away from the first column each sample is the sum of its bin x bin pixels (at 4x4
    // saturated at the top, which about half of them reach); the first holds what the camera
    // sent where the host takes it from.
    size_t saturated = 0;
    EXPECT_TRUE(SamplesAre(f, [&](uint32_t r, uint32_t col) -> uint16_t {
      if (col == 0) return t.quad.Expected(c.bin, r, col);
      uint32_t sum = 0;
      for (uint32_t i = 0; i < c.bin; ++i)
        for (uint32_t j = 0; j < c.bin; ++j) sum += sim::QuadCcd::Light(c.bin * r + i, c.bin * col + j);
      saturated += sum >= 0xFFFF;
      return static_cast<uint16_t>(std::min<uint32_t>(sum, 0xFFFF));
    }));
    if (c.bin == 4) {
      EXPECT_GT(saturated, 0u);
    }
  }
}

// Catches: halves combined at the wrong rows, not saturating, a 4x4 frame that leaves its
// last pair of rows unconverted (the left half's first row then comes from a row of 0).
TEST_F(Kavli, BinnedFramesAreTheSensorsPictureBinned) {
  ExpectBinned(*this, {{2, 1408, 1970}, {4, 704, 985}});
  EXPECT_EQ(cam->totalp, 25u);  // 992 rows of 2816 and 1050 padding samples, packets of 225280
}

// Catches: the same with the other camera's rows and layout.
TEST_F(Kavka, BinnedFramesAreTheSensorsPictureBinned) { ExpectBinned(*this, {{2, 1664, 2320}, {4, 832, 1160}}); }

// Catches: a region call that does not load the mode's registers, a bin-mode call that
// leaves the registers of the mode before (the frame then taken apart as another mode),
// and the effective-area shift not applied or let past the image.
TEST_F(Kavka, TheRegisterBlockFollowsBinAndRegion) {
  EXPECT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  ASSERT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->camxbin, 4u);
  EXPECT_EQ(cam->ccdreg.VBIN, 4);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), KAVRIN_SUCCESS);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1664, 2320), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.hbin(), 1);
  EXPECT_EQ(b.vbin(), 2);
  EXPECT_EQ(b.line_size(), 3328);
  EXPECT_EQ(b.vertical_size(), 2340);
  EXPECT_EQ(b.extra_pixels(), 1190);
  EXPECT_EQ(cam->psize, 33280u);
  EXPECT_EQ(Requests(0xB5).size(), 3u);
  cam->overScanRemove = 1;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1536, 2304), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->roixstart, 27u);
  EXPECT_EQ(cam->roiystart, 10u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1664, 2320), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 3u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN3X3MODE), KAVRIN_ERROR);
}

// Catches: focus rows that wrap near the top or run past the sensor, a strip not read as
// its own de-interleave, and a region in the strip not going back to the 4x4 registers.
TEST_F(Kavli, TheFocusStrip) {
  struct Case {
    uint32_t y;
    uint16_t top, bottom;
  };
  for (const Case &c : {Case{30, 0, 941}, Case{500, 450, 491}, Case{900, 941, 0}, Case{0xFFFFFFFF, 941, 0}}) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(cam->SetFocusSetting(handle, 0, c.y), KAVRIN_SUCCESS);
    EXPECT_EQ(cam->ccdreg.SKIP_TOP, c.top);
    EXPECT_EQ(cam->ccdreg.SKIP_BOTTOM, c.bottom);
  }
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  ASSERT_EQ(f.width, 1408u);
  ASSERT_EQ(f.height, 200u);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.vbin(), 99);
  EXPECT_EQ(b.vertical_size(), 100);
  EXPECT_EQ(b.bytes[46], 25);
  EXPECT_TRUE(SamplesAre(f, [&](uint32_t r, uint32_t c) { return quad.Expected(99, r, c); }));
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 704, 201), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 704, 200), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->ccdreg.VBIN, 4);
  EXPECT_EQ(cam->camx, 704u);
}

TEST_F(Kavka, TheFocusStripRows) {
  struct Case {
    uint32_t y;
    uint16_t top, bottom;
  };
  for (const Case &c : {Case{30, 0, 1120}, Case{500, 450, 670}, Case{1021, 1120, 0}}) {
    SCOPED_TRACE(c.y);
    cam->SetFocusSetting(handle, 0, c.y);
    EXPECT_EQ(cam->ccdreg.SKIP_TOP, c.top);
    EXPECT_EQ(cam->ccdreg.SKIP_BOTTOM, c.bottom);
  }
  EXPECT_EQ(cam->psize, 332800u);
  EXPECT_EQ(cam->overScanStartY, 1120u);
}

// Catches: a live frame answered as an empty success on a camera without live mode.
TEST_F(Kavli, NoLiveMode) {
  Frame f;
  f.data.assign(16, 0);
  EXPECT_EQ(cam->BeginLiveExposure(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->GetLiveFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 4u);
}

}  // namespace
