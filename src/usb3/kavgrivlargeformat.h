// The large-format cooled cameras on the command blocks (usb3/kavgrivcommand.h) with a fixed
// read-mode table (usb3/kavgrivreadmodes.h) and the low-dark-current thread
// (usb3/kavdarkthread.h): what their families do alike.
//
// - The single exposure: A6 starts it, except on a USB camera under external trigger, where
//   the trigger starts it and the DDR memory is emptied for its frame; the thread follows;
//   on the PCIe card the slot's frame is laid out for the read.
// - GPS: FPGA registers 142 (1/0), 39 (1 with GPS, 5 without), 56 (1/0) and the release 35 = 1;
//   only the value 1 switches it on.
// - With GPS on the camera writes a 4-byte frame number, then its GPS block: the 512 bytes
//   behind the number move to the frame's start (the four after them keep their values).
// - The live stop: the reader stopped and the last frame's shape forgotten.
//
// The extended gain block of these cameras: the analog code, the digital factor (each colour's
// scaled by its white balance / 10 on a colour camera) and the two mode words.
//
// Locks: as the command-block cameras; the thread as KAVGRIVDARKCAMERA.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/pcieio.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivreadmodes.h"
#include "usb3/kavlargegain.h"

namespace kavlarge {

// The gain block of `w`: the mono camera's one digital word, or the colour words of the
// camera's white balance.
inline kavcommand::GainBlock BlockOf(const KAVBASE &cam, const GainWords &w, bool colour) {
  if (!colour) return {{w.analog, w.digital, 0, 0, 0, 0, double(w.w7), double(w.w8)}};
  return {{w.analog, cam.camred2green / 10 * w.digital, 0, cam.camgreen / 10 * w.digital, 0,
           cam.camblue2green / 10 * w.digital, double(w.w7), double(w.w8)}};
}

}  // namespace kavlarge

template <class Mode>
class KAVGRIVLARGEFORMAT : public KAVGRIVDARKCAMERA<KAVGRIVREADMODES<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>, Mode>> {
  using Stem = KAVGRIVDARKCAMERA<KAVGRIVREADMODES<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>, Mode>>;

 public:
  KAVGRIVLARGEFORMAT(const kavdark::Row *dark, std::span<const Mode> modes, const kavscheme::Row &row,
                     const kavcommand::Form &form)
      : Stem(dark, modes, row, form) {}

  // A6 (under external trigger over USB a DDR clear instead), the low-dark-current thread;
  // on the PCIe card the slot's frame is laid out for the read. 0.
  uint32_t BeginSingleExposure(void *handle) override {
    this->Trace(__func__, "BeginSingleExposure start");
    this->StartMemoryExposure(handle, [] {});
    return KAVRIN_SUCCESS;
  }

  // FPGA 142, 39, 56 and 35; only the value 1 switches GPS on.
  uint32_t SetGPSOn(void *handle, uint8_t on) override {
    OutputDebugPrintf(4, "KAVRIN|%s|SetGPSON", this->scheme.log.file);
    const uint16_t b = on == 1 ? 1 : 0;
    this->WriteMorskFPGA(handle, kGpsLed, b);
    this->WriteMorskFPGA(handle, kGpsMode, b ? 1 : 5);
    this->WriteMorskFPGA(handle, kGpsStamp, b);
    this->WriteMorskFPGA(handle, kIdle, 1);
    this->gpson = static_cast<uint8_t>(b);
    return KAVRIN_SUCCESS;
  }

  // With GPS on, the 512 bytes behind the 4-byte frame number move to the frame's start.
  void PixelReAlignment(void *, uint8_t *raw, int width, int height, int bits, int) override {
    const uint64_t bytes =
        uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bits, 0)) / 8;
    if (raw == nullptr || this->gpson != 1 || bytes < kFrameNumberBytes + kGpsMovedBytes) return;
    std::memmove(raw, raw + kFrameNumberBytes, kGpsMovedBytes);
  }

  // Stored for the next switch-on of the trigger. 0.
  uint32_t SetTrigerFilterOnOff(void *, bool on) override {
    this->trigerFilterOnOff = on ? 1 : 0;
    return KAVRIN_SUCCESS;
  }

  uint32_t StopLiveExposure(void *handle) override {
    this->StopStream(handle);
    return KAVRIN_SUCCESS;
  }

 protected:
  // The binning of a request (kavlarge::BinFactor) taken where the model offers it; the
  // capability answer.
  uint32_t TakeBinning(uint32_t xbin, uint32_t ybin) {
    const uint32_t factor = kavlarge::BinFactor(xbin, ybin);
    static constexpr CONTROL_ID kCaps[] = {CAM_BIN1X1MODE, CAM_BIN1X1MODE, CAM_BIN2X2MODE, CAM_BIN3X3MODE,
                                           CAM_BIN4X4MODE};
    const uint32_t answer = this->IsChipHasFunction(kCaps[factor]);
    if (answer == KAVRIN_SUCCESS) this->camxbin = this->camybin = factor;
    return answer;
  }

  // The whole image as the region until one is set: an early frame reads a window the camera
  // sends.
  void TakeWholeImageRegion() {
    this->curroixstart = this->curroiystart = 0;
    this->curroixsize = this->ccdimagew;
    this->curroiysize = this->ccdimageh;
    this->unbinningx = this->unbinningy = 0;
    this->unbinningxsize = this->roixsize = this->ccdimagew;
    this->unbinningysize = this->roiysize = this->ccdimageh;
  }

  // Single frames with work code `code` and the set-up's preparatory exposure: A0, the run
  // register 0, 200 ms, a 5 s exposure, 200 ms; no frame dropped after a change.
  void PrepareSingleFrames(void *handle, uint8_t code) {
    constexpr uint16_t kRun = 98;
    constexpr uint32_t kPauseMs = 200;
    constexpr double kPrepExposureUs = 5000000.0;
    this->LowLevelA0(handle, 1, 0, 0, code);
    this->WriteFPGA(handle, kRun, 0);
    KAVCAM::QSleep(kPauseMs);
    this->SetChipExposeTime(handle, kPrepExposureUs);
    KAVCAM::QSleep(kPauseMs);
    this->specialdropbychip = 0;
  }

  // FPGA registers: the GPS switches (GPS mode 1 on, 5 off) and the idle.
  static constexpr uint16_t kGpsLed = 142, kGpsMode = 39, kGpsStamp = 56, kIdle = 35;
  static constexpr size_t kFrameNumberBytes = 4, kGpsMovedBytes = 512;
};
