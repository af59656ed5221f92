// A sensor leaf of the USB2 CMOS family for the tests of the family base: it sends its window
// in plain sensor rows and columns (registers 0x01 first row, 0x02 first column, 0x03 height
// - 1, 0x04 width - 1, which the simulated camera reads), 8-bit or 12-bit-in-16 transfer by
// request 0xCD, and keeps every other setting without sending it. It keeps the base's focus
// window and does not restart the stream on a window change, so the base's own stream
// handling shows.
#pragma once

#include <cstdint>

#include "cameras/kavdor/kavdorbase.h"
#include "discovery/kavrin_classes.h"

namespace kavtest {

class Usb2Leaf : public KAVDORBASE {
 public:
  static constexpr uint32_t kWidth = 1280, kHeight = 1024;

  explicit Usb2Leaf(uint32_t pattern = 0) {
    ccdimagew = camx = kWidth;
    ccdimageh = camy = kHeight;
    cambits = 8;
    chipoutputbits = 8;
    streammode = 0;
    debayerformat = pattern;
  }

  uint32_t SetChipExposeTime(void *, double us) override {
    camtime = us;
    return 0;
  }
  uint32_t SetChipGain(void *, double gain) override {
    camgain = gain;
    return 0;
  }
  uint32_t SetChipWBRed(void *, double v) override {
    camred2green = v;
    return 0;
  }
  uint32_t SetChipWBGreen(void *, double v) override {
    camgreen = v;
    return 0;
  }
  uint32_t SetChipWBBlue(void *, double v) override {
    camblue2green = v;
    return 0;
  }
  uint32_t SetChipUSBTraffic(void *, double v) override {
    usbtraffic = v;
    return 0;
  }
  uint32_t SetChipSpeed(void *, uint32_t v) override {
    usbspeed = v;
    return 0;
  }
  // 16: 12-bit samples in two bytes; anything else 8 bits.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override {
    ++bitsmodes;
    uint8_t depth = bits == 16 ? 1 : 0;
    cambits = depth ? 16 : 8;
    chipoutputbits = depth ? 12 : 8;
    return vendTXD(handle, 0xCD, &depth, 1);
  }
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t w, uint32_t h) override {
    const uint32_t bx = camxbin, by = camybin;
    if ((uint64_t{x} + w) * bx > kWidth || (uint64_t{y} + h) * by > kHeight || w == 0 || h == 0) return KAVRIN_ERROR;
    chipoutputx = x * bx;
    chipoutputy = y * by;
    chipoutputsizex = w * bx;
    chipoutputsizey = h * by;
    uint32_t ret = I2CTwoWrite(handle, 0x01, static_cast<uint16_t>(chipoutputy));
    ret |= I2CTwoWrite(handle, 0x02, static_cast<uint16_t>(chipoutputx));
    ret |= I2CTwoWrite(handle, 0x03, static_cast<uint16_t>(chipoutputsizey - 1));
    ret |= I2CTwoWrite(handle, 0x04, static_cast<uint16_t>(chipoutputsizex - 1));
    roixstart = roiystart = 0;
    roixsize = chipoutputsizex;
    roiysize = chipoutputsizey;
    curroixstart = x;
    curroiystart = y;
    curroixsize = w;
    curroiysize = h;
    return ret;
  }

  int bitsmodes = 0;  // SetChipBitsMode calls

  static KAVBASE *MakeMono(const kavdisc::CameraArgs &) { return new Usb2Leaf(0); }
  static KAVBASE *MakeColour(const kavdisc::CameraArgs &) { return new Usb2Leaf(2); }
};

}  // namespace kavtest
