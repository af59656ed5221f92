// The register block of the older CCD cameras (`ccdreg`) as their families fill and send it,
// written once: a setting's register byte, the offset and gain kept with their bytes, and the
// block sent with its packet count and padding recorded for the frame read.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"
#include "camera/kavbase_detail.h"

namespace kavccdregs {

// A setting as its register byte: truncated toward zero, limited to 0 .. 255.
inline uint8_t RegisterByte(double value) {
  return static_cast<uint8_t>(kavbase_detail::TruncClamp(value, 0, 255));
}

// The offset and the gain kept by the camera and in their register bytes; nothing is sent.
// Answer 0.
inline uint32_t StoreOffset(KAVBASE &cam, double offset) {
  cam.camoffset = offset;
  cam.ccdreg.Offset = RegisterByte(offset);
  return KAVRIN_SUCCESS;
}
inline uint32_t StoreGain(KAVBASE &cam, double gain) {
  cam.camgain = gain;
  cam.ccdreg.Gain = RegisterByte(gain);
  return KAVRIN_SUCCESS;
}

// Which sender takes the block.
enum class Form { kOld, kNew };

// The block as it stands, in packets of `psize`; the packet count (totalp, and `packets`
// where given) and the padding (patchnumber) of the transfer are recorded. The sender's
// result.
inline uint32_t SendBlock(KAVBASE &cam, void *handle, Form form = Form::kOld, uint32_t *packets = nullptr) {
  uint32_t count = 0, padding = 0;
  const uint32_t ret = form == Form::kNew ? cam.sendRegisterKAVRINNew(handle, cam.ccdreg, cam.psize, &count, &padding)
                                          : cam.sendRegisterKAVRINOld(handle, cam.ccdreg, cam.psize, &count, &padding);
  cam.totalp = count;
  cam.patchnumber = padding;
  if (packets != nullptr) *packets = count;
  return ret;
}

}  // namespace kavccdregs
