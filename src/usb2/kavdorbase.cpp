/*
 * Implements the shared layer of a USB camera family, on which the sensor leaves build. Two
 * constant tables, looked up by type code, decide which controls a camera has and within what
 * ranges. Setters store values in members that the set-up and stream-start paths send to the
 * camera again. The window fields chipoutput* say what the camera sends and the roi* fields what
 * is cut from it; stream reader, buffer check and delivery all rely on them agreeing. Frames go
 * from the reader into rawarray, are cropped into roiarray, and reach the caller demosaiced,
 * binned or copied. The flags flagquit and islive track whether a stream runs.
 */
#include "usb2/kavdorbase.h"

#include <algorithm>
#include <cstring>

#include "camera/kavareas.h"
#include "camera/kavsample.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "core/kavtime.h"

namespace {

constexpr const char *kFile = "KAVDORBASE.CPP";

// ---- The type codes whose capability and range tables the family base holds ----

enum : uint16_t {
  // Each code has its own bit, so a set of codes is a plain OR. A new code also needs a row in
  // kTypeBits, since BitOf finds it only there.
  k3001 = 1u << 0,
  k3002 = 1u << 1,
  k3003 = 1u << 2,
  k3008 = 1u << 3,
  k3011 = 1u << 4,
  k3014 = 1u << 5,
  k3015 = 1u << 6,
  k3016 = 1u << 7,
  k4095 = 1u << 8,
  k4096 = 1u << 9,
};

struct TypeBit {
  uint32_t code;
  uint16_t bit;
};
constexpr TypeBit kTypeBits[] = {
    {3001, k3001}, {3002, k3002}, {3003, k3003}, {3008, k3008}, {3011, k3011},
    {3014, k3014}, {3015, k3015}, {3016, k3016}, {4095, k4095}, {4096, k4096},
};

// A code without a row gives 0. Such a camera is in no Only() set but in each AllBut() set, so it
// still gets the controls listed with kEvery or AllBut(k3016).
uint16_t BitOf(uint32_t code) {
  for (const TypeBit &t : kTypeBits)
    if (t.code == code) return t.bit;
  return 0;
}

// A set of type codes: the listed ones, or every code but the listed ones.
struct Types {
  uint16_t bits;
  bool all_but;
  // The second != inverts the answer for AllBut sets. With AllBut(k3016), code 3016 gives true !=
  // true, so false; code 3008 gives false != true, so true.
  bool holds(uint32_t code) const { return ((BitOf(code) & bits) != 0) != all_but; }
};
constexpr Types Only(uint16_t bits) { return {bits, false}; }
constexpr Types AllBut(uint16_t bits) { return {bits, true}; }
constexpr Types kEvery = AllBut(0);

constexpr uint16_t kColour = k3003 | k3008 | k3011 | k3015 | k4095;
constexpr uint16_t kFenk = k3002 | k3003 | k4095 | k4096;
constexpr uint16_t kSixteenBit = k3002 | k3003 | k3008 | k3011 | k3014 | k4095 | k4096;

// Who has which control. CAM_COLOR answers the Bayer pattern code instead of 0.
struct Capability {
  CONTROL_ID id;
  Types types;
};
// IsChipHasFunction stops at the first row with the wanted id, so a control needs its whole set of
// types in one row; a second row for the same id would not be reached.
constexpr Capability kCapabilities[] = {
    {CONTROL_BRIGHTNESS, AllBut(k3016)},
    {CONTROL_CONTRAST, AllBut(k3016)},
    {CONTROL_GAMMA, AllBut(k3016)},
    {CONTROL_WBR, Only(kColour)},
    {CONTROL_WBB, Only(kColour)},
    {CONTROL_WBG, Only(kColour)},
    {CAM_IS_COLOR, Only(kColour)},
    {CONTROL_GAIN, kEvery},
    {CONTROL_EXPOSURE, kEvery},
    {CONTROL_SPEED, kEvery},
    {CONTROL_USBTRAFFIC, kEvery},
    {CONTROL_ST4PORT, kEvery},
    {CAM_BIN1X1MODE, kEvery},
    {CAM_BIN2X2MODE, kEvery},
    {CAM_8BITS, kEvery},
    {CONTROL_VCAM, kEvery},
    {CAM_SINGLEFRAMEMODE, kEvery},
    {CAM_LIVEVIDEOMODE, kEvery},
    {CONTROL_ImgProc, kEvery},
    {CONTROL_OFFSET, Only(kFenk)},
    {CONTROL_TRANSFERBIT, Only(kSixteenBit)},
    {CAM_16BITS, Only(kSixteenBit)},
    {CAM_KAVDOR_GUIDE_MODE, Only(kSixteenBit)},
    {CONTROL_ROWNOISERE, Only(k3001)},
    {CAM_COLOR, Only(kColour)},
    {CAM_CALIBRATEFPN_INTERFACE, Only(k3002 | k4096)},
    {CAM_CHIPTEMPERATURESENSOR_INTERFACE, Only(kFenk)},
    {CONTROL_AUTOWHITEBALANCE, Only(k3003)},
};

// Ranges by control and type code; the first row that holds answers. A row without values
// answers 0 and leaves the caller's numbers as they are.
struct RangeRow {
  CONTROL_ID id;
  Types types;
  double min, max, step;
  bool values = true;
};
// Order matters where sets overlap: for CONTROL_USBTRAFFIC the row for 3011 and 3015 (0 to 60)
// stands before the kEvery row (0 to 255), which would otherwise answer for them too.
constexpr RangeRow kRanges[] = {
    {CONTROL_BRIGHTNESS, AllBut(k3016), -1.0, 1.0, 0.1},
    {CONTROL_CONTRAST, AllBut(k3016), -1.0, 1.0, 0.1},
    {CONTROL_WBR, Only(k3008 | k3011), 0, 150, 1},
    {CONTROL_WBR, Only(k3003 | k4095), 0, 127, 1},
    {CONTROL_WBR, Only(k3015), 50, 200, 1},
    {CONTROL_WBB, Only(k3008 | k3011), 0, 150, 1},
    {CONTROL_WBB, Only(k3003 | k4095), 0, 127, 1},
    {CONTROL_WBB, Only(k3015), 50, 200, 1},
    {CONTROL_WBG, Only(k3008 | k3011), 0, 150, 1},
    {CONTROL_WBG, Only(k3003 | k4095), 0, 127, 1},
    {CONTROL_WBG, Only(k3015), 50, 200, 1},
    {CONTROL_GAMMA, AllBut(k3016), 0, 2.0, 0.1},
    {CONTROL_GAIN, Only(k3001 | k3011 | k3015), 0, 100, 1},
    {CONTROL_GAIN, Only(k3014), 0, 66, 1},
    {CONTROL_GAIN, Only(k3003 | k4095), 1, 22, 1},
    {CONTROL_GAIN, Only(k3002 | k4096), 1, 29, 1},
    {CONTROL_GAIN, Only(k3008 | k3016), 1, 100, 1},
    {CONTROL_OFFSET, Only(kFenk | k3016), 1, 512, 1},
    {CONTROL_EXPOSURE, kEvery, 1, 3600000000.0, 1},
    {CONTROL_SPEED, kEvery, 0, 2, 1},
    {CONTROL_TRANSFERBIT, Only(k3002 | k3003 | k3008 | k3016 | k4095 | k4096), 0, 0, 0, false},
    {CONTROL_USBTRAFFIC, Only(k3011 | k3015), 0, 60, 1},
    {CONTROL_USBTRAFFIC, kEvery, 0, 255, 1},
};

// Request 0xC0: the guide-port pulse; value and index mask by direction (N, S, E, W).
constexpr uint8_t kGuideRequest = 0xC0;
struct GuidePulse {
  uint16_t value, index;
};
// The position in the array is the direction number, so the order of the rows is part of the
// interface of Send2GuiderPort.
constexpr GuidePulse kGuidePulses[] = {{1, 0x80}, {2, 0x40}, {2, 0x20}, {1, 0x10}};
constexpr GuidePulse kNoGuidePulse = {0, 0};

constexpr uint8_t kLongExposureRequest = 0xC1;
// The largest value is 16777215 ms, about 4 hours 39 minutes; SendLongExposure cuts longer times
// to it.
constexpr uint32_t kLongExposureMaxMs = 0xFFFFFF;  // 24 bits on the wire

// The focus band of the guide cameras: 728 x 200 pixels inside a 728 x 512 frame. The band
// starts `kFocusMargin` rows above the centre, at the top for centres closer to it, and at
// the bottom edge for centres closer to that.
constexpr uint32_t kFocusWidth = 728, kFocusFrameHeight = 512, kFocusBand = 200, kFocusMargin = 100;

constexpr uint8_t kDepthRequest = 0xCD;  // 0 = 8-bit, 1 = 16-bit transfer

constexpr double kNoWaitExposureUs = 10000.0;  // below this the frame poll does not pause
constexpr uint32_t kGpsHeaderLines = 11;

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

KAVDORBASE::KAVDORBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|KAVDORBASE|KAVDORBASE");
  dropframes = 0;
  badframenum = 0;
  islive = 0;
  // 1 means that no stream runs. BeginSingleExposure starts one only from this value, so a new
  // object has to begin with it.
  flagquit = 1;
  tempcontrolbusy = 0;
  isReadoutData = 0;
  guideportonoff = 1;
  // Together with 8-bit data this makes ReadFrame widen single frames to 16 bits, until
  // SendTransferDepth decides anew.
  bits8to16 = 1;
}

KAVDORBASE::~KAVDORBASE() { OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|~KAVDORBASE|~KAVDORBASE"); }

// ---------------------------------------------------------------------------
// Helpers of the leaves
// ---------------------------------------------------------------------------

bool KAVDORBASE::ReadSensorRegister(void *handle, uint16_t reg, uint16_t &value) {
  // A register holds 16 bits, so an answer above 0xFFFF cannot be a value and counts as a failed
  // read. The last good value of that register is then handed out and the method still returns
  // true. Only a register that has never been read gives false, and `value` stays as it was.
  const uint32_t answer = I2CTwoRead(handle, reg);
  if (answer <= 0xFFFF) {
    value = static_cast<uint16_t>(answer);
    sensorreads_[reg] = value;
    return true;
  }
  auto last = sensorreads_.find(reg);
  if (last == sensorreads_.end()) {
    OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|ReadSensorRegister|register 0x%x not read", reg);
    return false;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|ReadSensorRegister|register 0x%x not read, last value 0x%x kept", reg,
                    last->second);
  value = last->second;
  return true;
}

// The time goes out as three bytes, highest first, after a zero byte. For 70000 ms, which is
// 0x011170, the data are 0x00, 0x01, 0x11, 0x70. Without the clamp the bits above the 24th would
// be lost and a long time would turn into a short one.
uint32_t KAVDORBASE::SendLongExposure(void *handle, uint32_t ms) {
  ms = std::min(ms, kLongExposureMaxMs);
  uint8_t data[4] = {0, static_cast<uint8_t>(ms >> 16), static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms)};
  return vendTXD(handle, kLongExposureRequest, data, sizeof data);
}

// Tells the reader the frame size of the present window without starting it; PrepareReader does
// both. The product is formed in 64 bits and capped at INT32_MAX because the reader takes a signed
// 32-bit length. InitAsyVAdeLive reports success as 0.
uint32_t KAVDORBASE::LayOutReader(void *handle, uint32_t bits) {
  const uint64_t bytes = uint64_t{chipoutputsizex} * chipoutputsizey * bits / 8;
  return InitAsyVAdeLive(handle, static_cast<int32_t>(chipoutputsizex), static_cast<int32_t>(chipoutputsizey),
                         static_cast<int32_t>(bits), static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX))) == 0
             ? KAVRIN_SUCCESS
             : KAVRIN_ERROR;
}

// Without a white balance mode the base class answers. Otherwise the value is stored and the gain
// is set again through ApplyBalance, as for blue.
uint32_t KAVDORBASE::SetChipWBRed(void *handle, double value) {
  if (whitebalance == WhiteBalance::kNone) return KAVBASE::SetChipWBRed(handle, value);
  return ApplyBalance(handle, camred2green, value);
}

// Green differs from red and blue: it is stored only in the kGreenStored mode and otherwise
// accepted without effect, and in neither case is the gain sent again.
uint32_t KAVDORBASE::SetChipWBGreen(void *handle, double value) {
  if (whitebalance == WhiteBalance::kNone) return KAVBASE::SetChipWBGreen(handle, value);
  if (whitebalance == WhiteBalance::kGreenStored) camgreen = value;
  return KAVRIN_SUCCESS;
}

uint32_t KAVDORBASE::SetChipWBBlue(void *handle, double value) {
  if (whitebalance == WhiteBalance::kNone) return KAVBASE::SetChipWBBlue(handle, value);
  return ApplyBalance(handle, camblue2green, value);
}

// Returns KAVRIN_ERROR in every case, so a caller can return its result directly. The limits
// arrive as text because they are only printed; the check itself has been made by the caller.
uint32_t KAVDORBASE::RefuseWindow(const char *file, const char *width_limit, const char *height_limit, uint32_t x,
                                  uint32_t y, uint32_t xsize, uint32_t ysize, const char *why) {
  OutputDebugPrintf(4,
                    "KAVRIN|%s|SetChipResolution|(x %d + xsize %d) * camxbin %d > %s || (y %d + ysize %d) * camybin "
                    "%d > %s",
                    file, x, xsize, camxbin, width_limit, y, ysize, camybin, height_limit);
  LogLastError(file, "SetChipResolution", why);
  return KAVRIN_ERROR;
}

// The stored exposure time is sent again after the speed byte, even if that transfer failed. The
// results are ORed so that a failure of the first request is not hidden by success of the second.
uint32_t KAVDORBASE::SendSpeed(void *handle, uint8_t byte, uint8_t request) {
  uint32_t ret = vendTXD(handle, request, &byte, 1);
  ret |= SetChipExposeTime(handle, camtime);
  return Answer(ret);
}

uint32_t KAVDORBASE::PrepareReader(void *handle, uint32_t bits) {
  if (LayOutReader(handle, bits) != KAVRIN_SUCCESS) return KAVRIN_ERROR;
  // BeginAsyVAdeLive reports success as 1, unlike InitAsyVAdeLive with its 0, so the two results
  // must not be tested alike.
  return BeginAsyVAdeLive(handle) == 1 ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// Depth and binning are kept beside the rectangle because RepeatsLastWindow compares them as well:
// the same rectangle at another depth or binning is a different request.
void KAVDORBASE::RememberWindow(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  KeepLastRegion(x, y, xsize, ysize);
  lastcambits = cambits;
  lastcamxbin = camxbin;
  lastcamybin = camybin;
}

// The reader is stopped before the flags change. With flagquit back at 1 the next
// BeginSingleExposure starts a fresh stream instead of waiting on this one.
void KAVDORBASE::EndStream(void *handle) {
  StopAsyVAdeLiveClearLibUsb(handle);
  islive = 0;
  flagquit = 1;
  ForgetLastRegion();
}

// Window coordinates count binned pixels, so without a region the full image is divided by the
// binning: 1280 columns at bin 2 are requested as 640. A binning of 0 is treated as 1 to avoid a
// division by zero.
uint32_t KAVDORBASE::ReapplyRegion(void *handle) {
  if (curroixsize != 0 && curroiysize != 0)
    return SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
  return SetChipResolution(handle, 0, 0, ccdimagew / std::max(camxbin, 1u), ccdimageh / std::max(camybin, 1u));
}

void KAVDORBASE::EmptyFrameQueue(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  // A handle that is not registered has no entry in cydev; using KAVRIN_NO_INDEX as a subscript
  // must be avoided.
  if (index != KAVRIN_NO_INDEX) cydev[index].imagequeue.Clean();
}

// Marks the stream as running before the video request, and takes the mark back if the request or
// the reader fails. islive follows only once the reader runs, since FollowWindow uses it to decide
// whether there is a reader to lay out anew.
uint32_t KAVDORBASE::StartStream(void *handle) {
  flagquit = 0;
  uint32_t ret = beginVideo(handle);
  if (ret == KAVRIN_SUCCESS) {
    ReSetParams2cam(handle);  // the stream runs whatever a setting answers
    ret = PrepareReader(handle, cambits);
  }
  if (ret != KAVRIN_SUCCESS) {
    flagquit = 1;
    return ret;
  }
  islive = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Shared by the sensor leaves' window, depth and focus requests
// ---------------------------------------------------------------------------

bool KAVDORBASE::WindowFitsSensor(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint32_t width,
                                  uint32_t height) const {
  // A zero binning has to be refused here: it would make the products below 0, and a window of any
  // size would seem to fit.
  if (xsize == 0 || ysize == 0 || camxbin == 0 || camybin == 0) return false;
  // The sums are formed in 64 bits, as x near the 32-bit limit would otherwise wrap to a small
  // number and pass. With x 100, xsize 600 and binning 2 the right edge is 1400, which does not
  // fit a width of 1280; an edge equal to the width does.
  return (uint64_t{x} + xsize) * camxbin <= width && (uint64_t{y} + ysize) * camybin <= height;
}

bool KAVDORBASE::RepeatsLastWindow(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) const {
  return x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize && cambits == lastcambits &&
         camxbin == lastcamxbin && camybin == lastcamybin;
}

// Splits a wanted start into the part the camera can take and the rest, which is cropped in
// software. With ux 700 and limitx 640 the camera window starts at 640 and the region at 60 inside
// it. The two add up to ux, and the subtraction cannot go below zero because the minimum is never
// above ux.
void KAVDORBASE::PlaceWindow(uint32_t ux, uint32_t uy, uint32_t limitx, uint32_t limity) {
  chipoutputx = std::min(ux, limitx);
  chipoutputy = std::min(uy, limity);
  roixstart = ux - chipoutputx;
  roiystart = uy - chipoutputy;
}

void KAVDORBASE::LogAndClampRegion(const char *file) {
  OutputDebugPrintf(4,
                    "KAVRIN|%s|SetChipResolution|chipoutputx=%d chipoutputy=%d chipoutputsizex=%d "
                    "chipoutputsizey=%d",
                    file, chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart=%d roiystart=%d roixsize=%d roiysize=%d", file,
                    roixstart, roiystart, roixsize, roiysize);
  // A region that leaves the camera window falls back to the full window on that axis, while the
  // other axis keeps its values. With a window 640 wide, start 60 and size 640 reach 700, so they
  // become 0 and 640.
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart %d + roixsize %d > chipoutputsizex %d", file,
                      roixstart, roixsize, chipoutputsizex);
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  if (uint64_t{roiystart} + roiysize > chipoutputsizey) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roiystart %d + roiysize %d > chipoutputsizey %d", file,
                      roiystart, roiysize, chipoutputsizey);
    roiystart = 0;
    roiysize = chipoutputsizey;
  }
}

// Only the frame layout: a reader that a cancel from another thread has just stopped is not
// started again. The frames the camera sent before are of the old window, also when the new
// one has their length (the same size in another place): they are dropped, not cut as the
// new region.
uint32_t KAVDORBASE::FollowWindow(void *handle) {
  // A stopped stream needs nothing here: PrepareReader lays the reader out from the window that is
  // current when the stream starts.
  if (islive != 1) return KAVRIN_SUCCESS;
  const uint32_t ret = LayOutReader(handle, cambits);
  // Old frames are dropped whether or not the new layout was accepted; the result returned is that
  // of the layout.
  DropEarlierLiveFrames(handle);
  return ret;
}

// Last stage of a window change: the leaf must have set the chipoutput* and roi* fields, depth and
// binning beforehand. The region is clamped before FollowWindow, and the rectangle remembered is
// the one requested, not the clamped one, so that a repeated request can be recognised.
uint32_t KAVDORBASE::CompleteWindow(void *handle, const char *file, uint32_t x, uint32_t y, uint32_t xsize,
                                    uint32_t ysize) {
  psize = static_cast<uint32_t>(std::min<uint64_t>(WireFrameBytes(), UINT32_MAX));
  totalp = 1;
  kavareas::SetEffective(*this, 0, 0, xsize, ysize);
  RememberWindow(x, y, xsize, ysize);
  LogAndClampRegion(file);
  return FollowWindow(handle);
}

// `balance` refers to a member of the camera, camred2green or camblue2green here. It is set before
// the gain is sent, so SetChipGain runs with the new balance in place; the result is that of the
// gain.
uint32_t KAVDORBASE::ApplyBalance(void *handle, double &balance, double value) {
  balance = value;
  return SetChipGain(handle, camgain);
}

// The bounds are those of a 16-bit register. Converting a double outside the range of uint16_t is
// undefined in C++, so the range has to be applied before the cast.
uint16_t KAVDORBASE::Register16(double value) {
  return static_cast<uint16_t>(kavimage::TruncToRange(value, 0, 0xFFFF));
}

// Writes in list order and goes on after a failed write, with the failures ORed into the result. A
// pause follows its own write and so delays the next one. An empty list succeeds.
uint32_t KAVDORBASE::WriteSensorList(void *handle, std::span<const SensorWrite> list) {
  uint32_t ret = KAVRIN_SUCCESS;
  for (const SensorWrite &w : list) {
    ret |= I2CTwoWrite(handle, w.reg, w.value);
    if (w.pause_ms != 0) kavtime::sleep_ms(w.pause_ms);
  }
  return ret;
}

uint32_t KAVDORBASE::SendTransferDepth(void *handle, uint32_t bits, const char *file) {
  uint8_t depth = 0;
  // With the guide port on and single frames selected, a request for 16 bits is met by an 8-bit
  // transfer. cambits then reads 8, and bits8to16 makes ReadFrame widen the picture so that the
  // caller still gets 16 bits.
  if (bits == 16 && guideportonoff == 1 && streammode == 0) {
    bits8to16 = 1;
    cambits = chipoutputbits = 8;
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|16bits mode, Guide On", file);
  } else if (bits == 16) {
    bits8to16 = 0;
    cambits = 16;
    // Samples travel in 16 bits but 12 is noted as the sensor depth; this value makes ReadFrame
    // run the 12-bit conversion on the raw frame.
    chipoutputbits = 12;
    depth = 1;
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|16bits mode", file);
  } else {
    // Any depth other than 16 ends up here as 8 bits; only a true 8 is logged. No widening takes
    // place, so the caller receives 8-bit frames.
    bits8to16 = 0;
    cambits = chipoutputbits = 8;
    if (bits == 8) OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|8bits mode", file);
  }
  const uint32_t ret = vendTXD(handle, kDepthRequest, &depth, 1);
  if (ret != KAVRIN_SUCCESS) OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|vendTXD", file);
  return ret;
}

// With a height of 512 the last possible start is 312. A centre at 50 gives start 0, one at 256
// gives 156, and one at 480 gives 380, cut to 312. Both subtractions are guarded because unsigned
// values would wrap.
void KAVDORBASE::SetFocusBand(uint32_t y, uint32_t width, uint32_t height) {
  kavareas::SetFocusStrip(
      *this, std::min(y > kFocusMargin ? y - kFocusMargin : 0u, height > kFocusBand ? height - kFocusBand : 0u),
      kFocusBand, width, height);
}

// ---------------------------------------------------------------------------
// Connection and set-up
// ---------------------------------------------------------------------------

// The API's close stops the stream (and marks it stopped) before it disconnects; a reader
// still running here is stopped all the same.
uint32_t KAVDORBASE::DisConnectCamera(void *handle) {
  if (islive == 1) StopAsyVAdeLiveClearLibUsb(handle);
  // Zero sizes match no usable window, so RepeatsLastWindow cannot take the first window after a
  // reconnect for a repetition.
  lastx = lasty = lastxsize = lastysize = lastcambits = 0;
  KAVBASE::DisConnectCamera(handle);  // closes the device and frees the frame buffers
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|DisConnectCamera|DisConnectCamera");
  return KAVRIN_SUCCESS;
}

// Speed comes first, then the sensor's own set-up through InitCmos, then the stored settings.
// initdone is set only when the speed and all the steps have succeeded.
uint32_t KAVDORBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|InitChipRegs|KAVDORBASE InitChipRegs");
  SendLongExposure(handle, 0);  // sensor-timed exposure; whatever the camera answers
  uint32_t ret = SetChipSpeed(handle, usbspeed);
  if (ret != 0) return ret;
  InitCmos(handle);
  if ((ret = ApplyInitSteps(handle, kFile)) != 0) return ret;
  initdone = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVDORBASE::ApplyInitSteps(void *handle, const char *file) {
  uint32_t ret;
  // Passes the result through unchanged and logs a failure under the caller's file name, so each
  // step below can be sent, reported and tested in one expression.
  auto step = [&](uint32_t result, const char *failure) {
    if (result != 0) OutputDebugPrintf(4, "KAVRIN|%s|InitChipRegs|InitChipRegs %s error", file, failure);
    return result;
  };
  if ((ret = step(SetChipResolution(handle, 0, 0, camx, camy), "SetChipResolution")) != 0) return ret;
  if ((ret = step(SetChipUSBTraffic(handle, usbtraffic), "SetChipUSBTraffic")) != 0) return ret;
  if ((ret = step(SetChipExposeTime(handle, camtime), "SetChipExposeTime")) != 0) return ret;
  // IsChipHasFunction answers 0 for a control the camera has, so == 0 means "present". Controls
  // the type lacks are skipped instead of failing the set-up.
  if (IsChipHasFunction(CONTROL_OFFSET) == 0 && (ret = step(SetChipOffset(handle, camoffset), "SetChipOffset")) != 0)
    return ret;
  if ((ret = step(SetChipBitsMode(handle, cambits), "SetChipBitsMode")) != 0) return ret;
  if (IsChipHasFunction(CONTROL_WBR) == 0 && (ret = step(SetChipWBRed(handle, camred2green), "SetChipWBRed")) != 0)
    return ret;
  if (IsChipHasFunction(CONTROL_WBG) == 0 && (ret = step(SetChipWBGreen(handle, camgreen), "SetChipWBGreen")) != 0)
    return ret;
  if (IsChipHasFunction(CONTROL_WBB) == 0 &&
      (ret = step(SetChipWBBlue(handle, camblue2green), "SetChipWBBlue")) != 0)
    return ret;
  return step(SetChipGain(handle, camgain), "SetChipGain");
}

// Sends the stored settings at each stream start; window, depth and offset are not among them. The
// first failure ends the sequence and leaves the later settings unsent, which both stream starters
// accept.
uint32_t KAVDORBASE::ReSetParams2cam(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|ReSetParams2cam|ReSetParams2cam");
  uint32_t ret;
  if ((ret = SetChipUSBTraffic(handle, usbtraffic)) != 0) return ret;
  if ((ret = SetChipSpeed(handle, usbspeed)) != 0) return ret;
  if ((ret = SetChipExposeTime(handle, camtime)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_WBR) == 0 && (ret = SetChipWBRed(handle, camred2green)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_WBG) == 0 && (ret = SetChipWBGreen(handle, camgreen)) != 0) return ret;
  if (IsChipHasFunction(CONTROL_WBB) == 0 && (ret = SetChipWBBlue(handle, camblue2green)) != 0) return ret;
  return SetChipGain(handle, camgain);
}

// ---------------------------------------------------------------------------
// Capabilities and ranges
// ---------------------------------------------------------------------------

uint32_t KAVDORBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  // Tells apart two failures: a control in no row at all is logged, one that is listed but not for
  // this type just returns KAVRIN_ERROR. For type 3003 and CONTROL_GAIN the first two gain rows
  // are passed over and the third answers 1 to 22, step 1.
  bool listed = false;
  for (const RangeRow &row : kRanges) {
    if (row.id != id) continue;
    listed = true;
    if (!row.types.holds(camtype)) continue;
    if (row.values) {
      // All three pointers are checked before the first write, so a failed call changes none of
      // the numbers. Rows without values return success even with null pointers.
      if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
      *min = row.min;
      *max = row.max;
      *step = row.step;
    }
    return KAVRIN_SUCCESS;
  }
  if (!listed)
    OutputDebugPrintf(4,
                      "KAVRIN|CHATTY_KAVDORBASE.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue "
                      "controlID[%d]  type[%d] ",
                      static_cast<int>(id), camtype);
  return KAVRIN_ERROR;
}

uint32_t KAVDORBASE::IsChipHasFunction(CONTROL_ID id) {
  switch (id) {
    case CONTROL_BRIGHTNESS:
      OutputDebugPrintf(4, "KAVRIN | KAVDORBASE.CPP | IsChipHasFunction | CONTROL_BRIGHTNESS camtype = %d", camtype);
      break;
    case CONTROL_CONTRAST:
      OutputDebugPrintf(4, "KAVRIN | KAVDORBASE.CPP | IsChipHasFunction | CONTROL_CONTRAST camtype = %d", camtype);
      break;
    case CONTROL_GAMMA:
      OutputDebugPrintf(4, "KAVRIN | KAVDORBASE.CPP | IsChipHasFunction | CONTROL_GAMMA camtype = %d", camtype);
      break;
    default:
      break;
  }
  for (const Capability &c : kCapabilities) {
    if (c.id != id) continue;
    if (!c.types.holds(camtype)) return KAVRIN_ERROR;
    // For CAM_COLOR the result is a pattern code, so callers must compare it with KAVRIN_ERROR to
    // learn whether the camera has colour.
    return id == CAM_COLOR ? debayerformat : KAVRIN_SUCCESS;
  }
  return KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// The stream
// ---------------------------------------------------------------------------

// A stream request or reader that fails leaves the stream stopped, so that the next start
// tries again instead of waiting for frames that never come.
uint32_t KAVDORBASE::BeginSingleExposure(void *handle) {
  // Frames left in the queue are from before this request and would otherwise be delivered as the
  // new exposure.
  EmptyFrameQueue(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|BeginSingleExposure|BeginSingleExposure");
  // The stream keeps running between single exposures. If it already runs, the caller is told to
  // read at once, just as after a successful start.
  if (flagquit != 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|BeginSingleExposure|KAVRIN_READ_DIRECTLY");
    return KAVRIN_READ_DIRECTLY;
  }
  const uint32_t ret = StartStream(handle);
  return ret == KAVRIN_SUCCESS ? KAVRIN_READ_DIRECTLY : ret;
}

uint32_t KAVDORBASE::CancelExposing(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|CancelExposing|KAVDORBASE CancelExposing");
  EndStream(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVDORBASE::CancelExposingAndReadout(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|CancelExposingAndReadout|KAVDORBASE CancelExposingAndReadout");
  return CancelExposing(handle);
}

// Starts the video without testing flagquit first, unlike BeginSingleExposure. The queue is
// emptied before the reader is prepared, so leftovers of an earlier stream are not shown. Results
// of the settings are ignored; only the video request and the reader can make the start fail.
uint32_t KAVDORBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  const uint32_t ret = beginVideo(handle);
  if (ret != KAVRIN_SUCCESS) {
    flagquit = 1;
    return ret;
  }
  SetChipGain(handle, camgain);
  EmptyFrameQueue(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|BeginLiveExposure|BeginLiveExposure");
  ReSetParams2cam(handle);
  if (PrepareReader(handle, cambits) != KAVRIN_SUCCESS) {
    flagquit = 1;
    return KAVRIN_ERROR;
  }
  islive = 1;
  return ret;
}

uint32_t KAVDORBASE::StopLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|StopLiveExposure|StopLiveExposure");
  EndStream(handle);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Binning, guide port, focus, modes
// ---------------------------------------------------------------------------

uint32_t KAVDORBASE::SetChipBinMode(void *, uint32_t wbin, uint32_t hbin) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|SetChipBinMode|SetChipBinMode %d %d", wbin, hbin);
  // No request goes to the camera, which is why the handle is unused: binning is done on the
  // delivered frame in DeliverRegion.
  return ApplySoftBinMode(wbin, hbin, kFile);
}

// Blocks the caller for the whole pulse. Direction 1 with 500 ms sends value 2 with index 0x40,
// waits 500 ms, then sends value 2 with index 0 to end it. The end request goes out even if the
// first one failed, so a pulse that did start is not left on.
uint32_t KAVDORBASE::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|Send2GuiderPort|Send2GuiderPort");
  // A direction outside 0 to 3 selects the empty pulse: the requests and the wait still take
  // place, but with no direction bit set.
  const GuidePulse pulse = direction < std::size(kGuidePulses) ? kGuidePulses[direction] : kNoGuidePulse;
  uint8_t data[2] = {};
  uint32_t ret = vendTXD_Ex(handle, kGuideRequest, pulse.value, pulse.index, data, sizeof data);
  kavtime::sleep_ms(duration);
  uint8_t end[2] = {};
  ret |= vendTXD_Ex(handle, kGuideRequest, pulse.value, 0, end, sizeof end);
  return ret;
}

// x is only logged, as the band spans the full width and its position depends on the row alone.
uint32_t KAVDORBASE::SetFocusSetting(void *, uint32_t x, uint32_t y) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|SetFocusSetting|SetFocusSetting focusCenterX=%d focusCenterY=%d", x, y);
  SetFocusBand(y, kFocusWidth, kFocusFrameHeight);
  return KAVRIN_SUCCESS;
}

uint32_t KAVDORBASE::SetStreamMode(void *, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|SetStreamMode|SetStreamMode %d", mode);
  // Any mode but 1 counts as single-frame mode. SendTransferDepth and SetGuideModeOnOff read this,
  // so the transfer depth follows it only when the depth is next set.
  streammode = mode == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVDORBASE::SetGuideModeOnOff(void *handle, double on) {
  // Guide mode matters only for single frames. In live mode the request is accepted without being
  // stored, and the flag keeps its earlier value.
  if (streammode != 0) return KAVRIN_SUCCESS;
  guideportonoff = on == 1.0 ? 1 : 0;
  SetChipBitsMode(handle, cambits);  // the leaf derives the transfer depth and the widening anew
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The frame path
// ---------------------------------------------------------------------------

uint64_t KAVDORBASE::WireFrameBytes() const { return uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8; }

int32_t KAVDORBASE::ReadQueuedFrame(void *handle) {
  // rawarray must already hold a full wire frame; ReadFrame has CheckFrameBuffers test that length
  // first. Clearing it keeps pixels of an earlier frame from showing through if less data arrives.
  std::memset(rawarray.get(), 0, WireFrameBytes());
  const LiveGeometry wire{static_cast<int32_t>(chipoutputsizex), static_cast<int32_t>(chipoutputsizey),
                          static_cast<int32_t>(cambits)};
  return ReadAsyVAdeLiveFrame(handle, wire, rawarray.get(), rawarray_mem_len, &frameflag);
}

// Cropping comes first, so the later steps work on the region alone and rawarray keeps its data.
// The brightness, contrast and gamma step changes roiarray in place, before the demosaic or
// binning reads it.
void KAVDORBASE::DeliverRegion(uint8_t *image, bool trace) {
  KAVRINImageROI(rawarray.get(), chipoutputsizex, chipoutputsizey, cambits, roiarray.get(), roixstart, roiystart,
                 roixsize, roiysize);
  // 0, 0 and 1 are the neutral settings, for which this pass is skipped.
  if (cambrightness != 0.0 || camcontrast != 0.0 || camgamma != 1.0)
    ImgProcess_Contrast_Brightness_Gamma(roiarray.get(), roixsize, roiysize, cambits);
  if (debayeronoff) {
    if (trace) OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|GetSingleFrame|debayer");
    KAVRINDemosaic(roiarray.get(), roixsize, roiysize, cambits, image, static_cast<uint8_t>(debayerformat));
    return;
  }
  if (trace) {
    OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|GetSingleFrame|no debayer");
    OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|GetSingleFrame|roixsize %d roiysize %d camxbin %d camybin %d",
                      roixsize, roiysize, camxbin, camybin);
  }
  // Runs only for frames that were not demosaiced, as that branch has returned. At 1 x 1 the
  // region is copied as it is, so `image` needs roixsize * roiysize * cambits / 8 bytes.
  if (camxbin > 1 || camybin > 1)
    PixelsDataSoftBin(roiarray.get(), image, roixsize, roiysize, cambits, camxbin, camybin, false);
  else
    std::memcpy(image, roiarray.get(), size_t{roixsize} * roiysize * cambits / 8);
}

// Every channel is widened, so that a demosaiced frame reported at 16 bits is 16 bits
// throughout (the announced frame length covers three 16-bit channels).
void KAVDORBASE::WidenTo16(uint8_t *image, uint32_t width, uint32_t height) const {
  // Source and target are the same buffer, which must have room for two bytes per sample. The
  // width counts samples, not pixels: 640 pixels with three channels are 1920 per row.
  KAVDOR_SWIFT_8BitsTo16Bits(image, image, width * camchannels, height);
}

// Reads one frame for both modes; `single` turns on widening, noise removal, tracing and detailed
// refusals, while live mode adds the GPS header. It does not wait for a frame: without one it
// returns KAVRIN_ERROR and the caller asks again.
uint32_t KAVDORBASE::ReadFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                               uint8_t *image, bool single) {
  const char *function = single ? "GetSingleFrame" : "GetLiveFrame";
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  // Checked before any pixel is touched, since the crop would otherwise read outside rawarray. An
  // empty region is refused too, as there would be nothing to deliver.
  if (!RegionInWindow() || roixsize == 0 || roiysize == 0) {
    if (!single) return KAVRIN_ERROR;
    OutputDebugPrintf(4,
                      "KAVRIN|KAVDORBASE.CPP|GetSingleFrame|((roixstart + roixsize) > chipoutputsizex) || "
                      "((roiystart + roiysize) > chipoutputsizey) %d %d %d %d %d %d",
                      roixstart, roiystart, roixsize, roiysize, chipoutputsizex, chipoutputsizey);
    return CannotDeliverFrame(kFile, function,
                              roixsize == 0 || roiysize == 0 ? "no region is set"
                                                             : "the region lies outside the window the camera sends");
  }
  if (single) OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|GetSingleFrame|GetSingleFrame begin");
  // Has to be set before the size is reported and the image widened, because WidenTo16 and the GPS
  // copy compute with it.
  camchannels = debayeronoff ? 3 : 1;
  // Only 8-bit data is widened; single frames only.
  const bool widen = single && bits8to16 == 1 && cambits == 8;
  const uint32_t bpp = widen ? 16 : cambits;
  uint32_t w = 0, h = 0;
  // Size, depth and channels are handed out before a frame is read, so the caller has them even
  // when the call then fails for want of a frame.
  DeliveredSize(w, h);
  *width = w;
  *height = h;
  *bits = bpp;
  *channels = camchannels;
  if (const uint32_t refused = CheckFrameBuffers(kFile, function, WireFrameBytes(), bpp, image);
      refused != KAVRIN_SUCCESS)
    return single ? refused : KAVRIN_ERROR;

  const int32_t got = ReadQueuedFrame(handle);
  const uint64_t expected = WireFrameBytes();
  if (single) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVDORBASE.CPP|GetSingleFrame|GetSingleFrame ret=%d chipoutputsizex * chipoutputsizey "
                      "* cambits / 8=%d",
                      got, static_cast<int>(expected));
    // A pending change of any of these settings puts dropframes into badframenum, otherwise it
    // becomes 0. This is done before the length check, so also when no frame has arrived.
    const bool changed = isexposureupdate || isgainupdate || iscolorgainupdate || isoffsetupdate ||
                         isdepthupdate || isspeedupdate || isresolutionupdate || isusbtrafficupdate;
    badframenum = changed ? dropframes : 0;
  }
  // No frame, or one of another length (prepared for another window): nothing is delivered.
  if (got < 0 || static_cast<uint64_t>(got) != expected) {
    // Callers poll for frames, and the short sleep keeps that loop from spinning during exposures
    // of 10 ms or more. Shorter ones skip it so as not to lose time.
    if (camtime >= kNoWaitExposureUs) kavtime::sleep_ms(1);
    return KAVRIN_ERROR;
  }
  if (single) OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|GetSingleFrame|GetSingleFrame ReadAsyVAdeLiveFrame success");

  size_t gpsbytes = 0;
  if (!single && gpson == 1) {
    // The header is taken from the raw frame before conversion, cropping and image processing can
    // change its bytes. Its length counts one byte per column: 1920 columns give 21120 bytes,
    // further limited by the size of gpsheader and of the frame.
    gpsbytes = std::min({size_t{chipoutputsizex} * kGpsHeaderLines, sizeof gpsheader, static_cast<size_t>(expected)});
    std::memcpy(gpsheader, rawarray.get(), gpsbytes);
  }
  if (chipoutputbits == 12)
    KAVDOR_SWIFT_MSBLSB12BITS(rawarray.get(), chipoutputsizex, chipoutputsizey);
  else if (single && chipoutputbits == 8 && dechiprownoiseon)
    KAVDOR_DeNoise(rawarray.get(), chipoutputsizex, chipoutputsizey, camgain);
  DeliverRegion(image, single);
  // Widening comes last, as the steps before it work on cambits, which is 8 here. w and h are the
  // delivered size from DeliveredSize, not the region's.
  if (widen) WidenTo16(image, w, h);
  if (gpsbytes != 0) {
    const size_t delivered = size_t{w} * h * (bpp / 8) * camchannels;
    // The saved bytes overwrite the start of the finished picture. The smaller of both lengths is
    // used because a cropped or binned picture can be shorter than the header.
    std::memcpy(image, gpsheader, std::min(gpsbytes, delivered));
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVDORBASE::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                  uint32_t *channels, uint8_t *image) {
  return ReadFrame(handle, width, height, bits, channels, image, false);
}

// Shares ReadFrame with GetLiveFrame, but passes on the particular error when the buffers are
// refused, where the live call returns plain KAVRIN_ERROR.
uint32_t KAVDORBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                    uint32_t *channels, uint8_t *image) {
  return ReadFrame(handle, width, height, bits, channels, image, true);
}
