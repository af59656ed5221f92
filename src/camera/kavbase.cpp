// KAVBASE: construction of the shared camera state and the default answer of every
// operation of the camera interface. A camera class that does not override an
// operation has exactly the behaviour written here.
//
// The hard and soft window model lives in kavbase_geometry.cpp. A body that waits for code
// not built yet (the configuration file) is marked PLACEHOLDER.
#include "camera/kavbase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "camera/kavbase_detail.h"
#include "camera/kavbinmode.h"
#include "camera/kavnoframe.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/cmosdll.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {

// The answer of an operation the camera does not support.
uint32_t NotImplemented(const char *op) {
  // Sets the last-error text as well as logging, which LogNotImplemented does not do. Most
  // defaults return this error straight away; a few call it for the log and then answer a value of
  // their own, such as 0 from SetChipChannels or 0xFF from GetHDRStatus.
  PutLastErrorInfo("function not implemented");
  OutputDebugPrintf(4, "%s | %s | %s | %s", "KAVRINERROR", "kavbase", op, "function not implemented");
  return KAVRIN_ERROR;
}

// The line of a default that only logs.
void LogNotImplemented(const char *op) { OutputDebugPrintf(4, "KAVRIN|KAVBASE|%s|Not implemented", op); }

using kavbase_detail::LogInt;
using kavbase_detail::LogReal;
using kavbase_detail::TruncClamp;

// Request 0xD0 with the byte 1: the camera starts streaming.
uint32_t StartStreamRequest(KAVBASE &cam, void *handle) {
  uint8_t start = 1;
  return cam.vendTXD(handle, 0xD0, &start, 1);
}

// Starts the asynchronous reader after the stream request and answers `result`. A reader that
// cannot start leaves the stream idle (so that the next start tries again) and answers the
// error: no frame would ever come.
uint32_t StartReader(KAVBASE &cam, void *handle, uint32_t result) {
  // The reader's start answers 1 on success, unlike the camera operations, which answer 0. The
  // stream request has already been sent by the time this runs, because the callers evaluate it to
  // obtain `result`.
  if (BeginAsyVAdeLive(handle) != 1) {
    // Both callers clear flagquit before they come here. Left at 0 it would make the next
    // BeginSingleExposure believe that a stream is running and tell its caller to read frames
    // directly.
    cam.flagquit = 1;
    cam.liverunning = 0;
    return KAVRIN_ERROR;
  }
  cam.liverunning = 1;
  return result;
}

// Stop of the stream shared by the stop and cancel defaults.
uint32_t StopStream(KAVBASE &cam, void *handle) {
  // The reader is stopped while the handle is still open, because the stop is followed by a
  // request to the camera. The two flags then serve different readers: flagquit is what
  // BeginSingleExposure tests before it starts a stream, liverunning is what DisConnectCamera
  // tests before it stops one.
  cam.StopAsyVAdeLiveClearLibUsb(handle);
  cam.flagquit = 1;
  cam.liverunning = 0;
  return KAVRIN_SUCCESS;
}

// Used both when the count starts and when it is polled. The two places must share one limit, or a
// count could be started that ExposureRemaining then refuses to report.
constexpr double kRemainingCountMinMs = 3000.0;  // shorter exposures are not counted
constexpr double kRemainingEndMs = 200.0;        // the counter stops this close to the end
// Added when an exposure alarm is armed and subtracted again in AbortNextExpAlarm to recover the
// exposure's end, so both must use the same value.
constexpr int64_t kAlarmGraceSeconds = 5;        // an exposure alarm is due this long after the exposure's end
constexpr int64_t kCfwAlarmSeconds = 3;          // the filter wheel must report its slot within this time
// 0xF00000 is 15,728,640 bytes, or 15 MiB, which GetChipMemoryLength adds to the length for PCIe
// cameras.
constexpr uint32_t kPcieChunkOvershoot = 0xF00000;  // a PCIe frame read may run past the frame by one chunk
// GetFWVersion has this many bytes written into the caller's buffer on the USB path, so that
// buffer must hold at least ten bytes although the date takes up only the first three.
constexpr uint16_t kFWVersionLength = 10;           // bytes of the firmware-version answer
constexpr uint16_t kNoVersionPid = 0x296D, kNoVersionVid = 0x16C0;
constexpr uint32_t kVendRequestPauseMs = 2;  // the camera's time to take a raw request

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

KAVBASE::KAVBASE() {
  // The alarm and pump times start a few seconds ahead of the present, so they hold a sensible
  // wall-clock value before a first alarm is armed. Arming overwrites the two alarm times.
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|KAVBASE()");
  expalarmtime = kavtime::wall_seconds() + kAlarmGraceSeconds;
  cfwalarmtime = kavtime::wall_seconds() + kAlarmGraceSeconds;
  airpumpstoptime = kavtime::wall_seconds() + 10;
  ccdreg = {};
  // The live readout reports through the link; the report is this interface's operation.
  imageDataReport = [](KAVCAM &cam, uint32_t transfer_size, uint32_t frame_size, int32_t row_x, int32_t row_y,
                       int32_t transfer_bits) {
    // The cast down is valid because this constructor installs the report, so the object that
    // carries it is a KAVBASE. It lets code that knows just the KAVCAM part reach the geometry
    // report.
    static_cast<KAVBASE &>(cam).displayImageDataInfo(transfer_size, frame_size, row_x, row_y, transfer_bits);
  };
}

KAVBASE::~KAVBASE() {
  rawarray.reset();
  roiarray.reset();
}

// ---------------------------------------------------------------------------
// Connection, buffers and register set-up
// ---------------------------------------------------------------------------

void KAVBASE::InitCmos(void *) { LogNotImplemented(__func__); }

// Opens the device on the LIBUSB path and marks the camera connected after a successful open; a
// failed open leaves `connected` as it was and hands the error on. With PCIE the call logs the
// flag and answers success without touching `handle`, so that pointer must be valid before the
// call if the caller goes on to use it.
uint32_t KAVBASE::ConnectCamera(libusb_device *dev, libusb_device_handle **handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|ConnectCamera");
  if (usbtype == LIBUSB) {
    uint32_t ret = openCamera(dev, handle);
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|ConnectCamera");
    if (ret == KAVRIN_SUCCESS) connected = 1;
    return ret;
  }
  if (usbtype == PCIE) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|ConnectCamera|PCIE");
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|ConnectCamera|PCIE connected %d", connected);
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::DisConnectCamera(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|DisConnectCamera|DisConnectCamera");
  // A running stream ends with the connection, and the flags say so: the next exposure
  // start after a reconnect starts the stream again instead of waiting on a stopped one.
  if (liverunning == 1) StopStream(*this, handle);
  // Closing comes after the stream stop, since StopStream still sends a request through this
  // handle.
  closeCamera(handle);
  if (rawarray) {
    OutputDebugPrintf(4, "free rawarray");
    rawarray.reset();
  }
  if (roiarray) {
    OutputDebugPrintf(4, "free roiarray");
    roiarray.reset();
  }
  // The length goes to zero together with the buffers. InitRawRoiArray then allocates anew after a
  // reconnect, and until it does CheckFrameBuffers turns frames away because the buffers are
  // unset.
  rawarray_mem_len = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|DisConnectCamera|DisConnectCamera");
  return KAVRIN_SUCCESS;
}

// Both buffers always have the recorded length: a buffer is kept while it is at
// least as long as the camera now needs, and allocated anew when it would be
// shorter, so a grown geometry never leaves a short buffer behind a longer length.
uint32_t KAVBASE::InitRawRoiArray(uint32_t index) {
  OutputDebugPrintf(4, "KAVRIN | KAVBASE | InitRawRoiArray | index = %d", index);
  OutputDebugPrintf(4, "KAVRIN | KAVBASE | InitRawRoiArray | rawarray = %p", static_cast<void *>(rawarray.get()));
  OutputDebugPrintf(4, "KAVRIN | KAVBASE | InitRawRoiArray | roiarray = %p", static_cast<void *>(roiarray.get()));
  const uint32_t len = GetChipMemoryLength();
  // Both buffers must exist and be long enough. Since one recorded length speaks for the pair, a
  // smaller need keeps the larger buffers: with 72,000,000 bytes held and 50,840,000 needed,
  // nothing is allocated and the recorded length stays at 72,000,000.
  const bool keep = rawarray && roiarray && rawarray_mem_len >= len;
  if (keep) {
    OutputDebugPrintf(4, "KAVRIN|===============> skip malloc rawarray len =  %d", rawarray_mem_len);
    OutputDebugPrintf(4, "KAVRIN|===============> skip malloc roiarray len =  %d", rawarray_mem_len);
  } else {
    // The new block is allocated before reset frees the old one, so for a moment both take up
    // memory. The contents start out undefined and old frame data is not carried over.
    rawarray.reset(new (std::nothrow) uint8_t[len]);
    OutputDebugPrintf(4, "KAVRIN|===============> rawarray len =  %d", len);
    roiarray.reset(new (std::nothrow) uint8_t[len]);
    OutputDebugPrintf(4, "KAVRIN|===============> roiarray len =  %d", len);
    // A failed allocation leaves its buffer unset; the length then reports none.
    rawarray_mem_len = (rawarray && roiarray) ? len : 0;
    // If just one allocation worked it is given back, so the buffers are either both set or both
    // empty. The method answers success in either case; a caller learns of the failure from the
    // unset buffers or from CheckFrameBuffers.
    if (!rawarray_mem_len) {
      rawarray.reset();
      roiarray.reset();
    }
  }
  OutputDebugPrintf(4, "KAVRIN | KAVBASE | InitRawRoiArray | rawarray = %p", static_cast<void *>(rawarray.get()));
  OutputDebugPrintf(4, "KAVRIN | KAVBASE | InitRawRoiArray | roiarray = %p", static_cast<void *>(roiarray.get()));
  return KAVRIN_SUCCESS;
}

void KAVBASE::InitCameraConstructParam() { OutputDebugPrintf(4, "KAVRIN|KAVBASE|InitCameraConstructParam"); }

// Sends the stored settings to the camera after connection, stopping at the first step that fails
// and returning its answer. The values come from members, so the stream mode, the image size and
// the control values must be set beforehand. The later steps are not sent after an error, which
// leaves the camera partly configured.
uint32_t KAVBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|InitChipRegs|InitChipRegs");
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|InitChipRegs|InitChipoRegs");
  // The depth follows the stream mode, 16 bits for single frames and 8 for live, and replaces an
  // earlier choice. SetStreamMode therefore has to run before this method for the right depth to
  // be sent.
  cambits = streammode == 0 ? 16 : 8;
  uint32_t ret;
  // IsChipHasFunction answers 0 when the camera has the control, so == 0 reads as "is offered". A
  // control that is not offered is skipped, because its setter here would answer an error and end
  // the set-up.
  if (IsChipHasFunction(CONTROL_SPEED) == 0 && (ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  // Sent without a capability test. The base SetChipResolution answers an error, so a class that
  // relies on this set-up must override it or the method ends here.
  if ((ret = SetChipResolution(handle, 0, 0, camx, camy)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_USBTRAFFIC) == 0 && (ret = SetChipUSBTraffic(handle, usbtraffic)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_GAIN) == 0 && (ret = SetChipGain(handle, camgain)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_OFFSET) == 0 && (ret = SetChipOffset(handle, camoffset)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == 0 && (ret = SetChipBitsMode(handle, cambits)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_EXPOSURE) == 0) {
    if ((ret = SetChipExposeTime(handle, camtime)) != 0) return ret;
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|InitChipRegs|SetChipExposeTime time = %f", camtime);
  }
  // Start-up requests of the camera firmware; their answers do not matter.
  for (uint8_t req : {0xF5, 0xF6, 0xF7, 0xF8}) {
    uint8_t data = 0x40;
    vendTXD(handle, req, &data, 1);
  }
  if (usbtype == PCIE) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|InitChipRegs|PCIE");
    // The handle is cast by usbtype alone, so with PCIE it must really be a KAVPCIEHANDLE; a null
    // handle skips the reset. The reset comes after the settings and start-up requests have gone
    // out.
    if (handle) static_cast<KAVPCIEHANDLE *>(handle)->RstPCIEDDR();
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|InitChipRegs|PCIE Reset DDR");
  }
  return KAVRIN_SUCCESS;
}

// Sends the control values again without the resolution, the depth or the start-up requests of
// InitChipRegs, so the geometry stays as it is. Exposure goes last, and an error in an earlier
// step ends the method before it.
uint32_t KAVBASE::ReSetParams2cam(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|ReSetParams2cam|ReSetParams2cam");
  uint32_t ret;
  if (IsChipHasFunction(CONTROL_USBTRAFFIC) == 0 && (ret = SetChipUSBTraffic(handle, usbtraffic)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_SPEED) == 0 && (ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_GAIN) == 0 && (ret = SetChipGain(handle, camgain)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_OFFSET) == 0 && (ret = SetChipOffset(handle, camoffset)) != 0) return ret;
  ret = IsChipHasFunction(CONTROL_EXPOSURE);
  if (ret == 0) {
    ret = SetChipExposeTime(handle, camtime);
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|ReSetParams2cam|SetChipExposeTime cam = %f", camtime);
  }
  return ret;
}

// ---------------------------------------------------------------------------
// Offset, exposure, gain, white balance
// ---------------------------------------------------------------------------

uint32_t KAVBASE::SetChipOffset(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipExposeTime(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipGain(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipGain_dB(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::DbGainToGainValue(void *, double, double *) { return NotImplemented(__func__); }
uint32_t KAVBASE::GainValueToDbGain(void *, double, double *) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetCurvePointSystemGain(void *, double, double *) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetCurvePointFullWell(void *, double, double *) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetCurvePointReadoutNoise(void *, double, double *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetGlobalReset(void *, bool) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipWBRed(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipWBGreen(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipWBBlue(void *, double) { return NotImplemented(__func__); }

double KAVBASE::GetChipWBRed() { return camred2green; }
double KAVBASE::GetChipWBBlue() { return camblue2green; }
double KAVBASE::GetChipWBGreen() { return camgreen; }

// ---------------------------------------------------------------------------
// Value getters
// ---------------------------------------------------------------------------

double KAVBASE::GetChipExposeTime() { return LogReal(__func__, camtime); }

double KAVBASE::GetChipGain() { return LogReal(__func__, camgain); }

double KAVBASE::GetChipOffset() { return LogReal(__func__, camoffset); }

double KAVBASE::GetChipSpeed() { return LogInt(__func__, usbspeed); }

// The log shows the traffic value clamped to a whole number, but the caller gets the stored real
// value with its fraction. The other logged getters return what their logging helper gives back.
double KAVBASE::GetChipUSBTraffic() {
  LogInt(__func__, static_cast<uint32_t>(TruncClamp(usbtraffic)));
  return usbtraffic;
}

double KAVBASE::GetVacuumPump() {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetVacuumPump  Not implement!");
  return 0.0;
}

double KAVBASE::GetSensorChamberCyclePump() {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetSensorChamberCyclePump  Not implement!");
  return 0.0;
}

double KAVBASE::GetChipBitsMode() { return LogInt(__func__, cambits); }

double KAVBASE::GetChipChannels() { return 1.0; }

// Answers the temperature last stored in currentTEMP; the handle is unused, so no request is sent.
// How fresh the value is depends on whoever updates that member.
double KAVBASE::GetChipCoolTemp(void *) { return LogReal(__func__, currentTEMP); }

double KAVBASE::GetChipCoolPWM() { return currentPWM; }
double KAVBASE::GetChipCoolTarpgetTemp() { return targetTEMP; }

// Works from the table given to SetFixedControls. A class that called just SetOffer can answer
// which controls exist, but still gets "not implemented" here and must override this method to
// give ranges.
uint32_t KAVBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (!fixedControls_) return NotImplemented(__func__);
  return kavcontrols::Find(fixedRanges_, id, min, max, step);
}
uint32_t KAVBASE::CorrectWH(uint32_t *, uint32_t *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipResolution(void *, uint32_t, uint32_t, uint32_t, uint32_t) {
  return NotImplemented(__func__);
}

// ---------------------------------------------------------------------------
// Exposure and live streaming
// ---------------------------------------------------------------------------

uint32_t KAVBASE::BeginSingleExposure(void *handle) {
  // Starts the stream if it is idle and otherwise takes the exposure from the stream that runs.
  // Both ways answer KAVRIN_READ_DIRECTLY on success, so the caller fetches the frame in the same
  // manner, and a failed stream request or reader start comes back as an error.
  uint32_t index = kavrin_handle2index(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|BeginSingleExposure|BeginSingleExposure");
  // Frames already queued were taken before this call and would be mistaken for the new exposure.
  // The index test guards the table access, since a handle that holds no slot has no queue.
  if (index != KAVRIN_NO_INDEX) cydev[index].imagequeue.Clean();
  if (flagquit == 0) {
    // The stream runs: the next frame of the queue is the exposure's.
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|BeginSingleExposure|KAVRIN_READ_DIRECTLY");
    return KAVRIN_READ_DIRECTLY;
  }
  // Marks the stream as running before the request goes out. StartReader sets the flag back to 1
  // if the reader does not start, so a later call tries the whole start again.
  flagquit = 0;
  uint32_t result = StartStreamRequest(*this, handle);
  if (result == KAVRIN_SUCCESS) result = KAVRIN_READ_DIRECTLY;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|BeginSingleExposure|BeginLiveExposure");
  return StartReader(*this, handle, result);
}

uint32_t KAVBASE::CancelExposing(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|CancelExposing|StopLiveExposure");
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|CancelExposing|CancelExposing");
  // Cancelling ends the continuous stream itself and not just one exposure. The next
  // BeginSingleExposure finds flagquit at 1 and has to send the stream request again.
  return StopStream(*this, handle);
}

uint32_t KAVBASE::CancelExposingAndReadout(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|CancelExposingAndReadout|StopLiveExposure");
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|CancelExposingAndReadout|CancelExposingAndReadout");
  return StopStream(*this, handle);
}

uint32_t KAVBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|BeginLiveExposure|BeginLiveExposure");
  // The argument is evaluated first, so the camera is asked to stream before the reader starts.
  // Unlike BeginSingleExposure this does not look at flagquit beforehand: a call during a running
  // stream sends the request again, and the answer is the request's own, not KAVRIN_READ_DIRECTLY.
  return StartReader(*this, handle, StartStreamRequest(*this, handle));
}

uint32_t KAVBASE::StopLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|StopLiveExposure|StopLiveExposure");
  return StopStream(*this, handle);
}

uint32_t KAVBASE::PcieRecv(void *, uint8_t *, int32_t, uint64_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::PcieGetDDRNum(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipUSBTraffic(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetVacuumPump(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChamberCyclePump(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::DeChipRowNoise(void *, uint32_t) { return NotImplemented(__func__); }

// The sensor area with a margin of 100 pixels each way at 4 bytes a pixel, raised to
// the largest frame the current settings can produce, so that no frame written into
// a buffer of this length runs past its end:
// - the output image at its sample size (16-bit, or 32-bit in the widened mode)
//   and with three channels once the sensor can be demosaiced or the class
//   delivers three channels;
// - the raw frame the sensor outputs (overscan and blank margins included).
// PCIe cameras add the overshoot of the last receive chunk. The sum is computed
// wide and saturates instead of wrapping.
uint32_t KAVBASE::GetChipMemoryLength() {
  const uint64_t w = ccdimagew, h = ccdimageh;
  // For a sensor of 4000 x 3000 this gives 4100 x 3100 x 4 = 50,840,000 bytes. The log line below
  // prints this first figure, not the final length.
  uint64_t length = (w + 100) * (h + 100) * 4;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetChipMemoryLength|GetChipMemoryLength ccdIW:%d * ccdIH:%d %d IsColor %d",
                    ccdimagew, ccdimageh, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)), IsColor);
  // A depth of 8 bits still counts as two bytes a sample, so going from 8 to 16 bits does not
  // raise the length. A depth of 32 gives four bytes.
  const uint64_t sample = std::max<uint64_t>(2, cambits / 8);
  const uint64_t channels = std::max<uint64_t>(camchannels, debayerformat != 0 ? 3 : 1);
  const uint64_t pixels = std::max(w * h, uint64_t{chipoutputsizex} * chipoutputsizey);
  // In the 4000 x 3000 example a 16-bit mono frame needs 24,000,000 bytes and the margin figure
  // wins. With three channels it needs 72,000,000 and replaces it. The result thus depends on
  // depth, channels and output size, and InitRawRoiArray has to run again after they grow.
  length = std::max(length, pixels * sample * channels);
  if (usbtype == PCIE) length += kPcieChunkOvershoot;
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

uint32_t KAVBASE::IsSupportHighSpeed() {
  NotImplemented(__func__);
  return 0;
}

uint32_t KAVBASE::IsChipHasFunction(CONTROL_ID id) {
  // Without SetOffer or SetFixedControls this answers an error for each control, which the callers
  // read as "not offered": InitChipRegs skips those controls and the alarms are not armed. The
  // current camtype and debayerformat go into the answer, so it can change once they are set.
  if (!offered_) return NotImplemented(__func__);
  return kavcontrols::Answer(offer_, offerFile_, camtype, debayerformat, id);
}

void KAVBASE::SetFixedControls(kavcontrols::ControlSet capabilities, std::span<const kavcontrols::Range> ranges) {
  // The same capability set serves as the whole offer, with no file name for the log. The ranges
  // are kept as a span, not as a copy, so the table behind them must live as long as the camera.
  // Both this and the flag are needed before GetControlMinMaxStepValue answers.
  SetOffer({.every = capabilities}, nullptr);
  fixedControls_ = true;
  fixedRanges_ = ranges;
}

void KAVBASE::SetOffer(const kavcontrols::Offer &offer, const char *file) {
  offered_ = true;
  offer_ = offer;
  // Just the pointer is kept, so the text must outlive the camera; a string literal does.
  offerFile_ = file;
}

void KAVBASE::SetTriggerNames(const kavcontrols::TriggerNames &names, const char *file) {
  // Keeps the address of the names, so the table must be one that outlives the camera and not a
  // temporary. Until this is called the trigger queries and selections below answer "not
  // implemented".
  triggerNames_ = &names;
  triggerFile_ = file;
}

// ---------------------------------------------------------------------------
// Cooling, speed, depth, channels, binning
// ---------------------------------------------------------------------------

uint32_t KAVBASE::SetChipCoolPWM(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::AutoTempControl(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipSpeed(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetChipBitsMode(void *, uint32_t) { return NotImplemented(__func__); }

uint32_t KAVBASE::SetChipChannels(void *, uint32_t) {
  NotImplemented(__func__);
  // Answers 0, which the set-up code takes as success, although the log says the operation is
  // missing. No channel count is stored.
  return 0;
}

// The modes every camera offers unless its class has a table of its own.
constexpr kavbinmode::Mode kBaseBinModes[] = {
    {1, CAM_BIN1X1MODE, "CAM_BIN1X1MODE"},
    {2, CAM_BIN2X2MODE, "CAM_BIN2X2MODE"},
};

uint32_t KAVBASE::SetChipBinMode(void *, uint32_t wbin, uint32_t hbin) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|SetChipBinMode|SetChipBinMode BIN%d%d", wbin, hbin);
  // The handle is unused: the mode is applied in the object's own state. A class with on-sensor
  // binning would have to send its own request in an override.
  return ApplySoftBinMode(wbin, hbin, "KAVBASE");
}

uint32_t KAVBASE::ApplySoftBinMode(uint32_t wbin, uint32_t hbin, const char *source) {
  // `source` puts the calling class into the log line, so a derived class can share the base table
  // of 1x1 and 2x2 under its own name. The string must stay alive until Apply returns, because
  // just its character pointer is passed on.
  const std::string prefix = std::string("KAVRIN|") + source + "|SetChipBinMode|";
  return kavbinmode::Apply(*this, kBaseBinModes, wbin, hbin, prefix.c_str());
}

void KAVBASE::ConvertDataBIN11(uint8_t *, uint32_t, uint32_t, uint16_t) { LogNotImplemented(__func__); }
void KAVBASE::ConvertDataBIN22(uint8_t *, uint32_t, uint32_t, uint16_t) { LogNotImplemented(__func__); }
void KAVBASE::ConvertDataBIN33(uint8_t *, uint32_t, uint32_t, uint16_t) { LogNotImplemented(__func__); }
void KAVBASE::ConvertDataBIN44(uint8_t *, uint32_t, uint32_t, uint16_t) { LogNotImplemented(__func__); }

uint32_t KAVBASE::Send2GuiderPort(void *, uint32_t, uint16_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetFocusSetting(void *, uint32_t, uint32_t) { return NotImplemented(__func__); }

// ---------------------------------------------------------------------------
// Remaining-exposure counter
// ---------------------------------------------------------------------------

uint32_t KAVBASE::StopRemainingTimesCount(void *) {
  // Clears the flag alone. The exposure length in EXPcamtime stays, so the next
  // StartRemainingTimesCount can use it without a new SetRemainingExposeTime.
  IsStartExposure = 0;
  return KAVRIN_SUCCESS;
}

// Answers the part of the exposure still to come as a whole percentage, or 0 when nothing is
// counted. An exposure of 10,000 ms with 4,000 ms gone gives 100 x 6,000 / 10,000 = 60.
uint32_t KAVBASE::ExposureRemaining(void *handle) {
  // One reading of each: an exposure start on another thread may change them meanwhile.
  // The start writes the flag last, so a counting flag comes with its start time.
  if (IsStartExposure == 0) return 0;
  const double exposure = EXPcamtime;
  const double begun = BeginEXPtime;
  if (exposure < kRemainingCountMinMs) return 0;
  // The millisecond timer is 32 bits wide and wraps: the elapsed time is the
  // difference taken in 32 bits, which stays right across a wrap.
  const uint32_t begin = static_cast<uint32_t>(static_cast<int32_t>(begun));
  // With a start at 4,294,967,000, stored as -296, and the timer now at 704 after its wrap, the
  // 32-bit difference is 1,000 ms. The result is read as signed, so it holds for about 24 days.
  // The casts above go through int32_t because converting a negative double straight to an
  // unsigned type is undefined.
  const int32_t elapsed = static_cast<int32_t>(QGetTimerMS() - begin);
  const double remaining = exposure - elapsed;
  if (remaining > kRemainingEndMs) return static_cast<uint32_t>(100.0 * remaining / exposure);
  // Ends the count in the last 200 ms, so later polls return at the flag test without reading the
  // timer. On a very long exposure the percentage can already round down to 0 while the count is
  // still running.
  StopRemainingTimesCount(handle);
  return 0;
}

uint32_t KAVBASE::SetRemainingExposeTime(void *, double exposure_us) {
  // Takes microseconds and stores milliseconds, the unit of the timer: 5,000,000 becomes 5,000.0.
  // It must be called before StartRemainingTimesCount, which decides by this value whether to
  // count.
  EXPcamtime = exposure_us / 1000.0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::StartRemainingTimesCount(void *) {
  if (EXPcamtime >= kRemainingCountMinMs) {
    // The timer value is stored as a signed number, so a high count appears negative, and
    // ExposureRemaining undoes this with the matching cast. The time must be written before the
    // flag below, because a polling thread that sees the flag goes on to read the time. A short
    // exposure leaves both members untouched.
    BeginEXPtime = static_cast<int32_t>(QGetTimerMS());
    IsStartExposure = 1;
    OutputDebugPrintf(4, "KAVRIN | KAVBASE | StartRemainingTimesCount | BeginEXPtime = %f", BeginEXPtime.load());
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::SetStreamMode(void *, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|SetStreamMode|SetStreamMode %d", mode);
  // Values other than 1 select single-frame mode. The mode is just recorded here; it reaches the
  // camera indirectly, through the depth that InitChipRegs derives from it.
  streammode = mode == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Accessories: serial port, OLED, filter wheel, pumps, shutter, sensors
// ---------------------------------------------------------------------------

uint32_t KAVBASE::SetInterCamSerialParam(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::InterCamSerialTX(void *, char *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::InterCamSerialRX(void *, char *) { return NotImplemented(__func__); }
uint32_t KAVBASE::Send2OledFast(void *, uint8_t *) { return NotImplemented(__func__); }
uint32_t KAVBASE::InterCamOledOnOff(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetInterCamOledBrightness(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SendFourLine2InterCamOled(void *, char *, char *, char *, char *) {
  return NotImplemented(__func__);
}
uint32_t KAVBASE::SendTwoLine2InterCamOled(void *, char *, char *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SendOneLine2InterCamOled(void *, char *) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetCameraStatus(void *, uint8_t *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SendOrder2CFW(void *, char *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetCFWStatus(void *, char *) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetCFWSlotsNum(void *) { return 0; }
uint32_t KAVBASE::IsCFWPlugged(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetPumpStatus(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::RedirectCommand(void *, const char *, char *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetErrorLedStatus(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::ControlShutter(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetShutterStatus(void *) { return NotImplemented(__func__); }

void KAVBASE::InitPressureSensor(void *) {
  NotImplemented(__func__);
  // Records that no pressure sensor is present, whatever the flag held before. InitHumiditySensor
  // does the same for its own flag, so a class with either sensor has to override the matching
  // method.
  hasPressureSensor_base = 0;
}

void KAVBASE::InitHumiditySensor(void *) {
  NotImplemented(__func__);
  hasHumiditySensor_base = 0;
}

uint32_t KAVBASE::GetChipHumidity(void *, double *) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetChipPressure(void *, double *) { return NotImplemented(__func__); }

// ---------------------------------------------------------------------------
// Trigger and raw access
// ---------------------------------------------------------------------------

// The trigger's names, where the class handed them over (SetTriggerNames).
uint32_t KAVBASE::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  if (triggerNames_ == nullptr) return NotImplemented(__func__);
  // A null pointer is accepted and still answers success. The count is a field of its own in the
  // names, whereas SetTrigerInterface checks against the size of the interface table.
  if (count != nullptr) *count = triggerNames_->interface_count;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  if (triggerNames_ == nullptr) return NotImplemented(__func__);
  // An index the table refuses answers an error without setting the last error, in contrast to
  // GetTrigerModeName, which logs the table's own message.
  return kavbase_detail::TableName(triggerNames_->interfaces, index, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVBASE::SetTrigerInterface(void *, uint32_t index) {
  if (triggerNames_ == nullptr) return NotImplemented(__func__);
  // Valid indexes run from 0 to size - 1, and a refused index leaves the earlier choice in place.
  // The selection is kept in the object and nothing is sent to the camera.
  if (index >= triggerNames_->interfaces.size()) return KAVRIN_ERROR;
  trigerInterface = index;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::GetTrigerModeNumber(void *, uint32_t *count) {
  if (triggerNames_ == nullptr) return NotImplemented(__func__);
  if (count != nullptr) *count = static_cast<uint32_t>(triggerNames_->modes.size());
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::GetTrigerModeName(void *, uint32_t index, char *name) {
  if (triggerNames_ == nullptr) return NotImplemented(__func__);
  if (kavbase_detail::TableName(triggerNames_->modes, index, name)) return KAVRIN_SUCCESS;
  LogLastError(triggerFile_, __func__, triggerNames_->no_mode);
  return KAVRIN_ERROR;
}

uint32_t KAVBASE::SetTrigerMode(void *, uint32_t index) {
  if (triggerNames_ == nullptr) return NotImplemented(__func__);
  // With three modes the indexes 0 to 2 pass and 3 is refused with the message the class supplied
  // in its names. The stored mode changes after this test has passed, so an error keeps the old
  // one.
  if (index >= triggerNames_->modes.size()) {
    LogLastError(triggerFile_, __func__, triggerNames_->no_mode);
    return KAVRIN_ERROR;
  }
  trigerMode = index;
  return KAVRIN_SUCCESS;
}
uint32_t KAVBASE::SetTrigerFunction(void *, bool) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetTrigerInOnly(void *, bool) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetTrigerOutOnly(void *, bool) { return NotImplemented(__func__); }
uint32_t KAVBASE::EnableTrigerOut(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::EnableTrigerOutA(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SendSoftTriger2Cam(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetTrigerFilterOnOff(void *, bool) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetTrigerFilterTime(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::I2C_Write(void *, uint8_t, uint16_t, uint16_t, uint8_t *, uint16_t) {
  return NotImplemented(__func__);
}
uint32_t KAVBASE::I2C_Read(void *, uint8_t, uint16_t, uint16_t, uint8_t *, uint16_t) {
  return NotImplemented(__func__);
}
uint32_t KAVBASE::SetFineTone(void *, uint8_t, uint8_t, uint8_t, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::ReservedFunction(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t *) { return 0; }
uint32_t KAVBASE::IsExposing(void *) { return 0; }
void KAVBASE::UpdateParameters(void *) {}

// ---------------------------------------------------------------------------
// Versions and the reader stop
// ---------------------------------------------------------------------------

// The controller's date comes in one of two layouts (FX2: year and month packed in byte 0;
// FX3: year, month, day in bytes 0 to 2); the caller always gets the packed one. A handle
// that no slot holds names no camera, and a PCIe handle without its card has no version:
// nothing is asked and nothing written.
uint32_t KAVBASE::GetFWVersion(void *handle, uint8_t *version) {
  const uint32_t index = kavrin_handle2index(handle);
  // Checked before the table is indexed, so an unknown handle cannot reach outside it.
  if (index >= KAVRIN_DEVICE_SLOTS || version == nullptr) return KAVRIN_ERROR;
  const CyDev &slot = cydev[index];
  if (slot.usbtype == PCIE) {
    const KAVPCIEDEVICE *device = static_cast<KAVPCIEHANDLE *>(handle)->card;
    if (device == nullptr) return KAVRIN_ERROR;
    const uint32_t *card = device->card_ver;
    // Year 9 and month 11 give 9 x 16 + 11 = 155, or 0x9B, with the year in the upper four bits.
    // The cast keeps one byte, so of a year above 15 just the low four bits remain.
    version[0] = static_cast<uint8_t>(card[0] * 16 + card[1]);
    version[1] = static_cast<uint8_t>(card[2]);
    version[2] = static_cast<uint8_t>(card[3]);
    // The card's own year and month follow the three bytes.
    OutputDebugPrintf(4, "KAVRIN | KAVBASE | GetFWVersion | PCIE %d %d %d %d %d", version[0], version[1],
                      version[2], card[0], card[1]);
    return KAVRIN_SUCCESS;
  }
  uint32_t ret = KAVRIN_SUCCESS;
  // These cameras have no firmware-version request.
  if (slot.pid != kNoVersionPid && slot.vid != kNoVersionVid) ret = vendRXD(handle, 0xC2, version, kFWVersionLength);
  if (isFX3 == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetFWVersion|FX3: Year Month Day %d %d %d", version[0], version[1],
                      version[2]);
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetFWVersion|FX3-compiler-version: [1.%d.%d]", version[4], version[5]);
    // Byte 0 is packed first because it needs the month that the next line overwrites with the
    // day: 9, 11, 20 becomes 155, 20. The log lines above must come earlier for the same reason,
    // since they print the unpacked bytes.
    version[0] = static_cast<uint8_t>(version[0] * 16 + version[1]);
    version[1] = version[2];
  } else {
    // This layout is packed already, so the bytes stay as they are and just the log takes them
    // apart: 155 >> 4 is 9 and 155 & 15 is 11.
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetFWVersion|FX2: Year Month Day %d %d %d", version[0] >> 4,
                      version[0] & 15, version[1]);
  }
  return ret;
}

uint32_t KAVBASE::ClearLibUsbCancelStatus(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|cmosdll|---------------->libusb error test A");
  uint8_t version[72] = {};
  // The version is read for the sake of the transfer and then thrown away, and its result is not
  // looked at. The cleared buffer of 72 bytes is larger than the ten that GetFWVersion may
  // request.
  GetFWVersion(handle, version);
  OutputDebugPrintf(4, "KAVRIN|cmosdll|---------------->libusb error test B");
  return KAVRIN_SUCCESS;
}

void KAVBASE::StopAsyVAdeLiveClearLibUsb(void *handle) {
  // The reader has to be stopped before the request that follows, so that the version read takes
  // place after the stream's transfers were told to end. StopStream depends on this order.
  StopAsyVAdeLive(handle);
  ClearLibUsbCancelStatus(handle);
}

uint32_t KAVBASE::GetFPGAVersion(void *, uint8_t, uint8_t *version) {
  // The four bytes are cleared even though the answer is an error, so a caller that ignores the
  // answer reads zeros and not leftovers. The buffer must hold four bytes; null is accepted.
  if (version) memset(version, 0, 4);
  return KAVRIN_ERROR;
}

uint32_t KAVBASE::SetGuideModeOnOff(void *, double) { return NotImplemented(__func__); }
uint32_t KAVBASE::GeDDRBufferThreshold() { return 0; }

uint32_t KAVBASE::SetDarkGenerateOnOff(void *, double on) {
  // Exactly 1.0 switches it on, and other values, 2.0 included, switch it off. SetDDR differs:
  // there a value other than 0.0 counts as on.
  darkgen_on = on == 1.0 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Read modes
// ---------------------------------------------------------------------------

uint32_t KAVBASE::GetNumberOfReadModes(void *, uint32_t *count) {
  // The base camera knows one read mode, number 0. The methods below keep to that: they accept
  // mode 0, refuse other numbers, and accept null output pointers.
  if (count) *count = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetKAVRINNumberOfReadModes|Total Support Modes %d", 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  // A refused mode leaves both outputs unwritten. For mode 0 the size is the sensor's image size
  // in ccdimagew and ccdimageh, not the current region.
  if (mode != 0) return KAVRIN_ERROR;
  if (width) *width = ccdimagew;
  if (height) *height = ccdimageh;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::GetReadModeName(void *, uint32_t mode, char *name) {
  const char *text = mode == 0 ? "STANDARD MODE" : "NON-EXIST";
  // A name is written for a refused mode too, together with the error answer. The longer text has
  // 13 characters, so the buffer needs 14 bytes with the NUL.
  if (name) memcpy(name, text, strlen(text) + 1);
  return mode == 0 ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// Mode 0 is accepted without storing it, since GetReadMode answers 0 regardless. A class with
// several modes must override the two together.
uint32_t KAVBASE::SetReadMode(void *, uint32_t mode) { return mode == 0 ? KAVRIN_SUCCESS : KAVRIN_ERROR; }

uint32_t KAVBASE::GetReadMode(void *, uint32_t *mode) {
  if (mode) *mode = 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

void KAVBASE::GetDeviceParam() {
  static const char kRule[] = "=========================================================";
  // Pins the rule at 57 characters, so a changed line is caught at compile time.
  static_assert(sizeof kRule - 1 == 57);
  // The parameter widens integer members to long long, which makes the one %lld format right for
  // fields of different sizes. Passing the members directly to the variable arguments would need a
  // matching format for each type.
  auto i = [](const char *name, long long v) { OutputDebugPrintf(4, "%s=%lld", name, v); };
  auto f = [](const char *name, double v) { OutputDebugPrintf(4, "%s=%f", name, v); };
  auto p = [](const char *name, const void *v) { OutputDebugPrintf(4, "%s=%p", name, v); };
  OutputDebugPrintf(4, "%s", kRule);
  OutputDebugPrintf(4, "%s", "");
  i("IsColor", IsColor);
  i("IsStartExposure", IsStartExposure);
  i("isReadoutData", isReadoutData);
  i("debayeronoff", debayeronoff);
  i("flag_timer", flag_timer);
  i("flag_timer_2", flag_timer_2);
  i("flagtempauto", flagtempauto);
  i("flagquit", flagquit);
  f("humidityvalue", humidityvalue);
  f("EXPcamtime", EXPcamtime);
  f("BeginEXPtime", BeginEXPtime);
  f("camtime", camtime);
  f("camgain", camgain);
  f("camoffset", camoffset);
  f("camred2green", camred2green);
  f("camblue2green", camblue2green);
  f("camgreen", camgreen);
  f("NowErr0r", NowErr0r);
  f("PrevErr0r", PrevErr0r);
  f("LastErr0r", LastErr0r);
  f("Proportion", Proportion);
  f("Integral", Integral);
  f("Derivative", Derivative);
  f("readprogress", readprogress);
  f("targetTEMP", targetTEMP);
  f("currentTEMP", currentTEMP);
  f("currentPWM", currentPWM);
  f("nowVoltage", nowVoltage);
  f("ccdchipw", ccdchipw);
  f("ccdchiph", ccdchiph);
  f("ccdpixelw", ccdpixelw);
  f("ccdpixelh", ccdpixelh);
  i("ccdimagew", ccdimagew);
  i("ccdimageh", ccdimageh);
  i("camtype", camtype);
  i("camx", camx);
  i("camy", camy);
  i("camxbin", camxbin);
  i("camybin", camybin);
  i("cambits", cambits);
  i("camchannels", camchannels);
  // The traffic value is a real number and is clamped to a whole one before it enters the integer
  // line.
  i("usbtraffic", TruncClamp(usbtraffic));
  i("usbspeed", usbspeed);
  p("rawarray", rawarray.get());
  i("rawarray_mem_len", rawarray_mem_len);
  p("roiarray", roiarray.get());
  i("roixstart", roixstart);
  i("roiystart", roiystart);
  i("roixsize", roixsize);
  i("roiysize", roiysize);
  i("unbinningx", unbinningx);
  i("unbinningy", unbinningy);
  i("unbinningxsize", unbinningxsize);
  i("unbinningysize", unbinningysize);
  i("overScanStartX", overScanStartX);
  i("overScanStartY", overScanStartY);
  i("overScanSizeX", overScanSizeX);
  i("overScanSizeY", overScanSizeY);
  i("onlyStartX", onlyStartX);
  i("onlyStartY", onlyStartY);
  i("onlySizeX", onlySizeX);
  i("onlySizeY", onlySizeY);
  i("lastx", lastx);
  i("lasty", lasty);
  i("lastxsize", lastxsize);
  i("lastysize", lastysize);
  i("lastcambits", lastcambits);
  i("lastcamxbin", lastcamxbin);
  i("lastcamybin", lastcamybin);
  i("chipoutputx", chipoutputx);
  i("chipoutputy", chipoutputy);
  i("chipoutputsizex", chipoutputsizex);
  i("chipoutputsizey", chipoutputsizey);
  i("chipoutputbits", chipoutputbits);
  i("debayerformat", debayerformat);
  i("initdone", initdone);
  i("connected", connected);
  i("resolutionmode", resolutionmode);
  i("darkgen_on", darkgen_on);
  i("uselessstartx", uselessstartx);
  i("uselessstarty", uselessstarty);
  i("uselesssizex", uselesssizex);
  i("uselesssizey", uselesssizey);
  i("isbadframe", isbadframe);
  i("badframenum", badframenum);
  i("isexposureupdate", isexposureupdate);
  i("isgainupdate", isgainupdate);
  i("iscolorgainupdate", iscolorgainupdate);
  i("isoffsetupdate", isoffsetupdate);
  i("isdepthupdate", isdepthupdate);
  i("isspeedupdate", isspeedupdate);
  i("isresolutionupdate", isresolutionupdate);
  i("isusbtrafficupdate", isusbtrafficupdate);
  i("streammode", streammode);
  i("curfilterWheelOrder", curfilterWheelOrder);
  i("prefilterWheelOrder", prefilterWheelOrder);
  i("frameflag", frameflag);
  // The slot is atomic, and an atomic object cannot go through variable arguments, so its value is
  // loaded first.
  OutputDebugPrintf(4, "targetCFWSlot=%c", targetCFWSlot.load());
  OutputDebugPrintf(4, "%s", kRule);
}

// The geometry report of the test mode: what the sensor is told to read out, what arrives
// and what is cut from it, so that a frame of the wrong size can be traced to its cause.
// The three V21 queries start from the object's own values; a class that knows better
// answers them.
void KAVBASE::displayImageDataInfo(uint32_t transfer_size, uint32_t frame_size, int32_t row_x, int32_t row_y,
                                   int32_t transfer_bits) {
  // Outside the test mode the report costs one test. This matters because the constructor hooks it
  // into the live readout.
  if (!is_test_sdk) return;
  // Starting values for the three queries that follow. The base versions write nothing, so without
  // an override the report shows these: the sensor size, the stored header and tail, and an
  // overscan offset of 0.
  int32_t full_w = static_cast<int32_t>(ccdimagew), full_h = static_cast<int32_t>(ccdimageh);
  int32_t header = static_cast<int32_t>(HeaderSize), tail = static_cast<int32_t>(TailSize);
  int32_t over_x = 0, over_y = 0;
  char text[256] = {};
  getReadModeFullSizeV21(currentReadMode, &full_w, &full_h, text);
  getHeaderTailLengthV21(usbtype, &header, &tail, text);
  getOverScanXYV21(&over_x, &over_y, static_cast<int32_t>(camxbin), static_cast<int32_t>(camybin), 0, 0, text);

  // The values are forwarded through a template, so a compiler may not check them against the
  // format. Each conversion must therefore be matched by hand to the type of its member.
  auto line = [](const char *format, auto... values) { OutputDebugPrintf(4, format, values...); };
  line("%s", "|===================================================================================");
  line("|KAVRIN|KAVBASE|displayImageDataInfo| transfer size %u  frame size %u  transfer rows x %d y %d  bits %d",
       transfer_size, frame_size, row_x, row_y, transfer_bits);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| unbinned x %u y %u xsize %u ysize %u", unbinningx, unbinningy,
       unbinningxsize, unbinningysize);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| chip output x %u y %u xsize %u ysize %u bits %u", chipoutputx,
       chipoutputy, chipoutputsizex, chipoutputsizey, chipoutputbits);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| hardX %u hardXMargin %u hardY %u hardYMargin %u", hardX, hardXMargin,
       hardY, hardYMargin);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| effective x %u y %u xsize %u ysize %u  ccdimagew %u ccdimageh %u",
       onlyStartX, onlyStartY, onlySizeX, onlySizeY, ccdimagew, ccdimageh);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| region x %u y %u xsize %u ysize %u", roixstart, roiystart, roixsize,
       roiysize);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| model hard x %d y %d out %d x %d  soft x %d y %d size %d x %d",
       v22_hard_x_start, v22_hard_y_start, v22_hard_x_output_size, v22_hard_y_output_size, soft_x_start,
       soft_y_start, soft_x_size, soft_y_size);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| raw size %u x %u  read mode %u  stream mode %s  bin %u x %u",
       chipoutputsizex, chipoutputsizey, currentReadMode, streammode ? "live" : "single", camxbin, camybin);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| overScanRemove %d  auto_hard_roi %d  blank left %d right %d top %d "
       "bottom %d  overscan x %d y %d",
       overScanRemove, auto_hard_roi ? 1 : 0, v22_blank_left, v22_blank_right, v22_blank_top, v22_blank_bottom,
       over_x, over_y);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| transfer packet size %u", psize);
  line("|KAVRIN|KAVBASE|displayImageDataInfo| full size %d x %d  bits %u  transfer bits %d  header %d  tail %d  "
       "frame %u  frame - transfer %lld",
       full_w, full_h, cambits, transfer_bits, header, tail, frame_size,
       static_cast<long long>(frame_size) - static_cast<long long>(transfer_size));
  line("|KAVRIN|KAVBASE|displayImageDataInfo| data bin %u x %u", camxbin, camybin);
  // The dark margins and the region as borders: D dark, R region.
  line("|KAVRIN|KAVBASE|displayImageDataInfo|   +--D%d--------------------+", DarkTop);
  line("|KAVRIN|KAVBASE|displayImageDataInfo|   D%d  +--R%d--------+  D%d", DarkLeft, RoiTop, DarkRight);
  line("|KAVRIN|KAVBASE|displayImageDataInfo|       R%d          R%d", RoiLeft, RoiRight);
  line("|KAVRIN|KAVBASE|displayImageDataInfo|      +--R%d--------+", RoiBottom);
  line("|KAVRIN|KAVBASE|displayImageDataInfo|   +--D%d--------------------+", DarkBottom);
  line("%s", "|===================================================================================");
}

// ---------------------------------------------------------------------------
// Sensor geometry model
// ---------------------------------------------------------------------------

int32_t KAVBASE::getReadModeFullSizeV21(uint32_t, int32_t *, int32_t *, char *) {
  // The output pointers stay untouched, and displayImageDataInfo counts on this to keep its own
  // starting values. The two queries below behave alike.
  LogNotImplemented(__func__);
  return 0;
}

int32_t KAVBASE::getHeaderTailLengthV21(uint8_t, int32_t *, int32_t *, char *) {
  LogNotImplemented(__func__);
  return 0;
}

int32_t KAVBASE::getOverScanXYV21(int32_t *, int32_t *, int32_t, int32_t, int32_t, int32_t, char *) {
  LogNotImplemented(__func__);
  return 0;
}

int32_t KAVBASE::setHardBin(int32_t, int32_t) {
  // Answers 0 after the log line and stores no bin factors, so camxbin and camybin keep their
  // values.
  LogNotImplemented(__func__);
  return 0;
}

// ---------------------------------------------------------------------------
// Status, watchdog and alarms
// ---------------------------------------------------------------------------

// Logs in the error form but leaves the last error alone.
void KAVBASE::FeedWatchDog(void *) {
  OutputDebugPrintf(4, "%s | %s | %s | Not implemented", "KAVRINERROR", "kavbase", "FeedWatchDog");
}

void KAVBASE::GetSensorWorkingStatus(void *) { LogNotImplemented(__func__); }
void KAVBASE::SensorPhaseReTrain(void *) { LogNotImplemented(__func__); }
void KAVBASE::SpeakerAndLED(void *, bool, bool, bool, bool) { LogNotImplemented(__func__); }

// The alarms are sounded by the status thread of the USB3 cameras; cameras without
// the speaker-and-LED capability never arm them.
void KAVBASE::SetNextExpAlarm(int32_t seconds) {
  // A result other than 0 means the camera lacks the alarm. Neither the time nor the flag is
  // changed then.
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|Alarm Skip|");
    return;
  }
  const int64_t now = kavtime::wall_seconds();
  // At second 1000 an exposure of 60 seconds is due at 1065, five seconds after its end. The time
  // is set before the flag, so that a thread polling the flag does not meet it together with the
  // time of an earlier alarm; keep this order.
  expalarmtime = now + seconds + kAlarmGraceSeconds;
  expalarmon = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|Exp Alarm ready  %lld   %d  %lld ", static_cast<long long>(expalarmtime),
                    seconds, static_cast<long long>(now));
}

void KAVBASE::AbortNextExpAlarm() {
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) != 0) return;
  const int64_t now = kavtime::wall_seconds();
  // Takes the grace back off: an alarm due at 1065 belongs to an exposure that ends at 1060. A
  // call at 1059 is ignored and the alarm stays armed, while one at 1060 or later disarms it.
  const int64_t exposure_end = expalarmtime - kAlarmGraceSeconds;
  if (now < exposure_end) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|Exp Alarm Continue [call abort alarm  before exp end time]|");
    return;
  }
  expalarmon = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|AbortNextExpAlarm| %lld", static_cast<long long>(exposure_end - now));
}

void KAVBASE::SetNextCfwAlarm(char slot) {
  // The expected slot is recorded before the capability test, so it is up to date even on cameras
  // without the alarm, and GetDeviceParam can show it.
  targetCFWSlot = slot;
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|CFW Alarm Skip|");
    return;
  }
  cfwalarmtime = kavtime::wall_seconds() + kCfwAlarmSeconds;
  cfwalarmon = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|CFW Alarm ready expect slot[%c]", targetCFWSlot.load());
}

void KAVBASE::AbortNextCfwAlarm(char slot) {
  // A report of another slot leaves the alarm armed, so a wheel that passes slot '2' on its way to
  // '5' does not end the wait. Just the slot given to SetNextCfwAlarm clears the flag.
  if (slot != targetCFWSlot) return;
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|CFW Alarm Skip|");
    return;
  }
  cfwalarmon = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|AbortNextCfwAlarm|currentSlot[%c]  targetSlot[%c]|", slot,
                    targetCFWSlot.load());
}

void KAVBASE::ShowFxDebug(void *) { LogNotImplemented(__func__); }
void KAVBASE::FeedWatchDogFPGA(void *) { LogNotImplemented(__func__); }

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

double KAVBASE::GetReadingProgress(void *) {
  // Avoids a division by zero before a total is known, and the 1 stays stored in totalp. The
  // division below is done in integers before the conversion, so 1 of 3 gives 33.0 and not 33.3.
  if (totalp == 0) totalp = 1;
  readprogress = static_cast<double>((readp * 100u) / totalp);
  return readprogress;
}

uint32_t KAVBASE::SetGPSOn(void *, uint8_t on) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|SetGPSOn|SetGPSOn %d", on);
  gpson = on == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::CannotDeliverFrame(const char *file, const char *function, const char *why) {
  // There are no frame outputs at this point, hence the four null pointers. The answer is what the
  // frame checks return to their callers, so `why` should state the reason for the log.
  return kavnoframe::NoFrame(file, function, why, KAVRIN_FRAMEDETECT_FAILED, nullptr, nullptr, nullptr, nullptr);
}

bool KAVBASE::RegionInWindow() const {
  // The size is tested before it is subtracted, because the unsigned difference would wrap for a
  // region larger than the window. With an output width of 4000 and a size of 3000, a start of
  // 1000 fits and 1001 does not. Adding start and size instead could overflow for large values.
  return roixsize <= chipoutputsizex && roixstart <= chipoutputsizex - roixsize && roiysize <= chipoutputsizey &&
         roiystart <= chipoutputsizey - roiysize;
}

void KAVBASE::SetRoi(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  roixstart = x;
  roiystart = y;
  roixsize = xsize;
  roiysize = ysize;
}

uint32_t KAVBASE::KeepCurrentRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  curroixstart = x;
  curroiystart = y;
  curroixsize = xsize;
  curroiysize = ysize;
  // Cannot fail; the answer lets a resolution setter end with this call as its return value.
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::KeepRegion(uint32_t roi_x, uint32_t roi_y, uint32_t x, uint32_t y, uint32_t xsize,
                             uint32_t ysize) {
  // The two starts may differ: roi_x and roi_y place the cut in the frame, x and y are remembered
  // as the current region. Both share one size.
  SetRoi(roi_x, roi_y, xsize, ysize);
  return KeepCurrentRegion(x, y, xsize, ysize);
}

uint32_t KAVBASE::KeepLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // Updates the last and the current region together, but not the cut set by SetRoi. Depth and bin
  // factors of the last setting are not recorded here.
  lastx = x;
  lasty = y;
  lastxsize = xsize;
  lastysize = ysize;
  return KeepCurrentRegion(x, y, xsize, ysize);
}

void KAVBASE::ForgetLastRegion() {
  // Held until the function returns, so the five fields are cleared as one step under it. The last
  // bin factors are left alone.
  FrameShapeHold hold(*this);
  lastx = lasty = lastxsize = lastysize = lastcambits = 0;
}

// Sends speed, exposure and gain without asking whether the camera offers them, unlike
// InitChipRegs, so it suits classes that implement all four setters. The resolution goes last,
// from the origin, and the first error ends the sequence.
uint32_t KAVBASE::SendSettingsWholeSensor(void *handle, uint32_t width, uint32_t height) {
  uint32_t ret;
  if ((ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  if ((ret = SetChipExposeTime(handle, camtime)) != 0) return ret;
  if ((ret = SetChipGain(handle, camgain)) != 0) return ret;
  return SetChipResolution(handle, 0, 0, width, height);
}

void KAVBASE::StartExposureThread(void *handle, const std::function<void()> &ready, std::function<void()> run,
                                  const char *file, const char *started_line, const char *failed_line) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return;
  uint8_t idle = 0;
  // Moves the slot's flag from 0 to 1 in one atomic step, so of two callers at the same moment one
  // goes on and the other returns. Nothing here clears the flag after a successful start: `run`
  // must do it at its end, or no later thread will start.
  if (!cydev[index].isExpThreadRunning.compare_exchange_strong(idle, 1)) return;  // one runs already
  // An ended thread remains joinable, and assigning a new one over it would terminate the program.
  if (exposurethread.joinable()) exposurethread.join();  // the last one has ended
  // Runs on the caller's thread after the slot is claimed and before the new thread exists. State
  // it prepares is therefore in place when `run` begins, and a call that was turned away above
  // does not disturb the running count.
  ready();
  const char *line = started_line;
  try {
    exposurethread = std::thread(std::move(run));
  } catch (const std::system_error &) {
    // Gives the claim back when the system cannot create a thread; otherwise the slot would count
    // as busy for good. The effects of ready() are not undone.
    cydev[index].isExpThreadRunning = 0;
    line = failed_line;
  }
  if (line != nullptr) OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTimeStart|%s", file, line);
}

void KAVBASE::DeliveredSize(uint32_t &width, uint32_t &height) const {
  // A demosaiced image is delivered at the region's full size without binning. The zero tests
  // protect the divisions below, which drop the remainder: a region 1001 wide at bin 2 is
  // delivered 500 wide.
  if (debayeronoff || camxbin == 0 || camybin == 0) {
    width = roixsize;
    height = roiysize;
  } else {
    width = roixsize / camxbin;
    height = roiysize / camybin;
  }
}

uint32_t KAVBASE::CheckFrameBuffers(const char *file, const char *function, uint64_t raw_bytes, uint32_t bpp,
                                    const uint8_t *image) {
  // The checks go from missing memory to size, so the logged reason names the first thing that is
  // missing. Frame readers should call this before they write to the buffers, as it changes
  // nothing itself.
  if (image == nullptr) return CannotDeliverFrame(file, function, "no image buffer");
  if (!rawarray || !roiarray) return CannotDeliverFrame(file, function, "the camera is not initialised");
  uint32_t width = 0, height = 0;
  DeliveredSize(width, height);
  // A region of 3000 x 2000 at 16 bits gives 12,000,000 bytes, or 36,000,000 when demosaiced into
  // three channels. The product is formed in 64 bits so that it cannot wrap and slip under the
  // limit. The raw frame is held against the allocated length, the delivered one against the
  // length the current settings call for.
  const uint64_t delivered = uint64_t{width} * height * (bpp / 8) * (debayeronoff ? 3 : 1);
  if (raw_bytes > rawarray_mem_len || delivered > GetChipMemoryLength())
    return CannotDeliverFrame(file, function, "the frame is larger than the frame buffers");
  return KAVRIN_SUCCESS;
}

uint32_t KAVBASE::GetLiveFrame(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) { return 0; }
uint32_t KAVBASE::GetSingleFrame(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) { return 0; }

// ---------------------------------------------------------------------------
// Burst mode, HDR, image features
// ---------------------------------------------------------------------------

uint32_t KAVBASE::BurstModeStart(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::BurstModeEnd(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::EnableBurstCountFun(void *, bool) { return NotImplemented(__func__); }
uint32_t KAVBASE::EnableBurstMode(void *, bool) { return NotImplemented(__func__); }
uint32_t KAVBASE::ResetFrameCounter(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetBurstIDLE(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::ReleaseBurstIDLE(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::RereadBurstFrame(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetBurstModePatchNumber(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetEnableLiveModeAntiRBI(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetWriteFPGA(void *, uint8_t, uint8_t, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetTwoChannelCombineParameter(void *, double, double, double, double, double) {
  return NotImplemented(__func__);
}
uint32_t KAVBASE::SetHDRStatus(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetHDRShowKB(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetHDRParameter(void *, uint8_t, double) { return NotImplemented(__func__); }

uint8_t KAVBASE::GetHDRStatus(void *) {
  NotImplemented(__func__);
  // An error code does not fit the 8-bit return type, so 0xFF stands for "no status"; the last
  // error carries the reason. GetHDRShowKB does the same.
  return 0xFF;
}

uint8_t KAVBASE::GetHDRShowKB(void *) {
  NotImplemented(__func__);
  return 0xFF;
}

double KAVBASE::GetHDRParameter(void *, uint8_t) {
  NotImplemented(__func__);
  // This is UINT32_MAX as a double, which holds it exactly, so a caller can compare against it.
  return 4294967295.0;
}

uint32_t KAVBASE::SetAdvancedCommand(void *, uint32_t, uint8_t *, uint32_t *, uint8_t *) {
  return NotImplemented(__func__);
}
uint32_t KAVBASE::EnableImageOSD(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::GetPreciseExposureInfo(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *,
                                         uint32_t *, uint8_t *) {
  return NotImplemented(__func__);
}
uint32_t KAVBASE::GetRollingShutterEndOffset(void *, uint32_t, double *) { return NotImplemented(__func__); }

// ---------------------------------------------------------------------------
// DDR buffer and amplifier glow
// ---------------------------------------------------------------------------

uint32_t KAVBASE::GetDDR(void *) { return LogInt(__func__, camddr); }

double KAVBASE::GetDDRBufferValue(void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|GetDDRBufferValue|GetDDRBufferValue %d", camddr);
  return 0.0;
}

uint32_t KAVBASE::SetAMPV(void *, double value) {
  // Stored and logged; the handle is unused, so a class whose camera controls the glow must send
  // the setting itself.
  camampv = value;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|SetAMPV|camampv = %f", camampv);
  return KAVRIN_SUCCESS;
}

// FPGA register 30 switches the camera's DDR frame buffer.
uint32_t KAVBASE::SetDDR(void *handle, double on) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|SetDDR|SetDDR %f", on);
  // Any value other than 0.0 counts as on. The flag is stored before the request and keeps the
  // wanted state even if the transfer fails. It is then sent as the request's value with 30 as its
  // index, while the data byte is 1 in both cases.
  camddr = on == 0.0 ? 0 : 1;
  uint8_t data = 1;
  return vendTXD_Ex(handle, 0xB9, camddr, 30, &data, 1);
}

// ---------------------------------------------------------------------------
// Raw vendor requests
// ---------------------------------------------------------------------------

uint32_t KAVBASE::VendRequestWrite(void *handle, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                                   uint8_t *data) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|VendRequestWrite|req %x index %x value %x length %d", request, index, value,
                    length);
  // A USB control transfer has a 16-bit length, so `length` must not exceed 65,535; 65,536 would
  // be cut to 0. The data buffer has to hold that many bytes.
  const uint32_t ret = vendTXD_Ex(handle, request, value, index, data, static_cast<uint16_t>(length));
  // The pause follows the transfer whether it succeeded or not, so back-to-back calls leave the
  // camera time between requests. The transfer's answer is saved beforehand and returned
  // unchanged.
  QSleep(kVendRequestPauseMs);
  return ret;
}

uint32_t KAVBASE::VendRequestRead(void *handle, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                                  uint8_t *data) {
  const uint32_t ret = vendRXD_Ex(handle, request, value, index, data, static_cast<uint16_t>(length));
  QSleep(kVendRequestPauseMs);
  return ret;
}

// ---------------------------------------------------------------------------
// GPS and frame detection
// ---------------------------------------------------------------------------

uint32_t KAVBASE::SetGPSVCOXFreq(void *, uint16_t) {
  OutputDebugPrintf(4, "KAVRIN | KAVBASE | SetKAVRINGPSVCOXFreq | NOT IMPLEMENTED");
  return 0;
}

uint32_t KAVBASE::SetGPSLedCalMode(void *, uint8_t) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSLedCalMode | NOT IMPLEMENTED");
  return 0;
}

void KAVBASE::SetGPSLedCal(void *, uint32_t, uint8_t) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSLedCal | NOT IMPLEMENTED");
}

void KAVBASE::SetGPSPOSA(void *, uint8_t, uint32_t, uint8_t) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSPOSA | NOT IMPLEMENTED");
}

void KAVBASE::SetGPSPOSB(void *, uint8_t, uint32_t, uint8_t) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSPOSB | NOT IMPLEMENTED");
}

uint32_t KAVBASE::SetGPSMasterSlave(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetGPSSlaveModeParameter(void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return NotImplemented(__func__);
}
uint32_t KAVBASE::SetFrameDetectPos(void *, uint32_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetFrameDetectCode(void *, uint8_t) { return NotImplemented(__func__); }
uint32_t KAVBASE::SetFrameDetectOnOff(void *, bool) { return NotImplemented(__func__); }

// ---------------------------------------------------------------------------
// On-camera storage
// ---------------------------------------------------------------------------

void KAVBASE::ResetEMMC(void *, bool) { NotImplemented(__func__); }
void KAVBASE::EnableEMMC(void *, bool) { NotImplemented(__func__); }
uint32_t KAVBASE::ReadEMMCState(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::ReadEMMCAddress(void *) { return NotImplemented(__func__); }
uint32_t KAVBASE::ReadEMMCFPGAData(void *, uint32_t *) { return NotImplemented(__func__); }
uint32_t KAVBASE::OpenEMMCMode(void *, bool) { return NotImplemented(__func__); }
void KAVBASE::SetEMMCAddress(void *, uint32_t) { NotImplemented(__func__); }
void KAVBASE::SetEMMCLength(void *, uint32_t) { NotImplemented(__func__); }
void KAVBASE::SetEMMCWrite(void *, bool) { NotImplemented(__func__); }
void KAVBASE::StartEMMCTransfer(void *) { NotImplemented(__func__); }
uint32_t KAVBASE::ReadEMMC(void *, uint32_t, uint32_t, uint8_t *) { return NotImplemented(__func__); }
uint32_t KAVBASE::WriteEMMC(void *, uint32_t, uint32_t, uint32_t, uint8_t *) { return NotImplemented(__func__); }

// ---------------------------------------------------------------------------
// Configuration flash page
// ---------------------------------------------------------------------------

// The configuration lives in flash page 1, which the camera's firmware reads at start.
// Every change reads the whole page, changes its bytes and writes it back; a page
// without its tags is never written. The answers of the flash commands are not looked
// at: a failed read leaves the cleared block, which fails the tag test.
namespace {

constexpr uint16_t kConfigPage = 1;
constexpr size_t kPageBytes = 64;
// Offsets count from the start of the page. The tag "cfg" stands at 0, "err" at 8 and "pwm" at 16,
// so this mark belongs to the "err" group and the two offsets below to the "pwm" group.
constexpr size_t kUlvoMark = 15;  // under-voltage error mark: 1 set, 0 clear
constexpr size_t kPwmStored = 19;  // '+' when a start-up PWM is stored
constexpr size_t kPwmValue = 23;

// Compares three bytes without a NUL, so `at` may be at most 61 in a page of 64 bytes.
bool HasTag(const uint8_t *page, size_t at, const char *tag) { return memcmp(page + at, tag, 3) == 0; }

}  // namespace

// Page 0 is read after page 1 and thrown away.
void KAVBASE::ReadInitConfigFlash(void *handle, uint8_t *page) {
  uint8_t block[kPageBytes] = {};
  LowLevelE4GetFlash(handle, block, kConfigPage);
  // The caller's buffer must hold a full page of 64 bytes. If the read failed it receives the
  // cleared block, so check the tags before using the contents.
  if (page) memcpy(page, block, kPageBytes);
  memset(block, 0, sizeof block);
  LowLevelE4GetFlash(handle, block, 0);
}

void KAVBASE::EraseInitConfigFlash(void *handle) { EraseConfigBuffInFlash(handle); }

void KAVBASE::ResetFlashULVOError(void *handle) {
  uint8_t block[kPageBytes] = {};
  LowLevelE4GetFlash(handle, block, kConfigPage);
  // Both tags must be in place, since the mark has its meaning just inside a valid "err" group.
  // Writing back a page that failed this test could replace the configuration with zeros.
  if (!HasTag(block, 0, "cfg") || !HasTag(block, 8, "err")) {
    OutputDebugPrintf(4, "|KAVRIN|KAVRINResetFlashULVOError|error: check config header  Error");
    return;
  }
  block[kUlvoMark] = 0;
  // The whole block is written back, not the one byte, so the other settings of the page survive
  // through the copy read above.
  LowLevelE5SetFlash(handle, block, kConfigPage);
}

// The configuration area is erased before the marked page is written back.
void KAVBASE::TestFlashULVOError(void *handle) {
  OutputDebugPrintf(4, "|KAVRIN|KAVRINTestFlashULVOError|Warning: This function is for testing ");
  OutputDebugPrintf(4,
                    "|KAVRIN|KAVRINTestFlashULVOError|Warning: Have to Erase flash and init config flash by camera "
                    "before test ");
  uint8_t block[kPageBytes] = {};
  LowLevelE4GetFlash(handle, block, kConfigPage);
  if (!HasTag(block, 0, "cfg") || !HasTag(block, 8, "err")) {
    OutputDebugPrintf(4, "|KAVRIN|KAVRINResetFlashULVOError|error: check config header  Error");
    return;
  }
  // The page must be read before this point, because the block in memory is then the remaining
  // copy of the configuration. The tag test also comes first, so an unrecognised page is not
  // erased.
  EraseConfigBuffInFlash(handle);
  block[kUlvoMark] = 1;
  LowLevelE5SetFlash(handle, block, kConfigPage);
}

void KAVBASE::SetFlashInitPWM(void *handle, uint8_t pwm) {
  uint8_t block[kPageBytes] = {};
  LowLevelE4GetFlash(handle, block, kConfigPage);
  if (!HasTag(block, 0, "cfg")) {
    OutputDebugPrintf(4, "|KAVRIN|KAVRINSetFlashInitPWM|error: check config header  Error");
    return;
  }
  // The two tags are tested apart so that the log tells a missing configuration from a missing PWM
  // group. The "err" tag is not needed for this change.
  if (!HasTag(block, 16, "pwm")) {
    OutputDebugPrintf(4, "|KAVRIN|KAVRINSetFlashInitPWM|error: check pwm header  Error");
    return;
  }
  // The mark and the value go out in the same page write, so the '+' is not stored without its
  // PWM. The value is taken over as given, from 0 to 255.
  block[kPwmStored] = '+';
  block[kPwmValue] = pwm;
  LowLevelE5SetFlash(handle, block, kConfigPage);
}

uint32_t KAVBASE::GetFPGATemp(void *, double *) { return NotImplemented(__func__); }
