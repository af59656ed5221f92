// KAVGRIVMABBASE: the cooled DDR cameras on the MAB sensor (4656 x 3522, 3.8 um pixels,
// 8-bit or 12-bit samples).
//
// The cooled DDR base gives cooling, accessories, the FPGA services and the live reader;
// this class adds the sensor: its start-up tables (kavmab_tables.h), exposure turned into
// the FPGA's line and frame lengths (HMAX, VMAX) and the sensor's shutter line (SHS), the
// two-stage gain, the row window of a region, and single frames read out of the camera's
// DDR memory.
//
// The delta routine. Nearly every setting reaches the camera through UpdateParameters,
// which keeps for each setting the value last sent and sends only what changed. The
// last-sent fields start at values no setting takes, so the first run after construction
// sends the whole set-up. `liverunning` doubles as the "sensor initialised" flag: the first
// UpdateParameters after construction, a live stop or a disconnect re-initialises the sensor
// (and, in live mode, starts the asynchronous reader).
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; the class
// starts no thread of its own. The live reader fills the frame queue meanwhile.
#pragma once

#include <cstdint>
#include <utility>

#include "usb3/kavgrivddrcoolbase.h"

class KAVGRIVMABBASE : public KAVGRIVDDRCOOLBASE {
 public:
  static constexpr uint32_t kSensorWidth = 4656, kSensorHeight = 3522;
  static constexpr uint32_t kOutputWidth = 4720;  // the sensor always sends whole rows
  static constexpr uint32_t kColourType = 4039;

  KAVGRIVMABBASE();
  ~KAVGRIVMABBASE() override;

  // ======== Overrides of the camera interface ========
  uint32_t DisConnectCamera(void *handle) override;
  // Turns the exposure into hmax, vmax and eleshutter; sends only sensor register 45 (and
  // register 2 = 3 on a USB3 link at 8 bits). The delta sends the timing.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The region in binned pixels: the sensor's row window and the read-out window of the
  // 4720-pixel rows. A region beyond the sensor is refused and changes nothing.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Frame lock on, the delta sent with the DDR cleared, the exposure started: answers
  // KAVRIN_READ_DIRECTLY.
  uint32_t BeginSingleExposure(void *handle) override;
  // Flag the stop and wait (bounded) for a per-exposure thread; the stream is left as it is.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // 0; KAVRIN_ERROR when the reader the sensor's initialisation starts cannot start.
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // 16 selects 12-bit samples delivered as 16 bits; every other value 8 bits.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // One trigger interface ("SMA Mode") and one mode ("STD Mode"). The names go into a
  // buffer of at least 10 bytes.
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // Sends what changed since the last run (see the head of this file).
  void UpdateParameters(void *handle) override;
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // The frame of the exposure out of the DDR memory: 0, or KAVRIN_ERROR with a last error
  // when the region does not fit or the read-out was cut short.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // The scheme's delivery, with the GPS header over the image's start where it is on.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;
  uint32_t SetDDR(void *handle, double on) override;

  // ======== Operations of the class ========
  using KAVGRIVBASE::SetChipUSBTraffic;
  // The traffic of live mode (single-frame mode runs at 0), the exposure re-sent and the
  // DDR reset.
  uint32_t SetChipUSBTraffic(void *handle, uint32_t traffic);
  void ResetParameters();
  // One sensor register write: request 0xB8, wValue 0, wIndex = register, value low byte
  // first.
  void writeCMOS(void *handle, uint16_t reg, uint16_t value);
  // Sensor reset and the start-up table of the current depth.
  void initcmos(void *handle);
  // The memory's fill count (request 0xBC, read address 4, 3 bytes high first): the
  // transfer's answer; `count` 0 unless it succeeded.
  uint32_t GetUsedDdr(void *handle, uint32_t *count);

  // The two gain-stage values (registers 82, 84) of a gain in tenths: first stage up to 30,
  // then the second.
  static std::pair<uint16_t, uint16_t> GainStages(double gain);

  // ======== State (values after ResetParameters in the constructor) ========
  uint16_t gainstage2 = 256;
  uint16_t gainstage1 = 256;
  double lastpixelperiod = 0.0;
  uint8_t lastddr = 255;
  uint32_t lastvmax = 0xFFFFFFFF, lasthmax = 0xFFFFFFFF;
  uint32_t ddrfullsize = 65000;
  uint32_t lastddrfullsize = 0xFFFFFFFF;
  uint32_t lastchipoutputsizex = 0, lastchipoutputsizey = 0, lastchipoutputbits = 0;
  uint32_t lastpatchvposition = 0xFFFFFFFF;
  int32_t lasteleshutter = -1;
  int32_t eleshutter = 0;
  double lastgain = 4294967295.0;
  uint32_t lastoffset = 0xFFFFFFFF;
  uint8_t lastlockmode = 255;
  uint8_t lockmode = 0;
  uint32_t lastampvstart = 0;
  uint32_t ampvstart = 7000;
  uint32_t lastampvend = 0;
  int32_t ampvend = 0;
  uint8_t lastampvon = 255;
  uint8_t ampvon = 0;
  int32_t sensorrows = 0;

 private:
  // A sensor write with `target` in wValue (the 16-bit mode's two writes carry 1).
  void WriteSensor(void *handle, uint16_t target, uint16_t reg, uint16_t value);
  // Step 10 of the delta: the sensor set up again for the output and depth.
  void ReinitialiseSensor(void *handle);
  // Whether the last re-initialisation in live mode failed to start the reader.
  bool reader_failed_ = false;
};
