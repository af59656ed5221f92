// KAVBOS: the cooled CMOS camera of 2496 x 2080 pixels of 3.45 um with GPS time stamps, and
// the base of the family's GPS-stamped leaves (KAVFIM).
//
// The host never programs the sensor: every setting is a command block (the shared
// KAVGRIVCOMMAND setters with the model's form), the GPS switch and the timing unit FPGA
// registers and vendor requests. The sensor output has margins around the image (columns
// left and right, rows above): in live mode the camera sends full-width rows of the region's
// lines plus the rows above it and the host cuts the columns; in single-frame mode it always
// sends its whole output and the host cuts the region.
//
// The stream mode is chosen before InitChipRegs: only there are the work mode, the depth
// (16 bits single frame, 8 live) and the speed set. Single frames are exposed by one block
// into the camera's DDR memory and read from there (the scheme's DDR read); live frames
// stream into the asynchronous reader, started again whenever the chip output changes.
//
// GPS: the camera writes a time stamp at the frame's start. A single frame keeps it as the
// model's row says (KAVBOS: the first 11 rows of the output after a 4-byte drop; the leaves:
// the 44-byte header behind the camera's 4-byte counter) and writes it back over the start of
// the delivered image. Every exposure change places the LED calibration markers for the new
// exposure (kavbos_markers.h) through the camera's own marker operations: the C API's GPS
// calls would reach the same operations, and the exposure setter holds the key-operation lock.
//
// Locks: every operation runs on the API thread under the camera's key-operation lock; each
// request takes the USB-link lock inside the transport.
#pragma once

#include <cstdint>

#include "cameras/bos/kavbos_models.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVBOS : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  // ======== Overrides of the camera interface, in its order ========
  // The stream mode's work mode, depth, speed and image size, then the speed, the whole
  // image (camx x camy) as the region and the depth: the first setter that fails answers.
  uint32_t InitChipRegs(void *handle) override;
  // A3, then the LED markers of the new exposure. Refused as the command setter refuses.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  // The model's gain block; a gain above the model's top has no command: KAVRIN_ERROR with a
  // last error, nothing sent or changed.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The region in binned pixels. Refused (KAVRIN_ERROR with a last error, nothing sent or
  // changed) unless its unbinned window lies on the image, worked in 64 bits: with the
  // margins the camera adds it then lies inside the chip output. Live: the row window A2 is
  // sent every time. The same region at the same depth and binning keeps the bookkeeping of
  // the last one (no new frame length, no change flagged). 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // A6 (not while the camera is a GPS slave of the model's timing unit); on the PCIe card the
  // slot's frame is laid out for the read. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // 16 bits for 16, 8 bits (A7 0) for any other depth. 0.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 1 x 1 or 2 x 2 (the areas with them); any other pair 1 x 1 with the areas kept. The
  // capability's answer.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The trigger: one interface "SMA Mode" (counted, named, chosen) ...
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  // ... and one mode "STD Mode"; past the table: NON-EXIST, KAVRIN_ERROR and a last error.
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  // AC with 1 or 0, the external trigger flag with it. 0.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // FPGA registers 142, 39, 56, 35 (142 at 1 whatever is asked where the model says so). 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // Live: the reader started again when the chip output or depth changed since its start.
  void UpdateParameters(void *handle) override;
  // FPGA 0 only (the main set); 0.
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  // The sensor register through the FPGA (request 0xB8); the transfer's answer.
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;

  // ---- The GPS timing unit (the model's timing row; without its own requests the
  // all-camera answers) ----
  uint32_t SetGPSVCOXFreq(void *handle, uint16_t freq) override;    // 0xDD, the low 12 bits
  uint32_t SetGPSLedCalMode(void *handle, uint8_t mode) override;   // 0xD9
  void SetGPSLedCal(void *handle, uint32_t position, uint8_t width) override;  // 0xDA
  // is_slave 0 or 1 choose the calibration mode (A: 2 or 1, B: 1 or 2); other values send
  // nothing.
  void SetGPSPOSA(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) override;
  void SetGPSPOSB(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) override;
  // Slave: sensor register 0x3400 = 1, second-set 142 = 1, 58 = 255, 1 = 1, main 41-44 the
  // bytes of 32001. Master: in live mode sensor register 0x3400 = 0. 0.
  uint32_t SetGPSMasterSlave(void *handle, uint8_t mode) override;
  // Second-set registers 14-17 the exposure (times the model's scale), 19-22 the target
  // second, 23-25 the target microsecond, each most significant byte first. A scaled
  // exposure beyond 32 bits is refused (KAVRIN_ERROR with a last error, nothing sent). 0.
  uint32_t SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us, uint32_t delta_sec,
                                    uint32_t delta_us, uint32_t exp_time) override;

  // The model's read modes (without any, the all-camera answers): names and the image of
  // each output (the margins left out); a mode set is recorded and takes effect at the next
  // set-up and region.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  // With GPS on the frame's first 512 bytes take the 512 after its first 4.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

  // ---- What the leaves share ----
  // The effective area of the output in force (without the margins and the right-hand extra
  // columns) divided by the binning, and the fixed overscan area.
  void DefineEffectiveAndOverscanArea();
  // Where the configuration turns `anti_exposure_line` off, request 0xD5 index 33 (its reply
  // is the firmware's).
  void SensorAntiExposureLine(void *handle);
  // The controller board: request 0xD5 index 4; byte 9 = 2 is the Odra board. A failed query
  // leaves the Morsk board.
  void UsingOdraBoard(void *handle);
  uint8_t detectGPS = 0;
  uint8_t usingOdraBoard = 0;

  // The whole-sensor KAVBOS of type codes 4097 to 4100 (the four models build one object).
  KAVBOS();
  ~KAVBOS() override;

  const kavbos::Model &model;
  int32_t marginLeft, marginRight, marginTop, marginBottom;
  // The live reader's output when it was last started.
  uint32_t livechipoutputsizex = 0xFFFFFFFF, livechipoutputsizey = 0xFFFFFFFF, livechipoutputbits = 0xFFFFFFFF;

 protected:
  KAVBOS(const kavscheme::Row &row, const kavcommand::Form &form, const kavbos::Model &model);

  // The sensor output's width and height for the read mode in force.
  virtual uint32_t OutputWidth() const;
  virtual uint32_t OutputHeight() const;
  // Rows the camera sends beyond the row window in live mode (the rolling shutter's).
  virtual uint32_t LiveExtraRows() const { return 0; }
  // The raw frame into the caller's image: the header window kept, the bytes swapped, the
  // region cut (demosaiced, binned or copied), the header written back.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;
  // The trigger's refusal of a mode past the table.
  virtual const char *NoSuchTriggerMode() const;
  // The leaves' set-up: the work mode with `submode`, the stream mode's speed and depth, the
  // image of the output in force, the GPS module's code (request 0xD5 index 5), the speed and
  // depth where offered (the first failing answer), the anti-exposure line and the board,
  // the DDR switch `ddr`, the run restarted (FPGA 35 = 0, 1). 0.
  uint32_t LeafSetUp(void *handle, uint8_t submode, double ddr);
  // The leaves' binning: 2, 3 or 4 by their capabilities, anything else 1 x 1; the areas for
  // the binning in force in every case. The capability's answer.
  uint32_t LeafBin(uint32_t xbin, uint32_t ybin);
  // Whether the GPS module's code says one is there (1, or above 3).
  bool GpsDetected() const { return detectGPS == 1 || detectGPS > 3; }
  // The chip's size in mm from the image size and the pixel.
  void RecomputeChipSize();
  // The stream mode's work mode (A0 with the sub-mode in its last byte).
  void SendStreamWorkMode(void *handle, uint8_t submode);
  // Places the LED markers of the exposure in force (kavbos_markers.h).
  void PlaceMarkers(void *handle);

 private:
  // KAVBOS's areas for the binning `bin` (1 or 2).
  void SetBosAreas(uint32_t bin);
  // The 16 bytes of every row (rows taken 2 x the output width long) that the camera fills
  // beyond the image, cleared within the raw frame.
  void ClearRowTails();
};
