// The answers many USB3 families give alike, chosen by a constexpr row instead of written
// again in each family base: the range table of GetControlMinMaxStepValue, the cancels of
// a camera whose reader keeps streaming, the stored stream mode, the raw FPGA and sensor
// writes, and the sensor-standby single frame of the family's scheme row.
//
// A family base derives from KAVGRIVANSWERS<its base> and hands it its Answers row with its
// scheme row: KAVGRIVANSWERS<KAVGRIVBASE>(kAnswers, kRow). Every part of the row left at its
// default keeps the base's own answer, so a family takes only the parts it shares.
#pragma once

#include <cstdint>
#include <span>

#include "camera/kavcontrols.h"
#include "usb3/kavgrivbase.h"

namespace kavscheme {

// What the cancels do.
enum class CancelKind : uint8_t {
  Inherited,     // the base's cancel (after the row's line, when it has one)
  Mark,          // only mark the stream for a new start; the reader keeps running
  MarkAndEmpty,  // the same, and the frames already queued are dropped
};

// One traced line "KAVRIN|<row token>|<function>|<text>"; a null function: no line.
struct Line {
  const char *function = nullptr;
  const char *text = nullptr;
};

// How a raw register write or the stream mode is answered.
enum class Store : uint8_t {
  Inherited,  // the base's answer
  Quiet,      // done as asked, no line
  Traced,     // done as asked, after a line with the arguments
};

struct Answers {
  // GetControlMinMaxStepValue: the row of the control in `ranges`, then in `more_ranges`;
  // neither: KAVRIN_ERROR, the outputs untouched and the line "GetControlMinMaxStepValue".
  // Empty: the base's answer.
  std::span<const kavcontrols::Range> ranges = {};
  std::span<const kavcontrols::Range> more_ranges = {};
  // CancelExposing and CancelExposingAndReadout, each after its line; both answer 0 unless
  // the base's answer is taken.
  CancelKind cancel = CancelKind::Inherited;
  Line cancel_line = {};
  Line cancel_readout_line = {};
  // SetStreamMode: the mode byte stored as it is (Traced: "SetStreamMode %d").
  Store stream_mode = Store::Inherited;
  // SetWriteFPGA (WriteRawFPGA; Traced: "fpga %d register %d value %d") and SetWriteCMOS
  // (WriteRawSensor, the chip argument unused; Traced: "register 0x%x value 0x%x").
  Store raw_writes = Store::Inherited;
  // BeginSingleExposure is the scheme's StandbySingleFrame (the scheme row's `standby`).
  bool standby_single = false;
  // GetSingleFrame is the scheme's ReadSingleFromDDR, after the row's line.
  bool ddr_single = false;
  Line ddr_single_line = {};
  // StopLiveExposure, after the row's line, stops the reader and marks the stream stopped
  // (`liverunning` 0, `flagquit` 1) and answers 0; nothing is sent to the sensor.
  bool live_stop = false;
  Line live_stop_line = {};
};

// The answers of a camera whose reader streams all the time: the range table, the cancels
// of `cancel` after the lines "CancelExposing" and "CancelExposingAndReadout", the stream
// mode stored and traced, quiet raw writes and the standby single frame.
constexpr Answers StreamingAnswers(std::span<const kavcontrols::Range> ranges, CancelKind cancel) {
  return {.ranges = ranges,
          .cancel = cancel,
          .cancel_line = {"CancelExposing", "CancelExposing"},
          .cancel_readout_line = {"CancelExposingAndReadout", "CancelExposingAndReadout"},
          .stream_mode = Store::Traced,
          .raw_writes = Store::Quiet,
          .standby_single = true};
}

}  // namespace kavscheme

// The answers of a kavscheme::Answers row over the USB3 base `Base` (KAVGRIVBASE,
// KAVGRIVCOOLBASE or KAVGRIVDDRCOOLBASE; instantiated in kavgrivscheme_answers.cpp).
template <class Base>
class KAVGRIVANSWERS : public Base {
 public:
  KAVGRIVANSWERS(const kavscheme::Answers &answers, const kavscheme::Row &row);
  ~KAVGRIVANSWERS() override;

  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  uint32_t StopLiveExposure(void *handle) override;

 protected:
  const kavscheme::Answers &answers;

 private:
  uint32_t Cancel(void *handle, const kavscheme::Line &line, bool readout);
};
