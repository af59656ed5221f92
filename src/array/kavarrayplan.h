// The four array kinds and the plan of an array slot: which member fills which tile position,
// who is master and second member, and the mosaic's size. Plain data and free functions, so the
// builders of the array slot and the array camera object share one reading of the members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kavarray {

enum class Kind : uint8_t { kFup, kFupOdra, kZon, kMovu };

inline constexpr int kMaxPositions = 12;  // the device record's ArrayOrder entries
inline constexpr int kIdCapacity = 32;    // identifier buffer of the C API: 31 characters and the NUL
inline constexpr uintptr_t kPseudoHandle = 0x0AAAAAAA;
inline constexpr uint16_t kArrayVid = 0x1618;

struct KindRow {
  Kind kind;
  const char *name;           // kind name, the start of the array identifier
  const char *member_prefix;  // identifier prefix the factory gives the kind's members
  int members;                // member count; also the counter's threshold
  int cols;
  int rows;
  int master_number;  // member number of the master
  int second_number;  // member number of the second member; 0: the kind has none
  int number_offset;  // member number = EEPROM mode byte - number_offset
  uint16_t pid;
};

// In the order the scan chooses a kind.
inline constexpr KindRow kKinds[] = {
    {Kind::kFup, "KAVFUP", "KAVFUPM_", 4, 2, 2, 1, 0, 1, 0xDDDD},
    {Kind::kFupOdra, "KAVFUPODRA", "KAVFUPMODRA_", 4, 2, 2, 1, 0, 1, 0xCCCC},
    {Kind::kZon, "KAVZON", "KAVZON_", 9, 3, 3, 1, 0, 0, 0xBBBB},
    {Kind::kMovu, "KAVMOVU", "KAVMOVU_", 12, 3, 4, 12, 1, 0, 0xAAAA},
};

static_assert([] {
  for (const KindRow &row : kKinds)
    if (row.members != row.cols * row.rows || row.members > kMaxPositions) return false;
  return true;
}());

const KindRow &RowOf(Kind kind);

// The kind's name, "ArrayCam-" and zeros up to 31 characters; always NUL-terminated.
struct ArrayId {
  char text[kIdCapacity];
};
ArrayId ArrayIdentifier(Kind kind);

// Member counters as the factory keeps them, one per kind.
struct Counters {
  int32_t fup = 0;
  int32_t fupodra = 0;
  int32_t zon = 0;
  int32_t movu = 0;
};

// The scan's kind: the first whose counter reached its member count.
std::optional<Kind> ScanKind(const Counters &counters);
// The enabling call's kind: only when exactly one kind reached its member count.
std::optional<Kind> SingleKind(const Counters &found);

// The kind a member identifier belongs to, by the substrings the enabling call counts.
// `id` may be unterminated: at most `capacity` bytes are read.
std::optional<Kind> KindOfIdentifier(const char *id, size_t capacity);
// True when the bounded identifier contains `part`.
bool IdentifierContains(const char *id, size_t capacity, const char *part);

// Member number from the EEPROM mode byte; empty when outside 1..members.
std::optional<int> MemberNumber(Kind kind, int eeprom_mode);

struct Place {
  int32_t x;  // tile column, 0 the left
  int32_t y;  // tile row, 0 the top
};
// Tile place of member number n (1..members); empty outside.
std::optional<Place> TilePlace(Kind kind, int number);

// What the scan sees of one device-table slot.
struct SlotView {
  bool has_camera = false;
  const char *id = nullptr;  // the slot's identifier buffer, maybe unterminated
  size_t id_capacity = 0;
  int eeprom_mode = 0;
};

inline constexpr int32_t kNoMember = -1;

struct Plan {
  Kind kind;
  int32_t order[kMaxPositions];  // position (n - 1) -> slot index; kNoMember when empty
  int32_t master = 0;            // slot 0 when no member is the master
  int32_t second = 0;
  int members_placed = 0;
};

// Places the kind's members among `slots` by their mode bytes. A member whose number falls
// outside the kind is left out with a log line; a later slot of the same number wins.
Plan PlanMembers(Kind kind, std::span<const SlotView> slots);

// Number of positions a member loop visits: columns x rows, never past the position table.
int PositionCount(int32_t cols, int32_t rows);

// The slot index the array slot may take, given the first free slot the table reports;
// empty when the table has no free slot.
std::optional<int> ArraySlot(int first_free, int table_size);

struct Mosaic {
  uint32_t width;
  uint32_t height;
};
// The mosaic of cols x rows tiles of w x h; empty (with a log line) when the whole mosaic of
// `bytes_per_pixel` would not fit the 32-bit memory length of the API.
std::optional<Mosaic> MosaicOf(uint32_t w, uint32_t h, int32_t cols, int32_t rows, uint32_t bytes_per_pixel);

// ---- Synchronisation registers --------------------------------------------------------------

// The FPGA register set a write goes to: the main set (request 0xB9) or the second set (0xBD),
// each with the value in wValue and the register in wIndex.
enum class RegisterSet : uint8_t { kMain, kSecond };

struct RegisterWrite {
  RegisterSet set;
  uint16_t reg;
  uint16_t value;
};

// A KAVZON member's synchronisation: every member's main set, then the master's second set.
inline constexpr RegisterWrite kZonSyncMember[] = {
    {RegisterSet::kMain, 150, 1}, {RegisterSet::kMain, 151, 1}, {RegisterSet::kMain, 58, 5}};
inline constexpr RegisterWrite kZonSyncMaster[] = {{RegisterSet::kSecond, 158, 1}, {RegisterSet::kSecond, 18, 1}};

// Sends `writes` in order through `write(set, reg, value)`, which answers 0 on success; every
// write is sent, also after a failed one. 0 when all succeeded, else the OR of the answers.
template <class Write>
uint32_t WriteRegisters(std::span<const RegisterWrite> writes, Write write) {
  uint32_t ret = 0;
  for (const RegisterWrite &w : writes) ret |= write(w.set, w.reg, w.value);
  return ret;
}

// A KAVZON member's synchronisation on: kZonSyncMember, then kZonSyncMaster on the master.
template <class Write>
uint32_t ZonSyncOn(bool master, Write write) {
  uint32_t ret = WriteRegisters(kZonSyncMember, write);
  if (master) ret |= WriteRegisters(kZonSyncMaster, write);
  return ret;
}

}  // namespace kavarray
