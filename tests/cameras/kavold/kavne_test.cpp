// KAVNE on the simulated camera of its family: the filter wheel it asks by text commands,
// its 4x4 read in one transfer, and the dark-map helpers on files of the test's folder.
#include <gtest/gtest.h>
#include <libusb.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cameras/kavold/kavne.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "support/test_env.h"

namespace {

using kavtest::Binned44;
using kavtest::Frame;
using kavtest::SamplesAre;
using Bytes = std::vector<uint8_t>;

class Kavne : public kavtest::OldCcdTest<KAVNE> {};

// Catches: a status that reports the order instead of asking the wheel, a query sent other
// than as its three bytes, and a reply not read after it.
TEST_F(Kavne, TheWheelIsAskedAndItsAnswersAreReported) {
  char five[] = "5";
  EXPECT_EQ(cam->SendOrder2CFW(handle, five, 1), KAVRIN_SUCCESS);
  EXPECT_EQ(Requests(0xC1).back().data, Bytes{5});
  EXPECT_EQ(cam->lastcfwordertime, -1);  // this model does not time its orders

  sim::bus().clear_log();
  char status = 0;
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  EXPECT_EQ(status, '5');
  EXPECT_EQ(Journal(), (std::vector<std::string>{"C1", "IN 81"}));
  EXPECT_EQ(Requests(0xC1)[0].data, (Bytes{'N', 0, 0}));
  EXPECT_EQ(Transfers(0x81)[0].length, 64u);

  sim::CcdCameraModel::Wheel wheel = model->wheel();
  wheel.position = '2';  // the wheel stands elsewhere than ordered
  model->set_wheel(wheel);
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  EXPECT_EQ(status, '2');
  EXPECT_EQ(cam->GetCFWSlotsNum(handle), 7u);
  EXPECT_EQ(Requests(0xC1).back().data, (Bytes{'M', 'X', 'P'}));
  EXPECT_EQ(cam->IsCFWPlugged(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(Requests(0xC1).back().data, (Bytes{'V', 0, 0}));
}

// Catches: a reply without the expected byte (or no reply, or a failed query) taken as an
// answer: a slot count of -48, an empty position, a wheel reported that did not answer.
TEST_F(Kavne, AQueryWithoutItsAnswerIsRefused) {
  struct Case {
    const char *what;
    sim::CcdCameraModel::Wheel wheel;
    int command_status, reply_status;
  };
  const Case cases[] = {
      {"answer byte 0", {.slots = 0, .plugged = 0, .position = 0}, 0, 0},
      {"no digit", {.slots = 'A', .plugged = 0, .position = 0}, 0, 0},
      {"no reply", {.replies = false}, 0, 0},
      {"command stalls", {}, LIBUSB_ERROR_PIPE, 0},
      {"reply fails", {}, 0, LIBUSB_ERROR_IO},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    model->set_wheel(c.wheel);
    for (int query = 0; query < 3; ++query) {
      if (c.command_status) model->answer({0x40, 0xC1, -1, -1}, sim::Answer::fail(c.command_status));
      if (c.reply_status) model->push_in_status(0x81, c.reply_status);
      char status = 'x';
      uint32_t ret = 0;
      if (query == 0) ret = cam->GetCFWStatus(handle, &status);
      if (query == 1) ret = cam->GetCFWSlotsNum(handle);
      if (query == 2) ret = cam->IsCFWPlugged(handle);
      EXPECT_EQ(ret, KAVRIN_ERROR) << query;
      EXPECT_EQ(status, 'x');
    }
  }
}

// Catches: the 4x4 frame read in pieces or taken apart as 1536 columns instead of the
// 768 the host makes of them.
TEST_F(Kavne, Its4x4FrameIsOneTransferHalvedToTheImage) {
  cam->SetChipBinMode(handle, 4, 4);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  std::vector<sim::LogEntry> reads = Transfers(0x82);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].length, 1720320u);
  EXPECT_EQ(model->blocks().back().line_size(), 1536);
  EXPECT_EQ(f.width, 768u);
  EXPECT_EQ(f.height, 560u);
  EXPECT_TRUE(SamplesAre(f, Binned44));
}

// ---- Dark-map helpers ------------------------------------------------------------------------

std::vector<uint8_t> FlatFrame(uint32_t width, uint32_t height, uint16_t value) {
  std::vector<uint8_t> frame(size_t{width} * height * 2);
  for (size_t i = 0; i < frame.size() / 2; ++i) kavimage::StoreSample<uint16_t>(frame.data(), i, value);
  return frame;
}

std::string FileText(const char *name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Catches: the mean read past a small frame, a division by a mean of 0, and samples far
// from the mean not listed (or listed at the wrong place).
TEST_F(Kavne, TheDarkMapListsTheSamplesFarFromTheMean) {
  kavtest::TestDir dir;
  const uint32_t w = 700, h = 600;  // the mean takes samples 3300 .. 403299
  std::vector<uint8_t> frame = FlatFrame(w, h, 1000);
  kavimage::StoreSample<uint16_t>(frame.data(), 3 * w + 5, 3000);      // hot, before the mean's samples
  kavimage::StoreSample<uint16_t>(frame.data(), 577 * w + 0, 150);     // cold, after them
  kavimage::StoreSample<uint16_t>(frame.data(), w * h - 1, 9000);      // the last sample is not looked at
  EXPECT_EQ(cam->KAVRINDarkGenerate(frame.data(), w, h, 0), KAVRIN_SUCCESS);
  EXPECT_EQ(FileText("output.txt"), "5 3 3.00\n0 577 0.15\n");

  std::filesystem::remove("output.txt");
  std::vector<uint8_t> small = FlatFrame(100, 100, 1000);
  EXPECT_EQ(cam->KAVRINDarkGenerate(small.data(), 100, 100, 0), KAVRIN_ERROR);
  EXPECT_FALSE(std::filesystem::exists("output.txt"));

  std::vector<uint8_t> dark = FlatFrame(w, h, 0);
  kavimage::StoreSample<uint16_t>(dark.data(), 7, 4);
  EXPECT_EQ(cam->KAVRINDarkGenerate(dark.data(), w, h, 0), KAVRIN_SUCCESS);
  EXPECT_EQ(FileText("output.txt"), "");
}

// Catches: positions from the file written outside the frame or on its border, and the
// reading going on past a line it cannot read.
TEST_F(Kavne, TheDarkRepairReplacesOnlyInnerSamplesNamedInTheFile) {
  kavtest::TestDir dir;
  const uint32_t w = 40, h = 30;
  std::vector<uint8_t> frame(size_t{w} * h * 2);
  for (uint32_t i = 0; i < w * h; ++i) kavimage::StoreSample<uint16_t>(frame.data(), i, static_cast<uint16_t>(i * 7));
  const std::vector<uint8_t> before = frame;
  EXPECT_EQ(cam->KAVRINDarkProcess(w, h, 0, frame.data()), KAVRIN_SUCCESS);  // no file: nothing
  EXPECT_EQ(frame, before);

  std::ofstream("input.txt") << "5 3 2.0\n0 10 1\n-1 5 1\n39 5 1\n5 29 1\n100000 3 1\n-2147483648 -5 1\n"
                                "12 12 1e30\nabc\n7 7 1\n";
  EXPECT_EQ(cam->KAVRINDarkProcess(w, h, 0, frame.data()), KAVRIN_SUCCESS);
  auto at = [&](const std::vector<uint8_t> &f, uint32_t x, uint32_t y) {
    return kavimage::LoadSample<uint16_t>(f.data(), size_t{y} * w + x);
  };
  auto mean4 = [&](uint32_t x, uint32_t y) {
    return static_cast<uint16_t>(
        (at(before, x - 1, y) + at(before, x + 1, y) + at(before, x, y - 1) + at(before, x, y + 1)) >> 2);
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint16_t expected = at(before, x, y);
      if ((x == 5 && y == 3) || (x == 12 && y == 12)) expected = mean4(x, y);
      ASSERT_EQ(at(frame, x, y), expected) << x << ", " << y;
    }
}

}  // namespace
