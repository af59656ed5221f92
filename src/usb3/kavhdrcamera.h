// A camera class that carries the linearity-HDR merge (kavhdrmerge.h) over its base: the
// HDR controls and PixelReAlignment answered by its one kavhdr::Merge in the class's read
// mode. The setters act in the variant's merging read mode only; the getters answer in
// every read mode.
#pragma once

#include <cstdint>
#include <utility>

#include "usb3/kavhdrmerge.h"

template <class Base>
class KAVHDRCAMERA : public Base {
 public:
  // The merge of the class's variant, its members the HDR state.
  kavhdr::Merge hdr;

  template <class... Args>
  explicit KAVHDRCAMERA(const kavhdr::Variant &variant, Args &&...args)
      : Base(std::forward<Args>(args)...), hdr(variant) {}

  uint32_t SetHDRStatus(void *, uint8_t status) override { return hdr.SetStatus(this->currentReadMode, status); }
  uint8_t GetHDRStatus(void *) override { return hdr.hdrStatus; }
  uint32_t SetHDRShowKB(void *, uint8_t show) override { return hdr.SetShowKB(this->currentReadMode, show); }
  uint8_t GetHDRShowKB(void *) override { return hdr.hdrShowKB; }
  uint32_t SetHDRParameter(void *, uint8_t index, double value) override {
    return hdr.SetParameter(this->currentReadMode, index, value);
  }
  double GetHDRParameter(void *, uint8_t index) override { return hdr.GetParameter(index); }

  // The raw frame of `bits` (raised to whole bytes) merged or halved by the status.
  void PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int readmode) override {
    if (raw == nullptr || width <= 0 || height <= 0 || readmode < 0) return;
    hdr.Realign(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                static_cast<uint32_t>((bits + 7) / 8 * 8), static_cast<uint32_t>(readmode));
  }
};
