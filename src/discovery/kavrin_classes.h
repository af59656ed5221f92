// The camera classes the factory can build, one row per class: its name and its constructor.
//
// Hand-over: a camera class is added to the system by filling the `make` of its row in
// kavrin_classes.cpp, e.g. for a class taking two numbers
//     {"KAVNENM", [](const CameraArgs &a) -> KAVBASE * { return new KAVNENM(a.a, a.b); }},
// Until then `make` is null and every type code of that class answers as a code without a
// class: the factory refuses it ("Camera Type is not correct") and the scan leaves it out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

class KAVBASE;

namespace kavdisc {

enum class ArrayKind : uint8_t;  // kavrin_factory_table.h

// The constructor arguments of a factory row: none, one or two flags or numbers.
struct CameraArgs {
  uint8_t count = 0;
  int32_t a = 0;
  int32_t b = 0;
};

using CameraMaker = KAVBASE *(*)(const CameraArgs &args);

struct CameraClass {
  const char *name;
  CameraMaker make;  // null until the class exists
};

std::span<const CameraClass> CameraClasses();
const CameraClass *FindCameraClass(std::string_view name);

// ---- Camera types added while the process runs -------------------------------------------
//
// A camera type the tables do not hold: the IDs of its device, the type code the match
// answers for them, the identifier prefix and the constructor. The device test, the match
// and the factory consult the added types before their tables. The library adds none; the
// SDK's tests add a test camera this way to drive the scan, open and close end to end.
struct AddedCameraType {
  uint16_t vid = 0;
  uint16_t pid = 0;
  int32_t code = 0;
  const char *prefix = "";  // a text that outlives the type
  CameraMaker make = nullptr;
  // A member of an array of this kind (0: none): the match reads its identification record
  // for the mode byte, and the factory numbers it, places it and counts it as the table's
  // array rows do; `prefix` then takes the member number.
  ArrayKind array{};
};

// Adds `type`, or replaces the one with the same IDs or code.
void AddCameraType(const AddedCameraType &type);
void ClearAddedCameraTypes();
std::optional<AddedCameraType> FindAddedCameraType(uint16_t vid, uint16_t pid);
std::optional<AddedCameraType> FindAddedCameraCode(uint32_t code);

}  // namespace kavdisc
