// KAVGRIVGOSBASE: single frames out of the camera's DDR memory, live frames through the
// asynchronous reader, and the DDR and FPGA-version queries.
//
// A single exposure. The camera keeps exposing into its memory; the start sends the timing
// once more and clears the memory, so that the next whole frame there is the exposure's.
// After a region change the sensor needs a few frames to settle: the start first runs two
// dummy exposures and waits until the memory's fill count stands still (bounded by the
// dummy exposure plus the read-out time-out, ended early by a cancel or a lost camera).
#include <algorithm>

#include "cameras/gos/kavgrivgosbase.h"
#include "core/kavlog.h"
#include "usb3/kavgrivlivedepth.h"

namespace {

// The settling sequence: two dummy exposures, then the fill wait.
constexpr double kSettleShortUs = 100000, kSettleLongUs = 500000;
constexpr uint32_t kRbiPauseMs = 10;


}  // namespace

uint32_t KAVGRIVGOSBASE::BeginSingleExposure(void *handle) {
  QBeep(1000, 100);
  flagquit = 0;
  Trace("BeginSingleExposure", "  -------------------BeginSingleCapture-------------------");
  Trace("BeginSingleExposure", "BeginSingleExposure");
  // The first exposure after the initialisation sets the depth up again, at the depth the
  // caller chose: forcing 16 bits here would drop an 8-bit choice made before it for good.
  if (bitsreinit == 1) {
    bitsreinit = 0;
    SetChipBitsMode(handle, cambits);
  }
  if (roichanged == 1) {
    roichanged = 0;
    SetIDLE(handle);
    SetChipExposeTime_Internal(handle, kSettleShortUs);
    SetChipExposeTime_Internal(handle, kSettleLongUs);
    ClearDDRPulse(handle);
    ReleaseIDLE(handle);
    const uint64_t bound_ms = static_cast<uint64_t>(kSettleLongUs / 1000) + timeOut.load();
    if (WaitDDRFillSettles(handle, bound_ms,
                           "KAVRIN|KAVGRIVGOSBASE.CPP|BeginSingleExposure|  $$$$$$$$$$$$$$$ After ROI 1st "
                           "BeginSingleExposure  $$$$$$$$$$$$$$",
                           "KAVRIN|KAVGRIVGOSBASE.CPP|BeginSingleExposure|  $$$$$$$$$$$$$ wait to ddr data stable  "
                           "$$$$$$$$$ %d") != KAVRIN_SUCCESS) {
      roichanged = 1;  // the next start settles again
      flagquit = 1;
      return KAVRIN_ERROR;
    }
    ClearDDRPulse(handle);
  }
  Trace("BeginSingleExposure", "camtime %f", camtime);
  SetChipExposeTime_Internal(handle, camtime);
  SetIDLE(handle);
  QSleep(kRbiPauseMs);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  QSleep(kRbiPauseMs);
  SetIDLE(handle);
  Trace("BeginSingleExposure", "  RBI REMOVE ");
  QSleep(kRbiPauseMs);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  readoutstep = 1;
  return KAVRIN_SUCCESS;
}

void KAVGRIVGOSBASE::DeliverSingleFrame(void *handle, uint8_t *image) {
  KAVGRIVCOOLBASE::DeliverSingleFrame(handle, image);
  roichanged = 0;
  uint32_t width = 0, height = 0;
  DeliveredSize(width, height);
  Trace("GetSingleFrame", "  -------end of GetSingleFrame W , H, Bpp, Channels %d %d %d %d", width, height, cambits,
        camchannels);
}

// ---------------------------------------------------------------------------
// Live
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  Trace("BeginLiveExposure", "BeginLiveExposure");
  SetChipExposeTime_Internal(handle, camtime);
  UpdateParameters(handle);
  if (liverunning != 1) {
    flagquit = 1;
    return KAVRIN_ERROR;  // the reader's last error says why
  }
  return KAVRIN_SUCCESS;
}

void KAVGRIVGOSBASE::UpdateParameters(void *handle) {
  if (!LiveOutputChanged()) return;
  kavgrivlive::SetOutputDepth(*this, handle, scheme.log.file, 14);
  if (StartReader(handle, scheme.log.error_file, "UpdateParameters") != KAVRIN_SUCCESS) {
    // The next frame or start tries again.
    oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0xFFFFFFFF;
    liverunning = 0;
  }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------


