// KAVPLACEHOLDERBASE: the camera object of a model whose device protocol the system does not
// implement. It reports the model's sensor geometry and controls and takes every call of the
// C API with a fixed answer, keeping the values it is given, but it never talks to the device
// (whatever connection the scan gave it: every operation that would send something is
// overridden) and it delivers no frame.
//
// Six models share one shape, a register-record CCD camera without transport; the seventh
// (BRUNDAKOL) is smaller: its speed, bin and focus calls change nothing. Each model is one
// constant PlaceholderModel in the leaf's file; the behaviour is all here.
#pragma once

#include <cstdint>
#include <span>

#include "camera/kavbase.h"

struct PlaceholderArea {
  uint32_t startx, starty, sizex, sizey;
};

// One bin set-up. A size or psize of 0 keeps the value the camera has.
struct PlaceholderBin {
  uint32_t factor;
  uint32_t psize;
  uint32_t camx, camy;
  PlaceholderArea effective, overscan, useless;
};

struct PlaceholderCapability {
  CONTROL_ID id;
  uint32_t answer;  // kAnswerBayerPattern: the camera's debayerformat
};
inline constexpr uint32_t kAnswerBayerPattern = 0xFFFFFFFEu;

// Effective and overscan areas of the bin set-ups most models share.
inline constexpr PlaceholderArea kPlaceholderEffective1{30, 12, 1000, 1000}, kPlaceholderOverscan1{1000, 11, 30, 1000};
inline constexpr PlaceholderArea kPlaceholderEffective2{20, 20, 1000, 1000}, kPlaceholderOverscan2{1000, 15, 20, 1000};
inline constexpr PlaceholderArea kPlaceholderEffective4{16, 11, 600, 600}, kPlaceholderOverscan4{600, 7, 5, 600};
// The 2 x 2 and 4 x 4 set-ups of the 3584 x 2574 record.
inline constexpr PlaceholderBin kPlaceholderRecordBin2{2, 7168, 1792, 1287, {24, 17, 1668, 1248}, {1750, 15, 20, 1200},
                                                       {}};
inline constexpr PlaceholderBin kPlaceholderRecordBin4{4, 1024, 896, 644, {16, 11, 832, 624}, {876, 7, 5, 600}, {}};

// A model's constants. The defaults are those most models share; a model names the rest.
struct PlaceholderModel {
  const char *name;  // the class name; log lines name "<name>.CPP"
  const char *file;  // its source file, for error lines
  uint32_t width, height;
  double pixel_um = 5.4;
  double chipw_mm = 17.96, chiph_mm = 13.52;
  uint32_t bits = 16;
  bool record_shape = true;                   // false: the smaller shape (speed, bin and focus change nothing)
  bool exposure_in_ms = true;                 // camtime keeps milliseconds; else microseconds
  uint32_t speed_limit = 0;                   // the highest speed SetChipSpeed takes
  uint32_t live_answer = KAVRIN_SUCCESS;      // what the live start and stop answer
  bool quiet_getters = false;                 // exposure, gain, speed and depth getters without their log line
  bool zero_cool_temp = false;                // the temperature reads 0.0
  bool correct_wh = false;                    // CorrectWH answers 0
  bool cool_pwm = false;                      // SetChipCoolPWM: manual power without effect
  bool auto_temp = false;                     // AutoTempControl keeps the target
  bool cfw_order = false;                     // SendOrder2CFW answers 0
  bool logs_frame_read = false;               // the single-frame read writes its line
  std::span<const PlaceholderBin> bins = {};  // empty: binning changes nothing
  // IsChipHasFunction: what the model has beside gain, exposure, 1 x 1 binning, single
  // frames and image processing, which every model has.
  std::span<const PlaceholderCapability> capabilities = {};
  // GetControlMinMaxStepValue: gain 0 .. gain_max and the exposure for every model, the
  // cooler rows and the trigger mode where the model has them.
  double gain_max = 0;
  bool cooler_ranges = true;
  bool triger_mode_range = false;
};

class KAVPLACEHOLDERBASE : public KAVBASE {
 public:
  explicit KAVPLACEHOLDERBASE(const PlaceholderModel &model);
  ~KAVPLACEHOLDERBASE() override = default;

  // ---- Overrides, in the interface's order ----
  // Speed, then the exposure again in microseconds (so the stored one survives); the
  // exposure's answer (an error).
  uint32_t InitChipRegs(void *handle) override;
  uint32_t ReSetParams2cam(void *handle) override;
  // Store the value; answer KAVRIN_ERROR (nothing reaches a device).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  double GetChipExposeTime() override;
  double GetChipGain() override;
  double GetChipSpeed() override;
  double GetChipBitsMode() override;
  double GetChipCoolTemp(void *handle) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  uint32_t CorrectWH(uint32_t *width, uint32_t *height) override;
  // The output region is the whole image; the request is only recorded.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t BeginSingleExposure(void *handle) override;  // 0
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;
  uint32_t AutoTempControl(void *handle, double target) override;
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // Applies the bin set-up and answers KAVRIN_ERROR.
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;
  // Records the focus strip around row `y` in the register record (never sent).
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // No firmware is asked: KAVRIN_ERROR, nothing written.
  uint32_t GetFWVersion(void *handle, uint8_t *version) override;
  // No frame: a single-frame read ends at once with KAVRIN_FRAMEDETECT_FAILED, a live read
  // answers KAVRIN_ERROR (sizes 0, a last error).
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // Records the switch; the request that would carry it goes nowhere (KAVRIN_ERROR).
  uint32_t SetDDR(void *handle, double on) override;

  const PlaceholderModel &model() const { return model_; }

 private:
  uint32_t SendExposureAgain(void *handle);
  const PlaceholderBin &BinFor(uint32_t wbin, uint32_t hbin) const;

  const PlaceholderModel &model_;
};
