// KAVG on the simulated camera of the family: frames after the initialisation, its
// interlaced 1x1 fields and plain 2x2 rows, the region check and the guide port.
#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

#include "cameras/kavold/kavg.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"

namespace {

using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;
using Bytes = std::vector<uint8_t>;

class Kavg : public kavtest::OldCcdTest<KAVG> {
 protected:
  void SetUp() override {
    OldCcdTest::SetUp();
    model->set_layout(sim::CcdCameraModel::Layout::kFields);
  }
};

// Catches (faults of the initialisation): no bin mode set, so that an exposure reads no
// packets and delivers the old buffer; the stored milliseconds handed on as microseconds;
// and fields left one after the other in the image.
TEST_F(Kavg, AfterInitialisationAFrameHasTheFieldsInterleavedIntoRows) {
  ASSERT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"F5", "F6", "F7", "F8"}));
  EXPECT_EQ(cam->camtime, 1000.0);  // milliseconds
  EXPECT_EQ(cam->ccdreg.Exptime, 1000u);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.exposure_ms(), 1000u);
  EXPECT_EQ(std::vector<int>({b.hbin(), b.line_size(), b.vertical_size()}), std::vector<int>({1, 800, 596}));
  const std::vector<sim::LogEntry> reads = Transfers(0x82);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].length, 954368u);
  EXPECT_EQ(f.width, 800u);
  EXPECT_EQ(f.height, 596u);
  EXPECT_EQ(f.bits, 16u);
  EXPECT_TRUE(SamplesAre(f, Sent));
}

// Catches: 2x2 rows taken apart as fields, a pair without a mode that changes the binning,
// and a region outside the image copied out of the frame buffer (fault of the unchecked
// region).
TEST_F(Kavg, At2x2RowsArePlainAndRegionsMustFit) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), KAVRIN_SUCCESS);
  PutLastErrorInfo("");
  EXPECT_EQ(cam->SetChipResolution(handle, 700, 0, 200, 100), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "the region does not fit the image");
  EXPECT_EQ(cam->SetChipResolution(handle, 0xFFFFFFFF, 0, 2, 2), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipBinMode(handle, 4, 4), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->camxbin, 2u);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 50, 300, 248), KAVRIN_SUCCESS);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(Transfers(0x82)[0].length, 238592u);
  EXPECT_EQ(f.width, 300u);
  EXPECT_EQ(f.height, 248u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(50 + r, 100 + c); }));
}

// Catches: the wrong direction code, a long pulse whose count of 10 ms wraps in its byte,
// a direction past the table read out of it, and a host that waits for the pulse.
TEST_F(Kavg, TheGuidePortHasItsOwnRequest) {
  struct Case {
    uint32_t direction;
    uint16_t ms;
    Bytes data;
  };
  const Case cases[] = {{1, 300, {0x10, 30}},   {1, 3000, {0x10, 255}},  {0, 10, {0x20, 1}},
                        {2, 9, {0x40, 0}},      {3, 65535, {0x80, 255}}, {7, 100, {0x00, 10}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    sim::bus().clear_log();
    EXPECT_EQ(cam->Send2GuiderPort(handle, c.direction, c.ms), KAVRIN_SUCCESS);
    const std::vector<sim::LogEntry> sent = Requests(0xC9);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup.value, 0);
    EXPECT_EQ(sent[0].setup.index, 0);
    EXPECT_EQ(sent[0].data, c.data);
  }
  EXPECT_EQ(manual_clock->slept_us(), 0u);
  model->answer({0x40, 0xC9, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->Send2GuiderPort(handle, 0, 100), KAVRIN_ERROR);
}

}  // namespace
