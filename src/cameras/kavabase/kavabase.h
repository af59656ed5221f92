// KAVABASE: the family base of the USB2 CCD cameras read by the asynchronous reader.
//
// The cameras take their settings as the older CCD cameras do (the register set `ccdreg`,
// sent as one 64-byte block at each exposure start), but:
// - the exposure start also starts the slot's asynchronous reader (transfer ring and reader
//   thread, cmosdll.h); the reader keeps running from one exposure to the next and is laid
//   out again only after a region, bin-mode or cancel call (`flagquit`). GetSingleFrame takes
//   a finished frame out of the slot's frame queue and never waits itself;
// - the exposure start answers KAVRIN_READ_DIRECTLY;
// - the camera regulates its cooler: the host sends a target once and reads back;
// - a table of defective CCD columns, kept in the camera's EEPROM, is read at the
//   initialisation and repaired in every frame.
// Exposures are kept in milliseconds in this family (`camtime`).
//
// A model (kavabase_models.h) is one constexpr sheet: sensor, bin-mode rows, filter-wheel
// protocol and slot count, focus strip and region form.
//
// Threads. BeginSingleExposure and GetSingleFrame run under the key-operation lock; the
// reader thread fills the frame queue; exposures over 3 s run a count thread that only marks
// the slot as exposing. The cooler calls come from other threads and look at
// `isReadoutData`, which marks a frame read in progress; it is cleared on every exit of the
// read, by both cancels, by a reader restart and by the disconnect. The disconnect stops the
// reader and waits for the count thread before the camera goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/kavbase.h"

struct KavaArea {
  uint32_t x, y, width, height;
};

// One bin mode of a model: what the camera bins itself, the lines it sends, the image the
// host makes of them and the areas in it.
struct KavaMode {
  uint8_t hbin, vbin;
  uint16_t line_size, lines;
  uint32_t camx, camy;  // the image (after the host's averaging in 4x4)
  KavaArea effective, overscan;
};

enum class KavaBinForm : uint8_t {
  kCommon,  // 3x3 is 2x2 emulated; an unchanged binning is kept unless a focus mode ran
  kZorpel,  // the request as given is compared; 3x3 after 2x2 lays the 2x2 row out again
};
enum class KavaRegionForm : uint8_t {
  kFamily,  // 24 leading rows, skips in unbinned rows
  kNola,    // as kFamily, skips in rows of the current binning
  kSo,      // exactly the requested lines, checked against the binned image
};
enum class KavaWheel : uint8_t {
  kFamily,  // request 0xD0 with the ASCII digit
  kModel,   // request 0xC1 with the binary slot
};

struct KavaModel {
  const char *file;  // log token, "KAVFA.CPP"
  uint32_t width, height;
  double pixel_um;
  double chip_w, chip_h;  // mm; 0: pixels x pixel size
  uint32_t usbspeed;
  KavaArea effective, overscan;  // at construction
  KavaMode modes[3];             // 1x1, 2x2 (and 3x3), 4x4 (and any other)
  KavaArea overscan33;           // a 3x3 overscan of its own; width 0: the 2x2 row's
  uint32_t wheel_slots;
  KavaWheel wheel;
  bool focus_strip;  // SetFocusSetting reads a 200-line strip (else it answers 0)
  KavaBinForm bin_form;
  KavaRegionForm region_form;
  const char *unchanged_file = "KAVMEVA.CPP";  // log token of an unchanged binning; null: none
  bool restores_reg46 = false;      // a table row sets register byte 46 back to 30
  const char *other_log = nullptr;  // logged when a request gets the 4x4 row
};

class KAVABASE : public KAVBASE {
 public:
  explicit KAVABASE(const KavaModel &model);
  ~KAVABASE() override;

  uint32_t DisConnectCamera(void *handle) override;
  uint32_t InitChipRegs(void *handle) override;
  uint32_t SetChipOffset(void *handle, double offset) override;
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  double GetChipCoolTemp(void *handle) override;
  double GetChipCoolPWM() override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // A region of the image at the current binning (the model's region form).
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The register block, the start command and, when its layout is stale, the reader laid out
  // and started. KAVRIN_READ_DIRECTLY when both requests went out.
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t CancelExposing(void *handle) override;
  // 0xFF to the camera; waits (bounded) until the reader holds no part of a frame.
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;  // no live mode: KAVRIN_ERROR
  uint32_t StopLiveExposure(void *handle) override;   // no live mode: KAVRIN_ERROR
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;
  uint32_t AutoTempControl(void *handle, double target) override;
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The model's bin-mode table; 3x3 is read at 2x2 and scaled on the host.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  void ConvertDataBIN11(uint8_t *image, uint32_t width, uint32_t height, uint16_t skip) override;
  void ConvertDataBIN22(uint8_t *image, uint32_t width, uint32_t height, uint16_t skip) override;
  void ConvertDataBIN44(uint8_t *image, uint32_t width, uint32_t height, uint16_t skip) override;
  // The focus strip of the models that have one (else 0, nothing changes).
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // Accessories (kavabase_accessories.cpp).
  uint32_t SetInterCamSerialParam(void *handle, uint32_t option) override;
  uint32_t InterCamSerialTX(void *handle, char *data, uint32_t length) override;
  // Copies at most the reply's data (510 bytes) and a NUL into `buf`
  // (KAVRIN_SERIAL_RX_MAX bytes); a failed read copies nothing and counts 0.
  uint32_t InterCamSerialRX(void *handle, char *buf) override;
  uint32_t Send2OledFast(void *handle, uint8_t *image) override;
  uint32_t InterCamOledOnOff(void *handle, uint8_t on) override;
  uint32_t SetInterCamOledBrightness(void *handle, uint8_t brightness) override;
  uint32_t SendFourLine2InterCamOled(void *handle, char *line1, char *line2, char *line3, char *line4) override;
  uint32_t SendTwoLine2InterCamOled(void *handle, char *line1, char *line2) override;
  uint32_t SendOneLine2InterCamOled(void *handle, char *line) override;
  uint32_t GetCameraStatus(void *handle, uint8_t *status) override;  // 64 bytes
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  uint32_t GetCFWStatus(void *handle, char *status) override;
  uint32_t GetCFWSlotsNum(void *handle) override;
  uint32_t IsCFWPlugged(void *handle) override;  // 0: plugged
  uint32_t ControlShutter(void *handle, uint8_t state) override;
  uint32_t GetShutterStatus(void *handle) override;
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  double GetReadingProgress(void *handle) override;
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // 0 with the region delivered; KAVRIN_ERROR (the retry answer, sizes filled in) while the
  // frame queue holds no whole frame; CannotDeliverFrame when the frame cannot be had at all.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // Starts the count thread of a long exposure unless one runs.
  void ThreadCountExposureTimeStart(void *handle);
  // Reads the defective-column table from the EEPROM. 0.
  uint32_t GetPreProcessInfoFromEEPROM(void *handle);

  static constexpr uint32_t kDfcEntries = 32;

  // State of the family (names as the cameras' documentation gives them).
  uint32_t binimagew = 0, binimageh = 0;
  uint8_t bin33mode = 0;
  uint32_t wantedWidth = 0, wantedHeight = 0;
  uint8_t dfcnum = 0;
  uint16_t dfcx[kDfcEntries] = {};
  uint16_t dfcystart[kDfcEntries] = {};
  uint8_t dfcwidth[kDfcEntries] = {};
  uint16_t dfcyend[kDfcEntries] = {};

 protected:
  const KavaModel &model;

 private:
  void ThreadCountExposureTime(void *handle);
  void StopCountThread();
  void ApplyMode(size_t row, bool three);
  uint32_t FamilyResolution(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  uint32_t SoResolution(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  uint32_t SendRegisters(void *handle);
  // The status block (zeroed first); the read's result.
  uint32_t ReadStatus(void *handle, uint8_t *block);
  uint32_t EndRead(uint32_t answer);  // clears isReadoutData, answers `answer`

  std::atomic<uint8_t> countstop{0};  // asks the count thread to end
  uint32_t readerframelen = 0;        // the frame length the reader was laid out for
};
