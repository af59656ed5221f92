// The accessory paths of the KAVABASE cameras: the inter-camera serial port, the display,
// the status block (cooler, filter wheel, shutter), the filter wheel's two protocols, the
// shutter and the trigger input.
#include <algorithm>
#include <cstring>

#include "cameras/kavabase/kavabase.h"
#include "core/kavlog.h"
#include "core/kavtime.h"

namespace {

constexpr uint8_t kSerialParamEp = 0x01;
constexpr uint8_t kSerialDataEp = 0x08;
constexpr uint8_t kSerialReplyEp = 0x86;
constexpr uint8_t kStatusEp = 0x81;
// Longest payload InterCamSerialTX accepts; 500 bytes pass, and 501 is refused before anything is
// sent.
constexpr uint32_t kSerialMaxPayload = 500;
constexpr uint32_t kSerialMaxOption = 4;
constexpr uint8_t kSerialParamCommand = 0x31;
constexpr uint8_t kSerialSend[] = {0xEE, 0x44, 0x88, 0x00, 0x33};
constexpr size_t kSerialReply = 512;
// The reply's data follow its 2-byte length; with the NUL they also fit the caller's
// buffer of KAVRIN_SERIAL_RX_MAX bytes.
constexpr size_t kSerialMaxData = std::min<size_t>(kSerialReply - 2, KAVRIN_SERIAL_RX_MAX - 1);
constexpr uint32_t kSerialPauseMs = 10;
constexpr uint8_t kOledRequest = 0xBB;
constexpr uint16_t kOledValue = 0x78;
constexpr uint8_t kOledOn = 0xAF, kOledOff = 0xAE;
// Size of the whole status reply. ReadStatus clears and requests this many bytes whatever its
// caller passes, so each buffer given to it must hold at least 64.
constexpr size_t kStatusBlock = 64;
// Byte offsets into the status block; both must stay below kStatusBlock.
constexpr size_t kStatusWheel = 9, kStatusShutter = 11;
constexpr uint32_t kStatusPauseMs = 10;
constexpr uint32_t kShutterPauseMs = 100;
constexpr uint32_t kWheelPauseMs = 100;
constexpr uint32_t kWheelSettleMs = 20;
constexpr uint8_t kFamilyWheelRequest = 0xD0;
constexpr uint8_t kModelWheelRequest = 0xC1;
constexpr uint8_t kTriggerCommand = 0xFE;

// Accepts nine positions, '0' to '8', on either wheel protocol. The model's own wheel_slots is not
// consulted, so a digit beyond a smaller wheel still goes out.
bool WheelDigit(char c) { return c >= '0' && c <= '8'; }

}  // namespace

// Clearing first gives callers zeros, not stack contents, in any byte the transfer does not fill.
// GetCameraStatus relies on this because it copies the block out even when the read fails.
uint32_t KAVABASE::ReadStatus(void *handle, uint8_t *block) {
  std::memset(block, 0, kStatusBlock);
  return iRXD_Ex(handle, block, kStatusBlock, kStatusEp);
}

// ---- Inter-camera serial port ----

uint32_t KAVABASE::SetInterCamSerialParam(void *handle, uint32_t option) {
  // The answer depends only on the option range, 0 to 4; the transfer's own result is not part of
  // it. The pause below runs for a refused option too.
  uint32_t ret = KAVRIN_ERROR;
  if (option <= kSerialMaxOption) {
    uint8_t command[2] = {kSerialParamCommand, static_cast<uint8_t>(option)};
    iTXD_Ex(handle, command, sizeof command, kSerialParamEp);
    ret = KAVRIN_SUCCESS;
  }
  kavtime::sleep_ms(kSerialPauseMs);
  return ret;
}

// Sends two transfers on the same endpoint, the payload first and then the fixed kSerialSend
// sequence, each followed by a 10 ms pause. Null data is accepted only with length 0, and the
// sequence still follows.
uint32_t KAVABASE::InterCamSerialTX(void *handle, char *data, uint32_t length) {
  if (length > kSerialMaxPayload || (data == nullptr && length != 0)) return KAVRIN_ERROR;
  iTXD_Ex(handle, reinterpret_cast<uint8_t *>(data), static_cast<int32_t>(length), kSerialDataEp);
  kavtime::sleep_ms(kSerialPauseMs);
  uint8_t send[sizeof kSerialSend];
  // The transfer takes a pointer to writable bytes, so the constant sequence is copied to a local
  // buffer.
  std::memcpy(send, kSerialSend, sizeof send);
  iTXD_Ex(handle, send, sizeof send, kSerialDataEp);
  kavtime::sleep_ms(kSerialPauseMs);
  return KAVRIN_SUCCESS;
}

uint32_t KAVABASE::InterCamSerialRX(void *handle, char *buf) {
  if (buf == nullptr) return 0;
  size_t length = 0;
  for (int read = 0; read < 2; ++read) {
    uint8_t reply[kSerialReply] = {};
    // Reset in each round, so the returned count describes the second reply only.
    length = 0;
    if (iRXD_Ex(handle, reply, sizeof reply, kSerialReplyEp) != KAVRIN_SUCCESS) continue;
    // The length is big-endian: bytes 0x01 0x02 give 258. The cap keeps the copy inside both the
    // reply and the caller's buffer, with room for the NUL.
    length = std::min<size_t>(static_cast<size_t>(reply[0] << 8 | reply[1]), kSerialMaxData);
    if (length == 0) continue;
    std::memcpy(buf, reply + 2, length);
    buf[length] = '\0';
  }
  kavtime::sleep_ms(kSerialPauseMs);
  return static_cast<uint32_t>(length);
}

// ---- Display ----

uint32_t KAVABASE::InterCamOledOnOff(void *handle, uint8_t on) {
  // Only the value 1 switches the display on; any other value, 2 included, sends the off command.
  uint8_t command = on == 1 ? kOledOn : kOledOff;
  return vendTXD_Ex(handle, kOledRequest, kOledValue, 0, &command, 1);
}

// The display calls from here on send nothing to the camera. This one answers success, while the
// brightness and text calls answer KAVRIN_ERROR.
uint32_t KAVABASE::Send2OledFast(void *, uint8_t *) { return KAVRIN_SUCCESS; }
uint32_t KAVABASE::SetInterCamOledBrightness(void *, uint8_t) { return KAVRIN_ERROR; }
uint32_t KAVABASE::SendFourLine2InterCamOled(void *, char *, char *, char *, char *) { return KAVRIN_ERROR; }
uint32_t KAVABASE::SendTwoLine2InterCamOled(void *, char *, char *) { return KAVRIN_ERROR; }
uint32_t KAVABASE::SendOneLine2InterCamOled(void *, char *) { return KAVRIN_ERROR; }

// ---- Status, shutter, trigger ----

uint32_t KAVABASE::GetCameraStatus(void *handle, uint8_t *status) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetCameraStatus|GetCameraStatus");
  uint8_t block[kStatusBlock];
  const uint32_t ret = ReadStatus(handle, block);
  if (status != nullptr) std::memcpy(status, block, kStatusBlock);
  kavtime::sleep_ms(kStatusPauseMs);
  return ret;
}

// Sends nothing itself and only updates the shared register set. State 1 is stored as 1, any other
// value as 0.
uint32_t KAVABASE::ControlShutter(void *, uint8_t state) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|ControlShutter|ControlShutter");
  // Reaches the camera with the register block of the next exposure start.
  ccdreg.ShutterMode = state == 1 ? 1 : 0;
  kavtime::sleep_ms(kShutterPauseMs);
  return KAVRIN_SUCCESS;
}

uint32_t KAVABASE::GetShutterStatus(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetShutterStatus|GetShutterStatus");
  uint8_t block[kStatusBlock];
  const uint32_t ret = ReadStatus(handle, block);
  kavtime::sleep_ms(kShutterPauseMs);
  // The state byte and a failed read's error code share one return value.
  return ret == KAVRIN_SUCCESS ? block[kStatusShutter] : ret;
}

uint32_t KAVABASE::SetTrigerFunction(void *handle, bool on) {
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|SetTrigerFunction|SetTrigerFunction");
  // Stored before the command goes out, so the mode stays changed even if the transfer fails.
  ExternalTriggerMode = on ? 1 : 0;
  uint8_t command[2] = {kTriggerCommand, static_cast<uint8_t>(on ? 1 : 0)};
  return iTXD_Ex(handle, command, sizeof command, intoutep);
}

// ---- Filter wheel ----

// The order is one ASCII digit, '0' for the first slot. The family's cameras take the digit
// itself by request 0xD0; four models take the binary slot by request 0xC1.
uint32_t KAVABASE::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  if (order == nullptr) return KAVRIN_ERROR;
  const char c = order[0];
  if (model.wheel == KavaWheel::kModel) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SendOrder2CFW|SendOrder2CFW");
    // The order is recorded before it is checked, so a refused one also shifts the previous order
    // that GetCFWStatus falls back on.
    prefilterWheelOrder = curfilterWheelOrder;
    curfilterWheelOrder = c;
    lastcfwordertime = QGetTimerMS();
    if (length != 1 || !WheelDigit(c)) return KAVRIN_ERROR;
    // For order '3' this sends the binary value 3, where the family request below sends the
    // character code 0x33.
    uint8_t slot = static_cast<uint8_t>(c - '0');
    const uint32_t ret = vendTXD(handle, kModelWheelRequest, &slot, 1);
    if (ret != KAVRIN_SUCCESS) return ret;
    kavtime::sleep_ms(kWheelSettleMs);
    return KAVRIN_SUCCESS;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|SendOrder2CFW|SendOrder2CFW order=%c", c);
  prefilterWheelOrder = curfilterWheelOrder;
  curfilterWheelOrder = c;
  uint32_t ret = KAVRIN_ERROR;
  // Unlike the branch above, this path ignores length and looks at the first character only. It
  // also pauses after a refused or failed order.
  if (WheelDigit(c)) {
    uint8_t digit = static_cast<uint8_t>(c);
    ret = vendTXD(handle, kFamilyWheelRequest, &digit, 1);
  }
  if (ret != KAVRIN_SUCCESS) OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|SendOrder2CFW|Error");
  kavtime::sleep_ms(kWheelPauseMs);
  return ret;
}

uint32_t KAVABASE::GetCFWStatus(void *handle, char *status) {
  uint8_t block[kStatusBlock];
  const uint32_t ret = ReadStatus(handle, block);
  if (ret == KAVRIN_SUCCESS) {
    // Position 9 gives 0x38, the character '8', so the result uses the same digits as
    // SendOrder2CFW.
    const char slot = static_cast<char>(block[kStatusWheel] + 0x2F);  // position 1 is slot '0'
    if (status) *status = slot;
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetCFWStatus|cfw status(range 0-n) %c number:%d", slot,
                      block[kStatusWheel]);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVABASE.CPP|GetCFWStatus|Error cfw status(range 0-n) %c", status ? *status : ' ');
    // Without a reading, the caller gets the order before the latest one, so a wheel just sent
    // from '2' to '5' is reported as '2'.
    if (status) *status = prefilterWheelOrder;
  }
  kavtime::sleep_ms(kWheelPauseMs);
  return ret;
}

uint32_t KAVABASE::GetCFWSlotsNum(void *) { return model.wheel_slots; }

// Answers plugged for every model without asking the camera.
uint32_t KAVABASE::IsCFWPlugged(void *) { return KAVRIN_SUCCESS; }
