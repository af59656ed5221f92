// KAVNOV: the cooled GPS camera of the family with a 1624 x 1136 sensor of 9 um pixels (type
// code 4071), and the base of the family's models that follow its sequences.
//
// On the command-block setters like the family's other models: the FPGA times the exposure,
// the host sends the blocks and cuts, bins or demosaics whole rows of the sensor's width. What
// it adds: its own row window (the region's rows and the rows cut around them, rounded as the
// model says, a single frame at least 400 rows), the read-out speed in live mode only, and on
// the GPS model the GPS switch (FPGA registers 142, 39, 56 and the idle), the LED calibration
// that puts markers A and B for every exposure (kavnov_sensor.h), and single frames whose
// first 11 rows of bytes are the raw GPS rows behind a 4-byte shift. Single frames come out of
// the DDR memory behind the classic three-byte counter; the exposure thread only waits.
//
// A model that follows it is its Model (geometry, rounding, GPS) with its scheme row, gain
// block and exposure thread row.
//
// Locks: everything runs on the API thread under the camera's key-operation lock. The markers
// are the object's own operations called directly (never through the C API's GPS calls, which
// find the slot again), so no road takes that lock twice.
#pragma once

#include <cstdint>

#include "camera/kavcontrols.h"
#include "cameras/nivc/kavnivc_scheme.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

namespace kavnov {

// How a model's read modes report their size: the fixed table's, the region in force (camx x
// camy), or the image (ccdimagew x ccdimageh).
enum class ModeSize : uint8_t { Fixed, Region, Image };

// What a model of the KAVNOV kind is made of beyond its rows.
struct Model {
  uint32_t width, height;  // the sensor output
  double pixel_um;
  // The sensor columns and rows outside the image: left, right, a second right, top (the
  // image's first row in the chip output), bottom and a second bottom.
  struct Cuts {
    uint32_t left, right, right2, top, bottom, bottom2;
  } cuts;
  // The effective area's first row, and the row its height is counted to: the binned height is
  // (rows_end - first / ybin) / ybin.
  uint32_t only_y, rows_end;
  // The chip output rows for the region's rows and the cut ones, by stream mode.
  uint32_t (*rows)(uint32_t raw, bool live);
  // The row window's first row for the region's first unbinned row.
  uint32_t (*start)(uint32_t y, bool live, bool overscan_removed);
  bool row_window = true;     // the row window block is sent
  bool traffic_block = true;  // the traffic block is sent
  bool speed = true;          // the read-out speed is taken (else refused)
  bool gps = false;           // the GPS switch, the raw GPS rows of single frames, the LED markers
  // The image follows the stream mode (live without the cut rows and columns, single frames
  // the whole output less the second right cut).
  bool stream_image = false;
  bool prep_exposure = false;  // a single-frame set-up holds a 5 s exposure
  bool left_cut_live = false;  // a live region starts behind the left cut
  ModeSize mode_size = ModeSize::Fixed;
};

// The row window's first row: the region's own.
constexpr uint32_t RegionStart(uint32_t y, bool, bool) { return y; }

// The gain block: the analog gain up to 511, the digital gains 64 and above it the rest; the
// last word the read mode. The white balance does not enter.
kavcommand::GainBlock GainBlock(const KAVBASE &cam, double gain);

// The ranges of the KAVNOV kind (the gain's to 703).
inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},      {CONTROL_WBR, 10, 30, 1},
    {CONTROL_WBB, 10, 30, 1},         {CONTROL_WBG, 10, 30, 1},            {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 703, 1},        {CONTROL_OFFSET, 0, 100, 1},         {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 3, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8},     {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5},      {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};

// The row of a model of the KAVNOV kind: the family's, the DDR off until switched on, single
// frames behind the classic three-byte fill counter.
constexpr kavscheme::Row RowFor(const char *file, const char *error_file, const kavscheme::Controls *controls) {
  kavscheme::Row row = kavnivc::kColourRow;
  row.log = {file, error_file};
  row.defaults.ddr = false;
  row.ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterMorsk);
  row.controls = controls;
  return row;
}
// The same with the DDR on from the start, Bayer pattern `debayer`, the white balance
// `balance`, single frames behind the Odra board's four-byte counter and the all-camera FPGA
// version query.
constexpr kavscheme::Row OdraRowFor(const char *file, const char *error_file, const kavscheme::Controls *controls,
                                    uint32_t debayer, double balance) {
  kavscheme::Row row = RowFor(file, error_file, controls);
  row.defaults.ddr = true;
  row.defaults.debayerformat = debayer;
  row.defaults.balance = balance;
  row.ddr = kavcommand::DdrRead(KAVGRIVBASE::kDDRCounterOdra);
  row.fpga_version = kavscheme::FpgaVersion::Inherited;
  return row;
}

// The exposure thread of the models without writes: it only holds the busy flag through an
// exposure longer than 10 s, until 5 s before its end.
constexpr kavdark::Row WaitingThread(const char *file) {
  return {.file = file, .threshold_us = 10000000, .settle_ms = 1000, .enter = {}, .end_margin_ms = 5000, .restore = {}};
}

}  // namespace kavnov

class KAVNOV : public KAVNIVCMODES<KAVGRIVDARKCAMERA<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>>> {
 public:
  KAVNOV();
  ~KAVNOV() override;

  // The work mode, the stream mode's depth and drop count (on a model whose image follows the
  // stream mode, its image and in single-frame mode the 5 s exposure), the settings again. 0.
  uint32_t InitChipRegs(void *handle) override;
  // A3, then (GPS model) marker A and marker B of the LED calibration for the exposure. 0.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  // The region in binned pixels, refused (KAVRIN_ERROR with a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the chip output of whole rows,
  // the crop kept inside it, and the row window where the model sends one. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // A6, then the exposure thread. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // Live mode: the speed stored and sent; single-frame mode: 0 stored and sent. 0. A model
  // without the speed refuses it.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // A model without the traffic block stores the traffic only.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 2, 3 or 4 where offered (any other pair 1 x 1); the areas of the binned image.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  // GPS model: FPGA registers 142, 39, 56 and 35 (1, 1, 1, 1 on; 0, 1, 0, 0 off). 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // GPS on: the frame's bytes 4 to 515 moved to its start.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

  // GPS model: marker B of the LED calibration for `exposure_us` at output depth `bits`
  // (nothing at a depth other than 8 or 16).
  void SetGpsPos(void *handle, uint32_t bits, double exposure_us);

  uint32_t cutleftsize, cutrightsize, cutrightsize2, cuttopsize, cutbottomsize, cutbottomsize2;

 protected:
  KAVNOV(const kavnov::Model &model, const kavnivc::ReadModes &modes, const kavdark::Row *dark,
         const kavscheme::Row &row, const kavcommand::Form &form);

  const kavnov::Model &model_;

 private:
  // The effective area and the overscan strip at the binning in force.
  void ApplyNovAreas();
};
