// KAVNENBASE: burst mode, a numbered range of frames kept in the camera and released to the
// live read on demand.
#include "cameras/nen/kavnenbase.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavpciehandle.h"

namespace {
// FPGA registers: the burst switch, the strobe/idle, the memory clear and reset, the numbers,
// the frame counter and the re-read.
constexpr uint16_t kBurst = 57, kIdle = 35, kClear = 63, kReset = 1, kStart = 50, kEndHigh = 51, kEndLow = 52;
// Most significant byte first: SetBurstModePatchNumber shifts by 24, 16, 8 and 0 in this order.
constexpr uint16_t kPatch[] = {41, 42, 43, 44};
constexpr uint16_t kCounter = 56, kReread = 69;
constexpr uint32_t kIdlePauseMs = 200, kClearPauseMs = 10, kUsbPauseMs = 100, kSettleMs = 500;
}  // namespace

uint32_t KAVNENBASE::EnableBurstMode(void *handle, bool on) {
  if (!on) {
    LeaveBurstMode(handle);
    return KAVRIN_SUCCESS;
  }
  Trace(__func__, "usbtype %d", int(usbtype));
  if (usbtype == PCIE) {
    // The card's memory is reset only once the receive thread has left its frame.
    if (!AwaitPcieReceiverIdle(__func__)) return KAVRIN_ERROR;
    // The idle state comes before the memory reset, with 200 ms to take effect, so that the camera
    // is not still releasing frames into memory being emptied.
    WriteMorskFPGA(handle, kIdle, 0);
    QSleep(kIdlePauseMs);
    static_cast<KAVPCIEHANDLE *>(handle)->RstPCIEDDR();
    const uint32_t index = kavrin_handle2index(handle);
    // The flag belongs to data the reset has just dropped. A handle in no slot has no flag to
    // clear, and the switch-on goes on regardless.
    if (index != KAVRIN_NO_INDEX) cydev[index].live.pcieHeadFound = 0;
    OutputDebugPrintf(4, "KAVRIN | KAVNENBASE.CPP | EnableBurstMode | Clear PCIE DDR Data");
    WriteMorskFPGA(handle, kBurst, 1);
    QSleep(kClearPauseMs);
  } else {
    WriteMorskFPGA(handle, kBurst, 1);
    WriteMorskFPGA(handle, kIdle, 0);
    QSleep(kUsbPauseMs);
    Trace(__func__, "DDR %u", readDDRNumOdra(handle));
    // The reset register goes low and high on both sides of the clear pulse. The sequence must end
    // with clear at 0 and reset at 1, the same resting state SetBurstIDLE leaves.
    const std::pair<uint16_t, uint16_t> clear[] = {{kReset, 0}, {kReset, 1}, {kClear, 1},
                                                   {kClear, 0}, {kReset, 0}, {kReset, 1}};
    for (const auto &[reg, value] : clear) WriteMorskFPGA(handle, reg, value);
    QSleep(kUsbPauseMs);
  }
  // Both transports meet here, after their memory is emptied and the burst switch is on; the 500
  // ms settling time is passed along.
  EnterBurstMode(handle, kSettleMs);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::BurstModeStart(void *handle, uint32_t frame) {
  WriteMorskFPGA(handle, kStart, static_cast<uint16_t>(frame));
  burststart = frame;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::BurstModeEnd(void *handle, uint32_t frame) {
  // Only the low 16 bits are sent, split over two registers: frame 300 goes out as 1 and 44.
  // burstend keeps the number as given.
  WriteMorskFPGA(handle, kEndHigh, (frame >> 8) & 0xFF);
  WriteMorskFPGA(handle, kEndLow, frame & 0xFF);
  burstend = frame;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::SetBurstModePatchNumber(void *handle, uint32_t number) {
  // One byte per register: 70000 (0x00011170) is sent as 0, 1, 17 and 112.
  for (size_t i = 0; i < std::size(kPatch); ++i) WriteMorskFPGA(handle, kPatch[i], (number >> (24 - 8 * i)) & 0xFF);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::EnableBurstCountFun(void *handle, bool on) {
  Trace(__func__, "START");
  WriteMorskFPGA(handle, kCounter, on ? 1 : 0);
  // The host keeps the switch too, because the frame code has to know whether the camera is
  // writing a counter into its frames.
  burstcountfun = on ? 1 : 0;
  Trace(__func__, "END");
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::ResetFrameCounter(void *) {
  LogLastError(scheme.log.error_file, __func__, "function not implemented");
  return KAVRIN_ERROR;
}

uint32_t KAVNENBASE::SetBurstIDLE(void *handle) {
  // Both pulses finish before the idle write, so the camera goes idle with its memory already
  // emptied. It stays idle until ReleaseBurstIDLE writes 1 to the same register.
  for (uint16_t v : {0, 1, 0}) WriteMorskFPGA(handle, kClear, v);
  for (uint16_t v : {1, 0, 1}) WriteMorskFPGA(handle, kReset, v);
  WriteMorskFPGA(handle, kIdle, 0);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::ReleaseBurstIDLE(void *handle) {
  WriteMorskFPGA(handle, kIdle, 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::RereadBurstFrame(void *handle) {
  // The request is a pulse: the return to 0 is needed so that the next call gives a rising edge
  // again.
  WriteMorskFPGA(handle, kReread, 1);
  QSleep(kUsbPauseMs);
  WriteMorskFPGA(handle, kReread, 0);
  return KAVRIN_SUCCESS;
}
