// The answers the USB3 families give from their scheme row in place of the base's, on the
// simulated USB3 camera: the range tables, the cancels of a streaming camera, the stored
// stream mode and the raw writes, each as a row sets it and as the base gives it unset.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/logs.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivbase.h"

namespace {

constexpr kavcontrols::Range kFirst[] = {{CONTROL_GAIN, 0, 72, 1}, {CONTROL_OFFSET, 0, 511, 1}};
constexpr kavcontrols::Range kMore[] = {{CONTROL_SPEED, 0, 1, 1}, {CONTROL_GAIN, 5, 9, 2}};

constexpr kavscheme::Log kLog{"ANSWERS.CPP", "answers.cpp"};
constexpr kavscheme::Controls kBothTables{.ranges = kFirst, .more_ranges = kMore};
constexpr kavscheme::Controls kFirstTable{.ranges = kFirst};

// A streaming camera that marks its cancels, traces them each with its own line, and stores
// and traces what it is asked.
constexpr kavscheme::Row kMarking{
    .log = kLog,
    .controls = &kBothTables,
    .raw_writes = kavscheme::Store::Traced,
    .stream = {.cancel = kavscheme::CancelKind::Mark,
               .cancel_line = {"CancelExposing", "CancelExposing"},
               .cancel_readout_line = {"CancelExposingAndReadout", "CancelExposing"},
               .stream_mode = kavscheme::Store::Traced,
               .live_stop_log = "StopLiveExposure() "},
};
// The same with quiet stores and cancels that also empty the frame queue.
constexpr kavscheme::Row kEmptying{
    .log = kLog,
    .controls = &kFirstTable,
    .raw_writes = kavscheme::Store::Quiet,
    .stream = {.cancel = kavscheme::CancelKind::MarkAndEmpty, .stream_mode = kavscheme::Store::Quiet},
};
// Nothing chosen: every answer is the base's.
constexpr kavscheme::Row kNone{.log = kLog};

template <const kavscheme::Row &R>
class AnswersCamera : public KAVGRIVBASE {
 public:
  AnswersCamera() : KAVGRIVBASE(R) {}
};
using Marking = kavtest::Usb3CameraTest<AnswersCamera<kMarking>>;
using Emptying = kavtest::Usb3CameraTest<AnswersCamera<kEmptying>>;
using None = kavtest::Usb3CameraTest<AnswersCamera<kNone>>;

std::vector<std::string> Lines(const kavtest::LogCapture &log) {
  std::vector<std::string> out;
  for (const std::string &l : log.lines())
    if (l.find("KAVRIN|ANSWERS.CPP|") == 0) out.push_back(l.substr(19));
  return out;
}

// Catches a control of the second table hidden by the first table's miss, a second-table row
// answering a control the first table has, an output written on a refusal, and a refusal
// without its line.
TEST_F(Marking, RangesFromBothTablesInOrder) {
  struct Case {
    CONTROL_ID id;
    bool outputs;
    uint32_t answer;
    double min, max, step;
  };
  const Case cases[] = {
      {CONTROL_GAIN, true, 0, 0, 72, 1},  // the first table wins
      {CONTROL_OFFSET, true, 0, 0, 511, 1},
      {CONTROL_SPEED, true, 0, 0, 1, 1},  // only in the second
      {CONTROL_EXPOSURE, true, KAVRIN_ERROR, -7, -7, -7},
      {CONTROL_GAIN, false, KAVRIN_ERROR, -7, -7, -7},
  };
  for (const Case &c : cases) {
    kavtest::LogCapture log;
    double min = -7, max = -7, step = -7;
    const uint32_t answer = c.outputs ? cam->GetControlMinMaxStepValue(c.id, &min, &max, &step)
                                      : cam->GetControlMinMaxStepValue(c.id, &min, nullptr, &step);
    EXPECT_EQ(answer, c.answer) << c.id;
    EXPECT_EQ(min, c.min) << c.id;
    if (c.outputs) {
      EXPECT_EQ(max, c.max) << c.id;
    }
    EXPECT_EQ(step, c.step) << c.id;
    const std::vector<std::string> refused = {"GetControlMinMaxStepValue|GetControlMinMaxStepValue"};
    EXPECT_EQ(Lines(log), c.answer == 0 ? std::vector<std::string>{} : refused) << c.id;
  }
}

// Catches a marking cancel that stops the stream (a request to the camera) instead of only
// marking it, the two cancels sharing one line, and a stream mode narrowed to 0 or 1.
TEST_F(Marking, CancelsMarkAndStoresAreTraced) {
  kavtest::LogCapture log;
  cam->flagquit = 0;
  EXPECT_EQ(cam->CancelExposing(handle), 0u);
  EXPECT_EQ(cam->flagquit, 1);
  cam->flagquit = 0;
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), 0u);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_TRUE(model->journal().empty());

  EXPECT_EQ(cam->SetStreamMode(handle, 7), 0u);
  EXPECT_EQ(cam->streammode, 7);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 35, 7), 0u);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 9, 0x3014, 0x12), 0u);
  EXPECT_EQ(model->writes().size(), 2u);
  EXPECT_EQ(Lines(log), (std::vector<std::string>{"CancelExposing|CancelExposing",
                                                  "CancelExposingAndReadout|CancelExposing",
                                                  "SetStreamMode|SetStreamMode 7",
                                                  "SetWriteFPGA|fpga 0 register 35 value 7",
                                                  "SetWriteCMOS|register 0x3014 value 0x12"}));
}

// Catches a live stop that leaves the stream marked as running or writes a register (it only
// ends the reader).
TEST_F(Marking, LiveStopEndsTheReaderOnly) {
  kavtest::LogCapture log;
  cam->liverunning = 1;
  cam->flagquit = 0;
  EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_TRUE(model->writes().empty());
  EXPECT_EQ(Lines(log), std::vector<std::string>{"StopLiveExposure|StopLiveExposure() "});
}

// Catches quiet answers that trace, and an emptying cancel that leaves queued frames behind.
TEST_F(Emptying, CancelsEmptyTheQueueAndStoresAreQuiet) {
  kavtest::LogCapture log;
  const uint8_t queued[16] = {};
  for (const bool readout : {false, true}) {
    cydev[0].imagequeue.Put(queued, sizeof queued);  // no reader runs: the test is the only producer
    cam->flagquit = 0;
    EXPECT_EQ(readout ? cam->CancelExposingAndReadout(handle) : cam->CancelExposing(handle), 0u);
    EXPECT_EQ(cam->flagquit, 1) << readout;
    EXPECT_EQ(cydev[0].imagequeue.GetDataLen(), 0u) << readout;
  }
  EXPECT_EQ(cam->SetStreamMode(handle, 3), 0u);
  EXPECT_EQ(cam->streammode, 3);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 35, 7), KAVRIN_ERROR);  // no third register set
  EXPECT_TRUE(Lines(log).empty());
}

// Catches an unset row taking over an answer that belongs to the base.
TEST_F(None, AnUnsetRowKeepsTheBasesAnswers) {
  double min = -7, max = -7, step = -7;
  EXPECT_NE(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(min, -7);
  EXPECT_EQ(cam->SetStreamMode(handle, 7), 0u);
  EXPECT_EQ(cam->streammode, 0);  // the base takes only 1 as live
  EXPECT_NE(cam->SetWriteFPGA(handle, 0, 35, 7), 0u);
  EXPECT_TRUE(model->writes().empty());
}

}  // namespace
