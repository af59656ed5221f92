// KAVGRIVBASE: the base of every USB3 camera class.
//
// A USB3 camera puts an FPGA between its sensor and its USB controller. This class gives
// all of them what they share: the parameter set-up that InitChipRegs and ReSetParams2cam
// run through the camera interface (so that each camera class's own setters run), white
// balance by vendor requests, the speed, USB-traffic, binning and region bookkeeping, the
// ST4 guide port, cancel and disconnect, and the FPGA register services every USB3 camera
// class programs its FPGA with (kavgrivbase_fpga.cpp, register map in kavgrivfpga.h).
//
// Family pattern. A family base derives from this class (or from the cooled base) and
// holds the sequences its sensors share; a camera class holds only what differs from its
// family base: its capability and range tables, its constructor values and its quirks.
// Register start-up tables, gain tables and timing tables are constexpr data beside the
// code that sends them.
//
// Streaming state. `flagquit` is 1 while no asynchronous reader runs for this camera
// (stopped, cancelled or never started) and `liverunning` 1 between a start and a stop of
// the reader. KAVBASE constructs `flagquit` as 0: a camera class that starts its stream on
// its first single exposure sets it to 1 in its own constructor.
//
// Locks. The API runs the parameter, exposure, single-frame, close and pass-through calls
// under the camera's key-operation lock; nothing here takes a lock of its own. Every
// vendor request takes the USB-link lock inside the transport. The register services of
// several requests (the 32-bit values, the extended window) are not atomic as a whole:
// run them on the API thread, under the key-operation lock.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

class KAVGRIVBASE : public KAVBASE {
 public:
  KAVGRIVBASE();
  ~KAVGRIVBASE() override;

  // ======== Overrides of the camera interface, in its order ========

  // Stops the alarms, the FPGA watchdog, the air pump and the stream, waits for a
  // per-exposure thread of the camera class to end, and closes the device unless the
  // slot is a member of an array camera (the array camera closes those). Keeps the frame
  // buffers (the destructor frees them). Answers 0.
  uint32_t DisConnectCamera(void *handle) override;
  // The parameter set-up of an opened camera, through the camera interface: the stream
  // request, then speed, region, USB traffic, gain, offset, bit depth and exposure, the
  // digital-gain registers and white balance, each setter only where its control is
  // available (the region always). The first setter that fails ends the set-up with its
  // answer. The bit depth is 8 in live mode, 16 in single-frame mode.
  uint32_t InitChipRegs(void *handle) override;
  // Sends the stored settings again; answers the gain step's answer (the non-zero
  // availability answer for a camera without gain), or the first failing step's.
  uint32_t ReSetParams2cam(void *handle) override;
  // White balance by vendor requests: one byte, the value truncated to an integer, low 8
  // bits. Red 0xF7, green 0xF5 then 0xF8, blue 0xF6. Answer the (last) transfer's answer.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  // Bookkeeping of the region (x, y, xsize, ysize), given in binned pixels: the chip
  // output becomes the region times the binning, and the whole output is the image. A
  // region whose unbinned extent does not fit the chip is refused (KAVRIN_ERROR) and
  // changes nothing. Sends nothing: every camera class the factory builds overrides it
  // with a version that programs its sensor's window.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Stop the stream and forget the last region. Answer 0.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // Without CONTROL_USBTRAFFIC: the availability answer, nothing changes. Else stores the
  // value and re-sends the exposure, which the camera class turns into line timing;
  // answers the exposure setter.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // Without CONTROL_SPEED: the availability answer. Else stores the speed; sends nothing.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 1 x 1 to 4 x 4 where the camera offers them, any other request 1 x 1. Sends nothing:
  // the binning takes effect at the next region and in the frame operations.
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;
  // One ST4 guide pulse: direction 0 to 3, `duration` in ms. Two vendor requests 0xC0 with
  // the pulse between them; answers the OR of both answers. A camera without
  // CONTROL_ST4PORT, or any other direction, is refused with KAVRIN_ERROR, nothing sent.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;

  // ======== Added after the camera interface ========

  // Reorders a raw frame as the camera delivers it into image order and takes embedded
  // header data out of it. The live read calls it with the raw buffer, the chip output
  // size, the output depth raised to a multiple of 8 and the read mode. This one only logs.
  virtual void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode);

  // ======== FPGA register services (kavgrivbase_fpga.cpp) ========
  // Transfer errors are not reported by these; each write is one vendor request.

  // Vendor request 0xB9 (0xBD: the FPGA's second register set): wValue = value,
  // wIndex = register, one data byte 0.
  void WriteFPGA(void *handle, uint16_t reg, uint16_t value);
  void WriteFPGA2(void *handle, uint16_t reg, uint16_t value);
  // The extended register `index` through the window of registers 220 to 229. A mask
  // says how many bytes move: the position of its highest set bit plus one (1 -> one
  // byte, 3 -> two, 0x0F -> four), at most four.
  void WriteFPGA_Extend(void *handle, uint16_t index, uint8_t index_mask, uint32_t value, uint8_t value_mask);
  // The value read back, read address 60 the most significant byte; a byte whose read
  // failed counts as 0.
  uint32_t ReadFPGA_Extend(void *handle, uint16_t index, uint8_t index_mask);

  // Named register groups (register numbers in kavgrivfpga.h).
  void CMOSReset(void *handle);      // sensor reset pulse, 1 ms
  void ClearDDRPulse(void *handle);  // DDR reset pulse, 1 ms
  void ClearDDR(void *handle);       // DDR clear: 0, 1, 0, 20 ms after each (60 ms in all)
  void SetDDRFullSize(void *handle, uint32_t size);  // low 16 bits
  void EnableDDR(void *handle);
  void DisableDDR(void *handle);
  void EnableReadFromDDR(void *handle);
  void SetIDLE(void *handle);
  void ReleaseIDLE(void *handle);
  void EnableLock(void *handle);
  void DisableLock(void *handle);
  void SetLockFrames(void *handle, uint16_t frames);
  void IgnoreFrames(void *handle, uint8_t frames);
  void SetSleepStart(void *handle, uint16_t value);
  void SetSleepEnd(void *handle, uint16_t value);
  void SetSleepFrames(void *handle, uint16_t frames);
  void SpiPath(void *handle, uint8_t path);
  void SetPatchFramePosition(void *handle, uint8_t position);
  void SetPatchVPosition(void *handle, uint32_t position);
  void SetVMAX(void *handle, uint32_t vmax);
  void SetHMAX(void *handle, uint32_t hmax);
  void AMPVControl(void *handle, uint8_t value);
  void SetAMPVStartPosition(void *handle, uint32_t position);
  void SetAMPVEndPosition(void *handle, uint32_t position);
  void SetFPGAOutputBits(void *handle, uint32_t bits);  // 0 for 8 bits, else 1
  void SetFPGACrop(void *handle, uint32_t first, uint32_t second);  // 16 bits each
  void WriteFPGADigitalGain(void *handle, uint32_t gain);  // low 16 bits, then the latch

  // ======== Status services the disconnect uses ========
  // Each acts only where the camera has the capability, and logs a skip otherwise.

  // CAM_SPEAKER_LED_ALARM: disarms the exposure and filter-wheel alarms, speaker off and
  // blue LED on (through SpeakerAndLED).
  void AbortAllAlarm(void *handle);
  // CAM_WATCH_DOG_FPGA: the FPGA watchdog off.
  void StopFeedWatchDog(void *handle);
  // CONTROL_SensorChamberCycle_PUMP: the chamber's air pump off (SetChamberCyclePump 4).
  void StopAirPump(void *handle);

  // ======== State ========

  // Frames to drop after a parameter change; camera classes set their own value.
  uint8_t specialdropbychip = 1;
  // Frames the live read counted since the last delivered one; InitChipRegs clears it.
  uint8_t readnum = 0;

 protected:
  // How long the disconnect and the cancels wait for a per-exposure thread of the camera
  // class to end. The threads end within one polling period and one transfer once
  // `flagquit` is set; a wait under the key-operation lock must end whatever happens.
  static constexpr uint32_t kExposureThreadWaitMs = 10000;
  static constexpr uint32_t kExposureThreadPollMs = 5;

  // Waits in 5 ms steps while the slot of `handle` marks a per-exposure thread of the
  // camera class as running, at most kExposureThreadWaitMs (then logs that it gave up,
  // naming `op`). An unknown handle does not wait. Set `flagquit` first: it ends the thread.
  void WaitForExposureThread(void *handle, const char *op);
  // Stops the reader, marks the stream stopped and forgets the last region.
  void StopStream(void *handle);
  // lastx, lasty, lastxsize, lastysize and lastcambits = 0.
  void ForgetLastRegion();
};
