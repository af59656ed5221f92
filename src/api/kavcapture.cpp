#include "api/kavcapture.h"

#include <libusb.h>

#include "api/kavpostproc.h"
#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "kavrin.h"
#include "transport/cmosdll.h"

namespace {

// Bytes of a frame of these sizes, as the rotation works on it; false when the product does
// not even fit 64 bits.
bool FrameBytes(const FrameSizes &s, uint64_t &bytes) {
  uint64_t n = 0;
  if (__builtin_mul_overflow(uint64_t{*s.width}, uint64_t{*s.height}, &n)) return false;
  if (__builtin_mul_overflow(n, uint64_t{*s.bpp}, &n)) return false;
  if (__builtin_mul_overflow(n, uint64_t{*s.channels}, &n)) return false;
  bytes = n / 8;
  return true;
}

}  // namespace

uint32_t kavrin_finish_frame(KAVBASE &cam, void *handle, const FrameSizes &sizes, uint8_t *data,
                             const char *function) {
  // The caller's buffer holds what GetKAVRINMemLength announced and no more: a frame said to
  // be larger is not worked on in place (the rotation rewrites the whole frame) and not
  // handed over as a good one.
  uint64_t bytes = 0;
  const uint32_t length = cam.GetChipMemoryLength();
  if (!FrameBytes(sizes, bytes) || bytes > length) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|frame %u x %u x %u bits x %u larger than buffer length %u", function,
                      *sizes.width, *sizes.height, *sizes.bpp, *sizes.channels, length);
    LogLastError(__FILE_NAME__, function, "frame larger than the frame buffer");
    return KAVRIN_ERROR;
  }
  if (cam.imgprocmode != 0)
    ImgProcRotationMirror(sizes.width, sizes.height, sizes.bpp, sizes.channels, data, data, cam.imgprocmode);
  if (cam.framecalibration)
    CameraFrameCalibration(handle, *sizes.width, *sizes.height, *sizes.bpp, *sizes.channels, data);
  return KAVRIN_SUCCESS;
}

void kavrin_equalize_frame(const FrameSizes &sizes, uint8_t *data) {
  if (histogram_equalization)
    equalizeHistogram(data, static_cast<int>(*sizes.width), static_cast<int>(*sizes.height), *sizes.bpp);
}

bool kavrin_claim_read(CyDev &slot, int32_t state) {
  int32_t current = slot.readState.load();
  do {
    if (current == state) return false;
  } while (!slot.readState.compare_exchange_weak(current, state));
  return true;
}

bool kavrin_report_stream_end(void *handle, const char *function) {
  bool first = false;
  const int32_t status = LiveReadoutError(handle, &first);
  if (status == 0) return false;
  const char *text = "image stream ended: transfer error";
  if (status == LIBUSB_TRANSFER_STALL) text = "image stream ended: endpoint halted";
  if (status == LIBUSB_TRANSFER_NO_DEVICE) text = "image stream ended: device gone";
  if (status == LIBUSB_TRANSFER_OVERFLOW) text = "image stream ended: transfer overflow";
  LogLastError(__FILE_NAME__, function, text);
  if (first) call_transfer_event_error();
  return true;
}

void kavrin_clear_update_flags(KAVBASE &cam) {
  cam.isexposureupdate = 0;
  cam.isgainupdate = 0;
  cam.iscolorgainupdate = 0;
  cam.isoffsetupdate = 0;
  cam.isdepthupdate = 0;
  cam.isspeedupdate = 0;
  cam.isresolutionupdate = 0;
  cam.isusbtrafficupdate = 0;
}
