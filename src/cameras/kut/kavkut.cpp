/*
 * Turns the camera settings into command blocks and the frames received in tap order into images,
 * for KAVKUT directly and for KAVKEV through the Family values and the virtual hooks. InitChipRegs
 * fixes the depth from the stream mode, sends the work mode and ends in SetChipResolution. That
 * call stores the window (unbinningy, the region and the chip output sizes) which both frame paths
 * read later. DeliverSingleFrame and GetLiveFrame put the raw buffer into row order first and cut
 * the region from it afterwards. SetGPSOn sets gpson, which the re-ordering and the live delivery
 * both test.
 */
#include "cameras/kut/kavkut.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "camera/kavimage.h"
#include "camera/kavareas.h"
#include "camera/kavstartup.h"
#include "cameras/kut/kavkut_models.h"
#include "cameras/kut/kavkut_taps.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "usb3/kavgrivgps.h"

namespace {

constexpr double kPixelUm = 3.45;

// FPGA registers of GPS stamping (main set).
enum Main : uint16_t { kRegRun = 35, kRegTriggerSource = 39, kRegGpsStamp = 56, kRegTriggerEnable = 142 };

constexpr uint32_t kBeepHz = 1000, kBeepMs = 100;

// The most significant byte comes first, and reading byte by byte needs no alignment of p: 00 00
// 01 02 gives 258.
uint32_t Be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The receiver's text as one log line: printable ASCII as it is, every other byte as \xNN.
std::string Escaped(std::span<const uint8_t> text) {
  std::string out;
  out.reserve(text.size());
  for (uint8_t b : text) {
    // The backslash is escaped too, as \x5c, so a \xNN in the log always stands for one received
    // byte.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      // Room for the backslash, the x, two hex digits and the closing zero.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", b);
      out += code;
    }
  }
  return out;
}

}  // namespace

KAVKUT::KAVKUT()
    : KAVKUT(kavkut::kKutRow, kavkut::kKutForm,
             {kavkut::kKutWidth, kavkut::kKutHeight, kPixelUm, /*beep=*/true, /*gps_off_run=*/0,
              /*min_rows=*/kavkut::kMinWindowRows}) {}

// Runs before the body of a derived constructor, so KAVKEV sets its margins after the whole-sensor
// effective area given here.
KAVKUT::KAVKUT(const kavscheme::Row &row, const kavcommand::Form &form, const Family &f)
    : KAVGRIVCOMMAND(row, form), family(f) {
  kavstartup::Apply(*this, {.camchannels = 1,
                            .usbspeed = 0,
                            .chip = kavstartup::ChipOf(f.width, f.height, 0, 0, f.pixel_um),
                            .flagquit = 1,
                            .streammode = 0});
  kavareas::SetEffective(*this, 0, 0, f.width, f.height);
  specialdropbychip = 1;
  // An early frame is read whole and in bounds; the first InitChipRegs sends its window.
  kavcommand::StartWindow(*this, f.width, f.height);
}

KAVKUT::~KAVKUT() = default;

void KAVKUT::InitCameraConstructParam() { Trace(__func__, "streammode %d", streammode); }

// Nothing to follow, as the constructor has set the one chip size. InitChipRegs and
// SetChipResolution both call this hook before they check a window against ccdimagew and
// ccdimageh, so an override should return early when the mode has not changed.
void KAVKUT::TakeReadMode() {}

uint8_t KAVKUT::WorkSubMode() const { return 0; }

// The order matters: the depth and the chip size have to be settled before the window is set at
// the end, because its checks use that chip size and its repeat test includes cambits.
uint32_t KAVKUT::InitChipRegs(void *handle) {
  readnum = 0;
  Trace(__func__, "ccdimagew %u ccdimageh %u", ccdimagew, ccdimageh);
  InitHumiditySensor(handle);
  InitPressureSensor(handle);
  // Copied after both probes have run, so the public flags show this initialisation's result.
  hasHumiditySensor = hasHumiditySensor_base;
  hasPressureSensor = hasPressureSensor_base;
  Trace(__func__, "hasHumiditySensor %d hasPressureSensor %d", hasHumiditySensor, hasPressureSensor);
  const bool single = streammode == 0;
  usbspeed = 0;
  cambits = chipoutputbits = single ? 16 : 8;
  Trace(__func__, single ? "Init to Single Frame Mode LowLevel A0 01" : "Init to Live Frame Mode LowLevel A0 00");
  TakeReadMode();
  SendWorkMode(handle, 1, WorkSubMode());
  specialdropbychip = single ? 0 : 1;
  // The camera starts from its work mode: the window is sent again whatever was sent before.
  ForgetLastRegion();
  // The stored size is in binned pixels, so its height is compared unbinned. With 2 x 2 binning on
  // KAVKUT the fallback is 13968 x 4848: the rows unbin to 9696 again, while the width stays whole
  // because SetChipResolution clamps the columns.
  uint32_t xsize = camx, ysize = camy;
  const UnbinnedWindow stored = Unbin(0, 0, xsize, ysize);
  if (xsize > ccdimagew || stored.ysize > ccdimageh) {
    // A size of another read mode: the whole sensor of this one.
    xsize = ccdimagew;
    // The max keeps a binning of 0 from dividing by zero.
    ysize = ccdimageh / std::max(camybin, 1u);
  }
  SetChipResolution(handle, 0, 0, xsize, ysize);
  return KAVRIN_SUCCESS;
}

// The depth and the binning count as well as the rectangle, since the same numbers at another
// binning select other sensor rows.
bool KAVKUT::SameAsLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) const {
  return x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize && cambits == lastcambits &&
         camxbin == lastcamxbin && camybin == lastcamybin;
}

// All refusals come before the region is stored, so a bad window leaves the previous one in use
// for the frames that follow.
uint32_t KAVKUT::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %u y %u xsize %u ysize %u bin %u x %u", x, y, xsize, ysize, camxbin, camybin);
  TakeReadMode();
  // The columns are cut on the host from whole rows (a binned width past the chip is clamped
  // below); the rows are what the sensor reads, unbinned.
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  // The sum is made in 64 bits so that a large x cannot wrap, and the height is tested before it
  // is subtracted from ccdimageh. On KAVKUT with 2 x 2 binning, y 4000 and ysize 1000 unbin to
  // 2000 rows from 8000; 8000 is more than 9696 - 2000, so the window is refused.
  if (uint64_t{x} + xsize > ccdimagew || w.ysize > ccdimageh || w.y > ccdimageh - w.ysize) {
    Trace(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(scheme.log.error_file, __func__, "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  if (w.ysize < family.min_rows) {
    Trace(__func__, "window of %llu rows under %u", static_cast<unsigned long long>(w.ysize), family.min_rows);
    char text[64];
    std::snprintf(text, sizeof text, "the window has fewer than %u rows", family.min_rows);
    LogLastError(scheme.log.error_file, __func__, w.ysize == 0 ? "the window has no rows" : text);
    return KAVRIN_ERROR;
  }
  if (SameAsLastRegion(x, y, xsize, ysize)) {
    Trace(__func__, "the resolution seems like the last time");
    return KAVRIN_SUCCESS;
  }
  // The depth and binning half of the repeat test; the rectangle is kept at the end by
  // KeepLastRegion.
  lastcambits = cambits;
  lastcamxbin = camxbin;
  lastcamybin = camybin;
  // The binned columns may still reach past the chip here, hence the cap to 32 bits; the rows have
  // passed their check and fit.
  unbinningx = static_cast<uint32_t>(std::min<uint64_t>(w.x, UINT32_MAX));
  unbinningxsize = static_cast<uint32_t>(std::min<uint64_t>(w.xsize, UINT32_MAX));
  unbinningy = static_cast<uint32_t>(w.y);
  unbinningysize = static_cast<uint32_t>(w.ysize);
  camx = xsize;
  camy = ysize;
  chipoutputx = chipoutputy = 0;
  // The raw buffer holds the full sensor width whatever columns were asked for, and the
  // re-ordering relies on these two sizes to find its rows.
  chipoutputsizex = ccdimagew;
  chipoutputsizey = unbinningysize;
  // Whole rows of the window: the region is its columns, from the window's first row.
  SetRoi(unbinningx, 0, unbinningxsize, unbinningysize);
  totalp = readp = 1;
  psize = static_cast<uint32_t>(std::min<uint64_t>(RawFrameBytes(), UINT32_MAX));
  const uint32_t ret = LowLevelA2(handle, static_cast<uint8_t>(currentReadMode), static_cast<uint16_t>(chipoutputsizex),
                                  0, static_cast<uint16_t>(roiysize), static_cast<uint16_t>(unbinningy));
  isresolutionupdate = 1;
  // A full binned width ends here: 13968 columns at 2 x 2 binning unbin to 27936, past the 13968
  // received, so the region becomes the whole row from column 0.
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  Trace(__func__, "rows %u from %u, columns %u from %u", roiysize, unbinningy, roixsize, roixstart);
  KeepLastRegion(x, y, xsize, ysize);
  return ret;
}

uint32_t KAVKUT::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure start");
  if (family.beep) QBeep(kBeepHz, kBeepMs);
  StartExposureCommand(handle);
  AnnounceCardFrame(handle);
  Trace(__func__, "BeginSingleExposure end");
  return KAVRIN_SUCCESS;
}

// Re-orders rawarray in place, since the region can be cut by row and column only afterwards. A
// whole KAVKUT frame at 16 bits counts 13968 x 9696 x 2 = 270,867,456 bytes.
void KAVKUT::DeliverSingleFrame(void *handle, uint8_t *image) {
  PixelReAlignment(handle, rawarray.get(), static_cast<int>(chipoutputsizex), static_cast<int>(chipoutputsizey),
                   static_cast<int>(RawBits()), static_cast<int>(currentReadMode));
  Trace("GetSingleFrame", "chipoutputbits %u", chipoutputbits);
  const uint64_t bytes = uint64_t{roixsize} * roiysize * cambits / 8;
  DeliverRegion(image, {scheme.log.file, false, false, bytes, false});
}

// Checks the pointers, the region and the buffers before a frame is taken from the queue, so a
// refused call does not use one up.
uint32_t KAVKUT::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                              uint8_t *image) {
  const char *file = scheme.log.file;
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  if (!BeginFrameRead(handle, width, height, bits, channels)) return KAVRIN_ERROR;
  if (CheckFrameBuffers(scheme.log.error_file, __func__, RawBufferBytes(), cambits, image) != KAVRIN_SUCCESS)
    return KAVRIN_ERROR;
  const int32_t got = TakeQueuedFrame(handle);
  if (!IsWholeFrame(got)) {
    // At exposures from kNoWaitExposureUs up, the pause keeps a caller that polls for frames from
    // spinning.
    if (camtime >= kNoWaitExposureUs) QSleep(1);
    return KAVRIN_ERROR;
  }
  Trace(__func__, "readnum %d badframenum %d specialdropbychip %d", readnum + 1, badframenum, specialdropbychip);
  // A frame of the settings before a change: read, and answered by its length.
  if (DropFrame(file)) return static_cast<uint32_t>(got);

  uint8_t *raw = rawarray.get();
  // Uses the depth as received, so it has to run before the samples are narrowed to 8 bits below.
  PixelReAlignment(handle, raw, static_cast<int>(chipoutputsizex), static_cast<int>(chipoutputsizey),
                   static_cast<int>(RawBits()), static_cast<int>(currentReadMode));
  if (burstcountfun) SaveBurstSeq(file);
  size_t gps_copied = 0;
  if (gpson == 1) {
    // Taken after the re-ordering, which puts the stamp at the start of the frame, and before the
    // steps that change pixel values.
    gps_copied = SaveGpsWindow(kavgrivgps::kLongWindowBytes);
    // The card hands the window over with the bytes of each pair exchanged.
    if (usbtype == PCIE && (chipoutputbits == 12 || chipoutputbits == 14 || chipoutputbits == 16))
      for (size_t i = 0; i + 1 < gps_copied; i += 2) std::swap(gpsheader[i], gpsheader[i + 1]);
  }
  // From here on the buffer has the depth of cambits, which the thermal noise step and the copy
  // size count with.
  if (cambits == 8 && chipoutputbits > 8) ImgProcess_RAW16_TO_RAW8(raw, chipoutputsizex, chipoutputsizey);
  if (remove_thermal_noise) RemoveThermalNoise(handle, raw, chipoutputsizex, chipoutputsizey, cambits);
  // A region of 1000 x 1000 at 8 bits is 1,000,000 bytes with one channel and 3,000,000 with
  // three.
  const uint64_t copy = uint64_t{roixsize} * roiysize * cambits / 8 * camchannels;
  DeliverRegion(image, {file, false, false, copy});
  if (burstcountfun) RestoreBurstSeq(image);
  if (gpson == 1) {
    // Put back after DeliverRegion, whose pixels would otherwise cover the window in the image.
    RestoreGpsWindow(image, gps_copied, kavgrivgps::kLongWindowBytes, {.file = file, .camtime = camtime});
    LogReceiverText();
  }
  return KAVRIN_SUCCESS;
}

void KAVKUT::LogReceiverText() const {
  const std::span<const uint8_t> window(gpsheader, std::min(sizeof gpsheader, kavgrivgps::kLongWindowBytes));
  const kavgrivgps::RawBlock block = kavgrivgps::FindRawBlock(window);
  // Leaves when the block's prefix does not fit, which also keeps the subtraction for the bytes
  // left from going below zero.
  if (window.size() < block.position + kavgrivgps::kRawPrefixBytes) return;
  // The length is the camera's: held against what the window has left, never added to.
  const uint64_t length = Be32(window.data() + block.position + 4);
  const uint64_t left = window.size() - block.position - kavgrivgps::kRawPrefixBytes;
  Trace("GetLiveFrame", "raw head position %d length %llu", static_cast<int>(block.position),
        static_cast<unsigned long long>(length));
  if (length > left) {
    Trace("GetLiveFrame", "raw data length %llu beyond the block (%llu left)", static_cast<unsigned long long>(length),
          static_cast<unsigned long long>(left));
    return;
  }
  const std::string text = Escaped(window.subspan(block.position + kavgrivgps::kRawPrefixBytes, length));
  Trace("GetLiveFrame", "raw data %s", text.c_str());
}

// Values other than 1 switch stamping off. The run register then gets 0 on KAVKUT but stays 1 on
// KAVKEV, by their family values.
uint32_t KAVKUT::SetGPSOn(void *handle, uint8_t on) {
  const uint8_t b = on == 1 ? 1 : 0;
  WriteMorskFPGA(handle, kRegTriggerEnable, b);
  WriteMorskFPGA(handle, kRegTriggerSource, 1);
  WriteMorskFPGA(handle, kRegGpsStamp, b);
  WriteMorskFPGA(handle, kRegRun, on == 1 ? 1 : family.gps_off_run);
  gpson = b;
  return KAVRIN_SUCCESS;
}

// The window comes from unbinningy and roiysize, not from the arguments, so the frame must belong
// to the region set last; ReAlignFourTap refuses a height that differs from roiysize.
void KAVKUT::PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) {
  // Tested before the casts, which would turn -1 into 4294967295.
  if (width <= 0 || height <= 0) return;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  // For the log; ReAlignFourTap chooses the layout again from the same values.
  const kavkut::Layout layout = kavkut::ChooseLayout(w, h, unbinningy, roiysize);
  Trace("PixelReAlignment", "width %u height %u bits %d start %u rows %u layout %s", w, h, bits, unbinningy, roiysize,
        kavkut::LayoutName(layout));
  if (!kavkut::ReAlignFourTap(raw, w, h, static_cast<uint32_t>(bits), unbinningy, roiysize, gpson == 1))
    Trace("PixelReAlignment", "a window the taps' layouts cannot hold, left as received");
}
