// The dual-gain 3856 x 2180 sensor of 2.9 um pixels, as the command-block cameras built on it
// drive it (KAVGRIVVOP of the PEM family, the cooled KAVVOP): its gain block, its decibel
// conversions and what its HDR read modes fix.
//
// In read mode 0 the gain up to 9 is the analogue value with the extra gain 9; above it the
// analogue value gain - 9 alone; from 75 on gain - 59 with the conversion-gain flag (the
// sensor's low conversion gain off). The white balance goes into the three digital slots.
// An HDR read mode sends the fixed block (9, 64, 1, 64, 0, 64, 9, 0) whatever the gain, and
// keeps the gain 9 and the offset 100.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavhdrcamera.h"

namespace kavdualgain {

inline constexpr uint32_t kWidth = 3856, kHeight = 2180;
inline constexpr double kPixelUm = 2.9;
// The rows of an HDR read mode: both readings side by side.
inline constexpr uint32_t kHdrRowWidth = 2 * kWidth;
inline constexpr double kExtraGainTop = 9, kConversionGainFrom = 75, kHdrGain = 9, kHdrOffset = 100;

// The gain block of `cam`'s read mode for `gain` with its white balance.
kavcommand::GainBlock GainBlock(const KAVBASE &cam, double gain);

// Decibels: 0.3 dB a gain step, 2.7 dB more above gain 9 and 15 dB more from 75 on. The
// conversion back is not the inverse above gain 9 (gain 10 is 5.7 dB, 5.7 dB gain 19).
double GainToDb(double gain);
double DbToGain(double db);

// The frame buffers of a read mode whose rows are `row_width` samples: (row_width + 100) x
// (2180 + 100) x 4 bytes, or `at_least` where that is more (a demosaiced 16-bit frame).
uint32_t MemoryLength(uint32_t row_width, uint64_t at_least);

}  // namespace kavdualgain

// A command-block camera on the sensor (Base: a KAVGRIVCOMMAND) with the HDR merge of its
// variant: outside read mode 0 the gain kept is 9 and the offset sent and kept 100; the
// decibel conversions are refused in the merging read mode ("can not work under Linearity
// HDR read mode", nothing written) and answer the sensor's conversions elsewhere
// (KAVRIN_ERROR without an output).
template <class Base>
class KAVDUALGAINCAMERA : public KAVHDRCAMERA<Base> {
 public:
  using KAVHDRCAMERA<Base>::KAVHDRCAMERA;

  uint32_t SetChipGain(void *handle, double gain) override {
    const uint32_t r = Base::SetChipGain(handle, gain);
    if (r == KAVRIN_SUCCESS && this->currentReadMode != 0) this->camgain = kavdualgain::kHdrGain;
    return r;
  }
  uint32_t SetChipOffset(void *handle, double offset) override {
    return Base::SetChipOffset(handle, this->currentReadMode != 0 ? kavdualgain::kHdrOffset : offset);
  }
  uint32_t DbGainToGainValue(void *, double db, double *gain) override {
    return Convert(__func__, db, gain, kavdualgain::DbToGain);
  }
  uint32_t GainValueToDbGain(void *, double gain, double *db) override {
    return Convert(__func__, gain, db, kavdualgain::GainToDb);
  }

 private:
  uint32_t Convert(const char *op, double value, double *out, double (*convert)(double)) {
    if (this->currentReadMode == this->hdr.variant().merge_mode) {
      LogLastError(this->hdr.variant().file, op, "can not work under Linearity HDR read mode");
      return KAVRIN_ERROR;
    }
    if (out == nullptr) return KAVRIN_ERROR;
    *out = convert(value);
    return KAVRIN_SUCCESS;
  }
};
