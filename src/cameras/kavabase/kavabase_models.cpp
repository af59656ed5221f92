/*
 * Constant sheets that set the ten cameras apart, and a macro that turns each sheet into a
 * constructor and a destructor. A constructor hands its sheet to the KAVABASE base and then writes
 * one log line; no other behaviour is defined here. The sheets are filled by position, so a new
 * field in the middle of KavaModel would shift the values after it, while fields left out at the
 * end take their defaults.
 */
#include "cameras/kavabase/kavabase_models.h"

#include "core/kavlog.h"

namespace {

using W = KavaWheel;
using B = KavaBinForm;
using R = KavaRegionForm;

// Modes: HBIN, VBIN, line length, lines, image width and height, effective and overscan
// areas (x, y, width, height). The 4x4 image is half the line: the host averages pairs.
constexpr KavaModel kZorpel{
    "ZORPEL.CPP", 3584, 2576, 5.4, 17.96, 13.52, 0, {40, 40, 3336, 2496}, {3486, 30, 30, 2450},
    {{1, 1, 3584, 2576, 3584, 2576, {52, 40, 3336, 2496}, {3486, 30, 30, 2450}},
     {2, 2, 1792, 1288, 1792, 1288, {26, 20, 1668, 1248}, {1750, 15, 20, 1200}},
     {2, 4, 1792, 644, 896, 644, {13, 10, 834, 624}, {876, 7, 5, 600}}},
    {}, 9, W::kModel, false, B::kZorpel, R::kFamily, "ZORPEL.CPP"};

// The sensor size in mm is the frame times the pixel size: 5120 x 5.5 um = 28.16 and 3332 x 5.5 um
// = 18.326. Areas lie within their mode's image: the 2x2 overscan ends at column 2500 + 20 = 2520
// of 2560.
constexpr KavaModel kKavfa{
    "KAVFA.CPP", 5120, 3332, 5.5, 28.16, 18.326, 1, {53, 35, 4896, 3264}, {5020, 25, 60, 3200},
    {{1, 1, 5120, 3332, 5120, 3332, {53, 35, 4896, 3264}, {5020, 25, 60, 3200}},
     {2, 2, 2560, 1666, 2560, 1666, {31, 18, 2448, 1632}, {2500, 25, 20, 1600}},
     {2, 4, 2560, 833, 1280, 833, {15, 9, 1224, 816}, {1250, 22, 20, 780}}},
    {}, 9, W::kModel, false, B::kCommon, R::kFamily};

// The mode rows scale from the 1x1 row, not from the areas in the head: 3352 x 2528 becomes 1676 x
// 1264 and then 838 x 632.
constexpr KavaModel kKavpia{
    "KAVPIA.CPP", 3584, 2576, 5.4, 0, 0, 1, {37, 32, 3336, 2496}, {3486, 32, 40, 2528},
    {{1, 1, 3584, 2576, 3584, 2576, {40, 2, 3352, 2528}, {3486, 32, 40, 2528}},
     {2, 2, 1792, 1288, 1792, 1288, {24, 0, 1676, 1264}, {1750, 16, 20, 1264}},
     {2, 4, 1792, 644, 896, 644, {10, 0, 838, 632}, {876, 8, 10, 632}}},
    {}, 7, W::kFamily, false, B::kCommon, R::kFamily};

constexpr KavaModel kKavponuma{
    "KAVPONUMA.CPP", 5120, 3696, 6, 27.0, 21.6, 1, {72, 40, 4520, 3616}, {4656, 40, 30, 3616},
    {{1, 1, 5120, 3696, 5120, 3696, {72, 16, 4520, 3616}, {4656, 40, 30, 3616}},
     {2, 2, 2560, 1848, 2560, 1848, {40, 8, 2260, 1808}, {2336, 20, 15, 1808}},
     {2, 4, 2560, 924, 1280, 924, {20, 4, 1130, 904}, {1166, 10, 8, 904}}},
    {}, 7, W::kFamily, false, B::kCommon, R::kFamily, nullptr};

// In the mode rows the overscan starts just right of the effective area: 53 + 4876 = 4929 against
// 4931 at 1x1, and 15 + 1219 = 1234 against 1235 at 4x4.
constexpr KavaModel kKavso{
    "KAVSO.CPP", 5120, 3332, 7.4, 0, 0, 1, {53, 35, 4896, 3264}, {5020, 25, 60, 3200},
    {{1, 1, 5120, 3332, 5120, 3332, {53, 35, 4876, 3240}, {4931, 25, 20, 3000}},
     {2, 2, 2560, 1666, 2560, 1666, {31, 18, 2438, 1624}, {2470, 20, 10, 1600}},
     {2, 4, 2560, 833, 1280, 833, {15, 10, 1219, 812}, {1235, 22, 5, 800}}},
    {}, 9, W::kModel, true, B::kCommon, R::kSo};

// Here the overscan of the mode rows lies left of the image: at 1x1 it ends at column 22 + 20 =
// 42, before the effective area starts at 50.
constexpr KavaModel kKavsi{
    "KAVSI.CPP", 6656, 4452, 5.5, 36.608, 24.486, 1, {50, 30, 6576, 4380}, {22, 16, 46, 4370},
    {{1, 1, 6656, 4452, 6656, 4452, {50, 30, 6576, 4380}, {22, 16, 20, 4370}},
     {2, 2, 3328, 2226, 3328, 2226, {30, 16, 3288, 2190}, {18, 25, 6, 2180}},
     {2, 4, 3328, 1113, 1664, 1113, {20, 10, 1644, 1095}, {10, 10, 2, 1100}}},
    {}, 9, W::kModel, false, B::kCommon, R::kFamily};

constexpr KavaModel kKavnola{
    "KAVNOLA.CPP", 3072, 2240, 4.54, 0, 0, 1, {50, 1, 2752, 2136}, {2960, 4, 40, 2136},
    {{1, 1, 3072, 2240, 3072, 2240, {50, 16, 2752, 2160}, {2960, 16, 40, 2160}},
     {2, 2, 1536, 1120, 1536, 1120, {30, 8, 1376, 1080}, {1480, 8, 20, 1080}},
     {2, 4, 1536, 560, 768, 560, {15, 4, 688, 540}, {740, 4, 10, 540}}},
    {}, 8, W::kFamily, false, B::kCommon, R::kNola, "KAVNOLA.CPP"};

// The only sheet that fills the area after the mode rows, and the only one with a log text of its
// own at the end.
constexpr KavaModel kKavlanula{
    "KAVLANULA.CPP", 3140, 3096, 12, 37.68, 37.152, 1, {60, 25, 3056, 3056}, {26, 20, 10, 3072},
    {{1, 1, 3140, 3096, 3140, 3096, {48, 0, 3056, 3056}, {26, 100, 10, 2900}},
     {2, 2, 1570, 1548, 1570, 1548, {27, 10, 1528, 1528}, {16, 10, 6, 1400}},
     {2, 4, 1570, 774, 785, 774, {14, 16, 764, 764}, {9, 20, 2, 740}}},
    {11, 10, 5, 900}, 7, W::kFamily, false, B::kCommon, R::kFamily, "KAVMEVA.CPP", false,
    "KAVRIN|KAVLANULA.CPP|SetChipBinMode|BIN=other"};

// The mode rows count from 2750 lines: 1375 at VBIN 2, and 687 at VBIN 4, where the half line is
// dropped.
constexpr KavaModel kKavmeva{
    "KAVMEVA.CPP", 3584, 2720, 5.4, 0, 0, 0, {40, 26, 3336, 2496}, {3486, 30, 30, 2450},
    {{1, 1, 3584, 2750, 3584, 2750, {50, 2, 3384, 2712}, {3486, 30, 30, 2450}},
     {2, 2, 1792, 1375, 1792, 1375, {29, 0, 1692, 1356}, {1750, 15, 20, 1200}},
     {2, 4, 1792, 687, 896, 687, {15, 0, 846, 678}, {876, 7, 5, 600}}},
    {}, 8, W::kFamily, true, B::kCommon, R::kFamily, "KAVMEVA.CPP", true};

constexpr KavaModel kKavfiveta{
    "KAVFIVETA.CPP", 4192, 4096, 9, 37.728, 36.864, 1, {50, 25, 4120, 4110}, {26, 30, 10, 4000},
    {{1, 1, 4192, 4096, 4192, 4096, {44, 0, 4096, 4096}, {26, 0, 10, 4096}},
     {2, 2, 2096, 2048, 2096, 2048, {26, 0, 2048, 2048}, {18, 0, 6, 2048}},
     {2, 4, 2096, 1024, 1048, 1024, {13, 0, 1024, 1024}, {9, 0, 3, 1024}}},
    {}, 7, W::kFamily, false, B::kCommon, R::kFamily};

}  // namespace

// The destructor's log text is built from the class name, but the constructor's is passed in whole
// because ZORPEL's has one part more than the others. Both texts serve as the format string, so
// they must hold no % sign.
#define KAVABASE_MODEL_BODY(Name, Sheet, CtorLine)                                       \
  Name::Name() : KAVABASE(Sheet) { OutputDebugPrintf(4, CtorLine); }                  \
  Name::~Name() { OutputDebugPrintf(4, "KAVRIN|" #Name ".CPP|~" #Name "|~" #Name "()"); }

KAVABASE_MODEL_BODY(ZORPEL, kZorpel, "KAVRIN|ZORPEL.CPP|ZORPEL|ZORPEL()")
KAVABASE_MODEL_BODY(KAVFA, kKavfa, "KAVRIN|KAVFA.CPP|KAVFA()")
KAVABASE_MODEL_BODY(KAVPIA, kKavpia, "KAVRIN|KAVPIA.CPP|KAVPIA()")
KAVABASE_MODEL_BODY(KAVPONUMA, kKavponuma, "KAVRIN|KAVPONUMA.CPP|KAVPONUMA()")
KAVABASE_MODEL_BODY(KAVSO, kKavso, "KAVRIN|KAVSO.CPP|KAVSO()")
KAVABASE_MODEL_BODY(KAVMEVA, kKavmeva, "KAVRIN|KAVMEVA.CPP|KAVMEVA()")
KAVABASE_MODEL_BODY(KAVFIVETA, kKavfiveta, "KAVRIN|KAVFIVETA.CPP|KAVFIVETA()")
KAVABASE_MODEL_BODY(KAVSI, kKavsi, "KAVRIN|KAVSI.CPP|KAVSI()")
KAVABASE_MODEL_BODY(KAVNOLA, kKavnola, "KAVRIN|KAVNOLA.CPP|KAVNOLA()")
KAVABASE_MODEL_BODY(KAVLANULA, kKavlanula, "KAVRIN|KAVLANULA.CPP|KAVLANULA()")
