// The configuration flash page defaults of KAVBASE on the simulated bus: which pages
// are read and written, the tag tests and the read-modify-write of the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/sim_camera.h"
#include "support/test_clock.h"

namespace {

using kavtest::LogCapture;
using sim::Answer;

class KavbaseFlash : public kavtest::SimCameraTest {
 protected:
  // A page 1 with all three tags and every other byte its own index.
  static std::vector<uint8_t> ValidPage() {
    std::vector<uint8_t> p(64);
    for (int i = 0; i < 64; ++i) p[i] = static_cast<uint8_t>(0x40 + i);
    memcpy(p.data(), "cfg", 3);
    memcpy(p.data() + 8, "err", 3);
    memcpy(p.data() + 16, "pwm", 3);
    return p;
  }
  void ServePage1(const std::vector<uint8_t> &page) {
    model->answer({0xC0, 0xE4, 64, 1}, Answer::bytes(page), sim::ScriptedModel::kForever);
  }
  // The page written to page 1, if one was.
  std::vector<std::vector<uint8_t>> Written() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &e : Requests(0xE5)) {
      EXPECT_EQ(e.setup, (sim::Setup{0x40, 0xE5, 0, 1, 64}));
      out.push_back(e.data);
    }
    return out;
  }
  kavtest::UseClock<kavtest::ManualClock> clock_;
};

TEST_F(KavbaseFlash, ReadHandsOutPageOneNeverPageZero) {
  Open();
  ServePage1(ValidPage());
  model->answer({0xC0, 0xE4, 64, 0}, Answer::bytes(std::vector<uint8_t>(64, 0xEE)));
  uint8_t page[64] = {};
  cam->ReadInitConfigFlash(handle, page);
  EXPECT_EQ(std::vector<uint8_t>(page, page + 64), ValidPage());
  const auto reads = Requests(0xE4);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].setup.index, 1);
  EXPECT_EQ(reads[1].setup.index, 0);
}

TEST_F(KavbaseFlash, PwmIsStoredInTheRestOfThePageAsRead) {
  Open();
  ServePage1(ValidPage());
  cam->SetFlashInitPWM(handle, 200);
  auto want = ValidPage();
  want[19] = '+';
  want[23] = 200;
  EXPECT_EQ(Written(), std::vector<std::vector<uint8_t>>{want});
}

TEST_F(KavbaseFlash, UlvoMarkIsClearedInThePageAsRead) {
  Open();
  auto page = ValidPage();
  page[15] = 1;
  ServePage1(page);
  cam->ResetFlashULVOError(handle);
  page[15] = 0;
  EXPECT_EQ(Written(), std::vector<std::vector<uint8_t>>{page});
}

// A page without the error tag is left alone by the mark, not by the PWM.
TEST_F(KavbaseFlash, PageWithoutErrorTagTakesOnlyThePwm) {
  Open();
  auto page = ValidPage();
  page[8] = 'x';
  ServePage1(page);
  LogCapture log;
  cam->ResetFlashULVOError(handle);
  EXPECT_TRUE(log.contains("|KAVRIN|KAVRINResetFlashULVOError|error: check config header  Error"));
  EXPECT_TRUE(Written().empty());
  cam->SetFlashInitPWM(handle, 7);
  EXPECT_EQ(Written().size(), 1u);
}

TEST_F(KavbaseFlash, PageWithoutPwmTagTakesNoPwm) {
  Open();
  auto page = ValidPage();
  page[18] = 'x';
  ServePage1(page);
  LogCapture log;
  cam->SetFlashInitPWM(handle, 7);
  EXPECT_TRUE(log.contains("|KAVRIN|KAVRINSetFlashInitPWM|error: check pwm header  Error"));
  EXPECT_TRUE(Written().empty());
}

// The test mark is written after the erase, from the page as read before it.
TEST_F(KavbaseFlash, TestMarkErasesThenWritesThePageReadBefore) {
  Open();
  ServePage1(ValidPage());
  cam->TestFlashULVOError(handle);
  const auto sent = Requests();
  ASSERT_EQ(sent.size(), 11u);  // read, nine erase writes, write
  EXPECT_EQ(sent[0].setup.request, 0xE4);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(sent[i].setup.request, 0xB9) << i;
  EXPECT_EQ(sent[10].setup.request, 0xE5);
  auto want = ValidPage();
  want[15] = 1;
  EXPECT_EQ(sent[10].data, want);
}

}  // namespace
