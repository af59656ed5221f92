// The second FPGA-command family (PEM): the monochrome KAVGRIVPEM (1920 x 1080, the family's
// template), KAVGRIVKIT (2472 x 2064, mono or colour, with a 2 x 2 binned read mode),
// KAVGRIVMUK (3856 x 2180, cooled, mono or colour) and KAVGRIVLEK (3864 x 2192, colour). All
// have an ST4 guide port, take their settings as the command blocks of usb3/kavgrivcommand.h
// and keep their single frames in a frame memory whose fill counter is the 4-byte one.
//
// What differs between the models is this data: the sensor, the gain block (the template's
// three-stage split, KIT's and LEK's plain gain, MUK's gain with its conversion-gain flag;
// the colour models' white balance in the three digital-gain slots), the row window's
// rounding, the decibel conversions and what each model offers.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"
#include "camera/kavcontrols.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"
#include "usb3/kavdualgain.h"

namespace kavpem {

// Decibels: 0.3 dB a gain step. KIT's conversion from decibels, whose steps above 19.7 dB
// count from 15 dB = gain 50.
double KitGainFromDb(double db);
double LekGainToDb(double gain);
double LekDbToGain(double db);
// MUK: the plain ratio below the conversion gain, and from it on 7.5 dB more over the
// analogue value (gain - 25); each is the other's inverse.
double MukGainToDb(double gain);
double MukDbToGain(double db);
// VOP: 2.7 dB more above gain 9 and 15 dB more from its conversion gain (75) on; the two are
// not each other's inverse above gain 9.
inline double VopGainToDb(double gain) { return kavdualgain::GainToDb(gain); }
inline double VopDbToGain(double db) { return kavdualgain::DbToGain(db); }

struct Model {
  uint32_t width, height;  // the sensor, W x H
  double pixel_um;
  uint32_t debayer;        // the Bayer pattern code
  int work_mode_times;     // the work-mode block sent this many times in a row
  bool clear_traffic;      // the set-up for single frames sets the USB traffic to 0
  bool live_rows4;         // live row windows rounded up to a multiple of 4 rows
  bool ddr_count;          // GetDDRBufferValue answers the memory's fill counter
  // The decibel conversions (GainValueToDbGain, DbGainToGainValue); nullptr: none.
  double (*gain_to_db)(double) = nullptr;
  double (*db_to_gain)(double) = nullptr;
};

inline constexpr Model kPem{1920, 1080, 4.0, 4, 2, true, false, true};
inline constexpr Model kKit{2472, 2064, 2.74, 4, 1, false, false, false};
inline constexpr Model kMuk{3856, 2180, 2.0, 4, 2, false, true, true, MukGainToDb, MukDbToGain};
inline constexpr Model kVop{3856, 2180, 2.9, 4, 2, false, false, true, VopGainToDb, VopDbToGain};
inline constexpr Model kLek{3864, 2192, 1.45, 1, 2, false, false, true, LekGainToDb, LekDbToGain};

// ---- Gain ----
// The template's edges of its three gain stages (analogue, extended, digital); their sum,
// 1258, is the top of its gain range.
inline constexpr double again_edge = 364.0, egain_edge = 639.0, dgain_edge = 255.0;
// The digital stage never goes below this.
inline constexpr double kDigitalFloor = 64.0;

struct GainSplit {
  double analogue, extended, digital;
  bool operator==(const GainSplit &) const = default;
};
// The one gain value spread over the three stages: the analogue stage fills first, then the
// extended one, then the digital one (which starts at its floor).
GainSplit SplitGain(double gain);

// MUK: from this gain on the sensor's high conversion gain is on and the analogue value
// counts from 0 again.
inline constexpr double kConversionGainFrom = 25.0;
// The decibels the high conversion gain adds.
inline constexpr double kConversionGainDb = 7.5;

// The gain blocks (eight values before their cut to 16 bits).
kavcommand::GainBlock PemGainBlock(const KAVBASE &cam, double gain);    // a, d, 0, d, 0, d, e, 0
kavcommand::GainBlock PlainGainBlock(const KAVBASE &cam, double gain);  // g, red, 0, green, 0, blue, 0, 0
kavcommand::GainBlock MukGainBlock(const KAVBASE &cam, double gain);    // the plain block, the flag last

// ---- Rows ----
// MUK's live chip output rows: rounded up to a multiple of 4.
constexpr uint32_t LiveRows4(uint32_t rows) { return (rows + 3) / 4 * 4; }

// ---- The guide port ----
// The family's own ports: wIndex and starting data byte of directions 0 to 3.
inline constexpr KAVGRIVBASE::GuidePort kGuidePorts[] = {{0x10, 0x20}, {0x80, 0x40}, {0x20, 0x80}, {0x40, 0x10}};

// ---- KIT's read modes ----
struct ReadMode {
  const char *name;
  int32_t x_max, x_start, x_size, y_max, y_start, y_size;  // the hard geometry
  int32_t left, right, top, bottom;                        // the blank margins
  double pixel_um;
  uint8_t submode;  // the work-mode block's last byte
};
inline constexpr ReadMode kKitModes[] = {
    {"Full Resolution", 2472, 0, 2472, 2064, 0, 2064, 0, 0, 0, 0, 2.74, 0},
    {"2X2 FD Binning", 1240, 0, 1236, 1032, 0, 1032, 0, 4, 0, 0, 5.48, 4},
};
// KIT's camera counts its row window in multiples of this.
inline constexpr int32_t kKitRowMultiple = 8;

// ---- KAVGRIVVOP ----
// Read mode 0: the gain up to 9 analogue with the extra gain 9; above it the analogue value
// gain - 9 alone; from 75 on gain - 59 with the conversion-gain flag. The HDR read modes send
// the fixed block (9, 64, 1, 64, 0, 64, 9, 0) whatever the gain.
// (The sensor's, usb3/kavdualgain.h.)
inline kavcommand::GainBlock VopGainBlock(const KAVBASE &cam, double gain) { return kavdualgain::GainBlock(cam, gain); }
inline constexpr double kVopExtraGainTop = kavdualgain::kExtraGainTop,
                        kVopConversionGainFrom = kavdualgain::kConversionGainFrom, kVopHdrGain = kavdualgain::kHdrGain;
// The image width of a read mode (the test HDR mode shows both readings) and the width of
// the rows the camera sends in it (both readings in either HDR mode).
constexpr uint32_t VopImageWidth(uint32_t mode) { return mode == 2 ? 7712 : 3856; }
constexpr uint32_t VopRowWidth(uint32_t mode) { return mode == 0 ? 3856 : 7712; }
// The FPGA version from which the HDR read modes exist; the first differing byte decides.
inline constexpr uint8_t kVopHdrVersion[3] = {24, 12, 5};
constexpr bool VopHdrFpga(const uint8_t *v) {
  for (int i = 0; i < 3; ++i)
    if (v[i] != kVopHdrVersion[i]) return v[i] > kVopHdrVersion[i];
  return true;
}

inline constexpr kavcommand::Form kPemForm{.gain_block = PemGainBlock};
inline constexpr kavcommand::Form kPlainForm{.gain_block = PlainGainBlock, .isp = true};
inline constexpr kavcommand::Form kMukForm{.gain_block = MukGainBlock, .isp = true};
inline constexpr kavcommand::Form kVopForm{.gain_block = VopGainBlock, .isp = true};

// The rows of the scheme (kavpem_models.cpp).
extern const kavscheme::Row kPemRow, kKitRow, kLekRow;
extern const kavscheme::Row kVopMonoRow, kVopColourRow;
extern const kavscheme::Row kMukMonoRow, kMukColourRow, kMukEditionMonoRow, kMukEditionColourRow;
// KIT's offers: the colour controls follow its read mode (IsColor).
extern const kavcontrols::Offer kKitMonoOffer, kKitColourOffer;

}  // namespace kavpem
