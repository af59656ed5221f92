// The accessory controller of the cooled USB3 cameras: filter wheel, air pump, error LED
// and the pass-through text. Each command and the read of its reply run under
// `accessorylock`, so that the sensor-status thread's position query and an API command
// never read each other's reply. Replies are read into zeroed buffers and used only as far
// as they were read.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "usb3/kavgrivaccessory.h"
#include "usb3/kavgrivcoolbase.h"

namespace acc = kavgrivaccessory;

namespace {
// Pauses in milliseconds, spent while accessorylock is held. A second caller therefore cannot send
// its command within the pause of the first.
constexpr uint32_t kOrderSettleMs = 20;
constexpr uint32_t kStatusOnlyWaitMs = 10;
constexpr uint32_t kReplyWaitMs = 100;
constexpr size_t kVersionLength = 8;
constexpr size_t kPumpReplyLength = 32;
constexpr size_t kRedirectLength = 64;
constexpr char kWheelPlugged = '2';
constexpr char kPumpDone = '2';

// Drops const only to fit the parameter type of vendTXD. Use it for outgoing transfers alone:
// string literals are passed through it, and they must not be written to.
uint8_t *Bytes(const char *text) { return reinterpret_cast<uint8_t *>(const_cast<char *>(text)); }

// Up to 16 reply bytes as characters; the unread and zero bytes show as '.'.
std::string Printable(const uint8_t *reply, size_t length) {
  // The result has 16 characters whatever the length, which lets IsCFWPlugged index c[0] to c[7]
  // without a check. The test i < length comes first so that the reply is not read past its end.
  std::string s;
  for (size_t i = 0; i < 16; ++i) s += i < length && reply[i] >= 0x20 && reply[i] < 0x7F ? char(reply[i]) : '.';
  return s;
}

void HexDump(const char *op, const uint8_t *reply, size_t length) {
  if (!is_test_sdk) return;
  for (size_t line = 0; line < length; line += 16) {
    // Three characters per byte plus the final zero: 16 x 3 + 1 = 49. Each snprintf writes two
    // digits, a space and a zero, and the next one starts on that zero.
    char text[16 * 3 + 1] = {};
    for (size_t i = line; i < std::min(length, line + 16); ++i)
      std::snprintf(text + (i - line) * 3, 4, "%02x ", reply[i]);
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|%s| %s", op, text);
  }
}
}  // namespace

uint32_t KAVGRIVCOOLBASE::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  if (order == nullptr) return KAVRIN_ERROR;
  const char c = order[0];
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SendOrder2CFW|SendOrder2CFW  %c %x %d", c, c, c);
  // Taken before the two stored orders move, because GetCFWStatus reads prefilterWheelOrder under
  // the same lock.
  std::lock_guard lock(accessorylock);
  // Stored also for an order refused next: the position read falls back to it.
  prefilterWheelOrder = curfilterWheelOrder;
  // After the orders '1' and '3', prefilterWheelOrder holds '1' and curfilterWheelOrder '3'.
  curfilterWheelOrder = c;
  if (length != 1) return KAVRIN_ERROR;
  const uint32_t ret = vendTXD(handle, acc::kReqCommand, Bytes(order), 1);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SendOrder2CFW|SendOrder2CFW  %c %x %d", c, c, c);
  if (ret != KAVRIN_SUCCESS) return ret;
  // Sleeps with the lock still held, so the next accessory command follows at least 20 ms after
  // the order.
  QSleep(kOrderSettleMs);
  return KAVRIN_SUCCESS;
}

// status[0] is input as well as output, so the caller must set it before the call. The answer is
// success even when the position could not be read, with the earlier order standing in for it.
uint32_t KAVGRIVCOOLBASE::GetCFWStatus(void *handle, char *status) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetCFWStatus|GetCFWStatus");
  if (status == nullptr) return KAVRIN_ERROR;
  std::lock_guard lock(accessorylock);
  // An 'R' on entry asks for a plain read: no "NOW" command goes out, and the short wait is
  // enough. Any other character sends the query and waits the full 100 ms for the reply.
  if (status[0] == 'R') {
    QSleep(kStatusOnlyWaitMs);
  } else {
    if (vendTXD(handle, acc::kReqCommand, Bytes("NOW"), 3) != KAVRIN_SUCCESS) {
      OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetCFWStatus|GetCFWStatus - vendTXD error");
      return KAVRIN_ERROR;
    }
    QSleep(kReplyWaitMs);
  }
  uint8_t position = 0;
  if (vendRXD(handle, acc::kReqReply, &position, 1) == KAVRIN_SUCCESS) {
    status[0] = static_cast<char>(position);
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetCFWStatus|GetCFWStatus - vendRXD success    %d %x %d", position,
                      position, position);
  } else {
    // With the orders '1' and then '3', a failed read answers '1', so the wheel is not reported as
    // having reached '3' on the strength of a lost reply.
    status[0] = prefilterWheelOrder;
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetCFWStatus|GetCFWStatus - vendRXD error");
  }
  return KAVRIN_SUCCESS;
}

// Takes accessorylock itself, so it must not be called with the lock held.
uint32_t KAVGRIVCOOLBASE::IsCFWPlugged(void *handle) {
  if (IsChipHasFunction(CONTROL_CFWSLOTSNUM) != 0) {
    LogLastError("kavgrivcoolbase.cpp", "IsCFWPlugged", "CONTROL_CFWSLOTSNUM is not available");
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|IsCFWPlugged|IsCFWPlugged");
  std::lock_guard lock(accessorylock);
  if (vendTXD(handle, acc::kReqCommand, Bytes("VRS"), 3) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  QSleep(kReplyWaitMs);
  // Zeroed so that a failed read shows up as dots in the log and cannot match the plugged
  // character.
  uint8_t v[kVersionLength] = {};
  const bool read = vendRXD(handle, acc::kReqReply, v, kVersionLength) == KAVRIN_SUCCESS;
  const std::string c = Printable(v, kVersionLength);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|IsCFWPlugged|IsCFWPlugged Version %c%c%c%c  %c%c  %c%c", c[0], c[1],
                    c[2], c[3], c[4], c[5], c[6], c[7]);
  HexDump("IsCFWPlugged", v, kVersionLength);
  // A wheel counts as present when the version reply starts with '2'. Both a failed transfer and a
  // different first character give KAVRIN_ERROR.
  return read && v[0] == kWheelPlugged ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVCOOLBASE::GetCFWSlotsNum(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetCFWSlotsNum|GetCFWSlotsNum");
  if (IsChipHasFunction(CONTROL_CFWSLOTSNUM) != 0) {
    LogLastError("kavgrivcoolbase.cpp", "GetCFWSlotsNum", "CONTROL_CFWSLOTSNUM is not available");
    return KAVRIN_ERROR;
  }
  // Called before the lock below is taken: std::mutex is not recursive, and IsCFWPlugged locks it
  // too. Another command may run between the two exchanges, but each exchange stays whole.
  if (IsCFWPlugged(handle) != KAVRIN_SUCCESS) {
    LogLastError("kavgrivcoolbase.cpp", "GetCFWSlotsNum", "no CFW connect to camera");
    return KAVRIN_ERROR;
  }
  // Stays KAVRIN_ERROR when either the send or the read fails, so the count and the error share
  // one return value.
  uint32_t slots = KAVRIN_ERROR;
  {
    std::lock_guard lock(accessorylock);
    if (vendTXD(handle, acc::kReqCommand, Bytes("MXP"), 3) == KAVRIN_SUCCESS) {
      QSleep(kReplyWaitMs);
      // The camera answers with one character; '7' is 55, less '0' at 48, which makes 7 slots.
      uint8_t digit = 0;
      if (vendRXD(handle, acc::kReqReply, &digit, 1) == KAVRIN_SUCCESS)
        slots = static_cast<uint32_t>(static_cast<int32_t>(digit) - '0');
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetCFWSlotsNum|GetCFWSlotsNum %d", static_cast<int32_t>(slots));
  return slots;
}

uint32_t KAVGRIVCOOLBASE::SetPumpStatus(void *handle, double state) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetPumpStatus| f[%f]", state);
  // Indexed by the whole-number state, so the order of the entries is the meaning of states 0 to
  // 3.
  static constexpr int kPumpCommands[] = {acc::kCmdPumpOff, acc::kCmdPumpOn, acc::kCmdPumpState2, acc::kCmdPumpState3};
  int cmd = acc::kCmdPumpOff;
  // The state is truncated, so 1.9 selects state 1. Values below 0, from 4 upwards or NaN fail the
  // test, are logged, and still send the pump-off command.
  if (state >= 0 && state < 4) {
    const int s = static_cast<int>(state);
    cmd = kPumpCommands[s];
    if (s <= 1) OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetPumpStatus| %d", s);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetPumpStatus|error [%f]", state);
  }
  // Held from the command to the end of the reply read, as SendShortCommand requires of its
  // caller.
  std::lock_guard lock(accessorylock);
  const uint32_t ret = SendShortCommand(handle, cmd, "SetPumpStatus");
  if (ret != KAVRIN_SUCCESS) return ret;
  // Comes on top of the 100 ms that SendShortCommand has already waited, so the reply is read
  // about 200 ms after the command.
  QSleep(kReplyWaitMs);
  uint8_t reply[64] = {};
  const bool read = vendRXD(handle, acc::kReqReply, reply, kPumpReplyLength) == KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetPumpStatus| ret %s", Printable(reply, kPumpReplyLength).c_str());
  HexDump("SetPumpStatus", reply, kPumpReplyLength);
  // The transfer alone is not enough: the controller must confirm with '2' as the first byte.
  return read && reply[0] == kPumpDone ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVCOOLBASE::SetErrorLedStatus(void *handle, double state) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetErrorLedStatus| f[%f]", state);
  // An unusable state leaves the LED command at on, unlike the pump, which falls back to off.
  // Values are truncated, so 0.5 means off and 1.5 means on.
  int cmd = acc::kCmdLedOn;
  if (state >= 0 && state < 2) {
    const int s = static_cast<int>(state);
    if (s == 0) cmd = acc::kCmdLedOff;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetErrorLedStatus| %d", s);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetErrorLedStatus|error [%f]", state);
  }
  std::lock_guard lock(accessorylock);
  // The answer is that of the transfer; the controller's reply is not read for the LED.
  return SendShortCommand(handle, cmd, "SetErrorLedStatus");
}

uint32_t KAVGRIVCOOLBASE::SendShortCommand(void *handle, int cmd_id, const char *op) {
  std::vector<uint8_t> block;
  acc::MakeBlock(acc::CommandText(cmd_id), acc::kShortBlock, block);
  const uint32_t ret = vendTXD(handle, acc::kReqCommand, block.data(), static_cast<uint16_t>(block.size()));
  // The wait also runs after a failed send, so the caller holds the lock for 100 ms either way.
  QSleep(kReplyWaitMs);
  if (ret != KAVRIN_SUCCESS) OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|%s| - vendTXD error", op);
  return ret;
}

// The reply buffer must have room for 64 bytes, whatever the length of the answer. It is written
// only after a successful read and is otherwise left alone.
uint32_t KAVGRIVCOOLBASE::RedirectCommand(void *handle, const char *command, char *reply) {
  if (command == nullptr || reply == nullptr) {
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|RedirectCommand| no command or reply buffer");
    return KAVRIN_ERROR;
  }
  uint8_t buf[kRedirectLength] = {};
  // Reads at most 64 characters, so a longer command is cut to the size of the block and an
  // unterminated one is not read beyond it.
  const size_t n = strnlen(command, kRedirectLength);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|RedirectCommand| [%.64s]  [%d]", command, static_cast<int>(n));
  std::memcpy(buf, command, n);  // no terminating zero goes out
  std::lock_guard lock(accessorylock);
  const uint32_t sent = vendTXD(handle, acc::kReqCommand, buf, static_cast<uint16_t>(n));
  if (sent != KAVRIN_SUCCESS) {
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|RedirectCommand| send failed");
    return sent;
  }
  QSleep(kReplyWaitMs);
  // The same buffer takes the reply, so the command is wiped first; otherwise its bytes could
  // appear as part of the answer.
  std::memset(buf, 0, sizeof buf);
  const bool read = vendRXD(handle, acc::kReqReply, buf, kRedirectLength) == KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|RedirectCommand| ret %s", Printable(buf, kRedirectLength).c_str());
  HexDump("RedirectCommand", buf, kRedirectLength);
  if (!read) return KAVRIN_ERROR;
  // Copies the full 64 bytes and adds no terminating zero, so the caller must not treat the reply
  // as a C string without a limit.
  std::memcpy(reply, buf, kRedirectLength);
  // The reply is raw bytes, not a text: log only as far as it reaches.
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|RedirectCommand| [%.*s]", static_cast<int>(kRedirectLength),
                    reinterpret_cast<const char *>(buf));
  return KAVRIN_SUCCESS;
}
