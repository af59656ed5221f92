// KAVGRIVBASE: the base of every USB3 camera class.
//
// A USB3 camera puts an FPGA between its sensor and its USB controller. This class gives
// all of them what they share: the parameter set-up that InitChipRegs and ReSetParams2cam
// run through the camera interface (so that each camera class's own setters run), white
// balance by vendor requests, the speed, USB-traffic, binning and region bookkeeping, the
// ST4 guide port, cancel and disconnect, and the FPGA register services every USB3 camera
// class programs its FPGA with (kavgrivbase_fpga.cpp, register map in kavgrivfpga.h).
//
// Family pattern. A family base derives from this class (or from the cooled base) with its
// row of the USB3 family scheme (kavgrivscheme.h): the sequences every family shares are
// written once here and read the row; the family base holds only what its sensor does
// differently, as the scheme's hooks and its own setters; a camera class holds only what
// differs from its family base: its capability and range tables, its constructor values
// and its quirks. Register start-up tables, gain tables and timing tables are constexpr
// data beside the code that sends them.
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
#include <span>

#include "camera/kavbase.h"
#include "usb3/kavgrivgps.h"
#include "usb3/kavgrivscheme.h"

struct LiveGeometry;  // transport/cmosdll.h

class KAVGRIVBASE : public KAVBASE {
 public:
  // The generic row: the base's own token, white balance by vendor requests.
  KAVGRIVBASE();
  // A family's row: its defaults applied (with `usbep` 0x81 and `flagquit` 1, the stream
  // starting at the first exposure), the row kept for the scheme's sequences. The row is
  // constexpr data that outlives every camera.
  explicit KAVGRIVBASE(const kavscheme::Row &row);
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
  // White balance by the row's path (kavscheme::Balance); the value is stored first. By
  // vendor requests (the generic row): one byte, the value truncated to an integer, low 8
  // bits, red 0xF7, green 0xF5 then 0xF8, blue 0xF6, traced under the base's token; answers
  // the (last) transfer's answer. By FPGA registers or sensor gains: WriteBalance; 0.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  // The row's focus frame (a row without a focus line: not implemented): 728 x 512 at 1 x 1,
  // no overscan, applied by the next region; nothing is sent. Answers 0.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // With the row's DDR queries: the DDR switch, and the fill count in live mode (0 without
  // a transfer in single-frame mode), each traced under the camera class's token. Else the
  // camera interface's answers.
  uint32_t GetDDR(void *handle) override;
  double GetDDRBufferValue(void *handle) override;
  // Bookkeeping of the region (x, y, xsize, ysize), given in binned pixels: the chip
  // output becomes the region times the binning, and the whole output is the image. A
  // region whose unbinned extent does not fit the chip is refused (KAVRIN_ERROR) and
  // changes nothing. Sends nothing: every camera class the factory builds overrides it
  // with a version that programs its sensor's window.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Stop the stream and forget the last region. Answer 0. A row whose `stream` marks its
  // cancels only marks the stream (MarkedCancel).
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // Without CONTROL_USBTRAFFIC: the availability answer, nothing changes. Else stores the
  // value and re-sends the exposure, which the camera class turns into line timing;
  // answers the exposure setter.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // Without CONTROL_SPEED: the availability answer. Else stores the speed; sends nothing.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 1 x 1 to 4 x 4 where the camera offers them, any other request 1 x 1, then the row's
  // areas for it (ApplyAreas). Sends nothing: the binning takes effect at the next region
  // and in the frame operations.
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;
  // The sensor-status and watchdog threads, the alarms and the FPGA watchdog
  // (kavgrivbase_status.cpp). The threads run while the slot of `handle` is open; the
  // close marks it closed, wakes `threadstop` and joins them.
  //
  // Starts the watchdog thread once per open camera with CAM_WATCH_DOG_FPGA: it feeds the
  // FPGA watchdog at once and then every 10 s; the camera is told that the SDK feeds it
  // (D5 command 3).
  void FeedWatchDog(void *handle) override;
  // Starts the sensor-status thread once per open camera: a 1 s loop that watches the
  // sensor power (CAM_Sensor_ULVO_Status), sounds the exposure and filter-wheel alarms,
  // feeds the FPGA watchdog and runs the chamber's air pump for its first 180 s.
  void GetSensorWorkingStatus(void *handle) override;
  // With CAM_SPEAKER_LED_ALARM: FPGA register 61 = LED colour code x 16, + 2 while the
  // speaker sounds. Without it nothing is sent.
  void SpeakerAndLED(void *handle, bool speaker, bool red, bool green, bool blue) override;
  void ShowFxDebug(void *handle) override;  // logs only
  // The FX status block (request 0xD3, 64 bytes, big-endian fields) logged: the sensor's
  // VMax, SHS and HMax, the line period, the region's starts and height, the exposure set and
  // the one taken, frame period, sleep, image size and the depth, single-frame and DDR flags;
  // a failed read only logged.
  void LogFxStatus(void *handle);
  // With CAM_WATCH_DOG_FPGA: one feed of the FPGA watchdog (register 104 = 1, then 0).
  void FeedWatchDogFPGA(void *handle) override;

  // One ST4 guide pulse: direction 0 to 3, `duration` in ms. Two vendor requests 0xC0 with
  // the pulse between them; answers the OR of both answers. A camera without
  // CONTROL_ST4PORT, or any other direction, is refused with KAVRIN_ERROR, nothing sent.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;
  // An ST4 port: its wIndex and the data byte that starts the pulse (bit 0 set ends it).
  struct GuidePort {
    uint16_t port;
    uint8_t start;
  };
  // The guide pulse of Send2GuiderPort on the port `ports` gives the direction, its
  // refusals made the last error under `error_file`.
  uint32_t GuidePulse(void *handle, uint32_t direction, uint16_t duration, std::span<const GuidePort> ports,
                      const char *error_file);

  // ---- On-camera storage over the fibre link (kavgrivbase_emmc.cpp) ----
  // The EMMC controller behind the FPGA, programmed through extended FPGA registers; the
  // data moves through the PCIe card. Only a camera on the card (`usbtype` PCIE) has it:
  // for any other camera, or a handle that maps to no slot, the operations with a result
  // store and log "can only work under fiber connection" (or "handle to index error") and
  // answer KAVRIN_ERROR, SetEMMCAddress refuses the same way, and the other four do
  // nothing at all. Nothing is sent then. The file's head explains the transfers.
  void ResetEMMC(void *handle, bool reset) override;    // true holds the controller in reset
  void EnableEMMC(void *handle, bool enable) override;  // then the camera start-up sequence
  uint32_t ReadEMMCState(void *handle) override;        // ready: state & 3 == 3
  uint32_t ReadEMMCAddress(void *handle) override;
  uint32_t ReadEMMCFPGAData(void *handle, uint32_t *data) override;  // four diagnostic words; 0
  // Enters storage mode (reset, enable, ready check) or leaves it (disable; always 0).
  uint32_t OpenEMMCMode(void *handle, bool open) override;
  void SetEMMCAddress(void *handle, uint32_t address) override;
  void SetEMMCLength(void *handle, uint32_t blocks) override;  // in 512-byte blocks
  void SetEMMCWrite(void *handle, bool write) override;
  void StartEMMCTransfer(void *handle) override;
  // Reads `length` bytes from `address` into `buffer`: 0, or KAVRIN_ERROR with the buffer
  // untouched. Only whole 512-byte blocks move: the bytes of a last partial block are not
  // read and stay in the buffer as they were.
  uint32_t ReadEMMC(void *handle, uint32_t address, uint32_t length, uint8_t *buffer) override;
  // Writes `length` bytes of `data` to `address`, `head_word` going first in the upload's
  // head: 0 once the controller reports ready again, else KAVRIN_ERROR.
  uint32_t WriteEMMC(void *handle, uint32_t address, uint32_t length, uint32_t head_word, uint8_t *data) override;

  // ======== Capture (kavgrivbase_capture.cpp) ========
  // Both modes use one mechanism: once the camera gets the stream request 0xD0 [1] it
  // streams frames without pause, the slot's reader thread puts each complete one into the
  // frame queue, and the frame operations take the next one and turn it into the image the
  // caller asked for. A stream that could not be started (the request failed, the reader
  // cannot run) is left stopped, so that the next start tries again.

  // Starts the stream unless it runs: the request, the settings re-sent, the reader. Empties
  // the queue in any case, so that the next frame completed after the call is the
  // exposure's. KAVRIN_READ_DIRECTLY, or the failing request's answer (KAVRIN_ERROR when
  // the reader cannot start). A row with a `standby` takes the standby single frame instead.
  uint32_t BeginSingleExposure(void *handle) override;
  // Starts the stream (request, settings, reader). The request's answer, or KAVRIN_ERROR
  // when the reader cannot start.
  uint32_t BeginLiveExposure(void *handle) override;
  // Stops the reader, marks the stream stopped and forgets the last region. Answers 0. A row
  // with a `stream.live_stop_log` only ends the reader (ReaderOnlyStop).
  uint32_t StopLiveExposure(void *handle) override;
  // The next queued frame as the settings ask: byte order, 8-bit narrowing or 32-bit
  // widening, hot pixels, region, tone, then demosaic, software binning or a copy, with the
  // burst counter, the GPS header window and the frame-detect bytes put back on top. The
  // sizes are written first, also when no frame is ready. 0; KAVRIN_ERROR when no frame is
  // ready, the frame is dropped after a parameter change, or the region or buffers do not
  // fit (then with a last error, the sizes for the buffers).
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // The next queued frame of an exposure: byte order, region, tone, demosaic or binning
  // (or the whole processing of the `turn_on_ISP` setting), with the GPS header lines put
  // back. 0; KAVRIN_ERROR while no frame is queued (the API reads again);
  // KAVRIN_FRAMEDETECT_FAILED with a last error when the region or buffers can never fit.
  // A row whose `ddr` says so reads the frame out of the DDR memory (ReadSingleFromDDR).
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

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
  // The families' raw register writes (SetWriteFPGA, SetWriteCMOS), which do answer the
  // transfer: `set` 0 the main registers (0xB9), 1 the second set (0xBD), any other
  // refused; a sensor register takes the low byte of `value` by request 0xB8 with the
  // register's high byte as wValue and the register as wIndex.
  uint32_t WriteRawFPGA(void *handle, uint8_t set, uint8_t reg, uint8_t value);
  uint32_t WriteRawSensor(void *handle, uint16_t reg, uint16_t value);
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
  // A run's patch line and amplifier-glow window as wanted, beside the copies last sent.
  struct PatchAndGlow {
    uint32_t patch, &last_patch;
    uint32_t start, &last_start;
    uint32_t end, &last_end;
    uint8_t on, &last_on;
  };
  // Sends what differs from the copy last sent and updates that copy: the patch line, the
  // window's start and end together, then the glow switch.
  void SendChangedPatchAndGlow(void *handle, const PatchAndGlow &run);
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

  // ======== Frame read-out from the camera's DDR memory (kavgrivbase_ddr.cpp) ========

  // Which DDR fill counter ReadImageInDDR_Morsk reads (any other value reads none).
  static constexpr uint32_t kDDRCounterMorsk = 0;     // readDDRNum
  static constexpr uint32_t kDDRCounterOdra = 1;      // readDDRNumOdra
  static constexpr uint32_t kDDRCounterKelvund = 2;   // readDDRNumKelvund (DDR unit 1)

  // Reads one frame that the camera keeps in its DDR memory into `buffer` (the camera's
  // `rawarray`, whose length `rawarray_mem_len` bounds every copy) and sets `length` to the
  // bytes stored. `x` x `y` x `frames` x `bits` / 8 bytes are expected, counted by the fill
  // counter `counter` in units of `ddr_unit` bytes.
  //
  // USB: waits until the memory holds the frame and its count is stable, reads it in 16 KiB
  // packets (less `kp1`), one more 16 KiB packet and the rest in 2 KiB packets (less `kp2`)
  // from endpoint 0x81, and finds the frame by its marker EE 11 DD 22: a packet that ends
  // with it starts the frame afresh (with `frame_end_flag` 1 only within its first
  // 819200 bytes), else the first marker in what was read does. Outside external-trigger
  // mode the FPGA is put to idle afterwards. PCIe: waits until the camera memory holds the
  // slot's frame length and reads it through the card.
  //
  // Ends: the time-out of the camera (`timeOut` beyond the exposure `EXPcamtime`, not in
  // external-trigger, GPS-slave or array-synchronised mode) and the read bound (the same
  // sum from the call's start, whatever the mode) set `flagquit`; a cancel sets it; a lost
  // camera ends it too. Answers 0 for a frame read to its end; KAVRIN_ERROR for a read cut
  // short or failed (`length` then holds what was stored, 0 on the PCIe road), an unknown
  // handle ("handle to index error") or a slot without camera ("vade class is NULL").
  // Throws std::runtime_error("memory copy error") when the data would pass the end of
  // the buffer.
  uint32_t ReadImageInDDR_Morsk(void *handle, uint32_t x, uint32_t y, uint32_t bits, uint32_t frames, int kp1,
                                int kp2, uint32_t ddr_unit, uint32_t frame_end_flag, uint8_t *buffer,
                                uint32_t counter, uint32_t &length);
  // The settling wait after a region change: pauses 200 ms (logging `fill_log`) while the
  // DDR fill count answers 0, then reads it until two reads agree, pausing 200 ms and
  // logging `stable_log` (its %d: the count) after each. 0 when the count settled or a
  // cancel set `flagquit` (the caller goes on; the cancel ends the exposure); KAVRIN_ERROR
  // with a last error when `bound_ms` (counted from the call) passed first or the camera was
  // lost: a camera whose memory never fills does not hold the caller for good.
  uint32_t WaitDDRFillSettles(void *handle, uint64_t bound_ms, const char *fill_log, const char *stable_log);
  // On the PCIe card (`usbtype` PCIE) the receiver is told the length of the next single
  // frame: one frame of the chip output at RawBits() (InitSyncVAdeSingle). Nothing on USB.
  void AnnounceCardFrame(void *handle);
  // The DDR fill counter, FPGA read address 4; 0 when the read fails.
  uint32_t readDDRNum(void *handle);         // 3 bytes, most significant first
  uint32_t readDDRNumOdra(void *handle);     // 4 bytes little-endian: bits 26..6
  uint32_t readDDRNumKelvund(void *handle);  // 3 bytes little-endian, x 512
  uint32_t readDDRNumVASKO(void *handle);    // 4 bytes little-endian

  // ======== State ========

  // Frames to drop after a parameter change; camera classes set their own value.
  uint8_t specialdropbychip = 1;
  // Frames the live read counted since the last delivered one; InitChipRegs clears it.
  uint8_t readnum = 0;

  // Table entries of the settings the scheme writes.
  static constexpr uint8_t kEntryShr = 13, kEntryCropStart = 15, kEntryCropSize = 17;
  static constexpr uint8_t kEntryRed = 5, kEntryGreen = 7, kEntryGreen2 = 9, kEntryBlue = 11;
  // The longest sleep the 16-bit registers take with the lock's one frame more.
  static constexpr uint32_t kMaxSleepFrames = 0xFFFE;

  // The sensor timing of the scheme's families (the row's `timing` to start with).
  double pllratio = 0;  // us per HMAX count
  uint32_t hmax_ref = 0, vmax_ref = 0, vmax = 0, hmax = 0;
  int32_t shr = 1;
  int32_t lastshr = -1;  // the last single-frame set-up's pair; -1 and 0xFFFFFFFF: none yet
  uint32_t sleepframes = 1;
  uint32_t lastsleepframes = 0xFFFFFFFF;
  // The live reader's frame geometry when it was last started.
  uint32_t oldchipoutputsizex = 0xFFFFFFFF, oldchipoutputsizey = 0xFFFFFFFF, oldchipoutputbits = 0xFFFFFFFF;
  bool oldpackedlive = false;

  // A frame reader that ends a single frame's read-out early (a stall, a lost camera, a
  // cancel) states its reason here beside the last error it stores: the end of the read
  // keeps that reason rather than its own, less specific text (EndSingleRead). Opening the
  // next read forgets it.
  void SetReadoutFailure(const char *why) { readout_failure_ = why; }

 protected:
  // How long the disconnect and the cancels wait for a per-exposure thread of the camera
  // class to end. The threads end within one polling period and one transfer once
  // `flagquit` is set; a wait under the key-operation lock must end whatever happens.
  static constexpr uint32_t kExposureThreadWaitMs = 10000;
  static constexpr uint32_t kExposureThreadPollMs = 5;

  // ---- The stream and the frame path (kavgrivbase_capture.cpp), shared by the families ----
  static constexpr uint8_t kStreamRequest = 0xD0;  // one data byte: 1 on, 0 off
  // Below this exposure (us) a live read that finds no frame returns at once; from it on
  // it pauses 1 ms, so that a caller polling a slow stream does not spin.
  static constexpr double kNoWaitExposureUs = 10000.0;

  // Bits of a sample as the camera sends it: chipoutputbits raised to a multiple of 8.
  uint32_t RawBits() const;
  // Bytes of one frame as the camera sends it: chip output x RawBits() / 8.
  uint64_t RawFrameBytes() const;
  // Bytes rawarray must hold for the frame of the current settings (the 32-bit widening
  // happens in place).
  uint64_t RawBufferBytes() const;
  // The frames of the current settings as the reader lays them out: chip output, RawBits()
  // (the packed rows where PackedLive()).
  LiveGeometry ReaderGeometry() const;
  // Whether live frames come packed: four 12-bit samples in three 16-bit words, rows of
  // (chip output width / 4) x 3 words. The reader is laid out for them, and the live read
  // hands a packed frame over as the camera sent it (not unpacked, swapped, cut, binned or
  // dropped; at most the image the sizes describe). The base: never.
  virtual bool PackedLive() const { return false; }
  // Bytes of one packed frame of the chip output.
  uint64_t PackedFrameBytes() const;
  // Empties the frame queue of the slot of `handle`.
  static void CleanFrameQueue(void *handle);
  // Prepares the reader for frames of the chip output and starts it: 0 and `liverunning`
  // 1, or KAVRIN_ERROR with a last error (named for `file` and `op`).
  uint32_t StartReader(void *handle, const char *file, const char *op);
  // On the PCIe card: the card told the frame length of the chip output (its DDR read
  // waits for that many bytes). Nothing over USB.
  void PrepareCardFrame(void *handle);
  // The stream request, the settings re-sent and the reader started; `flagquit` 0 when it
  // runs, 1 when the request's answer or the reader's failure is returned.
  uint32_t StartStream(void *handle, const char *op);
  // The read's opening steps: badframenum from the parameter-changed flags, the camera's
  // UpdateParameters while the reader runs, then the sizes written (camchannels from the
  // demosaic setting). False when the region does not lie in the chip output (nothing
  // written then).
  bool BeginFrameRead(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels);
  // Bytes of the image the sizes of the last BeginFrameRead describe.
  uint64_t DeliveredBytes() const;
  // Takes one frame from the queue into rawarray: the bytes taken, or -1 when no whole frame
  // is queued or the reader lays out frames of another geometry than the chip output of now
  // (StartReader's), which are not taken apart as frames of this one. The queue hands out
  // whole frames only, so rawarray is not zeroed first: no byte of an earlier frame can pass
  // as one of this one, and a caller that polls does not pay a write of the whole frame for
  // every poll that finds none.
  int32_t TakeQueuedFrame(void *handle);
  // Whether `got` bytes are a whole frame of the current chip output.
  bool IsWholeFrame(int32_t got) const;
  // The live read of a packed frame (PackedLive()): one whole packed frame from the queue
  // into the image as it came, 0; none queued: KAVRIN_ERROR (after 1 ms for exposures from
  // kNoWaitExposureUs on).
  uint32_t TakePackedFrame(void *handle, uint8_t *image);
  // One more frame read since the last delivered one; true when it is to be dropped
  // (logged "KAVRIN|3A <file>|GetLiveFrame|SKIP one frame").
  bool DropFrame(const char *file);
  // The first 4 bytes of the raw frame into burstseq, and back over the image's start.
  void SaveBurstSeq(const char *file);
  void RestoreBurstSeq(uint8_t *image) const;
  // The GPS header window: the first `length` bytes of the raw frame (at most the frame)
  // into gpsheader, the rest of the window zeroed; answers the bytes copied. Then back over
  // the image's start (never beyond the delivered image) and reported in the log.
  size_t SaveGpsWindow(size_t length);
  void RestoreGpsWindow(uint8_t *image, size_t copied, size_t window, const kavgrivgps::LogOptions &report);
  // The GPS window that SaveGpsWindow kept, from its byte 4 on (behind the camera's 4-byte
  // frame counter), over the image's start (never beyond the delivered image), then reported
  // in the log under `file`.
  void PutGpsRowAfterCounter(uint8_t *image, size_t copied, const char *file);
  // The frame-detect code: the 8 bytes at `frameDetectPos` of the raw frame, each 4-byte half
  // reversed. Read (and later written into the image) only where all 8 bytes lie inside both
  // the raw frame and the delivered image; `fits` false otherwise (logged for `file`, `op`).
  static constexpr size_t kFrameDetectBytes = 8;
  struct FrameDetect {
    bool fits = false;
    uint8_t code[kFrameDetectBytes] = {};
  };
  FrameDetect TakeFrameDetect(const char *file, const char *op) const;
  void PutFrameDetect(uint8_t *image, const FrameDetect &d, const char *file, const char *op) const;
  // The camera's byte order to the host's: 12-, 14- and 16-bit samples swapped in place
  // (nothing where the camera sends them in the host's order, CameraSwapsBytes).
  void SwapRawOrder(const char *file);
  // Whether the camera sends samples most significant byte first over its link (the base: yes).
  virtual bool CameraSwapsBytes() const { return true; }
  // The live read's GPS window while stamping is on: kept out of the raw frame before it is
  // processed (the bytes kept), then put over the delivered image's start and reported. The
  // base: the product's window from the frame's first byte.
  virtual size_t KeepLiveGps();
  virtual void PutLiveGps(uint8_t *image, size_t kept);
  // The camera sends 16-bit samples in the host's byte order (12- and 14-bit ones still swapped).
  bool raw16_host_order = false;
  // How a region becomes the delivered image.
  struct RegionOutput {
    const char *file;        // log token
    bool colour_bin;         // PixelsDataSoftBin's colour flag
    bool average_bin;        // the `Use_Average_Binning` setting is honoured
    uint64_t copy_bytes;     // copied when neither demosaiced nor binned (within the buffers)
    bool tone = true;        // brightness, contrast and gamma applied where they are not neutral
    // The demosaic of the region when the setting asks for one; nullptr: the bilinear one.
    void (*demosaic)(void *, unsigned int, unsigned int, unsigned int, void *, unsigned char) = nullptr;
  };
  // rawarray (host order, `cambits` samples) to the image: region cut, tone table, then
  // demosaic, binning or a copy. Without tone, demosaic and binning the region is cut
  // straight into the image.
  void DeliverRegion(uint8_t *image, const RegionOutput &out);
  // Whether the frame can go from the camera's byte order straight into the image in one
  // pass: 16-bit samples delivered at 16 bits, no hot-pixel removal, and the region copied
  // as it is (no tone, demosaic or binning). Then SwapRawOrder and DeliverRegion give way
  // to DeliverRegionSwapped, which cuts the region with each sample's bytes exchanged.
  bool SwapsOnCopy(const RegionOutput &out) const;
  void DeliverRegionSwapped(uint8_t *image, const char *file);

  // Waits in 5 ms steps while the slot of `handle` marks a per-exposure thread of the
  // camera class as running, at most kExposureThreadWaitMs (then logs that it gave up,
  // naming `op`). An unknown handle does not wait. Set `flagquit` first: it ends the thread.
  void WaitForExposureThread(void *handle, const char *op);
  // Stops the reader, marks the stream stopped and forgets the last region.
  void StopStream(void *handle);
  // The binned region (x, y, xsize, ysize) as the unbinned window the sensor reads, worked
  // in 64 bits so that no product or sum wraps past the check against the image.
  struct UnbinnedWindow {
    uint64_t x, y, xsize, ysize;
  };
  static UnbinnedWindow Unbin(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint64_t xbin, uint64_t ybin) {
    return {x * xbin, y * ybin, xsize * xbin, ysize * ybin};
  }
  UnbinnedWindow Unbin(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) const {
    return Unbin(x, y, xsize, ysize, camxbin, camybin);
  }
  // True when `w` lies whole on the image (ccdimagew x ccdimageh).
  bool FitsImage(const UnbinnedWindow &w) const {
    return w.xsize <= ccdimagew && w.x <= ccdimagew - w.xsize && w.ysize <= ccdimageh && w.y <= ccdimageh - w.ysize;
  }
  // unbinningx..unbinningysize from a window that fits the image, roixsize and roiysize its
  // unbinned size, camx and camy the binned size the caller asked for.
  void TakeUnbinnedWindow(const UnbinnedWindow &w, uint32_t xsize, uint32_t ysize) {
    unbinningx = static_cast<uint32_t>(w.x);
    unbinningy = static_cast<uint32_t>(w.y);
    unbinningxsize = static_cast<uint32_t>(w.xsize);
    unbinningysize = static_cast<uint32_t>(w.ysize);
    roixsize = unbinningxsize;
    roiysize = unbinningysize;
    camx = xsize;
    camy = ysize;
  }
  // The opening of a SetChipResolution that programs the sensor's window: the call traced, the
  // region unbinned by `xbin` x `ybin`. A region that leaves the image is traced, made the
  // last error ("invalid resolution parameters setting") and refused: false, nothing changed.
  // Else the window is taken (TakeUnbinnedWindow) and the chip output starts at 0, 0: true.
  bool AcceptRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint64_t xbin, uint64_t ybin);
  // The region bookkeeping of SetChipResolution, its lines logged for `file`.
  uint32_t ApplyRegion(const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);

  // ======== The family scheme's sequences (kavgrivscheme.cpp; kavgrivscheme.h explains) ========
  const kavscheme::Row &scheme;

  // The row's overscan and effective areas divided by the binning in force; or those of
  // `areas`, for a camera whose areas change with its stream mode.
  void ApplyAreas();
  void ApplyAreas(const kavscheme::Areas &areas);
  // The camera class's token (the row's `leaf`, else its `file`).
  const char *LeafFile() const;
  // One trace line "KAVRIN|<row token>|<function>|<text>", the text formatted as printf does.
  void Trace(const char *function, const char *format, ...) const __attribute__((format(printf, 3, 4)));
  // The row's setter steps under `op` (camera/kavsetters.h): 0, or the first failing answer.
  uint32_t RunSetUp(void *handle, const char *op);

  // Request 0xB8 with the row's wValue, wIndex `reg`, one byte: the low byte of `value`.
  // The transfer's answer.
  uint32_t WriteSensor(void *handle, uint16_t reg, uint16_t value);
  // The 16-bit setting at sensor registers `reg`, `reg` + 1 kept in table entries `entry`,
  // `entry` + 1 (kavsensortable.h).
  void WriteSensorSetting(void *handle, uint8_t entry, uint16_t reg, uint16_t value);
  // The shutter line (entries 13-14) and the row window (start 15-16, size 17-18).
  void WriteShutterLine(void *handle, uint32_t value);
  void WriteRowWindow(void *handle, uint32_t start, uint32_t size);

  // The live line length of the link and the USB traffic (the row's `line`), at least 1.
  uint32_t LiveLineLength() const;
  // Whole frames of `exposure_us` at hmax, vmax and pllratio, saturated at kMaxSleepFrames
  // (traced when it saturates).
  uint32_t SleepFramesFor(double exposure_us) const;
  // The shutter-line or sleep-frame set-up of an exposure of `exposure_us` for the shr the
  // caller computed (the row's `shutter`). A shutter line: the sensor woken, the line
  // written, one sleep frame, the amplifier control off, SPI path 0. Sleep frames (at
  // least 2): the shutter register at its long value, the FPGA idled, the count, SPI path 1
  // and the amplifier control on. In single-frame mode (when the pair changed, where the
  // row asks so) the frame lock follows: sleep frames + 1, enabled, two frames ignored.
  // The caller sends the line and frame lengths and releases the idle.
  void ShutterOrSleep(void *handle, double exposure_us, bool live);

  // The white-balance path of the FPGA-register and sensor-gain rows for one colour: the
  // register value of a caller's value (times `scale`, truncated, saturated at the row's
  // max), and its writes without storing or tracing anything (the single-frame gains of the
  // sensor-gain cameras go this way too).
  enum class Colour : uint8_t { Red, Green, Blue };
  uint16_t BalanceValue(double value, double scale = 1) const;
  void WriteBalance(void *handle, Colour colour, uint16_t value);

  // ---- The one DDR single-frame read (the row's `ddr`) ----
  // Ends a read that cannot succeed as things stand: the reason the frame reader gave, or
  // else `why`, becomes the last error of the row's GetSingleFrame, and `flagquit` ends the
  // API's read with it. KAVRIN_ERROR.
  uint32_t EndSingleRead(const char *why);
  // The read preparation: missing outputs refused; a region outside the chip output traced
  // and ended ("invalid roi parameters setting"; KAVRIN_ERROR or, where the row says,
  // KAVRIN_FRAMEDETECT_FAILED); the sizes written (camchannels from the demosaic setting),
  // badframenum, and the buffers checked for SingleReadBytes() and the image (a refusal
  // ends the API's read through `flagquit`). 0, or the answer to give.
  uint32_t OpenSingleRead(uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          const uint8_t *image);
  // Bytes rawarray must hold for the read: RawBufferBytes() and the row's lead-in, or more
  // where a hook makes the image in the frame buffers first.
  virtual uint64_t SingleReadBytes() const;
  // The DDR fill counter the read counts with: the row's, or the one of the board a family
  // found at set-up.
  virtual uint32_t SingleReadCounter() const;
  // rawarray cleared for one raw frame of the chip output and the row's frames read into it
  // (`vrreadstatus` 1 meanwhile). True when the raw frame arrived whole; a frame cut short
  // is traced.
  bool ReadDDRFrame(void *handle);
  // Open (the row's opened line traced), read (the FPGA idled after it where the row asks),
  // the beep, the hook EndDDRRead, then the hook DeliverSingleFrame: 0, the preparation's
  // refusal, or KAVRIN_ERROR with "single frame read-out failed" for a read-out cut short.
  uint32_t ReadSingleFromDDR(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                             uint8_t *image);
  // The hook: the raw frame (camera byte order) into the image. Swaps the byte order and
  // cuts the region (DeliverRegion).
  virtual void DeliverSingleFrame(void *handle, uint8_t *image);
  // The hook after the read-out (`whole`: the raw frame arrived whole), after the beep and
  // before the delivery or the end of the read. The base does nothing.
  virtual void EndDDRRead(void *handle, bool whole);

  // Live mode: whether the reader must (re)start because the chip output or depth changed
  // since its last start or it does not run; the geometry of now is then kept as the
  // reader's (oldchipoutputsize*). False in single-frame mode.
  bool LiveOutputChanged();

  // ---- The stream of a camera whose reader keeps streaming (the row's `stream`) ----
  // The row's cancel line; then, where the row marks its cancels, `flagquit` set (and the
  // frame queue emptied where it says so) and true: the cancel is answered (0). False: the
  // base's cancel goes on. Every base's CancelExposing and CancelExposingAndReadout (`readout`)
  // begin with it.
  bool MarkedCancel(void *handle, bool readout);
  // Where the row has a live-stop line: the line, the reader stopped, `liverunning` 0 and
  // `flagquit` 1, and true (the stop answers 0). False: the base's stop goes on.
  bool ReaderOnlyStop(void *handle);

  // ---- The sensor-standby single frame (the row's `standby`) ----
  // The frame queue emptied; the stream started where it does not run (StartStream: its
  // failure is the answer, and the stream stays stopped for the next start to try again);
  // the sensor's standby register pulsed 1 then 0 and the row's pause; a cancel that landed
  // meanwhile makes the next read drop a frame. KAVRIN_READ_DIRECTLY: the frame is read
  // from the stream. The row's restart shape instead keeps the sensor asleep while the
  // reader's frame is restarted and the queue emptied, and always drops the next frame;
  // its family's UpdateParameters may start the reader (the row says which).
  uint32_t StandbySingleFrame(void *handle);

 public:
  // ---- The controls' answers (the row's `controls`; kavgrivscheme_controls.cpp) ----
  // The row's range, its gain capped in live mode where the row says so; a control without
  // one traced and KAVRIN_ERROR. Without the row's ranges the all-camera answer.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // From the row's offer; without one the all-camera answer (what the class handed over).
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // By the row's `apply`; without it the all-camera setters.
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t SetChipOffset(void *handle, double offset) override;
  // The raw register writes where the row's `raw_writes` says so (kavgrivscheme_answers.cpp);
  // else the all-camera ones.
  uint32_t SetWriteFPGA(void *handle, uint8_t set, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  // The mode byte stored as it is where the row's `stream` says so; else the all-camera answer.
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  // The FPGA's version as the row's `fpga_version` says.
  uint32_t GetFPGAVersion(void *handle, uint8_t fpga, uint8_t *version) override;
  // `ddrbufferthreshold`: the row's, or what the family set.
  uint32_t GeDDRBufferThreshold() override;
  uint32_t ddrbufferthreshold = 0;

 private:
  // SetChipGain's and SetChipOffset's common part for the row's `apply`.
  uint32_t ApplySetting(void *handle, CONTROL_ID id, double value, double &stored, uint8_t &changed, const char *op);
  // SetChipWB<colour>'s trace and writes (`op` its name).
  uint32_t SetBalance(void *handle, Colour colour, const char *op, double value);
  // The bodies of the status and watchdog threads (kavgrivbase_status.cpp).
  void SensorWorkingStatusThread(void *handle);
  void FeedWatchDogThread(void *handle);
  // The DDR read-out's two roads (kavgrivbase_ddr.cpp).
  struct DDRRead;
  uint32_t ReadDDRUsb(DDRRead &r);
  uint32_t ReadDDRPcie(DDRRead &r);
  uint32_t ReadDDRCounter(void *handle, uint32_t counter);

  const char *readout_failure_ = nullptr;  // see SetReadoutFailure
};
