/*
 * Drives a camera that sends whole frames, by filling in the tables and hooks of the shared
 * command-block class. SetReadMode only records a choice; InitChipRegs turns it into the applied
 * mode, from which the chip output, the areas and the re-ordering of samples all take their width.
 * It must therefore run after a mode or stream change and before the region is set. Regions and
 * binning are host-side state, and a new region is flagged for the base. Single exposures go out
 * as a command, while live ones need the reader running before register 142 is switched on.
 */
#include "cameras/kupro/kavkupro.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "cameras/kupro/kavkupro_sensor.h"
#include "kavrin.h"

namespace {

using kavkupro::kHeight;
using kavkupro::kModes;

constexpr const char *kFile = "KAVKUPRO.CPP";
constexpr double kPixelUm = 11.0;
constexpr uint32_t kFullWidth = 4096;

// FPGA registers of the main set.
constexpr uint16_t kRegSource = 39, kRegStamp = 142;
constexpr uint16_t kSourceAtInit = 2;

// The frame buffers: the widest frame with 100 pixels more each way, two bytes a sample
// (three for a colour camera).
constexpr uint32_t kMemory = (kFullWidth + 100) * (kHeight + 100) * 2;
// With 2048 rows this is 4196 x 2148 x 3 = 27,039,024 bytes, against 18,026,016 for the two-byte
// buffer; both fit the 32-bit arithmetic used here.
constexpr uint32_t kColourMemory = (kFullWidth + 100) * (kHeight + 100) * 3;

// The single-frame read: the command-block cameras' DDR read behind the 3-byte counter,
// whose last cycle asks for 30 more 2 KiB packets than the counter gives; the camera is not
// idled by the class after it.
constexpr kavscheme::SingleRead KuproRead() {
  kavscheme::SingleRead r = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterMorsk);
  // The sign is reversed: -30 makes the last cycle ask for 30 packets more, which is 61,440 bytes
  // at 2 KiB each.
  r.kp2 = -30;
  r.idle_after_read = false;
  return r;
}

// Fills the first six of the block's eight slots from the sensor's gain table and leaves the last
// two at 0. In HDR mode gain 20 gives 2, 30, 7, 0, 0, 0, 0, 0.
kavcommand::GainBlock KuproGainBlock(const KAVBASE &cam, double gain) {
  const auto v = kavkupro::GainValues(cam.currentReadMode, gain);
  return {{v[0], v[1], v[2], v[3], v[4], v[5], 0, 0}};
}

// Six-value gain blocks; the DDR is switched on by the value 1 only.
constexpr kavcommand::Form kForm{.gain_block = KuproGainBlock, .six_gains = true, .ddr_on_byte = 1, .burst = &kavcommand::kSecondSetBurst,
                                .stream_speed = true, .timing_block = true, .osd_kept = true};

using namespace kavcontrols;

constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},       {CONTROL_WBR, 8, 255, 1},
    {CONTROL_WBB, 8, 255, 1},         {CONTROL_WBG, 8, 255, 1},             {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 255, 1},        {CONTROL_OFFSET, 0, 870, 1},          {CONTROL_EXPOSURE, 50, 300000000, 100},
    {CONTROL_SPEED, 0, 1, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8},      {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5},       {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};
constexpr ControlSet kOffer =
    kPicture | kBitDepths | kCooler |
    ControlSet{CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_SPEED, CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_GPS,
               CONTROL_VCAM, CONTROL_DDR, CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, hasHardwareFrameCounter, CAM_HUMIDITY,
               CAM_PRESSURE, CAM_SensorPhaseReTrain, CAM_BURST_MODE, CONTROL_ImgProc};
const kavscheme::Controls kControls{.ranges = kRanges, .offer = {.every = kOffer}};

const kavscheme::Row kRow{.log = {kFile, "kavkupro.cpp"},
                          .defaults = kavcommand::EightBitStart(22),
                          .ddr = KuproRead(),
                          .ddr_queries = true,
                          .controls = &kControls,
                          .fpga_version = kavscheme::FpgaVersion::Checked};

// An index outside the table answers entry 0, so the returned reference is valid for every input
// and callers need no check of their own.
const kavkupro::ReadMode &Mode(uint32_t mode) { return mode < std::size(kModes) ? kModes[mode] : kModes[0]; }

}  // namespace

// Sets up the geometry before a camera is open: no handle is passed, so nothing can be sent.
// appliedmode already holds its initial 0 when TakeAreas reads it through ModeWidth.
KAVKUPRO::KAVKUPRO() : KAVGRIVCOMMAND(kRow, kForm) {
  kavstartup::SetChipFromPixels(*this, kFullWidth, kHeight, kPixelUm);
  camchannels = 1;
  usbspeed = 0;
  streammode = 0;
  currentReadMode = 0;
  specialdropbychip = 1;
  vrreadstatus = 0;
  TakeAreas(1);
  kavcommand::StartWindow(*this, kFullWidth, kHeight);
  OutputDebugPrintf(4, "KAVRIN | KAVKUPRO.CPP | KAVKUPRO() | KAVKUPRO CLASS is generated ");
}

KAVKUPRO::~KAVKUPRO() { OutputDebugPrintf(4, "KAVRIN | KAVKUPRO.CPP | KAVKUPRO CLASS QUIT"); }

uint32_t KAVKUPRO::ModeWidth() const { return Mode(appliedmode).width; }

// Sets the image area for a binning factor, with no overscan. bin is a divisor and must not be 0;
// a 4096 x 2048 mode at bin 2 gives 2048 x 1024.
void KAVKUPRO::TakeAreas(uint32_t bin) {
  onlyStartX = onlyStartY = 0;
  onlySizeX = ModeWidth() / bin;
  onlySizeY = kHeight / bin;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
}

uint32_t KAVKUPRO::InitChipRegs(void *handle) {
  Trace(__func__, "START");
  readnum = 0;
  WriteFPGA(handle, kRegSource, kSourceAtInit);
  InitHumiditySensor(handle);
  InitPressureSensor(handle);
  // This must come before the geometry steps below, because TakeAreas reads the width through
  // appliedmode. An index outside the table becomes 0.
  appliedmode = currentReadMode < std::size(kModes) ? currentReadMode : 0;
  const kavkupro::ReadMode &mode = Mode(appliedmode);
  const bool single = streammode == 0;
  cambits = chipoutputbits = single ? 16 : 8;
  usbspeed = single ? 3 : 0;
  kavstartup::SetChipFromPixels(*this, mode.width, kHeight, ccdpixelw);
  LowLevelA0(handle, single ? mode.single_work : mode.live_work, 0, 0, 0);
  TakeAreas(1);
  // Until the caller's region, a frame is the mode's whole output; the next region is
  // applied whatever the last one was.
  kavcommand::StartWindow(*this, mode.width, kHeight);
  ForgetLastRegion();
  // An answer of 0 means the control is offered. An error from the speed or depth step ends the
  // start-up here, before ResetParameters has sent the remaining settings.
  if (IsChipHasFunction(CONTROL_SPEED) == 0)
    if (const uint32_t r = SetChipSpeed(handle, usbspeed); r != KAVRIN_SUCCESS) return r;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == 0)
    if (const uint32_t r = SetChipBitsMode(handle, cambits); r != KAVRIN_SUCCESS) return r;
  // Single frames are read out of the DDR memory, so the switch is forced to 1 for them; live mode
  // keeps the caller's camddr.
  ResetParameters(handle, single ? 1.0 : static_cast<double>(camddr));
  Trace(__func__, "END");
  return KAVRIN_SUCCESS;
}

// Folds the depth to the two supported values before the base sees it: 16 stays 16, while 12 or 0
// becomes 8.
uint32_t KAVKUPRO::SetChipBitsMode(void *handle, uint32_t bits) {
  return KAVGRIVCOMMAND::SetChipBitsMode(handle, bits == 16 ? 16 : 8);
}

uint32_t KAVKUPRO::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the host cuts is the unbinned one: it must lie on the image (64-bit sums).
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = ModeWidth();
  chipoutputsizey = kHeight;
  roixstart = unbinningx;
  roiystart = unbinningy;
  // The chip output and region start above are written even for a repeat, which restores them if
  // something else changed them. Only a region that differs raises isresolutionupdate, and it is
  // remembered as the last step, once it has been applied.
  if (RepeatsLastRegion(x, y, xsize, ysize)) return KAVRIN_SUCCESS;
  isresolutionupdate = 1;
  Trace(__func__, "roi %u %u %u %u chip output %u %u", roixstart, roiystart, roixsize, roiysize, chipoutputsizex,
        chipoutputsizey);
  kavcommand::EndRegion(*this, x, y, xsize, ysize);
  return KeepLastRegion(x, y, xsize, ysize);
}

uint32_t KAVKUPRO::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  const uint32_t ret = ApplySoftBinMode(xbin, ybin, kFile);
  // The pair is folded into one number, 11 for 1 x 1 and 22 for 2 x 2. The areas change only after
  // the base accepted the binning, so a refused call leaves them as they were.
  if (ret == KAVRIN_SUCCESS && xbin * 10 + ybin == 11) TakeAreas(1);
  if (ret == KAVRIN_SUCCESS && xbin * 10 + ybin == 22) TakeAreas(2);
  return ret;
}

uint32_t KAVKUPRO::GetChipMemoryLength() { return IsColor ? kColourMemory : kMemory; }

uint32_t KAVKUPRO::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = std::size(kModes);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKUPRO::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = mode < std::size(kModes);
  if (width != nullptr) *width = known ? kModes[mode].width : 0;
  if (height != nullptr) *height = known ? kHeight : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// The copy includes the terminating zero, and an unknown mode still writes its text before the
// error is returned. The caller's buffer must hold the longest name; "NON-EXIST" alone takes 10
// bytes.
uint32_t KAVKUPRO::GetReadModeName(void *, uint32_t mode, char *name) {
  const bool known = mode < std::size(kModes);
  const char *text = known ? kModes[mode].name : "NON-EXIST";
  if (name != nullptr) std::memcpy(name, text, std::strlen(text) + 1);
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVKUPRO::SetReadMode(void *, uint32_t mode) {
  if (mode >= std::size(kModes)) return KAVRIN_ERROR;
  currentReadMode = mode;
  return KAVRIN_SUCCESS;
}

// Answers the chosen mode, which differs from the applied one between SetReadMode and the next
// InitChipRegs.
uint32_t KAVKUPRO::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVKUPRO::SetGPSOn(void *handle, uint8_t on) { return StampGps(handle, on); }

uint32_t KAVKUPRO::GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) {
  if (which != 1) return KAVGRIVCOMMAND::GetFPGAVersion(handle, which, version);
  return SecondFpgaVersion(version, handle);
}

uint32_t KAVKUPRO::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  if (fpga > 1) return KAVRIN_ERROR;
  if (fpga == 0)
    WriteMorskFPGA(handle, reg, value);
  else
    WriteFPGA2(handle, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVKUPRO::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return KAVRIN_ERROR; }

uint32_t KAVKUPRO::GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  // STD reads row by row; HDR in pairs of rows.
  return RollingOffset(handle, row, currentReadMode != kavkupro::kStd, offset);
}

uint32_t KAVKUPRO::BeginSingleExposure(void *handle) {
  Trace(__func__, "START");
  WriteMorskFPGA(handle, kRegStamp, 1);
  StartExposureCommand(handle);
  QBeep(1000, 100);
  Trace(__func__, "END");
  return KAVRIN_SUCCESS;
}

uint32_t KAVKUPRO::BeginLiveExposure(void *handle) {
  Trace(__func__, "START bits %u", cambits);
  // The quit flag and the frame queue are reset before the reader starts, so that it does not
  // begin with the state of an earlier live session.
  flagquit = 0;
  CleanFrameQueue(handle);
  if (const uint32_t r = StartReader(handle, scheme.log.error_file, __func__); r != KAVRIN_SUCCESS) return r;
  // Reached only with the reader started; when StartReader fails, this method leaves register 142
  // unwritten.
  WriteMorskFPGA(handle, kRegStamp, 1);
  Trace(__func__, "END");
  return KAVRIN_SUCCESS;
}

uint32_t KAVKUPRO::StopLiveExposure(void *handle) {
  Trace(__func__, "StopLiveExposure");
  WriteMorskFPGA(handle, kRegStamp, 0);
  return KAVGRIVCOMMAND::StopLiveExposure(handle);
}

void KAVKUPRO::UpdateParameters(void *handle) { RestartLiveOnChange(handle, "UpdateParameters"); }

void KAVKUPRO::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  if (raw == nullptr || width <= 0 || height <= 0) return;
  const uint32_t pixel = bits == 8 ? 1 : 2;
  // Widened to size_t before multiplying; 4096 x 2048 samples of two bytes make 16,777,216 bytes.
  const size_t frame = size_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * pixel;
  KeepGpsWhile(raw, frame, "PixelReAlignment", [&] {
    // Uses appliedmode and ignores the readmode argument, since the frame was laid out by the mode
    // set at start-up. A width that does not match that mode leaves the samples untouched and is
    // only traced.
    if (!kavkupro::Deinterleave(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixel, appliedmode))
      Trace("PixelReAlignment", "rows of %d samples kept as they are (read mode %u)", width, appliedmode);
  });
}
