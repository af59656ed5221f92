/*
 * Starts an exposure and reads its frame, leaving the camera's own geometry and sample order to
 * the PlanImage and Reorder hooks. StartExposure sends the register block, records what it asked
 * for in plan_ and sends the start command. GetSingleFrame then works from a copy of that plan: it
 * checks sizes, reads the packets into rawarray, has them re-ordered there, cuts the region into
 * roiarray and copies it to the caller. Without a successful start it refuses to read.
 */
#include "cameras/kavold/kavoldstream.h"

#include <algorithm>
#include <cstring>

#include "camera/kavbase_detail.h"
#include "camera/kavccdregs.h"
#include "core/kavlog.h"

namespace {

constexpr uint32_t kSampleBytes = 2;
constexpr uint32_t kDefaultPacket = 1024;  // the register sender's size for a packet size of 0

}  // namespace

// Only the pointer to the log token is kept, so the string must outlive the object.
KAVOLDSTREAM::KAVOLDSTREAM(const char *file, kavcontrols::ControlSet capabilities, std::span<const OldCcdRange> ranges)
    : file_(file) {
  SetFixedControls(capabilities, ranges);
}

KAVOLDSTREAM::~KAVOLDSTREAM() = default;

uint32_t KAVOLDSTREAM::CorrectWH(uint32_t *, uint32_t *) { return KAVRIN_SUCCESS; }

void KAVOLDSTREAM::PlanImage(OldStreamPlan &plan) const {
  plan.camx = plan.line_size;
  plan.camy = plan.vertical_size;
}

// The padding samples come ahead of the image, so the image moves down over them: an extra of 16
// shifts it by 32 bytes. Source and target overlap, hence memmove. The caller has already checked
// that padding and image lie within the buffer.
bool KAVOLDSTREAM::Reorder(const OldStreamPlan &plan, uint8_t *raw, uint64_t) {
  if (plan.extra != 0)
    std::memmove(raw, raw + size_t{plan.extra} * kSampleBytes, uint64_t{plan.camx} * plan.camy * kSampleBytes);
  return true;
}

void KAVOLDSTREAM::SetAreas(const OldCcdArea &only, const OldCcdArea &overscan) {
  onlyStartX = only.x;
  onlyStartY = only.y;
  onlySizeX = only.width;
  onlySizeY = only.height;
  overScanStartX = overscan.x;
  overScanStartY = overscan.y;
  overScanSizeX = overscan.width;
  overScanSizeY = overscan.height;
}

uint32_t KAVOLDSTREAM::StartExposure(void *handle, BlockForm form) {
  flagquit = 0;
  readp = 0;
  QBeep(1000, 100);
  // Cleared before anything is sent, so that a failed block or start leaves no older plan for
  // GetSingleFrame to read by.
  planned_ = false;
  uint32_t count = 0;
  const uint32_t sent = kavccdregs::SendBlock(
      *this, handle, form == BlockForm::kNew ? kavccdregs::Form::kNew : kavccdregs::Form::kOld, &count);
  if (sent != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|BeginSingleExposure|register block not sent", file_);
    return sent;
  }
  plan_ = {};
  plan_.line_size = ccdreg.LineSize;
  plan_.vertical_size = ccdreg.VericalSize;
  plan_.extra = ccdreg.ExtraPixels;
  plan_.psize = psize == 0 ? kDefaultPacket : psize;
  plan_.packets = count;
  plan_.xbin = camxbin;
  plan_.ybin = camybin;
  // Runs once the register fields are in the plan, because the default hook derives the image size
  // from them.
  PlanImage(plan_);
  const uint32_t started = beginVideo(handle);
  planned_ = started == KAVRIN_SUCCESS;
  return started;
}

uint32_t KAVOLDSTREAM::CannotDeliver(const char *why) const { return CannotDeliverFrame(file_, "GetSingleFrame", why); }

uint32_t KAVOLDSTREAM::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                      uint32_t *channels, uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr || image == nullptr)
    return CannotDeliver("no place for the frame");
  // The region as it stands now is the one delivered, whatever a call of another thread
  // sets meanwhile.
  const uint32_t rx = roixstart, ry = roiystart, rw = roixsize, rh = roiysize;
  *width = rw;
  *height = rh;
  *channels = camchannels;
  readp = 0;
  if (!planned_) return CannotDeliver("no exposure started");
  const OldStreamPlan p = plan_;
  const uint64_t read_bytes = uint64_t{p.psize} * p.packets;
  const uint64_t image_bytes = uint64_t{p.camx} * p.camy * kSampleBytes;
  const uint64_t region_bytes = uint64_t{rw} * rh * kSampleBytes;
  // The packets must cover all samples: 10 lines of 1000 samples are 20,000 bytes, so 20 packets
  // of 1024 pass and 19 do not. roiarray is measured by rawarray's length and must be at least as
  // long.
  if (!rawarray || !roiarray || read_bytes > rawarray_mem_len || image_bytes > rawarray_mem_len ||
      region_bytes > rawarray_mem_len || p.sample_bytes() > read_bytes)
    return CannotDeliver("the frame does not fit the buffers");
  if (rw == 0 || rh == 0 || uint64_t{rx} + rw > p.camx || uint64_t{ry} + rh > p.camy)
    return CannotDeliver("the region lies outside the frame");

  std::memset(rawarray.get(), 0, rawarray_mem_len);
  // The camera starts sending once the exposure is over: each transfer waits that long
  // and the read-out time-out besides.
  const double budget = static_cast<double>(timeOut) + std::max(ExposureUs() / 1000, 0.0);
  // In milliseconds: a timeOut of 5000 and an exposure of 2,000,000 us give 7000. The lower bound
  // keeps the time-out from becoming 0.
  const auto timeout_ms = static_cast<uint32_t>(kavbase_detail::TruncClamp(budget, 1, INT32_MAX));
  Reading(true);
  const uint32_t got = readUSB2B(handle, rawarray.get(), p.psize, p.packets, &readp, timeout_ms);
  Reading(false);
  QBeep(2000, 100);
  if (got != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|read failed after %d of %d packets", file_,
                      static_cast<int>(readp.load()), static_cast<int>(p.packets));
    return KAVRIN_ERROR;
  }
  // A cancel can arrive while the read still completes; the frame is then dropped although its
  // data came in.
  if (flagquit) {
    OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|cancelled", file_);
    return KAVRIN_ERROR;
  }
  if (!Reorder(p, rawarray.get(), rawarray_mem_len)) return CannotDeliver("the frame does not fit the buffers");
  if (KAVRINImageROI(rawarray.get(), p.camx, p.camy, chipoutputbits, roiarray.get(), rx, ry, rw, rh) != KAVRIN_SUCCESS)
    return CannotDeliver("the region could not be cut from the frame");
  // The full 16-bit region goes to the caller before it is narrowed in place, so `image` needs two
  // bytes a pixel even for 8-bit output: 2,000,000 bytes for 1000 x 1000.
  std::memcpy(image, roiarray.get(), region_bytes);
  if (cambits == 8) {
    ImgProcess_RAW16_TO_RAW8(image, rw, rh);
    *bits = 8;
  } else {
    *bits = 16;
  }
  return KAVRIN_SUCCESS;
}
