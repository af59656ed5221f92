/*
 * Holds what sets the camera models apart: how a gain value becomes a gain block, how gains and
 * decibels convert, and which controls each model offers in which range. The functions are reached
 * through pointers in the command forms and models, the tables through the scheme rows at the end.
 * Those rows are built in layers: control sets are joined into offers, an offer and its ranges
 * form a Controls, and Make ties that to the model's areas and file names. A change to a shared
 * set or range list therefore reaches several models.
 */
#include "cameras/pem/kavpem_models.h"

#include <algorithm>

#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavhdrmerge.h"

namespace kavpem {

// The stages fill in turn, at edges 364 and 364 + 639 = 1003. Gain 500 gives 364, 136 and the
// digital floor 64; gain 1100 gives 364, 639 and 97. Because of the floor the digital stage stays
// at 64 until gain 1067, so gains 1003 to 1067 yield the same split.
GainSplit SplitGain(double g) {
  const double a = g >= again_edge ? again_edge : g;
  const double e = g >= again_edge + egain_edge ? egain_edge : std::max(g - again_edge, 0.0);
  const double d = g >= again_edge + egain_edge + dgain_edge ? dgain_edge : g - (again_edge + egain_edge);
  return {a, e, std::max(d, kDigitalFloor)};
}

// The camera argument goes unused because this model has no white balance; the signature has to
// match the form's gain_block pointer.
kavcommand::GainBlock PemGainBlock(const KAVBASE &, double gain) {
  const GainSplit s = SplitGain(gain);
  // The three digital slots are the colour gains of the colour models: one value here.
  return {{s.analogue, s.digital, 0, s.digital, 0, s.digital, s.extended, 0}};
}

kavcommand::GainBlock PlainGainBlock(const KAVBASE &cam, double gain) {
  return {{gain, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green, 0, 0}};
}

// The analogue value starts again when the flag comes on: gain 24 sends 24 with flag 0, gain 25
// sends 0 with flag 1, and gain 30 sends 5 with flag 1. The white-balance slots are the same on
// both sides.
kavcommand::GainBlock MukGainBlock(const KAVBASE &cam, double gain) {
  const bool high = gain >= kConversionGainFrom;
  kavcommand::GainBlock b = PlainGainBlock(cam, high ? gain - kConversionGainFrom : gain);
  b.v[7] = high ? 1 : 0;
  return b;
}

// Both branches lie on one line, since 15 dB is gain 50 in either, so there is no jump at 19.7: 30
// dB gives (30 - 15) * 10 / 3 + 50 = 100.
double KitGainFromDb(double db) { return db > 19.7 ? (db - 15) * 10 / 3 + 50 : db * 10 / 3; }
double LekGainToDb(double gain) { return 3 * gain / 10; }
double LekDbToGain(double db) { return 10 * db / 3; }

// Gain 30 gives 5 * 0.3 + 7.5 = 9 dB. The scale runs on evenly across the switch, with gain 24 at
// 7.2 dB and gain 25 at 7.5 dB.
double MukGainToDb(double gain) {
  if (gain < kConversionGainFrom) return LekGainToDb(gain);
  return LekGainToDb(gain - kConversionGainFrom) + kConversionGainDb;
}

// The limit of 7.4 lies between the decibels of gains 24 (7.2) and 25 (7.5), so rounding in a
// whole gain's decibels cannot move it to the other branch.
double MukDbToGain(double db) {
  if (db <= 7.4) return LekDbToGain(db);
  return LekDbToGain(db - kConversionGainDb) + kConversionGainFrom;
}

namespace {

using namespace kavcontrols;
using kavscheme::Controls;

// An entry gives the control, its lowest and highest value and the step. The top gain is computed
// from the stage edges, 364 + 639 + 255 = 1258, so it follows SplitGain if an edge changes.
constexpr Range kPemRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},       {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_GAMMA, 0, 2, 0.1},             {CONTROL_GAIN, 0, again_edge + egain_edge + dgain_edge, 1},
    {CONTROL_OFFSET, 0, 255, 1},            {CONTROL_EXPOSURE, 1, 300000000, 1},
    {CONTROL_SPEED, 0, 1, 1},               {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},         {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},         {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},          {KAVRIN_3A_AUTOEXPOSURE, 0, 12, 1},
};

// The ranges the colour-capable models share (gain and offset apart).
#define KAVPEM_COMMON_RANGES                                                                                      \
  {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_WBR, 8, 255, 1},                    \
      {CONTROL_WBB, 8, 255, 1}, {CONTROL_WBG, 8, 255, 1}, {CONTROL_GAMMA, 0, 2, 0.1},                            \
      {CONTROL_EXPOSURE, 1, 300000000, 1}, {CONTROL_SPEED, 0, 1, 1}, {CONTROL_TRANSFERBIT, 8, 16, 8},            \
      {CONTROL_USBTRAFFIC, 0, 60, 1}, {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_COOLER, -50, 50, 0.5},           \
      {CONTROL_CURPWM, 0, 255, 1}, {CONTROL_MANULPWM, 0, 255, 1}, {KAVRIN_3A_AUTOEXPOSURE, 0, 3, 1},             \
      {CONTROL_AUTOEXPOSURE, 0, 3, 1}, {CONTROL_AUTOEXPMaskMode, 0, 3, 1}, {CONTROL_AUTOEXPThreshold, 15, 240, 1}, \
      {CONTROL_AUTOEXPexpMax, 1, 5000, 1}, {CONTROL_AUTOWHITEBALANCE, 0, 1, 1},                                  \
      {CONTROL_ImageStabilization, 0, 1, 1}, {CONTROL_DPC, 0, 1, 1}, {CONTROL_DPC_value, 0, 80, 1}

constexpr Range kKitRanges[] = {KAVPEM_COMMON_RANGES,
                                {CONTROL_GAIN, 0, 480, 1},
                                {CONTROL_OFFSET, 0, 255, 1},
                                {CONTROL_GainDB, 0, 66, 0.1}};
// The gain limit is that of the single user value, before MukGainBlock splits it: 240 reaches the
// block as 215 with the flag set.
constexpr Range kMukRanges[] = {KAVPEM_COMMON_RANGES,
                                {CONTROL_GAIN, 0, 240, 1},
                                {CONTROL_AUTOEXPgainMax, 0, 240, 1},
                                {CONTROL_OFFSET, 0, 1023, 1}};
constexpr Range kLekRanges[] = {KAVPEM_COMMON_RANGES,
                                {CONTROL_GAIN, 0, 240, 1},
                                {CONTROL_AUTOEXPgainMax, 0, 240, 1},
                                {CONTROL_OFFSET, 0, 205, 1}};
// The HDR controls have their ranges in a separate table, joined through more_ranges below.
constexpr Range kVopRanges[] = {KAVPEM_COMMON_RANGES,
                                {CONTROL_GAIN, 0, 230, 1},
                                {CONTROL_AUTOEXPgainMax, 0, 230, 1},
                                {CONTROL_OFFSET, 0, 255, 1}};
#undef KAVPEM_COMMON_RANGES

// Every model: the USB3 CMOS image controls, the guide port, the frame counter, the
// automatic exposure.
constexpr ControlSet kEvery =
    kUsb3Cmos | kGuidePort | ControlSet{hasHardwareFrameCounter, KAVRIN_3A_AUTOEXPOSURE};
// Besides the automatic exposure this set carries image stabilisation and the DPC controls, so a
// model that takes it offers those too.
constexpr ControlSet kAutoExposure{CONTROL_AUTOEXPOSURE,  CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode,
                                   CONTROL_AUTOEXPexpMax, CONTROL_AUTOEXPgainMax,   CONTROL_ImageStabilization,
                                   CONTROL_DPC,           CONTROL_DPC_value};
constexpr ControlSet kColour = kColourModel | ControlSet{CONTROL_AUTOWHITEBALANCE};
// KIT offers a decibel gain control of its own, where the models with conversions in both
// directions offer CAM_GainDBConversion through kMukSet.
constexpr ControlSet kKitSet = kEvery | kAutoExposure | ControlSet{CONTROL_GainDB};
constexpr ControlSet kMukSet = kEvery | kAutoExposure | ControlSet{CAM_GainDBConversion};
constexpr ControlSet kHdr{CONTROL_HDR_correction, CONTROL_HDR_L_k, CONTROL_HDR_L_b, CONTROL_HDR_showKB};
// Built on kMukSet, as LEK's offer is, so a control added there also appears on VOP and LEK.
constexpr ControlSet kVopSet =
    kMukSet | kHdr | ControlSet{CONTROL_ImgProc, CAM_BIN3X3MODE, CAM_BIN4X4MODE};
constexpr ControlSet kEdition{CONTROL_CURTEMP, CONTROL_COOLER};

// The template leaves out kAutoExposure and the colour set, but offers 3 x 3 binning.
const Controls kPemControls{.ranges = kPemRanges, .offer = {.every = kEvery | ControlSet{CAM_BIN3X3MODE}}};
const Controls kKitControls{.ranges = kKitRanges, .offer = {.every = kKitSet}};
const Controls kLekControls{.ranges = kLekRanges, .offer = {.every = kMukSet | kColour | ControlSet{CAM_BIN4X4MODE}}};
const Controls kVopMono{.ranges = kVopRanges, .more_ranges = kavhdr::kVopRanges, .offer = {.every = kVopSet}};
const Controls kVopColour{.ranges = kVopRanges, .more_ranges = kavhdr::kVopRanges,
                          .offer = {.every = kVopSet | kColour}};
const Controls kMukMono{.ranges = kMukRanges, .offer = {.every = kMukSet}};
const Controls kMukColour{.ranges = kMukRanges, .offer = {.every = kMukSet | kColour}};
const Controls kMukEditionMono{.ranges = kMukRanges, .offer = {.every = kMukSet | kEdition}};
const Controls kMukEditionColour{.ranges = kMukRanges, .offer = {.every = kMukSet | kColour | kEdition}};

constexpr kavscheme::Areas Whole(const Model &m) { return kavcommand::WholeAreas(m.width, m.height); }
// The rows below hold pointers to these areas, so they must be namespace constants and not
// temporaries.
constexpr kavscheme::Areas kPemAreas = Whole(kPem), kKitAreas = Whole(kKit), kMukAreas = Whole(kMuk),
                           kLekAreas = Whole(kLek), kVopAreas = Whole(kVop);

// The monochrome template has no white balance; every model's raw writes answer the transfer.
constexpr kavscheme::Row Make(const char *file, const char *error_file, const Model &m, const kavscheme::Areas *areas,
                              const Controls *controls, bool balance) {
  // Only the template passes false for balance and so gets an empty optional; the other models get
  // 64.
  return kavcommand::CommandRow({file, error_file, m.debayer, areas, controls, KAVGRIVBASE::kDDRCounterOdra,
                                 balance ? std::optional<double>(64) : std::nullopt, kavscheme::Store::Quiet});
}

}  // namespace

// KIT has a single row, whose own offer equals the mono one here. The colour offer adds kColour to
// the same set.
const kavcontrols::Offer kKitMonoOffer{.every = kKitSet};
const kavcontrols::Offer kKitColourOffer{.every = kKitSet | kColour};

// The extern declarations in the header give these constants external linkage; without them a
// const at namespace scope would stay private to this source file.
const kavscheme::Row kPemRow = Make("KAVGRIVPEM.CPP", "kavgrivpem.cpp", kPem, &kPemAreas, &kPemControls, false);
const kavscheme::Row kKitRow = Make("KAVGRIVKIT.CPP", "kavgrivkit.cpp", kKit, &kKitAreas, &kKitControls, true);
const kavscheme::Row kLekRow = Make("KAVGRIVLEK.CPP", "kavgrivlek.cpp", kLek, &kLekAreas, &kLekControls, true);
const kavscheme::Row kVopMonoRow = Make("KAVGRIVVOP.CPP", "kavgrivvop.cpp", kVop, &kVopAreas, &kVopMono, true);
const kavscheme::Row kVopColourRow = Make("KAVGRIVVOP.CPP", "kavgrivvop.cpp", kVop, &kVopAreas, &kVopColour, true);
const kavscheme::Row kMukMonoRow = Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukMono, true);
const kavscheme::Row kMukColourRow = Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukColour, true);
// The edition rows share the model, areas and file names of the plain ones; only the Controls they
// point to differ.
const kavscheme::Row kMukEditionMonoRow =
    Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukEditionMono, true);
const kavscheme::Row kMukEditionColourRow =
    Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukEditionColour, true);

}  // namespace kavpem
