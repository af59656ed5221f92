/*
 * Runs a guide camera that is told gain and geometry before it exposes and then sends its whole
 * sensor. The setters for exposure, gain and region only store values; BeginSingleExposure,
 * SetChipBinMode and SetFocusSetting send gain and geometry through SendParameters, which leaves
 * the transfer size in framebytes. GetSingleFrame depends on that size, so parameters must have
 * gone out first: it starts the exposure, reads the frame into rawarray, cuts the region into
 * roiarray and copies it to the caller.
 */
#include "cameras/kavold/kavt.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "camera/kavareas.h"
#include "camera/kavbase_detail.h"
#include "camera/kavnoframe.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "cameras/kavold/guidecam.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVT.CPP";

constexpr uint32_t kWidth = 1280, kHeight = 1024;
// Used both for the byte count sent to the camera and for the row stride when the region is cut:
// 1280 + 244 = 1524 bytes. If the two differed, each row of the picture would be shifted against
// the one before.
constexpr uint32_t kRowExtra = 244;   // bytes the camera sends beyond each row of the image
constexpr uint32_t kRowsExtra = 26;   // rows it sends beyond the image
constexpr uint32_t kMaxGain = 100;

constexpr uint8_t kParameterRequest = 0x13, kSecondRequest = 0x14, kThirdRequest = 0x16;
constexpr uint8_t kExposureRequest = 0x12;
constexpr uint16_t kSecondValue = 0x3098;
constexpr uint32_t kAfterParametersMs = 20, kAfterSecondMs = 10;
constexpr uint32_t kMaxExposureMs = 0xFFFF;  // the exposure request's value is 16 bits

// The sensor's gain codes, by gain index 0..73: runs of consecutive codes.
struct GainRun {
  // The runs must cover 0 to 73 without a gap, since an index left out keeps code 0. Codes jump
  // between runs: index 28 gives 31, index 29 gives 81.
  uint32_t first_index, last_index, offset;  // code = index + offset
};
constexpr GainRun kGainRuns[] = {{0, 0, 0}, {1, 28, 3}, {29, 43, 52}, {44, 69, 1698}, {70, 73, 1718}};
constexpr size_t kGainCodes = 74;
// Evaluated at compile time for kGainCode, so a run that reaches past the last index stops the
// build instead of writing outside the array.
constexpr std::array<uint16_t, kGainCodes> MakeGainCodes() {
  std::array<uint16_t, kGainCodes> codes{};
  for (const GainRun &run : kGainRuns)
    for (uint32_t i = run.first_index; i <= run.last_index; ++i) codes[i] = static_cast<uint16_t>(i + run.offset);
  return codes;
}
constexpr std::array<uint16_t, kGainCodes> kGainCode = MakeGainCodes();

constexpr kavcontrols::ControlSet kCapabilities =
    kavcontrols::kEveryCamera | kavcontrols::kPicture | kavcontrols::kGuidePort | kavcontrols::ControlSet{CAM_8BITS};
constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_GAMMA, 0, 2, 0.1},       {CONTROL_GAIN, 0, kMaxGain, 1},
    {CONTROL_EXPOSURE, 1000, kMaxExposureMs * 1000.0, 1000},
};

// Stores the low 16 bits, high byte first: 1279 (0x04FF) becomes 04 FF. Higher bits are dropped.
void PutWord(uint8_t *at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

}  // namespace

KAVT::KAVT() {
  OutputDebugPrintf(4, "KAVRIN| KAVT.CPP | KAVT() Class");
  SetFixedControls(kCapabilities, kRanges);
  kavstartup::Apply(*this, {.usbep = 0x82, .cambits = 8, .camchannels = 1,
                            .chip = kavstartup::Chip{kWidth, kHeight, 6.6, 5.32, 5.2}, .camtime = 20000,
                            .camgain = 10});
  framebytes = 0;
  kavareas::SetRegionImage(*this, 0, 0, kWidth, kHeight);
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
}

KAVT::~KAVT() = default;

uint32_t KAVT::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN| KAVT.CPP | InitChipRegs");
  uint8_t zero = 0;
  iTXD_Ex(handle, &zero, 1, intoutep);
  uint32_t ret;
  // These three calls only store and check values. framebytes is still 0 afterwards, so a frame
  // cannot be read until the parameters have been sent.
  if ((ret = SetChipResolution(handle, 0, 0, camx, camy)) != 0) return ret;
  if ((ret = SetChipExposeTime(handle, camtime)) != 0) return ret;
  return SetChipGain(handle, camgain);
}

uint32_t KAVT::ReSetParams2cam(void *handle) {
  const uint32_t ret = SetChipExposeTime(handle, camtime);
  return ret != KAVRIN_SUCCESS ? ret : SetChipGain(handle, camgain);
}

// Limits the stored time itself, so later users of camtime see the limited value: 70,000,000 us is
// kept as 65,535,000 us.
uint32_t KAVT::SetChipExposeTime(void *, double exposure_us) {
  camtime = exposure_us;
  if (exposure_us / 1000 > kMaxExposureMs) {
    OutputDebugPrintf(4, "KAVRIN| KAVT.CPP | SetChipExposeTime | %.0f us is longer than the camera takes, %d ms is used",
                      exposure_us, kMaxExposureMs);
    camtime = kMaxExposureMs * 1000.0;
  }
  return KAVRIN_SUCCESS;
}

uint16_t KAVT::ExposureMs() const {
  return static_cast<uint16_t>(kavbase_detail::TruncClamp(camtime / 1000, 0, kMaxExposureMs));
}

// Keeps the gain as given; SendParameters limits it to 0..100 when it is sent.
uint32_t KAVT::SetChipGain(void *, double gain) {
  camgain = gain;
  return KAVRIN_SUCCESS;
}

uint32_t KAVT::setParameters(void *handle, uint32_t, uint32_t, uint32_t width, uint32_t height, uint32_t gain) {
  height -= height % 4;
  // The top of the range (and anything beyond) is the last code of the table.
  const uint64_t index = std::min<uint64_t>((uint64_t{gain} * kGainCodes * 2 + kMaxGain) / (2 * kMaxGain),
                                            kGainCodes - 1);
  // The index is gain x 74 / 100 rounded to the nearest whole number. Gain 10 gives 1580 / 200 = 7
  // and code 10; gain 100 gives 74, which is held at 73 and yields code 1791.
  const uint16_t code = kGainCode[index];
  uint8_t block[18] = {};
  for (int i = 0; i < 4; ++i) PutWord(block + 2 * i, code);
  PutWord(block + 8, 12);
  PutWord(block + 10, 20);
  // The geometry words hold last positions, not counts: for 1280 x 1024 they are 1023, 1279 and,
  // with the extra rows, 1049.
  PutWord(block + 12, height - 1);
  PutWord(block + 14, width - 1);
  PutWord(block + 16, height + kRowsExtra - 1);
  const uint64_t bytes = (uint64_t{width} + kRowExtra) * (uint64_t{height} + kRowsExtra);
  // Until the camera has taken a geometry, it sends no frame of a known size.
  framebytes = 0;
  // The byte count is split over the request's two 16-bit fields, low half first. A full frame has
  // 1524 x 1050 = 1,600,200 bytes, sent as 27,336 and 24.
  uint32_t ret = vendTXD_Ex(handle, kParameterRequest, static_cast<uint16_t>(bytes), static_cast<uint16_t>(bytes >> 16),
                            block, sizeof block);
  if (ret != KAVRIN_SUCCESS) return ret;
  // Set only after the camera accepted the geometry; after a refusal it stays 0 and GetSingleFrame
  // will not start an exposure.
  framebytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  QSleep(kAfterParametersMs);
  if ((ret = vendTXD_Ex(handle, kSecondRequest, kSecondValue, 0, nullptr, 0)) != KAVRIN_SUCCESS) return ret;
  QSleep(kAfterSecondMs);
  return vendTXD_Ex(handle, kThirdRequest, 0, 0, nullptr, 0);
}

uint32_t KAVT::SendParameters(void *handle) {
  const uint32_t ret =
      setParameters(handle, 0, 0, camx, camy, static_cast<uint32_t>(kavbase_detail::TruncClamp(camgain, 0, kMaxGain)));
  if (ret != KAVRIN_SUCCESS) LogLastError(kFile, "setParameters", "the camera did not take its parameters");
  return ret;
}

uint32_t KAVT::StopSingleExposure(void *) { return KAVRIN_SUCCESS; }

uint32_t KAVT::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The sums are made in 64 bits so that a large x or y cannot wrap round and pass the check.
  if (uint64_t{x} + xsize > camx || uint64_t{y} + ysize > camy) {
    LogLastError(kFile, "SetChipResolution", "resolution parameters setting error");
    return KAVRIN_ERROR;
  }
  SetRoi(x, y, xsize, ysize);
  KeepLastRegion(x, y, xsize, ysize);
  onlyStartX = onlyStartY = 0;
  onlySizeX = xsize;
  onlySizeY = ysize;
  psize = xsize * ysize * cambits / 8;
  totalp = 1;
  return KAVRIN_SUCCESS;
}

// The bin factors are ignored. Restoring the last region undoes a focus strip, because
// SetFocusSetting does not call KeepLastRegion itself.
uint32_t KAVT::SetChipBinMode(void *handle, uint32_t, uint32_t) {
  SetRoi(lastx, lasty, lastxsize, lastysize);
  return SendParameters(handle);
}

uint32_t KAVT::BeginSingleExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN| KAVT.CPP | BeginSingleExposure");
  flagquit = 0;
  OutputDebugPrintf(4, "KAVRIN| KAVT.CPP | Call setParameters camgain %d", static_cast<int>(camgain));
  const uint32_t ret = SendParameters(handle);
  return ret == KAVRIN_SUCCESS ? KAVRIN_READ_DIRECTLY : ret;
}

uint32_t KAVT::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) {
  guidecam::GuidePulse(*this, handle, direction, duration);
  return KAVRIN_SUCCESS;
}

// The strip changes only what the host cuts out; SendParameters still sends the full camx x camy
// geometry.
uint32_t KAVT::SetFocusSetting(void *handle, uint32_t, uint32_t y) {
  kavareas::SetFocusStrip(*this, guidecam::FocusStripStart(y, kHeight), guidecam::kFocusRows, kWidth, kHeight);
  return SendParameters(handle);
}

uint32_t KAVT::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                              uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr || image == nullptr)
    return kavnoframe::NoSingleFrame(kFile, "no place for the frame", width, height, bits, channels);
  // The region is copied once, so the one that is checked is also the one that is cut and
  // delivered, even if the members change during a long read.
  const uint32_t rx = roixstart, ry = roiystart, rw = roixsize, rh = roiysize;
  *width = rw;
  *height = rh;
  *bits = cambits;
  *channels = camchannels;
  OutputDebugPrintf(4, "KAVRIN| KAVT.CPP | GetSingleFrame | w %d h %d bpp %d channels %d", rw, rh, cambits,
                    camchannels);
  const uint32_t bytes = framebytes;
  const uint64_t row = uint64_t{camx} + kRowExtra;
  if (bytes == 0) return CannotDeliverFrame(kFile, "GetSingleFrame", "the camera has no frame parameters");
  // The buffer must hold the whole transfer, and the transfer must hold all image rows: 1524 x
  // 1024 = 1,560,576 of 1,600,200 bytes. The rest is the extra rows, which are read but not used.
  if (!rawarray || !roiarray || bytes > rawarray_mem_len || row * camy > bytes)
    return CannotDeliverFrame(kFile, "GetSingleFrame", "the frame does not fit the buffers");
  if (uint64_t{rx} + rw > camx || uint64_t{ry} + rh > camy)
    return CannotDeliverFrame(kFile, "GetSingleFrame", "the region lies outside the frame");

  // Taken once so that the request and the read time-out are based on the same exposure.
  const uint16_t ms = ExposureMs();
  OutputDebugPrintf(4, "KAVRIN| KAVT.CPP | GetSingleFrame | vendRXD 0x12 (set exposure) %d", ms);
  uint8_t unused[2] = {};
  uint32_t ret = vendTXD_Ex(handle, kExposureRequest, ms, 0, unused, sizeof unused);
  if (ret != KAVRIN_SUCCESS) return ret;
  // The camera sends once it has exposed: the read waits that long and the read-out time-out.
  const auto timeout_ms = static_cast<uint32_t>(
      kavbase_detail::TruncClamp(static_cast<double>(timeOut) + ms, 1, INT32_MAX));
  std::atomic<uint32_t> pieces{0};
  if ((ret = readUSB2B(handle, rawarray.get(), bytes, 1, &pieces, timeout_ms)) != KAVRIN_SUCCESS) return ret;
  // The full stride is passed as the image width, so the 244 extra bytes of each row are stepped
  // over. The check above keeps rx + rw within camx, so they never reach the picture.
  if (KAVRINImageROI(rawarray.get(), static_cast<uint32_t>(row), camy, cambits, roiarray.get(), rx, ry, rw, rh) !=
      KAVRIN_SUCCESS)
    return CannotDeliverFrame(kFile, "GetSingleFrame", "the region could not be cut from the frame");
  std::memcpy(image, roiarray.get(), size_t{rw} * rh * cambits / 8);
  return KAVRIN_SUCCESS;
}
