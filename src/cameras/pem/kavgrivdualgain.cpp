/*
 * Serves several camera models from one template: the methods combine currentReadMode with the
 * `dual` row, so models differ in data and not in code. Modes from merge_mode up get the HDR
 * sub-mode and kept gain, merge_mode alone refuses decibel conversions, and a bit mask picks the
 * modes with a fixed offset. Two version reads open further features, HdrFpga the gated read modes
 * and BandFirmware the live column band, and a failed read counts as an old version. SetReadMode
 * sends nothing itself; later set-up, region, gain and offset calls act on the mode it stored.
 */
#include "cameras/pem/kavgrivdualgain.h"

#include <algorithm>
#include <cstring>

#include "camera/kavbase_detail.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr uint32_t kBandColumnMultiple = 16;
constexpr uint8_t kBandDate[3] = {25, 2, 18};  // year - 2000, month, day
constexpr size_t kFirmwareBytes = 72;

// Adds in 64 bits so that a value near the top of the 32-bit range cannot wrap before the
// division. RoundUp(1000, 16) is 1015 / 16 = 63, times 16 = 1008.
constexpr uint32_t RoundUp(uint32_t v, uint32_t m) { return static_cast<uint32_t>((uint64_t{v} + m - 1) / m * m); }

}  // namespace

// `dual` is a reference and d.hdr is dereferenced at once, so the row must outlive the camera and
// its hdr pointer must be set. The trigger pointer may be null, which leaves the names unset.
template <class Base>
KAVGRIVDUALGAIN<Base>::KAVGRIVDUALGAIN(const kavscheme::Row &row, const kavcommand::Form &form,
                                       const kavpem::Model &model, const kavpem::DualGain &d)
    : KAVHDRCAMERA<KAVGRIVPEMBASE<Base>>(*d.hdr, row, form, model), dual(d) {
  if (d.trigger != nullptr) this->SetTriggerNames(*d.trigger, row.log.error_file);
}

template <class Base>
KAVGRIVDUALGAIN<Base>::~KAVGRIVDUALGAIN() = default;

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::InitChipRegs(void *handle) {
  const uint32_t mode = this->currentReadMode;
  // Empty where the row keeps the DDR switch out of the set-up; otherwise single-frame mode gets 1
  // whatever camddr holds.
  const std::optional<double> ddr =
      dual.ddr_in_setup ? std::optional<double>(this->streammode == 0 ? 1.0 : this->camddr) : std::nullopt;
  kavcommand::SetUp(*this, handle, kavpem::ImageWidth(this->model, dual, mode), this->model.height,
                    this->model.work_mode_times, mode >= dual.hdr->merge_mode ? dual.hdr_submode : 0, ddr);
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::SetChipGain(void *handle, double gain) {
  const uint32_t r = KAVGRIVPEMBASE<Base>::SetChipGain(handle, gain);
  // Runs after the base has handled the caller's gain, and only on success, so a refused gain
  // leaves camgain to the base.
  if (r == KAVRIN_SUCCESS && dual.hdr_gain && this->currentReadMode >= dual.hdr->merge_mode)
    this->camgain = *dual.hdr_gain;
  return r;
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::SetChipOffset(void *handle, double offset) {
  const uint32_t mode = this->currentReadMode;
  // Bit n of the mask stands for read mode n: with a mask of 6, modes 1 and 2 are fixed and mode 0
  // is not. The test for 32 comes first because shifting by the operand's width or more is
  // undefined.
  const bool fixed = mode < 32 && (dual.hdr_offset_modes >> mode & 1) != 0;
  return KAVGRIVPEMBASE<Base>::SetChipOffset(handle, fixed ? kavpem::kHdrOffset : offset);
}

template <class Base>
bool KAVGRIVDUALGAIN<Base>::RefusedInLinearityHdr(const char *op) {
  // Compares for equality, unlike the gain and work-mode tests, so modes above merge_mode still
  // convert decibels.
  if (dual.db_refusal == nullptr || this->currentReadMode != dual.hdr->merge_mode) return false;
  LogLastError(this->scheme.log.file, op, dual.db_refusal);
  return true;
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::DbGainToGainValue(void *handle, double db, double *gain) {
  if (RefusedInLinearityHdr(__func__)) return KAVRIN_ERROR;
  return KAVGRIVPEMBASE<Base>::DbGainToGainValue(handle, db, gain);
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::GainValueToDbGain(void *handle, double gain, double *db) {
  if (RefusedInLinearityHdr(__func__)) return KAVRIN_ERROR;
  return KAVGRIVPEMBASE<Base>::GainValueToDbGain(handle, gain, db);
}

template <class Base>
bool KAVGRIVDUALGAIN<Base>::BandFirmware(void *handle) {
  uint8_t b[kFirmwareBytes] = {};
  if (this->GetFWVersion(handle, b) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|firmware date read failed: whole rows", this->scheme.log.file);
    return false;
  }
  // The high half of the first byte holds the year, the low half the month, and the second byte
  // the day. Year digits below 10 count from 2016: 0x92 followed by 18 gives 9 + 16 = 25, month 2,
  // day 18, exactly the date in kBandDate.
  const uint8_t year = static_cast<uint8_t>((b[0] >> 4) < 10 ? (b[0] >> 4) + 16 : b[0] >> 4);
  const uint8_t date[3] = {year, static_cast<uint8_t>(b[0] & 0x0F), b[1]};
  return kavpem::FromVersion(date, kBandDate);
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize,
                                                  uint32_t ysize) {
  const uint32_t mode = this->currentReadMode;
  const bool live = this->streammode == 1;
  // The window the sensor reads must lie on the image of the read mode now set as well as on
  // the image InitChipRegs last set up (AcceptRegion), worked in 64 bits.
  const auto u = this->Unbin(x, y, xsize, ysize, this->camxbin, this->camybin);
  // Only the width is checked against the new mode, since the model has one height for its read
  // modes. SetReadMode may have changed the width after the last set-up, so AcceptRegion alone
  // would not catch this.
  if (u.x + u.xsize > kavpem::ImageWidth(this->model, dual, mode)) {
    this->Trace(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(this->scheme.log.error_file, __func__, "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  // The row window's y size is the chip output rows less `rows_short`, in 16 bits: a live
  // window of no more rows would ask the camera for some 65,530 rows.
  if (live && dual.rows_short != 0 && u.ysize <= dual.rows_short) {
    this->Trace(__func__, "ysize %u: the row window needs more than %u rows", ysize, dual.rows_short);
    LogLastError(this->scheme.log.error_file, __func__, "too few rows for the camera's row window");
    return KAVRIN_ERROR;
  }
  if (!this->AcceptRegion(x, y, xsize, ysize, this->camxbin, this->camybin)) return KAVRIN_ERROR;
  // Default for whole rows: the host cuts the columns from here, while the rows are already cut by
  // the camera.
  this->roixstart = this->unbinningx;
  this->roiystart = 0;
  this->chipoutputsizex = kavpem::RowWidth(this->model, dual, mode);
  if (live) {
    const uint32_t rows = this->unbinningysize;
    this->chipoutputsizey = this->model.live_rows4 ? kavpem::LiveRows4(rows) : rows;
    const uint16_t first = static_cast<uint16_t>(kavcommand::Even(this->unbinningy));
    if (dual.column_band && mode == 0 && BandFirmware(handle)) {
      // A multiple of 16 stays one after unbinning by a whole factor, so testing the binned size
      // is enough. Unbinned, 1000 columns become 1008.
      this->chipoutputsizex = xsize % kBandColumnMultiple != 0 ? RoundUp(this->unbinningxsize, kBandColumnMultiple)
                                                               : this->unbinningxsize;
      // Moves an odd start one column right: 101 becomes 102, 100 stays.
      const uint32_t band_start = this->unbinningx + (this->unbinningx & 1);
      this->LowLevelA2(handle, 1, static_cast<uint16_t>(this->chipoutputsizex), static_cast<uint16_t>(band_start),
                       static_cast<uint16_t>(this->chipoutputsizey), first);
      // The camera sends the band; the host keeps its last columns.
      this->roixstart = this->chipoutputsizex - this->roixsize;
    } else {
      // The subtraction cannot reach zero: shorter live windows were refused above, and rounding
      // to 4 rows only adds.
      this->SendRowWindow(handle, this->chipoutputsizey - dual.rows_short, first);
    }
  } else {
    this->chipoutputsizey = std::max(this->unbinningysize, dual.single_min_rows);
    const kavcommand::RowWindow w =
        kavcommand::StandardRows(false, this->overScanRemove != 0, this->chipoutputsizey, this->unbinningy);
    this->SendRowWindow(handle, w.ysize - dual.rows_short, w.ystart);
  }
  return kavcommand::EndRegion(*this, x, y, xsize, ysize);
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::GetChipMemoryLength() {
  // Takes the chip's row width, not the image width, because merged HDR rows arrive wider than the
  // image. The result follows the read mode, so a buffer sized before SetReadMode may be too small
  // after it.
  const uint64_t row = uint64_t{kavpem::RowWidth(this->model, dual, this->currentReadMode)} + 100;
  const uint64_t length = row * (this->model.height + 100) * 4;
  // A colour frame demosaiced at 16 bits (KAVBASE's count) may be larger still.
  return static_cast<uint32_t>(std::max<uint64_t>(length, KAVGRIVPEMBASE<Base>::GetChipMemoryLength()));
}

template <class Base>
bool KAVGRIVDUALGAIN<Base>::HdrFpga(void *handle) {
  uint8_t v[4] = {0, 0, 0, 0};
  if (this->GetFPGAVersion(handle, 0, v) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|%s|HdrFpga|FPGA version read failed: no HDR read mode", this->scheme.log.file);
    return false;
  }
  return kavpem::FromVersion(v, dual.gate);
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::GetNumberOfReadModes(void *handle, uint32_t *count) {
  // The FPGA is asked afresh on each call, but not when count is null.
  if (count != nullptr) *count = HdrFpga(handle) ? dual.counted_from : dual.counted_before;
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  // Looks at the named table only, so a mode that SetReadMode would refuse for its FPGA version
  // still gets its size here.
  const bool known = mode < dual.modes.size();
  if (width != nullptr) *width = known ? kavpem::ImageWidth(this->model, dual, mode) : 0;
  if (height != nullptr) *height = known ? this->model.height : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::GetReadModeName(void *, uint32_t mode, char *name) {
  return kavbase_detail::TableName(dual.modes, mode, name) ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// The tests short-circuit, so the camera is asked only about gated modes. With taken_before 1,
// taken_from 3 and three names, mode 0 is taken at once, mode 2 depends on HdrFpga, and mode 3 is
// refused without a read.
template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::SetReadMode(void *handle, uint32_t mode) {
  this->Trace(__func__, "SetReadMode %d", mode);
  // Only the named modes; an FPGA before the HDR modes keeps the others.
  const bool taken = mode < dual.taken_before || (mode < dual.taken_from && mode < dual.modes.size() && HdrFpga(handle));
  if (!taken) return KAVRIN_ERROR;
  this->currentReadMode = mode;
  if (mode != 0) this->InitCameraConstructParam();
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVDUALGAIN<Base>::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = this->currentReadMode;
  return KAVRIN_SUCCESS;
}

// The template bodies are in this source file, so each base needs its instantiation here; using
// another base without one fails at link time.
template class KAVGRIVDUALGAIN<KAVGRIVBASE>;
template class KAVGRIVDUALGAIN<KAVGRIVCOOLBASE>;
