#include "cameras/gom/kavgrivgombase.h"

#include "cameras/gom/gomsensor.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVGRIVGOMBASE.CPP";

// Requests of the exposure batch. The stream request brackets the batch: 0 before, 1 after
// (with the last SHS register in wIndex).
constexpr uint8_t kStreamRequest = 0xD0;
constexpr uint8_t kExposureSetting = 0xC8;  // data 1 at every exposure setting
constexpr uint8_t kAmpGlowRequest = 0xF1;   // data 1 while the amplifier-glow control is 1
constexpr uint16_t kBatchRegister = 0x305D;  // written 0 at every exposure setting; also the wIndex of 0xF0 and 0xF1
constexpr uint16_t kBatchEndIndex = 0x3022;
// The shutter line keeps one line to the frame end.
constexpr int32_t kShsMargin = 1;

// The sensor restart of a single frame: standby on and off (request value 0x81), then the
// first frame settles.
constexpr kavscheme::Standby kStandby{.reg = 0x0200, .settle_ms = 50};

constexpr kavscheme::Controls kControls{.ranges = kavgom::kRanges, .apply = kavgom::kApply, .field_log = true};

// The reader streams all the time: the cancels only mark the stream, both with the line of
// the first; the stream mode is stored quietly.
constexpr kavscheme::Stream kStream = [] {
  kavscheme::Stream s = kavscheme::Streaming(kavscheme::CancelKind::Mark);
  s.cancel_readout_line = s.cancel_line;
  s.stream_mode = kavscheme::Store::Quiet;
  return s;
}();

// The family's row of the USB3 scheme.
constexpr kavscheme::Row kGomRow{
    .log = {kFile, "kavgrivgombase.cpp"},
    .defaults = kavgom::kDefaults,
    .focus_log = kavgom::kFocusLog,
    .standby = &kStandby,
    .controls = &kControls,
    .raw_writes = kavscheme::Store::Quiet,
    .stream = kStream,
};

}  // namespace

KAVGRIVGOMBASE::KAVGRIVGOMBASE() : KAVGRIVBASE(kGomRow) {
  kavgom::Construct(*this);
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  camampv = 1.0;
  // The link speed is not known yet (the scan sets it later): the other link's value.
  hmax_ref = kavgom::HmaxRef(is_superspeed == 1, cambits);
  vmax_ref = kavgom::kStartVmaxRef;
}

KAVGRIVGOMBASE::~KAVGRIVGOMBASE() = default;



uint32_t KAVGRIVGOMBASE::SetChipExposeTime(void *handle, double exposure_us) {
  Trace("SetChipExposeTime", "SetChipExposeTime");
  camtime = exposure_us;
  isexposureupdate = 1;
  Trace("SetChipExposeTime", "SetChipExposureTime=%f", camtime);

  uint8_t data = 0;
  vendTXD_Ex(handle, kStreamRequest, 0, 0, &data, 1);
  data = 1;
  vendTXD_Ex(handle, kExposureSetting, 0, 0, &data, 1);
  kavgom::WriteSensor(*this, handle, kBatchRegister, 0x00);
  pixelperiod = kavgom::kPixelPeriodUs;
  data = camampv == 1.0 ? 1 : 0;
  vendTXD_Ex(handle, kAmpGlowRequest, 0, kBatchRegister, &data, 1);

  const bool superspeed = is_superspeed == 1;
  const uint32_t hmax = kavgom::LineLength(hmax_ref, superspeed, usbtraffic);
  const kavgom::Timing t = kavgom::FrameTiming(camtime, hmax, vmax_ref, kShsMargin, superspeed, cambits, kFile);
  // The camera takes the stretched frame length before the sensor's limit.
  if (t.long_exposure) kavgom::SendLongExposure(*this, handle, 0, kBatchRegister, t.unlimited_vmax);
  Trace("SetChipExposeTime", "hmax %x vmax %x shs %x", t.hmax, t.vmax, t.shs);

  kavgom::SendTiming(*this, handle, t, 0);
  kavgom::SendGainOffset(*this, handle);
  data = 1;
  vendTXD_Ex(handle, kStreamRequest, 0, kBatchEndIndex, &data, 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOMBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return kavgom::ApplyWindow(*this, handle, kFile, x, y, xsize, ysize, vmax_ref, hmax_ref, true);
}

uint32_t KAVGRIVGOMBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  return kavgom::ApplyBits(*this, handle, kFile, bits);
}

uint32_t KAVGRIVGOMBASE::GetChipMemoryLength() { return kavgom::MemoryLength(KAVGRIVBASE::GetChipMemoryLength()); }
