/*
 * Turns the identifiers, EEPROM mode bytes and member counters of array cameras into the plan of
 * one array slot. The kind comes from counters (ScanKind, SingleKind) or from an identifier
 * (KindOfIdentifier). PlanMembers then maps table slots to positions through MemberNumber, while
 * TilePlace and MosaicOf give the geometry. The functions keep no state and take a kind's numbers
 * from its kKinds row. A number out of range or a mosaic too large comes back as an empty
 * optional.
 */
#include "array/kavarrayplan.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/kavlog.h"

namespace kavarray {

namespace {

// A bounded view of an identifier buffer that may lack its NUL.
std::string_view Bounded(const char *id, size_t capacity) {
  if (id == nullptr) return {};
  const void *end = memchr(id, '\0', capacity);
  // Without a NUL in `capacity` bytes the whole buffer is the text; a NUL at index 5 gives five
  // characters.
  return {id, end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - id) : capacity};
}

bool Reached(Kind kind, const Counters &c) {
  // In the order of Kind.
  static_assert(static_cast<int>(Kind::kFup) == 0 && static_cast<int>(Kind::kMovu) == 3);
  const int32_t counts[] = {c.fup, c.fupodra, c.zon, c.movu};
  return counts[static_cast<size_t>(kind)] >= RowOf(kind).members;
}

}  // namespace

const KindRow &RowOf(Kind kind) {
  for (const KindRow &row : kKinds)
    if (row.kind == kind) return row;
  // Reached for a value outside the enumeration: a reference must be returned, so the first row
  // stands in.
  return kKinds[0];
}

ArrayId ArrayIdentifier(Kind kind) {
  ArrayId id{};
  int n = snprintf(id.text, sizeof id.text, "%sArrayCam-", RowOf(kind).name);
  // KAVFUP gives n = 15, so zeros fill 15 to 30 and the NUL takes 31.
  for (int i = n; i < kIdCapacity - 1; ++i) id.text[i] = '0';
  id.text[kIdCapacity - 1] = '\0';
  return id;
}

std::optional<Kind> ScanKind(const Counters &counters) {
  for (const KindRow &row : kKinds)
    if (Reached(row.kind, counters)) return row.kind;
  return std::nullopt;
}

std::optional<Kind> SingleKind(const Counters &found) {
  std::optional<Kind> chosen;
  int reached = 0;
  for (const KindRow &row : kKinds) {
    if (!Reached(row.kind, found)) continue;
    ++reached;
    chosen = row.kind;
  }
  // With 4 kFup and 9 kZon members counted, ScanKind answers kFup, but here two kinds are reached
  // and none is chosen.
  if (reached != 1) return std::nullopt;
  return chosen;
}

bool IdentifierContains(const char *id, size_t capacity, const char *part) {
  return Bounded(id, capacity).find(part) != std::string_view::npos;
}

std::optional<Kind> KindOfIdentifier(const char *id, size_t capacity) {
  if (IdentifierContains(id, capacity, "KAVFUP"))
    return IdentifierContains(id, capacity, "ODRA") ? Kind::kFupOdra : Kind::kFup;
  if (IdentifierContains(id, capacity, "KAVZON")) return Kind::kZon;
  if (IdentifierContains(id, capacity, "KAVMOVU")) return Kind::kMovu;
  return std::nullopt;
}

std::optional<int> MemberNumber(Kind kind, int eeprom_mode) {
  const KindRow &row = RowOf(kind);
  // kFup has offset 1: mode 2 is member 1, mode 5 is member 4, and mode 1 gives 0 and is refused.
  int n = eeprom_mode - row.number_offset;
  if (n < 1 || n > row.members) return std::nullopt;
  return n;
}

std::optional<Place> TilePlace(Kind kind, int number) {
  const KindRow &row = RowOf(kind);
  if (number < 1 || number > row.members) return std::nullopt;
  int k = number - 1;
  switch (kind) {
    case Kind::kFup:
    case Kind::kFupOdra: {
      static constexpr Place kFup[] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
      return kFup[k];
    }
    case Kind::kZon: {
      // Columns run down, up and down again.
      int col = k / 3;
      int step = k % 3;
      // Number 4 gives col 1, step 0 and place (1, 0); number 7 gives (2, 2).
      return Place{col, col == 1 ? step : 2 - step};
    }
    case Kind::kMovu: {
      // Rows run right, left, right, left.
      int r = k / 3;
      int step = k % 3;
      // Number 4 gives r 1, step 0 and place (2, 1).
      return Place{r % 2 == 0 ? step : 2 - step, r};
    }
  }
  return std::nullopt;
}

Plan PlanMembers(Kind kind, std::span<const SlotView> slots) {
  const KindRow &row = RowOf(kind);
  Plan plan{kind, {}, 0, 0, 0};
  for (int32_t &entry : plan.order) entry = kNoMember;
  for (size_t i = 0; i < slots.size(); ++i) {
    const SlotView &slot = slots[i];
    char id[kIdCapacity]{};
    std::string_view text = Bounded(slot.id, slot.id_capacity);
    // At most 31 characters are copied, so the cleared last byte still ends the text for the log.
    text.substr(0, sizeof id - 1).copy(id, sizeof id - 1);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|i = %d id = %s subid = %s eeprom_mode = %d",
                      static_cast<int>(i), id, row.member_prefix, slot.eeprom_mode);
    if (!slot.has_camera || text.find(row.member_prefix) == std::string_view::npos) continue;
    std::optional<int> n = MemberNumber(kind, slot.eeprom_mode);
    if (!n) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|member left out i = %d eeprom_mode = %d",
                        static_cast<int>(i), slot.eeprom_mode);
      continue;
    }
    if (*n == row.master_number) plan.master = static_cast<int32_t>(i);
    // A second_number of 0 matches no member, since n starts at 1; plan.second then stays 0.
    if (*n == row.second_number) plan.second = static_cast<int32_t>(i);
    // Counted when a position is first filled, so two slots with the same number count once.
    if (plan.order[*n - 1] == kNoMember) ++plan.members_placed;
    plan.order[*n - 1] = static_cast<int32_t>(i);
    if (row.number_offset == 1) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|ArrayOrder eeprom_mode-2 = %d i = %d", *n - 1,
                        static_cast<int>(i));
    } else {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|ArrayOrder eeprom_mode-1 = %d i = %d", *n - 1,
                        static_cast<int>(i));
    }
  }
  return plan;
}

int PositionCount(int32_t cols, int32_t rows) {
  if (cols <= 0 || rows <= 0) return 0;
  int64_t count = static_cast<int64_t>(cols) * rows;
  return count > kMaxPositions ? kMaxPositions : static_cast<int>(count);
}

std::optional<int> ArraySlot(int first_free, int table_size) {
  if (first_free < 0 || first_free >= table_size) return std::nullopt;
  return first_free;
}

std::optional<Mosaic> MosaicOf(uint32_t w, uint32_t h, int32_t cols, int32_t rows, uint32_t bytes_per_pixel) {
  if (cols <= 0 || rows <= 0) return std::nullopt;
  uint64_t width = static_cast<uint64_t>(w) * static_cast<uint64_t>(cols);
  uint64_t height = static_cast<uint64_t>(h) * static_cast<uint64_t>(rows);
  // Each factor is below 2^32 x 2^31; the product is checked step by step.
  bool fits = width <= UINT32_MAX && height <= UINT32_MAX;
  // The division tests the product without forming it: 65536 x 65536 fails because UINT32_MAX /
  // 65536 is 65535.
  if (fits && width != 0 && height > UINT32_MAX / width) fits = false;
  if (fits && width * height != 0 && bytes_per_pixel > UINT32_MAX / (width * height)) fits = false;
  if (!fits) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVARRAYCAM|mosaic too large w = %u h = %u cols = %d rows = %d",
                      static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<int>(cols),
                      static_cast<int>(rows));
    return std::nullopt;
  }
  return Mosaic{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

}  // namespace kavarray
