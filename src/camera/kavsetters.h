// The setter runner: a camera's start-up (and re-send) of its stored settings as a table.
//
// A camera's InitChipRegs ends by handing every stored setting to its own setters, through
// the camera interface, so that each class's setter decides what goes to the device: speed,
// region, traffic, gain, offset, depth, exposure, white balance and so on. What differs
// between the camera families is only which setters run, which of them ask for their
// control first, which answers end the run and what is logged when one fails. That is
// data: a table of steps, run here, once, for the USB2 and the USB3 families alike.
//
// A step runs only when the camera has its control (IsChipHasFunction answers 0) or when it
// is kAlways. The first checked step that answers non-zero ends the run: the line
// "KAVRIN|<file>|<op>|<op> <name> error" (or the step's own `line` after "KAVRIN|<file>|<op>|")
// is logged and its answer returned. An unchecked step's answer never ends the run.
#pragma once

#include <cstdint>
#include <span>

#include "core/kavlog.h"
#include "kavrin.h"

namespace kavsetters {

template <class Cam>
struct Step {
  static constexpr int kAlways = -1;
  int control;        // the CONTROL_ID the setter needs, or kAlways
  const char *name;   // the setter's name in the failure line
  // Calls the setter; `op` is the run's operation ("InitChipRegs", "ReSetParams2cam").
  uint32_t (*run)(Cam &cam, void *handle, const char *op);
  bool checked = true;         // false: the answer never ends the run
  const char *line = nullptr;  // logged instead of "<op> <name> error"
};

struct Result {
  bool failed;    // a checked step answered non-zero
  uint32_t code;  // the failing step's answer; else the last step's (a skipped step's: its availability answer)
};

template <class Cam>
Result Run(Cam &cam, void *handle, const char *file, const char *op, std::span<const Step<Cam>> steps) {
  uint32_t code = KAVRIN_SUCCESS;
  for (const Step<Cam> &step : steps) {
    if (step.control != Step<Cam>::kAlways) {
      code = cam.IsChipHasFunction(static_cast<CONTROL_ID>(step.control));
      if (code != 0) continue;
    }
    code = step.run(cam, handle, op);
    if (code == 0 || !step.checked) continue;
    if (step.line != nullptr)
      OutputDebugPrintf(4, "KAVRIN|%s|%s|%s", file, op, step.line);
    else
      OutputDebugPrintf(4, "KAVRIN|%s|%s|%s %s error", file, op, op, step.name);
    return {true, code};
  }
  return {false, code};
}

}  // namespace kavsetters
