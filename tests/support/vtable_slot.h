// The vtable slot of a virtual operation, for the tests that pin the order of the camera
// interface (Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte
// offset of its slot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavtest {

// The slot index, or -1 for a function that is not virtual.
template <class M>
long SlotOf(M member) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof member == sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  return (raw.ptr & 1) ? static_cast<long>((raw.ptr - 1) / sizeof(void *)) : -1;
}

}  // namespace kavtest
