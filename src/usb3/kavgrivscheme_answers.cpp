#include "usb3/kavgrivscheme_answers.h"

#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivddrcoolbase.h"

using kavscheme::CancelKind;
using kavscheme::Store;

template <class Base>
KAVGRIVANSWERS<Base>::KAVGRIVANSWERS(const kavscheme::Answers &a, const kavscheme::Row &row)
    : Base(row), answers(a) {}

template <class Base>
KAVGRIVANSWERS<Base>::~KAVGRIVANSWERS() = default;

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (answers.ranges.empty()) return Base::GetControlMinMaxStepValue(id, min, max, step);
  if (kavcontrols::Find(answers.ranges, id, min, max, step) == KAVRIN_SUCCESS ||
      kavcontrols::Find(answers.more_ranges, id, min, max, step) == KAVRIN_SUCCESS)
    return KAVRIN_SUCCESS;
  this->Trace("GetControlMinMaxStepValue", "GetControlMinMaxStepValue");
  return KAVRIN_ERROR;
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::BeginSingleExposure(void *handle) {
  return answers.standby_single ? this->StandbySingleFrame(handle) : Base::BeginSingleExposure(handle);
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::Cancel(void *handle, const kavscheme::Line &line, bool readout) {
  if (line.function != nullptr) this->Trace(line.function, "%s", line.text);
  switch (answers.cancel) {
    case CancelKind::Inherited:
      return readout ? Base::CancelExposingAndReadout(handle) : Base::CancelExposing(handle);
    case CancelKind::MarkAndEmpty:
      this->flagquit = 1;
      this->CleanFrameQueue(handle);
      return KAVRIN_SUCCESS;
    case CancelKind::Mark:
      break;
  }
  // The reader keeps running; the next single-frame start starts the stream again.
  this->flagquit = 1;
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::CancelExposing(void *handle) {
  return Cancel(handle, answers.cancel_line, false);
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::CancelExposingAndReadout(void *handle) {
  return Cancel(handle, answers.cancel_readout_line, true);
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::SetStreamMode(void *handle, uint8_t mode) {
  if (answers.stream_mode == Store::Inherited) return Base::SetStreamMode(handle, mode);
  if (answers.stream_mode == Store::Traced) this->Trace("SetStreamMode", "SetStreamMode %d", mode);
  this->streammode = mode;
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  if (answers.raw_writes == Store::Inherited) return Base::SetWriteFPGA(handle, fpga, reg, value);
  if (answers.raw_writes == Store::Traced)
    this->Trace("SetWriteFPGA", "fpga %d register %d value %d", fpga, reg, value);
  return this->WriteRawFPGA(handle, fpga, reg, value);
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) {
  if (answers.raw_writes == Store::Inherited) return Base::SetWriteCMOS(handle, chip, reg, value);
  if (answers.raw_writes == Store::Traced) this->Trace("SetWriteCMOS", "register 0x%x value 0x%x", reg, value);
  return this->WriteRawSensor(handle, reg, value);
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                              uint32_t *channels, uint8_t *image) {
  if (!answers.ddr_single) return Base::GetSingleFrame(handle, width, height, bits, channels, image);
  if (answers.ddr_single_line.function != nullptr)
    this->Trace(answers.ddr_single_line.function, "%s", answers.ddr_single_line.text);
  return this->ReadSingleFromDDR(handle, width, height, bits, channels, image);
}

template <class Base>
uint32_t KAVGRIVANSWERS<Base>::StopLiveExposure(void *handle) {
  if (!answers.live_stop) return Base::StopLiveExposure(handle);
  if (answers.live_stop_line.function != nullptr)
    this->Trace(answers.live_stop_line.function, "%s", answers.live_stop_line.text);
  this->StopAsyVAdeLiveClearLibUsb(handle);
  this->liverunning = 0;
  this->flagquit = 1;
  return KAVRIN_SUCCESS;
}

template class KAVGRIVANSWERS<KAVGRIVBASE>;
template class KAVGRIVANSWERS<KAVGRIVCOOLBASE>;
template class KAVGRIVANSWERS<KAVGRIVDDRCOOLBASE>;
