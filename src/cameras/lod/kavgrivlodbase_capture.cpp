// KAVGRIVLODBASE: the single-frame exposure and its DDR read-out, the per-exposure thread,
// live start and stop, and the queries.
//
// Single frames. The exposure start applies the timing (only what changed since the last
// start), clears the DDR and releases the idle: the camera exposes and keeps the whole
// 7400 x 4956 output in its DDR memory, from where GetSingleFrame reads it (the scheme's
// DDR read) and cuts the region. A read-out that failed, timed out or was cancelled
// answers KAVRIN_ERROR with a last error, never a zero-filled frame.
//
// The per-exposure thread. It refreshes the DDR fill count every 300 ms from the first
// single exposure on, across later exposures, until `flagquit` is set (cancel, live stop,
// disconnect, initialisation) or a count read fails. It talks to the camera by control
// transfers only, which the USB-link lock serialises with the API thread's. Its running
// flag is claimed before it starts, so a second exposure start never launches a twin; the
// thread object stays joinable, and the disconnect and the destructor join it, so it never
// outlives the camera object or the handle.
#include <algorithm>
#include <cstring>

#include "camera/kavimage.h"
#include "cameras/lod/kavgrivlodbase.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "usb3/kavgrivfpga.h"

namespace {

constexpr const char *kFile = "KAVGRIVLODBASE.CPP";
constexpr uint8_t kCounterRequest = 0xBC;
constexpr uint16_t kCountBytes = 3;
constexpr uint32_t kIdleReleasePauseMs = 10;

}  // namespace

// ---------------------------------------------------------------------------
// Single frame
// ---------------------------------------------------------------------------

uint32_t KAVGRIVLODBASE::BeginSingleExposure(void *handle) {
  flagquit = 0;
  QBeep(1000, 100);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|BeginSingleExposure|BEGIN");
  hmax = std::max<uint32_t>(1, static_cast<uint32_t>(std::clamp(hmax_ref + 256 * usbtraffic, 0.0, 4294967295.0)));
  vmax = vmax_ref;
  shr = ShutterLine(camtime);
  // The shutter and sleep set-up goes out only when it changed (always after InitChipRegs).
  ShutterOrSleep(handle, camtime, false);

  ReleaseIDLE(handle);
  QSleep(kIdleReleasePauseMs);
  SetIDLE(handle);
  SetHMAX(handle, hmax);
  SetVMAX(handle, vmax);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);

  ThreadCountExposureTimeStart(handle);
  readoutstep = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|BeginSingleExposure|END");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                        uint32_t *channels, uint8_t *image) {
  if (const uint32_t refused = OpenSingleRead(width, height, bits, channels, image); refused != KAVRIN_SUCCESS)
    return refused;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|GetSingleExposure|BEGIN");
  if (!ReadDDRFrame(handle)) return EndSingleRead("single frame read-out failed");
  QBeep(2000, 100);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|GetSingleExposure|Finish Read");
  DeliverSingleFrame(handle, image);
  readoutstep = 5;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|GetSingleFrame|  getsingleframe | ret = %d", 0);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|GetSingleExposure|END");
  return KAVRIN_SUCCESS;
}

void KAVGRIVLODBASE::DeliverSingleFrame(void *, uint8_t *image) {
  const RegionOutput out{kFile, false, false, uint64_t{roixsize} * roiysize * cambits / 8};
  if (SwapsOnCopy(out)) {
    DeliverRegionSwapped(image, kFile);
    return;
  }
  SwapRawOrder(kFile);
  // The 8-bit image is made of the samples' high bytes before the region is processed, so
  // that nothing wider than the delivered image is written into the caller's buffer.
  if (cambits == 8 && chipoutputbits > 8) ImgProcess_RAW16_TO_RAW8(rawarray.get(), chipoutputsizex, chipoutputsizey);
  DeliverRegion(image, out);
}

// ---------------------------------------------------------------------------
// The per-exposure thread
// ---------------------------------------------------------------------------

void KAVGRIVLODBASE::ThreadCountExposureTimeStart(void *handle) {
  StartExposureThread(
      handle, [this] { countwake.reset(); }, [this, handle] { ThreadCountExposureTime(handle); },
      "KAVGRIVLODBASE.CPP", "\n Thread created successfully...\n", "\nCan't create thread");
}

void KAVGRIVLODBASE::ThreadCountExposureTime(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|ThreadCountExposureTime|ThreadCancelExposingAndReadout");
  const uint32_t index = kavrin_handle2index(handle);
  while (flagquit == 0) {
    if (!kavtime::wait_ms(kDDRPollMs, countwake) || flagquit != 0) break;
    uint8_t count[kCountBytes] = {};
    if (vendRXD_Ex(handle, kCounterRequest, 0, kavgrivfpga::kReadDDRCount, count, kCountBytes) != KAVRIN_SUCCESS) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|ThreadCountExposureTime|KAVGRIVLODBASE vendRXD_Ex ERROR");
      break;
    }
    ddrbuffercap = uint32_t{count[0]} << 16 | uint32_t{count[1]} << 8 | count[2];
  }
  if (index != KAVRIN_NO_INDEX) cydev[index].isExpThreadRunning = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|ThreadCountExposureTime|ThreadCountExposureTime stop...\n");
}

void KAVGRIVLODBASE::StopExposureThread(void *handle, const char *op) {
  flagquit = 1;
  countwake.wake();
  WaitForExposureThread(handle, op);
  // It ends within one transfer once flagged and woken, also after a wait that gave up.
  if (exposurethread.joinable()) exposurethread.join();
}

uint32_t KAVGRIVLODBASE::CancelExposing(void *handle) {
  flagquit = 1;
  countwake.wake();
  return KAVGRIVCOOLBASE::CancelExposing(handle);
}

uint32_t KAVGRIVLODBASE::CancelExposingAndReadout(void *handle) {
  flagquit = 1;
  countwake.wake();
  return KAVGRIVCOOLBASE::CancelExposingAndReadout(handle);
}

uint32_t KAVGRIVLODBASE::DisConnectCamera(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|DisConnectCamera|DisConnectCamera");
  StopExposureThread(handle, "DisConnectCamera");
  return KAVGRIVCOOLBASE::DisConnectCamera(handle);
}

// ---------------------------------------------------------------------------
// Live
// ---------------------------------------------------------------------------

uint32_t KAVGRIVLODBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|BeginLiveExposure|KAVGRIVLODBASE BeginLiveExposure");
  SendColourGains(handle);
  SetChipExposeTime(handle, camtime);
  UpdateParameters(handle);
  // A reader that could not start is an error, not a live mode without frames.
  return liverunning == 1 || !Live() ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

void KAVGRIVLODBASE::UpdateParameters(void *handle) {
  if (!LiveOutputChanged()) return;
  OutputDebugPrintf(4,
                    "KAVRIN|KAVGRIVLODBASE.CPP|UpdateParameters|oldchipoutputsizex != chipoutputsizex || "
                    "oldchipoutputsizey != chipoutputsizey || oldchipoutputbits != chipoutputbits || islive == 0");
  // On failure `liverunning` stays 0 and the next frame tries again.
  StartReader(handle, kFile, "UpdateParameters");
}

uint32_t KAVGRIVLODBASE::StopLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|StopLiveExposure|StopLiveExposure");
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------


