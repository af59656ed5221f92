/*
 * Turns a vendor and product ID into a camera type code. KAVRINSeriesMatch looks among the added
 * camera types first, then in the product ID table, whose row either holds the code or names the
 * matcher that reads a record from the device. The USB3 matcher passes mode, colour and build-date
 * flag through the rule table and leaves them in the caller's fields, while the USB2 matchers
 * share one template over two small tables. GetKAVRINTypeOf answers the later type query from the
 * slot's state and runs the match again only for an open USB camera.
 */
#include "discovery/kavrin_match.h"

#include "core/kavlog.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory_table.h"

namespace kavdisc {

namespace {

constexpr const char *kSourceFile = "kavrin_match.cpp";

// Stores `text` as the last error and writes the error line for it.
void ReportError(const char *function, const char *text) {
  PutLastErrorInfo(text);
  OutputDebugPrintf(4, "%s | %s | %s | %s", "KAVRINERROR", kSourceFile, function, text);
}

const PidMatch *FindPid(uint16_t pid) {
  for (const PidMatch &m : kPidMatches) {
    if (m.pid == pid) return &m;
  }
  return nullptr;
}

// Reads a 16-byte identification record; answers the transfer's result.
int ReadRecord(DeviceReader &device, uint16_t index, uint8_t (&record)[kRecordLength]) {
  return device.VendorIn(kRequestIdentify, 0, index, record, kRecordLength, kRecordTimeoutMs);
}

// The record is read at index 0x10, not at 8 as for USB3, and a short read counts as no match. The
// table decides what a model number means: model 6 with colour 1 is 3003 in the first family and
// 3010 in the second.
template <size_t N>
int32_t MatchUsb2(DeviceReader *device, const Usb2Rule (&rules)[N]) {
  if (device == nullptr) return kNoType;
  uint8_t record[kRecordLength] = {};
  if (ReadRecord(*device, 0x10, record) != kRecordLength) return kNoType;
  for (const Usb2Rule &rule : rules) {
    if (record[0] == rule.model && (rule.colour < 0 || record[1] == rule.colour)) return rule.code;
  }
  return kNoType;
}

}  // namespace

// The year is big-endian, so 0x07 0xE4 is 2020. Within 2020 the month decides: 10 gives 0 and 11
// gives 1.
uint8_t TimeSub(const uint8_t (&record)[kRecordLength]) {
  if (record[3] == 0xFF || record[4] == 0xFF || record[5] == 0xFF) return 0;
  unsigned year = record[3] * 256u + record[4];
  unsigned month = record[5];
  if (year <= 2019) return 0;
  if (year >= 2021) return 1;
  return month > 10 ? 1 : 0;
}

// Rows are tried from the top, so narrow rules must stand before the catch-all of their series.
// For series 4065 with colour 0, mode 1 gives 4156 and mode 3 gives 4158, while mode 0 falls
// through to 4066.
RuleResult MatchRecord(int32_t series, uint8_t mode, uint8_t colour, uint8_t timesub) {
  for (const RecordRule &rule : kRecordRules) {
    if (rule.series != series || !rule.colour.holds(colour) || !rule.mode.holds(mode)) continue;
    if (rule.timesub != kAnyTime && rule.timesub != timesub) continue;
    return rule.result;
  }
  return kNoCode;
}

int32_t KAVGRIVSeriesMatch(DeviceReader *device, int32_t series, RecordFields &fields) {
  if (device == nullptr) return kNoType;
  uint8_t record[kRecordLength] = {};
  int got = ReadRecord(*device, 8, record);
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|KAVGRIVSeriesMatch|KAVGRIVSeriesMatch|mainseries = %d  "
                    "libusb_control_transfer=[%d]",
                    series, got);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVGRIVSeriesMatch|KAVGRIVSeriesMatch|mainseries = %d", series);
  if (got != kRecordLength) {
    ReportError("KAVGRIVSeriesMatch", "read eeprom error");
    return kNoType;
  }
  uint8_t mode = record[0];
  uint8_t colour = record[1];
  uint8_t timesub = TimeSub(record);
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | KAVGRIVSeriesMatch | mainseries = %d color = %d mode=%d timesub=%d", series,
                    colour, mode, timesub);
  // The fields are filled before the rules are tried, so the caller has them even when no code
  // comes out.
  fields.eeprom_color = colour;
  fields.eeprom_mode = mode;
  fields.timesub = timesub;

  RuleResult result = MatchRecord(series, mode, colour, timesub);
  switch (result.outcome) {
    case Outcome::kCode:
      return result.code;
    case Outcome::kNotRecognised:
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVGRIVSeriesMatch|Error Camera not recognized");
      // An unlisted variant still gets a usable code here, unlike the unknown colour below, which
      // ends in -1.
      return kGenericUsb3;
    case Outcome::kUnknownColour:
      ReportError("KAVGRIVSeriesMatch", "unknown color model in eeprom");
      return kNoType;
    case Outcome::kNone:
      break;
  }
  return kNoType;
}

int32_t KAVDORSeriesMatch(DeviceReader *device) { return MatchUsb2(device, kFirstUsb2Rules); }

int32_t VESPANOTSeriesMatch(DeviceReader *device) { return MatchUsb2(device, kSecondUsb2Rules); }

int32_t KAVRINSeriesMatch(uint16_t vid, uint16_t pid, DeviceReader *device, RecordFields &fields) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRINSeriesMatch|current pid is 0x%x", pid);
  // A match here returns before the product ID table is consulted, so an added type wins over a
  // table row with the same product ID.
  if (std::optional<AddedCameraType> added = FindAddedCameraType(vid, pid)) {
    // An array member's place comes from the mode byte of its record.
    if (added->array != ArrayKind::kStandAlone && device != nullptr) {
      uint8_t record[kRecordLength] = {};
      // A failed read leaves the mode as it was and does not change the code returned.
      if (ReadRecord(*device, 8, record) == kRecordLength) fields.eeprom_mode = record[0];
    }
    return added->code;
  }
  const PidMatch *match = FindPid(pid);
  if (match == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRINSeriesMatch|DeviceType Unknown,current pid is 0x%x", pid);
    return kNoType;
  }
  // One product ID is shared with another maker's device: only its own vendor ID matches.
  if (match->only_vid != 0 && match->only_vid != vid) return kNoType;
  // Only the fixed rows work without a device; the other matchers answer -1 when it is null.
  switch (match->kind) {
    case MatchKind::kFixed:
      return match->value;
    case MatchKind::kSeries:
      return KAVGRIVSeriesMatch(device, match->value, fields);
    case MatchKind::kUsb2First:
      return KAVDORSeriesMatch(device);
    case MatchKind::kUsb2Second:
      return VESPANOTSeriesMatch(device);
  }
  return kNoType;
}

uint32_t GetKAVRINTypeOf(const TypeQuerySlot &slot, const std::function<int32_t()> &rematch) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", kSourceFile, "GetKAVRINType");
  if (!slot.found) {
    ReportError("GetKAVRINType", "handle to index error");
    return 0xFFFFFFFFu;
  }
  // This test comes before the PCIe branch, so a lost or closed PCIe camera also answers 0.
  if (slot.camera_status == 10001 || !slot.open) return 0;
  if (slot.pcie) return slot.camtype & 0xFFFFu;
  int32_t code = rematch ? rematch() : kNoType;
  // The mask turns -1 into 0xFFFF, so a camera without a code stays distinct from the 0xFFFFFFFF
  // of a handle without slot.
  return static_cast<uint32_t>(code) & 0xFFFFu;
}

}  // namespace kavdisc
