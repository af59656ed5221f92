/*
 * Adapts the shared command-driven camera base to one camera: a constant scheme row and command
 * form supply its ranges, defaults and gain coding, and the methods add what differs. Margins
 * depend on the stream mode, so the area set-up and the region setter both read streammode. A
 * depth change applies the region again, and a white balance change sends the exposure again. A
 * single frame takes two calls in order: BeginSingleExposure pulses the FPGA, then GetSingleFrame
 * waits for the data, reads it and delivers it.
 */
#include "cameras/fup/kavfup.h"

#include <algorithm>
#include <cstring>

#include "camera/kavcontrols.h"
#include "camera/kavstartup.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavcontrols;

constexpr const char *kFile = "KAVFUP.CPP";
constexpr const char *kErrorFile = "kavfup.cpp";

// The FPGA's start pulses of a single frame: register, value, pause after it (ms).
struct Pulse {
  uint16_t reg, value;
  uint32_t pause_ms;
};
// Sent from left to right. Registers 63 and 57 end back at 0, while 98 stays at 1 until
// GetSingleFrame clears it. The pauses add up to 400 ms: four of 50 and two of 100.
constexpr Pulse kStartPulses[] = {{63, 0, 50}, {63, 1, 50}, {63, 0, 50}, {98, 1, 50}, {57, 1, 100}, {57, 0, 100}};
// Released once the read-out starts.
constexpr uint16_t kReadRegister = 98;
constexpr uint32_t kWorkModeSettleMs = 200;

// The one gain value becomes an analogue and a digital word in the first two of eight slots; the
// other six stay 0. The camera argument is ignored, so equal gains give equal blocks.
kavcommand::GainBlock GainBlockOf(const KAVBASE &, double gain) {
  const kavfup::GainWords g = kavfup::Gain(gain);
  return {{g.analogue, g.digital, 0, 0, 0, 0, 0, 0}};
}

constexpr kavcommand::Form kForm{.gain_block = GainBlockOf, .offset_scale = 16, .six_gains = true};

// The ranges (gain up to 339: digital 255).
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_WBR, 1, 4000, 1}, {CONTROL_WBB, 1, 4000, 1}, {CONTROL_WBG, 1, 4000, 1},
    {CONTROL_GAIN, 0, 339, 1}, {CONTROL_OFFSET, 0, 255, 1}, {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1}, {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1}, {CONTROL_MANULPWM, 0, 255, 1},
};
// The image controls, the cooler, every binning, 8, 16 and 32 bits, the colour flags (the
// colour query answers the Bayer pattern).
constexpr ControlSet kOffer =
    kPicture | kBitDepths | kCooler |
    ControlSet{CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_BIN3X3MODE,
               CAM_BIN4X4MODE, CONTROL_VCAM, CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, CAM_IS_COLOR, CAM_COLOR,
               hasHardwareFrameCounter, CAM_32BITS, CONTROL_ImgProc};
// MakeRow passes on the address of this object, so it lives at namespace scope and stands ahead of
// kRow.
const kavscheme::Controls kControls{.ranges = kRanges, .offer = {.every = kOffer}};

// Starts from the common command row and then overrides fields, so the values set here win. The
// defaults stay within kRanges: traffic 50 of 60, gain 30 of 339, and offset 255 exactly at its
// upper limit.
kavscheme::Row MakeRow() {
  kavscheme::Row row = kavcommand::CommandRow(
      {kFile, kErrorFile, 0, nullptr, &kControls, KAVGRIVBASE::kDDRCounterMorsk, std::nullopt});
  row.defaults.usbtraffic = 50;
  row.defaults.camgain = 30;
  row.defaults.camoffset = 255;
  row.ddr.single_frame = false;  // the camera's own reader
  row.ddr_queries = true;
  return row;
}
const kavscheme::Row kRow = MakeRow();

}  // namespace

KAVFUP::KAVFUP() : KAVGRIVCOMMAND(kRow, kForm) {
  kavstartup::Apply(*this, {.camchannels = 1,
                            .usbspeed = 0,
                            .chip = kavstartup::ChipOf(kavfup::kOutputW, kavfup::kOutputH, 0, 0, kavfup::kPixelUm),
                            .streammode = 0});
  // A starting value only: InitChipRegs sets it again by stream mode, and BeginSingleExposure
  // clears it.
  specialdropbychip = 1;
  // The effective area before the resolution model: the whole output, no overscan.
  ApplyAreas(kavcommand::WholeAreas(kavfup::kOutputW, kavfup::kOutputH));
  kavcommand::StartWindow(*this, kavfup::kOutputW, kavfup::kOutputH);
}

KAVFUP::~KAVFUP() = default;

// The image area is the output less the margins on both sides. The margins come from the stream
// mode at the time of the call, so the areas fit that mode only.
void KAVFUP::InitCameraConstructParam() {
  overScanRemove = 1;
  const bool live = streammode == 1;
  Trace(__func__, "streammode %d", streammode);
  const kavcommand::Blank b = kavfup::Margins(live);
  const int32_t w = static_cast<int32_t>(kavfup::kOutputW), h = static_cast<int32_t>(kavfup::kOutputH);
  setHardResolution(w, 0, w - b.left - b.right, h, 0, h - kavfup::kBlankTop - b.bottom);
  setHardBlankLineSkip(b.left, b.right, kavfup::kBlankTop, b.bottom, true);
  setSoftResolution(0, static_cast<int32_t>(ccdimagew), 0, static_cast<int32_t>(ccdimageh), auto_hard_roi.load(),
                    true);
  ApplyAreas(kavcommand::WholeAreas(ccdimagew, ccdimageh));
}

// Puts the depth back to the mode's own, 16 bits for single frames and 8 for live, overwriting an
// earlier choice. The stream mode must therefore be set before this call, and another depth chosen
// after it.
uint32_t KAVFUP::InitChipRegs(void *handle) {
  readnum = 0;
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  const bool single = streammode == 0;
  usbspeed = 0;
  cambits = chipoutputbits = single ? 16 : 8;
  Trace(__func__, "Init to Single Frame Mode LowLevel A0 %s", single ? "01" : "00");
  SendWorkMode(handle, 1);
  // The single-frame work mode takes the FPGA twice as long to settle.
  if (single) QSleep(kWorkModeSettleMs);
  specialdropbychip = single ? 0 : 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUP::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  const uint32_t ret = SetModelRegion(handle, x, y, xsize, ysize, kavfup::Margins(streammode == 1), 0);
  // Set only on success, so a refused first region does not make SetChipBitsMode apply one.
  if (ret == KAVRIN_SUCCESS) region_set_ = true;
  return ret;
}

uint32_t KAVFUP::SetChipBitsMode(void *handle, uint32_t bits) {
  // The base takes the new depth first, so that the region below is applied under it.
  KAVGRIVCOMMAND::SetChipBitsMode(handle, bits);
  // The region follows the depth; before any region there is none to apply.
  if (!region_set_) return KAVRIN_SUCCESS;
  return SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
}

// The colour parameter refers to the camera's own field. It is stored before the resend, so that
// the exposure call already finds the new value; camtime itself does not change. Each of the three
// white balance setters thus costs one exposure command.
uint32_t KAVFUP::StoreColourAndResendExposure(void *handle, double &colour, double value) {
  colour = value;
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVFUP::SetChipWBRed(void *handle, double value) {
  return StoreColourAndResendExposure(handle, camred2green, value);
}
uint32_t KAVFUP::SetChipWBGreen(void *handle, double value) {
  return StoreColourAndResendExposure(handle, camgreen, value);
}
uint32_t KAVFUP::SetChipWBBlue(void *handle, double value) {
  return StoreColourAndResendExposure(handle, camblue2green, value);
}

// Blocks through all the pulses and their pauses. It sends neither exposure time nor gain, so
// those setters must have run before it. readoutstep becomes 1 only after the last pulse.
uint32_t KAVFUP::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure start");
  flagquit = 0;
  specialdropbychip = 0;
  QBeep(1000, 100);
  for (const Pulse &p : kStartPulses) {
    WriteFPGA(handle, p.reg, p.value);
    QSleep(p.pause_ms);
  }
  readoutstep = 1;
  Trace(__func__, "BeginSingleExposure end");
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUP::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                uint8_t *image) {
  if (const uint32_t refused = OpenSingleRead(width, height, bits, channels, image); refused != KAVRIN_SUCCESS)
    return refused;
  const uint32_t pixel_bytes = RawBits() / 8;
  // The first factor is widened to 64 bits, so the whole product is computed without 32-bit
  // overflow. RawBits of 16 gives 2 bytes a pixel, 8 gives 1.
  const uint64_t frame = uint64_t{chipoutputsizex} * chipoutputsizey * pixel_bytes;
  // Clears what an earlier frame left behind; the smaller of the two sizes keeps the clearing
  // inside the buffer.
  std::memset(rawarray.get(), 0, std::min<uint64_t>(frame, rawarray_mem_len));

  KAVDDRPOLLER poll(*this, handle, kavfup::kPollRow);
  const bool filled = poll.WaitFilled(chipoutputsizex, chipoutputsizey, pixel_bytes);
  // Both counters are stored before the result is tested, so they show how far the fill came even
  // when the wait failed.
  approxDDR = static_cast<uint32_t>(poll.approx());
  approxDDRTarget = static_cast<uint32_t>(poll.target());
  if (!filled) return EndSingleRead("single frame read-out failed");
  // Ends the level that the start pulses raised on register 98; it comes after the wait and before
  // the first packet is read.
  WriteFPGA(handle, kReadRegister, 0);
  const kavddrpoll::Result r = poll.ReadPackets(rawarray.get(), rawarray_mem_len, frame);
  if (r.code != KAVRIN_SUCCESS) return EndSingleRead("single frame read-out failed");
  uint64_t bytes = r.bytes;
  if (!r.head) {
    Trace(__func__, "no head packet: looking for the head in %llu bytes", static_cast<unsigned long long>(bytes));
    // The returned count replaces the old one, so the length test below must follow this step.
    bytes = kavddrpoll::MoveBehindHead(rawarray.get(), bytes);
  }
  // Only a short frame is refused; surplus bytes pass. Nothing reaches the caller's image before
  // this test.
  if (bytes < frame) {
    Trace(__func__, "frame short: %llu of %llu bytes", static_cast<unsigned long long>(bytes),
          static_cast<unsigned long long>(frame));
    return EndSingleRead("single frame came back short");
  }
  DeliverSingleFrame(handle, image);
  readoutstep = 5;
  Trace(__func__, "GetSingleFrame end");
  return KAVRIN_SUCCESS;
}
