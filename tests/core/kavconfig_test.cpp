/*
 * Checks how LoadKAVRINIniFile turns kavrin.ini into the global settings. A typical case writes
 * the file into a folder of its own, calls the loader, then compares the globals with expected
 * values and the captured log with expected lines. Three outcomes are kept apart: built-in values
 * before a read or after a failed one, key defaults for what a readable file leaves out, and the
 * file's own values. Expected vectors match AllSettings by position alone, so both must change
 * together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "support/logs.h"

namespace fs = std::filesystem;
using kavtest::LogCapture;
using Lines = std::vector<std::string>;

namespace {

// A missing file and a malformed one give this same line, so the log does not tell them apart.
const std::string kFailed =
    "KAVRIN|KAVRIN|InitKAVRINResource|Load ini file failed , continue as default (No Debug OutPut).";
// Only a prefix: the cases append the value read and two trailing spaces, as in "0  ".
const std::string kImageLine = "KAVRIN|KAVRIN|InitKAVRINResource|Image process function    Use_Average_Binning=";
const std::string kSuccess = "KAVRIN|KAVRIN|InitKAVRINResource|Load ini file success";

// The file is read from the working directory, which the test cases of this binary share:
// each case works in a folder of its own.
class IniTest : public ::testing::Test {
 protected:
  // The old folder is removed first, so a kavrin.ini left by an earlier run cannot reach the case
  // that expects no file.
  void SetUp() override {
    home_ = fs::current_path();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = home_ / (std::string("ini-") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  // The next SetUp takes the current directory as home; without this step the folders would nest.
  void TearDown() override { fs::current_path(home_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loader opens it. A second call replaces the earlier text.
  static void Write(const std::string &text) { std::ofstream("kavrin.ini") << text; }

  fs::path home_;
};

// One type for switches, integers and fractions; the name serves only the failure message.
struct Setting {
  const char *name;
  double value;
};

// Every setting as a number, in the order of the file.
std::vector<Setting> AllSettings() {
  // Values are copied at the call, so call this after the load. Cases also patch by index: 5 is
  // debugOutPut, 13 is is_test_fx.
  return {
      {"Use_Average_Binning", double(Use_Average_Binning)},
      {"auto_hard_roi", double(auto_hard_roi)},
      {"anti_exposure_line", double(anti_exposure_line)},
      {"turn_on_ISP", double(turn_on_ISP)},
      {"histogram_equalization", double(histogram_equalization)},
      {"debugOutPut", double(gl_msgEnable)},
      {"writeLogToFile", double(writeLogToFile)},
      {"debugOutPutForce", double(gl_msgEnable_force)},
      {"beep_all", double(beep_all)},
      {"is_test_sdk", double(is_test_sdk)},
      {"common_data_precess", double(common_data_precess)},
      {"use_share_memory", double(use_share_memory)},
      {"auto_ampv", double(auto_ampv)},
      {"is_test_fx", double(is_test_fx)},
      {"force_release", double(force_release)},
      {"use_raw_data", double(use_raw_data)},
      {"skip_chamber_cycle_pump", double(skip_chamber_cycle_pump)},
      {"turn_off_ddr_after_conn", double(turn_off_ddr_after_conn)},
      {"live_mode_auto_exp", double(live_mode_auto_exp)},
      {"select_ccd_low_speed", double(select_ccd_low_speed)},
      {"anti_black_glow", double(anti_black_glow)},
      {"disable_fw_check", double(disable_fw_check)},
      {"disable_auto_cooler", double(disable_auto_cooler)},
      {"disable_uvlo_check", double(disable_uvlo_check)},
      {"remove_rbi_setting", double(remove_rbi_setting)},
      {"turn_on_img_flip_after_conn", double(turn_on_img_flip_after_conn)},
      {"remove_thermal_noise", double(remove_thermal_noise)},
      {"f_disable_message", double(f_disable_message)},
      {"HDR_lk_ini", HDR_lk_ini},
      {"HDR_lb_ini", HDR_lb_ini},
      {"HDR_correction_ini", double(HDR_correction_ini)},
      {"kavnen_expose_mode", double(kavnen_expose_mode)},
  };
}

// The size check comes first because the loop indexes expected by the length of actual.
void ExpectSettings(const std::vector<double> &expected) {
  std::vector<Setting> actual = AllSettings();
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_DOUBLE_EQ(actual[i].value, expected[i]) << actual[i].name;
}

// Built-in values, in the order of AllSettings.
const std::vector<double> kBuiltIn = {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17.8, -7150, 1, 0};
// What a file that names no key gives.
const std::vector<double> kKeyDefaults = {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16.9, -6350, 1, 0};

TEST_F(IniTest, BuiltInValuesHoldBeforeTheRead) { ExpectSettings(kBuiltIn); }

TEST_F(IniTest, MissingFileForcesTheDebugSwitchesAndKeepsTheRest) {
  // Switches changed before the start are forced back.
  beep_all = is_test_sdk = common_data_precess = use_share_memory = force_release = true;
  // Set against its built-in value like the switches above, but that value is true, so forcing
  // back here means switching on.
  auto_ampv = false;
  is_test_fx = true;  // not among the forced ones
  LogCapture capture;
  EXPECT_FALSE(LoadKAVRINIniFile());
  std::vector<double> expected = kBuiltIn;
  expected[5] = 0;   // debugOutPut: the echo goes off
  expected[13] = 1;  // is_test_fx keeps what it had
  ExpectSettings(expected);
  EXPECT_EQ(capture.lines(), Lines{kFailed});
}

// Sections without keys still count as a successful read, so HDR_lk_ini becomes 16.9, where a
// failed read leaves 17.8.
TEST_F(IniTest, FileWithoutKeysGivesTheKeyDefaults) {
  Write("; nothing set\n[image]\n[debug]\n[user_config]\n[factory]\n");
  LogCapture capture;
  EXPECT_TRUE(LoadKAVRINIniFile());
  ExpectSettings(kKeyDefaults);
  EXPECT_EQ(capture.lines(), (Lines{kImageLine + "0  ", kSuccess}));
}

// Apart from debugOutPut, each value differs from its key default, so an unread key shows. The
// switches also cover the spellings false, true, yes and on, and -3 shows that the flip setting is
// a number.
TEST_F(IniTest, EveryKeyIsReadFromItsSection) {
  Write(
      "[image]\nUse_Average_Binning=1\nauto_hard_roi=0\nanti_exposure_line=false\nturn_on_ISP=true\n"
      "histogram_equalization=yes\nremove_thermal_noise=on\n"
      "[debug]\ndebugOutPut=0\nwriteLogToFile=1\ndebugOutPutForce=1\nbeep_all=1\nis_test_sdk=1\n"
      "common_data_precess=1\nuse_share_memory=1\nauto_ampv=0\nis_test_fx=1\nforce_release=1\nuse_raw_data=1\n"
      "skip_chamber_cycle_pump=1\n"
      "[user_config]\nturn_off_ddr_after_conn=1\nlive_mode_auto_exp=1\nselect_ccd_low_speed=1\n"
      "anti_black_glow=1\ndisable_fw_check=1\ndisable_auto_cooler=1\ndisable_uvlo_check=1\n"
      "remove_rbi_setting=1\nturn_on_img_flip_after_conn=-3\nHDR_lk_ini=15.25\nHDR_lb_ini=-6000.5\n"
      "HDR_correction_ini=0\nkavnen_expose_mode=2\n"
      "[factory]\nf_disable_message=1\n");
  // The capture receives the success line even though this file turns the echo off.
  LogCapture capture;
  EXPECT_TRUE(LoadKAVRINIniFile());
  ExpectSettings({1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1,
                  1, 1, 1, 1, 1, 1, 1, 1, 1, -3, 1, 1, 15.25, -6000.5, 0, 2});
  EXPECT_EQ(capture.lines(), (Lines{kImageLine + "1  ", kSuccess}));
}

// A key in another section than its own is not the key.
TEST_F(IniTest, KeyInTheWrongSectionIsIgnored) {
  // force_release stands in its own section as the control. The misplaced HDR_lk_ini gives 16.9,
  // the key default, because the file itself loads.
  Write("[debug]\nforce_release=1\nHDR_lk_ini=1.5\n[image]\nis_test_sdk=1\n");
  EXPECT_TRUE(LoadKAVRINIniFile());
  EXPECT_TRUE(force_release);
  EXPECT_DOUBLE_EQ(HDR_lk_ini, 16.9);
  EXPECT_FALSE(is_test_sdk);
}

TEST_F(IniTest, OneMalformedLineVoidsTheWholeFile) {
  // The valid keys stand before the bad line. is_test_fx is not forced on failure, so its staying
  // false shows that nothing is applied before the whole file has parsed.
  Write("[debug]\nforce_release=1\nis_test_fx=1\nthis line has no equals sign\n[user_config]\nHDR_lk_ini=1.5\n");
  LogCapture capture;
  EXPECT_FALSE(LoadKAVRINIniFile());
  EXPECT_FALSE(force_release);
  EXPECT_FALSE(is_test_fx);
  EXPECT_DOUBLE_EQ(HDR_lk_ini, 17.8);
  EXPECT_DOUBLE_EQ(HDR_lb_ini, -7150);
  EXPECT_EQ(capture.lines(), Lines{kFailed});
}

TEST_F(IniTest, ValueTheReaderCannotConvertGivesTheDefault) {
  // auto_ampv=maybe must give true, which separates falling back to the default from reading bad
  // text as false. Neither 2 as a switch nor x7 as a number converts, yet the load succeeds.
  Write("[debug]\nauto_ampv=maybe\nis_test_sdk=2\n[user_config]\nHDR_lk_ini=steep\nkavnen_expose_mode=x7\n");
  EXPECT_TRUE(LoadKAVRINIniFile());
  EXPECT_TRUE(auto_ampv);
  EXPECT_FALSE(is_test_sdk);
  EXPECT_DOUBLE_EQ(HDR_lk_ini, 16.9);
  EXPECT_EQ(kavnen_expose_mode, 0);
}

// The lines before `debugOutPut` is read still go to standard error.
TEST_F(IniTest, EchoFollowsDebugOutPutFromTheLineAfterIt) {
  struct Case {
    const char *file;
    std::string err;
  };
  // The image line is logged before debugOutPut takes effect and the success line after it, so
  // with 0 only the first is echoed.
  const Case cases[] = {
      {"[debug]\ndebugOutPut=0\n", kImageLine + "0  \n"},
      {"[debug]\ndebugOutPut=1\n", kImageLine + "0  \n" + kSuccess + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // The first case leaves the echo off; without this reset the second would lose its image line.
    gl_msgEnable = true;
    Write(c.file);
    testing::internal::CaptureStderr();
    LoadKAVRINIniFile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

TEST_F(IniTest, ForcedEchoStaysOnWhenSwitchedOff) {
  Write("[debug]\ndebugOutPut=1\ndebugOutPutForce=1\n");
  ASSERT_TRUE(LoadKAVRINIniFile());
  // Keeps anything the call echoes out of the test's output; the text is discarded.
  testing::internal::CaptureStderr();
  EnableKAVRINMessage(false);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(gl_msgEnable);
}

}  // namespace
