#include "usb3/kavgrivaccessory.h"

#include <cstdio>
#include <cstdlib>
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
  return std::string(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// A member's value: a JSON number, or a string holding a decimal number.
bool Number(const nlohmann::json &doc, const char *key, double &out) {
  const auto it = doc.find(key);
  if (it == doc.end()) return false;
  if (it->is_number()) {
    out = it->get<double>();
    return true;
  }
  if (!it->is_string()) return false;
  const std::string &s = it->get_ref<const std::string &>();
  char *end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size();
}
}  // namespace

std::string CommandText(int cmd_id) { return Format("{\"cmd_id\":%d}", cmd_id); }

std::string CoolerTargetText(double target, int d) {
  return Format("{\"cmd_id\":%d,\"t\":%.4f,\"p\":%.4f,\"i\":%.4f,\"d\":%d}", kCmdCoolerTarget, target, 0.33, 0.0, d);
}

std::string CoolerPowerText(double power) {
  const float percent = static_cast<float>(power) * 100.0f / 255.0f;
  return Format("{\"cmd_id\":%d,\"clp\":%g}", kCmdCoolerPower, static_cast<double>(percent));
}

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

ReplyParse ParseCoolerReply(const uint8_t *reply, size_t length, CoolerReply &out) {
  const char *text = reinterpret_cast<const char *>(reply);
  const size_t n = strnlen(text, length);
  if (n <= 10 || text[0] != '{' || text[n - 1] != '}') return ReplyParse::Shape;
  const nlohmann::json doc = nlohmann::json::parse(text, text + n, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return ReplyParse::Syntax;
  CoolerReply r;
  double temp = 0, rate = 0;
  if (!Number(doc, "idx", r.idx) || !Number(doc, "temp", temp) || !Number(doc, "c_r", rate)) return ReplyParse::Member;
  r.temperature = temp / 1000;
  r.power = rate * 255 / 100;
  out = r;
  return ReplyParse::Ok;
}

double QueryCooler(KAVCAM &cam, void *handle, bool pcie, double &temperature, double &power, ReplyParse *parsed) {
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
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVACCESSORY.CPP|QueryCooler|send failed, temperature kept");
    return temperature;
  }
  KAVCAM::QSleep(kReplyWaitMs);
  std::memset(reply, 0, sizeof reply);
  if (pcie) {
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
  const ReplyParse parse = ParseCoolerReply(reply, sizeof reply, r);
  if (parsed != nullptr) *parsed = parse;
  switch (parse) {
    case ReplyParse::Ok:
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVACCESSORY.CPP|QueryCooler|idx %f temp %f power %f", r.idx, r.temperature,
                        r.power);
      temperature = r.temperature;
      power = r.power;
      break;
    case ReplyParse::Shape:
      OutputDebugPrintf(2, "KAVRIN|KAVGRIVACCESSORY.CPP|QueryCooler|data format error");
      break;
    case ReplyParse::Syntax:
    case ReplyParse::Member:
      OutputDebugPrintf(2, "KAVRIN|KAVGRIVACCESSORY.CPP|QueryCooler|reply not understood");
      break;
  }
  return temperature;
}

uint32_t SendCoolerText(KAVCAM &cam, void *handle, bool pcie, const std::string &text) {
  std::vector<uint8_t> block;
  if (MakeBlock(text, pcie ? kPcieBlock : kUsbBlock, block) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  uint32_t ret = cam.vendTXD(handle, kReqCommand, block.data(), static_cast<uint16_t>(block.size()));
  if (pcie) {
    uint8_t ack[kPcieBlock] = {};
    const uint32_t acked = cam.vendRXD(handle, kReqAck, ack, kPcieBlock);
    if (ret == KAVRIN_SUCCESS) ret = acked;  // a failed write stays a failure
  }
  KAVCAM::QSleep(kReplyWaitMs);
  return ret;
}

}  // namespace kavgrivaccessory
