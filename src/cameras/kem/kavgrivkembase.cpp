// KAVGRIVKEMBASE: the KEM sensor's registers, the delta, timing, region and the capture paths.
#include "cameras/kem/kavgrivkembase.h"

#include "cameras/kem/kavkem_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "camera/kavbase_detail.h"
#include "camera/kavcontrols.h"
#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "usb3/kavgrivfpga.h"

namespace fpga = kavgrivfpga;

namespace {

constexpr const char *kFile = "KAVGRIVKEMBASE.CPP";
constexpr const char *kErrorFile = "kavgrivkembase.cpp";

// ---- Registers ----
constexpr uint16_t kSensorStandby = 0;     // 1 then 0: restart; 0x10 holds a long exposure
constexpr uint16_t kSensorHold = 0x10;
// The gain code has up to 11 bits: its low byte goes to register 9 and bits 8 to 10 to register
// 10, while register 17 is set to 0 with each gain change.
constexpr uint16_t kSensorGainLow = 9, kSensorGainHigh = 10, kSensorGainZero = 17;
constexpr uint16_t kSensorShr = 11, kSensorSvr = 13, kSensorSpl = 15;  // low byte, the high one next
constexpr uint16_t kSensorOffset = 69;
constexpr uint16_t kSensorCropStart = 111, kSensorCropMargin = 113;
constexpr uint16_t kFpgaPixelPeriod = 11;  // 1: 0.02 us, 2: 0.04 us
constexpr uint16_t kFpgaLockFirst = 37, kFpgaLockSecond = 38, kFpgaPatchFrame = 40;
constexpr uint16_t kFpgaDDRFullSize[] = {31, 32, 33};  // bits 23-16, 15-8, 7-0

// The chip output's format registers (sensor 4 to 7) and FPGA 2, by output depth.
struct OutputFormat {
  uint32_t bits;
  uint16_t fpga_width;
  uint8_t sensor[4];
};
// UpdateParameters picks a row by position, not by the bits field: row 0 for an output depth of 8,
// row 1 for any other. The order of the rows therefore matters.
constexpr OutputFormat kOutputFormats[] = {{8, 0, {0, 1, 0x20, 0x50}}, {12, 1, {0, 3, 0x30, 0x50}}};
constexpr uint16_t kSensorFormatFirst = 4;

// Sensor gain code by gain index.
constexpr std::array<uint16_t, 55> kGainTable = {
    1,    222,  263,  343,  894,  1019, 1130, 1230, 1318, 1397, 1468, 1530, 1586, 1636,
    1680, 1720, 1755, 1786, 1814, 1839, 1861, 1881, 1899, 1915, 1929, 1941, 1952, 1962,
    1979, 1986, 1992, 1998, 2003, 2007, 2011, 2015, 2018, 2023, 2025, 2027, 2029, 2031,
    2032, 2033, 2034, 2035, 2036, 2037, 2038, 2039, 2040, 2041, 2042, 2043, 2044};
using kavkem::kMaxGain, kavkem::kMaxOffset;
// GainCode clamps its index to kMaxGain, so this equality keeps the index inside the table: 55
// entries, indices 0 to 54.
static_assert(kMaxGain == kGainTable.size() - 1, "the gain range is the gain table's");

// ---- Timing ----
constexpr double kPll8 = 0.02, kPll12 = 0.04;
// Line length of a single frame in pixel periods: 922 counts last 18.44 us at the 0.02 us period
// and 36.88 us at 0.04 us.
constexpr uint32_t kHmaxRef = 922;
constexpr uint32_t kVmaxRefSingle = 3960;
constexpr uint32_t kLiveRowsExtra = 36;  // live frame length: region rows + this
constexpr int32_t kShrMin = 5;
constexpr double kAmpvFromUs = 1000000.0;
constexpr uint32_t kAmpvFromLines = 8000;
// The window applies only when the frame has more than 8000 lines, so its end, at least 8001 - 200
// = 7801, always lies after its start at 7000.
constexpr uint32_t kAmpvStart = 7000, kAmpvEndBeforeFrameEnd = 200, kAmpvEndReset = 10;
constexpr uint32_t kPatchVPosition = 8000;
constexpr uint32_t kDDRUnitBytes = 2048;
// Live line length on a USB2 link before the traffic (reset only): 8-bit and 16-bit.
constexpr uint32_t kHmaxRefUsb2[2] = {6766, 4922};

// The live line length by link, depth and DDR: [columns / 7.8 when `per_width`] + fixed +
// 80 x (traffic + traffic_extra).
enum class Ddr : uint8_t { Any, Off, On };
struct LineLength {
  bool usb3;
  uint32_t bits;
  Ddr ddr;
  bool per_width;
  double fixed;
  double traffic_extra;
};
constexpr double kColumnsPerCount = 7.8, kPerTraffic = 80;
// The rows cover each combination of link, depth and DDR state exactly once, so the search in
// SetChipExposeTime always finds a line length. A 16-bit USB3 line at a traffic of 30 takes 922 +
// 80 x 30 = 3322 counts, whatever the width. A new row must not overlap an earlier one, since the
// first match wins.
constexpr LineLength kLiveLines[] = {
    {true, 8, Ddr::Off, true, 0, 0},           {true, 8, Ddr::On, true, 0, 3},
    {true, 16, Ddr::Any, false, 922, 0},       {false, 8, Ddr::Any, true, 5722 + 960, 0},
    {false, 16, Ddr::Off, true, 22888 + 960, 0}, {false, 16, Ddr::On, true, 8583, 0},
};

// ---- Region ----
constexpr uint32_t kLiveWindowRows = 3692;  // the margin centres the region in these rows
constexpr uint32_t kCropLimit = 3724;       // start + margin at most

// ---- Exposure start and read-out ----
constexpr uint32_t kStartPatchVPosition = 0xFFFFFFFF;
constexpr uint32_t kStartDDRFullSize = 60000;
constexpr uint16_t kStartLockFrames = 2;
constexpr uint32_t kFirstFrameSettleMs = 200, kClearSettleMs = 10, kDiscardPollMs = 2;
constexpr uint32_t kFirstFrameDiscardCount = 20999;  // the first frame's data in the memory
constexpr uint32_t kLiveRestartMs = 10;
constexpr uint32_t kCancelSettleMs = 1000;

// ---- Hold thread ----
constexpr uint32_t kHoldDelayMs = 100;
// The thread has already spent kHoldDelayMs when it works out its wait, so these 100 ms are added
// to the 2500 ms the sensor needs to be released before the exposure ends.
constexpr double kHoldReleaseBeforeEndMs = 2500 + 100;
constexpr uint32_t kHoldPollMs = 5;
constexpr uint64_t kHoldStopSliceUs = 5000;  // real time between looks at the clock while a stop waits

// Drops the fraction and raises a negative value to 0 before the cast, since casting a negative
// double to an unsigned type is undefined.
uint32_t U32(double v) { return static_cast<uint32_t>(kavbase_detail::TruncClamp(v, 0)); }

}  // namespace

KAVGRIVKEMBASE::KAVGRIVKEMBASE() : KAVGRIVKEMBASE(kavkem::kRow) {}

// The default constructor comes through here too, with kavkem::kRow, so the set-up below is the
// same for any scheme row.
KAVGRIVKEMBASE::KAVGRIVKEMBASE(const kavscheme::Row &row) : KAVGRIVCOOLBASE(row) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|KAVGRIVKEMBASE|KAVGRIVKEMBASE");
  kavstartup::SetChipFromPixels(*this, kImageWidth, kImageHeight, 2.4);
  intreadlength = 64;
  resolutionmode = 0;
  onlyStartX = onlyStartY = 0;
  onlySizeX = kImageWidth;
  onlySizeY = kImageHeight;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  specialdropbychip = 1;
  outputdataactualbits = 8.0;
  outputdataalignment = 1.0;
  // This comes last because it derives ddrfullsize and the live frame length from ccdimagew and
  // ccdimageh, which must hold the chip's size by then.
  ResetParameters();
}

KAVGRIVKEMBASE::~KAVGRIVKEMBASE() {
  // The hold thread uses this object: it ends (within one poll) before the object goes.
  flagquit = 1;
  // The flag is set before the wake, so a hold thread woken from its wait finds flagquit set,
  // releases the sensor and ends.
  holdstop_.wake();
  if (exposurethread.joinable()) exposurethread.join();
}

// Sets the defaults and gives nearly every last-sent value something its setting cannot equal, so
// the next UpdateParameters sends the settings in full. A new setting with a last-sent partner
// needs the same treatment here, or its first value may never reach the camera.
void KAVGRIVKEMBASE::ResetParameters() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|ResetParameters| START");
  lastddrfullsize = 0xFFFFFFFF;
  // The frame size in units of 2048 bytes at 4 bytes a pixel, rounded down: a 4000 x 3000 image
  // would give 48000000 / 2048 = 23437. The product is taken in 64 bits so that a large sensor
  // cannot overflow it.
  ddrfullsize = static_cast<uint32_t>(uint64_t{ccdimagew} * ccdimageh * 4 / kDDRUnitBytes);
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0xFFFFFFFF;
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kOutputWidth;
  chipoutputsizey = kSingleOutputRows;
  chipoutputbits = 8;
  lastpatchvposition = 0xFFFFFFFF;
  patchvposition = kPatchVPosition;
  hmax_ref = kHmaxRef;
  if (streammode == 1) {
    vmax_ref = ccdimageh + kLiveRowsExtra;
    if (is_superspeed != 1) hmax_ref = kHmaxRefUsb2[cambits == 8 ? 0 : 1];
  }
  lastvmax = lasthmax = 0xFFFFFFFF;
  lastshr = lastspl = -1;
  // Unlike its neighbours this starts equal to its setting: SetChipExposeTime keeps svr at 0, so
  // the delta has nothing to send while it stays there.
  lastsvr = 0;
  shr = 1;
  spl = 0;
  lastmode = 0xFF;
  singleframemode = 0;
  liverunning = 0;
  specialdropbychip = 1;
  oldpllratio = 0;
  // The period must agree with the output depth of 8 set above; SetChipBitsMode keeps the two in
  // step afterwards.
  pllratio = kPll8;
  cropvstart = cropvmargin = 0;
  lastcropvstart = lastcropvmargin = 0xFFFF;
  lastddr = 0xFF;
  camddr = 1;
  camred2green = camgreen = camblue2green = 64;
  lastgain = 4294967295.0;
  camgain = 30;
  lastoffset = 0xFFFFFFFF;
  camoffset = 0;
  usbtraffic = 30;
  lastampvon = 0xFF;
  ampvon = 0;
  // Before the first exposure the frame length is the single frame's reference: the window
  // end is defined, and the control that would use it is off.
  ampvend = vmax - kAmpvEndReset;
  lastampvend = 0;
  ampvstart = kAmpvStart;
  lastampvstart = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|ResetParameters| END");
}

// ---------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------

uint32_t KAVGRIVKEMBASE::WriteCMOS(void *handle, uint16_t reg, uint16_t value) {
  // Callers see two results only: any failure code of the sensor write becomes KAVRIN_ERROR.
  return WriteSensor(handle, reg, value) == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// A direct write for the caller, accepted for FPGA index 0 only. The last-sent values do not learn
// of it, so a register that the delta also serves keeps this value until its own setting changes.
uint32_t KAVGRIVKEMBASE::SetWriteFPGA(void *handle, uint8_t fpga_index, uint8_t reg, uint8_t value) {
  if (fpga_index != 0) return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetWriteFPGA %d %d", reg, value);
  return WriteRawFPGA(handle, 0, reg, value);
}

uint32_t KAVGRIVKEMBASE::SetWriteCMOS(void *handle, uint8_t, uint16_t reg, uint16_t value) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetWriteCMOS %d %d", reg, value);
  return WriteCMOS(handle, reg, value);
}

// The value is truncated, so 0.9 switches the DDR off. The register is written at once, but
// lastddr stays as it was, so a changed value is sent again by the next UpdateParameters.
uint32_t KAVGRIVKEMBASE::SetDDR(void *handle, double on) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetDDR | START | %f", on);
  camddr = static_cast<uint16_t>(kavbase_detail::TruncClamp(on, 0, 0xFFFF));
  WriteFPGA(handle, fpga::kDDREnable, camddr);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Initialisation and setters
// ---------------------------------------------------------------------------

uint32_t KAVGRIVKEMBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|InitChipRegs|InitChipRegs");
  readnum = 0;
  // Live mode starts at 8 bits and single-frame mode at 16. The depth is set before RunSetUp, and
  // a failed set-up returns before the sensor is restarted.
  cambits = streammode == 1 ? 8 : 16;
  if (const uint32_t ret = RunSetUp(handle, "InitChipRegs"); ret != KAVRIN_SUCCESS) return ret;
  WriteCMOS(handle, kSensorStandby, 1);
  QSleep(1);
  WriteCMOS(handle, kSensorStandby, 0);
  return KAVRIN_SUCCESS;
}

uint16_t KAVGRIVKEMBASE::GainCode(double gain) {
  // Truncated and clamped to the table: no gain reads past its end.
  return kGainTable[static_cast<size_t>(kavbase_detail::TruncClamp(gain, 0, static_cast<int32_t>(kMaxGain)))];
}

// Traffic lengthens the live line only, by 80 counts a step. The timing is recomputed here from
// the kept exposure, but the registers change with the next UpdateParameters.
uint32_t KAVGRIVKEMBASE::SetChipUSBTraffic(void *handle, double traffic) {
  usbtraffic = traffic;
  SetChipExposeTime(handle, camtime);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipUSBTraffic |  traffic = %f", traffic);
  return KAVRIN_SUCCESS;
}

// SetDepth comes first because the pixel period follows from the chipoutputbits it leaves;
// UpdateParameters then sends period and format together.
uint32_t KAVGRIVKEMBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipBitsMode|SetChipBitsMode");
  if (kavregion::SetDepth(*this, bits, 12)) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipBitsMode|16bits mode");
  } else if (bits == 8) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipBitsMode|8bits mode");
  }
  outputdataalignment = 1.0;
  pllratio = chipoutputbits == 8 ? kPll8 : kPll12;
  UpdateParameters(handle);
  return KAVRIN_SUCCESS;
}

// Any mode but 1 means single frames. Nothing is sent or recomputed here: InitChipRegs,
// ResetParameters and SetChipResolution read the mode later, so it has to be chosen before them.
uint32_t KAVGRIVKEMBASE::SetStreamMode(void *, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetStreamMode|KAVGRIVKEMBASE SetStreamMode %d", mode);
  streammode = mode == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVKEMBASE::SetChipExposeTime(void *, double exposure_us) {
  // This method only computes hmax, vmax, shr and the glow window; UpdateParameters sends them.
  // The requested time is kept as given, since a change of region or traffic calls this again with
  // camtime.
  camtime = exposure_us;
  // A NaN or negative exposure counts as 0, which puts shr at the full frame length, the shortest
  // exposure this scheme can ask for.
  const double t = std::isnan(exposure_us) ? 0.0 : std::max(exposure_us, 0.0);
  if (streammode != 1) {
    hmax = hmax_ref;
  } else {
    const bool usb3 = is_superspeed == 1;
    // Any depth other than 8 is looked up as 16, the only other depth in kLiveLines.
    const uint32_t bits = cambits == 8 ? 8 : 16;
    const double width = static_cast<double>(chipoutputsizex) + kFirstColumn;
    for (const LineLength &l : kLiveLines) {
      if (l.usb3 != usb3 || l.bits != bits) continue;
      if (l.ddr == Ddr::Off && camddr != 0) continue;
      if (l.ddr == Ddr::On && camddr == 0) continue;
      const double line = (l.per_width ? width / kColumnsPerCount : 0) + l.fixed + kPerTraffic * (usbtraffic + l.traffic_extra);
      hmax = std::max<uint32_t>(U32(line), 1);  // a line of no length would divide by 0 below
      break;
    }
  }
  vmax = vmax_ref;
  svr = spl = 0;
  const double line_us = hmax * pllratio;
  // The exposure runs from line shr to the end of the frame, so one that fits the reference frame
  // only moves shr. With 3960 lines of 18.44 us the limit is 3955 x 18.44 = 72930 us; 10 ms is 542
  // whole lines, hence shr = 3960 - 542 = 3418.
  if ((static_cast<double>(vmax_ref) - kShrMin) * line_us >= t) {
    shr = std::max(kavbase_detail::TruncClamp(static_cast<double>(vmax) - std::trunc(t / line_us)), kShrMin);
  } else {
    // A longer exposure stretches the frame instead and leaves shr at its minimum of 5. One second
    // at 18.44 us a line is 54229.9 lines, so vmax becomes 54234.
    vmax = U32(t / line_us + kShrMin);
    shr = kShrMin;
  }
  if (t >= kAmpvFromUs && vmax > kAmpvFromLines) {
    ampvend = vmax - kAmpvEndBeforeFrameEnd;
    ampvstart = kAmpvStart;
    // The values 0 and 1 of camampv both switch the window on for a long exposure; any other value
    // keeps it off.
    ampvon = (camampv == 0 || camampv == 1) ? 1 : 0;
  } else {
    ampvon = 0;
  }
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVKEMBASE.CPP | SetChipExposeTime | hmax = %d", hmax);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

uint32_t KAVGRIVKEMBASE::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipResolution|START  x = %d y = %d xsize = %d ysize = %d", x, y,
                    xsize, ysize);
  // The request comes in binned pixels, while the sensor and the region in the raw frame need
  // unbinned ones, so both forms are kept: last..., curroi... and camx, camy as requested, roi...
  // unbinned.
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  // The check comes before any member changes, so a refused region leaves the former one in force.
  if (!FitsImage(w)) {
    LogLastError(kErrorFile, "SetChipResolution", "the region lies outside the sensor");
    return KAVRIN_ERROR;
  }
  curroixstart = lastx = x;
  curroiystart = lasty = y;
  curroixsize = lastxsize = xsize;
  curroiysize = lastysize = ysize;
  lastcambits = cambits;
  roixsize = static_cast<uint32_t>(w.xsize);
  roiysize = static_cast<uint32_t>(w.ysize);
  camx = xsize;
  camy = ysize;
  totalp = readp = 1;
  psize = static_cast<uint32_t>(uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipResolution|the real resolution is %dx%d", camx, camy);

  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kOutputWidth;
  // The sensor output keeps its full width in both modes. Columns are selected by the region's
  // place in the raw frame, counted from kFirstColumn.
  roixstart = static_cast<uint32_t>(w.x) + kFirstColumn;
  if (streammode == 1) {
    // The region's rows centred in the sensor's window (roiysize is at most the image's
    // height, so the margin never goes below 0).
    cropvstart = static_cast<uint16_t>(w.y);
    // For 1000 rows the margin is (3692 - 1000) / 2 = 1346. The std::min keeps the unsigned
    // subtraction from wrapping.
    cropvmargin = static_cast<uint16_t>((kLiveWindowRows - std::min(roiysize, kLiveWindowRows)) / 2);
    // With that margin of 1346, a start at row 2500 would add up to 3846, so the start is pulled
    // back to 3724 - 1346 = 2378.
    if (uint32_t{cropvstart} + cropvmargin > kCropLimit) cropvstart = static_cast<uint16_t>(kCropLimit - cropvmargin);
    // In live mode the sensor itself crops the rows, so the frame is only as tall as the region
    // plus the leading rows. A smaller region thus shortens vmax_ref and allows a faster stream.
    chipoutputsizey = roiysize + kFirstRow;
    roiystart = kFirstRow;
    vmax_ref = roiysize + kLiveRowsExtra;
  } else {
    // A single frame is sent with all its rows, and the region's rows are selected from it by
    // roiystart; the crop registers go back to 0.
    cropvstart = cropvmargin = 0;
    chipoutputsizey = kSingleOutputRows;
    roiystart = static_cast<uint32_t>(w.y) + kFirstRow;
    vmax_ref = kVmaxRefSingle;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipResolution| SetChipResolution : chipoutputsizex,y %d %d",
                    chipoutputsizex, chipoutputsizey);
  // vmax_ref has just changed, so frame length and shr must be derived anew from the kept
  // exposure. No register is written, hence the null handle.
  SetChipExposeTime(nullptr, camtime);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipResolution|vmax_ref=%x hmax_ref=%x", vmax_ref, hmax_ref);
  // A region that would run past the raw frame falls back to the full width, and below to the full
  // height, so that no copy reads beyond the output. The sums are taken in 64 bits so that they
  // cannot wrap.
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipResolution|roixstart %d + roixsize %d > chipoutputsizex %d",
                      roixstart, roixsize, chipoutputsizex);
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  if (uint64_t{roiystart} + roiysize > chipoutputsizey) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipResolution|roiystart %d + roiysize %d > chipoutputsizey %d",
                      roiystart, roiysize, chipoutputsizey);
    roiystart = 0;
    roiysize = chipoutputsizey;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|SetChipResolution| ret = %d", 0);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The delta
// ---------------------------------------------------------------------------

void KAVGRIVKEMBASE::UpdateParameters(void *handle) {
  // Each step of this method compares a setting with the value last sent and writes only a
  // difference. Setters may therefore change members freely and call this once; whoever writes a
  // register directly must keep the last-sent value in mind.
  if (camddr != lastddr) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|UpdateParameters | Update DDR %d", camddr);
    lastddr = static_cast<uint8_t>(camddr);
    WriteFPGA(handle, fpga::kDDREnable, camddr);
  }
  // Comparing doubles exactly works because pllratio is only ever assigned one of the two
  // constants here.
  if (pllratio != oldpllratio) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|UpdateParameters | Update pllratio %f", pllratio);
    oldpllratio = pllratio;
    WriteFPGA(handle, kFpgaPixelPeriod, pllratio == kPll8 ? 1 : 2);
  }
  // This test must stay ahead of send_length, which overwrites lastvmax. With patchvposition at
  // 8000, a frame of 3960 lines writes 4 to the second lock register and one of 54234 lines writes
  // 3.
  if (singleframemode != lastmode || vmax != lastvmax) {
    lastmode = singleframemode;
    WriteFPGA(handle, kFpgaLockFirst, 0);
    WriteFPGA(handle, kFpgaLockSecond, vmax > patchvposition ? 3 : 4);
    WriteFPGA(handle, fpga::kFrameLock, singleframemode);
    WriteFPGA(handle, kFpgaPatchFrame, 2);
  }
  // A shorter frame or line is sent with the FPGA idle, and marks the exposure changed.
  auto send_length = [&](uint32_t want, uint32_t &last, const char *line, void (KAVGRIVBASE::*set)(void *, uint32_t)) {
    if (want == last) return;
    OutputDebugPrintf(4, line, want);
    const bool shorter = last > want;
    // After ResetParameters the last value is 0xFFFFFFFF, so the first send also counts as shorter
    // and takes this path.
    if (shorter) {
      isexposureupdate = 1;
      WriteFPGA(handle, fpga::kIdle, 0);
    }
    (this->*set)(handle, want);
    if (shorter) WriteFPGA(handle, fpga::kIdle, 1);
    last = want;
  };
  send_length(vmax, lastvmax, "KAVRIN|KAVGRIVKEMBASE.CPP|UpdateParameters | Update vmax %d", &KAVGRIVBASE::SetVMAX);
  send_length(hmax, lasthmax, "KAVRIN|KAVGRIVKEMBASE.CPP|UpdateParameters | Update hmax %d", &KAVGRIVBASE::SetHMAX);
  if (ddrfullsize != lastddrfullsize) {
    lastddrfullsize = ddrfullsize;
    // The highest byte goes first: 23437 is 0x005B8D and is sent as 0x00, 0x5B, 0x8D. Bits above
    // 23 are not sent.
    for (int i = 0; i < 3; ++i) WriteFPGA(handle, kFpgaDDRFullSize[i], (ddrfullsize >> (8 * (2 - i))) & 0xFF);
  }
  SendChangedPatchAndGlow(handle, {patchvposition, lastpatchvposition, ampvstart, lastampvstart, ampvend, lastampvend,
                                   ampvon, lastampvon});
  // Sensor words are spread over two registers, the low byte at reg and the high byte at reg + 1,
  // each written as its own value.
  auto send_word = [&](uint16_t reg, uint32_t value) {
    WriteCMOS(handle, reg, static_cast<uint16_t>(value & 0xFF));
    WriteCMOS(handle, static_cast<uint16_t>(reg + 1), static_cast<uint16_t>((value >> 8) & 0xFF));
  };
  if (cropvstart != lastcropvstart) {
    lastcropvstart = cropvstart;
    send_word(kSensorCropStart, cropvstart);
    // This follows the frame-lock write above, so a changed crop leaves the lock at 0 even for a
    // single frame; StartExposure calls EnableLock after the delta.
    WriteFPGA(handle, fpga::kFrameLock, 0);
  }
  if (cropvmargin != lastcropvmargin) {
    lastcropvmargin = cropvmargin;
    send_word(kSensorCropMargin, cropvmargin);
    WriteFPGA(handle, fpga::kFrameLock, 0);
  }
  if (camgain != lastgain) {
    lastgain = camgain;
    // A gain of 30 gives code 1992, or 0x7C8: 0xC8 goes to the low register and 7 to the high one.
    const uint16_t code = GainCode(camgain);
    WriteCMOS(handle, kSensorGainLow, code & 0xFF);
    WriteCMOS(handle, kSensorGainHigh, (code & 0x700) >> 8);
    WriteCMOS(handle, kSensorGainZero, 0);
  }
  // The comparison uses the truncated offset, so a change in the fraction alone sends nothing.
  // Only the low byte is written: the offset has to stay within 0 to 255.
  if (U32(camoffset) != lastoffset) {
    lastoffset = U32(camoffset);
    WriteCMOS(handle, kSensorOffset, static_cast<uint16_t>(lastoffset & 0xFF));
  }
  struct Line {
    int32_t want;
    // A reference, so that the loop below updates the member itself through its copy of the Line.
    int32_t &last;
    uint16_t reg;
    const char *text;
  };
  for (Line l : {Line{shr, lastshr, kSensorShr, "KAVRIN|KAVGRIVKEMBASE.CPP|UpdateParameters | Update shr %d"},
                 Line{svr, lastsvr, kSensorSvr, "KAVRIN|KAVGRIVKEMBASE.CPP|UpdateParameters | Update svr %d"},
                 Line{spl, lastspl, kSensorSpl, "KAVRIN|KAVGRIVKEMBASE.CPP|UpdateParameters | Update spl %d"}}) {
    if (l.want == l.last) continue;
    OutputDebugPrintf(4, l.text, l.want);
    l.last = l.want;
    send_word(l.reg, static_cast<uint32_t>(l.want));
  }
  // Only a running live stream with an unchanged output format may stop here. In single-frame mode
  // liverunning is 0, so format and region are set again on every call.
  if (chipoutputsizex == oldchipoutputsizex && chipoutputsizey == oldchipoutputsizey &&
      chipoutputbits == oldchipoutputbits && liverunning == 1)
    return;
  oldchipoutputsizex = chipoutputsizex;
  oldchipoutputsizey = chipoutputsizey;
  oldchipoutputbits = chipoutputbits;
  const OutputFormat &format = kOutputFormats[chipoutputbits == 8 ? 0 : 1];
  WriteFPGA(handle, fpga::kOutputWidth, format.fpga_width);
  for (uint16_t i = 0; i < 4; ++i) WriteCMOS(handle, static_cast<uint16_t>(kSensorFormatFirst + i), format.sensor[i]);
  // Places the last requested region again in the output format just sent, which also recomputes
  // the timing. The last... members must therefore hold a valid request.
  SetChipResolution(handle, lastx, lasty, lastxsize, lastysize);
  if (streammode == 1) {
    // A reader that cannot start leaves liverunning 0: the next delta tries again.
    StartReader(handle, kErrorFile, "UpdateParameters");
  } else {
    liverunning = 0;
  }
}

// ---------------------------------------------------------------------------
// Exposure start and the hold thread
// ---------------------------------------------------------------------------

void KAVGRIVKEMBASE::StartExposure(void *handle, const char *begin_line) {
  // Prepares a single exposure in a fixed order: restart the sensor, idle the FPGA, drop old data,
  // send the delta, then override a few registers and let the first frame run before the memory is
  // cleared.
  QBeep(1000, 100);
  flagquit = 0;
  // Single frames always go through the camera's memory, whatever SetDDR chose before; the delta
  // below sends the change.
  camddr = 1;
  singleframemode = 1;
  isexposureupdate = 1;
  specialdropbychip = 1;
  OutputDebugPrintf(4, "%s", begin_line);
  WriteCMOS(handle, kSensorStandby, 1);
  QSleep(1);
  WriteCMOS(handle, kSensorStandby, 0);
  SetIDLE(handle);
  ClearDDRPulse(handle);
  // Drops the parts of a half-assembled earlier frame, so that they cannot be joined to data of
  // the new one.
  if (const uint32_t index = kavrin_handle2index(handle); index != KAVRIN_NO_INDEX) RestartFrameAssembly(cydev[index].live);
  CleanFrameQueue(handle);
  UpdateParameters(handle);
  // Written directly: the members and their last-sent values stay, so the delta does not
  // send its own values back over these.
  SetPatchVPosition(handle, kStartPatchVPosition);
  SetDDRFullSize(handle, kStartDDRFullSize);
  EnableDDR(handle);
  SetLockFrames(handle, kStartLockFrames);
  EnableLock(handle);
  ReleaseIDLE(handle);
  QSleep(kFirstFrameSettleMs);
  // The memory is cleared with the FPGA idle, so that no new data arrives between the pulse and
  // the release.
  SetIDLE(handle);
  ClearDDRPulse(handle);
  QSleep(kClearSettleMs);
  ReleaseIDLE(handle);
}

uint32_t KAVGRIVKEMBASE::BeginSingleExposure(void *handle) {
  // Blocks until the unwanted first frame has been discarded, then starts the hold thread and
  // returns while the wanted frame is still being exposed.
  StartExposure(handle, "KAVRIN|KAVGRIVKEMBASE.CPP|BeginSingleExposure|BeginSingleExposure");
  // The memory first holds the data of a frame exposed before the start: it is cleared once
  // that has come. The wait ends on a cancel, a lost camera and, since it runs under the
  // key-operation lock, at the exposure plus the read time-out.
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|BeginSingleExposure|remove part data of the first frame");
  const uint32_t index = kavrin_handle2index(handle);
  // The exposure is converted from microseconds to milliseconds: 5 s adds 5000 ms to the time-out.
  const uint64_t bound = kavtime::steady_ms() + U32(camtime / 1000) + timeOut;
  uint32_t count = readDDRNum(handle);
  const char *failed = nullptr;
  while (count <= kFirstFrameDiscardCount) {
    if (flagquit != 0) {
      failed = "the exposure was cancelled";
    } else if (index == KAVRIN_NO_INDEX || cydev[index].CameraStatus == CAMERA_LOSE) {
      failed = "the camera is lost";
    } else if (kavtime::steady_ms() > bound) {
      failed = "the camera sent no frame data within the exposure and the read time-out";
    }
    if (failed != nullptr) break;
    QSleep(kDiscardPollMs);
    count = readDDRNum(handle);
  }
  if (failed != nullptr) {
    // A failed start sets flagquit and leaves the FPGA idle; the hold thread has not been started
    // yet, so there is none to stop.
    flagquit = 1;
    SetIDLE(handle);
    LogLastError(kErrorFile, "BeginSingleExposure", failed);
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|BeginSingleExposure| end of remove part data of the first frame %d",
                    count);
  // From here on, data in the memory belongs to the frame the caller asked for.
  ClearDDRPulse(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|BeginSingleExposure| hmax=%d", hmax);
  ThreadCountExposureTimeStart(handle);
  return KAVRIN_SUCCESS;
}

void KAVGRIVKEMBASE::ThreadCountExposureTimeStart(void *handle) {
  // The exposure is taken here, on the API thread that owns it.
  const double t = camtime;
  StartExposureThread(
      handle,
      [this] {
        // Both events are cleared for the new thread: a wake left over from an earlier stop would
        // end its waits at once.
        holdstop_.reset();
        holddone_.reset();
      },
      [this, handle, t] { ThreadCountExposureTime(handle, t); }, "KAVKEM.CPP", nullptr, nullptr);
}

void KAVGRIVKEMBASE::ThreadCountExposureTime(void *handle, double t) {
  OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|ThreadCountExposureTime|ThreadCountExposureTime begin");
  const uint32_t index = kavrin_handle2index(handle);
  // Shorter exposures need no hold: the thread then only clears its running flag and signals its
  // end.
  if (t > kHoldAboveUs) {
    OutputDebugPrintf(4, "KAVRIN|KAVKEM.CPP|ThreadCountExposureTime|ThreadCountExposureTime : setup timer event");
    // Every wait ends at once when a stop wakes holdstop_.
    kavtime::wait_ms(kHoldDelayMs, holdstop_);
    if (flagquit == 0 && !holdstop_.woken()) {
      WriteCMOS(handle, kSensorStandby, kSensorHold);
      // For an exposure of 10 s this is 10000 - 2600 = 7400 ms. An exposure shorter than the lead
      // gives a negative number, which the next line raises to 0 before the unsigned cast.
      const int64_t wait = static_cast<int64_t>(t / 1000 - kHoldReleaseBeforeEndMs);
      const uint64_t until = kavtime::steady_ms() + static_cast<uint64_t>(std::max<int64_t>(wait, 0));
      while (kavtime::steady_ms() < until && flagquit == 0 && kavtime::wait_ms(kHoldPollMs, holdstop_)) {
      }
    }
    // Released also after a cancel: the close waits for this write.
    WriteCMOS(handle, kSensorStandby, 0);
  }
  // The flag is cleared before the wake and after the last sensor write, so StopHoldThread, once
  // woken, finds the thread no longer running and the handle no longer in use by it.
  if (index != KAVRIN_NO_INDEX) cydev[index].isExpThreadRunning = 0;
  holddone_.wake();
}

void KAVGRIVKEMBASE::StopHoldThread(void *handle, const char *op) {
  // Waking without a running thread has no lasting effect, since the next start resets the event.
  holdstop_.wake();
  const uint32_t index = kavrin_handle2index(handle);
  auto running = [index] { return index != KAVRIN_NO_INDEX && cydev[index].isExpThreadRunning == 1; };
  // Woken, the thread has at most its last transfer left, which the transfer's time-out
  // bounds: it is waited for to its end, since it writes through the handle (a close frees
  // it next). The wait goes in short real-time slices; a wait longer than
  // kExposureThreadWaitMs on the SDK's clock is reported once.
  const uint64_t start = kavtime::steady_ms();
  bool reported = false;
  while (running() && holddone_.wait_real_us(kHoldStopSliceUs)) {
    if (reported || kavtime::steady_ms() - start < kExposureThreadWaitMs) continue;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|%s|exposure thread still running after %d ms, waiting for its end",
                      op, kExposureThreadWaitMs);
    reported = true;
  }
  // The running flag drops shortly before the thread function returns; the join covers that
  // remainder and also collects a thread that ended long ago.
  if (exposurethread.joinable()) exposurethread.join();
}

// ---------------------------------------------------------------------------
// Single-frame read-out
// ---------------------------------------------------------------------------

void KAVGRIVKEMBASE::DeliverSingleFrame(void *handle, uint8_t *image) {
  // With the ISP on, the raw frame goes to SingleRAWimageProcess together with the region's place
  // in it; otherwise the base class delivers the frame.
  if (turn_on_ISP) {
    SingleRAWimageProcess(handle, rawarray.get(), chipoutputsizex, chipoutputsizey, cambits, roiarray.get(), roixstart,
                          roiystart, roixsize, roiysize, image, 0, true);
    return;
  }
  KAVGRIVBASE::DeliverSingleFrame(handle, image);
}

// ---------------------------------------------------------------------------
// Live, cancels, disconnect
// ---------------------------------------------------------------------------

uint32_t KAVGRIVKEMBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  singleframemode = 0;
  specialdropbychip = 1;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|BeginLiveExposure|BeginLiveExposure");
  WriteCMOS(handle, kSensorStandby, 0);
  UpdateParameters(handle);
  // The delta above starts the reader when none is running, so liverunning tells whether there is
  // a stream to read.
  if (liverunning != 1) {
    flagquit = 1;
    return KAVRIN_ERROR;  // the reader's last error says why
  }
  // The sensor is restarted with the FPGA idle and the queue is emptied before the release, so
  // that the stream begins with frames taken under the new settings.
  WriteFPGA(handle, fpga::kIdle, 0);
  WriteCMOS(handle, kSensorStandby, 1);
  QSleep(kLiveRestartMs);
  CleanFrameQueue(handle);
  WriteCMOS(handle, kSensorStandby, 0);
  WriteFPGA(handle, fpga::kIdle, 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKEMBASE::StopLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|StopLiveExposure|StopLiveExposure");
  StopAsyVAdeLiveClearLibUsb(handle);
  // With liverunning at 0 the next delta cannot return early, so it sends the format again and
  // restarts the reader.
  liverunning = 0;
  WriteFPGA(handle, fpga::kIdle, 0);
  WriteCMOS(handle, kSensorStandby, 1);
  flagquit = 1;
  CleanFrameQueue(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKEMBASE::CancelExposing(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|CancelExposing|CancelExposing");
  // Ends a hold at once. The sensor then has kCancelSettleMs before flagquit is set, which is why
  // this cancel takes at least a second.
  WriteCMOS(handle, kSensorStandby, 0);
  QSleep(kCancelSettleMs);
  flagquit = 1;
  CleanFrameQueue(handle);
  StopHoldThread(handle, "CancelExposing");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKEMBASE::CancelExposingAndReadout(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|CancelExposingAndReadout|CancelExposingAndReadout");
  // In contrast to CancelExposing the flag comes first and there is no settling time. The sensor
  // is not written here: a hold thread still inside its hold releases it on the way out.
  flagquit = 1;
  if (const uint32_t index = kavrin_handle2index(handle); index != KAVRIN_NO_INDEX) RestartFrameAssembly(cydev[index].live);
  CleanFrameQueue(handle);
  StopHoldThread(handle, "CancelExposingAndReadout");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVKEMBASE::DisConnectCamera(void *handle) {
  // The hold thread writes the sensor through this handle: it ends before the close.
  flagquit = 1;
  StopHoldThread(handle, "DisConnectCamera");
  // The live reader uses the handle too, so it has to stop before closeCamera.
  if (liverunning == 1) StopAsyVAdeLiveClearLibUsb(handle);
  liverunning = 0;
  closeCamera(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVKEMBASE.CPP|DisConnectCamera|DisConnectCamera");
  return KAVRIN_SUCCESS;
}
