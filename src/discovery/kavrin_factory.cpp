/*
 * Builds the camera object for a type code and prepares its device slot. InitKAVRINClass wraps
 * Build, which picks a row by code, mode byte and PCIe colour, lets a type registered at run time
 * override it, and constructs the camera. Only then come the optional second construction step,
 * the identifier prefix, the firmware check and the frame queue. Array members also raise one of
 * four process-wide counters on the way. A failed build answers -1, whereas old firmware merely
 * logs a warning.
 */
#include "discovery/kavrin_factory.h"

#include <cstdio>
#include <cstring>

#include "core/kavlog.h"

namespace kavdisc {

std::atomic<int32_t> count_fup{0};
std::atomic<int32_t> count_fupodra{0};
std::atomic<int32_t> count_zon{0};
std::atomic<int32_t> count_movu{0};

namespace {

constexpr const char *kSourceFile = "kavrin_factory.cpp";
constexpr const char *kDriverSite = "https://www.kavrin.example/drivers";

std::atomic<int32_t> &MemberCounter(ArrayKind kind) {
  switch (kind) {
    case ArrayKind::kZon:
      return count_zon;
    case ArrayKind::kMovu:
      return count_movu;
    case ArrayKind::kFupOdra:
      return count_fupodra;
    case ArrayKind::kFup:
    case ArrayKind::kStandAlone:
      break;
  }
  return count_fup;
}

// Every array row's modes must have a place, so that a member is always placed.
constexpr bool ArrayRowsHavePlaces() {
  for (const FactoryRow &row : kFactoryRows) {
    if (row.choice.array == ArrayKind::kStandAlone) continue;
    bool found = false;
    for (const ArrayMemberRule &rule : kArrayMembers) {
      if (rule.kind != row.choice.array) continue;
      // The whole mode range must fit: with first_mode 1 and place_count 4 the places serve modes
      // 1 to 4, so a row for 1..4 passes (4 < 5), while one for 1..5 stops the build at the
      // static_assert.
      found = row.choice.mode.lo >= rule.first_mode && row.choice.mode.hi < rule.first_mode + rule.place_count;
    }
    if (!found) return false;
  }
  return true;
}
static_assert(ArrayRowsHavePlaces());

int32_t NotCorrect(uint32_t code) {
  OutputDebugPrintf(4, "KAVRINRD|KAVRIN|InitKAVRINClass|Camera Type is not correct %d", static_cast<int>(code));
  return -1;
}

void LogRecord(const char *what, const FactorySlot &slot) {
  OutputDebugPrintf(4, "%s | %s | %s | %s eeprom_color = %d eeprom_mode = %d", "KAVRIN", kSourceFile,
                    "InitKAVRINClass", what, slot.eeprom_color(), slot.eeprom_mode());
}

// Writes the prefix; an array member gets its number, ArrayIndex and place.
void WritePrefix(const FactoryRow &row, FactorySlot &slot) {
  IdRecord id = {};
  const ArrayMemberRule *member = FindArrayMember(row.choice.array);
  if (member == nullptr) {
    // Going through "%s" keeps a percent sign in the prefix as plain text. For array members
    // below, the prefix is itself the format.
    snprintf(id, sizeof id, "%s", row.prefix);
    slot.set_id(id);
    return;
  }
  MemberCounter(member->kind).fetch_add(1);
  if (member->kind == ArrayKind::kZon) LogRecord("KAVZONARRAY :", slot);
  if (member->kind == ArrayKind::kMovu) LogRecord("KAVMOVUARRAY : ", slot);
  int mode = slot.eeprom_mode();
  int number = mode - member->number_offset;
  // The prefix must hold exactly one conversion, for an int. With number_offset 1, mode 3 puts 2
  // in its place. Text beyond the size of the record is cut off.
  snprintf(id, sizeof id, row.prefix, number);
  slot.set_id(id);
  // The table's rows hold only modes with a place; an added type may bring any mode, which
  // gets no place (the array leaves such a member out).
  int place = mode - member->first_mode;
  // With first_mode 1 and four places, mode 3 gives index 2, mode 0 gives -1 and mode 5 gives 4;
  // the last two would read outside `places`. `place` is signed so that the lower bound can be
  // tested.
  if (place < 0 || place >= member->place_count) {
    slot.SetArrayMember(number, 0, 0);
    return;
  }
  slot.SetArrayMember(number, member->places[place].x, member->places[place].y);
}

// Sizes and initialises the slot's frame queue; false when that failed.
bool SetUpQueue(const FactoryRow &row, FactorySlot &slot) {
  uint32_t w = slot.ccdimagew();
  uint32_t h = slot.ccdimageh();
  std::optional<uint32_t> size = FrameQueueSize(row.notes.queue, w, h);
  OutputDebugPrintf(4, "KAVRINRD | KAVRIN | InitKAVRINClass | nSize ccdimagew = %d ccdimageh = %d", w, h);
  if (!size) {
    // An image this large cannot be queued at all.
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|ERROR");
    return false;
  }
  if (slot.imagequeuelength() < *size) {
    slot.set_imagequeuelength(*size);
    OutputDebugPrintf(4, "KAVRIN | KAVRIN | InitKAVRINClass | imagequeuelength = %d framelength = %d",
                      slot.imagequeuelength(), *size);
  } else {
    // A larger queue left by an earlier camera of the slot is kept.
    OutputDebugPrintf(4,
                      "KAVRIN | KAVRIN | InitKAVRINClass | set imagequeue Length Error imagequeuelength = %d "
                      "framelength = %d",
                      slot.imagequeuelength(), *size);
  }
  // Comes after the comparison so that the fixed length wins over both the computed size and a
  // larger old queue. The size was still computed for such a row, so an image too large for it is
  // refused here too.
  if (row.notes.queue == QueueRule::kFixed) slot.set_imagequeuelength(kFixedQueueLength);
  if (!slot.InitializeQueue(slot.imagequeuelength())) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|ERROR");
    return false;
  }
  return true;
}

void CheckFirmware(const FactoryRow &row, FactorySlot &slot) {
  const FirmwareDate &date = row.notes.firmware;
  if (date.kind == FirmwareKind::kNone) return;
  FirmwareRead read = [&slot](uint8_t *version) { return slot.GetFWVersion(version); };
  // The result does not matter here: an old firmware only earns a warning.
  if (date.kind == FirmwareKind::kFX3) {
    CheckFX3FWVersion(read, slot.isFX3(), date.year, date.month, date.day);
  } else {
    CheckFX2FWVersion(read, date.year, date.month, date.day);
  }
}

int32_t Build(uint32_t code, uint32_t index, FactorySlot &slot) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|InitKAVRINClass(camType,index):  %d %d", static_cast<int>(code),
                    static_cast<int>(index));
  slot.set_id("");

  const FactoryRow *row = FindFactoryRow(code, slot.eeprom_mode(), slot.pcie_color());
  const CameraClass *cls = row != nullptr ? FindCameraClass(row->cls) : nullptr;
  // A type added while the process runs comes before the tables.
  std::optional<AddedCameraType> added = FindAddedCameraCode(code);
  // Declared outside the `if` because row and cls may point at them until Build returns.
  FactoryRow added_row{};
  CameraClass added_class{};
  if (added) {
    added_class = {"added camera type", added->make};
    added_row = {code, Family::kLegacy, added_class.name, {}, added->prefix};
    added_row.choice.array = added->array;
    row = &added_row;
    cls = &added_class;
  }
  // Catches a code without a row as well as a row whose class name is unknown. Past this line row
  // is valid too, since cls is not set without it.
  if (cls == nullptr) return NotCorrect(code);

  if (row->notes.log == RecordLog::kNewKavT) OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|NEW KAVT() CLASS BEGIN");
  switch (slot.Construct(*cls, row->args)) {
    case Built::kBuilt:
      break;
    case Built::kNoClass:
      return NotCorrect(code);
    case Built::kFailed:
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|ERROR");
      return -1;
  }
  if (!row->notes.no_second_step) slot.InitCameraConstructParam();
  switch (row->notes.log) {
    case RecordLog::kNewKavT:
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|NEW KAVT() CLASS SUCCESS");
      break;
    case RecordLog::kZonRecord:
      LogRecord("KAVZON :", slot);
      break;
    case RecordLog::kMovuRecord:
      LogRecord("KAVMOVU :", slot);
      break;
    case RecordLog::kPlain:
      break;
  }
  WritePrefix(*row, slot);
  if (row->family == Family::kUsb3) slot.SetIsFX3();
  CheckFirmware(*row, slot);

  slot.SetCamIds(slot.vid(), slot.pid());
  OutputDebugPrintf(4, "KAVRINRD|KAVRIN|InitKAVRINClass|index = %d cydev[index].id = %s", static_cast<int>(index),
                    slot.id().c_str());
  // A failed queue does not return at once: the end line is still logged and the type code stored
  // before -1 is answered.
  bool queued = SetUpQueue(*row, slot);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|END");
  slot.SetCamType(code);
  return queued ? 0 : -1;
}

}  // namespace

// The first row that fits wins, so where rows for one code overlap in mode and colour, their order
// in the table decides.
const FactoryRow *FindFactoryRow(uint32_t code, uint8_t eeprom_mode, uint8_t pcie_colour) {
  for (const FactoryRow &row : kFactoryRows) {
    if (row.code != code || !row.choice.mode.holds(eeprom_mode)) continue;
    // A negative colour in the row accepts whatever the slot reports: -1 takes 0 and 1 alike,
    // whereas 1 takes just 1.
    if (row.choice.pcie_colour >= 0 && row.choice.pcie_colour != pcie_colour) continue;
    return &row;
  }
  return nullptr;
}

const ArrayMemberRule *FindArrayMember(ArrayKind kind) {
  for (const ArrayMemberRule &rule : kArrayMembers) {
    if (rule.kind == kind) return &rule;
  }
  return nullptr;
}

// Works in 64 bits because a large image would wrap in 32. For 1920 x 1080 the wide rule gives
// 1970 * 1180 * 8 = 18596800 and the other 2020 * 1180 * 4 = 9534400. By the latter, 40000 x 30000
// gives 4828040000, which is above UINT32_MAX and answers nullopt.
std::optional<uint32_t> FrameQueueSize(QueueRule rule, uint32_t w, uint32_t h) {
  uint64_t size = rule == QueueRule::kWide ? (uint64_t{w} + 50) * (uint64_t{h} + 100) * 8
                                           : (uint64_t{w} + 100) * (uint64_t{h} + 100) * 4;
  if (size > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(size);
}

int32_t InitKAVRINClass(uint32_t code, uint32_t index, FactorySlot &slot) {
  // A constructor or an allocation that throws ends the factory with an error, never the scan.
  try {
    return Build(code, index, slot);
  } catch (...) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINClass|ERROR");
    return -1;
  }
}

// ---- Firmware date checks ------------------------------------------------------------------

FirmwareDay DecodeFirmwareDate(const uint8_t *version) {
  // The first byte holds year and month, the second the day: 0x95 0x0C is read as year 9, month 5,
  // day 12, and the year then becomes 25.
  int year = version[0] >> 4;
  if (year <= 9) year += 16;  // 2016..2025 are stored as 0..9, 2010..2015 as 10..15
  return {year, version[0] & 0x0F, version[1]};
}

// The first field that differs decides, so 24-12-31 is older than 25-1-1. Equal dates are not
// older.
bool FirmwareOlder(const FirmwareDay &firmware, const FirmwareDay &needed) {
  if (firmware.year != needed.year) return firmware.year < needed.year;
  if (firmware.month != needed.month) return firmware.month < needed.month;
  return firmware.day < needed.day;
}

namespace {

int32_t CheckFirmwareDate(const FirmwareRead &read, uint8_t year, uint8_t month, uint8_t day) {
  uint8_t version[kFirmwareVersionBytes] = {};
  uint32_t result = read ? read(version) : 0xFFFFFFFFu;
  // An empty reader counts as a failed read and yields -1. Leaving here keeps the zeroed bytes
  // from being taken for a date.
  if (result != 0) return static_cast<int32_t>(result);
  FirmwareDay firmware = DecodeFirmwareDate(version);
  // The year has two digits, as in the decoded date: 25, not 2025.
  FirmwareDay needed{year, month, day};
  if (FirmwareOlder(firmware, needed)) {
    char warning[512];
    snprintf(warning, sizeof warning,
             "Your currnet system driver verion is %d-%d-%d but the software need verison %d-%d-%d or later,maybe you "
             "need get the latest system driver from %s",
             firmware.year, firmware.month, firmware.day, needed.year, needed.month, needed.day, kDriverSite);
    OutputDebugPrintf(4, "%s", warning);
  }
  return 0;
}

}  // namespace

// isFX3 goes into the log and has no effect on the check.
int32_t CheckFX3FWVersion(const FirmwareRead &read, uint8_t isFX3, uint8_t year, uint8_t month, uint8_t day) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", kSourceFile, "CheckFX3FWVersion");
  OutputDebugPrintf(4, "|KAVRIN|%d| start", isFX3);
  return CheckFirmwareDate(read, year, month, day);
}

int32_t CheckFX2FWVersion(const FirmwareRead &read, uint8_t year, uint8_t month, uint8_t day) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", kSourceFile, "CheckFX2FWVersion");
  return CheckFirmwareDate(read, year, month, day);
}

}  // namespace kavdisc
