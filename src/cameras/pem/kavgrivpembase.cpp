/*
 * Drives a family of cameras from a constant model description, so that a model differs by data
 * and seldom by code. The constructor puts the sensor size and the starting state in place,
 * InitChipRegs sends the set-up, and SetChipResolution then works out and sends the row window.
 * Both read streammode, so it has to be chosen before either is called. Where a model lacks a fill
 * counter or decibel conversions, the call falls through to KAVBASE.
 */
#include "cameras/pem/kavgrivpembase.h"

#include <array>

#include "camera/kavbase_detail.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using kavbase_detail::BigEndian;

constexpr uint8_t kFxStatusRequest = 0xD3;
constexpr uint16_t kFxStatusBytes = 64;

// Tests the output pointer before converting, so a null one gives KAVRIN_ERROR and nothing is
// written.
uint32_t Convert(double value, double *out, double (*convert)(double)) {
  if (out == nullptr) return KAVRIN_ERROR;
  *out = convert(value);
  return KAVRIN_SUCCESS;
}

}  // namespace

// The model is kept by reference, not copied, so it must outlive the camera; the constants in
// kavpem do, being of static storage.
template <class Base>
KAVGRIVPEMBASE<Base>::KAVGRIVPEMBASE(const kavscheme::Row &row, const kavcommand::Form &form, const kavpem::Model &m)
    : KAVGRIVCOMMAND<Base>(row, form), model(m) {
  kavstartup::SetChipFromPixels(*this, m.width, m.height, m.pixel_um);
  this->camchannels = 1;
  this->usbspeed = 0;
  this->ApplyAreas();
  this->streammode = 0;
  this->currentReadMode = 0;
  this->autoexposuremaskmode = 2;
  kavcommand::StartWindow(*this, m.width, m.height);
}

template <class Base>
KAVGRIVPEMBASE<Base>::~KAVGRIVPEMBASE() = default;

template <class Base>
uint32_t KAVGRIVPEMBASE<Base>::InitChipRegs(void *handle) {
  // Has to come before SetUp, which sends the traffic again: the 0 must already be stored by then.
  // Live mode keeps the traffic that was set.
  if (model.clear_traffic && this->streammode == 0) this->usbtraffic = 0;
  kavcommand::SetUp(*this, handle, model.width, model.height, model.work_mode_times, 0, std::nullopt);
  return KAVRIN_SUCCESS;
}

template <class Base>
uint32_t KAVGRIVPEMBASE<Base>::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize,
                                                 uint32_t ysize) {
  const bool live = this->streammode == 1;
  const bool rows4 = live && model.live_rows4;
  // The first callback turns the unbinned row count into the rows the chip puts out: with
  // live_rows4, 1081 rows become (1081 + 3) / 4 * 4 = 1084. The second places a window of that
  // many rows at the first row asked for.
  return this->SetRowRegion(
      handle, x, y, xsize, ysize, model.width,
      [live, rows4](uint32_t rows) { return rows4 ? kavpem::LiveRows4(rows) : kavcommand::ChipRows(rows, live); },
      [&](uint32_t rows, uint32_t first) {
        return kavcommand::StandardRows(live, this->overScanRemove != 0, rows, first);
      });
}

template <class Base>
uint32_t KAVGRIVPEMBASE<Base>::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) {
  this->Trace(__func__, "direction %d duration %d", direction, duration);
  return this->GuidePulse(handle, direction, duration, kavpem::kGuidePorts, this->scheme.log.error_file);
}

template <class Base>
void KAVGRIVPEMBASE<Base>::ShowFxDebug(void *handle) {
  // Cleared first: no byte of an earlier block or of the stack may pass as the camera's.
  std::array<uint8_t, kFxStatusBytes> b{};
  const uint32_t got = this->vendRXD(handle, kFxStatusRequest, b.data(), kFxStatusBytes);
  // Returns before any field is printed, since the cleared buffer would otherwise be logged as a
  // status full of zeros.
  if (got != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|ShowFxDebug|FX status read failed %d", static_cast<int>(got));
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ShowFxDebug| ");
    return;
  }
  const uint8_t *p = b.data();
  // Multi-byte fields are stored high byte first and are shown both as raw hex bytes and as one
  // number: bytes 0, 0, 8, 202 at p[41] print as 8 * 256 + 202 = 2250.
  OutputDebugPrintf(4, "KAVRIN|ShowFxDebug|VMa %x %x %x %x  = %d   SHR0= %x  %x  %x  %d  HMax= %x  %x  %d ", p[41],
                    p[42], p[43], p[44], BigEndian(p + 41, 4), p[50], p[51], p[52], BigEndian(p + 50, 3), p[4], p[5],
                    BigEndian(p + 4, 2));
  OutputDebugPrintf(4, "KAVRIN|ShowFxDebug|lp_h=%d   lp_l=%d lineP=%d ", p[10], p[11], BigEndian(p + 10, 2));
  // The block has no field for the sleep's end: it is shown as 0.
  OutputDebugPrintf(4, "KAVRIN|ShowFxDebug|roiStart=%d   fxExp=%d fxActExp=%d frameP=%d  sleepS=%d sleepE=%d",
                    BigEndian(p + 14, 4), BigEndian(p + 18, 4), BigEndian(p + 22, 4), BigEndian(p + 26, 2),
                    BigEndian(p + 28, 2), 0);
  OutputDebugPrintf(4, "KAVRIN|ShowFxDebug|roiStart=%d   roiHeight=%d ImageX=%d ImageY=%d ", BigEndian(p + 30, 2),
                    BigEndian(p + 32, 2), BigEndian(p + 34, 2), BigEndian(p + 36, 2));
  OutputDebugPrintf(4, "KAVRIN|ShowFxDebug|ddr=%d   Single=%d 16bit=%d ", p[40], p[39], p[38]);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ShowFxDebug| ");
}

template <class Base>
double KAVGRIVPEMBASE<Base>::GetDDRBufferValue(void *handle) {
  if (!model.ddr_count) return KAVBASE::GetDDRBufferValue(handle);
  return this->readDDRNum(handle);
}

template <class Base>
uint32_t KAVGRIVPEMBASE<Base>::DbGainToGainValue(void *handle, double db, double *gain) {
  if (model.db_to_gain == nullptr) return KAVBASE::DbGainToGainValue(handle, db, gain);
  return Convert(db, gain, model.db_to_gain);
}

template <class Base>
uint32_t KAVGRIVPEMBASE<Base>::GainValueToDbGain(void *handle, double gain, double *db) {
  if (model.gain_to_db == nullptr) return KAVBASE::GainValueToDbGain(handle, gain, db);
  return Convert(gain, db, model.gain_to_db);
}

// The member definitions are in this source file, so both bases must be instantiated here to match
// the header's extern declarations. A further base needs a line in both places.
template class KAVGRIVPEMBASE<KAVGRIVBASE>;
template class KAVGRIVPEMBASE<KAVGRIVCOOLBASE>;
