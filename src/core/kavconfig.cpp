// The settings of kavrin.ini and their reading at library start.
#include "core/kavconfig.h"

#include <INIReader.h>

#include <array>
#include <string_view>
#include <variant>

#include "kavrin.h"

// These initialisers are constant expressions, so the settings already hold their values when
// other global constructors run.
std::atomic<bool> Use_Average_Binning{false};
std::atomic<bool> auto_hard_roi{true};
std::atomic<bool> anti_exposure_line{true};
std::atomic<bool> turn_on_ISP{false};
std::atomic<bool> histogram_equalization{false};
std::atomic<bool> remove_thermal_noise{false};

std::atomic<bool> writeLogToFile{false};
std::atomic<bool> beep_all{false};
std::atomic<bool> is_test_sdk{false};
std::atomic<bool> common_data_precess{false};
std::atomic<bool> use_share_memory{false};
std::atomic<bool> auto_ampv{true};
std::atomic<bool> is_test_fx{false};
std::atomic<bool> force_release{false};
std::atomic<bool> use_raw_data{false};
std::atomic<bool> skip_chamber_cycle_pump{false};

std::atomic<bool> turn_off_ddr_after_conn{false};
std::atomic<bool> live_mode_auto_exp{false};
std::atomic<bool> select_ccd_low_speed{false};
std::atomic<bool> anti_black_glow{false};
std::atomic<bool> disable_fw_check{false};
std::atomic<bool> disable_auto_cooler{false};
std::atomic<bool> disable_uvlo_check{false};
std::atomic<bool> remove_rbi_setting{false};
std::atomic<int32_t> turn_on_img_flip_after_conn{0};
// Two defaults exist for this pair: an unusable file leaves the values here, while a file that is
// read but lacks the keys brings in the fallbacks of kIniKeys, 16.9 and -6350. Changing one place
// does not change the other.
std::atomic<double> HDR_lk_ini{17.8};
std::atomic<double> HDR_lb_ini{-7150.0};
std::atomic<bool> HDR_correction_ini{true};
std::atomic<int32_t> kavnen_expose_mode{0};

std::atomic<bool> f_disable_message{false};

namespace {

using Target = std::variant<std::atomic<bool> *, std::atomic<int32_t> *, std::atomic<double> *>;

// Ties one key of the file to the global it fills; the pointer type held in target selects the
// conversion. A single double carries the fallback for all three types: nonzero means true for a
// switch, and integers are cast from it. The table's declared length must match its rows, since a
// spare entry would have null names, from which no string can be built.
struct IniKey {
  const char *section;
  const char *name;
  Target target;
  double fallback;  // the value when the file is read but lacks the key
};

// Every key in the order it is read. Two log lines fall between: one after the image
// keys, one after `beep_all`.
constexpr std::array<IniKey, 32> kIniKeys{{
    {"image", "Use_Average_Binning", &Use_Average_Binning, 0},
    {"image", "auto_hard_roi", &auto_hard_roi, 1},
    {"image", "anti_exposure_line", &anti_exposure_line, 1},
    {"image", "turn_on_ISP", &turn_on_ISP, 0},
    {"image", "histogram_equalization", &histogram_equalization, 0},
    {"debug", "debugOutPut", &gl_msgEnable, 0},
    {"debug", "writeLogToFile", &writeLogToFile, 0},
    {"debug", "debugOutPutForce", &gl_msgEnable_force, 0},
    {"debug", "beep_all", &beep_all, 0},
    {"debug", "is_test_sdk", &is_test_sdk, 0},
    {"debug", "common_data_precess", &common_data_precess, 0},
    {"debug", "use_share_memory", &use_share_memory, 0},
    {"debug", "auto_ampv", &auto_ampv, 1},
    {"debug", "is_test_fx", &is_test_fx, 0},
    {"debug", "force_release", &force_release, 0},
    {"debug", "use_raw_data", &use_raw_data, 0},
    {"debug", "skip_chamber_cycle_pump", &skip_chamber_cycle_pump, 0},
    {"user_config", "turn_off_ddr_after_conn", &turn_off_ddr_after_conn, 0},
    {"user_config", "live_mode_auto_exp", &live_mode_auto_exp, 0},
    {"user_config", "select_ccd_low_speed", &select_ccd_low_speed, 0},
    {"user_config", "anti_black_glow", &anti_black_glow, 0},
    {"user_config", "disable_fw_check", &disable_fw_check, 0},
    {"user_config", "disable_auto_cooler", &disable_auto_cooler, 0},
    {"user_config", "disable_uvlo_check", &disable_uvlo_check, 0},
    {"user_config", "remove_rbi_setting", &remove_rbi_setting, 0},
    {"user_config", "turn_on_img_flip_after_conn", &turn_on_img_flip_after_conn, 0},
    {"image", "remove_thermal_noise", &remove_thermal_noise, 0},
    {"factory", "f_disable_message", &f_disable_message, 0},
    {"user_config", "HDR_lk_ini", &HDR_lk_ini, 16.9},
    {"user_config", "HDR_lb_ini", &HDR_lb_ini, -6350},
    {"user_config", "HDR_correction_ini", &HDR_correction_ini, 1},
    {"user_config", "kavnen_expose_mode", &kavnen_expose_mode, 0},
}};
// These are counts, not indexes: the fifth row has index 4. The later remove_thermal_noise row
// also belongs to the image section but is read after both log lines.
constexpr size_t kImageKeysEnd = 5;  // after histogram_equalization
constexpr size_t kEchoKeysEnd = 9;   // after beep_all
// Inserting, removing or moving a row ahead of these marks stops the build here, rather than
// silently shifting the log lines.
static_assert(std::string_view(kIniKeys[kImageKeysEnd - 1].name) == "histogram_equalization");
static_assert(std::string_view(kIniKeys[kEchoKeysEnd - 1].name) == "beep_all");

// Stores one key's value in its global. INIReader answers the fallback for a key that is absent or
// whose text it cannot convert, so a bad value does not raise an error.
void Apply(const INIReader &reader, const IniKey &key) {
  struct Reader {
    const INIReader &reader;
    const IniKey &key;
    // Each assignment is an atomic store. A camera thread reading meanwhile sees the old or the
    // new value of one setting, but the settings do not change together as a set.
    void operator()(std::atomic<bool> *t) const { *t = reader.GetBoolean(key.section, key.name, key.fallback != 0); }
    void operator()(std::atomic<int32_t> *t) const {
      *t = static_cast<int32_t>(reader.GetInteger(key.section, key.name, static_cast<long>(key.fallback)));
    }
    void operator()(std::atomic<double> *t) const { *t = reader.GetReal(key.section, key.name, key.fallback); }
  };
  // The overload is chosen at compile time for each alternative, so a new type in Target needs its
  // own operator() before this builds.
  std::visit(Reader{reader, key}, key.target);
}

// What an unusable file leaves behind: the debug output off, whatever ran before the start.
void ForceDefaults() {
  // Just these seven are set. Other debug keys, such as writeLogToFile, gl_msgEnable_force and
  // is_test_fx, keep whatever they held.
  gl_msgEnable = false;
  beep_all = false;
  is_test_sdk = false;
  common_data_precess = false;
  use_share_memory = false;
  auto_ampv = true;
  force_release = false;
}

}  // namespace

bool LoadKAVRINIniFile() {
  try {
    // The constructor parses the whole file, so errors are known before the first key is applied
    // and a malformed file cannot leave half its settings behind.
    INIReader reader("kavrin.ini");
    // Any error, a missing file or one malformed line alike, voids the whole file.
    if (reader.ParseError() != 0) {
      ForceDefaults();
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource|Load ini file failed , continue as default (No Debug OutPut).");
      return false;
    }
    for (size_t i = 0; i < kIniKeys.size(); ++i) {
      Apply(reader, kIniKeys[i]);
      // With i at 4 the count is 5 and the image keys are done. This line is logged before
      // debugOutPut is applied, the success line after it, so the two can run under different
      // gl_msgEnable values.
      if (i + 1 == kImageKeysEnd) {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource|Image process function    Use_Average_Binning=%d  ",
                          int(Use_Average_Binning));
      } else if (i + 1 == kEchoKeysEnd) {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource|Load ini file success");
      }
    }
    // True means the file parsed, not that it held every key; absent ones took their fallbacks.
    return true;
  } catch (...) {
    // Only allocation can fail here; the start goes on with what was applied.
    return false;
  }
}
