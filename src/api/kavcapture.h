// What the single-frame and live frame reads share: the checks and the in-place processing
// of a frame the camera has just delivered into the caller's buffer, and the reads behind the
// exported frame calls.
#pragma once

#include <cstdint>

#include "api/kavslotaccess.h"

class KAVBASE;

// The sizes a camera reports with a frame.
struct FrameSizes {
  uint32_t *width;
  uint32_t *height;
  uint32_t *bpp;
  uint32_t *channels;
};

// After a read that answered 0: checks that the frame the camera reports fits the buffer
// length GetKAVRINMemLength announces, then turns or mirrors it in place by the camera's
// rotation/mirror mode and runs the frame-calibration hook when it is switched on. A frame
// that would not fit is neither turned nor handed over: KAVRIN_ERROR with the last error
// set (for `function`). Otherwise 0.
uint32_t kavrin_finish_frame(KAVBASE &cam, void *handle, const FrameSizes &sizes, uint8_t *data,
                             const char *function);

// Equalises a delivered frame in place when the `histogram_equalization` setting is on.
void kavrin_equalize_frame(const FrameSizes &sizes, uint8_t *data);

// Claims the slot's frame read of kind `state` (READ_SINGLE or READ_LIVE) for the caller and
// answers true; false, with the slot as it was, when a read of that kind already runs.
bool kavrin_claim_read(CyDev &slot, int32_t state);

// After a frame read that delivered nothing: when the slot's readout has ended by itself (a
// transfer failure it could not repair, such as an image endpoint that stays halted), stores
// the last error for `function` and, the first time a read meets that failure, calls the
// transfer-error callback; true then. False, with nothing done, while the readout runs or
// when there is none. The next start of the stream brings it back.
bool kavrin_report_stream_end(void *handle, const char *function);

// Clears the camera's eight parameter-changed flags (after each frame read).
void kavrin_clear_update_flags(KAVBASE &cam);

// The reads behind GetKAVRINLiveFrame and GetKAVRINSingleFrame, without their guard and
// lock: KAVRIN_ERROR at once, with a last error, for a null output (kNullFrameOutput) and when
// a read of the same kind runs on the slot.
inline constexpr char kNullFrameOutput[] = "a frame output (width, height, bpp, channels or data) is NULL";
int GetKAVRINLiveFrameInternal(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp, uint32_t *channels,
                               uint8_t *data);
int GetKAVRINSingleFrameInternal(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                                 uint32_t *channels, uint8_t *data);

// The stop of live mode that a close makes before it takes the camera's lock: StopKAVRINLive,
// except that it sends the live-stopped message (9503) only when live mode was started and no
// stop has ended it since. So one stop of a live stream sends the message once, and a close
// made from that message's callback sends it no more.
uint32_t kavrin_stop_live_for_close(void *handle);
