/*
 * Turns the camera API's settings and switches into command-block and FPGA register writes, with
 * the differences between models held in the table `form` given to the constructor. Many overrides
 * look at one field of `form` first and pass the call to Base when the model lacks that feature. A
 * number that does not fit its command's field is refused, and the stored setting stays as it was.
 * The region, burst, trigger and GPS helpers work on the same camera members as the setters, so
 * order matters: streammode, the chip output size and trigerValue have to be right before the
 * steps that read them.
 */
#include "usb3/kavgrivcommand.h"

#include <libusb.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <span>

#include "camera/kavbase_detail.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/kavpciehandle.h"
#include "transport/liveparse.h"
#include "usb3/kavgrivgps.h"

namespace kavcommand {

// Truncates before it compares, so that the check sees the same number Whole later casts. With a
// maximum of 255, 255.9 fits and goes out as 255, and -0.5 fits and goes out as 0, while 256 and
// -1 do not. NaN and the infinities are refused first, because casting a value the integer type
// cannot hold is undefined in C++.
bool Fits(double value, double max) {
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  return whole >= 0 && whole <= max;
}

// Makes the chip output, the region, the unbinned window and the current region agree on one full
// window at the origin, until a region call sets them apart. It changes members alone: nothing
// goes to the camera.
void StartWindow(KAVBASE &cam, uint32_t width, uint32_t height) {
  cam.chipoutputx = cam.chipoutputy = 0;
  cam.chipoutputsizex = cam.roixsize = cam.unbinningxsize = cam.curroixsize = width;
  cam.chipoutputsizey = cam.roiysize = cam.unbinningysize = cam.curroiysize = height;
  cam.roixstart = cam.roiystart = cam.unbinningx = cam.unbinningy = 0;
  cam.curroixstart = cam.curroiystart = 0;
}

}  // namespace kavcommand

namespace {

// SendWorkMode sleeps this long once after its last A0 command, not after each repeat.
constexpr uint32_t kWorkModeSwitchMs = 200;
// kDdrOn is the A9 byte for a form without a ddr_on_byte of its own; kSensorWriteRequest is the
// vendor request by which SetWriteCMOS reaches a sensor register.
constexpr uint8_t kDdrOn = 255, kSensorWriteRequest = 0xB8;
// One name each, to match the 1 that CountOne answers; a name added here needs that count changed
// as well.
constexpr const char *kSmaInterfaces[] = {"SMA Mode"}, *kSmaModes[] = {"STD Mode"};

// A value that kavcommand::Fits: truncated toward zero.
template <class T>
T Whole(double value) {
  // The caller must have passed the value through Fits with the maximum of T, or the cast is
  // undefined.
  return static_cast<T>(std::trunc(value));
}

}  // namespace

template <class Base>
KAVGRIVCOMMAND<Base>::KAVGRIVCOMMAND(const kavscheme::Row &row, const kavcommand::Form &f) : Base(row), form(f) {}

template <class Base>
KAVGRIVCOMMAND<Base>::~KAVGRIVCOMMAND() = default;

// Hands back the error code besides logging, so that a setter can refuse in one statement before
// it sends anything.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::RefuseValue(const char *op, double value) {
  this->Trace(op, "%s %f refused", op, value);
  LogLastError(this->scheme.log.error_file, op, "the value does not fit the camera's command");
  return KAVRIN_ERROR;
}

// The member keeps the fraction while the camera gets whole units: 1500.7 is stored as it is and
// sent as 1500. A value from 0 up to 1 passes too and is sent as 0.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipExposeTime(void *handle, double us) {
  if (!kavcommand::Fits(us, kavcommand::kU32)) return RefuseValue(__func__, us);
  this->camtime = us;
  this->LowLevelA3(handle, Whole<uint32_t>(us));
  // Raised on every model, whereas the gain and offset flags are raised only when
  // form.flag_changes is set.
  this->isexposureupdate = 1;
  return KAVRIN_SUCCESS;
}

// Works in three steps: form.gain_block makes the block, each of its values is checked, and only
// then is the gain stored and the command sent. A refusal therefore leaves both the camera and
// camgain untouched, which SetBalance relies on.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipGain(void *handle, double gain) {
  // Tested before the form is looked at, so that neither gain_block nor Base is handed NaN or an
  // infinity.
  if (!std::isfinite(gain)) return RefuseValue(__func__, gain);
  if (form.gain_block == nullptr) return Base::SetChipGain(handle, gain);  // a camera without gain
  // camgain still holds the earlier gain here; the block function gets the new one as its
  // argument, and the camera object for whatever else it puts into the block.
  const kavcommand::GainBlock b = form.gain_block(*this, gain);
  // Covers the last two values as well, although the six-value command below does not send them.
  for (double v : b.v)
    if (!kavcommand::Fits(v, kavcommand::kU16)) return RefuseValue(__func__, gain);
  this->camgain = gain;
  if (form.flag_changes) this->isgainupdate = 1;
  if (form.six_gains) {
    this->LowLevelA4(handle, Whole<uint16_t>(b.v[0]), Whole<uint16_t>(b.v[1]), Whole<uint16_t>(b.v[2]),
                     Whole<uint16_t>(b.v[3]), Whole<uint16_t>(b.v[4]), Whole<uint16_t>(b.v[5]));
    return KAVRIN_SUCCESS;
  }
  this->LowLevelA4_EX(handle, Whole<uint16_t>(b.v[0]), Whole<uint16_t>(b.v[1]), Whole<uint16_t>(b.v[2]),
                      Whole<uint16_t>(b.v[3]), Whole<uint16_t>(b.v[4]), Whole<uint16_t>(b.v[5]),
                      Whole<uint16_t>(b.v[6]), Whole<uint16_t>(b.v[7]));
  return KAVRIN_SUCCESS;
}

// The colour goes to the camera inside the gain block: stored first, so that the block is
// made with it, and put back when the block refuses it.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetBalance(void *handle, double &colour, double value, const char *op) {
  // No gain block, or a model without a balance: nothing carries the colour.
  if (form.gain_block == nullptr || form.no_balance) return KAVRIN_SUCCESS;
  // Checks the colour itself; the block made from it is checked again in SetChipGain, where a
  // colour that fits can still push a block value past its limit.
  if (!kavcommand::Fits(value, kavcommand::kU16)) return RefuseValue(op, value);
  const double before = colour;
  colour = value;
  // Sends the whole block again at the present gain. Say the colour was 30 and 60 is asked for:
  // the block is made with 60, and if SetChipGain refuses it, 30 goes back into the member, so
  // that the next gain change does not carry the refused colour.
  const uint32_t ret = this->SetChipGain(handle, this->camgain);
  if (ret != KAVRIN_SUCCESS) colour = before;
  return ret;
}

// __func__ is taken here and not in SetBalance, so that a refusal is logged under the name of the
// setter that was called. The green and blue setters do the same.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipWBRed(void *handle, double value) {
  return SetBalance(handle, this->camred2green, value, __func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipWBGreen(void *handle, double value) {
  return SetBalance(handle, this->camgreen, value, __func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipWBBlue(void *handle, double value) {
  return SetBalance(handle, this->camblue2green, value, __func__);
}

// The scaled value is the one that must fit, the unscaled one is kept and named in a refusal. With
// an offset_scale of 16, an offset of 10.5 is stored as 10.5 and sent as 168.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipOffset(void *handle, double offset) {
  const double sent = offset * form.offset_scale;
  if (!kavcommand::Fits(sent, kavcommand::kU16)) return RefuseValue(__func__, offset);
  this->camoffset = offset;
  if (form.flag_changes) this->isoffsetupdate = 1;
  uint16_t v[6] = {};
  // The first offset_values entries get the same number and the rest stay 0; the second test keeps
  // a larger count inside the array.
  for (uint8_t i = 0; i < form.offset_values && i < 6; ++i) v[i] = Whole<uint16_t>(sent);
  this->LowLevelA8(handle, v[0], v[1], v[2], v[3], v[4], v[5]);
  return KAVRIN_SUCCESS;
}

// A model without the traffic control gets an error before the value is even looked at, and
// nothing is stored or sent.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipUSBTraffic(void *handle, double traffic) {
  if (this->IsChipHasFunction(CONTROL_USBTRAFFIC) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  if (!kavcommand::Fits(traffic, kavcommand::kU8)) return RefuseValue(__func__, traffic);
  this->usbtraffic = traffic;
  this->LowLevelA5(handle, Whole<uint8_t>(traffic));
  return KAVRIN_SUCCESS;
}

// Two depths are kept: cambits is what the caller asked for, chipoutputbits what the camera sends.
// With wide_depth, 32 is kept in cambits while the camera is set to 16. With eight_unless_sixteen,
// 12 or 32 turns into 8 before the other rules are looked at.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipBitsMode(void *handle, uint32_t bits) {
  if (form.eight_unless_sixteen && bits != 16) bits = 8;
  uint32_t wire = bits;
  if (bits == 32 && form.wide_depth) wire = 16;
  // A depth such as 12 ends here with both members unchanged and no command sent; the form decides
  // only whether the caller is told.
  if (wire != 8 && wire != 16) return form.other_depth_refused ? KAVRIN_ERROR : KAVRIN_SUCCESS;
  this->chipoutputbits = wire;
  this->cambits = bits;
  this->LowLevelA7(handle, wire == 16 ? 1 : 0);
  return KAVRIN_SUCCESS;
}

// The form picks what is kept: with ddr_off_refused 0 is an error and the rest is stored, with
// ddr_kept a fitting value is stored, and with neither the command is sent while camddr stays as
// it was.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetDDR(void *handle, double on) {
  if (form.ddr_off_refused) {
    // Refused before anything is kept: a refused value changes nothing.
    if (on == 0.0) {
      LogLastError(this->scheme.log.error_file, __func__, form.ddr_off_text);
      return KAVRIN_ERROR;
    }
    // Any value but 0 means on; one that is no whole number is kept as on.
    this->camddr = kavcommand::Fits(on, kavcommand::kU16) ? Whole<uint16_t>(on) : 1;
  } else if (form.ddr_kept) {
    if (!kavcommand::Fits(on, kavcommand::kU16)) return RefuseValue(__func__, on);
    this->camddr = Whole<uint16_t>(on);
  }
  // A form with its own on byte sends it for exactly 1 and sends 0 otherwise; the other forms send
  // 255 for any value but 0.
  if (form.ddr_on_byte != 0)
    this->LowLevelA9(handle, on == 1.0 ? form.ddr_on_byte : 0, 0);
  else
    this->LowLevelA9(handle, on != 0.0 ? kDdrOn : 0, 0);
  return KAVRIN_SUCCESS;
}

// With stream_speed the speed counts in live mode alone. While streammode is not 1, usbspeed
// becomes 0 and the asked speed is not remembered, so it has to be set again after the switch to
// live.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetChipSpeed(void *handle, uint32_t speed) {
  if (!form.stream_speed) return Base::SetChipSpeed(handle, speed);
  this->usbspeed = this->streammode == 1 ? speed : 0;
  this->LowLevelA1(handle, static_cast<uint8_t>(this->usbspeed));
  return KAVRIN_SUCCESS;
}

// The SMA trigger's one interface and one mode: counted as one each, named from their
// tables (an index past them answers "NON-EXIST" and `error`, where there is one, as the
// last error of `op`), and index 0 taken into `member`.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::CountOne(uint32_t *count) {
  // A null count is allowed and still answers success.
  if (count != nullptr) *count = 1;
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::Named(std::span<const char *const> names, uint32_t index, char *name, const char *error,
                                     const char *op) {
  if (kavbase_detail::TableName(names, index, name)) return KAVRIN_SUCCESS;
  if (error != nullptr) LogLastError(this->scheme.log.error_file, op, error);
  return KAVRIN_ERROR;
}

// A template over the member, so that one body serves both trigerInterface and trigerMode whatever
// their types. A refused index leaves the member as it was.
template <class Base>
template <class Member>
uint32_t KAVGRIVCOMMAND<Base>::TakeFirst(uint32_t index, Member &member, const char *error, const char *op) {
  if (index == 0) {
    member = 0;
    return KAVRIN_SUCCESS;
  }
  if (error != nullptr) LogLastError(this->scheme.log.error_file, op, error);
  return KAVRIN_ERROR;
}

// A set form.sma replaces the trigger description of Base. The count, name, selection and switch
// overrides that follow make the same test, so that they describe the same trigger.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetTrigerInterfaceNumber(void *handle, uint32_t *count) {
  return form.sma == nullptr ? Base::GetTrigerInterfaceNumber(handle, count) : CountOne(count);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetTrigerModeNumber(void *handle, uint32_t *count) {
  return form.sma == nullptr ? Base::GetTrigerModeNumber(handle, count) : CountOne(count);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetTrigerInterfaceName(void *handle, uint32_t index, char *name) {
  if (form.sma == nullptr) return Base::GetTrigerInterfaceName(handle, index, name);
  // No error text is passed: a bad interface index answers an error without a last-error entry,
  // while a bad mode index logs form.sma->mode_error when there is one.
  return Named(kSmaInterfaces, index, name, nullptr, __func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetTrigerModeName(void *handle, uint32_t index, char *name) {
  if (form.sma == nullptr) return Base::GetTrigerModeName(handle, index, name);
  return Named(kSmaModes, index, name, form.sma->mode_error, __func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetTrigerInterface(void *handle, uint32_t index) {
  if (form.sma == nullptr) return Base::SetTrigerInterface(handle, index);
  return TakeFirst(index, this->trigerInterface, form.sma->interface_error, __func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetTrigerMode(void *handle, uint32_t index) {
  if (form.sma == nullptr) return Base::SetTrigerMode(handle, index);
  return TakeFirst(index, this->trigerMode, form.sma->mode_error, __func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetTrigerFunction(void *handle, bool on) {
  if (form.sma == nullptr) return Base::SetTrigerFunction(handle, on);
  this->Trace(__func__, "value = %d", on ? 1 : 0);
  // Must point to at least three bytes: the AC command for "on" takes them from the model's table,
  // and "off" is three zeros.
  const uint8_t *b = form.sma->on;
  if (on)
    this->LowLevelAC(handle, b[0], b[1], b[2]);
  else
    this->LowLevelAC(handle, 0, 0, 0);
  this->ExternalTriggerMode = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// With plain_registers there is just FPGA 0; another number is an error and nothing is written.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  if (!form.plain_registers) return Base::SetWriteFPGA(handle, fpga, reg, value);
  if (fpga != 0) return KAVRIN_ERROR;
  this->WriteMorskFPGA(handle, reg, value);
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) {
  if (!form.plain_registers) return Base::SetWriteCMOS(handle, chip, reg, value);
  // One byte goes out: a value of 0x1234 is sent as 0x34.
  uint8_t low = static_cast<uint8_t>(value);
  // The register travels twice, its high byte in the first address argument and the whole number
  // in the second: 0x3400 gives 0x34 and 0x3400.
  return this->vendTXD_Ex(handle, kSensorWriteRequest, static_cast<uint16_t>(reg >> 8), reg, &low, 1);
}

// Answers the value SetDDR stored, without asking the camera.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetDDR(void *handle) {
  if (!form.plain_registers) return Base::GetDDR(handle);
  this->Trace(__func__, "camddr %d", this->camddr);
  return this->camddr;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetEnableLiveModeAntiRBI(void *handle, uint32_t on) {
  if (!form.anti_rbi) return Base::SetEnableLiveModeAntiRBI(handle, on);
  this->LowLevelAB(handle, on != 0 ? 1 : 0);
  return KAVRIN_SUCCESS;
}

// With osd_kept the switch is kept in imageOsdOn and no command is sent here.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::EnableImageOSD(void *handle, uint32_t on) {
  if (!form.osd_kept) return Base::EnableImageOSD(handle, on);
  imageOsdOn = on;
  return KAVRIN_SUCCESS;
}

// The buffer's fill is read from the camera in live mode; in other modes the answer is 0 and the
// camera is not asked.
template <class Base>
double KAVGRIVCOMMAND<Base>::GetDDRBufferValue(void *handle) {
  if (!form.plain_registers) return Base::GetDDRBufferValue(handle);
  const uint32_t fill = this->streammode == 1 ? this->readDDRNum(handle) : 0;
  this->Trace(__func__, "ddr %d", fill);
  return fill;
}

// The two register sets are numbered independently, so a register is known only by its number
// together with `second`; sending it through the wrong call would change an unrelated register.
template <class Base>
void KAVGRIVCOMMAND<Base>::Write(void *handle, kavcommand::Reg r, uint16_t value) {
  if (r.second)
    this->WriteFPGA2(handle, r.reg, value);
  else
    this->WriteFPGA(handle, r.reg, value);
}

// Called after the writes, so on a form marked `refused` the registers and members have already
// changed when the caller gets the error. form.burst must not be null; the callers test it first.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::BurstAnswer(const char *op) const {
  if (!form.burst->refused) return KAVRIN_SUCCESS;
  this->Trace(op, "Not implemented");
  return KAVRIN_ERROR;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::EnableBurstMode(void *handle, bool on) {
  if (form.burst == nullptr) return Base::EnableBurstMode(handle, on);
  Write(handle, form.burst->enable, on ? 1 : 0);
  // The opposite of the burst switch, the same pairing that MarkBurstModeOn and LeaveBurstMode
  // keep.
  this->specialdropbychip = on ? 0 : 1;
  return BurstAnswer(__func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::BurstModeStart(void *handle, uint32_t frame) {
  if (form.burst == nullptr) return Base::BurstModeStart(handle, frame);
  Write(handle, form.burst->start, static_cast<uint16_t>(frame));
  this->burststart = frame;
  return BurstAnswer(__func__);
}

// The end is split over two registers, high byte first: frame 300 is written as 1 and 44. Bits
// above the sixteenth are not sent, though burstend keeps the full number.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::BurstModeEnd(void *handle, uint32_t frame) {
  if (form.burst == nullptr) return Base::BurstModeEnd(handle, frame);
  Write(handle, form.burst->end_high, (frame >> 8) & 0xFF);
  Write(handle, form.burst->end_low, frame & 0xFF);
  this->burstend = frame;
  return BurstAnswer(__func__);
}

// Spreads the number over four registers in a row, most significant byte first: 66051 (0x00010203)
// goes out as 0, 1, 2, 3. It writes the main register set and does not go through BurstAnswer, so
// it succeeds on a `refused` form too.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetBurstModePatchNumber(void *handle, uint32_t number) {
  if (form.burst == nullptr) return Base::SetBurstModePatchNumber(handle, number);
  for (uint16_t i = 0; i < 4; ++i)
    this->WriteFPGA(handle, static_cast<uint16_t>(form.burst->patch + i), (number >> (24 - 8 * i)) & 0xFF);
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::EnableBurstCountFun(void *handle, bool on) {
  if (form.burst == nullptr) return Base::EnableBurstCountFun(handle, on);
  Write(handle, form.burst->count, on ? 1 : 0);
  this->burstcountfun = on ? 1 : 0;
  return BurstAnswer(__func__);
}

// Writes 0 to the idle register; ReleaseBurstIDLE writes the 1 that ends it. When the form also
// resets the frame counter, the answer of that reset is dropped and BurstAnswer decides.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetBurstIDLE(void *handle) {
  if (form.burst == nullptr) return Base::SetBurstIDLE(handle);
  Write(handle, form.burst->idle, 0);
  if (form.burst->idle_resets) ResetFrameCounter(handle);
  return BurstAnswer(__func__);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::ReleaseBurstIDLE(void *handle) {
  if (form.burst == nullptr) return Base::ReleaseBurstIDLE(handle);
  Write(handle, form.burst->idle, 1);
  return BurstAnswer(__func__);
}

// Pulses the run register, 0 and then 1. no_counter_reset is both the sign that the model cannot
// do it and the text logged for that.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::ResetFrameCounter(void *handle) {
  if (form.burst == nullptr) return Base::ResetFrameCounter(handle);
  if (form.burst->no_counter_reset != nullptr) {
    LogLastError(this->scheme.log.error_file, "ResetFrameCounter", form.burst->no_counter_reset);
    return KAVRIN_ERROR;
  }
  this->WriteFPGA(handle, form.burst->run, 0);
  this->WriteFPGA(handle, form.burst->run, 1);
  return BurstAnswer(__func__);
}

// The flags are cleared before A6 goes out, so that values left by an earlier exposure do not meet
// the new frame; readoutstep moves on only once the command has been issued.
template <class Base>
void KAVGRIVCOMMAND<Base>::StartExposureCommand(void *handle) {
  this->flagquit = 0;
  this->specialdropbychip = 0;
  this->LowLevelA6(handle, 0);
  this->readoutstep = 1;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::BeginSingleExposure(void *handle) {
  StartExposureCommand(handle);
  return KAVRIN_SUCCESS;
}

// The queue is emptied before the reader starts, so that frames of an earlier run are not handed
// out as new ones. If the reader does not start, flagquit goes back to 1.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::BeginLiveExposure(void *handle) {
  this->flagquit = 0;
  this->CleanFrameQueue(handle);
  const uint32_t ret = this->StartReader(handle, this->scheme.log.error_file, __func__);
  if (ret != KAVRIN_SUCCESS) this->flagquit = 1;
  return ret;
}

// The byte is the inverse of streammode: 0 sends 1, anything else sends 0. streammode must
// therefore be set before this call, which also blocks for the switching pause.
template <class Base>
void KAVGRIVCOMMAND<Base>::SendWorkMode(void *handle, int times, uint8_t submode) {
  const uint8_t mode = this->streammode == 0 ? 1 : 0;
  for (int i = 0; i < times; ++i) this->LowLevelA0(handle, mode, 0, 0, submode);
  KAVCAM::QSleep(kWorkModeSwitchMs);
}

// Only rows reach the camera: the two arguments before the height and the start stay 0. Both
// numbers are cut to 16 bits.
template <class Base>
void KAVGRIVCOMMAND<Base>::SendRowWindow(void *handle, uint32_t ysize, uint32_t ystart, uint8_t mode) {
  this->LowLevelA2(handle, mode, 0, 0, static_cast<uint16_t>(ysize), static_cast<uint16_t>(ystart));
}

// chipoutputsizey must already hold the new height, since the row command takes it from there and
// not from `ysize`. The frame is then booked as one piece the size of the whole raw frame.
template <class Base>
void KAVGRIVCOMMAND<Base>::SendRegionWindow(void *handle, uint32_t start, uint32_t x, uint32_t y, uint32_t xsize,
                                            uint32_t ysize) {
  SendRowWindow(handle, this->chipoutputsizey, start);
  this->Trace("SetChipResolution", "LowLevelA2 ysize %d ystart %d", this->chipoutputsizey, start & 0xFFFF);
  this->totalp = 1;
  this->readp = 1;
  this->psize = static_cast<uint32_t>(this->RawFrameBytes());
  this->curroixstart = x;
  this->curroiystart = y;
  this->curroixsize = xsize;
  this->curroiysize = ysize;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetModelRegion(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize,
                                              const kavcommand::Blank &blank, uint32_t row_offset) {
  this->Trace("SetChipResolution", "x %u y %u xsize %u ysize %u", x, y, xsize, ysize);
  // The sensor reads the unbinned window: at 4 x 4 a region that fits the binned image would
  // pass the image fourfold.
  if (!this->AcceptRegion(x, y, xsize, ysize, this->camxbin, this->camybin)) {
    this->Trace("SetChipResolution", "x + xsize > ccdimagew || y + ysize > ccdimageh");
    return KAVRIN_ERROR;
  }
  // The atomic is read once, so that the log and setSoftResolution see the same value even if it
  // changes in between.
  const bool remove = this->overScanRemove != 0, automatic = auto_hard_roi.load();
  this->Trace("SetChipResolution", "streammode %d overScanRemove %d auto_hard_roi %d", this->streammode,
              this->overScanRemove, automatic ? 1 : 0);
  // The margins and the region are handed over before the row command, which takes its rows from
  // the v22 members and not from `y` and `ysize`.
  this->setHardBlankLineSkip(blank.left, blank.right, blank.top, blank.bottom, remove);
  this->setSoftResolution(static_cast<int32_t>(x), static_cast<int32_t>(xsize), static_cast<int32_t>(y),
                          static_cast<int32_t>(ysize), automatic, remove);
  // The offset is added only to the start that is sent: a hard start of 20 with an offset of 8
  // sends 28 and leaves the member at 20.
  const uint32_t start = static_cast<uint32_t>(this->v22_hard_y_start) + row_offset;
  SendRowWindow(handle, static_cast<uint32_t>(this->v22_hard_y_output_size), start,
                static_cast<uint8_t>(this->currentReadMode));
  this->Trace("SetChipResolution", "LowLevelA2 ysize %d ystart %u chip output %u x %u roi %u %u %u %u",
              this->v22_hard_y_output_size, start, this->chipoutputsizex, this->chipoutputsizey, this->roixstart,
              this->roiystart, this->roixsize, this->roiysize);
  return kavcommand::EndRegion(*this, x, y, xsize, ysize);
}

// Sends the stored settings again through their setters, whose answers are not looked at. An empty
// `ddr` leaves the DDR alone, which is not the same as 0.0, a request to turn it off.
template <class Base>
void KAVGRIVCOMMAND<Base>::ResetParameters(void *handle, std::optional<double> ddr) {
  this->SetChipGain(handle, this->camgain);
  this->SetChipOffset(handle, this->camoffset);
  if (form.resend_traffic) this->SetChipUSBTraffic(handle, this->usbtraffic);
  if (ddr) this->SetDDR(handle, *ddr);
}

// Runs the raw frame through a fixed chain: realign, keep the GPS bytes, put the samples in order,
// widen, cut and bin into `image`, put the GPS bytes back. With the ISP on, the chain ends after
// the realignment and the processing call fills `image` itself.
template <class Base>
void KAVGRIVCOMMAND<Base>::DeliverSingleFrame(void *handle, uint8_t *image) {
  this->PixelReAlignment(handle, this->rawarray.get(), static_cast<int>(this->chipoutputsizex),
                         static_cast<int>(this->chipoutputsizey), static_cast<int>(this->RawBits()),
                         static_cast<int>(this->currentReadMode));
  if (form.isp && turn_on_ISP) {
    this->SingleRAWimageProcess(handle, this->rawarray.get(), this->chipoutputsizex, this->chipoutputsizey,
                                this->cambits, this->roiarray.get(), this->roixstart, this->roiystart, this->roixsize,
                                this->roiysize, image, form.isp_mode, true);
    return;
  }
  const bool gps = form.gps_window && this->gpson == 1;
  const size_t window =
      form.gps_rows != 0 ? size_t{form.gps_rows} * this->chipoutputsizex : size_t{kavgrivgps::kHeaderBytes};
  // Taken before the steps below rewrite the raw frame, because the header has to reach the caller
  // as the camera wrote it and not swapped, widened or binned.
  const size_t copied = gps ? this->SaveGpsWindow(window) : 0;
  // Brightness, contrast and gamma belong to live frames: a single frame is the sensor's.
  this->SwapRawOrder(this->scheme.log.file);
  // Needed when the caller asked for 32 bits and the camera sent 16. It must come before the
  // delivery, whose byte count is worked out from cambits.
  if (form.widen_single && this->cambits == 32 && this->chipoutputbits == 16)
    this->ImgProcess_RAW16_TO_RAW32(this->rawarray.get(), this->chipoutputsizex, this->chipoutputsizey);
  // The first factor is widened to 64 bits, so that the product cannot wrap in 32. A region of
  // 1000 x 800 at 16 bits gives 1,600,000 bytes.
  const uint64_t bytes = uint64_t{this->roixsize} * this->roiysize * this->cambits / 8;
  // A colour model's mosaic is binned by colour, as its live frames and the image processing
  // bin it: neighbouring sites of different colours summed into one sample would give a frame
  // that no longer holds the mosaic the camera reports.
  this->DeliverRegion(image, {this->scheme.log.file, this->IsColor != 0, form.average_bin, bytes, false});
  if (gps)
    this->RestoreGpsWindow(image, copied, window,
                           {.file = this->scheme.log.file, .status = false, .function = "GetSingleFrame"});
}

template <class Base>
void KAVGRIVCOMMAND<Base>::OpenChipRegs(void *handle) {
  constexpr uint8_t kImageEndpoint = 0x81;
  const uint32_t index = kavrin_handle2index(handle);
  // The USB type is tested before the cast: with PCIe the same pointer is a KAVPCIEHANDLE, as
  // ReadyBurstMemory uses it. A failed clear is logged and the set-up goes on.
  if (index != KAVRIN_NO_INDEX && cydev[index].usbtype == KAVCAM::LIBUSB &&
      libusb_clear_halt(static_cast<libusb_device_handle *>(handle), kImageEndpoint) != 0)
    OutputDebugPrintf(4, "KAVRIN | %s | InitChipRegs | libusb_clear_halt failed", this->scheme.log.file);
  this->readnum = 0;
  this->Trace("InitChipRegs", "ccdimagew %d ccdimageh %d", this->ccdimagew, this->ccdimageh);
  this->InitPressureSensor(handle);
  this->InitHumiditySensor(handle);
}

// Polls the busy flag every 3 ms for at most timeOut. A null `file` logs under the model's usual
// error file.
template <class Base>
bool KAVGRIVCOMMAND<Base>::AwaitPcieReceiverIdle(const char *op, const char *file) {
  constexpr uint64_t kPollMs = 3;
  if (kavtime::await_ms(this->timeOut, kPollMs, [this] { return this->pcierecvbusy == 0; })) return true;
  LogLastError(file ? file : this->scheme.log.error_file, op, "the PCIe receive thread did not leave its frame");
  return false;
}

// Puts the frame memory into a known state before burst frames are taken, by one of two routes: on
// PCIe the card's own memory is reset, otherwise the camera's is cleared through its registers.
// Only the PCIe route can fail, when its receive thread stays busy, and then no register has been
// written yet.
template <class Base>
bool KAVGRIVCOMMAND<Base>::ReadyBurstMemory(void *handle, const kavcommand::CardBurstPauses &card) {
  constexpr uint16_t kFrameReset = 1, kIdle = 35, kBurstSwitch = 57, kMemoryClear = 63;
  constexpr uint32_t kPauseMs = 100;
  const char *op = "EnableBurstMode";
  if (this->usbtype == KAVCAM::PCIE) {
    // The receive thread must not be in the middle of a frame when the card's memory is reset;
    // it ends one within the read time-out.
    if (!AwaitPcieReceiverIdle(op, this->scheme.log.file)) return false;
    this->WriteMorskFPGA(handle, kIdle, 0);
    if (card.before_reset_ms != 0) KAVCAM::QSleep(card.before_reset_ms);
    static_cast<KAVPCIEHANDLE *>(handle)->RstPCIEDDR();
    const uint32_t index = kavrin_handle2index(handle);
    // The reset throws away the data the parser was following, so a header found in it must not
    // count for what comes next.
    if (index != KAVRIN_NO_INDEX) cydev[index].live.pcieHeadFound = 0;
    this->Trace(op, "PCIe DDR reset");
    KAVCAM::QSleep(card.before_switch_ms);
    this->WriteMorskFPGA(handle, kBurstSwitch, 1);
    KAVCAM::QSleep(card.after_ms);
    return true;
  }
  this->WriteMorskFPGA(handle, kBurstSwitch, 1);
  this->WriteMorskFPGA(handle, kIdle, 0);
  KAVCAM::QSleep(kPauseMs);
  this->Trace(op, "DDR %u", this->readDDRNumOdra(handle));
  // The frame reset is pulsed on both sides of the memory clear, 0 and then 1 each time, so that
  // it ends released.
  for (uint16_t v : {0, 1}) this->WriteMorskFPGA(handle, kFrameReset, v);
  this->WriteMorskFPGA(handle, kMemoryClear, 1);
  this->WriteMorskFPGA(handle, kMemoryClear, 0);
  for (uint16_t v : {0, 1}) this->WriteMorskFPGA(handle, kFrameReset, v);
  KAVCAM::QSleep(kPauseMs);
  return true;
}

template <class Base>
void KAVGRIVCOMMAND<Base>::DropGatheredFrames(void *handle) {
  // The reader restarts its frame count with the next piece it parses: its assembly state is
  // never reset from this thread while it fills it.
  const uint32_t index = kavrin_handle2index(handle);
  if (index != KAVRIN_NO_INDEX) RestartFrameAssembly(cydev[index].live);
  // Done for an unknown handle too, which merely skips the restart request above.
  this->CleanFrameQueue(handle);
}

// The memory is cleared by a 1 and then a 0, and the pause comes before MarkBurstModeOn: frames
// that still arrive during it are dropped when that call empties the queue.
template <class Base>
void KAVGRIVCOMMAND<Base>::EnterBurstMode(void *handle, uint32_t settle_ms) {
  constexpr uint16_t kMemoryClear = 63;
  this->WriteMorskFPGA(handle, kMemoryClear, 1);
  this->WriteMorskFPGA(handle, kMemoryClear, 0);
  KAVCAM::QSleep(settle_ms);
  this->Trace("EnableBurstMode", "burst mode on");
  MarkBurstModeOn(handle);
}

// burstmode is raised last, once the frames gathered before the switch are gone.
template <class Base>
void KAVGRIVCOMMAND<Base>::MarkBurstModeOn(void *handle) {
  this->specialdropbychip = 0;
  this->badframenum = 0;
  DropGatheredFrames(handle);
  this->burstmode = 1;
}

// Leaving needs no memory steps and cannot fail. Entering stops when the memory cannot be made
// ready, and burstmode then stays as it was.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SwitchBurstMode(void *handle, bool on, uint32_t settle_ms,
                                               const kavcommand::CardBurstPauses &card) {
  if (!on) {
    LeaveBurstMode(handle);
    return KAVRIN_SUCCESS;
  }
  this->Trace("EnableBurstMode", "usbtype %d", int(this->usbtype));
  if (!ReadyBurstMemory(handle, card)) return KAVRIN_ERROR;
  EnterBurstMode(handle, settle_ms);
  return KAVRIN_SUCCESS;
}

// Sets the three flags to the opposite of what MarkBurstModeOn gives them, after the camera's
// burst switch is off.
template <class Base>
void KAVGRIVCOMMAND<Base>::LeaveBurstMode(void *handle) {
  constexpr uint16_t kBurstSwitch = 57;
  this->WriteMorskFPGA(handle, kBurstSwitch, 0);
  this->specialdropbychip = 1;
  this->badframenum = 1;
  this->burstmode = 0;
}

// Only an `on` of exactly 1 turns the stamp on; 2 counts as off. The run register is written last,
// when the others are set.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::StampGps(void *handle, uint8_t on, uint16_t input) {
  const uint8_t stamp = on == 1 ? 1 : 0;
  constexpr uint16_t kStamp = 142, kSource = 39, kGps = 56, kRun = 35;
  this->WriteFPGA(handle, kStamp, stamp);
  this->WriteFPGA(handle, kSource, 1);
  this->WriteFPGA(handle, kGps, stamp);
  // `input` is the number of an extra register, 0 for none; it gets 2 with the stamp on and 0 with
  // it off.
  if (input != 0) this->WriteFPGA(handle, input, static_cast<uint16_t>(2 * stamp));
  this->WriteFPGA(handle, kRun, stamp);
  this->gpson = stamp;
  return KAVRIN_SUCCESS;
}

namespace {
// The GPS slave: the sensor's wait for the GPS start, the second set's registers and the main
// set's start window.
constexpr uint16_t kSensorSlave = 0x3400;
// Numbers of the second register set, to be written with WriteFPGA2. 58 and 142 also stand for
// registers of the main set below, so the call used decides which one is meant.
constexpr uint16_t kReg2SlaveOn = 142, kReg2SlaveSource = 58, kReg2SlaveRun = 1;
// First registers of multi-byte values: the exposure takes 14 to 17, the seconds 19 to 22 and the
// microseconds 23 to 25.
constexpr uint16_t kReg2Exposure = 14, kReg2TargetSec = 19, kReg2TargetUs = 23;
constexpr uint16_t kRegSlaveWindow = 41;
// Written as four bytes from register 41 on: 0, 0, 125, 1.
constexpr uint32_t kSlaveWindow = 32001;
constexpr uint8_t kSlaveSourceAll = 255;

// `value`'s low `bytes` bytes into the registers from `first` on, most significant first.
template <class Write>
void PutBytes(Write write, uint16_t first, uint32_t value, int bytes) {
  // With three bytes from register 23, 0x00012345 puts 0x01 into 23, 0x23 into 24 and 0x45 into
  // 25; bits above the asked bytes are dropped. `bytes` may be at most 4, or the shift would pass
  // the width of the value.
  for (int i = 0; i < bytes; ++i) write(static_cast<uint16_t>(first + i), (value >> (8 * (bytes - 1 - i))) & 0xFF);
}
}  // namespace

namespace {
// The trigger input's FPGA registers and register 58's bits: the trigger on (13, bit 0 the
// filter), the output (bit 2), the SMA input (bit 4).
constexpr uint16_t kRegIdle = 35, kRegTrigMode = 39, kRegTrigClear1 = 45, kRegTrigClear2 = 46, kRegBurstStart = 50,
                   kRegBurstEndHigh = 51, kRegBurstEndLow = 52, kRegBurstOn = 57, kRegTrigger = 58, kRegTrigLed = 142,
                   kRegFilterOn = 144, kRegFilterCount = 145;
constexpr uint8_t kTriggerOn = 13, kTriggerFilter = 1, kTriggerOut = 0x04, kSmaInput = 0x10;
constexpr uint16_t kTrigModeOn = 2, kTrigModeOff = 5;
constexpr uint32_t kStrobeSettleMs = 200, kStrobeMs = 1000, kSoftTriggerMs = 200;
constexpr uint32_t kFilterTimeMax = 100000;
}  // namespace

// Turning the trigger on ends with strobes that block the caller for about 1.4 seconds; turning it
// off has no pauses. trigerValue mirrors register 58, so that AddSmaInput and EnableFpgaTriggerOut
// can add a bit without reading the register back.
template <class Base>
void KAVGRIVCOMMAND<Base>::SwitchFpgaTrigger(void *handle, bool on, bool sma) {
  const auto write = [&](uint16_t reg, uint16_t value) { this->WriteFPGA(handle, reg, value); };
  const auto burst_frames = [&] {
    write(kRegBurstStart, 1);
    write(kRegBurstEndHigh, 0);
    write(kRegBurstEndLow, 3);
  };
  if (!on) {
    write(kRegTrigClear1, 0);
    write(kRegTrigClear2, 0);
    write(kRegTrigMode, kTrigModeOff);
    burst_frames();
    // The burst switch is cleared in live mode only, while turning the trigger on sets it in
    // either mode.
    if (this->streammode == 1) write(kRegBurstOn, 0);
    write(kRegTrigger, 0);
    if (form.fpga_trigger.off_idles) {
      write(kRegIdle, 0);
      // EnableFpgaTriggerOut adds its bit to this value, so after the reset it starts from
      // nothing.
      this->trigerValue = 0;
    }
    this->ExternalTriggerMode = 0;
    return;
  }
  // 13 with the filter and 12 without; the SMA bit added at the end makes them 29 and 28.
  this->trigerValue = this->trigerFilterOnOff ? kTriggerOn : (kTriggerOn & ~kTriggerFilter);
  write(kRegTrigger, this->trigerValue);
  this->LowLevelAB(handle, 1);
  write(kRegTrigMode, kTrigModeOn);
  write(kRegTrigLed, 1);
  burst_frames();
  write(kRegBurstOn, 1);
  SendTriggerFilterTime(handle, this->trigerFilterTime);
  // The idle strobes that arm the trigger input.
  static constexpr struct {
    uint16_t value;
    uint32_t ms;
  } kStrobes[] = {{0, kStrobeSettleMs}, {1, kStrobeMs}, {0, kStrobeSettleMs}};
  // Idle goes to 0 for 200 ms, 1 for 1000 ms and 0 for 200 ms; the write after the loop then
  // leaves it at 1.
  for (const auto &st : kStrobes) {
    write(kRegIdle, st.value);
    KAVCAM::QSleep(st.ms);
  }
  write(kRegIdle, 1);
  if (sma) AddSmaInput(handle);
  this->ExternalTriggerMode = 1;
}

// The register takes all its bits in one write, so the SMA bit is added to the kept value and the
// whole is sent. trigerValue must hold the other bits by then.
template <class Base>
void KAVGRIVCOMMAND<Base>::AddSmaInput(void *handle) {
  if (form.fpga_trigger.sma_pause_ms != 0) KAVCAM::QSleep(form.fpga_trigger.sma_pause_ms);
  this->trigerValue |= kSmaInput;
  this->WriteFPGA(handle, kRegTrigger, this->trigerValue);
}

// Adds the output bit to trigerValue and does not replace it, so that input bits set by
// SwitchFpgaTrigger survive.
template <class Base>
void KAVGRIVCOMMAND<Base>::EnableFpgaTriggerOut(void *handle, bool sma) {
  this->trigerValue |= kTriggerOut;
  this->WriteFPGA(handle, kRegTrigger, this->trigerValue);
  this->WriteFPGA(handle, kRegTrigMode, kTrigModeOn);
  this->WriteFPGA(handle, kRegTrigLed, 1);
  this->LowLevelAB(handle, 1);
  if (form.fpga_trigger.out_status_page != 0) {
    // A status read the camera takes after the output's set-up; its bytes say nothing here.
    uint8_t reply[64] = {};
    this->LowLevelGetDataD5(handle, form.fpga_trigger.out_status_page, reply);
  }
  if (sma) AddSmaInput(handle);
}

// Holds the idle register at 0 for 200 ms, blocking the caller, and leaves it at 1, the level at
// which SwitchFpgaTrigger leaves an armed trigger.
template <class Base>
void KAVGRIVCOMMAND<Base>::PulseSoftTrigger(void *handle) {
  this->WriteFPGA(handle, kRegIdle, 0);
  KAVCAM::QSleep(kSoftTriggerMs);
  this->WriteFPGA(handle, kRegIdle, 1);
}

template <class Base>
void KAVGRIVCOMMAND<Base>::SendTriggerFilterTime(void *handle, uint32_t time) {
  // Kept within 1 to 100000, with 0 taken as 1. The kept value is the clamped one, which
  // SwitchFpgaTrigger sends again when it turns the trigger on. A time of 10 gives a count of
  // 250,000, written as the bytes 0, 3, 208, 144.
  this->trigerFilterTime = time > kFilterTimeMax ? kFilterTimeMax : (time == 0 ? 1 : time);
  this->WriteFPGA(handle, kRegFilterOn, 0);
  // At most 2,500,000,000: the count fits its 32 bits.
  const uint32_t count = static_cast<uint32_t>(uint64_t{this->trigerFilterTime} * 1000000 / 40);
  PutBytes([&](uint16_t r, uint16_t v) { this->WriteFPGA(handle, r, v); }, kRegFilterCount, count, 4);
}

// An unequal pair, or a number other than 2, 3 and 4, falls back to 1 x 1: (2, 3) and (5, 5) both
// set a binning of 1 if the camera offers that mode. A mode the camera lacks answers its error and
// leaves the binning as it was.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::TakeBinPair(uint32_t xbin, uint32_t ybin) {
  uint32_t bin = 1;
  CONTROL_ID id = CAM_BIN1X1MODE;
  if (xbin == ybin) {
    switch (xbin) {
      case 2: bin = 2, id = CAM_BIN2X2MODE; break;
      case 3: bin = 3, id = CAM_BIN3X3MODE; break;
      case 4: bin = 4, id = CAM_BIN4X4MODE; break;
      default: break;
    }
  }
  const uint32_t answer = this->IsChipHasFunction(id);
  if (answer == KAVRIN_SUCCESS) this->camxbin = this->camybin = bin;
  return answer;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetGPSVCOXFreq(void *handle, uint16_t freq) {
  if (!form.gps_led) return Base::SetGPSVCOXFreq(handle, freq);
  this->Trace("SetGPSVCOXFreq", "%d", freq);
  return kavgrivgps::SendVcxoFreq(*this, handle, freq);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetGPSLedCalMode(void *handle, uint8_t mode) {
  if (!form.gps_led) return Base::SetGPSLedCalMode(handle, mode);
  this->Trace("SetGPSLedCalMode", "%d", mode);
  return kavgrivgps::SendLedCalMode(*this, handle, mode);
}

template <class Base>
void KAVGRIVCOMMAND<Base>::SetGPSLedCal(void *handle, uint32_t position, uint8_t width) {
  if (!form.gps_led) return Base::SetGPSLedCal(handle, position, width);
  this->Trace("SetGPSLedCal", "pos %u width %d", position, width);
  kavgrivgps::SendLedCal(*this, handle, position, width);
}

// Shares PlaceMarker with SetGPSPOSB; the last argument tells the two markers apart, false here
// and true there.
template <class Base>
void KAVGRIVCOMMAND<Base>::SetGPSPOSA(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) {
  if (!form.gps_led) return Base::SetGPSPOSA(handle, is_slave, position, width);
  this->Trace("SetGPSPOSA", "%d %u %d", is_slave, position, width);
  kavgrivgps::PlaceMarker(*this, handle, is_slave, position, width, false);
}

template <class Base>
void KAVGRIVCOMMAND<Base>::SetGPSPOSB(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) {
  if (!form.gps_led) return Base::SetGPSPOSB(handle, is_slave, position, width);
  this->Trace("SetGPSPOSB", "%d %u %d", is_slave, position, width);
  kavgrivgps::PlaceMarker(*this, handle, is_slave, position, width, true);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetGPSMasterSlave(void *handle, uint8_t mode) {
  if (!form.gps_role) return Base::SetGPSMasterSlave(handle, mode);
  this->Trace("SetGPSMasterSlave", "mode %d", mode);
  return SetGpsRole(handle, mode);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us,
                                                        uint32_t delta_sec, uint32_t delta_us, uint32_t exp_time) {
  if (!form.gps_role) return Base::SetGPSSlaveModeParameter(handle, target_sec, target_us, delta_sec, delta_us, exp_time);
  this->Trace("SetGPSSlaveModeParameter", "target %u s %u us delta %u s %u us exposure %u", target_sec, target_us,
              delta_sec, delta_us, exp_time);
  SendSlaveTiming(handle, target_sec, target_us, exp_time);
  return KAVRIN_SUCCESS;
}

// Slave mode sets the sensor's wait first, then the second set's registers and the main set's
// start window, and raises gpsslavemode last. On the way back the sensor register is written only
// while streammode is not 0; gpsslavemode falls either way.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SetGpsRole(void *handle, uint8_t mode) {
  if (mode != 0) {
    this->SetWriteCMOS(handle, 0, kSensorSlave, 1);
    this->WriteFPGA2(handle, kReg2SlaveOn, 1);
    this->WriteFPGA2(handle, kReg2SlaveSource, kSlaveSourceAll);
    this->WriteFPGA2(handle, kReg2SlaveRun, 1);
    PutBytes([&](uint16_t r, uint16_t v) { this->WriteFPGA(handle, r, v); }, kRegSlaveWindow, kSlaveWindow, 4);
    this->gpsslavemode = 1;
  } else {
    if (this->streammode != 0) this->SetWriteCMOS(handle, 0, kSensorSlave, 0);
    this->gpsslavemode = 0;
  }
  return KAVRIN_SUCCESS;
}

// Sends each value most significant byte first: an exposure of 10000 goes out as 0, 0, 39, 16. The
// microseconds get three bytes, enough for 16,777,215 and so for any part of a second.
template <class Base>
void KAVGRIVCOMMAND<Base>::SendSlaveTiming(void *handle, uint32_t target_sec, uint32_t target_us, uint32_t exposure) {
  const auto second = [&](uint16_t r, uint16_t v) { this->WriteFPGA2(handle, r, v); };
  PutBytes(second, kReg2Exposure, exposure, 4);
  PutBytes(second, kReg2TargetSec, target_sec, 4);
  PutBytes(second, kReg2TargetUs, target_us, 3);
}

// Stops at the first byte that fails and then clears them all, so that the caller gets four zeros
// with the error and not half a version. `version` may be null, else it needs room for four bytes.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SecondFpgaVersion(uint8_t *version, void *handle) {
  uint8_t v[4] = {};
  bool read = true;
  for (uint16_t i = 0; i < 4 && read; ++i) v[i] = this->ReadMAX10FPGA(handle, static_cast<uint16_t>(200 + i), &read);
  // A byte that could not be read is no version.
  if (!read) {
    std::memset(v, 0, sizeof v);
    LogLastError(this->scheme.log.error_file, "GetFPGAVersion", "the second FPGA's version cannot be read");
  }
  if (version != nullptr) std::memcpy(version, v, sizeof v);
  return read ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// Word i lies at byte 4 * i, most significant byte first, and the flag at byte 32; null entries
// are skipped. The outputs are filled whatever the read answers, so a caller must check the answer
// before it uses them, as RollingOffset does.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::ReadTimingBlock(void *handle, uint32_t *const (&words)[6], uint8_t *flag) {
  constexpr uint16_t kTimingPage = 14;
  uint8_t page[64] = {};
  const uint32_t ret = this->LowLevelGetDataD5(handle, kTimingPage, page);
  for (size_t i = 0; i < 6; ++i)
    if (words[i] != nullptr) *words[i] = kavbase_detail::BigEndian(page + 4 * i, 4);
  if (flag != nullptr) *flag = page[32];
  return ret;
}

namespace {
// The same register numbers as kRegTrigMode, kRegTrigger and kRegTrigLed, named for the
// RouteTrigger methods, which write other values to them.
enum TriggerReg : uint16_t { kTriggerSource = 39, kTriggerInput = 58, kTriggerEnable = 142 };
// The main source and input of each interface with the trigger on: GPIO, SMA.
constexpr uint16_t kTriggerRoutes[2][2] = {{2, 3}, {18, 4}};
constexpr size_t kDebugBurstByte = 39;
}  // namespace

// The buffer starts as zeros, so a read that fills nothing answers 0.
template <class Base>
uint8_t KAVGRIVCOMMAND<Base>::DebugBurstByte(void *handle) {
  uint8_t debug[64] = {};
  this->LowLevelGetDebugData(handle, debug);
  return debug[kDebugBurstByte];
}

// The answer depends on the direction: turning on answers true, while turning off tells whether
// the burst byte was 1 before the trigger registers were cleared.
template <class Base>
bool KAVGRIVCOMMAND<Base>::RouteTriggerInput(void *handle, bool on) {
  if (on) {
    // An interface outside the table writes nothing and still answers true; interface 0 writes 2
    // and 3, interface 1 writes 18 and 4.
    if (this->trigerInterface >= std::size(kTriggerRoutes)) return true;
    this->WriteFPGA(handle, kTriggerSource, kTriggerRoutes[this->trigerInterface][0]);
    this->WriteFPGA(handle, kTriggerInput, kTriggerRoutes[this->trigerInterface][1]);
    this->WriteFPGA2(handle, kTriggerInput, 3);
    this->WriteFPGA(handle, kTriggerEnable, 1);
    return true;
  }
  // Read before the writes below, which could change what the camera reports.
  const uint8_t kept = DebugBurstByte(handle);
  this->WriteFPGA(handle, kTriggerSource, 0);
  this->WriteFPGA(handle, kTriggerInput, 0);
  this->WriteFPGA2(handle, kTriggerInput, 0);
  return kept == 1;
}

template <class Base>
void KAVGRIVCOMMAND<Base>::RouteTriggerOutput(void *handle, uint16_t second) {
  this->WriteFPGA(handle, kTriggerSource, 2);
  this->WriteFPGA(handle, kTriggerInput, 2);
  this->WriteFPGA2(handle, kTriggerInput, second);
  this->WriteFPGA(handle, kTriggerEnable, 1);
}

// The frame limits, 0 to 2, go out before the switch, so that a burst does not start with old
// limits. They are written also when `on` is false.
template <class Base>
void KAVGRIVCOMMAND<Base>::ArmTriggerBurst(void *handle, bool on) {
  constexpr uint32_t kBurstEnd = 2;
  this->BurstModeStart(handle, 0);
  this->BurstModeEnd(handle, kBurstEnd);
  this->EnableBurstMode(handle, on);
}

template <class Base>
void KAVGRIVCOMMAND<Base>::LogStampedHeader(const uint8_t *kept, size_t bytes, const char *function) {
  // The header the camera wrote lies inside the frame: only those bytes are decoded.
  kavgrivgps::LogHeader(std::span<const uint8_t>(kept, std::min(bytes, kavgrivgps::kHeaderBytes)),
                        {.file = this->scheme.log.file, .status = true, .camtime = this->camtime, .function = function});
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3,
                                                      uint32_t *w4, uint32_t *w5, uint32_t *w6, uint8_t *flag) {
  if (!form.timing_block) return Base::GetPreciseExposureInfo(handle, w1, w2, w3, w4, w5, w6, flag);
  return ReadTimingBlock(handle, {w1, w2, w3, w4, w5, w6}, flag);
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetFPGATemp(void *handle, double *temp) {
  if (!form.fpga_temp) return Base::GetFPGATemp(handle, temp);
  constexpr uint16_t kTempLow = 208, kTempHigh = 209;
  bool low_read = false, high_read = false;
  const uint32_t low = this->ReadMorskFPGA(handle, kTempLow, &low_read);
  const uint32_t high = this->ReadMorskFPGA(handle, kTempHigh, &high_read);
  // A byte that could not be read is no temperature.
  if (!low_read || !high_read) return KAVRIN_ERROR;
  // Joins the two bytes and scales them: a high byte of 1 and a low byte of 176 make 432, which
  // gives about 27.4. A null `temp` still reports whether both reads worked.
  if (temp != nullptr) *temp = double(high * 256 + low) * 693 / 1024 - 265;
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  if (!form.timing_block) return Base::GetRollingShutterEndOffset(handle, row, offset);
  return RollingOffset(handle, row, false, offset);
}

// The offset is the row period times the sensor row, divided by 1000. With `pairs`, two
// neighbouring rows share one offset, as the row is halved in whole numbers. For a period of 5000
// and sensor row 151 the answers are 755 without pairs and 750 with them.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::RollingOffset(void *handle, uint32_t row, bool pairs, double *offset) {
  // Added in 64 bits, so that a huge `row` cannot wrap round and pass the test.
  if (uint64_t{this->curroiystart} + row >= this->ccdimageh) return KAVRIN_ERROR;
  uint32_t period = 0;
  const uint32_t ret = ReadTimingBlock(handle, {nullptr, &period, nullptr, nullptr, nullptr, nullptr}, nullptr);
  // A block that was not read gives no period: the offset is left as it was.
  if (ret != KAVRIN_SUCCESS || offset == nullptr) return ret;
  const uint64_t sensor_row = (uint64_t{this->curroiystart} + row) * this->camybin;
  *offset = pairs ? double(period) * double(sensor_row / 2) / 1000.0 * 2 : double(period) * double(sensor_row) / 1000.0;
  return ret;
}

// Starts the reader again only when the live output differs, so that setting the same window does
// not interrupt a running stream. The answer of StartReader is not passed on.
template <class Base>
void KAVGRIVCOMMAND<Base>::RestartLiveOnChange(void *handle, const char *op) {
  if (!this->LiveOutputChanged()) return;
  this->Trace(op, "chip output %u x %u x %u, reader started again", this->chipoutputsizex, this->chipoutputsizey,
              this->chipoutputbits);
  this->StartReader(handle, this->scheme.log.error_file, op);
}

namespace {
constexpr uint16_t kBoardPage = 4, kAntiExposurePage = 33;
constexpr size_t kStatusPageBytes = 64, kBoardByte = 9;
constexpr uint8_t kOdraBoard = 2;
}  // namespace

// A control the camera lacks is skipped and does not count as a failure. The first refusal ends
// the call, so the depth is not sent after a refused speed.
template <class Base>
uint32_t KAVGRIVCOMMAND<Base>::SendSpeedAndDepth(void *handle) {
  if (this->IsChipHasFunction(CONTROL_SPEED) == KAVRIN_SUCCESS)
    if (const uint32_t r = this->SetChipSpeed(handle, this->usbspeed); r != KAVRIN_SUCCESS) return r;
  if (this->IsChipHasFunction(CONTROL_TRANSFERBIT) == KAVRIN_SUCCESS)
    if (const uint32_t r = this->SetChipBitsMode(handle, this->cambits); r != KAVRIN_SUCCESS) return r;
  return KAVRIN_SUCCESS;
}

// The D5 read is itself the command: the reply is not used. A set anti_exposure_line means skip,
// not send.
template <class Base>
void KAVGRIVCOMMAND<Base>::SendAntiExposureLine(void *handle) {
  if (anti_exposure_line) {
    this->Trace("SensorAntiExposureLine", "anti_exposure_line is set: the command is skipped");
    return;
  }
  uint8_t page[kStatusPageBytes] = {};
  this->LowLevelGetDataD5(handle, kAntiExposurePage, page);
}

// Every doubt ends in 0: an unknown handle, a failed query and any other board code all answer
// like the Morsk board, and only code 2 answers 1.
template <class Base>
uint8_t KAVGRIVCOMMAND<Base>::ReadOdraBoard(void *handle) {
  const char *op = "UsingOdraBoard";
  if (kavrin_handle2index(handle) == KAVRIN_NO_INDEX) {
    this->Trace(op, "no camera for the handle");
    return 0;
  }
  uint8_t page[kStatusPageBytes] = {};
  if (this->LowLevelGetDataD5(handle, kBoardPage, page) != KAVRIN_SUCCESS) {
    this->Trace(op, "the board query failed: Morsk board");
    return 0;
  }
  // Traces eight bytes a line; the page size is a multiple of 8, so the last line ends exactly at
  // the page's end.
  for (size_t i = 0; i < kStatusPageBytes; i += 8)
    this->Trace(op, "%02x %02x %02x %02x %02x %02x %02x %02x", page[i], page[i + 1], page[i + 2], page[i + 3],
                page[i + 4], page[i + 5], page[i + 6], page[i + 7]);
  const uint8_t odra = page[kBoardByte] == kOdraBoard ? 1 : 0;
  this->Trace(op, "board code %d usingOdraBoard %d", page[kBoardByte], odra);
  return odra;
}

// The same region at another depth or binning counts as new: a repeat at 16 bits after 8 answers
// false. The depth and binning are then stored here, but lastx, lasty, lastxsize and lastysize are
// only compared, not stored.
template <class Base>
bool KAVGRIVCOMMAND<Base>::RepeatsLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  if (x == this->lastx && y == this->lasty && xsize == this->lastxsize && ysize == this->lastysize &&
      this->cambits == this->lastcambits && this->camxbin == this->lastcamxbin && this->camybin == this->lastcamybin)
    return true;
  this->lastcambits = this->cambits;
  this->lastcamxbin = this->camxbin;
  this->lastcamybin = this->camybin;
  return false;
}

// The template's bodies live in this .cpp, so the linker finds them just for the bases listed
// here; a further base needs its own line.
template class KAVGRIVCOMMAND<KAVGRIVBASE>;
template class KAVGRIVCOMMAND<KAVGRIVCOOLBASE>;
