/*
 * Maps binned caller regions, read modes and settings onto a sensor whose output carries margins
 * around the image, and sends them as camera commands. InitChipRegs derives depth, speed and image
 * area from the stream mode, then reads the hardware code and the board; SetChipResolution checks
 * regions against that image area, so it belongs after it. The exposure, speed and traffic setters
 * run the shared setter first and then the virtual MarkersFollow, through which a derived camera
 * can opt out. The GPS markers are computed from what those calls leave in the object, including
 * the output height of the last region.
 */
#include "cameras/zos/kavzos.h"

#include <cstring>
#include <iterator>

#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "cameras/zos/kavzos_scheme.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgpsmarkers.h"
#include "usb3/kavgrivscheme.h"

namespace {

using namespace kavcontrols;

constexpr const char *kFile = "KAVZOS.CPP";
constexpr const char *kErrorFile = "kavzos.cpp";
constexpr uint8_t kImageEndpoint = 0x81;
constexpr double kPixelUm = 5;
// The status page of the hardware code (0xD5, index 5).
constexpr uint8_t kHardwareCodeRequest = 0xD5;
constexpr uint16_t kHardwareCodeIndex = 5;
// The overscan area, in unbinned pixels whatever the binning; its last row two above the
// output's end.
constexpr uint32_t kOverscanStartX = 660, kOverscanSizeX = 50, kOverscanEndRows = 2;
// Rolling shutter: the live window reads this many rows more, from as many rows further down.
constexpr uint32_t kRollingRows = 4;
// Index of the rolling entry in kReadModes, compared with currentReadMode; the names must keep
// this order.
constexpr uint32_t kRollingShutter = 1;
constexpr uint8_t kMinRollingTraffic = 2;
// The camera's frame number ahead of the GPS block, and the block moved in front of it.
constexpr size_t kFrameNumberBytes = 4, kGpsBlockBytes = 512;
// Marker A's pulse width, marker B's.
constexpr uint8_t kWidthA = 100, kWidthB = 0;

struct GpsWrite {
  uint16_t reg;
  bool follows;  // the register takes the switch; else 1
};
// Written in this order by SetGPSOn. Register 39 gets 1 even when GPS is being switched off.
constexpr GpsWrite kGpsSwitch[] = {{142, true}, {39, false}, {56, true}, {35, true}};

constexpr const char *kReadModes[] = {"Global Shutter Mode", "Rolling Shutter Mode"};

// The hardware codes 1 and above 3 add the GPS and the defect correction.
constexpr ControlSet kGpsOnly{CAM_GPS, CONTROL_DPC, CONTROL_DPC_value};
constexpr Range kDpcRanges[] = {{CONTROL_DPC, 0, 1, 1}, {CONTROL_DPC_value, 0, 80, 1}};

// The row below stores this object's address, so it needs static storage and must be defined
// before the row.
const kavscheme::Controls kControls{
    .ranges = kavzos::kRanges, .more_ranges = kDpcRanges, .offer = {.every = kGpsOnly | kavzos::kImageControls}};
const kavscheme::Row kRow = kavzos::Row(kFile, kErrorFile, &kControls);

constexpr kavcommand::Sma kSma{"invalid index,triger interface not exist", "invalid index,triger mode not exist",
                               {1, 0, 0}};
const kavcommand::Form kForm = kavzos::Form(&kSma, false);

}  // namespace

// A gain above the limit is not clamped: 511 gives an analogue value of 511, while 512 gives 0.
// The digital gains stay at 64 either way.
kavcommand::GainBlock kavzos::Gains(const KAVBASE &, double gain) {
  return {{gain <= 511 ? gain : 0, 64, 0, 64, 0, 64, 0, 0}};
}

KAVZOS::KAVZOS() : KAVZOS(kRow, kForm, kOutputWidth, kOutputHeight, kGpsBlockBytes, kReadModes) {}

// The span keeps no copy of the names, so the array passed in must outlive the camera. The output
// size is const and set in the initialiser list because the area computation at the end of the
// body already needs it.
KAVZOS::KAVZOS(const kavscheme::Row &row, const kavcommand::Form &form, uint32_t width, uint32_t height,
               size_t gps_block, std::span<const char *const> read_modes)
    : KAVGRIVCOMMAND<KAVGRIVCOOLBASE>(row, form),
      outputWidth(width),
      outputHeight(height),
      gpsBlockBytes(gps_block),
      readModes(read_modes) {
  usbep = kImageEndpoint;
  camchannels = 1;
  usbspeed = 0;
  kavstartup::SetChipFromPixels(*this, outputWidth, outputHeight, kPixelUm);
  streammode = 0;
  specialdropbychip = 1;
  flagquit = 1;
  DefineEffectiveAndOverscanArea();
}

KAVZOS::~KAVZOS() = default;

// A request that delivers nothing leaves code at 0, which HardwareHasGps counts as a camera
// without GPS.
void KAVZOS::ReadHardwareCode(void *handle) {
  uint8_t code = 0;
  vendRXD_Ex(handle, kHardwareCodeRequest, 0, kHardwareCodeIndex, &code, 1);
  hardwareCode = code;
}

// Until InitChipRegs has read the board, useOdraBoard is 0 and the Morsk counter is answered.
uint32_t KAVZOS::SingleReadCounter() const {
  return useOdraBoard ? KAVGRIVBASE::kDDRCounterOdra : KAVGRIVBASE::kDDRCounterMorsk;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

void KAVZOS::DefineEffectiveAndOverscanArea() {
  // A binning of 0 counts as 1, which keeps the divisions below defined.
  const uint32_t xbin = camxbin != 0 ? camxbin : 1, ybin = camybin != 0 ? camybin : 1;
  onlyStartX = onlyStartY = 0;
  // For the 768 x 540 output this is 768 - 4 - 12 - 96 = 656 columns and 540 - 20 = 520 rows; at 2
  // x 2 binning, 328 x 260.
  onlySizeX = (outputWidth - marginLeft - marginRight - overscanRight) / xbin;
  onlySizeY = (outputHeight - marginTop - marginBottom) / ybin;
  overScanStartX = kOverscanStartX;
  overScanStartY = 0;
  overScanSizeX = kOverscanSizeX;
  // 540 - 2 - 20 = 518 rows, not divided by the binning.
  overScanSizeY = outputHeight - kOverscanEndRows - marginTop;
}

// The 768 x 540 output gives 752 x 520 pixels. Dividing by 1000 turns micrometres into
// millimetres, so 5 um pixels make a chip of 3.76 x 2.6 mm.
void KAVZOS::SetImageArea() {
  ccdimagew = outputWidth - marginLeft - marginRight;
  ccdimageh = outputHeight - marginTop;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
}

uint32_t KAVZOS::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  Trace(__func__, "xbin %d ybin %d", xbin, ybin);
  const uint32_t answer = TakeBinPair(xbin, ybin);
  // Has to follow TakeBinPair, because the effective area is divided by the binning then in force.
  DefineEffectiveAndOverscanArea();
  return answer;
}

uint32_t KAVZOS::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %d y %d xsize %d ysize %d", x, y, xsize, ysize);
  // The sensor reads the unbinned window: a binned region is checked as that, in 64 bits.
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  // Checked before any field is stored or command sent, so a refused region leaves the previous
  // one working.
  if (!FitsImage(w)) {
    Trace(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(kErrorFile, __func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    return KAVRIN_ERROR;
  }
  TakeUnbinnedWindow(w, xsize, ysize);
  chipoutputsizex = outputWidth;
  roixstart = unbinningx + marginLeft;
  // Live mode lets the sensor skip the rows above the region, so the host cut starts right below
  // the top margin; single frames keep all rows and cut at the region's own position. For an
  // unbinned region at y 100 with 200 rows, live gives 220 output rows with the cut at 20, single
  // frames 540 rows with the cut at 120.
  if (streammode == 1) {
    chipoutputsizey = unbinningysize + marginTop;
    roiystart = marginTop;
    // Sent before the rolling-shutter rows are added: the camera is told 220 rows in the example,
    // while the host then expects 224 and cuts from row 24.
    LowLevelA2(handle, 0, 0, 0, static_cast<uint16_t>(chipoutputsizey), static_cast<uint16_t>(unbinningy));
    if (currentReadMode == kRollingShutter) {
      chipoutputsizey += kRollingRows;
      roiystart += kRollingRows;
    }
  } else {
    chipoutputsizey = outputHeight;
    roiystart = unbinningy + marginTop;
  }
  // An unchanged region and depth stop here, with isresolutionupdate left as it was. In live mode
  // the row command has already gone out again by then.
  if (x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize && cambits == lastcambits)
    return KAVRIN_SUCCESS;
  lastx = x, lasty = y, lastxsize = xsize, lastysize = ysize, lastcambits = cambits;
  isresolutionupdate = 1;
  // A region reaching past the output falls back to the full extent, each axis on its own. The
  // 64-bit sum keeps a large start from wrapping round and passing the test.
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) roixstart = 0, roixsize = chipoutputsizex;
  if (uint64_t{roiystart} + roiysize > chipoutputsizey) roiystart = 0, roiysize = chipoutputsizey;
  // These keep the caller's binned coordinates, whereas roixstart and roiystart count unbinned
  // output pixels including the margins.
  curroixstart = x, curroiystart = y, curroixsize = xsize, curroiysize = ysize;
  Trace(__func__, "chip output %d x %d region %d %d %d %d", chipoutputsizex, chipoutputsizey, roixstart, roiystart,
        roixsize, roiysize);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

uint32_t KAVZOS::InitChipRegs(void *handle) {
  Trace(__func__, "InitChipRegs");
  readnum = 0;
  if (streammode == 0) {
    // Speed 3 lies outside the 0 to 2 range offered for CONTROL_SPEED; single frames use it. Depth
    // and speed must be stored before SendSpeedAndDepth below.
    usbspeed = 3;
    cambits = chipoutputbits = 16;
  } else {
    cambits = chipoutputbits = 8;
    usbspeed = 0;
  }
  SetImageArea();
  // The shutter choice reaches the camera here, which is why a new read mode waits for this call.
  LowLevelA0(handle, streammode == 0 ? 1 : 0, 0, 0, currentReadMode == kRollingShutter ? 1 : 0);
  ReadHardwareCode(handle);
  Trace(__func__, "hardwareCode %d", hardwareCode);
  // An error ends the set-up at this point, before the board is read and the DDR switched on. The
  // results of the later steps are not checked.
  if (const uint32_t r = SendSpeedAndDepth(handle); r != KAVRIN_SUCCESS) return r;
  SendAntiExposureLine(handle);
  useOdraBoard = ReadOdraBoard(handle);
  SendAntiExposureLine(handle);
  SetDDR(handle, 1.0);
  SetGPSLedCalMode(handle, 0);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void KAVZOS::MarkersFollow(void *handle) {
  if (gpson == 1) GPS_MessureParam_update(handle);
}

// The markers depend on the exposure, so they are sent after the shared setter and only if it
// succeeded; after a failure the earlier ones stay in force. SetChipSpeed and SetChipUSBTraffic
// follow the same order.
uint32_t KAVZOS::SetChipExposeTime(void *handle, double us) {
  const uint32_t r = KAVGRIVCOMMAND::SetChipExposeTime(handle, us);
  if (r == KAVRIN_SUCCESS) MarkersFollow(handle);
  return r;
}

uint32_t KAVZOS::SetChipSpeed(void *handle, uint32_t speed) {
  const uint32_t r = KAVGRIVCOMMAND::SetChipSpeed(handle, speed);
  if (r == KAVRIN_SUCCESS) MarkersFollow(handle);
  return r;
}

uint32_t KAVZOS::SetChipUSBTraffic(void *handle, double traffic) {
  // Raised before the shared setter runs, so a request of 0 or 1 is handled as 2 throughout,
  // markers included.
  if (currentReadMode == kRollingShutter && traffic < kMinRollingTraffic) traffic = kMinRollingTraffic;
  const uint32_t r = KAVGRIVCOMMAND::SetChipUSBTraffic(handle, traffic);
  if (r == KAVRIN_SUCCESS) MarkersFollow(handle);
  Trace(__func__, "usbtraffic %f", usbtraffic);
  return r;
}

uint32_t KAVZOS::SetChipGain(void *handle, double gain) {
  const uint32_t r = KAVGRIVCOMMAND::SetChipGain(handle, gain);
  Trace(__func__, "gain %f analog %d", gain, gain <= 511 ? static_cast<int>(gain) : 0);
  return r;
}

uint32_t KAVZOS::SetDDR(void *handle, double on) {
  if (on == 1.0) LowLevelA9(handle, 1, 0);
  return KAVRIN_SUCCESS;
}

uint32_t KAVZOS::IsChipHasFunction(CONTROL_ID id) {
  // Refused before the control table is asked, because the table lists these controls for every
  // hardware code. Codes 0, 2 and 3 fail here, and 0 is also the value before InitChipRegs.
  if (kGpsOnly.has(id) && !HardwareHasGps()) return KAVRIN_ERROR;
  return KAVGRIVCOMMAND::IsChipHasFunction(id);
}

// ---------------------------------------------------------------------------
// Read modes
// ---------------------------------------------------------------------------

uint32_t KAVZOS::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = static_cast<uint32_t>(readModes.size());
  return KAVRIN_SUCCESS;
}

uint32_t KAVZOS::GetReadModeName(void *, uint32_t mode, char *name) {
  const bool known = mode < readModes.size();
  // No length is passed, so the buffer must hold the longest text with its terminator: 21 bytes
  // for "Rolling Shutter Mode".
  if (name != nullptr) std::strcpy(name, known ? readModes[mode] : "NON-EXIST");
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVZOS::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = mode < readModes.size();
  if (width != nullptr) *width = known ? outputWidth - marginLeft - marginRight : 0;
  if (height != nullptr) *height = known ? outputHeight - marginTop : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVZOS::SetReadMode(void *, uint32_t mode) {
  Trace(__func__, "mode %d", mode);
  const bool known = mode < readModes.size();
  // Only stored here. SetChipResolution and SetChipUSBTraffic use the new value from their next
  // call on, though the shutter itself waits for InitChipRegs.
  currentReadMode = known ? mode : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVZOS::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// GPS
// ---------------------------------------------------------------------------

uint32_t KAVZOS::SetGPSOn(void *handle, uint8_t on) {
  // Exactly 1 means on; any other value switches off.
  const bool yes = on == 1;
  for (const GpsWrite &w : kGpsSwitch) WriteMorskFPGA(handle, w.reg, w.follows ? (yes ? 1 : 0) : 1);
  gpson = yes ? 1 : 0;
  if (yes) GPS_MessureParam_update(handle);
  return KAVRIN_SUCCESS;
}

void KAVZOS::GPS_MessureParam_update(void *handle) {
  // The row count is what SetChipResolution last left: the region plus margin in live mode, the
  // whole output for single frames.
  const kavgpsmarker::Timing t{.live = streammode == 1,
                               .superspeed = is_superspeed == 1,
                               .bits = chipoutputbits,
                               .speed = usbspeed,
                               .traffic = usbtraffic,
                               .rows = chipoutputsizey,
                               .exposure_us = camtime,
                               .anti_exposure_line = anti_exposure_line};
  const std::optional<kavgpsmarker::Markers> m = kavgpsmarker::Place(t);
  if (!m) {
    Trace(__func__, "readout speed %d has no clock: markers not sent", usbspeed);
    return;
  }
  SetGPSPOSA(handle, 0, m->a, kWidthA);
  // Marker B is optional: some timings yield only marker A, and then no B request is sent.
  if (m->b) {
    SetGPSPOSB(handle, 0, *m->b, kWidthB);
    Trace(__func__, "marker B %u", *m->b);
  }
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint32_t KAVZOS::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure");
  StartExposureCommand(handle);
  PrepareCardFrame(handle);
  return KAVRIN_SUCCESS;
}

void KAVZOS::UpdateParameters(void *handle) {
  if (!LiveOutputChanged()) return;
  // A reader that cannot be restarted ends the live state instead of leaving it marked as running.
  if (StartReader(handle, kErrorFile, "UpdateParameters") != KAVRIN_SUCCESS) liverunning = 0;
}

void KAVZOS::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (gpson != 1 || raw == nullptr) return;
  // Negative sizes count as 0 and the product is formed in 64 bits. Depths round up to whole
  // bytes, so 12 bits take 2 bytes a pixel.
  const uint64_t bytes = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) * ((bits + 7) / 8);
  // The move reads 4 + 512 = 516 bytes; a 16 x 16 frame at 8 bits has only 256 and is left
  // untouched.
  if (bytes < kFrameNumberBytes + gpsBlockBytes) return;
  Trace(__func__, "GPS block moved to the frame start");
  // Source and target overlap by all but 4 bytes, so memcpy would not do. The frame number is
  // overwritten, and bytes 512 to 515 keep their old content.
  std::memmove(raw, raw + kFrameNumberBytes, gpsBlockBytes);
}
