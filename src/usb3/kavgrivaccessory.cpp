/*
 * Talks to a cooler controller in short JSON texts carried by vendor requests. A command text is
 * built, zero-padded to a fixed block and written; over PCIe an acknowledgement is read after each
 * write. A query then waits, reads the reply block and parses it, and the caller's temperature and
 * power change only when the whole reply was good.
 */
#include "usb3/kavgrivaccessory.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/kavlog.h"
#include "transport/kavcam.h"

namespace kavgrivaccessory {

namespace {
constexpr uint32_t kReplyWaitMs = 100;
constexpr double kFailedQuery = 4294967295.0;

std::string Format(const char *format, auto... args) {
  char text[kMaxTextLength + 64];
  const int n = std::snprintf(text, sizeof text, format, args...);
  // snprintf answers the length it wanted, not what it stored, hence the cap. The 64 spare bytes
  // keep a cut text longer than kMaxTextLength, so MakeBlock still refuses it.
  return std::string(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// A member's value: a JSON number, finite. The controller writes its values as numbers; a
// string is no value of it, whatever it holds ("-5000", "nan", "inf").
bool Number(const nlohmann::json &doc, const char *key, double &out, std::string &why) {
  const auto it = doc.find(key);
  if (it == doc.end()) {
    why = std::string("\"") + key + "\" missing";
    return false;
  }
  if (!it->is_number()) {
    why = std::string("\"") + key + "\" is not a number but " + it->type_name();
    return false;
  }
  // Written before the finite check, so `out` means something only when true is returned.
  out = it->get<double>();
  if (!std::isfinite(out)) {
    why = std::string("\"") + key + "\" is not a finite number";
    return false;
  }
  return true;
}

// A value the controller's number fields hold.
bool SinglePrecision(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }
}  // namespace

std::string CommandText(int cmd_id) { return Format("{\"cmd_id\":%d}", cmd_id); }

std::optional<std::string> CoolerTargetText(double target, int d) {
  if (!SinglePrecision(target)) {
    KAVRIN_LOG_ERROR("the target temperature is out of range");
    return std::nullopt;
  }
  return Format("{\"cmd_id\":%d,\"t\":%.4f,\"p\":%.4f,\"i\":%.4f,\"d\":%d}", kCmdCoolerTarget, target, 0.33, 0.0, d);
}

std::optional<std::string> CoolerPowerText(double power) {
  // Checked before the narrowing, and the percentage after it: 1e38 fits a float, its
  // hundredfold does not.
  const float percent = SinglePrecision(power) ? static_cast<float>(power) * 100.0f / 255.0f : NAN;
  if (!std::isfinite(percent)) {
    KAVRIN_LOG_ERROR("the cooler power is out of range");
    return std::nullopt;
  }
  // Power runs 0 to 255 here and goes out as a percentage with six significant digits: 128 is sent
  // as 50.1961.
  return Format("{\"cmd_id\":%d,\"clp\":%g}", kCmdCoolerPower, static_cast<double>(percent));
}

// On a refusal `block` is left empty; otherwise it has exactly `block_size` bytes, the text first
// and zeros behind it.
uint32_t MakeBlock(const std::string &text, size_t block_size, std::vector<uint8_t> &block) {
  block.clear();
  if (text.size() > kMaxTextLength || text.size() > block_size) {
    KAVRIN_LOG_ERROR("cmd too long");
    return KAVRIN_ERROR;
  }
  block.assign(block_size, 0);
  std::memcpy(block.data(), text.data(), text.size());
  return KAVRIN_SUCCESS;
}

// `out` is written only on Ok. The lambda brings each outcome through the one place that hands
// over `why`, which is empty for Ok and Shape.
ReplyParse ParseCoolerReply(const uint8_t *reply, size_t length, CoolerReply &out, std::string *why) {
  std::string reason;
  const ReplyParse parse = [&] {
    const char *text = reinterpret_cast<const char *>(reply);
    // The text ends at the first zero or at `length`, so a reply filling the whole block is not
    // read past its end.
    const size_t n = strnlen(text, length);
    // The length test comes first: with an empty reply, text[n - 1] would lie before the buffer.
    if (n <= 10 || text[0] != '{' || text[n - 1] != '}') return ReplyParse::Shape;
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(text, text + n);
    } catch (const nlohmann::json::exception &e) {
      reason = e.what();  // a number beyond the double range is refused here too
      return ReplyParse::Syntax;
    }
    if (!doc.is_object()) {
      reason = "not an object";
      return ReplyParse::Syntax;
    }
    CoolerReply r;
    double temp = 0, rate = 0;
    if (!Number(doc, "idx", r.idx, reason) || !Number(doc, "temp", temp, reason) ||
        !Number(doc, "c_r", rate, reason))
      return ReplyParse::Member;
    // Thousandths of a degree and percent come in: temp -5000 gives -5, c_r 50 gives 127.5.
    r.temperature = temp / 1000;
    r.power = rate * 255 / 100;
    // A finite rate can still overflow in the product, as 1e307 * 255 does.
    if (!std::isfinite(r.power)) {
      reason = "\"c_r\" gives no finite power";
      return ReplyParse::Member;
    }
    out = r;
    return ReplyParse::Ok;
  }();
  if (why != nullptr) *why = reason;
  return parse;
}

// A failed write or an unusable reply answers the temperature passed in, a failed reply read
// answers kFailedQuery; in these cases both references keep their values.
double QueryCooler(KAVCAM &cam, void *handle, bool pcie, double &temperature, double &power) {
  std::vector<uint8_t> block;
  MakeBlock(CommandText(kCmdCoolerQuery), kShortBlock, block);
  uint8_t reply[kUsbBlock] = {};
  uint32_t ret = cam.vendTXD(handle, kReqCommand, block.data(), static_cast<uint16_t>(block.size()));
  if (pcie) {
    // A failed write stays a failure whatever the acknowledgement says.
    const uint32_t ack = cam.vendRXD(handle, kReqAck, reply, kPcieBlock);
    if (ret == KAVRIN_SUCCESS) ret = ack;
  }
  KAVCAM::QSleep(kReplyWaitMs);
  if (ret != KAVRIN_SUCCESS) {
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipCoolTemp| - vendTXD error");
    return temperature;
  }
  KAVCAM::QSleep(kReplyWaitMs);
  // Over PCIe the acknowledgement was read into this same buffer; its bytes must not be taken for
  // reply text.
  std::memset(reply, 0, sizeof reply);
  if (pcie) {
    // The reply comes in two halves, the upper one first, each put at its own place so that the
    // parser sees one continuous text.
    ret = cam.vendRXD(handle, kReqReplyHigh, reply + kPcieBlock, kPcieBlock);
    if (ret == KAVRIN_SUCCESS) ret = cam.vendRXD(handle, kReqReply, reply, kPcieBlock);
  } else {
    ret = cam.vendRXD(handle, kReqReply, reply, kUsbBlock);
  }
  if (ret != KAVRIN_SUCCESS) {
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVACCESSORY.CPP|QueryCooler|reply read failed");
    return kFailedQuery;
  }
  CoolerReply r;
  std::string why;
  switch (ParseCoolerReply(reply, sizeof reply, r, &why)) {
    case ReplyParse::Ok:
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVACCESSORY.CPP|QueryCooler|idx %f temp %f power %f", r.idx, r.temperature,
                        r.power);
      temperature = r.temperature;
      power = r.power;
      break;
    case ReplyParse::Shape:
      OutputDebugPrintf(2, "KAVRIN|KAVRIN.CPP|GetChipCoolTemp| data format error !!!");
      break;
    case ReplyParse::Syntax:
    case ReplyParse::Member:
      OutputDebugPrintf(2, "KAVRIN|KAVRIN.CPP|GetChipCoolTemp| ERROR   %s", why.c_str());
      break;
  }
  return temperature;
}

uint32_t SendCoolerText(KAVCAM &cam, void *handle, bool pcie, const std::string &text) {
  std::vector<uint8_t> block;
  // A text too long for the link's block is refused before anything is sent.
  if (MakeBlock(text, pcie ? kPcieBlock : kUsbBlock, block) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  uint32_t ret = cam.vendTXD(handle, kReqCommand, block.data(), static_cast<uint16_t>(block.size()));
  if (pcie) {
    uint8_t ack[kPcieBlock] = {};
    // Read even after a failed write; only the transfer's result counts, the acknowledgement's
    // bytes are not examined.
    const uint32_t acked = cam.vendRXD(handle, kReqAck, ack, kPcieBlock);
    if (ret == KAVRIN_SUCCESS) ret = acked;  // a failed write stays a failure
  }
  KAVCAM::QSleep(kReplyWaitMs);
  return ret;
}

}  // namespace kavgrivaccessory
