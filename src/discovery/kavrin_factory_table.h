// The factory rows: for every camera type code, the class that drives the model, the
// arguments its constructor takes, the identifier prefix and what the factory does besides.
// A code may have several rows; the first row whose choice holds for the slot is built.
// Adding a camera model adds its rows here (and a class in kavrin_classes.cpp when it is new).
#pragma once

#include <cstdint>

#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_match.h"

namespace kavdisc {

// Maps every camera type code to the build recipe for its model, as constants fixed at compile
// time, so nothing here has state or an initialisation order. A lookup goes by code first, then by
// the row's choice, which is held against the slot's EEPROM mode byte and PCIe colour flag. The
// row found supplies the class name, the constructor arguments, the identifier prefix and the
// notes that steer the remaining steps. For a member of an array camera the row also names an
// array kind. That kind leads to a rule in the second table, which turns the same mode byte into a
// member number and a tile position.
enum class Family : uint8_t {
  kLegacy,    // legacy CCD and other early models
  kUsb2Cmos,  // USB2 CMOS cameras
  kUsb3,      // USB3 cameras: the factory sets isFX3
  kPcie,      // cameras behind the PCIe card
};

// kNone comes first and is the default, so a row that names no date asks for no minimum firmware.
enum class FirmwareKind : uint8_t { kNone, kFX2, kFX3 };

// The oldest firmware date the model works with (two-digit year).
struct FirmwareDate {
  // The three date fields below mean something only while this is not kNone. The default 0/0/0 is
  // no calendar date and must not be compared as one.
  FirmwareKind kind = FirmwareKind::kNone;
  // Counted from 2000: 16 stands for 2016.
  uint8_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
};
// The order is year, month, day: FX2(16, 7, 5) is 5 July 2016. The three parameters share one
// type, so the compiler accepts swapped values without a word.
constexpr FirmwareDate FX2(uint8_t y, uint8_t m, uint8_t d) { return {FirmwareKind::kFX2, y, m, d}; }
// Same argument order as FX2; only the kind differs, and it must fit the camera's USB controller.
// The date is the oldest one accepted: with FX3(21, 9, 9), firmware of 9 September 2021 passes and
// that of 8 September counts as older.
constexpr FirmwareDate FX3(uint8_t y, uint8_t m, uint8_t d) { return {FirmwareKind::kFX3, y, m, d}; }

// Selects the formula FrameQueueSize applies. The products can outgrow 32 bits for a very large
// image, which is why that function returns an optional.
enum class QueueRule : uint8_t {
  // For 1920 x 1080 this gives 2020 x 1180 x 4 = 9,534,400 bytes.
  kStandard,  // (w + 100) x (h + 100) x 4 bytes
  // For 1920 x 1080 this gives 1970 x 1180 x 8 = 18,596,800 bytes, nearly twice the standard size.
  // Only the width margin shrinks to 50; the height keeps its 100.
  kWide,      // (w + 50) x (h + 100) x 8 bytes
  // The same number as kFixedQueueLength in kavrin_factory.h; a change to one needs the other.
  kFixed,     // 200,000,000 bytes whatever the image size
};

// Extra log lines of a few models.
enum class RecordLog : uint8_t { kPlain, kZonRecord, kMovuRecord, kNewKavT };

// The defaults describe an ordinary model, so a row spells out only where it departs from them.
// Designated initialisers must follow the declaration order: .firmware has to stand before .queue,
// and reordering these fields breaks the rows that set several.
struct RowNotes {
  // Phrased as a negative so that the default, false, runs the step. A new model that must skip it
  // has to say so, as the rows for 220 and 4049 do.
  bool no_second_step = false;  // InitCameraConstructParam is not run
  FirmwareDate firmware{};
  // Rows leave this out unless the model needs a larger queue; 4122 asks for kWide, 4086 for
  // kFixed.
  QueueRule queue = QueueRule::kStandard;
  RecordLog log = RecordLog::kPlain;
};

// Members of a mosaic array camera: their position comes from the EEPROM mode byte.
enum class ArrayKind : uint8_t { kStandAlone, kZon, kMovu, kFup, kFupOdra };

// The defaults accept any slot, so a row without a choice matches on its code alone. The colour
// and the mode are conditions and must both hold; the array kind is no condition but a result that
// the chosen row hands on.
struct RowChoice {
  // Signed, because -1 is the wildcard while the slot's own flag is 0 or 1. For code 0x6618C269,
  // flag 0 picks the row with Args(false, false) and flag 1 the one with Args(true, false).
  int8_t pcie_colour = -1;  // the PCIe camera's colour flag the row is for; -1 any
  // Code 4063 shows why row order counts: mode 0x4A satisfies both of its rows and takes the
  // first, with Args(1, 4), while any other mode falls through to the second, with Args(1, 0).
  // Swapping them would make the 0x4A row unreachable. The other repeated codes have choices that
  // exclude each other.
  Range mode = kAll;        // the EEPROM mode bytes the row is for
  // Any value but kStandAlone obliges the row to have %d in its prefix and a mode range that stays
  // within the places of the matching ArrayMemberRule.
  ArrayKind array = ArrayKind::kStandAlone;
};

// Rows are filled by position. Because notes stand before choice, a row that needs a choice but no
// notes writes an empty {} in between, as those for 4165 do.
struct FactoryRow {
  // Not unique: 4158, for instance, has one row for mode 2 and another for modes 3 to 5. A mode
  // outside all ranges of such a code finds no row, so nothing is built.
  uint32_t code;
  // Has to be given for each row, since the code does not imply it: 4095 and 4096 are USB2 cameras
  // in the middle of the USB3 numbers.
  Family family;
  // Held as text, so the compiler does not notice a misspelt name. Several rows may share a class
  // and differ in their arguments: KAVNADPRO serves 4054, 4086 and 4087.
  const char *cls;     // a class of kavrin_classes.cpp
  // Must agree in number and meaning with the constructor of cls; {} is written where the row
  // passes no arguments.
  CameraArgs args;
  // For an array member this is a printf format with one %d: code 4158 in mode 3 is member 3 - 1 =
  // 2 and gets "KAVFUPM_2-". A prefix does not identify a code, as "KAVFUPCODRA-" belongs to both
  // 0x6618C414 and 0x6618D414.
  const char *prefix;  // array members: formatted with the member number
  RowNotes notes = {};
  RowChoice choice = {};
};

// The leading 1 is the argument count and the last 0 only fills the unused place. Arg(false) is
// therefore one argument of value 0, which is not the same as {}.
constexpr CameraArgs Arg(int32_t a) { return {1, a, 0}; }
// Flags and numbers travel alike as int32_t: Args(true, false) becomes {2, 1, 0} and Args(1, 4)
// becomes {2, 1, 4}. What each place means is up to the class.
constexpr CameraArgs Args(int32_t a, int32_t b) { return {2, a, b}; }

namespace rows {
using enum Family;
using enum QueueRule;
using enum RecordLog;
using enum ArrayKind;

// clang-format off
inline constexpr FactoryRow kFactoryRows[] = {
    // Legacy CCD and other early models.
    {16, kLegacy, "KAVVI", {}, "KAVVI-M-"},
    {60, kLegacy, "KAVG", {}, "KAVG-M-"},
    {70, kLegacy, "KAVL", {}, "KAVL-M-"},
    {220, kLegacy, "DUVAP", {}, "DUVAP-M-", {.no_second_step = true}},
    {221, kLegacy, "KAVSPRO", {}, "KAVSPRO-M-"},
    {361, kLegacy, "KAVDEMAS", {}, "KAVDEMAS-M-"},
    {400, kLegacy, "KAVZ", {}, "KAVZ-C-"},
    {453, kLegacy, "KAVZPRO", {}, "KAVZPRO-C-"},
    {613, kLegacy, "KAVKA", {}, "KAVKA-C-"},
    {890, kLegacy, "ZORPEL", {}, "ZORPEL-M-", {.no_second_step = true, .firmware = FX2(16, 7, 5)}},
    {891, kLegacy, "KAVZL", {}, "KAVZL-C-"},
    {892, kLegacy, "KAVNS", {}, "KAVNS-M-"},
    {893, kLegacy, "KAVLI", {}, "KAVLI-C-"},
    {894, kLegacy, "KAVDA", {}, "KAVDA-M-"},
    {895, kLegacy, "KAVZI", {}, "KAVZI-M-"},
    {896, kLegacy, "KAVNE", {}, "KAVNE-M-"},
    {897, kLegacy, "KAVVU", {}, "KAVVU-M-"},
    {898, kLegacy, "KAVRA", {}, "KAVRA-M-"},
    {899, kLegacy, "KAVFA", {}, "KAVFA-M-"},
    {900, kLegacy, "KAVPIA", {}, "PIA-Series-M-", {.firmware = FX2(20, 1, 7)}},
    {901, kLegacy, "KAVPONUMA", {}, "PONUMA-M-", {.firmware = FX2(16, 9, 20)}},
    {902, kLegacy, "KAVSO", {}, "KAVSO-M-"},
    {903, kLegacy, "KAVMEVA", {}, "MEVA-Series-M-", {.firmware = FX2(16, 9, 20)}},
    {905, kLegacy, "KAVNT", {}, "KAVNT-M-"},
    {906, kLegacy, "KAVFIVETA", {}, "FIVET-M-"},
    {907, kLegacy, "KAVSI", {}, "KAVSIM-", {.firmware = FX2(16, 6, 2)}},
    {908, kLegacy, "BRUNDAKOL", {}, "BRUNDAKOL-M-", {.no_second_step = true}},
    {916, kLegacy, "KAVNOLA", {}, "NOLA-M-", {.firmware = FX2(16, 9, 19)}},
    {930, kLegacy, "KAVLANULA", {}, "LANUL-M-"},
    {1001, kLegacy, "DUVOH", {}, "DUVOH-M-", {.no_second_step = true}},
    {1006, kLegacy, "DUVKEPE", {}, "DUVKEPE-C-", {.no_second_step = true}},
    {2001, kLegacy, "KAVT", {}, "KAVT-M-", {.log = kNewKavT}},
    {9001, kLegacy, "BRUNDAVEX", {}, "BRUNDAVEX-M-", {.no_second_step = true}},
    {9004, kLegacy, "KAVREPABG", {}, "KAVREPABG-M-"},
    {9008, kLegacy, "KAVDEMASG", {}, "KAVDEMASG-M-"},
    {9009, kLegacy, "KAVROMOLAAD", {}, "KAVROMOLAAD-M-"},
    {9010, kLegacy, "KAVMEVG", {}, "KAVMEVG-"},
    {9011, kLegacy, "KAVFEGX", {}, "KAVFEGX-"},
    {9013, kLegacy, "KAVSAGX", {}, "KAVSAGX-"},

    // USB2 CMOS cameras.
    {3001, kUsb2Cmos, "KAVDOR", {}, "KAVDOR-M-"},
    {3002, kUsb2Cmos, "KAVFENK_M", {}, "KAVFENK-M-"},
    {3003, kUsb2Cmos, "KAVFENK_C", {}, "KAVFENK-C-"},
    {3008, kUsb2Cmos, "KAVBOSK", {}, "KAVBOSK-"},
    {3009, kUsb2Cmos, "VESPANOTS_M", {}, "VESPANOTS-M-", {.no_second_step = true, .firmware = FX2(17, 1, 3)}},
    {3010, kUsb2Cmos, "VESPANOTS_C", {}, "VESPANOTS-C-", {.no_second_step = true, .firmware = FX2(17, 1, 3)}},
    {3011, kUsb2Cmos, "KAVMIRT_C", {}, "KAVMIRT-C-"},
    {3012, kUsb2Cmos, "KAVNUSM_C", {}, "KAVNUSM-C-"},
    {3013, kUsb2Cmos, "VESPANOTF_M", {}, "VESPANOTF-M-", {.no_second_step = true, .firmware = FX2(17, 1, 3)}},
    {3014, kUsb2Cmos, "KAVMIRT_M", {}, "KAVMIRT-M-"},
    {3015, kUsb2Cmos, "KAVDOVK_C", {}, "KAVDOVK-C-"},
    {3016, kUsb2Cmos, "VORENTALIS", {}, "VORENTALIS-", {.no_second_step = true}},
    {4095, kUsb2Cmos, "KAVFENK_C", {}, "Tornavel-"},
    {4096, kUsb2Cmos, "KAVFENK_M", {}, "PEWLPro-"},

    // USB3 cameras (the factory sets isFX3).
    {4001, kUsb3, "KAVGRIVFEVM", {}, "KAVGRIVFEVM-", {.firmware = FX3(21, 9, 9)}},
    {4002, kUsb3, "KAVGRIVFEVC", {}, "KAVGRIVFEVC-", {.firmware = FX3(21, 9, 9)}},
    {4004, kUsb3, "KAVFEVM", {}, "KAVFEVM-", {.firmware = FX3(21, 9, 9)}},
    {4005, kUsb3, "KAVFEVC", {}, "KAVFEVC-", {.firmware = FX3(21, 9, 9)}},
    {4007, kUsb3, "KAVGRIVRADBASE", Arg(false), "KAVGRIVRADC-", {.firmware = FX3(15, 12, 29)}},
    {4008, kUsb3, "KAVGRIVRADBASE", Arg(false), "KAVGRIVRADM-", {.firmware = FX3(21, 9, 9)}},
    {4010, kUsb3, "KAVRADM", {}, "KAVRADM-", {.firmware = FX3(21, 9, 9)}},
    {4011, kUsb3, "KAVRADC", {}, "KAVRADC-", {.firmware = FX3(21, 9, 9)}},
    {4013, kUsb3, "KAVGRIVPIRC", {}, "KAVGRIVPIRC-", {.firmware = FX3(16, 1, 10)}},
    {4019, kUsb3, "KAVGRIVGOMC", {}, "KAVGRIVGOMC-", {.firmware = FX3(15, 12, 23)}},
    {4023, kUsb3, "KAVGOMC", {}, "KAVGOMC-", {.firmware = FX3(18, 3, 30)}},
    {4025, kUsb3, "KAVGRIVGULC", {}, "KAVGRIVGULC-", {.firmware = FX3(21, 9, 9)}},
    {4026, kUsb3, "KAVGRIVGULM", {}, "KAVGRIVGULM-", {.firmware = FX3(21, 9, 9)}},
    {4028, kUsb3, "KAVGULM", {}, "KAVGULM-", {.firmware = FX3(21, 9, 9)}},
    {4029, kUsb3, "KAVGULC", {}, "KAVGULC-", {.firmware = FX3(21, 9, 9)}},
    {4031, kUsb3, "KAVGRIVDIZC", {}, "KAVGRIVDIZC-"},
    {4036, kUsb3, "KAVGRIVGKARM", {}, "KAVKU-", {.firmware = FX3(18, 3, 12)}},
    {4038, kUsb3, "KAVMABM", {}, "KAVMABM-", {.firmware = FX3(21, 9, 9)}},
    {4039, kUsb3, "KAVMABC", {}, "KAVMABC-", {.firmware = FX3(21, 9, 9)}},
    {4041, kUsb3, "KAVNAPC", {}, "KAVNAPC-"},
    {4043, kUsb3, "KAVLODC", {}, "KAVLODC-", {.firmware = FX3(21, 9, 9)}},
    {4044, kUsb3, "KAVKEM", {}, "KAVKEMM-", {.firmware = FX3(18, 3, 30)}},
    {4045, kUsb3, "KAVKEMC", {}, "KAVKEMC-", {.firmware = FX3(21, 9, 9)}},
    {4046, kUsb3, "KAVGRIVCOMMON", {}, "KAVDevelopDev-"},
    {4048, kUsb3, "KAVTAVC", {}, "KAVTAVC-", {.firmware = FX3(21, 9, 9)}},
    {4049, kUsb3, "VESPANOGF", {}, "VESPANOGF-", {.no_second_step = true}},
    {4051, kUsb3, "KAVGOSC", {}, "KAVGOSC-", {.firmware = FX3(18, 3, 30)}},
    {4053, kUsb3, "KAVFEMC", {}, "KAVFEMC-", {.firmware = FX3(21, 9, 9)}},
    {4054, kUsb3, "KAVNADPRO", Args(true, false), "KAVNAD-", {.firmware = FX3(21, 9, 9)}},
    {4055, kUsb3, "KAVTAMU", {}, "KAVTAMU-"},
    {4056, kUsb3, "KAVSISE", {}, "KAVSISE-"},
    {4058, kUsb3, "KAVKUPRO", {}, "KAVKUPRO-"},
    {4059, kUsb3, "KAVMOMU", Arg(false), "KAVMOMU-"},
    {4060, kUsb3, "KAVFUP", {}, "KAVFUP-"},
    {4062, kUsb3, "KAVNENC", {}, "KAVNENC-", {.firmware = FX3(21, 9, 15)}},
    // The mode byte 0x4A marks the hardware variant whose 16-bit frames need no byte swap.
    {4063, kUsb3, "KAVNENM", Args(1, 4), "KAVNENM-", {.firmware = FX3(21, 9, 15)}, {.mode = R(0x4A)}},
    {4063, kUsb3, "KAVNENM", Args(1, 0), "KAVNENM-", {.firmware = FX3(21, 9, 15)}},
    {4064, kUsb3, "KAVLIFU", {}, "KAVGRIVLIFU-"},
    {4066, kUsb3, "KAVFUPMODRA", Args(1, 0), "KAVFUPM-", {.firmware = FX3(21, 9, 15)}},
    {4067, kUsb3, "KAVFUPCODRA", Args(1, 0), "KAVFUPC-", {.firmware = FX3(21, 9, 15)}},
    {4068, kUsb3, "KAVLODC", {}, "KAVLODPROC-", {.firmware = FX3(21, 9, 9)}},
    {4069, kUsb3, "KAVNIVC", Args(true, false), "KAVNIVC-", {.firmware = FX3(21, 9, 15)}},
    {4070, kUsb3, "KAVVOFC", {}, "KAVVOFC-", {.firmware = FX3(21, 9, 15)}},
    {4071, kUsb3, "KAVNOV", {}, "KAVNOV-"},
    {4072, kUsb3, "KAVFUB", {}, "KAVFUB-"},
    {4074, kUsb3, "KAVFEMC", {}, "KAVFEMPROC-", {.firmware = FX3(21, 9, 9)}},
    {4076, kUsb3, "KAVGRIVGULC", {}, "KAVGRIVVIVC-"},
    {4077, kUsb3, "KAVGRIVGULM", {}, "KAVGRIVVIVM-"},
    {4078, kUsb3, "KAVGIDC", Arg(true), "KAVGIDC-"},
    {4079, kUsb3, "KAVFEGM", {}, "KAVFEGM-"},
    {4081, kUsb3, "KAVMOGM", {}, "KAVMOGM-", {.firmware = FX3(21, 9, 15)}},
    {4082, kUsb3, "KAVMOGC", {}, "KAVMOGC-", {.firmware = FX3(21, 9, 15)}},
    {4083, kUsb3, "KAVFEGMT", {}, "KAVFEGMT-"},
    {4084, kUsb3, "KAVGRIVLAZ", {}, "KAVGRIVLAZC-"},
    {4086, kUsb3, "KAVNADPRO", Args(false, true), "KAVNADPROM-", {.firmware = FX3(21, 9, 9), .queue = kFixed}},
    {4087, kUsb3, "KAVNADPRO", Args(true, true), "KAVNADPROC-", {.firmware = FX3(21, 9, 9), .queue = kFixed}},
    {4088, kUsb3, "KAVSISEPRO", {}, "KAVSISEPROF-"},
    {4089, kUsb3, "KAVSISEPRO", {}, "KAVSISEPROB-"},
    {4090, kUsb3, "KAVNIVC", Args(false, false), "KAVNIVM-", {.firmware = FX3(21, 9, 15)}},
    {4091, kUsb3, "KAVSISEPRO", {}, "KAVSISEPROFN-"},
    {4092, kUsb3, "KAVSISEPRO", {}, "KAVSISEPROBN-"},
    {4093, kUsb3, "KAVFIM", {}, "KAVFIM-"},
    {4094, kUsb3, "KAVGRIVRADBASE", Arg(true), "TalvekRAD-", {.firmware = FX3(21, 9, 9)}},
    {4097, kUsb3, "KAVBOS", {}, "KAVBOSPM-", {.firmware = FX3(20, 7, 26)}},
    {4098, kUsb3, "KAVBOS", {}, "KAVBOSPC-", {.firmware = FX3(20, 7, 26)}},
    {4099, kUsb3, "KAVBOS", {}, "KAVBOSM-", {.firmware = FX3(20, 7, 26)}},
    {4100, kUsb3, "KAVBOS", {}, "KAVBOSC-", {.firmware = FX3(20, 7, 26)}},
    {4101, kUsb3, "KAVGRIVBOZC", {}, "KAVGRIVBOZC-"},
    {4102, kUsb3, "KAVGRIVZOZ", {}, "KAVGRIVZOZ-"},
    {4106, kUsb3, "KAVKEMA", Arg(false), "KAVKEMAM-"},
    {4107, kUsb3, "KAVKEMA", Arg(true), "KAVKEMAC-"},
    {4109, kUsb3, "KAVGRIVTAZ", Arg(false), "KAVGRIVTAZM-"},
    {4110, kUsb3, "KAVGRIVTAZ", Arg(true), "KAVGRIVTAZC-"},
    {4111, kUsb3, "KAVZOS", {}, "KAVZOS-"},
    {4112, kUsb3, "KAVMOVU", {}, "KAVMOVU-", {.log = kMovuRecord}},
    {4113, kUsb3, "KAVGRIVZIK", {}, "KAVGRIVZIK-"},
    {4115, kUsb3, "KAVPOFA", Arg(false), "KAVPOFAM-"},
    {4116, kUsb3, "KAVPOFA", Arg(true), "KAVPOFAC-"},
    {4117, kUsb3, "KAVTOVA", {}, "KAVTOVA-"},
    {4118, kUsb3, "KAVPOV", {}, "KAVPOV-"},
    {4120, kUsb3, "KAVGIDC", Arg(false), "KAVGIDM-"},
    {4121, kUsb3, "KAVGRIVPEM", {}, "KAVGRIVPEMM-"},
    {4122, kUsb3, "KAVGRIVVOP", Arg(true), "KAVGRIVVOPC-", {.queue = kWide}},
    {4123, kUsb3, "KAVBULIL", {}, "KAVBULIL-"},
    {4124, kUsb3, "KAVMOMU", Arg(true), "KAVMOMUPro-"},
    {4126, kUsb3, "KAVGRIVMUK", Args(true, false), "KAVGRIVMUKC-"},
    {4127, kUsb3, "KAVGRIVMUK", Args(false, false), "KAVGRIVMUKM-"},
    {4128, kUsb3, "KAVFUBPRO", {}, "KAVFUBpro-"},
    {4130, kUsb3, "KAVGRIVLEK", Arg(true), "KAVGRIVLEKC-"},
    {4132, kUsb3, "KAVGOLT", {}, "KAVGOLT-"},
    {4136, kUsb3, "KAVGRIVKIT", Arg(false), "KAVGRIVKITM-"},
    {4137, kUsb3, "KAVGRIVKIT", Arg(true), "KAVGRIVKITC-"},
    {4138, kUsb3, "KAVVESPANOZ", Arg(false), "KAVvespAnoZM-", {.queue = kWide}},
    {4139, kUsb3, "KAVVESPANOZ", Arg(true), "KAVvespAnoZC-", {.queue = kWide}},
    {4142, kUsb3, "KAVTUB", {}, "KAVTUB-"},
    {4143, kUsb3, "KAVZON", Args(false, false), "KAVZON-", {.log = kZonRecord}},
    {4149, kUsb3, "KAVGRIVVOP", Arg(false), "KAVGRIVVOPM-", {.queue = kWide}},
    {4150, kUsb3, "KAVKUT", {}, "KAVKUT-"},
    {4151, kUsb3, "KAVGRIVMUK", Args(true, true), "TalvekMUKC-"},
    {4152, kUsb3, "KAVGRIVMUK", Args(false, true), "TalvekMUKM-"},
    {4155, kUsb3, "KAVKEV", {}, "KAVKEVM-"},
    {4156, kUsb3, "KAVFUPMODRA", Args(0, 0), "KAVFUPMPH-", {.firmware = FX3(21, 9, 15)}},
    {4157, kUsb3, "KAVFUPCODRA", Args(0, 0), "KAVFUPCPH-", {.firmware = FX3(21, 9, 15)}},
    {4158, kUsb3, "KAVFUPMODRA", Args(1, 1), "KAVFUPM_%d-", {.firmware = FX3(21, 9, 15)}, {.mode = R(2), .array = kFup}},
    {4158, kUsb3, "KAVFUPMODRA", Args(1, 2), "KAVFUPM_%d-", {.firmware = FX3(21, 9, 15)}, {.mode = R(3, 5), .array = kFup}},
    {4163, kUsb3, "KAVVOP", Arg(false), "KAVVOPM-"},
    {4164, kUsb3, "KAVVOP", Arg(true), "KAVVOPC-"},
    {4165, kUsb3, "KAVZON", Args(true, true), "KAVZON_%d-", {}, {.mode = R(1), .array = kZon}},
    {4165, kUsb3, "KAVZON", Args(true, false), "KAVZON_%d-", {}, {.mode = R(2, 9), .array = kZon}},
    {4166, kUsb3, "KAVMOVU", {}, "KAVMOVU_%d-", {}, {.mode = R(1, 12), .array = kMovu}},

    // Cameras behind the PCIe card: the colour flag of the card's camera chooses the class.
    {0x66180345, kPcie, "KAVFUBPRO", {}, "KAVFUBMPCIE-"},
    {0x66184043, kPcie, "KAVSISEPRO", {}, "KAVSISEPPCIE-"},
    {0x66186063, kPcie, "KAVMOMU", Arg(true), "KAVMOMUPCIE-"},
    {0x6618C269, kPcie, "KAVNIVC", Args(false, false), "KAVNIVMPCIE-", {}, {.pcie_colour = 0}},
    {0x6618C269, kPcie, "KAVNIVC", Args(true, false), "KAVNIVCPCIE-", {}, {.pcie_colour = 1}},
    {0x6618C414, kPcie, "KAVFUPMODRA", Args(1, 0), "KAVFUPMODRA-", {}, {.pcie_colour = 0}},
    {0x6618C414, kPcie, "KAVFUPCODRA", Args(1, 0), "KAVFUPCODRA-", {}, {.pcie_colour = 1}},
    {0x6618C462, kPcie, "KAVMOGM", {}, "KAVMOGMPCIE-", {}, {.pcie_colour = 0}},
    {0x6618C462, kPcie, "KAVMOGC", {}, "KAVMOGCPCIE-", {}, {.pcie_colour = 1}},
    {0x6618C488, kPcie, "KAVTUB", {}, "KAVTUBMPCIE-"},
    {0x6618C531, kPcie, "KAVPOV", {}, "KAVPOVMPCIE-"},
    {0x6618C603, kPcie, "KAVNENM", Args(1, 0), "KAVNENMPCIE-", {}, {.pcie_colour = 0}},
    {0x6618C603, kPcie, "KAVNENC", {}, "KAVNENCPCIE-", {}, {.pcie_colour = 1}},
    {0x6618C662, kPcie, "KAVKUT", {}, "KAVKUTMPCIE-"},
    {0x6618C812, kPcie, "KAVKEV", {}, "KAVKEVMPCIE-"},
    {0x6618C991, kPcie, "KAVFIM", {}, "KAVFIMMPCIE-"},
    {0x6618D414, kPcie, "KAVFUPCODRA", Args(1, 0), "KAVFUPCODRA-", {}, {.pcie_colour = 1}},
    {0x6618D414, kPcie, "KAVFUPMODRA", Args(1, 1), "KAVFUPMODRA_%d-", {}, {.pcie_colour = 0, .mode = R(2), .array = kFupOdra}},
    {0x6618D414, kPcie, "KAVFUPMODRA", Args(1, 2), "KAVFUPMODRA_%d-", {}, {.pcie_colour = 0, .mode = R(3, 5), .array = kFupOdra}},
    {0x6618D992, kPcie, "KAVZOS", {}, "KAVZOSMPCIE-"},
};
// clang-format on
}  // namespace rows

using rows::kFactoryRows;

// ---- Array members -----------------------------------------------------------------------

struct ArrayPlace {
  // Counted from 0. The grids below are three columns wide for kZon and kMovu and two for the kFup
  // kinds.
  int32_t x;  // ArrayX, the tile column
  // Counted from 0. kMovu has four rows of tiles, kZon three and the kFup kinds two.
  int32_t y;  // ArrayY, the tile row
};

// One mode byte yields two values: the place is places[mode - first_mode] and the number is mode -
// number_offset. For kFup in mode 4 that is places[2], tile (0, 0), and member 4 - 1 = 3. For kZon
// in mode 5 it is places[4], tile (1, 1), and member 5.
struct ArrayMemberRule {
  ArrayKind kind;
  // A mode below this would give a negative index. The mode ranges of the factory rows keep such
  // bytes out, so the two tables have to change together.
  uint8_t first_mode;      // mode byte of the first place below
  // Chosen so that each array starts at member 1: 1 - 0 for kZon and kMovu, 2 - 1 for the kFup
  // kinds.
  uint8_t number_offset;   // member number = mode byte - number_offset
  // Points at one of the constant arrays below, which exist for the whole run; nothing is owned or
  // freed.
  const ArrayPlace *places;
  // The last valid mode is first_mode + place_count - 1: 9 for kZon, 12 for kMovu and 5 for the
  // kFup kinds, the same upper ends as in the factory rows.
  uint8_t place_count;
};

// Places by mode byte, from first_mode on.
inline constexpr ArrayPlace kZonPlaces[] = {{0, 2}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}, {2, 0}};
// The order follows the member numbers, not the grid, so the list must not be sorted. Mode 6 is
// entry 5, tile (0, 1): the second row of tiles runs from right to left, as does the fourth.
inline constexpr ArrayPlace kMovuPlaces[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1},
                                             {0, 2}, {1, 2}, {2, 2}, {2, 3}, {1, 3}, {0, 3}};
// A 2 x 2 grid starting at mode 2: members 1 to 4 sit at (1, 1), (0, 1), (0, 0) and (1, 0). Both
// kFup kinds use it, so an edit here moves the tiles of the USB and the PCIe arrays alike.
inline constexpr ArrayPlace kFupPlaces[] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};

// Has a rule for each array kind except kStandAlone, for which the lookup answers null. The count
// in each row is typed by hand and must equal the length of its place list, because the pointer
// carries no length for the compiler to check.
inline constexpr ArrayMemberRule kArrayMembers[] = {
    {ArrayKind::kZon, 1, 0, kZonPlaces, 9},
    {ArrayKind::kMovu, 1, 0, kMovuPlaces, 12},
    {ArrayKind::kFup, 2, 1, kFupPlaces, 4},
    {ArrayKind::kFupOdra, 2, 1, kFupPlaces, 4},
};

}  // namespace kavdisc
