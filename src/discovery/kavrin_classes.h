// The camera classes the factory can build, one row per class: its name and its constructor.
//
// Hand-over: a camera class is added to the system by filling the `make` of its row in
// kavrin_classes.cpp, e.g. for a class taking two numbers
//     {"KAVNENM", [](const CameraArgs &a) -> KAVBASE * { return new KAVNENM(a.a, a.b); }},
// Until then `make` is null and every type code of that class answers as a code without a
// class: the factory refuses it ("Camera Type is not correct") and the scan leaves it out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class KAVBASE;

namespace kavdisc {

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

}  // namespace kavdisc
