// The settings of kavrin.ini: one process-wide global per key, named after the key.
//
// Each holds its built-in value until the library start reads the file (LoadKAVRINIniFile);
// a missing or malformed file keeps the built-ins except the debug switches it forces.
// Some are changed later by API calls and camera threads read them, so all are atomic:
// `if (is_test_sdk)` and `force_release = true` work as written; pass `x.load()` (or
// `int(x)`) to printf-style calls.
//
// The key `debugOutPut` is `gl_msgEnable` and `debugOutPutForce` is `gl_msgEnable_force`
// (both in core/kavlog.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/kavlog.h"

// [image]                                       built-in
extern std::atomic<bool> Use_Average_Binning;     // 0  binning averages instead of summing
extern std::atomic<bool> auto_hard_roi;           // 1
extern std::atomic<bool> anti_exposure_line;      // 1
extern std::atomic<bool> turn_on_ISP;             // 0
extern std::atomic<bool> histogram_equalization;  // 0  equalise every frame read
extern std::atomic<bool> remove_thermal_noise;    // 0

// [debug]
extern std::atomic<bool> writeLogToFile;           // 0  with debugOutPut: the start creates the log file
extern std::atomic<bool> beep_all;                 // 0
extern std::atomic<bool> is_test_sdk;              // 0  extra diagnostic log lines
extern std::atomic<bool> common_data_precess;      // 0
extern std::atomic<bool> use_share_memory;         // 0  only logged
extern std::atomic<bool> auto_ampv;                // 1
extern std::atomic<bool> is_test_fx;               // 0
extern std::atomic<bool> force_release;            // 0  ReleaseKAVRINResource really releases
extern std::atomic<bool> use_raw_data;             // 0
extern std::atomic<bool> skip_chamber_cycle_pump;  // 0

// [user_config]
extern std::atomic<bool> turn_off_ddr_after_conn;           // 0  applied at open
extern std::atomic<bool> live_mode_auto_exp;                // 0  applied at open
extern std::atomic<bool> select_ccd_low_speed;              // 0  applied at open
extern std::atomic<bool> anti_black_glow;                   // 0
extern std::atomic<bool> disable_fw_check;                  // 0  no effect
extern std::atomic<bool> disable_auto_cooler;               // 0
extern std::atomic<bool> disable_uvlo_check;                // 0  no effect
extern std::atomic<bool> remove_rbi_setting;                // 0
extern std::atomic<int32_t> turn_on_img_flip_after_conn;    // 0  applied at open when > 0
extern std::atomic<double> HDR_lk_ini;                      // 17.8 (16.9 when a read file lacks it)
extern std::atomic<double> HDR_lb_ini;                      // -7150 (-6350 when a read file lacks it)
extern std::atomic<bool> HDR_correction_ini;                // 1  no effect
extern std::atomic<int32_t> kavnen_expose_mode;             // 0

// [factory]
extern std::atomic<bool> f_disable_message;  // 0  no effect

// Reads kavrin.ini from the current working directory and applies it, logging as it goes.
// A file that is missing or has any malformed line is not used at all: the debug switches
// are forced off (auto_ampv on) and every other setting keeps its value. Answers whether
// the file was used. The library start calls it once; it never throws.
bool LoadKAVRINIniFile();

// The [user_config] switches are applied to a camera by its open (doUserConfig).
