#include "cameras/gkar/kavgrivgkarm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/kavimage.h"
#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "usb3/kavgrivlivedepth.h"

namespace {

constexpr const char *kFile = "KAVGRIVGKARM.CPP";

// ---- Command blocks (request 0xD1, wValue 0, wIndex 0) ----
constexpr uint8_t kCommandRequest = 0xD1;
constexpr uint8_t kCmdStart = 0xA0;     // 2 bytes: A0 00
constexpr uint8_t kCmdExposure = 0xA3;  // 6 bytes: us as u32 in bytes 1-4
constexpr uint8_t kCmdGain = 0xA4;      // 6 bytes: the table pair in bytes 2 and 4
constexpr uint8_t kCmdBitMode = 0xA7;   // 2 bytes: 0 for 8-bit, 1 for 16-bit
constexpr uint8_t kCmdOffset = 0xA8;    // 6 bytes: u16 in bytes 1-2
constexpr uint16_t kShortCommand = 2, kLongCommand = 6;

// The shortest exposure the firmware takes, in us.
constexpr double kMinExposureUs = 50.0;

// The amplifier switch: FPGA register 36 (request 0xB9, value in wValue, no data).
constexpr uint8_t kFpgaWrite = 0xB9;
constexpr uint16_t kAmpSwitch = 36;

// The gain (its integer part) selects the pair the firmware takes.
struct GainPair {
  uint8_t first, second;
};
constexpr GainPair kGainTable[] = {
    {0, 8},  {1, 8},  {2, 8},  {3, 8},  {6, 8},  {7, 8},   {7, 10},  {7, 12},  {7, 14},
    {7, 17}, {7, 20}, {7, 24}, {7, 29}, {7, 34}, {7, 41},  {7, 50},  {7, 59},  {7, 71},
    {7, 86}, {7, 103}, {7, 123}, {7, 148}, {7, 177}, {7, 213}, {7, 255},
};
constexpr uint32_t kMaxGain = std::size(kGainTable) - 1;  // the announced range is 0..24

// Every query is traced, and a control it lacks once more; the colour query is not offered.
constexpr kavcontrols::Offer kOffer{
    .every = kavcontrols::kUsb3Cmos | kavcontrols::kCooler | kavcontrols::ControlSet{CONTROL_SPEED, CONTROL_AMPV},
    .first = "IsChipHasFunction begin"};

constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},  {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, kMaxGain, 1},   {CONTROL_OFFSET, 0, 870, 1},     {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 255, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5},  {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};

// What each depth sets: the depth delivered, the chip output depth until the reader set-up
// chooses its own, the depth the data really has, and the command's byte.
struct BitMode {
  uint32_t bits, cambits, chipoutputbits;
  double actualbits;
  uint8_t command;
  const char *log;
};
constexpr BitMode kBitModes[] = {
    {8, 8, 12, 8, 0, " 8bits mode"},
    {16, 16, 12, 12, 1, " 16bits mode"},
};

// The GPS header lines at the frame's start.
constexpr size_t kGpsLines = 11;

// The raw frame layout: one unit per pair of rows, 512 groups of 8 samples each; sample k of
// a group sits in column block k (256 columns wide).
constexpr uint32_t kUnits = KAVGRIVGKARM::kChipSize / 2;
constexpr uint32_t kGroups = 512, kPerGroup = 8, kBlockColumns = 256;
static_assert(kGroups * kPerGroup == 2 * KAVGRIVGKARM::kChipSize);
static_assert(kPerGroup * kBlockColumns == KAVGRIVGKARM::kChipSize);

template <class Sample>
void ReorderSamples(const uint8_t *src, uint8_t *dst, uint32_t row_shift) {
  constexpr uint32_t kMask = KAVGRIVGKARM::kChipSize - 1;
  constexpr size_t kRowBytes = size_t{KAVGRIVGKARM::kChipSize} * sizeof(Sample);
  for (uint32_t p = 0; p < kUnits; ++p) {
    const uint8_t *unit = src + 2 * kRowBytes * p;
    uint8_t *upper = dst + 2 * kRowBytes * p;  // row 2p: odd groups
    uint8_t *lower = upper + kRowBytes;        // row 2p + 1: even groups
    for (uint32_t g = 0; g < kGroups; ++g) {
      uint8_t *row = (g & 1) ? upper : lower;
      const uint8_t *group = unit + size_t{g} * kPerGroup * sizeof(Sample);
      for (uint32_t k = 0; k < kPerGroup; ++k) {
        const uint32_t column = (g / 2 + kBlockColumns * k + row_shift) & kMask;
        std::memcpy(row + size_t{column} * sizeof(Sample), group + k * sizeof(Sample), sizeof(Sample));
      }
    }
  }
}

constexpr kavscheme::Controls kControls{.ranges = kRanges};

// The family's row of the USB3 scheme: its log token and what a new camera starts with.
constexpr kavscheme::Row kGkarRow{
    .log = {kFile, kFile},
    .defaults = {.camtime = 20000.0, .cambits = 16, .usbtraffic = 0, .camgain = 1.0, .camoffset = 0.0, .chipoutputbits = 8},
    .controls = &kControls,
};

}  // namespace

KAVGRIVGKARM::KAVGRIVGKARM() : KAVGRIVCOOLBASE(kGkarRow) {
  SetOffer(kOffer, kFile);
  kavstartup::SetSensorDefaults(*this, kChipSize, kChipSize, 11.0, 0);
  ccdchipw = ccdchiph = 22.5;
  streammode = 1;  // the camera always streams
  // The camera always sends the whole chip. Set here, so that the reader set-up of an offset
  // or a stream start before the first region prepares for that frame, not for an empty
  // one, and a frame read before it delivers the whole chip.
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = chipoutputsizey = kChipSize;
  roixstart = roiystart = 0;
  roixsize = roiysize = kChipSize;
}

KAVGRIVGKARM::~KAVGRIVGKARM() = default;

uint32_t KAVGRIVGKARM::SendCommand(void *handle, uint8_t *block, uint16_t length) {
  return vendTXD(handle, kCommandRequest, block, length);
}

// ---------------------------------------------------------------------------
// Set-up and settings
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGKARM::InitChipRegs(void *handle) {
  readnum = 0;
  if (streammode == 1) usbspeed = 1;
  cambits = 8;
  Trace("InitChipRegs", "InitChipRegs streammode = %d", streammode);
  uint8_t block[kShortCommand] = {kCmdStart, 0};
  SendCommand(handle, block, kShortCommand);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGKARM::SetChipOffset(void *handle, double offset) {
  camoffset = offset;
  // Saturated to the field's 16 bits rather than wrapped into a small offset.
  const uint16_t o = !(offset > 0.0) ? 0 : offset >= 65535.0 ? 65535 : static_cast<uint16_t>(offset);
  Trace("SetChipOffset", "SetChipOffset %d", o);
  uint8_t block[kLongCommand] = {kCmdOffset, static_cast<uint8_t>(o >> 8), static_cast<uint8_t>(o), 0, 0, 0};
  SendCommand(handle, block, kLongCommand);
  UpdateParameters(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGKARM::SetChipExposeTime(void *handle, double exposure_us) {
  Trace("SetChipExposeTime", "SetChipExposeTime %f", exposure_us);
  camtime = exposure_us;
  if (!(camtime >= kMinExposureUs)) camtime = kMinExposureUs;
  // The field holds 32 bits without sign: the longest exposure of the range (3600 s) needs
  // all of them, and anything longer saturates rather than wraps.
  const uint32_t e = camtime >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(camtime);
  uint8_t block[kLongCommand] = {kCmdExposure,          static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16),
                                 static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e),       0};
  SendCommand(handle, block, kLongCommand);
  Trace("SetChipExposeTime",
        "SetChipExposeTime data[0]=%x,data[1]=%x,data[2]=%x,"
        "data[3]=%x,data[4]=%x",
        block[0], block[1], block[2], block[3], block[4]);
  Trace("SetChipExposeTime", "SetChipExposeTime exposure = %u", e);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGKARM::SetChipGain(void *handle, double gain) {
  camgain = gain;
  Trace("SetChipGain", "  SetChipGain   START   gain = %f", gain);
  // Clamped to the table (the announced range): no read past it for any caller value.
  const uint32_t index = !(gain > 0.0) ? 0 : gain >= kMaxGain ? kMaxGain : static_cast<uint32_t>(gain);
  const GainPair pair = kGainTable[index];
  uint8_t block[kLongCommand] = {kCmdGain, 0, pair.first, 0, pair.second, 0};
  SendCommand(handle, block, kLongCommand);
  Trace("SetChipGain", "  SetChipGain   END");
  return KAVRIN_SUCCESS;
}

// The region is cut from the whole chip on the host. It is checked by the chip area it
// covers unbinned (in 64 bits, so no request wraps past the test), so that a binned region
// is never larger than the frame it is cut from.
uint32_t KAVGRIVGKARM::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace("SetChipResolution", "SetChipResolution %d %d %d %d bin %dx%d", x, y,
        xsize, ysize, camxbin, camybin);
  const uint64_t right = (uint64_t{x} + xsize) * camxbin, bottom = (uint64_t{y} + ysize) * camybin;
  if (xsize == 0 || ysize == 0 || right > ccdimagew || bottom > ccdimageh) {
    Trace("SetChipResolution", "x + xsize > %d || y + ysize > %d", ccdimagew,
          ccdimageh);
    LogLastError(kFile, "SetChipResolution", "the region does not fit the sensor");
    return KAVRIN_ERROR;
  }
  // The binning decides the region as much as its numbers do.
  if (x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize && cambits == lastcambits &&
      camxbin == lastcamxbin && camybin == lastcamybin) {
    Trace("SetChipResolution", "the resolution seems like the last time");
    return KAVRIN_SUCCESS;
  }
  lastcambits = cambits;
  lastcamxbin = camxbin;
  lastcamybin = camybin;
  roixsize = camxbin * xsize;  // within the chip: checked above
  roiysize = camybin * ysize;
  camx = xsize;
  camy = ysize;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  totalp = readp = 1;
  onlyStartX = x;
  onlyStartY = y;
  onlySizeX = xsize;
  onlySizeY = ysize;
  isresolutionupdate = 1;
  Trace("SetChipResolution", "the real resolution is %dx%d", camx, camy);
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = chipoutputsizey = kChipSize;
  roixstart = camxbin * x;
  roiystart = camybin * y;
  Trace("SetChipResolution", "chipoutput %d %d %d %d roi %d %d %d %d", chipoutputx,
        chipoutputy, chipoutputsizex, chipoutputsizey, roixstart, roiystart, roixsize, roiysize);
  return KeepLastRegion(x, y, xsize, ysize);
}

uint32_t KAVGRIVGKARM::SetChipUSBTraffic(void *, double traffic) {
  if (streammode == 1) usbtraffic = traffic;
  Trace("SetChipUSBTraffic", "SetChipUSBTraffic %f streammode %d", traffic,
        streammode);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGKARM::SetChipBitsMode(void *handle, uint32_t bits) {
  const BitMode *mode = nullptr;
  for (const BitMode &m : kBitModes)
    if (m.bits == bits) mode = &m;
  uint8_t block[kShortCommand] = {kCmdBitMode, 0};
  if (mode != nullptr) {
    cambits = mode->cambits;
    chipoutputbits = mode->chipoutputbits;
    outputdataactualbits = mode->actualbits;
    block[1] = mode->command;
    Trace("SetChipBitsMode", "%s", mode->log);
  } else {
    cambits = 8;
    outputdataactualbits = 8;
  }
  Trace("SetChipBitsMode", "buf=%d,buf[1]=%d", block[0], block[1]);
  const uint32_t ret = SendCommand(handle, block, kShortCommand);
  if (ret != KAVRIN_SUCCESS) Trace("SetChipBitsMode", " SetChipBitsMode");
  // A single-frame stream keeps running between exposures and nothing else prepares its
  // reader again: without this it would wait for ever for frames of the old depth.
  if (streammode != 1 && liverunning == 1) StartReader(handle, kFile, "SetChipBitsMode");
  return ret;
}

void KAVGRIVGKARM::UpdateParameters(void *handle) {
  // The depth remembered is the one before this set-up changes it: a change of depth is
  // followed by one more set-up at the next call, which changes nothing.
  if (!LiveOutputChanged()) return;
  kavgrivlive::SetOutputDepth(*this, handle, scheme.log.file, 14);
  StartReader(handle, kFile, "UpdateParameters");  // does nothing more when the reader runs
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

void KAVGRIVGKARM::Reorder(const uint8_t *src, uint8_t *dst, uint32_t sample_bytes) {
  if (sample_bytes == 2) {
    ReorderSamples<uint16_t>(src, dst, kChipSize / 4);
  } else {
    ReorderSamples<uint8_t>(src, dst, kChipSize / 2);
  }
}

uint32_t KAVGRIVGKARM::ReadFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                 uint32_t *channels, uint8_t *image, bool live) {
  const char *op = live ? "GetLiveFrame" : "GetSingleFrame";
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  if (!live) Trace("GetSingleFrame", "2stream=%d", streammode);
  if (!RegionInWindow()) {
    if (live) return KAVRIN_ERROR;
    Trace("GetSingleFrame", "roi %d %d %d %d outside %d x %d", roixstart,
          roiystart, roixsize, roiysize, chipoutputsizex, chipoutputsizey);
    return CannotDeliverFrame(kFile, op, "the region lies outside the chip output");
  }
  camchannels = debayeronoff ? 3 : 1;
  DeliveredSize(*width, *height);
  *bits = cambits;
  *channels = camchannels;
  const bool changed = isexposureupdate || isgainupdate || iscolorgainupdate || isoffsetupdate || isdepthupdate ||
                       isspeedupdate || isresolutionupdate || isusbtrafficupdate;
  badframenum = changed ? specialdropbychip : 0;
  if (!live && liverunning == 1) UpdateParameters(handle);

  if (const uint32_t refused = CheckFrameBuffers(kFile, op, RawBufferBytes(), cambits, image);
      refused != KAVRIN_SUCCESS)
    return live ? KAVRIN_ERROR : refused;
  const int32_t got = TakeQueuedFrame(handle);
  auto done = [&](uint32_t ret) {
    if (live)
      Trace("GetLiveFrame",
            "  GetLiveFrame | ret = %d pW = %d pH = %d pBpp = %d "
            "pChannels = %d",
            static_cast<int>(ret), *width, *height, *bits, *channels);
    return ret;
  };
  if (!IsWholeFrame(got)) {
    if (!live || camtime >= kNoWaitExposureUs) QSleep(1);
    return done(KAVRIN_ERROR);
  }
  if (live) {
    ++readnum;
    if (readnum <= badframenum) {
      Trace("GetLiveFrame", " KAVGRIVBASE.CPP DROPFRAME : SKIP one frame");
      return done(static_cast<uint32_t>(got));  // not 0: the caller sees no frame
    }
    readnum = 0;
  }

  // Back into image order, by the samples the frame really holds. roiarray, as long as
  // rawarray and not used before the cut, holds the camera's order meanwhile.
  uint8_t *raw = rawarray.get();
  const uint32_t sample_bytes = RawBits() / 8;
  if (chipoutputsizex == kChipSize && chipoutputsizey == kChipSize && (sample_bytes == 1 || sample_bytes == 2)) {
    std::memcpy(roiarray.get(), raw, static_cast<size_t>(RawFrameBytes()));
    Reorder(roiarray.get(), raw, sample_bytes);
  }

  const size_t gps_window = size_t{chipoutputsizex} * kGpsLines;
  size_t gps_copied = 0;
  if (live && gpson == 1) {
    Trace("GetLiveFrame", "copy gps info to gpsarray");
    gps_copied = SaveGpsWindow(gps_window);
  }
  SwapRawOrder(kFile);
  // Wider samples delivered at 8 bits keep their high byte (in both modes: the cut below
  // reads 8-bit samples).
  if (cambits == 8 && RawBits() == 16) ImgProcess_RAW16_TO_RAW8(raw, chipoutputsizex, chipoutputsizey);
  DeliverRegion(image, {kFile, false, false, uint64_t{roixsize} * roiysize * cambits / 8 * camchannels});
  if (live && gpson == 1) {
    Trace("GetLiveFrame", "copy gps info to ImgData");
    RestoreGpsWindow(image, gps_copied, gps_window, {kFile, false, false, false, camtime});
  }
  return done(KAVRIN_SUCCESS);
}

uint32_t KAVGRIVGKARM::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                    uint32_t *channels, uint8_t *image) {
  return ReadFrame(handle, width, height, bits, channels, image, true);
}

uint32_t KAVGRIVGKARM::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                      uint32_t *channels, uint8_t *image) {
  return ReadFrame(handle, width, height, bits, channels, image, false);
}

uint32_t KAVGRIVGKARM::SetAMPV(void *handle, double value) {
  camampv = value;
  Trace("SetAMPV", "SetAMPV %f", value);
  const uint16_t on = value != 0.0 && value != 1.0 ? 1 : 0;
  uint8_t none = 0;
  VendRequestWrite(handle, kFpgaWrite, on, kAmpSwitch, 0, &none);
  return KAVRIN_SUCCESS;
}
