// KAVGRIVSLEEPBASE: the cooled USB3 cameras whose FPGA drives the sensor by itself through
// long exposures (the NAP and FEM sensor bases derive from it).
//
// The scheme. The host programs the sensor's registers over the camera's serial bridge and
// mirrors every register that must survive a long exposure into the FPGA's sensor-write
// table (FPGA registers 160-199). An exposure that fits in one frame uses the sensor's
// shutter line (`shr`); a longer one lets the sensor idle through whole frames, the sleep
// frames, while the FPGA owns the serial bus (SpiPath 1) and replays the table around the
// sleep window. The exposure becomes the FPGA's line and frame lengths (HMAX, VMAX), the
// shutter line and the sleep-frame count; single frames are exposed into the camera's DDR
// memory under the frame lock and read from there, live frames stream through the
// asynchronous reader. What differs between the sensors (registers, request value,
// margins, output sizes, constants) is a SleepScheme; the sequences are here, once.
//
// Sleep frames go to 16-bit FPGA registers (56-57, and 37-38 for the lock, which covers one
// frame more): a count beyond them saturates, so that a long exposure never wraps into a
// short one.
//
// Threads. Everything runs on the API thread under the camera's key-operation lock, except
// the per-exposure DDR poll thread of the schemes that have it: started by a single
// exposure, it reads the DDR fill count every 30 ms into `ddrbuffercap` until `flagquit`
// (a cancel, a live stop, the close) or a lost camera ends it. Its running flag (the slot's
// isExpThreadRunning) is claimed before it starts, so that two exposures never run two; the
// cancels, the live stop and the close wake its pause and join it (it ends at once, or after
// the count read in progress).
#pragma once

#include <cstdint>
#include <mutex>

#include "camera/kavcontrols.h"
#include "core/kavtime.h"
#include "usb3/kavgrivcoolbase.h"

// What the sensors of this scheme differ in.
struct SleepScheme {
  const char *file;        // log token, "KAVGRIVNAPBASE.CPP"
  const char *error_file;  // last-error token
  uint16_t sensor_target;  // wValue of a sensor write (request 0xB8)
  // Sensor registers (low byte; the high byte follows) of the table-backed settings.
  uint16_t shr_reg, crop_start_reg, crop_size_reg;
  uint16_t wake_value;        // sensor register 0 before the shutter line is written
  uint8_t sleep_value;        // sensor register 0 as the table's first entry
  uint32_t readout_w, readout_h;  // the sensor's whole read-out, margins included
  int32_t left, right, top, bottom;  // margins of the read-out outside the image
  uint32_t out_w, out_h;      // the whole read-out of a single frame
  uint32_t extra_rows;        // rows the sensor sends beyond its row window
  uint32_t live_vmax_extra;   // live frame length: chip output rows + this
  uint32_t single_vmax_extra;  // single-frame frame length: chip output rows + this
  uint32_t sleep_start_back;  // the sleep window starts this many lines before vmax_ref
  uint32_t fpga_crop_first;   // first value of the FPGA crop, 0: the scheme sets none
  uint32_t usb2_extra8, usb2_extra16;  // live line length on a USB2 link, by depth
  int kp1;                    // packets the DDR read-out's first cycle keeps back
  bool poll_thread;           // single exposures start the DDR poll thread
  const char *expose_log;     // the exposure line: time, pllratio, vmax, hmax, shr
  std::span<const kavcontrols::Range> ranges;  // every range but the gain's
  double live_gain_max, single_gain_max;
};

class KAVGRIVSLEEPBASE : public KAVGRIVCOOLBASE {
 public:
  // Entries of the FPGA sensor-write table; a 16-bit setting takes two consecutive ones.
  static constexpr uint8_t kEntryOffset = 3, kEntryRed = 5, kEntryGreen = 7, kEntryGreen2 = 9, kEntryBlue = 11;
  static constexpr uint8_t kEntryShr = 13, kEntryCropStart = 15, kEntryCropSize = 17;
  // The longest sleep the 16-bit registers express with the lock's extra frame.
  static constexpr uint32_t kMaxSleepFrames = 0xFFFE;

  explicit KAVGRIVSLEEPBASE(const SleepScheme &scheme);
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
  // The exposure's frame out of the DDR memory: 0, or KAVRIN_ERROR with a last error when
  // the region does not fit the output or the read-out was cut short.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // At least the largest frame the camera delivers: the whole read-out demosaiced at 16 bits.
  uint32_t GetChipMemoryLength() override;
  // The scheme's ranges; the gain's top depends on the stream mode.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;

  // ======== Operations of the scheme ========
  // One sensor register write: the low byte of `value`.
  void WriteCMOS(void *handle, uint16_t reg, uint16_t value);
  // A 16-bit setting at sensor registers reg, reg + 1 mirrored into the sensor-write
  // table's entries entry, entry + 1 (usb3/kavsensortable.h).
  void WriteTableSetting(void *handle, uint8_t entry, uint16_t reg, uint16_t value);
  void WriteCMOSSHS(void *handle, uint32_t shr);
  // The sensor's row window: start, then size.
  void SetCMOSCrop(void *handle, uint32_t start, uint32_t size);
  // The gain step of the initialisation's setters.
  virtual uint32_t InitGain(void *handle);
  // Table entries 0, 1, 2 and 19: what the FPGA sends the sensor around a sleep.
  void InitSPISleep(void *handle);
  // The sensor bus to the FPGA with the shutter at line 1, the table filled and the sleep
  // window set for vmax_ref.
  void FPGASPIMode(void *handle);
  // Both green pairs (reg, reg + 1 and reg2, reg2 + 1) to the sensor, then their four
  // table entries in ascending order.
  void WriteGreenPairs(void *handle, uint16_t reg, uint16_t reg2, uint16_t value);
  // Starts the DDR poll thread unless one runs (its flag is claimed first).
  void ThreadCountExposureTimeStart(void *handle);

  // ======== State ========
  double pllratio = 0.0;  // us per HMAX count
  uint32_t hmax_ref = 0, vmax_ref = 0, vmax = 0, hmax = 0;
  uint32_t oldchipoutputsizex = 0, oldchipoutputsizey = 0, oldchipoutputbits = 0;
  int32_t leftmargin = 0, rightmargin = 0, topmargin = 0, bottommargin = 0;
  int32_t shr = 1;
  int32_t lastshr = -1;
  uint32_t lastsleepframes = 0xFFFFFFFF;
  uint32_t sleepframes = 1;

 protected:
  // The image of the stream mode: the whole read-out in single-frame mode (with the image
  // area inside it), the read-out less its margins in live mode; camx, camy follow.
  void SetImageGeometry();
  // The sleep frames of an exposure, saturated at what the registers take (logged).
  uint32_t SleepFramesFor(double exposure_us) const;
  // Steps of the single exposure that differ by sensor, before the timing is computed.
  virtual void PrepareSingleExposure(void *handle);
  // The setters of the initialisation, each through the camera interface and only where its
  // control is available (the region always): speed, region, traffic, gain, offset, depth,
  // exposure, white balance, cooler. The first that answers non-zero ends it with its answer.
  uint32_t RunInitSetters(void *handle);
  // The reader restarted when needed, `flagquit` 0: 0, or KAVRIN_ERROR when it cannot run.
  uint32_t StartLive(void *handle);
  // Wakes the DDR poll thread and waits for it to end; set `flagquit` first.
  void EndPollThread();

  const SleepScheme &scheme;

 private:
  void ThreadCountExposureTime(void *handle);
  // The 8-bit image of a 16-bit read-out: region, demosaic or binning at 16 bits in the
  // frame buffers, then every sample of every channel narrowed into `image`.
  void DeliverNarrowed(uint8_t *image);
  kavtime::Wakeup pollstop_;
  // Guards `exposurethread`: the cancels come without the key-operation lock.
  std::mutex pollthreadlock_;
};
