/*
 * Picks the mono or colour table row for the camera at construction and switches its trigger input
 * through two FPGA registers.
 */
#include "cameras/pem/vespanoz.h"

#include "kavrin.h"

namespace {

// The trigger's FPGA registers: the input's source and its switch.
constexpr uint16_t kRegTriggerSource = 39, kRegTrigger = 58;
constexpr uint16_t kSourceInput = 2, kTriggerOn = 3;

}  // namespace

KAVVESPANOZ::KAVVESPANOZ(bool colour)
    : KAVGRIVDUALGAIN(colour ? kavpem::kVespanozColourRow : kavpem::kVespanozMonoRow, kavpem::kVopForm,
                      kavpem::kVespanoz, kavpem::kVespanozDual) {
  IsColor = colour ? 1 : 0;
  debayerformat = colour ? kavpem::kVespanoz.debayer : 0;
}

KAVVESPANOZ::~KAVVESPANOZ() = default;

uint32_t KAVVESPANOZ::SetTrigerFunction(void *handle, bool on) {
  Trace(__func__, "on %d", on ? 1 : 0);
  // Written when disarming too, so register 39 stays at 2 and register 58 alone tells on from off.
  WriteFPGA(handle, kRegTriggerSource, kSourceInput);
  WriteFPGA(handle, kRegTrigger, on ? kTriggerOn : 0);
  return KAVRIN_SUCCESS;
}
