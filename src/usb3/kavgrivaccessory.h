// Text commands of the accessory controller in the cooled cameras.
//
// A text command is a compact JSON object with "cmd_id" first, placed at the start of a
// fixed-size block whose rest is zeros, written with vendor request 0xC1; replies come with
// 0xC3 (over the PCIe card also 0xC4 for reply characters 64 to 127, and a 64-byte
// acknowledgement 0xC5 right after each write). The builders write the exact bytes the
// controller takes (four-decimal fixed point for "t", "p", "i"; %g of a single-precision
// percentage for "clp"), which no general JSON writer produces; replies are parsed with
// nlohmann-json.
//
//   cmd_id 104 cooler temperature and power (reply: {"idx":..,"temp":..,"c_r":..})
//          201 / 202 error LED state 0 / 1
//          305 / 304 / 307 / 306 pump state 0 / 1 / 2 / 3 (reply: first character '2' = done)
//          804 cooler target with control terms, 823 fixed cooler power
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KAVCAM;

namespace kavgrivaccessory {

constexpr uint8_t kReqCommand = 0xC1;
constexpr uint8_t kReqReply = 0xC3;
constexpr uint8_t kReqReplyHigh = 0xC4;  // PCIe card: reply characters 64 to 127
constexpr uint8_t kReqAck = 0xC5;        // PCIe card: read right after each text command

constexpr int kCmdCoolerQuery = 104;
constexpr int kCmdLedOff = 201, kCmdLedOn = 202;
constexpr int kCmdPumpOn = 304, kCmdPumpOff = 305, kCmdPumpState3 = 306, kCmdPumpState2 = 307;
constexpr int kCmdCoolerTarget = 804, kCmdCoolerPower = 823;

constexpr size_t kShortBlock = 16;     // commands without further members
constexpr size_t kUsbBlock = 128;      // cooler target and power over USB
constexpr size_t kPcieBlock = 64;      // the same over the PCIe card
constexpr size_t kMaxTextLength = 128;
// Below this target the senders refuse to build the target command.
constexpr double kLowestTarget = -39.0;

// {"cmd_id":N}
std::string CommandText(int cmd_id);
// The controller reads the numbers of its texts as single-precision values (the power goes
// as one). A value that is no finite number of that range has no text: the builders refuse
// it with a last error and no text, so that no text ever carries "inf" or "nan" and nothing
// is narrowed out of range.
//
// {"cmd_id":804,"t":<target %.4f>,"p":0.3300,"i":0.0000,"d":<d>}; refused: last error
// "the target temperature is out of range".
std::optional<std::string> CoolerTargetText(double target, int d);
// {"cmd_id":823,"clp":<power * 100 / 255 in single precision, %g>}; refused (a power beyond
// the single-precision range, or whose percentage is): last error "the cooler power is out of
// range".
std::optional<std::string> CoolerPowerText(double power);

// `text` at the start of a zeroed block of `block_size` bytes. A text longer than
// kMaxTextLength characters, or than the block, is refused: last error "cmd too long",
// KAVRIN_ERROR, `block` left empty.
uint32_t MakeBlock(const std::string &text, size_t block_size, std::vector<uint8_t> &block);

// The reply of the cooler query, as the controller sends it.
struct CoolerReply {
  double idx = 0;
  double temperature = 0;  // deg C (the reply's "temp" / 1000)
  double power = 0;        // 0..255 (the reply's "c_r" percentage * 255 / 100)
};
enum class ReplyParse { Ok, Shape, Syntax, Member };
// Parses the text in `reply`, which ends at its first zero byte or after `length` bytes.
// Shape: 10 characters or fewer, or not "{...}". Syntax: not a JSON object (a number beyond
// the double range included). Member: "idx", "temp" or "c_r" missing or not a JSON number (a
// string, even one of digits or "nan", is none), or a value that gives no finite temperature
// or power. `out` changes only on Ok; `why` (where given) takes the reason of any other answer.
ReplyParse ParseCoolerReply(const uint8_t *reply, size_t length, CoolerReply &out, std::string *why = nullptr);

// The exchanges of the cooler commands, for the camera classes that send them; `pcie`
// picks the sequence of the fibre card.
//
// Cooler query: on success `temperature` and `power` take the reply's values and the
// temperature is answered. A failed send keeps both and answers the previous temperature; a
// failed reply read answers 4294967295.0 and keeps both; a reply that fails to parse keeps
// both, is logged ("data format error !!!" for its shape, else "ERROR" and the reason) and
// answers the previous temperature.
double QueryCooler(KAVCAM &cam, void *handle, bool pcie, double &temperature, double &power);
// Cooler target or power text (built above): USB writes the 128-byte block and answers the
// write's result; the card writes 64 bytes and answers the acknowledgement's. Both wait 100 ms.
uint32_t SendCoolerText(KAVCAM &cam, void *handle, bool pcie, const std::string &text);

}  // namespace kavgrivaccessory
