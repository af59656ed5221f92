#include "cameras/pem/kavpem_models.h"

#include <algorithm>

#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavhdrmerge.h"

namespace kavpem {

GainSplit SplitGain(double g) {
  const double a = g >= again_edge ? again_edge : g;
  const double e = g >= again_edge + egain_edge ? egain_edge : std::max(g - again_edge, 0.0);
  const double d = g >= again_edge + egain_edge + dgain_edge ? dgain_edge : g - (again_edge + egain_edge);
  return {a, e, std::max(d, kDigitalFloor)};
}

kavcommand::GainBlock PemGainBlock(const KAVBASE &, double gain) {
  const GainSplit s = SplitGain(gain);
  // The three digital slots are the colour gains of the colour models: one value here.
  return {{s.analogue, s.digital, 0, s.digital, 0, s.digital, s.extended, 0}};
}

kavcommand::GainBlock PlainGainBlock(const KAVBASE &cam, double gain) {
  return {{gain, cam.camred2green, 0, cam.camgreen, 0, cam.camblue2green, 0, 0}};
}

kavcommand::GainBlock MukGainBlock(const KAVBASE &cam, double gain) {
  const bool high = gain >= kConversionGainFrom;
  kavcommand::GainBlock b = PlainGainBlock(cam, high ? gain - kConversionGainFrom : gain);
  b.v[7] = high ? 1 : 0;
  return b;
}

kavcommand::GainBlock TovaGainBlock(const KAVBASE &cam, double gain) {
  if (cam.currentReadMode >= 2) return {{62, 64, 4, 64, 0, 64, 0, 0}};
  return {{gain, 64, 0, 64, 0, 64, 0, cam.currentReadMode == 0 ? 1.0 : 0.0}};
}

double KitGainFromDb(double db) { return db > 19.7 ? (db - 15) * 10 / 3 + 50 : db * 10 / 3; }
double LekGainToDb(double gain) { return 3 * gain / 10; }
double LekDbToGain(double db) { return 10 * db / 3; }

double MukGainToDb(double gain) {
  if (gain < kConversionGainFrom) return LekGainToDb(gain);
  return LekGainToDb(gain - kConversionGainFrom) + kConversionGainDb;
}

double MukDbToGain(double db) {
  if (db <= 7.4) return LekDbToGain(db);
  return LekDbToGain(db - kConversionGainDb) + kConversionGainFrom;
}

namespace {

using namespace kavcontrols;
using kavscheme::Controls;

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
constexpr Range kMukRanges[] = {KAVPEM_COMMON_RANGES,
                                {CONTROL_GAIN, 0, 240, 1},
                                {CONTROL_AUTOEXPgainMax, 0, 240, 1},
                                {CONTROL_OFFSET, 0, 1023, 1}};
constexpr Range kLekRanges[] = {KAVPEM_COMMON_RANGES,
                                {CONTROL_GAIN, 0, 240, 1},
                                {CONTROL_AUTOEXPgainMax, 0, 240, 1},
                                {CONTROL_OFFSET, 0, 205, 1}};
constexpr Range kVopRanges[] = {KAVPEM_COMMON_RANGES,
                                {CONTROL_GAIN, 0, 230, 1},
                                {CONTROL_AUTOEXPgainMax, 0, 230, 1},
                                {CONTROL_OFFSET, 0, 255, 1}};
// KAVVESPANOZ: the hour-long exposure stands first, before the family's (the lookup takes
// the first row of a control).
constexpr Range kVespanozRanges[] = {{CONTROL_EXPOSURE, 1, 3600000000.0, 1},
                                     KAVPEM_COMMON_RANGES,
                                     {CONTROL_GAIN, 0, 230, 1},
                                     {CONTROL_AUTOEXPgainMax, 0, 230, 1},
                                     {CONTROL_OFFSET, 0, 255, 1}};
#undef KAVPEM_COMMON_RANGES
constexpr auto kVespanozHdrRanges = kavhdr::ControlRanges(kavhdr::kVespanoz);

constexpr Range kTovaRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1}, {CONTROL_WBR, 32, 255, 1},
    {CONTROL_WBB, 32, 255, 1},        {CONTROL_WBG, 32, 255, 1},      {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 62, 1},         {CONTROL_OFFSET, 0, 100, 1},    {CONTROL_EXPOSURE, 1, 300000000, 1},
    {CONTROL_SPEED, 0, 1, 1},         {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},  {CONTROL_COOLER, -50, 50, 0.5}, {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1}};
constexpr auto kTovaHdrRanges = kavhdr::ControlRanges(kavhdr::kTova);

// Every model: the USB3 CMOS image controls, the guide port, the frame counter, the
// automatic exposure.
constexpr ControlSet kEvery =
    kUsb3Cmos | kGuidePort | ControlSet{hasHardwareFrameCounter, KAVRIN_3A_AUTOEXPOSURE};
constexpr ControlSet kAutoExposure{CONTROL_AUTOEXPOSURE,  CONTROL_AUTOEXPThreshold, CONTROL_AUTOEXPMaskMode,
                                   CONTROL_AUTOEXPexpMax, CONTROL_AUTOEXPgainMax,   CONTROL_ImageStabilization,
                                   CONTROL_DPC,           CONTROL_DPC_value};
constexpr ControlSet kColour = kColourModel | ControlSet{CONTROL_AUTOWHITEBALANCE};
constexpr ControlSet kKitSet = kEvery | kAutoExposure | ControlSet{CONTROL_GainDB};
constexpr ControlSet kMukSet = kEvery | kAutoExposure | ControlSet{CAM_GainDBConversion};
constexpr ControlSet kHdr{CONTROL_HDR_correction, CONTROL_HDR_L_k, CONTROL_HDR_L_b, CONTROL_HDR_showKB};
constexpr ControlSet kVopSet =
    kMukSet | kHdr | ControlSet{CONTROL_ImgProc, CAM_BIN3X3MODE, CAM_BIN4X4MODE};
constexpr ControlSet kEdition{CONTROL_CURTEMP, CONTROL_COOLER};
// KAVVESPANOZ: VOP's with the cooler and the filter wheel; its trigger is not offered.
constexpr ControlSet kVespanozSet = kVopSet | kCooler | kFilterWheel;
constexpr ControlSet kTovaSet = kUsb3Cmos | kCooler | kFilterWheel | kGuidePort | kTrigger | kHdr |
                                ControlSet{CONTROL_SPEED, CAM_BIN3X3MODE, CAM_BIN4X4MODE, CONTROL_DDR,
                                           hasHardwareFrameCounter, CAM_BURST_MODE};

const Controls kPemControls{.ranges = kPemRanges, .offer = {.every = kEvery | ControlSet{CAM_BIN3X3MODE}}};
const Controls kKitControls{.ranges = kKitRanges, .offer = {.every = kKitSet}};
const Controls kLekControls{.ranges = kLekRanges, .offer = {.every = kMukSet | kColour | ControlSet{CAM_BIN4X4MODE}}};
const Controls kVopMono{.ranges = kVopRanges, .more_ranges = kavhdr::kVopRanges, .offer = {.every = kVopSet}};
const Controls kVopColour{.ranges = kVopRanges, .more_ranges = kavhdr::kVopRanges,
                          .offer = {.every = kVopSet | kColour}};
const Controls kVespanozMono{.ranges = kVespanozRanges, .more_ranges = kVespanozHdrRanges,
                             .offer = {.every = kVespanozSet}};
const Controls kVespanozColour{.ranges = kVespanozRanges, .more_ranges = kVespanozHdrRanges,
                               .offer = {.every = kVespanozSet | kColour}};
const Controls kTovaControls{.ranges = kTovaRanges, .more_ranges = kTovaHdrRanges, .offer = {.every = kTovaSet}};
const Controls kMukMono{.ranges = kMukRanges, .offer = {.every = kMukSet}};
const Controls kMukColour{.ranges = kMukRanges, .offer = {.every = kMukSet | kColour}};
const Controls kMukEditionMono{.ranges = kMukRanges, .offer = {.every = kMukSet | kEdition}};
const Controls kMukEditionColour{.ranges = kMukRanges, .offer = {.every = kMukSet | kColour | kEdition}};

constexpr kavscheme::Areas Whole(const Model &m) { return kavcommand::WholeAreas(m.width, m.height); }
constexpr kavscheme::Areas kPemAreas = Whole(kPem), kKitAreas = Whole(kKit), kMukAreas = Whole(kMuk),
                           kLekAreas = Whole(kLek), kVopAreas = Whole(kVop), kTovaAreas = Whole(kTova);

// The monochrome template has no white balance; every model's raw writes answer the transfer.
constexpr kavscheme::Row Make(const char *file, const char *error_file, const Model &m, const kavscheme::Areas *areas,
                              const Controls *controls, bool balance,
                              uint32_t counter = KAVGRIVBASE::kDDRCounterOdra) {
  return kavcommand::CommandRow({file, error_file, m.debayer, areas, controls, counter,
                                 balance ? std::optional<double>(64) : std::nullopt, kavscheme::Store::Quiet});
}

// KAVTOVA's board answers the 3-byte fill counter; its DDR read leaves the FPGA running in
// external-trigger mode (the read-out idles it otherwise), so nothing idles it after.
constexpr kavscheme::Row TovaRow() {
  kavscheme::Row r = Make("KAVTOVA.CPP", "kavtova.cpp", kTova, &kTovaAreas, &kTovaControls, true,
                          KAVGRIVBASE::kDDRCounterMorsk);
  r.ddr.idle_after_read = false;
  return r;
}

constexpr const char *kVopModes[] = {"Full Resolution", "Linearity HDR", "test HDR"};
constexpr const char *kTovaModes[] = {"HIGH GAIN MODE", "LOW GAIN MODE", "Linearity HDR", "test HDR"};
constexpr const char *kStdMode[] = {"STD Mode"};
constexpr const char *kSma[] = {"SMA Mode"};
constexpr const char *kSmaGpio[] = {"SMA Mode", "GPIO Mode"};
constexpr kavcontrols::TriggerNames kVespanozTrigger{kSma, 1, kStdMode, "Invalid index,this trigger mode is not exist."};
// Both interfaces are taken, one is counted.
constexpr kavcontrols::TriggerNames kTovaTrigger{kSmaGpio, 1, kStdMode, "invalid index,triger mode not exist"};

}  // namespace

const kavcontrols::Offer kKitMonoOffer{.every = kKitSet};
const kavcontrols::Offer kKitColourOffer{.every = kKitSet | kColour};

const kavscheme::Row kPemRow = Make("KAVGRIVPEM.CPP", "kavgrivpem.cpp", kPem, &kPemAreas, &kPemControls, false);
const kavscheme::Row kKitRow = Make("KAVGRIVKIT.CPP", "kavgrivkit.cpp", kKit, &kKitAreas, &kKitControls, true);
const kavscheme::Row kLekRow = Make("KAVGRIVLEK.CPP", "kavgrivlek.cpp", kLek, &kLekAreas, &kLekControls, true);
const kavscheme::Row kVopMonoRow = Make("KAVGRIVVOP.CPP", "kavgrivvop.cpp", kVop, &kVopAreas, &kVopMono, true);
const kavscheme::Row kVopColourRow = Make("KAVGRIVVOP.CPP", "kavgrivvop.cpp", kVop, &kVopAreas, &kVopColour, true);
const kavscheme::Row kVespanozMonoRow =
    Make("KAVVESPANOZ.CPP", "vespanoz.cpp", kVespanoz, &kVopAreas, &kVespanozMono, true);
const kavscheme::Row kVespanozColourRow =
    Make("KAVVESPANOZ.CPP", "vespanoz.cpp", kVespanoz, &kVopAreas, &kVespanozColour, true);
const kavscheme::Row kTovaRow = TovaRow();

// Read modes: VOP and VESPANOZ count 1 before FPGA 24.12.5 and 2 from it (test HDR is named
// and taken but not counted); TOVA counts and takes 2 before 25.8.12 and 3 from it, so that
// test HDR is never taken.
const DualGain kVopDual{.hdr = &kavhdr::kVop, .modes = kVopModes, .gate = {24, 12, 5}, .counted_before = 1,
                        .counted_from = 2, .taken_before = 1, .taken_from = 3, .hdr_submode = 3,
                        .hdr_gain = kVopHdrGain, .hdr_offset_modes = 0b110,
                        .db_refusal = "can not work under Linearity HDR read mode", .single_min_rows = 600,
                        .column_band = true, .rows_short = 0, .ddr_in_setup = false};
const DualGain kVespanozDual{.hdr = &kavhdr::kVespanoz, .modes = kVopModes, .gate = {24, 12, 5},
                             .counted_before = 1, .counted_from = 2, .taken_before = 1, .taken_from = 3,
                             .hdr_submode = 3, .hdr_gain = kVopHdrGain, .hdr_offset_modes = 0b010,
                             .db_refusal = "This function is not supported in Linearity HDR read mode.",
                             .single_min_rows = 400, .column_band = false, .rows_short = 0, .ddr_in_setup = false,
                             .trigger = &kVespanozTrigger};
const DualGain kTovaDual{.hdr = &kavhdr::kTova, .modes = kTovaModes, .gate = {25, 8, 12}, .counted_before = 2,
                         .counted_from = 3, .taken_before = 2, .taken_from = 3, .hdr_submode = 1,
                         .hdr_gain = std::nullopt, .hdr_offset_modes = 0, .db_refusal = nullptr,
                         .single_min_rows = 400, .column_band = false, .rows_short = 9, .ddr_in_setup = true,
                         .trigger = &kTovaTrigger};

const kavscheme::Row kMukMonoRow = Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukMono, true);
const kavscheme::Row kMukColourRow = Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukColour, true);
const kavscheme::Row kMukEditionMonoRow =
    Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukEditionMono, true);
const kavscheme::Row kMukEditionColourRow =
    Make("KAVGRIVMUK.CPP", "kavgrivmuk.cpp", kMuk, &kMukAreas, &kMukEditionColour, true);

}  // namespace kavpem
