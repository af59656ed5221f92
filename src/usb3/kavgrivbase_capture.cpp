// KAVGRIVBASE: single-frame and live capture over the asynchronous reader.
//
// Threads. The slot's reader thread is the only producer of the frame queue and the frame
// operations, on the API thread, its only consumer; the queue takes no lock. Starting and
// stopping the stream runs on the API thread (the single-frame path under the key-operation
// lock). `flagquit` and `liverunning` are atomics the reader and the API's reads look at.
//
// Buffers. rawarray and roiarray are allocated once per camera (InitRawRoiArray) and the
// frame operations allocate nothing; a frame touches only its own bytes of them, so a
// camera with a large sensor pays for its buffers' memory only as far as its frames reach.
// Every copy into them or into the caller's image is bounded: by the frame taken from the
// queue, by the buffers, and by the image the reported sizes describe.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/kavimage.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "transport/pcieio.h"
#include "usb3/kavgrivbase.h"

namespace {

constexpr const char *kFile = "KAVGRIVBASE.CPP";
constexpr uint32_t kNoFramePauseMs = 1;
// The packed 12-bit rows: four samples in three 16-bit words.
constexpr uint32_t kPackedGroup = 4, kPackedWords = 3, kPackedBits = 16;
constexpr size_t kBurstBytes = 4;
constexpr size_t kFrameDetectBytes = 8;  // KAVGRIVBASE::FrameDetect::code
constexpr size_t kGpsCounterBytes = 4;  // the frame counter ahead of the time stamps
constexpr size_t kFrameDetectTrace = 16;

// The 8 bytes at `p` with each 4-byte half reversed: the order in which the frame-detect
// code is handed to the caller.
void HalvesReversed(const uint8_t *p, uint8_t (&out)[kFrameDetectBytes]) {
  for (size_t i = 0; i < 4; ++i) {
    out[i] = p[3 - i];
    out[4 + i] = p[7 - i];
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pieces of the frame path
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::RawBits() const { return (chipoutputbits + 7) / 8 * 8; }

uint64_t KAVGRIVBASE::RawFrameBytes() const { return uint64_t{chipoutputsizex} * chipoutputsizey * RawBits() / 8; }

uint64_t KAVGRIVBASE::RawBufferBytes() const {
  return std::max(RawFrameBytes(), uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8);
}

void KAVGRIVBASE::CleanFrameQueue(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index != KAVRIN_NO_INDEX) cydev[index].imagequeue.Clean();
}

uint64_t KAVGRIVBASE::PackedFrameBytes() const {
  return uint64_t{chipoutputsizex} / kPackedGroup * kPackedWords * chipoutputsizey * kPackedBits / 8;
}

LiveGeometry KAVGRIVBASE::ReaderGeometry() const {
  if (PackedLive())
    return {static_cast<int32_t>(chipoutputsizex / kPackedGroup * kPackedWords), static_cast<int32_t>(chipoutputsizey),
            static_cast<int32_t>(kPackedBits)};
  return {static_cast<int32_t>(chipoutputsizex), static_cast<int32_t>(chipoutputsizey),
          static_cast<int32_t>(RawBits())};
}

uint32_t KAVGRIVBASE::StartReader(void *handle, const char *file, const char *op) {
  const uint64_t frame = PackedLive() ? PackedFrameBytes() : RawFrameBytes();
  // A frame beyond what the reader can assemble is refused by it (and logged there).
  const int32_t size = static_cast<int32_t>(std::min<uint64_t>(frame, INT32_MAX));
  const LiveGeometry geometry = ReaderGeometry();
  if (InitAsyVAdeLive(handle, geometry.width, geometry.height, geometry.bits, size) != KAVRIN_SUCCESS)
    return KAVRIN_ERROR;  // its last error says why
  if (BeginAsyVAdeLive(handle) != 1) {
    LogLastError(file, op, "the frame reader cannot start");
    return KAVRIN_ERROR;
  }
  liverunning = 1;
  return KAVRIN_SUCCESS;
}

void KAVGRIVBASE::PrepareCardFrame(void *handle) {
  if (usbtype != PCIE) return;
  const int32_t bytes = static_cast<int32_t>(std::min<uint64_t>(RawFrameBytes(), INT32_MAX));
  InitSyncVAdeSingle(handle, static_cast<int32_t>(chipoutputsizex), static_cast<int32_t>(chipoutputsizey),
                     static_cast<int32_t>(RawBits()), bytes);
}

uint32_t KAVGRIVBASE::StartStream(void *handle, const char *op) {
  uint8_t on = 1;
  const uint32_t sent = vendTXD(handle, kStreamRequest, &on, 1);
  if (sent != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|%s|stream request failed %d", op, static_cast<int>(sent));
    flagquit = 1;
    return sent;
  }
  ReSetParams2cam(handle);  // the stream runs whatever a setting answers
  if (StartReader(handle, kFile, op) != KAVRIN_SUCCESS) {
    flagquit = 1;
    return KAVRIN_ERROR;
  }
  flagquit = 0;
  return KAVRIN_SUCCESS;
}

bool KAVGRIVBASE::BeginFrameRead(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                 uint32_t *channels) {
  if (!RegionInWindow()) return false;
  const bool changed = isexposureupdate || isgainupdate || iscolorgainupdate || isoffsetupdate || isdepthupdate ||
                       isspeedupdate || isresolutionupdate || isusbtrafficupdate;
  badframenum = changed ? specialdropbychip : 0;
  // A camera class may re-program the stream here; the sizes below are those it leaves.
  if (liverunning == 1) UpdateParameters(handle);
  if (!RegionInWindow()) return false;
  camchannels = debayeronoff ? 3 : 1;
  DeliveredSize(*width, *height);
  *bits = cambits;
  *channels = camchannels;
  return true;
}

uint64_t KAVGRIVBASE::DeliveredBytes() const {
  uint32_t width = 0, height = 0;
  DeliveredSize(width, height);
  return uint64_t{width} * height * cambits / 8 * camchannels;
}

int32_t KAVGRIVBASE::TakeQueuedFrame(void *handle) {
  return ReadAsyVAdeLiveFrame(handle, ReaderGeometry(), rawarray.get(), rawarray_mem_len, &frameflag);
}

bool KAVGRIVBASE::IsWholeFrame(int32_t got) const { return got >= 0 && static_cast<uint64_t>(got) == RawFrameBytes(); }

uint32_t KAVGRIVBASE::TakePackedFrame(void *handle, uint8_t *image) {
  const uint64_t packed = PackedFrameBytes();
  const int32_t got = TakeQueuedFrame(handle);
  if (got < 0 || static_cast<uint64_t>(got) != packed) {
    if (camtime >= kNoWaitExposureUs) QSleep(kNoFramePauseMs);
    return KAVRIN_ERROR;
  }
  // The caller's buffer holds the image the sizes describe: a packed frame of a narrow region
  // is cut there rather than written past it.
  const uint64_t bytes = std::min(packed, DeliveredBytes());
  if (bytes < packed)
    Trace("GetLiveFrame", "packed frame %llu bytes cut to the image's %llu", static_cast<unsigned long long>(packed),
          static_cast<unsigned long long>(bytes));
  std::memcpy(image, rawarray.get(), static_cast<size_t>(bytes));
  return KAVRIN_SUCCESS;
}

bool KAVGRIVBASE::DropFrame(const char *file) {
  ++readnum;
  if (readnum <= badframenum) {
    OutputDebugPrintf(4, "KAVRIN|3A %s|GetLiveFrame|SKIP one frame", file);
    return true;
  }
  readnum = 0;
  return false;
}

void KAVGRIVBASE::SaveBurstSeq(const char *file) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(kBurstBytes, RawFrameBytes()));
  std::memset(burstseq, 0, sizeof burstseq);
  std::memcpy(burstseq, rawarray.get(), n);
  OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|burst seq %d %d %d %d", file, burstseq[0], burstseq[1], burstseq[2],
                    burstseq[3]);
}

void KAVGRIVBASE::RestoreBurstSeq(uint8_t *image) const {
  std::memcpy(image, burstseq, static_cast<size_t>(std::min<uint64_t>(kBurstBytes, DeliveredBytes())));
}

size_t KAVGRIVBASE::SaveGpsWindow(size_t length) {
  length = std::min(length, sizeof gpsheader);
  const size_t copied = static_cast<size_t>(std::min<uint64_t>(length, RawFrameBytes()));
  std::memcpy(gpsheader, rawarray.get(), copied);
  std::memset(gpsheader + copied, 0, length - copied);  // no header of an earlier frame passes as this one's
  return copied;
}

void KAVGRIVBASE::RestoreGpsWindow(uint8_t *image, size_t copied, size_t window,
                                   const kavgrivgps::LogOptions &report) {
  std::memcpy(image, gpsheader, static_cast<size_t>(std::min<uint64_t>(copied, DeliveredBytes())));
  kavgrivgps::LogHeader(std::span<const uint8_t>(gpsheader, std::min(window, sizeof gpsheader)), report);
}

void KAVGRIVBASE::PutGpsRowAfterCounter(uint8_t *image, size_t copied, const char *file) {
  const size_t header = copied > kGpsCounterBytes ? copied - kGpsCounterBytes : 0;
  std::memcpy(image, gpsheader + kGpsCounterBytes, static_cast<size_t>(std::min<uint64_t>(header, DeliveredBytes())));
  kavgrivgps::LogHeader(std::span<const uint8_t>(gpsheader + kGpsCounterBytes, header), {file, true, false, false, camtime});
}

KAVGRIVBASE::FrameDetect KAVGRIVBASE::TakeFrameDetect(const char *file, const char *op) const {
  FrameDetect d;
  const uint8_t *raw = rawarray.get();
  const uint64_t frame = RawFrameBytes();
  const uint64_t delivered = DeliveredBytes();
  const uint64_t p = frameDetectPos;
  d.fits = raw != nullptr && frame >= kFrameDetectBytes && delivered >= kFrameDetectBytes &&
           p <= frame - kFrameDetectBytes && p <= delivered - kFrameDetectBytes;
  if (!d.fits) {
    OutputDebugPrintf(4,
                      "KAVRIN|%s|%s|frame detect position %u outside the frame (%llu bytes) or the image (%llu bytes), "
                      "skipped",
                      file, op, frameDetectPos, static_cast<unsigned long long>(frame),
                      static_cast<unsigned long long>(delivered));
    return d;
  }
  char head[kFrameDetectTrace * 3 + 1] = {};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(kFrameDetectTrace, frame));
  for (size_t i = 0; i < n; ++i) std::snprintf(head + 3 * i, 4, "%02x ", raw[i]);
  OutputDebugPrintf(4, "KAVRIN|%s|%s|frame head %s", file, op, head);
  HalvesReversed(raw + p, d.code);
  return d;
}

void KAVGRIVBASE::PutFrameDetect(uint8_t *image, const FrameDetect &d, const char *file, const char *op) const {
  if (!d.fits) return;
  std::memcpy(image + frameDetectPos, d.code, sizeof d.code);
  OutputDebugPrintf(4, "KAVRIN|%s|%s|frame detect %02x %02x %02x %02x %02x %02x %02x %02x at %u", file, op, d.code[0],
                    d.code[1], d.code[2], d.code[3], d.code[4], d.code[5], d.code[6], d.code[7], frameDetectPos);
}

void KAVGRIVBASE::SwapRawOrder(const char *file) {
  if (!CameraSwapsBytes()) return;
  uint8_t *raw = rawarray.get();
  switch (chipoutputbits) {
    case 12:
      SWIFT_MSBLSB12BITS(raw, chipoutputsizex, chipoutputsizey);
      OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|SWIFT_MSBLSB12BITS", file);
      break;
    case 16:
      if (raw16_host_order) break;
      SWIFT_MSBLSB16BITS(raw, chipoutputsizex, chipoutputsizey);
      OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|SWIFT_MSBLSB16BITS", file);
      break;
    case 14:
      SWIFT_MSBLSB14BITS(raw, chipoutputsizex, chipoutputsizey);
      OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|SWIFT_MSBLSB14BITS", file);
      break;
    default:
      break;  // 8-bit samples have no byte order
  }
}

void KAVGRIVBASE::DeliverRegion(uint8_t *image, const RegionOutput &out) {
  uint8_t *raw = rawarray.get();
  uint8_t *roi = roiarray.get();
  const bool tone = out.tone && (cambrightness != 0.0 || camcontrast != 0.0 || camgamma != 1.0);
  const bool binned = camxbin > 1 || camybin > 1;
  const uint64_t region_bytes = uint64_t{roixsize} * roiysize * cambits / 8;
  if (!debayeronoff && !binned && !tone && out.copy_bytes == region_bytes) {
    // Nothing between the cut and the copy: one pass instead of two.
    KAVRINImageROI(raw, chipoutputsizex, chipoutputsizey, cambits, image, roixstart, roiystart, roixsize, roiysize);
    return;
  }
  KAVRINImageROI(raw, chipoutputsizex, chipoutputsizey, cambits, roi, roixstart, roiystart, roixsize, roiysize);
  if (tone) ImgProcess_Contrast_Brightness_Gamma(roi, roixsize, roiysize, cambits);
  if (debayeronoff) {
    if (out.demosaic != nullptr)
      out.demosaic(roi, roixsize, roiysize, cambits, image, static_cast<uint8_t>(debayerformat));
    else
      KAVRINDemosaic(roi, roixsize, roiysize, cambits, image, static_cast<uint8_t>(debayerformat));
    return;
  }
  OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|no debayer", out.file);
  OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|roixsize %d roiysize %d camxbin %d camybin %d", out.file, roixsize,
                    roiysize, camxbin, camybin);
  if (binned && out.average_bin && Use_Average_Binning) {
    OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|PixelsDataSoftBin_AVG start", out.file);
    PixelsDataSoftBin_AVG(roi, image, roixsize, roiysize, cambits, camxbin, camybin);
    OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|PixelsDataSoftBin_AVG end", out.file);
  } else if (binned) {
    PixelsDataSoftBin(roi, image, roixsize, roiysize, cambits, camxbin, camybin, out.colour_bin);
  } else {
    // Within the region buffer and the announced frame length, whatever the length asks.
    const uint64_t limit = std::min<uint64_t>(rawarray_mem_len, GetChipMemoryLength());
    std::memcpy(image, roi, static_cast<size_t>(std::min(out.copy_bytes, limit)));
  }
}

bool KAVGRIVBASE::SwapsOnCopy(const RegionOutput &out) const {
  const bool tone = cambrightness != 0.0 || camcontrast != 0.0 || camgamma != 1.0;
  return CameraSwapsBytes() && RawBits() == 16 && !(raw16_host_order && chipoutputbits == 16) && chipoutputbits >= 12 && cambits == 16 && !remove_thermal_noise && !debayeronoff &&
         camxbin <= 1 && camybin <= 1 && !tone && out.copy_bytes == uint64_t{roixsize} * roiysize * 2;
}

void KAVGRIVBASE::DeliverRegionSwapped(uint8_t *image, const char *file) {
  kavimage::KAVRINImageROISwap16(rawarray.get(), chipoutputsizex, chipoutputsizey, image, roixstart, roiystart,
                                 roixsize, roiysize);
  OutputDebugPrintf(4, "KAVRIN|%s|GetLiveFrame|SWIFT_MSBLSB%dBITS with the region", file, chipoutputbits);
}

// ---------------------------------------------------------------------------
// Starts and stop
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::BeginSingleExposure(void *handle) {
  if (scheme.standby != nullptr) return StandbySingleFrame(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|BeginSingleExposure|BeginSingleExposure");
  CleanFrameQueue(handle);
  if (flagquit != 1) {
    // The reader still runs from an earlier frame and assembles frames of the geometry it was
    // given then: a depth or region changed since must reach it, or no frame of the new size
    // is ever assembled. An unchanged geometry leaves it as it is.
    if (StartReader(handle, kFile, "BeginSingleExposure") != KAVRIN_SUCCESS) return KAVRIN_ERROR;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|BeginSingleExposure|KAVRIN_READ_DIRECTLY");
    return KAVRIN_READ_DIRECTLY;
  }
  const uint32_t ret = StartStream(handle, "BeginSingleExposure");
  return ret == KAVRIN_SUCCESS ? KAVRIN_READ_DIRECTLY : ret;
}

uint32_t KAVGRIVBASE::BeginLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|BeginLiveExposure|BeginLiveExposure");
  flagquit = 0;
  CleanFrameQueue(handle);
  return StartStream(handle, "BeginLiveExposure");
}

uint32_t KAVGRIVBASE::StopLiveExposure(void *handle) {
  if (ReaderOnlyStop(handle)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|StopLiveExposure|StopLiveExposure");
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                   uint32_t *channels, uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  if (!BeginFrameRead(handle, width, height, bits, channels)) return KAVRIN_ERROR;
  if (CheckFrameBuffers(kFile, "GetLiveFrame", RawBufferBytes(), cambits, image) != KAVRIN_SUCCESS)
    return KAVRIN_ERROR;
  if (PackedLive()) return TakePackedFrame(handle, image);
  const int32_t got = TakeQueuedFrame(handle);
  if (!IsWholeFrame(got)) {
    if (camtime >= kNoWaitExposureUs) QSleep(kNoFramePauseMs);
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "%s | %s | %s | readnum = %d badframenum = %d specialdropbychip = %d seq = %ld", "KAVRIN",
                    kFile, "GetLiveFrame", readnum + 1, badframenum, specialdropbychip, static_cast<long>(frameflag));
  if (DropFrame(kFile)) return scheme.stream.drop_answers_bytes ? static_cast<uint32_t>(got) : KAVRIN_ERROR;

  uint8_t *raw = rawarray.get();

  // The caller's position decides where 8 bytes are read and written: only where they lie
  // in both the frame and the image.
  FrameDetect detect;
  if (frameDetectOnOff) detect = TakeFrameDetect(kFile, "GetLiveFrame");

  PixelReAlignment(handle, raw, static_cast<int>(chipoutputsizex), static_cast<int>(chipoutputsizey),
                   static_cast<int>(RawBits()), static_cast<int>(currentReadMode));
  if (burstcountfun) SaveBurstSeq(kFile);

  const size_t gps_kept = gpson == 1 ? KeepLiveGps() : 0;

  uint64_t copy = uint64_t{roixsize} * roiysize * cambits / 8 * camchannels;
  if (overScanRemove != 1 && v22_mode)
    copy = uint64_t(std::max(soft_x_size, 0)) * uint64_t(std::max(soft_y_size, 0)) * cambits / 8 * camchannels;
  const RegionOutput out{kFile, IsColor != 0, true, copy};
  if (SwapsOnCopy(out)) {
    DeliverRegionSwapped(image, kFile);
  } else {
    SwapRawOrder(kFile);
    if (cambits == 8 && chipoutputbits > 8) ImgProcess_RAW16_TO_RAW8(raw, chipoutputsizex, chipoutputsizey);
    if (cambits == 32 && chipoutputbits == 16) ImgProcess_RAW16_TO_RAW32(raw, chipoutputsizex, chipoutputsizey);
    if (remove_thermal_noise) RemoveThermalNoise(handle, raw, chipoutputsizex, chipoutputsizey, cambits);
    DeliverRegion(image, out);
  }

  if (burstcountfun) RestoreBurstSeq(image);
  if (gpson == 1) PutLiveGps(image, gps_kept);
  PutFrameDetect(image, detect, kFile, "GetLiveFrame");
  return KAVRIN_SUCCESS;
}

size_t KAVGRIVBASE::KeepLiveGps() {
  const size_t window = kavgrivgps::WindowBytes(campid);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|GetLiveFrame|gps header length %d", static_cast<int>(window));
  return SaveGpsWindow(window);
}

void KAVGRIVBASE::PutLiveGps(uint8_t *image, size_t kept) {
  RestoreGpsWindow(image, kept, kavgrivgps::WindowBytes(campid),
                   {kFile, true, true, kavgrivgps::LogsRawBlock(campid), camtime});
}

uint32_t KAVGRIVBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                     uint32_t *channels, uint8_t *image) {
  if (scheme.ddr.single_frame) {
    if (scheme.ddr.first_log != nullptr) Trace(__func__, "%s", scheme.ddr.first_log);
    return ReadSingleFromDDR(handle, width, height, bits, channels, image);
  }
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  // Nothing changes while the API reads again: a region that does not fit ends the read.
  if (!BeginFrameRead(handle, width, height, bits, channels))
    return CannotDeliverFrame(kFile, "GetSingleFrame", "the region lies outside the chip output");
  if (const uint32_t refused = CheckFrameBuffers(kFile, "GetSingleFrame", RawBufferBytes(), cambits, image);
      refused != KAVRIN_SUCCESS)
    return refused;
  if (!IsWholeFrame(TakeQueuedFrame(handle))) {
    QSleep(kNoFramePauseMs);
    return KAVRIN_ERROR;
  }

  size_t gps_window = 0, gps_copied = 0;
  if (gpson == 1) {
    gps_window = size_t{chipoutputsizex} * gpsheaderlines;
    gps_copied = SaveGpsWindow(gps_window);
  }
  if (turn_on_ISP) {
    SingleRAWimageProcess(handle, rawarray.get(), chipoutputsizex, chipoutputsizey, cambits, roiarray.get(), roixstart,
                          roiystart, roixsize, roiysize, image, 1, true);
  } else if (const RegionOutput out{kFile, false, true, uint64_t{roixsize} * roiysize * cambits / 8};
             SwapsOnCopy(out)) {
    DeliverRegionSwapped(image, kFile);
  } else {
    SwapRawOrder(kFile);
    DeliverRegion(image, out);
  }
  if (gpson == 1) RestoreGpsWindow(image, gps_copied, gps_window, {kFile, true, false, false, camtime});
  return KAVRIN_SUCCESS;
}
