// KAVGRIVSLEEPBASE: the cooled USB3 cameras whose FPGA drives the sensor by itself through
// long exposures, on the USB3 family scheme (kavgrivscheme.h); the NAP and FEM sensor bases
// derive from it.
//
// The kind. The host programs the sensor's registers over the camera's serial bridge and
// mirrors every register that must survive a long exposure into the FPGA's sensor-write
// table (FPGA registers 160-199). An exposure that fits in one frame uses the sensor's
// shutter line (`shr`); a longer one lets the sensor idle through whole frames, the sleep
// frames, while the FPGA owns the serial bus (SpiPath 1) and replays the table around the
// sleep window (the scheme's ShutterOrSleep). The exposure becomes the FPGA's line and
// frame lengths (HMAX, VMAX), the shutter line and the sleep-frame count; single frames
// are exposed into the camera's DDR memory under the frame lock and read from there (the
// scheme's DDR read), live frames stream through the asynchronous reader. What differs
// between the sensors is the family's row: its `sleep` part (read-out, margins, sleep
// window, ranges) besides the scheme's common parts; the sequences are here, once.
//
// Hooks of this kind, besides the scheme's:
//   PrepareSingleExposure(handle)  steps of a single exposure that differ by sensor, run
//                                  before the timing is computed (NAP's slow pixel clock).
//   The family's SetChipGain, SetChipOffset, SetChipBitsMode: through the row's setter
//   steps and the exposure's set-up.
//
// Threads. Everything runs on the API thread under the camera's key-operation lock, except
// the per-exposure DDR poll thread of the rows that have it: started by a single
// exposure, it reads the DDR fill count every 30 ms into `ddrbuffercap` until `flagquit`
// (a cancel, a live stop, the close) or a lost camera ends it. Its running flag (the slot's
// isExpThreadRunning) is claimed before it starts, so that two exposures never run two; the
// cancels, the live stop and the close wake its pause and join it (it ends at once, or after
// the count read in progress).
#pragma once

#include <cstdint>
#include <mutex>

#include "core/kavtime.h"
#include "usb3/kavgrivcoolbase.h"

class KAVGRIVSLEEPBASE : public KAVGRIVCOOLBASE {
 public:
  // Entry of the FPGA sensor-write table the black level takes (and the one after it).
  static constexpr uint8_t kEntryOffset = 3;

  // `row.sleep` must be set: the sleep-frame constants of the family.
  explicit KAVGRIVSLEEPBASE(const kavscheme::Row &row);
  ~KAVGRIVSLEEPBASE() override;

  // ======== Overrides of the camera interface ========
  uint32_t DisConnectCamera(void *handle) override;
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // The exposure turned into timing; in live mode sent at once (shutter or sleep path,
  // timing, row window), in single-frame mode at the next exposure. Answers 0.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The region in binned pixels. A region whose unbinned extent does not fit the image
  // (ccdimagew x ccdimageh) is refused with KAVRIN_ERROR and changes nothing.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Live mode keeps the value, single-frame mode runs at 0; the timing follows. Answers 0.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // The shutter or sleep set-up (only when it changed), the timing and the DDR cleared; the
  // exposure runs from the idle release. Answers 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // Starts the reader; KAVRIN_ERROR when it cannot run.
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // Live mode: restarts the reader when the output or depth changed or it does not run.
  void UpdateParameters(void *handle) override;
  // The exposure's frame out of the DDR memory (the scheme's read): 0, or KAVRIN_ERROR with
  // a last error when the region does not fit the output or the read-out was cut short.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // At least the largest frame the camera delivers: the whole read-out demosaiced at 16 bits.
  uint32_t GetChipMemoryLength() override;
  // The row's ranges; the gain's top depends on the stream mode.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;

  // ======== Operations of the kind ========
  // The sensor's row window: start, then size.
  void SetCMOSCrop(void *handle, uint32_t start, uint32_t size);
  // Table entries 0, 1, 2 and 19: what the FPGA sends the sensor around a sleep.
  void InitSPISleep(void *handle);
  // The sensor bus to the FPGA with the shutter at line 1, the table filled and the sleep
  // window set for vmax_ref.
  void FPGASPIMode(void *handle);
  // The three colour gains of the sensor from one value, `pause_ms` after each (the
  // single-frame gain).
  void WriteColourGains(void *handle, double gain, uint32_t pause_ms = 0);
  // Starts the DDR poll thread unless one runs (its flag is claimed first).
  void ThreadCountExposureTimeStart(void *handle);

 protected:
  // The image of the stream mode: the whole read-out in single-frame mode (with the image
  // area inside it), the read-out less its margins in live mode; camx, camy follow.
  void SetImageGeometry();
  // The hook: steps of the single exposure that differ by sensor, before the timing is
  // computed.
  virtual void PrepareSingleExposure(void *handle);
  // The reader restarted when needed, `flagquit` 0: 0, or KAVRIN_ERROR when it cannot run.
  uint32_t StartLive(void *handle);
  // Wakes the DDR poll thread and waits for it to end; set `flagquit` first.
  void EndPollThread();
  // The scheme's DDR read: the frame buffers hold the wide image of a narrowed read-out, and
  // a 16-bit read-out delivered at 8 bits is narrowed after its region, demosaic or binning.
  uint64_t SingleReadBytes() const override;
  void DeliverSingleFrame(void *handle, uint8_t *image) override;

  const kavscheme::SleepFrame &sleep;

 private:
  void ThreadCountExposureTime(void *handle);
  // The 8-bit image of a 16-bit read-out: region, demosaic or binning at 16 bits in the
  // frame buffers, then every sample of every channel narrowed into `image`.
  void DeliverNarrowed(uint8_t *image);
  // Whether the read-out is 16-bit samples delivered at 8 bits.
  bool Narrowed() const;
  kavtime::Wakeup pollstop_;
  // Guards `exposurethread`: the cancels come without the key-operation lock.
  std::mutex pollthreadlock_;
};
