// The LOD sensor's start-up table, the FPGA sensor-write table entries it uses, and the
// control ranges of its cameras.
#pragma once

#include <array>
#include <cstdint>

#include "camera/kavcontrols.h"
#include "kavrin.h"

namespace kavlod {

// One step of the start-up table: an FPGA register, a sensor register, or the frame or
// line length (four FPGA registers each).
enum class Target : uint8_t { Fpga, Sensor, Vmax, Hmax };
struct Step {
  Target target;
  uint16_t reg;
  uint32_t value;
  bool operator==(const Step &) const = default;
};

constexpr Step F(uint16_t reg, uint32_t value) { return {Target::Fpga, reg, value}; }
constexpr Step S(uint16_t reg, uint32_t value) { return {Target::Sensor, reg, value}; }

// Sent in this order by CMOS_TakePhoto.
inline constexpr Step kStartUp[] = {
    F(36, 0),    F(11, 2),    F(1, 0),     F(30, 1),    F(0, 0),     F(0, 1),     F(2, 1),
    {Target::Vmax, 0, 5000},  {Target::Hmax, 0, 2250},
    F(45, 19),   F(46, 92),   F(47, 3),    F(48, 157),
    S(0, 4),     S(1, 2),     S(30, 72),   S(69, 7),    S(70, 98),   S(71, 0),    S(72, 111),
    S(73, 96),   S(74, 85),   S(75, 215),  S(76, 68),   S(77, 1),    S(78, 19),   S(79, 5),
    S(80, 115),  S(81, 10),   S(82, 15),   S(83, 48),   S(84, 28),   S(85, 38),   S(86, 0),
    S(87, 3),    S(88, 48),   S(100, 174), S(101, 0),   S(102, 0),   S(103, 0),   S(104, 0),
    S(105, 8),   S(106, 0),   S(107, 4),   S(108, 49),  S(109, 131), S(110, 224), S(111, 203),
    S(112, 176), S(113, 49),  S(114, 38),  S(115, 10),  S(116, 246), S(117, 255), S(118, 76),
    S(119, 40),  S(120, 4),   S(121, 75),  S(122, 0),   S(123, 192), S(124, 1),   S(159, 64),
    S(160, 69),  S(161, 28),  S(162, 2),   S(163, 0),   S(164, 134), S(165, 153), S(166, 166),
    S(167, 88),  S(168, 194), S(169, 146), S(170, 40),  S(171, 128), S(172, 202), S(173, 1),
    S(174, 38),  S(175, 89),  S(176, 128), S(177, 202), S(248, 16),
};

// Entries of the FPGA's sensor-write table (entry k: FPGA registers 160 + 2k, 161 + 2k) and
// the sensor registers of each setting, low byte first.
inline constexpr uint8_t kEntryOffset = 3, kEntryRed = 5, kEntryGreen = 7, kEntryBlue = 11, kEntryShutter = 13,
                         kEntryCropStart = 15, kEntryCropRows = 17;
inline constexpr uint16_t kRegShutter = 6, kRegOffset = 22, kRegRed = 34, kRegGreen = 36, kRegGreen2 = 40,
                          kRegBlue = 38, kRegCropStart = 8, kRegCropRows = 10;

// The offset's full scale and the black level it maps to.
inline constexpr double kOffsetScale = 255.0;
inline constexpr uint16_t kBlackLevelMax = 2047;
// The analog colour gains' top (the announced range of the white-balance and gain controls).
inline constexpr double kAnalogGainMax = 4027;
inline constexpr double kLiveGainMax = 64;

inline constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},    {CONTROL_CONTRAST, -1, 1, 0.1},       {CONTROL_WBR, 1, kAnalogGainMax, 1},
    {CONTROL_WBB, 1, kAnalogGainMax, 1}, {CONTROL_WBG, 1, kAnalogGainMax, 1},  {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 1, kAnalogGainMax, 1}, {CONTROL_OFFSET, 0, 255, 1},         {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},       {CONTROL_EXPOSURE, 1, 3.6e9, 1},      {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},      {CONTROL_CURTEMP, -50, 50, 0.5},      {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CFWSLOTSNUM, 0, 9, 1},
};

}  // namespace kavlod
