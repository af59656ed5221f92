// The calls that take a control number, made as a C program makes them: the number passed as the
// int it is where the header declares CONTROL_ID. A C caller may pass any int there; read as a
// CONTROL_ID by the library, a number beyond the enumeration is undefined behaviour, which the
// sanitised build stops at.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kavrin.h"
#include "support/logs.h"

namespace kavtest {

// Exported call `f` through the C signature `F`: an int where the header declares CONTROL_ID
// (in C the same 32-bit argument).
template <class F, class G>
F AsC(G *f) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

// The numbers next to the two ranges of CONTROL_ID and at the ends of an int.
inline constexpr int kNoControlNumbers[] = {-1, 95, 1023, 1034, INT_MAX};

// Every call that takes a control number refuses each of kNoControlNumbers on the camera of
// `handle` with its error answer and the last error that names the number, writes none of its
// outputs, and the two test-mode traces name the number without a control's name.
inline void ExpectNoControlNumbersRefused(void *handle) {
  const auto available = AsC<uint32_t (*)(void *, int)>(&IsKAVRINControlAvailable);
  const auto name = AsC<uint32_t (*)(void *, int, char *)>(&GetKAVRINControlName);
  const auto set = AsC<uint32_t (*)(void *, int, double)>(&SetKAVRINParam);
  const auto get = AsC<double (*)(void *, int)>(&GetKAVRINParam);
  const auto range = AsC<uint32_t (*)(void *, int, double *, double *, double *)>(&GetKAVRINParamMinMaxStep);
  const auto trace = AsC<void (*)(int, bool, bool, double)>(&KAVRINGetDebugControlID);
  const auto trace_available = AsC<void (*)(int, bool)>(&KAVRINGetDebugControlIDAvailable);
  char text[20];
  memset(text, 'x', sizeof text);
  double lo = -1, hi = -1, step = -1;
  const struct {
    const char *call;
    std::function<double(int)> run;
    double refused;
  } calls[] = {
      {"IsKAVRINControlAvailable", [&](int n) { return available(handle, n); }, KAVRIN_ERROR},
      {"GetKAVRINControlName", [&](int n) { return name(handle, n, text); }, KAVRIN_ERROR},
      {"SetKAVRINParam", [&](int n) { return set(handle, n, 1); }, KAVRIN_ERROR},
      {"GetKAVRINParam", [&](int n) { return get(handle, n); }, 4294967295.0},
      {"GetKAVRINParamMinMaxStep", [&](int n) { return range(handle, n, &lo, &hi, &step); }, KAVRIN_ERROR},
  };
  for (int number : kNoControlNumbers) {
    const std::string why = "no control has the number " + std::to_string(number);
    for (const auto &c : calls) {
      SCOPED_TRACE(::testing::Message() << c.call << " " << number);
      PutLastErrorInfo("before");
      EXPECT_EQ(c.run(number), c.refused);
      EXPECT_EQ(GetKAVRINLastError(), why);
    }
    // The name table's spare entries up to 100 read "end".
    LogCapture log;
    trace(number, false, false, 0);
    trace_available(number, true);
    const std::string n = "[" + std::to_string(number) + "]";
    const std::string no_name = number >= 0 && number <= 100 ? "[end]" : "[index error]";
    const std::string unit = "|kavgaincurve.cpp|";
    // Only the traces' own lines: an open camera's status thread logs beside them.
    std::vector<std::string> traced;
    for (const std::string &line : log.lines())
      if (line.rfind(unit, 0) == 0) traced.push_back(line);
    EXPECT_EQ(traced, (std::vector<std::string>{unit + "KAVRINGetDebugControlID " + n + " " + no_name + " ",
                                                     unit + "KAVRINGetDebugControlIDAvailable " + n +
                                                         " index error = [? available]"}));
  }
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({-1, -1, -1}));
}

}  // namespace kavtest
