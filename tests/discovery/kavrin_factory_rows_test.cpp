// Walks the factory table against a list written down apart from it, class by class as the
// camera families name their constructors, so that a slip in either shows up.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "discovery/kavrin_factory.h"

namespace {

using kavdisc::FactoryRow;

// One construction written out by hand. The code, mode and pcie_colour form the key for the lookup
// in RowFor; the other fields are what the row found there must hold.
struct Expected {
  uint32_t code;
  const char *cls;
  // Tells a constructor without arguments from one whose argument is zero: 4001 has nargs 0 and a
  // 0, while 4007 has nargs 1 and a 0. Unused arguments are still compared, so a and b stay 0 for
  // them.
  int nargs;
  int a;
  int b;
  // The text as the table stores it, before a member number is put in. For array members the "%d"
  // is compared literally, as in "KAVZON_%d-".
  const char *prefix;
  // Left out where 0 will do. An array code such as 4165 has to spell it out, because it has no
  // construction for mode 0.
  int mode = 0;         // EEPROM mode byte that selects this construction
  // RowFor narrows this and the mode to one byte, so values must lie in 0 to 255.
  int pcie_colour = 0;  // PCIe colour flag that selects it
};

// clang-format off
const Expected kExpected[] = {
    // USB3 camera base.
    {4046, "KAVGRIVCOMMON", 0, 0, 0, "KAVDevelopDev-"},
    // First-generation USB3 cameras.
    {4001, "KAVGRIVFEVM", 0, 0, 0, "KAVGRIVFEVM-"},
    {4019, "KAVGRIVGOMC", 0, 0, 0, "KAVGRIVGOMC-"},
    {4036, "KAVGRIVGKARM", 0, 0, 0, "KAVKU-"},
    {4004, "KAVFEVM", 0, 0, 0, "KAVFEVM-"},
    {4013, "KAVGRIVPIRC", 0, 0, 0, "KAVGRIVPIRC-"},
    {4025, "KAVGRIVGULC", 0, 0, 0, "KAVGRIVGULC-"},
    {4076, "KAVGRIVGULC", 0, 0, 0, "KAVGRIVVIVC-"},
    {4002, "KAVGRIVFEVC", 0, 0, 0, "KAVGRIVFEVC-"},
    {4005, "KAVFEVC", 0, 0, 0, "KAVFEVC-"},
    {4010, "KAVRADM", 0, 0, 0, "KAVRADM-"},
    {4011, "KAVRADC", 0, 0, 0, "KAVRADC-"},
    {4023, "KAVGOMC", 0, 0, 0, "KAVGOMC-"},
    {4029, "KAVGULC", 0, 0, 0, "KAVGULC-"},
    {4026, "KAVGRIVGULM", 0, 0, 0, "KAVGRIVGULM-"},
    {4077, "KAVGRIVGULM", 0, 0, 0, "KAVGRIVVIVM-"},
    {4028, "KAVGULM", 0, 0, 0, "KAVGULM-"},
    {4039, "KAVMABC", 0, 0, 0, "KAVMABC-"},
    {4038, "KAVMABM", 0, 0, 0, "KAVMABM-"},
    {4041, "KAVNAPC", 0, 0, 0, "KAVNAPC-"},
    {4007, "KAVGRIVRADBASE", 1, 0, 0, "KAVGRIVRADC-"},
    {4094, "KAVGRIVRADBASE", 1, 1, 0, "TalvekRAD-"},
    {4008, "KAVGRIVRADBASE", 1, 0, 0, "KAVGRIVRADM-"},
    {4043, "KAVLODC", 0, 0, 0, "KAVLODC-"},
    {4068, "KAVLODC", 0, 0, 0, "KAVLODPROC-"},
    {4045, "KAVKEMC", 0, 0, 0, "KAVKEMC-"},
    {4044, "KAVKEM", 0, 0, 0, "KAVKEMM-"},
    {4048, "KAVTAVC", 0, 0, 0, "KAVTAVC-"},
    {4049, "VESPANOGF", 0, 0, 0, "VESPANOGF-"},
    {4051, "KAVGOSC", 0, 0, 0, "KAVGOSC-"},
    {4053, "KAVFEMC", 0, 0, 0, "KAVFEMC-"},
    {4074, "KAVFEMC", 0, 0, 0, "KAVFEMPROC-"},
    // FPGA-command USB3 cameras.
    {4101, "KAVGRIVBOZC", 0, 0, 0, "KAVGRIVBOZC-"},
    {4102, "KAVGRIVZOZ", 0, 0, 0, "KAVGRIVZOZ-"},
    {4106, "KAVKEMA", 1, 0, 0, "KAVKEMAM-"},
    {4107, "KAVKEMA", 1, 1, 0, "KAVKEMAC-"},
    {4109, "KAVGRIVTAZ", 1, 0, 0, "KAVGRIVTAZM-"},
    {4110, "KAVGRIVTAZ", 1, 1, 0, "KAVGRIVTAZC-"},
    {4113, "KAVGRIVZIK", 0, 0, 0, "KAVGRIVZIK-"},
    {4117, "KAVTOVA", 0, 0, 0, "KAVTOVA-"},
    {4121, "KAVGRIVPEM", 0, 0, 0, "KAVGRIVPEMM-"},
    {4122, "KAVGRIVVOP", 1, 1, 0, "KAVGRIVVOPC-"},
    {4149, "KAVGRIVVOP", 1, 0, 0, "KAVGRIVVOPM-"},
    {4136, "KAVGRIVKIT", 1, 0, 0, "KAVGRIVKITM-"},
    {4137, "KAVGRIVKIT", 1, 1, 0, "KAVGRIVKITC-"},
    {4126, "KAVGRIVMUK", 2, 1, 0, "KAVGRIVMUKC-"},
    {4127, "KAVGRIVMUK", 2, 0, 0, "KAVGRIVMUKM-"},
    {4151, "KAVGRIVMUK", 2, 1, 1, "TalvekMUKC-"},
    {4152, "KAVGRIVMUK", 2, 0, 1, "TalvekMUKM-"},
    {4130, "KAVGRIVLEK", 1, 1, 0, "KAVGRIVLEKC-"},
    {4138, "KAVVESPANOZ", 1, 0, 0, "KAVvespAnoZM-"},
    {4139, "KAVVESPANOZ", 1, 1, 0, "KAVvespAnoZC-"},
    // Cooled CMOS cameras.
    {4056, "KAVSISE", 0, 0, 0, "KAVSISE-"},
    {4055, "KAVTAMU", 0, 0, 0, "KAVTAMU-"},
    {4099, "KAVBOS", 0, 0, 0, "KAVBOSM-"},
    {4100, "KAVBOS", 0, 0, 0, "KAVBOSC-"},
    {4097, "KAVBOS", 0, 0, 0, "KAVBOSPM-"},
    {4098, "KAVBOS", 0, 0, 0, "KAVBOSPC-"},
    {4069, "KAVNIVC", 2, 1, 0, "KAVNIVC-"},
    {4090, "KAVNIVC", 2, 0, 0, "KAVNIVM-"},
    {0x6618C269, "KAVNIVC", 2, 0, 0, "KAVNIVMPCIE-", 0, 0},
    {0x6618C269, "KAVNIVC", 2, 1, 0, "KAVNIVCPCIE-", 0, 1},
    {4070, "KAVVOFC", 0, 0, 0, "KAVVOFC-"},
    {4071, "KAVNOV", 0, 0, 0, "KAVNOV-"},
    {4072, "KAVFUB", 0, 0, 0, "KAVFUB-"},
    {4078, "KAVGIDC", 1, 1, 0, "KAVGIDC-"},
    {4120, "KAVGIDC", 1, 0, 0, "KAVGIDM-"},
    {4079, "KAVFEGM", 0, 0, 0, "KAVFEGM-"},
    {4083, "KAVFEGMT", 0, 0, 0, "KAVFEGMT-"},
    {4084, "KAVGRIVLAZ", 0, 0, 0, "KAVGRIVLAZC-"},
    {4054, "KAVNADPRO", 2, 1, 0, "KAVNAD-"},
    {4087, "KAVNADPRO", 2, 1, 1, "KAVNADPROC-"},
    {4086, "KAVNADPRO", 2, 0, 1, "KAVNADPROM-"},
    {4093, "KAVFIM", 0, 0, 0, "KAVFIM-"},
    {0x6618C991, "KAVFIM", 0, 0, 0, "KAVFIMMPCIE-"},
    {4143, "KAVZON", 2, 0, 0, "KAVZON-"},
    {4165, "KAVZON", 2, 1, 1, "KAVZON_%d-", 1},
    {4165, "KAVZON", 2, 1, 0, "KAVZON_%d-", 2},
    {4165, "KAVZON", 2, 1, 0, "KAVZON_%d-", 9},
    {4150, "KAVKUT", 0, 0, 0, "KAVKUT-"},
    {0x6618C662, "KAVKUT", 0, 0, 0, "KAVKUTMPCIE-"},
    {4155, "KAVKEV", 0, 0, 0, "KAVKEVM-"},
    {0x6618C812, "KAVKEV", 0, 0, 0, "KAVKEVMPCIE-"},
    {4163, "KAVVOP", 1, 0, 0, "KAVVOPM-"},
    {4164, "KAVVOP", 1, 1, 0, "KAVVOPC-"},
    // Cooled scientific cameras with GPS and trigger.
    {4064, "KAVLIFU", 0, 0, 0, "KAVGRIVLIFU-"},
    {4111, "KAVZOS", 0, 0, 0, "KAVZOS-"},
    {0x6618D992, "KAVZOS", 0, 0, 0, "KAVZOSMPCIE-"},
    {4112, "KAVMOVU", 0, 0, 0, "KAVMOVU-"},
    {4166, "KAVMOVU", 0, 0, 0, "KAVMOVU_%d-", 1},
    {4166, "KAVMOVU", 0, 0, 0, "KAVMOVU_%d-", 12},
    {4115, "KAVPOFA", 1, 0, 0, "KAVPOFAM-"},
    {4116, "KAVPOFA", 1, 1, 0, "KAVPOFAC-"},
    {4118, "KAVPOV", 0, 0, 0, "KAVPOV-"},
    {0x6618C531, "KAVPOV", 0, 0, 0, "KAVPOVMPCIE-"},
    {4128, "KAVFUBPRO", 0, 0, 0, "KAVFUBpro-"},
    {0x66180345, "KAVFUBPRO", 0, 0, 0, "KAVFUBMPCIE-"},
    {4123, "KAVBULIL", 0, 0, 0, "KAVBULIL-"},
    {4132, "KAVGOLT", 0, 0, 0, "KAVGOLT-"},
    {4142, "KAVTUB", 0, 0, 0, "KAVTUB-"},
    {0x6618C488, "KAVTUB", 0, 0, 0, "KAVTUBMPCIE-"},
    // Large-format and full-frame scientific cameras.
    {4058, "KAVKUPRO", 0, 0, 0, "KAVKUPRO-"},
    {4059, "KAVMOMU", 1, 0, 0, "KAVMOMU-"},
    {4124, "KAVMOMU", 1, 1, 0, "KAVMOMUPro-"},
    {0x66186063, "KAVMOMU", 1, 1, 0, "KAVMOMUPCIE-"},
    {4060, "KAVFUP", 0, 0, 0, "KAVFUP-"},
    {4062, "KAVNENC", 0, 0, 0, "KAVNENC-"},
    {0x6618C603, "KAVNENC", 0, 0, 0, "KAVNENCPCIE-", 0, 1},
    {4063, "KAVNENM", 2, 1, 0, "KAVNENM-"},
    {4063, "KAVNENM", 2, 1, 4, "KAVNENM-", 0x4A},
    {0x6618C603, "KAVNENM", 2, 1, 0, "KAVNENMPCIE-", 0, 0},
    {4067, "KAVFUPCODRA", 2, 1, 0, "KAVFUPC-"},
    {0x6618C414, "KAVFUPCODRA", 2, 1, 0, "KAVFUPCODRA-", 0, 1},
    {0x6618D414, "KAVFUPCODRA", 2, 1, 0, "KAVFUPCODRA-", 3, 1},
    {4157, "KAVFUPCODRA", 2, 0, 0, "KAVFUPCPH-"},
    {4066, "KAVFUPMODRA", 2, 1, 0, "KAVFUPM-"},
    {0x6618C414, "KAVFUPMODRA", 2, 1, 0, "KAVFUPMODRA-", 0, 0},
    {4156, "KAVFUPMODRA", 2, 0, 0, "KAVFUPMPH-"},
    {4158, "KAVFUPMODRA", 2, 1, 1, "KAVFUPM_%d-", 2},
    {4158, "KAVFUPMODRA", 2, 1, 2, "KAVFUPM_%d-", 3},
    {4158, "KAVFUPMODRA", 2, 1, 2, "KAVFUPM_%d-", 5},
    {0x6618D414, "KAVFUPMODRA", 2, 1, 1, "KAVFUPMODRA_%d-", 2, 0},
    {0x6618D414, "KAVFUPMODRA", 2, 1, 2, "KAVFUPMODRA_%d-", 4, 0},
    {4088, "KAVSISEPRO", 0, 0, 0, "KAVSISEPROF-"},
    {4089, "KAVSISEPRO", 0, 0, 0, "KAVSISEPROB-"},
    {4091, "KAVSISEPRO", 0, 0, 0, "KAVSISEPROFN-"},
    {4092, "KAVSISEPRO", 0, 0, 0, "KAVSISEPROBN-"},
    {0x66184043, "KAVSISEPRO", 0, 0, 0, "KAVSISEPPCIE-"},
    {4081, "KAVMOGM", 0, 0, 0, "KAVMOGM-"},
    {0x6618C462, "KAVMOGM", 0, 0, 0, "KAVMOGMPCIE-", 0, 0},
    {4082, "KAVMOGC", 0, 0, 0, "KAVMOGC-"},
    {0x6618C462, "KAVMOGC", 0, 0, 0, "KAVMOGCPCIE-", 0, 1},
    // USB2 CMOS cameras.
    {3003, "KAVFENK_C", 0, 0, 0, "KAVFENK-C-"},
    {4095, "KAVFENK_C", 0, 0, 0, "Tornavel-"},
    {3001, "KAVDOR", 0, 0, 0, "KAVDOR-M-"},
    {3002, "KAVFENK_M", 0, 0, 0, "KAVFENK-M-"},
    {4096, "KAVFENK_M", 0, 0, 0, "PEWLPro-"},
    {3008, "KAVBOSK", 0, 0, 0, "KAVBOSK-"},
    {3011, "KAVMIRT_C", 0, 0, 0, "KAVMIRT-C-"},
    {3009, "VESPANOTS_M", 0, 0, 0, "VESPANOTS-M-"},
    {3010, "VESPANOTS_C", 0, 0, 0, "VESPANOTS-C-"},
    {3012, "KAVNUSM_C", 0, 0, 0, "KAVNUSM-C-"},
    {3013, "VESPANOTF_M", 0, 0, 0, "VESPANOTF-M-"},
    {3014, "KAVMIRT_M", 0, 0, 0, "KAVMIRT-M-"},
    {3015, "KAVDOVK_C", 0, 0, 0, "KAVDOVK-C-"},
    {3016, "VORENTALIS", 0, 0, 0, "VORENTALIS-"},
    {1006, "DUVKEPE", 0, 0, 0, "DUVKEPE-C-"},
    // Legacy CCD and other camera models.
    {890, "ZORPEL", 0, 0, 0, "ZORPEL-M-"},
    {895, "KAVZI", 0, 0, 0, "KAVZI-M-"},
    {896, "KAVNE", 0, 0, 0, "KAVNE-M-"},
    {891, "KAVZL", 0, 0, 0, "KAVZL-C-"},
    {893, "KAVLI", 0, 0, 0, "KAVLI-C-"},
    {613, "KAVKA", 0, 0, 0, "KAVKA-C-"},
    {892, "KAVNS", 0, 0, 0, "KAVNS-M-"},
    {453, "KAVZPRO", 0, 0, 0, "KAVZPRO-C-"},
    {894, "KAVDA", 0, 0, 0, "KAVDA-M-"},
    {897, "KAVVU", 0, 0, 0, "KAVVU-M-"},
    {220, "DUVAP", 0, 0, 0, "DUVAP-M-"},
    {60, "KAVG", 0, 0, 0, "KAVG-M-"},
    {400, "KAVZ", 0, 0, 0, "KAVZ-C-"},
    {9001, "BRUNDAVEX", 0, 0, 0, "BRUNDAVEX-M-"},
    {361, "KAVDEMAS", 0, 0, 0, "KAVDEMAS-M-"},
    {2001, "KAVT", 0, 0, 0, "KAVT-M-"},
    {70, "KAVL", 0, 0, 0, "KAVL-M-"},
    {221, "KAVSPRO", 0, 0, 0, "KAVSPRO-M-"},
    {1001, "DUVOH", 0, 0, 0, "DUVOH-M-"},
    {898, "KAVRA", 0, 0, 0, "KAVRA-M-"},
    {899, "KAVFA", 0, 0, 0, "KAVFA-M-"},
    {900, "KAVPIA", 0, 0, 0, "PIA-Series-M-"},
    {901, "KAVPONUMA", 0, 0, 0, "PONUMA-M-"},
    {902, "KAVSO", 0, 0, 0, "KAVSO-M-"},
    {905, "KAVNT", 0, 0, 0, "KAVNT-M-"},
    {907, "KAVSI", 0, 0, 0, "KAVSIM-"},
    {908, "BRUNDAKOL", 0, 0, 0, "BRUNDAKOL-M-"},
    {9004, "KAVREPABG", 0, 0, 0, "KAVREPABG-M-"},
    {9008, "KAVDEMASG", 0, 0, 0, "KAVDEMASG-M-"},
    {4031, "KAVGRIVDIZC", 0, 0, 0, "KAVGRIVDIZC-"},
    {916, "KAVNOLA", 0, 0, 0, "NOLA-M-"},
    {930, "KAVLANULA", 0, 0, 0, "LANUL-M-"},
    {9009, "KAVROMOLAAD", 0, 0, 0, "KAVROMOLAAD-M-"},
    {16, "KAVVI", 0, 0, 0, "KAVVI-M-"},
    {9010, "KAVMEVG", 0, 0, 0, "KAVMEVG-"},
    {9011, "KAVFEGX", 0, 0, 0, "KAVFEGX-"},
    {9013, "KAVSAGX", 0, 0, 0, "KAVSAGX-"},
    {903, "KAVMEVA", 0, 0, 0, "MEVA-Series-M-"},
    {906, "KAVFIVETA", 0, 0, 0, "FIVET-M-"},
};
// clang-format on

const std::set<uint32_t> kWideQueue = {4122, 4138, 4139, 4149};
// Must share no code with kWideQueue: the test asks the wide set first, so a code in both would be
// expected to be wide.
const std::set<uint32_t> kFixedQueue = {4086, 4087};
// Spread over several families (4049 is USB3, 3009 is USB2, 890 is legacy), so the flag cannot be
// derived from FamilyOf and is listed code by code.
const std::set<uint32_t> kNoSecondStep = {220, 890, 908, 1001, 1006, 3009, 3010, 3013, 3016, 4049, 9001};

// The firmware check a row should carry. It is filled by position, so the order kind, year, month,
// day matters.
struct Check {
  kavdisc::FirmwareKind kind;
  // Years are counted from 2000, so {21, 9, 9} means 9 September 2021.
  int year, month, day;
};
// Filled by a lambda that runs once at start-up, which lets the map be const although loops build
// it. The key is the code alone, so every construction of a code, such as both entries of 4063, is
// expected to have the same check.
const std::map<uint32_t, Check> kFirmwareChecks = [] {
  using enum kavdisc::FirmwareKind;
  // Codes with a date of their own or shared by few. A code that ends up nowhere in the map is
  // expected to have no firmware check.
  std::map<uint32_t, Check> m = {
      {890, {kFX2, 16, 7, 5}},   {900, {kFX2, 20, 1, 7}},   {901, {kFX2, 16, 9, 20}},  {903, {kFX2, 16, 9, 20}},
      {907, {kFX2, 16, 6, 2}},   {916, {kFX2, 16, 9, 19}},  {3009, {kFX2, 17, 1, 3}},  {3010, {kFX2, 17, 1, 3}},
      {3013, {kFX2, 17, 1, 3}},  {4007, {kFX3, 15, 12, 29}}, {4013, {kFX3, 16, 1, 10}}, {4019, {kFX3, 15, 12, 23}},
      {4023, {kFX3, 18, 3, 30}}, {4044, {kFX3, 18, 3, 30}}, {4051, {kFX3, 18, 3, 30}}, {4036, {kFX3, 18, 3, 12}},
  };
  // These loops assign through operator[], so a code that also stood in an earlier list would
  // silently take the later date. The lists share no code at present; keep it that way when adding
  // one.
  for (uint32_t code : {4001, 4002, 4004, 4005, 4008, 4010, 4011, 4025, 4026, 4028, 4029, 4038, 4039, 4043, 4045,
                        4048, 4053, 4054, 4068, 4074, 4086, 4087, 4094}) {
    m[code] = {kFX3, 21, 9, 9};
  }
  for (uint32_t code : {4062, 4063, 4066, 4067, 4069, 4070, 4081, 4082, 4090, 4156, 4157, 4158}) {
    m[code] = {kFX3, 21, 9, 15};
  }
  // The four codes that build KAVBOS share a date earlier than that of the two groups above.
  for (uint32_t code : {4097, 4098, 4099, 4100}) m[code] = {kFX3, 20, 7, 26};
  return m;
}();

// Works the family out from the number instead of listing it, which gives a second opinion on the
// family column of the table. The tests run in order and the first hit wins, so the narrow USB2
// cases must stay ahead of the broad USB3 range.
kavdisc::Family FamilyOf(uint32_t code) {
  if (code >= 0x66180000u) return kavdisc::Family::kPcie;
  // 4095 and 4096 lie inside the USB3 range of the next line and would be taken for USB3 if the
  // two lines were swapped.
  if (code == 4095 || code == 4096 || (code >= 3001 && code <= 3016)) return kavdisc::Family::kUsb2Cmos;
  // 4166 is the highest USB3 code listed. A code above it would fall through to legacy until this
  // bound is raised. The range also takes in 4031, which is listed among the legacy models but
  // expected to be USB3.
  if (code >= 4001 && code <= 4166) return kavdisc::Family::kUsb3;
  // Takes what is left, from 16 up to 9013. That includes 1006, which stands under the USB2
  // heading of the list yet is expected to be legacy.
  return kavdisc::Family::kLegacy;
}

// Returns the address of the row, which the reverse test relies on to tell rows apart. A null
// result means that no row fits the code, mode and colour.
const FactoryRow *RowFor(const Expected &e) {
  return kavdisc::FindFactoryRow(e.code, static_cast<uint8_t>(e.mode), static_cast<uint8_t>(e.pcie_colour));
}

// Every construction the families list is in the table with its class, arguments, prefix,
// family, second step, queue rule and firmware check.
TEST(FactoryRows, EveryListedConstructionIsInTheTable) {
  for (const Expected &e : kExpected) {
    // Names the entry in each failure below. The code is printed in hex, as the PCIe codes are
    // written, so 4001 appears as fa1.
    SCOPED_TRACE(testing::Message() << std::hex << e.code << std::dec << " mode " << e.mode << " colour " << e.pcie_colour);
    const FactoryRow *row = RowFor(e);
    // Fatal on purpose, since the next lines read through the pointer. It ends the whole test, so
    // entries after a missing one are not checked in that run.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->cls, e.cls);
    EXPECT_EQ(row->args.count, e.nargs);
    EXPECT_EQ(row->args.a, e.a);
    EXPECT_EQ(row->args.b, e.b);
    EXPECT_STREQ(row->prefix, e.prefix);
    EXPECT_EQ(row->family, FamilyOf(e.code));
    EXPECT_EQ(row->notes.no_second_step, kNoSecondStep.count(e.code) == 1);
    // Codes in neither set must follow the standard rule, so a special rule given to a row without
    // an entry in these sets fails here.
    auto queue = kWideQueue.count(e.code)    ? kavdisc::QueueRule::kWide
                 : kFixedQueue.count(e.code) ? kavdisc::QueueRule::kFixed
                                             : kavdisc::QueueRule::kStandard;
    EXPECT_EQ(row->notes.queue, queue);
    auto check = kFirmwareChecks.find(e.code);
    if (check == kFirmwareChecks.end()) {
      // Checks the other direction too: a row that gains a firmware check without being added to
      // the map fails.
      EXPECT_EQ(row->notes.firmware.kind, kavdisc::FirmwareKind::kNone);
    } else {
      EXPECT_EQ(row->notes.firmware.kind, check->second.kind);
      EXPECT_EQ(row->notes.firmware.year, check->second.year);
      EXPECT_EQ(row->notes.firmware.month, check->second.month);
      EXPECT_EQ(row->notes.firmware.day, check->second.day);
    }
  }
}

// The other way round: every row is reached by some listed construction, and every class of
// the table is a class of the families.
TEST(FactoryRows, EveryRowIsAListedConstruction) {
  // Holds row addresses, so two entries that lead to the same row count once. A failed lookup
  // would put a null in here, which matches no row and does no harm.
  std::set<const FactoryRow *> reached;
  for (const Expected &e : kExpected) reached.insert(RowFor(e));
  for (const FactoryRow &row : kavdisc::kFactoryRows) {
    // Compares by address, not by content. A row that the lookup does not return for any listed
    // mode and colour is therefore reported even when another row looks the same.
    EXPECT_TRUE(reached.count(&row)) << std::hex << row.code << " " << row.cls << " " << row.prefix;
    const kavdisc::CameraClass *cls = kavdisc::FindCameraClass(row.cls);
    ASSERT_NE(cls, nullptr) << row.cls;
    // The lookup must hand back the entry of that very name, not merely some entry.
    EXPECT_STREQ(cls->name, row.cls);
  }
}

// Pins the totals, so adding or removing a code or class means changing these numbers along with
// the table and the list above.
TEST(FactoryRows, CodesAndClassesCounted) {
  // Sets, because a code can have several rows: 4158 has one for its first place and another for
  // the rest, yet counts once. Here usb means everything that is not PCIe, legacy models included.
  std::set<uint32_t> codes, usb, pcie;
  // Strings rather than char pointers, so that equal names in different rows fall together by
  // their text.
  std::set<std::string> classes;
  for (const FactoryRow &row : kavdisc::kFactoryRows) {
    codes.insert(row.code);
    (row.family == kavdisc::Family::kPcie ? pcie : usb).insert(row.code);
    classes.insert(row.cls);
  }
  // The two lines below add up to this total, 160 + 14 = 174, which also shows that no code has
  // both a PCIe row and a row of another family.
  EXPECT_EQ(codes.size(), 174u);
  EXPECT_EQ(usb.size(), 160u);
  EXPECT_EQ(pcie.size(), 14u);
  // Codes and classes do not pair off one to one: KAVBOS serves four codes, while 0x6618C603
  // builds KAVNENC or KAVNENM.
  EXPECT_EQ(classes.size(), 126u);
  // The test above finds the class of each row in this list. With equal totals, and provided no
  // name is repeated, no class is left without a row.
  EXPECT_EQ(kavdisc::CameraClasses().size(), 126u);

  std::set<uint32_t> listed;
  for (const Expected &e : kExpected) listed.insert(e.code);
  // Set equality works both ways: a code listed but not in the table fails, and so does a code in
  // the table but not listed.
  EXPECT_EQ(listed, codes);
}

// Only array members carry a member number in their prefix, and every prefix fits the part of
// the identifier that the camera part keeps.
TEST(FactoryRows, PrefixesFitTheIdentifier) {
  for (const FactoryRow &row : kavdisc::kFactoryRows) {
    std::string prefix = row.prefix;
    bool member = row.choice.array != kavdisc::ArrayKind::kStandAlone;
    // Compares two truth values, so a stray percent sign in a stand-alone prefix fails just as a
    // member prefix without one does.
    EXPECT_EQ(prefix.find('%') != std::string::npos, member) << prefix;
    if (member) {
      // "KAVZON_%d-" has 10 characters and its "%d-" starts at 7, which is 10 - 3. As find gives
      // the first hit, a second placeholder would fail as well.
      EXPECT_EQ(prefix.find("%d-"), prefix.size() - 3) << prefix;
    }
    // back() needs at least one character, so a prefix must not be empty.
    EXPECT_EQ(prefix.back(), '-') << prefix;
    // Measured with the placeholder still in it. "%d" takes two characters and member numbers go
    // up to 12, so the finished text is no longer than the stored one.
    EXPECT_LE(prefix.size(), kavdisc::kPrefixKeep) << prefix;
  }
}

// Every code that a product ID or a record yields, but one, has a construction.
TEST(FactoryRows, EveryMatchedCodeHasARow) {
  // Gathers codes from three sources: the product ID matches, the record rules and a short list by
  // hand. The set drops those that turn up more than once.
  std::set<int32_t> produced;
  for (const auto &m : kavdisc::kPidMatches) {
    // The value is taken as a camera code for fixed matches; other kinds are passed over.
    if (m.kind == kavdisc::MatchKind::kFixed) produced.insert(m.value);
  }
  for (const auto &rule : kavdisc::kRecordRules) {
    // A negative result is not a code and is skipped.
    if (rule.result.code >= 0) produced.insert(rule.result.code);
  }
  // Written in by hand, as these USB2 codes are not left to the two loops above to supply.
  for (int32_t code : {3001, 3002, 3003, 3008, 3011, 3012, 3014, 3015, 3013, 3009, 3010}) produced.insert(code);
  std::set<int32_t> missing;
  for (int32_t code : produced) {
    bool found = false;
    // Row codes are unsigned, hence the cast. The PCIe codes, which start with 0x66, still fit a
    // signed 32-bit value, so it loses nothing.
    for (const FactoryRow &row : kavdisc::kFactoryRows) found |= row.code == static_cast<uint32_t>(code);
    if (!found) missing.insert(code);
  }
  // The exact set is required, so this fails when another code loses its row and also when 4131
  // gains one. The factory tests expect 4131 to be refused.
  EXPECT_EQ(missing, std::set<int32_t>{4131});
}

}  // namespace
