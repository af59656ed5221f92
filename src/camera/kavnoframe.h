// The frame answer of a camera class that cannot deliver frames at all (a model whose image
// path the system does not implement).
//
// The API's single-frame read asks the camera again and again until it answers 0 or
// KAVRIN_FRAMEDETECT_FAILED; a camera that will never have a frame must not answer the retry
// code, or the read would spin until its time-out, nor 0, which would hand the caller an
// unwritten buffer as a frame. So a single-frame read answers KAVRIN_FRAMEDETECT_FAILED, which
// ends the read at once, and a live read answers KAVRIN_ERROR; both report a frame of size 0,
// write no pixel and leave a last error that says why.
#pragma once

#include <cstdint>

#include "core/kavlog.h"
#include "kavrin.h"

namespace kavnoframe {

// Size outputs to 0 (null ones skipped), `why` as the last error with its error line
// ("KAVRINERROR | <file> | <function> | <why>"), and `answer`.
inline uint32_t NoFrame(const char *file, const char *function, const char *why, uint32_t answer, uint32_t *width,
                        uint32_t *height, uint32_t *bits, uint32_t *channels) {
  for (uint32_t *out : {width, height, bits, channels}) {
    if (out != nullptr) *out = 0;
  }
  LogLastError(file, function, why);
  return answer;
}

inline uint32_t NoSingleFrame(const char *file, const char *why, uint32_t *width, uint32_t *height, uint32_t *bits,
                              uint32_t *channels) {
  return NoFrame(file, "GetSingleFrame", why, KAVRIN_FRAMEDETECT_FAILED, width, height, bits, channels);
}

inline uint32_t NoLiveFrame(const char *file, const char *why, uint32_t *width, uint32_t *height, uint32_t *bits,
                            uint32_t *channels) {
  return NoFrame(file, "GetLiveFrame", why, KAVRIN_ERROR, width, height, bits, channels);
}

}  // namespace kavnoframe
