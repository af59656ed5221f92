// The configuration flash page defaults of KAVBASE on the simulated bus: which pages
// are read and written, the tag tests and the read-modify-write of the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/test_env.h"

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

// Which pages each change accepts: a page without the tags it needs is never written
// (nor erased), whatever else it holds; a failed read leaves a cleared block.
TEST_F(KavbaseFlash, EachChangeWritesOnlyAPageWithItsTags) {
  enum Op { kReset, kTest, kPwm };
  struct Row {
    const char *page;
    int tag_at;  // the tag spoilt, -1 none; -2: the read fails
    bool written[3];
    const char *line[3];
  };
  const char *cfg_reset = "|KAVRIN|KAVRINResetFlashULVOError|error: check config header  Error";
  const char *cfg_pwm = "|KAVRIN|KAVRINSetFlashInitPWM|error: check config header  Error";
  const char *pwm_pwm = "|KAVRIN|KAVRINSetFlashInitPWM|error: check pwm header  Error";
  const Row rows[] = {
      {"all tags", -1, {true, true, true}, {nullptr, nullptr, nullptr}},
      {"no cfg tag", 1, {false, false, false}, {cfg_reset, cfg_reset, cfg_pwm}},
      {"no err tag", 9, {false, false, true}, {cfg_reset, cfg_reset, nullptr}},
      {"no pwm tag", 17, {true, true, false}, {nullptr, nullptr, pwm_pwm}},
      {"failed read", -2, {false, false, false}, {cfg_reset, cfg_reset, cfg_pwm}},
  };
  std::vector<uint8_t> serve;  // page 1 as the device answers it; empty: the read stalls
  model->on_control([&](const sim::Setup &setup, std::span<uint8_t> data) {
    if (!setup.is_in()) return sim::Reply::ok(data.size());
    if (setup.request != 0xE4 || setup.index != 1 || serve.empty()) return sim::Reply::fail(LIBUSB_ERROR_PIPE);
    std::copy(serve.begin(), serve.end(), data.begin());
    return sim::Reply::ok(serve.size());
  });
  Open();
  for (const Row &row : rows) {
    for (int op : {kReset, kTest, kPwm}) {
      SCOPED_TRACE(std::string(row.page) + " op " + std::to_string(op));
      sim::bus().clear_log();
      serve = ValidPage();
      if (row.tag_at >= 0) serve[row.tag_at] = '?';
      if (row.tag_at == -2) serve.clear();
      LogCapture log;
      const uint64_t slept = clock_->slept_us();
      if (op == kReset) cam->ResetFlashULVOError(handle);
      if (op == kTest) cam->TestFlashULVOError(handle);
      if (op == kPwm) cam->SetFlashInitPWM(handle, 9);
      EXPECT_EQ(Written().size(), row.written[op] ? 1u : 0u);
      if (!row.written[op]) {
        EXPECT_TRUE(Requests(0xB9).empty()) << "a refused page is not erased either";
        EXPECT_EQ(clock_->slept_us(), slept) << "a refused change waits for nothing";
      }
      if (row.line[op]) {
        EXPECT_TRUE(log.contains(row.line[op])) << row.line[op];
      }
    }
  }
}

// The flash waits (1000 ms after a page write, 500 ms after the erase) go through the
// SDK's clock.
TEST_F(KavbaseFlash, WaitsRunOnTheClock) {
  Open();
  ServePage1(ValidPage());
  const struct {
    const char *name;
    void (*change)(KAVBASE &, void *);
    uint64_t waited_ms;
  } rows[] = {
      {"pwm", [](KAVBASE &c, void *h) { c.SetFlashInitPWM(h, 1); }, 1000},
      {"reset mark", [](KAVBASE &c, void *h) { c.ResetFlashULVOError(h); }, 1000},
      {"test mark", [](KAVBASE &c, void *h) { c.TestFlashULVOError(h); }, 1500},
      {"erase", [](KAVBASE &c, void *h) { c.EraseInitConfigFlash(h); }, 500},
      {"read", [](KAVBASE &c, void *h) { uint8_t p[64]; c.ReadInitConfigFlash(h, p); }, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const uint64_t before = clock_->slept_us();
    row.change(*cam, handle);
    EXPECT_EQ(clock_->slept_us() - before, row.waited_ms * 1000);
  }
}

}  // namespace
