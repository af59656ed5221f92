#include "cameras/pem/kavgrivvop.h"

#include <cmath>

#include "core/kavlog.h"
#include "kavrin.h"

KAVGRIVVOP::KAVGRIVVOP(bool colour)
    : KAVGRIVDUALGAIN(colour ? kavpem::kVopColourRow : kavpem::kVopMonoRow, kavpem::kVopForm, kavpem::kVop,
                      kavpem::kVopDual) {
  IsColor = colour ? 1 : 0;
  debayerformat = colour ? kavpem::kVop.debayer : 0;
}

KAVGRIVVOP::~KAVGRIVVOP() = default;

uint32_t KAVGRIVVOP::SetTwoChannelCombineParameter(void *handle, double x, double, double, double al, double bl) {
  if (currentReadMode != dual.hdr->merge_mode) return KAVRIN_ERROR;
  // All three or none: a value that is no number leaves the stored ones as they were.
  if (!std::isfinite(x) || !std::isfinite(al) || !std::isfinite(bl)) {
    LogLastError(scheme.log.file, __func__, "the value is not a number");
    return KAVRIN_ERROR;
  }
  SetHDRParameter(handle, 0, x);
  SetHDRParameter(handle, 1, al);
  SetHDRParameter(handle, 2, bl);
  return KAVRIN_SUCCESS;
}
