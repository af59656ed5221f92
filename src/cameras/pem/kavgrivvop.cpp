/*
 * Runs a dual-gain camera whose row width, image width and work mode all follow currentReadMode.
 * SetReadMode only checks and stores the mode; InitChipRegs sends it to the camera, so it must be
 * called after a change, and before SetChipResolution sets the region. Live regions in the
 * full-resolution mode may be sent as a column band, which depends on the firmware date, while the
 * HDR modes depend on the FPGA version. Both versions are read from the camera when needed and not
 * stored, and a failed read selects the older behaviour.
 */
#include "cameras/pem/kavgrivvop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr const char *kFile = "KAVGRIVVOP.CPP";
constexpr uint32_t kModes = 3;  // named: full resolution, Linearity HDR, test HDR
constexpr uint32_t kHdrMode = 1;
constexpr const char *kModeNames[kModes] = {"Full Resolution", "Linearity HDR", "test HDR"};
constexpr uint8_t kHdrSubmode = 3;
constexpr uint32_t kSingleMinRows = 600;
constexpr uint32_t kLiveRowMultiple = 4, kBandColumnMultiple = 16;
constexpr uint8_t kBandDate[3] = {25, 2, 18};  // year - 2000, month, day
constexpr size_t kFirmwareBytes = 72;

// The sum is taken in 64 bits so that v + m - 1 cannot wrap. RoundUp(2181, 4) is 2184, and a value
// that is already a multiple stays as it is.
constexpr uint32_t RoundUp(uint32_t v, uint32_t m) { return static_cast<uint32_t>((uint64_t{v} + m - 1) / m * m); }

}  // namespace

KAVGRIVVOP::KAVGRIVVOP(bool colour)
    : KAVDUALGAINCAMERA(kavhdr::kVop, colour ? kavpem::kVopColourRow : kavpem::kVopMonoRow, kavpem::kVopForm,
                   kavpem::kVop) {
  IsColor = colour ? 1 : 0;
  // Only a colour camera carries the model's Bayer code; a mono one has 0.
  debayerformat = colour ? kavpem::kVop.debayer : 0;
}

KAVGRIVVOP::~KAVGRIVVOP() = default;

uint32_t KAVGRIVVOP::InitChipRegs(void *handle) {
  const uint32_t width = kavpem::VopImageWidth(currentReadMode);
  // Both HDR modes send the same sub-mode. They differ here in width: 3856 columns for mode 1,
  // whose readings are merged, and 7712 for mode 2.
  kavcommand::SetUp(*this, handle, width, model.height, model.work_mode_times, currentReadMode != 0 ? kHdrSubmode : 0,
                    std::nullopt);
  return KAVRIN_SUCCESS;
}

bool KAVGRIVVOP::BandFirmware(void *handle) {
  uint8_t b[kFirmwareBytes] = {};
  if (GetFWVersion(handle, b) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|firmware date read failed: whole rows", kFile);
    return false;
  }
  // The year sits in the high four bits of the first byte. Values below 10 count from 2016, so 9
  // gives 25, while 10 to 15 stand for 2010 to 2015. Bytes 0x92 and 18 therefore read as 25, 2,
  // 18, exactly the band date.
  const uint8_t year = static_cast<uint8_t>((b[0] >> 4) < 10 ? (b[0] >> 4) + 16 : b[0] >> 4);
  const uint8_t date[3] = {year, static_cast<uint8_t>(b[0] & 0x0F), b[1]};
  // Year, month and day are compared in that order and the first difference decides; an equal date
  // counts as new enough.
  for (int i = 0; i < 3; ++i)
    if (date[i] != kBandDate[i]) return date[i] > kBandDate[i];
  return true;
}

uint32_t KAVGRIVVOP::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the sensor reads must lie on the image of the read mode now set as well as on
  // the image InitChipRegs last set up (AcceptRegion), worked in 64 bits.
  const UnbinnedWindow u = Unbin(x, y, xsize, ysize, camxbin, camybin);
  // Catches a read mode changed since the last InitChipRegs. After going from mode 2 back to mode
  // 0, a window ending at column 5000 still fits the 7712-column set-up but is refused here
  // against 3856.
  if (u.x + u.xsize > kavpem::VopImageWidth(currentReadMode)) {
    Trace(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(scheme.log.error_file, __func__, "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  if (!AcceptRegion(x, y, xsize, ysize, camxbin, camybin)) return KAVRIN_ERROR;
  // Whole rows arrive from the camera, so the host cuts the columns starting at unbinningx. The
  // band branch below replaces this value.
  roixstart = unbinningx;
  roiystart = 0;
  if (streammode == 1) {
    // Testing the binned count is enough: a multiple of 4 remains one after unbinning, and RoundUp
    // leaves an unbinned count that already fits unchanged.
    chipoutputsizey = ysize % kLiveRowMultiple != 0 ? RoundUp(unbinningysize, kLiveRowMultiple) : unbinningysize;
    const uint16_t first = static_cast<uint16_t>(kavcommand::Even(unbinningy));
    // The mode is tested first, so the HDR modes never cost a firmware read and always take whole
    // rows.
    if (currentReadMode == 0 && BandFirmware(handle)) {
      chipoutputsizex =
          xsize % kBandColumnMultiple != 0 ? RoundUp(unbinningxsize, kBandColumnMultiple) : unbinningxsize;
      const uint32_t band_start = unbinningx + (unbinningx & 1);
      LowLevelA2(handle, 1, static_cast<uint16_t>(chipoutputsizex), static_cast<uint16_t>(band_start),
                 static_cast<uint16_t>(chipoutputsizey), first);
      // The camera sends the band; the host keeps its last columns.
      roixstart = chipoutputsizex - roixsize;
    } else {
      chipoutputsizex = kavpem::VopRowWidth(currentReadMode);
      SendRowWindow(handle, chipoutputsizey, first);
    }
  } else {
    chipoutputsizex = kavpem::VopRowWidth(currentReadMode);
    // A region of 200 rows is still read as 600; a taller one keeps its own height.
    chipoutputsizey = std::max(unbinningysize, kSingleMinRows);
    const kavcommand::RowWindow w = kavcommand::StandardRows(false, overScanRemove != 0, chipoutputsizey, unbinningy);
    SendRowWindow(handle, w.ysize, w.ystart);
  }
  return kavcommand::EndRegion(*this, x, y, xsize, ysize);
}

uint32_t KAVGRIVVOP::GetChipMemoryLength() {
  // A colour frame demosaiced at 16 bits (KAVBASE's count) may be larger still.
  return kavdualgain::MemoryLength(kavpem::VopRowWidth(currentReadMode),
                                   KAVGRIVPEMBASE<KAVGRIVBASE>::GetChipMemoryLength());
}

bool KAVGRIVVOP::HdrFpga(void *handle) {
  uint8_t v[4] = {0, 0, 0, 0};
  if (GetFPGAVersion(handle, 0, v) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|HdrFpga|FPGA version read failed: no HDR read mode", kFile);
    return false;
  }
  return kavpem::VopHdrFpga(v);
}

uint32_t KAVGRIVVOP::GetNumberOfReadModes(void *handle, uint32_t *count) {
  // Counts 2 even though SetReadMode also accepts mode 2, so a caller that walks the count does
  // not meet test HDR.
  if (count != nullptr) *count = HdrFpga(handle) ? 2 : 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVVOP::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = mode < kModes;
  // Either pointer may be null. An unknown mode writes zeros as well as returning the error, so no
  // old size is left in the outputs.
  if (width != nullptr) *width = known ? kavpem::VopImageWidth(mode) : 0;
  if (height != nullptr) *height = known ? model.height : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVVOP::GetReadModeName(void *, uint32_t mode, char *name) {
  const bool known = mode < kModes;
  const char *text = known ? kModeNames[mode] : "NON-EXIST";
  // The terminating zero is copied too. The longest name, "Full Resolution", takes 16 bytes, which
  // the caller's buffer must hold.
  if (name != nullptr) std::memcpy(name, text, std::strlen(text) + 1);
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVVOP::SetReadMode(void *handle, uint32_t mode) {
  Trace(__func__, "SetReadMode %d", mode);
  // Full resolution is accepted without asking the FPGA, so it can be restored even when the
  // version read fails.
  if (mode == 0) {
    currentReadMode = 0;
    return KAVRIN_SUCCESS;
  }
  // Only the named modes; an FPGA before the HDR modes keeps the full resolution.
  if (mode >= kModes || !HdrFpga(handle)) return KAVRIN_ERROR;
  currentReadMode = mode;
  InitCameraConstructParam();
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVVOP::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVVOP::SetTwoChannelCombineParameter(void *handle, double x, double, double, double al, double bl) {
  if (currentReadMode != kHdrMode) return KAVRIN_ERROR;
  // All three or none: a value that is no number leaves the stored ones as they were.
  if (!std::isfinite(x) || !std::isfinite(al) || !std::isfinite(bl)) {
    LogLastError(kFile, __func__, "the value is not a number");
    return KAVRIN_ERROR;
  }
  SetHDRParameter(handle, 0, x);
  SetHDRParameter(handle, 1, al);
  SetHDRParameter(handle, 2, bl);
  return KAVRIN_SUCCESS;
}
