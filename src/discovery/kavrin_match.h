// Camera type codes: which code a USB device gets from its product ID and, for most USB3
// models, from the identification record read out of the camera's EEPROM.
//
// Type code families: 16..613 legacy CCD and early USB cameras, 890..930 legacy CCD cameras,
// 1001/1006 imaging boards, 2001 the first guide camera, 3001..3016 USB2 CMOS cameras,
// 4001..4166 USB3 cameras (4046 the generic USB3 camera), 9001..9013 large-format models,
// 0x6618xxxx PCIe cameras (vendor << 16 | product). -1 means that no code applies.
#pragma once

#include <cstdint>
#include <functional>

#include "discovery/kavrin_devio.h"

namespace kavdisc {

inline constexpr int32_t kNoType = -1;
inline constexpr int32_t kGenericUsb3 = 4046;

// ---- Type code from the product ID ------------------------------------------------------

enum class MatchKind : uint8_t {
  kFixed,       // the code is fixed for the product ID
  kSeries,      // USB3: the EEPROM record refines a series code into the model's code
  kUsb2First,   // USB2 record of the first USB2 CMOS family (KAVDORSeriesMatch)
  kUsb2Second,  // USB2 record of the second USB2 CMOS family (VESPANOTSeriesMatch)
};

struct PidMatch {
  uint16_t pid;
  MatchKind kind;
  int32_t value = 0;      // the code (kFixed) or the series code (kSeries)
  uint16_t only_vid = 0;  // non-zero: any other vendor ID gets no code
};

constexpr PidMatch Fixed(uint16_t pid, int32_t code) { return {pid, MatchKind::kFixed, code}; }
constexpr PidMatch Series(uint16_t pid, int32_t series, uint16_t only_vid = 0) {
  return {pid, MatchKind::kSeries, series, only_vid};
}

// One row per camera product ID that has a code, in device-table order. The product IDs of
// the device table that are missing here get no code.
// clang-format off
inline constexpr PidMatch kPidMatches[] = {
    {0x0921, MatchKind::kUsb2First},
    Fixed(0x8311, 890),
    Fixed(0x6741, 895),
    Fixed(0x6941, 896),
    Fixed(0x6005, 891),
    Fixed(0x1001, 893),
    Fixed(0x1201, 613),
    Fixed(0x8301, 892),
    Fixed(0x6003, 453),
    Fixed(0x1111, 894),
    Fixed(0x8141, 897),
    Fixed(0x2851, 220),
    Fixed(0x025A, 60),
    Fixed(0x6001, 400),
    {0x0931, MatchKind::kUsb2Second},
    Fixed(0x1611, 361),
    Fixed(0x296D, 2001),
    Fixed(0x4023, 70),
    Fixed(0x2971, 221),
    Fixed(0xA618, 1001),
    Fixed(0x1501, 898),
    Fixed(0x1651, 899),
    Fixed(0x8321, 900),
    Fixed(0x1621, 901),
    Fixed(0x1671, 902),
    Fixed(0x8303, 905),
    Fixed(0x1631, 906),
    Fixed(0x29A1, 4095),
    Fixed(0x29A3, 4096),
    Fixed(0x2951, 907),
    Fixed(0x0941, 3016),
    Series(0x0175, 4000),
    Fixed(0x8323, 900),
    Series(0x0179, 4006),
    Fixed(0x1623, 901),
    Fixed(0x0237, 4031),
    Series(0x0186, 4012),
    Fixed(0x6953, 916),
    Fixed(0x8614, 9009),
    Fixed(0x1601, 16),
    Fixed(0x1633, 906),
    Fixed(0x4201, 4036),
    Series(0x0225, 4018),
    Series(0xC175, 4003),
    Series(0x0291, 4024),
    Series(0xC179, 4009),
    Series(0xC225, 4021),
    Series(0xC291, 4027),
    Series(0xC164, 4037),
    Series(0xC166, 4040),
    Series(0xC368, 4042),
    Series(0xC184, 4044),
    Fixed(0xA815, 903),
    Fixed(0x5301, 4046),
    Series(0xC248, 4047),
    Series(0xC168, 4050),
    Series(0xC129, 4052),
    Fixed(0x9001, 930),
    Series(0x4041, 4056),
    Series(0xC295, 4054),
    Series(0x2021, 4055),
    Series(0xC551, 4057),
    Series(0x4203, 4058),
    Series(0x6061, 4059),
    Series(0xC412, 4060),
    Series(0xC601, 4061),
    Series(0x0205, 4064),
    Series(0xC414, 4065),
    Series(0xC36A, 4068),
    Series(0xC269, 4069),
    Series(0x0411, 4070),
    Series(0x0433, 4071),
    Series(0x0343, 4072),
    Series(0x4043, 4073),
    Series(0xC12B, 4074),
    Series(0x0463, 4075),
    Series(0xC534, 4078),
    Series(0xC493, 4079),
    Series(0xC462, 4080),
    Series(0xC495, 4083),
    Series(0x0486, 4084),
    Series(0xC297, 4085),
    Series(0xC991, 4093),
    Series(0x0483, 4101),
    Series(0x0465, 4102),
    Series(0xD184, 4105),
    Series(0x0335, 4108),
    Series(0xD992, 4111),
    Series(0xC254, 4112),
    Series(0x0416, 4113),
    Series(0xC193, 4114),
    Series(0x9702, 4117),
    Series(0xC531, 4118),
    Series(0x0201, 4121),
    Series(0x0586, 4122),
    Series(0x0769, 4123),
    Series(0x6063, 4124),
    Series(0x0679, 4125),
    Series(0x0345, 4128),
    Series(0x0716, 4129),
    Fixed(0x807C, 4132),
    Series(0x0569, 4136),
    Series(0x0588, 4138),
    Series(0xC488, 4142),
    Series(0xC993, 4143),
    Series(0xC662, 4150),
    Series(0x0678, 4151, 0x19B4),
    Series(0xC812, 4155),
    Series(0xC586, 4163),
};
// clang-format on

// ---- Type code from the USB3 identification record ---------------------------------------

// The 16-byte record: byte 0 mode (model variant, or the position in an array camera),
// byte 1 colour, bytes 3..4 build year (big-endian), byte 5 build month; 0xFF in any of
// bytes 3..5 means that no build date is recorded.
struct RecordFields {
  uint8_t eeprom_color = 0;
  uint8_t eeprom_mode = 0;
  uint8_t timesub = 0;  // 1 when the camera was built after October 2020
};

struct Range {
  uint8_t lo = 0;
  uint8_t hi = 255;
  constexpr bool holds(uint8_t v) const { return v >= lo && v <= hi; }
};
constexpr Range R(uint8_t lo, uint8_t hi) { return {lo, hi}; }
constexpr Range R(uint8_t v) { return {v, v}; }
inline constexpr Range kAll{0, 255};

enum class Outcome : uint8_t {
  kCode,            // the code of the rule
  kNotRecognised,   // the generic USB3 camera, with the "not recognized" line
  kUnknownColour,   // no code, with the "unknown color model in eeprom" error
  kNone,            // no code, silently
};

struct RuleResult {
  Outcome outcome;
  int32_t code;
};
constexpr RuleResult Code(int32_t code) { return {Outcome::kCode, code}; }
inline constexpr RuleResult kNotRecognised{Outcome::kNotRecognised, kGenericUsb3};
inline constexpr RuleResult kUnknownColour{Outcome::kUnknownColour, kNoType};
inline constexpr RuleResult kNoCode{Outcome::kNone, kNoType};

inline constexpr int8_t kAnyTime = -1;

struct RecordRule {
  int32_t series;
  Range colour;
  Range mode;
  int8_t timesub;  // 0, 1, or kAnyTime
  RuleResult result;
};

// The first rule of the series that holds for the record decides.
// clang-format off
inline constexpr RecordRule kRecordRules[] = {
    {4000, R(0), kAll, kAnyTime, Code(4001)},
    {4000, R(1), kAll, kAnyTime, Code(4002)},
    {4000, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4003, R(0), kAll, kAnyTime, Code(4004)},
    {4003, R(1), kAll, kAnyTime, Code(4005)},
    {4003, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4006, R(0), R(0), kAnyTime, Code(4008)},
    {4006, R(1), R(0), kAnyTime, Code(4007)},
    {4006, R(1), R(2), kAnyTime, Code(4094)},
    {4006, kAll, kAll, kAnyTime, kNotRecognised},
    {4009, R(0), R(0), kAnyTime, Code(4010)},
    {4009, R(0), R(1), kAnyTime, Code(4049)},
    {4009, R(1), R(0), kAnyTime, Code(4011)},
    {4009, kAll, kAll, kAnyTime, kNotRecognised},
    {4012, R(1), kAll, kAnyTime, Code(4013)},
    {4012, kAll, kAll, kAnyTime, kNotRecognised},
    {4018, R(1), kAll, kAnyTime, Code(4019)},
    {4018, kAll, kAll, kAnyTime, kNotRecognised},
    {4021, R(1), kAll, kAnyTime, Code(4023)},
    {4021, kAll, kAll, kAnyTime, kNotRecognised},
    {4024, R(0), kAll, kAnyTime, Code(4026)},
    {4024, R(1), kAll, kAnyTime, Code(4025)},
    {4024, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4027, R(0), kAll, kAnyTime, Code(4028)},
    {4027, R(1), kAll, kAnyTime, Code(4029)},
    {4027, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4037, R(0), kAll, kAnyTime, Code(4038)},
    {4037, R(1), kAll, kAnyTime, Code(4039)},
    {4037, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4040, R(1), kAll, kAnyTime, Code(4041)},
    {4040, kAll, kAll, kAnyTime, kNotRecognised},
    {4042, kAll, kAll, kAnyTime, Code(4043)},
    {4044, R(0), kAll, kAnyTime, Code(4044)},
    {4044, R(1), kAll, kAnyTime, Code(4045)},
    {4044, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4047, R(1), kAll, kAnyTime, Code(4048)},
    {4047, kAll, kAll, kAnyTime, kNotRecognised},
    {4050, kAll, kAll, kAnyTime, Code(4051)},
    {4052, kAll, kAll, kAnyTime, Code(4053)},
    {4054, kAll, kAll, kAnyTime, Code(4054)},
    {4055, kAll, kAll, kAnyTime, Code(4055)},
    {4056, kAll, kAll, kAnyTime, Code(4056)},
    {4057, R(0), kAll, kAnyTime, Code(4099)},
    {4057, R(1), kAll, kAnyTime, Code(4100)},
    {4057, R(2), kAll, kAnyTime, Code(4097)},
    {4057, R(3), kAll, kAnyTime, Code(4098)},
    {4057, R(4, 255), kAll, kAnyTime, kUnknownColour},
    {4058, kAll, kAll, kAnyTime, Code(4058)},
    {4059, kAll, kAll, kAnyTime, Code(4059)},
    {4060, kAll, kAll, kAnyTime, Code(4060)},
    {4061, R(0), kAll, kAnyTime, Code(4063)},
    {4061, R(1), kAll, kAnyTime, Code(4062)},
    {4061, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4064, kAll, kAll, kAnyTime, Code(4064)},
    {4065, R(0), R(1), kAnyTime, Code(4156)},
    {4065, R(0), R(2, 5), kAnyTime, Code(4158)},
    {4065, R(0), kAll, kAnyTime, Code(4066)},
    {4065, R(1), R(1), kAnyTime, Code(4157)},
    {4065, R(1, 255), kAll, kAnyTime, Code(4067)},
    {4068, kAll, kAll, kAnyTime, Code(4068)},
    {4069, R(0), kAll, kAnyTime, Code(4090)},
    {4069, R(1, 255), kAll, kAnyTime, Code(4069)},
    {4070, kAll, kAll, kAnyTime, Code(4070)},
    {4071, kAll, kAll, kAnyTime, Code(4071)},
    {4072, kAll, kAll, kAnyTime, Code(4072)},
    {4073, kAll, R(0), 0, Code(4088)},
    {4073, kAll, R(0), 1, Code(4091)},
    {4073, kAll, R(1, 255), 0, Code(4089)},
    {4073, kAll, R(1, 255), 1, Code(4092)},
    {4074, kAll, kAll, kAnyTime, Code(4074)},
    {4075, R(1), kAll, kAnyTime, Code(4076)},
    {4075, kAll, kAll, kAnyTime, Code(4077)},
    {4078, R(0), kAll, kAnyTime, Code(4120)},
    {4078, R(1, 255), kAll, kAnyTime, Code(4078)},
    {4079, R(0), kAll, kAnyTime, Code(4079)},
    {4079, R(1, 255), kAll, kAnyTime, kNotRecognised},
    {4080, R(0), kAll, kAnyTime, Code(4081)},
    {4080, R(1), kAll, kAnyTime, Code(4082)},
    {4080, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4083, kAll, kAll, kAnyTime, Code(4083)},
    {4084, kAll, kAll, kAnyTime, Code(4084)},
    {4085, R(0), kAll, kAnyTime, Code(4086)},
    {4085, R(1), kAll, kAnyTime, Code(4087)},
    {4085, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4093, kAll, kAll, kAnyTime, Code(4093)},
    {4101, kAll, kAll, kAnyTime, Code(4101)},
    {4102, kAll, kAll, kAnyTime, Code(4102)},
    {4105, R(0), kAll, kAnyTime, Code(4106)},
    {4105, R(1), kAll, kAnyTime, Code(4107)},
    {4105, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4108, R(0), kAll, kAnyTime, Code(4109)},
    {4108, R(1), kAll, kAnyTime, Code(4110)},
    {4108, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4111, kAll, kAll, kAnyTime, Code(4111)},
    {4112, kAll, R(1, 12), kAnyTime, Code(4166)},
    {4112, kAll, kAll, kAnyTime, Code(4112)},
    {4113, kAll, kAll, kAnyTime, Code(4113)},
    {4114, R(1), kAll, kAnyTime, Code(4116)},
    {4114, kAll, kAll, kAnyTime, Code(4115)},
    {4117, kAll, kAll, kAnyTime, Code(4117)},
    {4118, kAll, kAll, kAnyTime, Code(4118)},
    {4121, R(0), kAll, kAnyTime, Code(4121)},
    {4121, R(1, 255), kAll, kAnyTime, kNotRecognised},
    {4122, R(1), kAll, kAnyTime, Code(4122)},
    {4122, kAll, kAll, kAnyTime, Code(4149)},
    {4123, kAll, kAll, kAnyTime, Code(4123)},
    {4124, kAll, kAll, kAnyTime, Code(4124)},
    {4125, R(0), kAll, kAnyTime, Code(4127)},
    {4125, R(1), kAll, kAnyTime, Code(4126)},
    {4125, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4128, kAll, kAll, kAnyTime, Code(4128)},
    {4129, R(0), kAll, kAnyTime, Code(4131)},  // a code the factory has no class for
    {4129, R(1), kAll, kAnyTime, Code(4130)},
    {4129, R(2, 255), kAll, kAnyTime, kNotRecognised},
    {4136, R(1), kAll, kAnyTime, Code(4137)},
    {4136, kAll, kAll, kAnyTime, Code(4136)},
    {4138, R(0), kAll, kAnyTime, Code(4138)},
    {4138, R(1), kAll, kAnyTime, Code(4139)},
    {4138, R(2, 255), kAll, kAnyTime, kNoCode},
    {4142, kAll, kAll, kAnyTime, Code(4142)},
    {4143, kAll, R(1, 9), kAnyTime, Code(4165)},
    {4143, kAll, kAll, kAnyTime, Code(4143)},
    {4150, kAll, kAll, kAnyTime, Code(4150)},
    {4151, R(0), kAll, kAnyTime, Code(4152)},
    {4151, R(1), kAll, kAnyTime, Code(4151)},
    {4151, R(2, 255), kAll, kAnyTime, kNoCode},
    {4155, kAll, kAll, kAnyTime, Code(4155)},
    {4163, R(0), kAll, kAnyTime, Code(4163)},
    {4163, R(1), kAll, kAnyTime, Code(4164)},
    {4163, R(2, 255), kAll, kAnyTime, kNoCode},
};
// clang-format on

// ---- Type code from the USB2 identification record ---------------------------------------

// Byte 0 of the record is the model number, byte 1 the colour; tested in table order.
struct Usb2Rule {
  uint8_t model;
  int16_t colour;  // -1: any colour
  int32_t code;
};

inline constexpr Usb2Rule kFirstUsb2Rules[] = {
    {1, -1, 3001}, {6, 0, 3002}, {6, 1, 3003}, {5, 1, 3011}, {5, 0, 3014}, {2, 1, 3015}, {9, -1, 3012}, {22, -1, 3008},
};
inline constexpr Usb2Rule kSecondUsb2Rules[] = {
    {7, -1, 3013}, {6, 0, 3009}, {6, 1, 3010},
};

// ---- Matching -------------------------------------------------------------------------------

// The build-date flag of a record: 0 without a recorded date, 1 when built after October 2020.
uint8_t TimeSub(const uint8_t (&record)[kRecordLength]);

// The rule table's answer for one record of a series. A series without rules answers kNoCode.
RuleResult MatchRecord(int32_t series, uint8_t mode, uint8_t colour, uint8_t timesub);

// Reads the USB3 record, stores its colour, mode and build-date flag in `fields` and answers
// the type code; -1 when the read fails (the fields then keep their values) or no code applies.
int32_t KAVGRIVSeriesMatch(DeviceReader *device, int32_t series, RecordFields &fields);

// Read the USB2 record of their family and answer its code, -1 otherwise. They log nothing.
int32_t KAVDORSeriesMatch(DeviceReader *device);
int32_t VESPANOTSeriesMatch(DeviceReader *device);

// The type code for a device with this vendor and product ID, reading an identification
// record where the product ID needs one; -1 when none applies.
int32_t KAVRINSeriesMatch(uint16_t vid, uint16_t pid, DeviceReader *device, RecordFields &fields);

// ---- The type-code query of an open camera -------------------------------------------------

// What the exported type query learns from the camera's slot.
struct TypeQuerySlot {
  bool found = false;         // the handle maps to a slot
  int32_t camera_status = 0;  // 10001 lost, 10002 connected
  bool open = false;          // the slot is open
  bool pcie = false;          // the camera hangs behind the PCIe card
  uint32_t camtype = 0;       // the camera object's type code (used for PCIe cameras)
};

// The answer of GetKAVRINType for the slot: 0xFFFFFFFF (with "handle to index error") for a
// handle without slot, 0 for a lost or closed camera, else the low 16 bits of the type code,
// which `rematch` recomputes for USB cameras (reading the record again). A PCIe camera
// answers the low 16 bits of its own type code: the USB match must not run on its handle.
uint32_t GetKAVRINTypeOf(const TypeQuerySlot &slot, const std::function<int32_t()> &rematch);

}  // namespace kavdisc
