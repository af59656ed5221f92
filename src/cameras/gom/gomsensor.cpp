#include "cameras/gom/gomsensor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "camera/kavbase_detail.h"
#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"

namespace kavgom {

namespace {

constexpr uint8_t kSensorRequest = 0xB8;
constexpr uint8_t kLongExposureRequest = 0xF0;
constexpr uint8_t kOutputBitsRequest = 0xD1;  // one byte: 0 for 8-bit, 1 for 12-bit output
constexpr uint32_t kLongExposureSecond = 4096;
constexpr uint32_t kLongExposureBase = 1024;  // the first word is the frame length less this

// Sensor registers.
constexpr uint16_t kWindowMode = 0x3007;
constexpr uint8_t kWindowModeValue = 0x40;
constexpr uint16_t kHighGain = 0x3009;
constexpr uint8_t kHighGainOn = 0x10;
constexpr uint16_t kOffset[] = {0x300A, 0x300B};       // bits 7-0, bit 8
constexpr uint16_t kGain[] = {0x3014, 0x3015};         // bits 7-0, bits 9-8
constexpr uint16_t kVmax[] = {0x3018, 0x3019, 0x301A};  // bits 7-0, 15-8, 19-16
constexpr uint16_t kHmax[] = {0x301B, 0x301C};         // bits 7-0, 15-8
constexpr uint16_t kShs[] = {0x3020, 0x3021, 0x3022};  // bits 7-0, 15-8, bit 16
// Window position and length, each low byte then high byte.
constexpr uint16_t kWindowVPos = 0x3038, kWindowVLen = 0x303A, kWindowHPos = 0x303C, kWindowHLen = 0x303E;

// Sensor gain in tenths for each gain step of the announced range 0 to 72.
constexpr std::array<uint16_t, kMaxGain + 1> kGainTable = [] {
  std::array<uint16_t, kMaxGain + 1> t{};
  for (size_t g = 0; g < t.size(); ++g) t[g] = static_cast<uint16_t>(10 * g);
  return t;
}();
// Above this sensor gain the high-gain bit is set.
constexpr uint16_t kHighGainFrom = 72;

// Readout windows. Live mode reads the window of the region, with one column and seven
// lines of the sensor's margin; single frames read the whole chip.
constexpr uint32_t kWindowColumnsMore = 1, kWindowLinesMore = 7;
constexpr uint32_t kFullWindowH = 1281, kFullWindowV = 967;
constexpr uint32_t kFullOutputX = 1284, kFullOutputY = 984;
constexpr uint32_t kVmaxMoreLines = 8;  // the shortest frame: the chip output and 8 lines

// The 20-bit frame length and the line length's own limit.
constexpr uint32_t kVmaxLimit = 0xFFFFF;
constexpr uint32_t kHmaxLimit = 0xFFFF;
constexpr int32_t kShsLimit = 0x1FFFF;

// Base line lengths and the shortest line length of a stretched long exposure, by depth.
struct LineTable {
  uint32_t cambits;
  uint32_t ref_usb3, ref_other;
  uint32_t min_usb3, min_other;
  const char *min_text;  // the log line names the USB3 value
};
constexpr LineTable kLines[] = {
    {8, 1045, 5370, 1125, 4900, "hmax_min = 0x465;"},
    {16, 4820, 12520, 2250, 9400, "hmax_min = 0x8ca;"},
};
const LineTable &LinesFor(uint32_t cambits) { return cambits == 16 ? kLines[1] : kLines[0]; }
constexpr double kTrafficStepUsb3 = 80, kTrafficStepOther = 800;

// The focus frame.


// A real number truncated into 32 bits without wrapping (NaN counts as 0).
uint32_t TruncU32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}
int32_t TruncI32(double v) { return kavbase_detail::TruncClamp(v); }

uint32_t RoundUp4(uint64_t v) { return static_cast<uint32_t>((v + 3) / 4 * 4); }

void WritePair(KAVGRIVBASE &cam, void *handle, uint16_t low_reg, uint32_t value) {
  WriteSensor(cam, handle, low_reg, value & 0xFF);
  WriteSensor(cam, handle, low_reg + 1, (value >> 8) & 0xFF);
}

}  // namespace

void Construct(KAVGRIVBASE &cam) {
  kavstartup::SetSensorDefaults(cam, kImageWidth, kImageHeight, kPixelUm, 1);
  cam.chipoutputbits = 8;
  cam.camgain = 30;
  cam.camoffset = 0;
  cam.camred2green = cam.camgreen = cam.camblue2green = 64;
  cam.specialdropbychip = 1;
}

uint32_t HmaxRef(bool superspeed, uint32_t cambits) {
  const LineTable &l = LinesFor(cambits);
  return superspeed ? l.ref_usb3 : l.ref_other;
}

uint32_t LineLength(uint32_t hmax_ref, bool superspeed, double traffic) {
  const double step = superspeed ? kTrafficStepUsb3 : kTrafficStepOther;
  // At least one count: the exposure is divided by it.
  return std::clamp<uint32_t>(TruncU32(hmax_ref + step * traffic), 1, kHmaxLimit);
}

Timing FrameTiming(double exposure_us, uint32_t hmax, uint32_t vmax_ref, int32_t margin, bool superspeed,
                   uint32_t cambits, const char *file) {
  Timing t;
  t.hmax = hmax;
  t.vmax = vmax_ref;
  const double lines = exposure_us / kPixelPeriodUs / hmax;
  t.shs = TruncI32(vmax_ref - lines - margin);
  if (t.shs >= 0 && t.shs <= kShsLimit) return t;

  // Longer than one frame: the frame is stretched to the exposure.
  t.long_exposure = true;
  t.shs = 0;
  t.vmax = TruncU32(lines);
  if (t.vmax < vmax_ref) {
    t.vmax = vmax_ref;
    t.shs = std::max(0, TruncI32(t.vmax - lines));
  }
  t.unlimited_vmax = t.vmax;
  if (t.vmax > kVmaxLimit) {
    // Beyond the 20-bit frame length the lines grow instead.
    t.limited = true;
    t.vmax = kVmaxLimit;
    t.shs = 0;
    t.hmax = TruncU32(exposure_us / kVmaxLimit / kPixelPeriodUs);
    const LineTable &l = LinesFor(cambits);
    const uint32_t shortest = superspeed ? l.min_usb3 : l.min_other;
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipExposeTime|%s", file, l.min_text);
    if (t.hmax < shortest) {
      t.hmax = shortest;
      t.shs = TruncI32(t.vmax - exposure_us / kPixelPeriodUs / t.hmax);
    }
    t.hmax = std::min(t.hmax, kHmaxLimit);
  }
  return t;
}

void WriteSensor(KAVGRIVBASE &cam, void *handle, uint16_t reg, uint8_t byte, uint16_t value_field) {
  cam.vendTXD_Ex(handle, kSensorRequest, value_field, reg, &byte, 1);
}

void SendLongExposure(KAVGRIVBASE &cam, void *handle, uint16_t value_field, uint16_t index, uint32_t vmax) {
  // The word is sent in 32 bits whatever the frame length.
  const uint32_t first = vmax - kLongExposureBase;
  uint8_t data[8];
  size_t n = 0;
  for (uint32_t word : {first, kLongExposureSecond}) {
    data[n++] = (word >> 8) & 0xFF;
    data[n++] = word & 0xFF;
    data[n++] = (word >> 24) & 0xFF;
    data[n++] = (word >> 16) & 0xFF;
  }
  cam.vendTXD_Ex(handle, kLongExposureRequest, value_field, index, data, sizeof data);
}

void SendTiming(KAVGRIVBASE &cam, void *handle, const Timing &t, uint16_t value_field) {
  const auto shs = static_cast<uint32_t>(t.shs);
  const uint8_t bytes[] = {
      static_cast<uint8_t>(t.vmax), static_cast<uint8_t>(t.vmax >> 8), static_cast<uint8_t>((t.vmax >> 16) & 0x0F),
      static_cast<uint8_t>(t.hmax), static_cast<uint8_t>(t.hmax >> 8),
      static_cast<uint8_t>(shs),    static_cast<uint8_t>(shs >> 8),    static_cast<uint8_t>((shs >> 16) & 0x01),
  };
  const uint16_t regs[] = {kVmax[0], kVmax[1], kVmax[2], kHmax[0], kHmax[1], kShs[0], kShs[1], kShs[2]};
  for (size_t i = 0; i < std::size(regs); ++i) WriteSensor(cam, handle, regs[i], bytes[i], value_field);
}

// Values beyond the announced ranges are taken at the nearest end: the gain indexes the
// table, and the offset register has 9 bits.
void SendGainOffset(KAVGRIVBASE &cam, void *handle) {
  const int32_t offset = kavbase_detail::TruncClamp(cam.camoffset, 0, kMaxOffset);
  WriteSensor(cam, handle, kOffset[0], offset & 0xFF);
  WriteSensor(cam, handle, kOffset[1], (offset >> 8) & 0x01);
  const uint16_t gain = kGainTable[kavbase_detail::TruncClamp(cam.camgain, 0, kMaxGain)];
  WriteSensor(cam, handle, kHighGain, gain > kHighGainFrom ? kHighGainOn : 0x00);
  WriteSensor(cam, handle, kGain[0], gain & 0xFF);
  WriteSensor(cam, handle, kGain[1], (gain >> 8) & 0x03);
}

uint32_t ApplyWindow(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t x, uint32_t y, uint32_t xsize,
                     uint32_t ysize, uint32_t &vmax_ref, uint32_t &hmax_ref, bool set_hmax_ref) {
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", file, x, y, xsize,
                    ysize);
  // The region is in binned pixels, the sensor reads unbinned ones: the window it reads is
  // what must fit (a binned region within the limits would read a window twice as large).
  const uint64_t xbin = cam.camxbin, ybin = cam.camybin;
  if ((uint64_t{x} + xsize) * xbin > kWindowLimitX || (uint64_t{y} + ysize) * ybin > kWindowLimitY) {
    constexpr const char *kOutside = "x + xsize > 1312 || y + ysize > 994";
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|%s", file, kOutside);
    LogLastError(file, "SetChipResolution", kOutside);
    return KAVRIN_ERROR;
  }
  const uint32_t X = RoundUp4(xbin * x), Y = RoundUp4(ybin * y);
  const uint32_t XS = RoundUp4(xbin * xsize), YS = RoundUp4(ybin * ysize);
  const bool live = cam.streammode == 1;
  const uint32_t mode = live ? 0 : 1;
  // The same region read the same way is already set. The binning and the stream mode
  // decide the window as much as the region does.
  if (x == cam.lastx && y == cam.lasty && xsize == cam.lastxsize && ysize == cam.lastysize &&
      cam.cambits == cam.lastcambits && cam.camxbin == cam.lastcamxbin && cam.camybin == cam.lastcamybin &&
      cam.resolutionmode == mode) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|the resolution seems like the last time", file);
    return KAVRIN_SUCCESS;
  }
  cam.lastcamxbin = cam.camxbin;
  cam.lastcamybin = cam.camybin;
  kavregion::RecordRegion(cam, x, y, xsize, ysize, XS, YS);  // within the limits: checked above

  uint32_t hpos = 0, hlen = kFullWindowH, vpos = 0, vlen = kFullWindowV;
  cam.resolutionmode = mode;
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|real resolution is %d x %d", file, XS, YS);
  cam.chipoutputx = cam.chipoutputy = 0;
  if (live) {
    hpos = X;
    hlen = XS + kWindowColumnsMore;
    vpos = Y;
    vlen = YS + kWindowLinesMore;
    cam.chipoutputsizex = XS + kExtraColumns;
    cam.chipoutputsizey = YS + kHeaderLines;
    cam.roixstart = 0;
    cam.roiystart = kHeaderLines;
  } else {
    cam.chipoutputsizex = kFullOutputX;
    cam.chipoutputsizey = kFullOutputY;
    cam.roixstart = static_cast<uint32_t>(xbin * x);
    cam.roiystart = static_cast<uint32_t>(ybin * y) + kHeaderLines;
  }
  vmax_ref = cam.chipoutputsizey + kVmaxMoreLines;
  if (set_hmax_ref) hmax_ref = HmaxRef(cam.is_superspeed == 1, cam.cambits);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|vmax_ref=%x hmax_ref=%x", file, vmax_ref, hmax_ref);

  WriteSensor(cam, handle, kWindowMode, kWindowModeValue);
  WritePair(cam, handle, kWindowVPos, vpos);
  WritePair(cam, handle, kWindowVLen, vlen);
  WritePair(cam, handle, kWindowHPos, hpos);
  WritePair(cam, handle, kWindowHLen, hlen);

  OutputDebugPrintf(4,
                    "KAVRIN|%s|SetChipResolution|chipoutputx=%d chipoutputy=%d chipoutputsizex=%d chipoutputsizey=%d",
                    file, cam.chipoutputx, cam.chipoutputy, cam.chipoutputsizex, cam.chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart=%d roiystart=%d roixsize=%d roiysize=%d", file,
                    cam.roixstart, cam.roiystart, cam.roixsize, cam.roiysize);
  // A region reaching into the margins is beyond the whole-chip output: the whole output
  // is delivered instead.
  kavregion::FitRegionToOutput(cam, file, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

uint32_t ApplyBits(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t bits) {
  cam.isdepthupdate = 1;
  uint8_t mode = kavregion::SetDepth(cam, bits, 12) ? 1 : 0;
  if (mode == 1)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|12bits mode", file);
  else if (bits == 8)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|8bits mode", file);
  if (cam.vendTXD_Ex(handle, kOutputBitsRequest, 0, 0, &mode, 1) != KAVRIN_SUCCESS)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|SetChipBitsMode", file);
  // The caller's current region: a stop forgets the last applied one (lastx ..), and that
  // would shrink the window to nothing.
  cam.SetChipResolution(handle, cam.curroixstart, cam.curroiystart, cam.curroixsize, cam.curroiysize);
  return cam.ReSetParams2cam(handle);
}

uint32_t MemoryLength(uint32_t base_length) {
  constexpr uint64_t kLargest = uint64_t{kLargestOutputX} * kLargestOutputY * 2 * 3;
  return static_cast<uint32_t>(std::max<uint64_t>(base_length, kLargest));
}

}  // namespace kavgom
