// The image-control settings of a camera: what each setter stores and answers, the
// getters and their lines, the tone table the setters rebuild, and the control names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "support/logs.h"
#include "support/spy_cameras.h"

namespace {

// The rows pass this null handle: the settings they check live in members of the camera object, so
// no device slot is set up for them. The tests on slot 3 further down pass kHandle instead,
// because there the handle must lead to a slot.
void *const h = nullptr;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Bare : KAVBASE {};

// Camera objects are large (tone table, GPS header): keep them off the stack.
std::unique_ptr<Bare> Camera() { return std::make_unique<Bare>(); }

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

// One row per setter call on a fresh camera (after `prepare`): the answer and what the
// camera then holds, read back through `held`.
struct SetterCase {
  const char *what;
  // Runs before the call and often puts the member into the state opposite to the expected one.
  // Without it a row such as "AE NaN is off" would pass on a setter that does nothing, since a new
  // camera has automatic exposure off.
  std::function<void(KAVBASE &)> prepare;
  std::function<uint32_t(KAVBASE &)> call;
  uint32_t answer;
  std::function<double(KAVBASE &)> held;
  double expected;
};

// The table is a function-local static, built at the first call and shared by later ones. The
// helper lambdas are locals, but std::function keeps copies of them and they capture nothing, so
// the rows stay valid after the function returns.
const std::vector<SetterCase> &SetterCases() {
  auto none = [](KAVBASE &) {};
  auto stretch_b = [](KAVBASE &c) { return double(c.screenstretchb); };
  auto stretch_w = [](KAVBASE &c) { return double(c.screenstretchw); };
  auto vcam = [](KAVBASE &c) { return double(c.vcamon); };
  auto view = [](KAVBASE &c) { return c.camviewmode; };
  // Reads the control mode, which runs one below the requested mode: requests 1, 2, 3 and 4 store
  // 0, 1, 2 and 3. Requests 0 and 5 both end in 1, the same as request 2.
  auto ae_mode = [](KAVBASE &c) { return double(c.autoexposuremode); };
  static const std::vector<SetterCase> rows = {
      // Screen stretch: negative values become 0, values above 65535 become 65535 for
      // both points. A value of 70000 for the black point once kept its low 16 bits (4464).
      {"stretch B -5", none, [](KAVBASE &c) { return c.SetScreenStretchB(h, -5.0); }, 0, stretch_b, 0},
      {"stretch B 1234.9 truncated", none, [](KAVBASE &c) { return c.SetScreenStretchB(h, 1234.9); }, 0, stretch_b,
       1234},
      {"stretch B 70000 limited", none, [](KAVBASE &c) { return c.SetScreenStretchB(h, 70000.0); }, 0, stretch_b,
       65535},
      {"stretch B 1e300 limited", none, [](KAVBASE &c) { return c.SetScreenStretchB(h, 1e300); }, 0, stretch_b,
       65535},
      {"stretch B NaN", none, [](KAVBASE &c) { return c.SetScreenStretchB(h, kNaN); }, 0, stretch_b, 0},
      {"stretch W 70000", none, [](KAVBASE &c) { return c.SetScreenStretchW(h, 70000.0); }, 0, stretch_w, 65535},
      {"stretch W 300.5", none, [](KAVBASE &c) { return c.SetScreenStretchW(h, 300.5); }, 0, stretch_w, 300},
      {"stretch W -5 limited", none, [](KAVBASE &c) { return c.SetScreenStretchW(h, -5.0); }, 0, stretch_w, 0},
      // Virtual camera: only 0 and 1 are accepted; anything else switches it off.
      {"vcam 1", none, [](KAVBASE &c) { return c.SetVcamOnoff(h, 1.0); }, 0, vcam, 1},
      {"vcam 0", [](KAVBASE &c) { c.vcamon = 1; }, [](KAVBASE &c) { return c.SetVcamOnoff(h, 0.0); }, 0, vcam, 0},
      {"vcam 0.5", [](KAVBASE &c) { c.vcamon = 1; }, [](KAVBASE &c) { return c.SetVcamOnoff(h, 0.5); }, KAVRIN_ERROR,
       vcam, 0},
      // View mode: 1 for exactly 1, else 0.
      {"view 1", none, [](KAVBASE &c) { return c.SetCamViewMode(h, 1.0); }, 0, view, 1},
      {"view 2", [](KAVBASE &c) { c.camviewmode = 1; }, [](KAVBASE &c) { return c.SetCamViewMode(h, 2.0); }, 0, view,
       0},
      // Light-performance mode and dark frames: on only for exactly 1.
      {"LP 1", none, [](KAVBASE &c) { return c.SetLPMode(h, 1.0); }, 0, [](KAVBASE &c) { return double(c.lpmode); },
       1},
      {"LP 2", [](KAVBASE &c) { c.lpmode = 1; }, [](KAVBASE &c) { return c.SetLPMode(h, 2.0); }, 0,
       [](KAVBASE &c) { return double(c.lpmode); }, 0},
      {"dark 1", none, [](KAVBASE &c) { return c.SetDarkGenerateOnOff(h, 1.0); }, 0,
       [](KAVBASE &c) { return double(c.darkgen_on); }, 1},
      {"dark 0.9", [](KAVBASE &c) { c.darkgen_on = 1; }, [](KAVBASE &c) { return c.SetDarkGenerateOnOff(h, 0.9); },
       0, [](KAVBASE &c) { return double(c.darkgen_on); }, 0},
      // Stabilisation: any non-zero value switches it on and marks the switch; 0 only
      // switches it off, the mark stays.
      {"stabilisation 0.5", none, [](KAVBASE &c) { return c.SetImageStabilizationOnoff(h, 0.5); }, 0,
       [](KAVBASE &c) { return double(c.imagestabilizationonoff * 10 + c.imagestabilizationupdate); }, 11},
      {"stabilisation 0",
       [](KAVBASE &c) {
         // Both flags start at 1, so the packed value, switch * 10 + mark, is 11 before the call.
         // Switching off must give 0 * 10 + 1 = 1; a result of 0 would mean that the mark was
         // cleared as well.
         c.imagestabilizationonoff = 1;
         c.imagestabilizationupdate = 1;
       },
       [](KAVBASE &c) { return c.SetImageStabilizationOnoff(h, 0.0); }, 0,
       [](KAVBASE &c) { return double(c.imagestabilizationonoff * 10 + c.imagestabilizationupdate); }, 1},
      // Demosaic: only a sensor with a Bayer pattern can switch it on.
      {"demosaic on, mono", [](KAVBASE &c) { c.debayeronoff = 1; }, [](KAVBASE &c) { return c.SetDebayerOnOff(true); },
       KAVRIN_ERROR, [](KAVBASE &c) { return double(c.debayeronoff); }, 0},
      {"demosaic on, colour", [](KAVBASE &c) { c.debayerformat = 2; },
       [](KAVBASE &c) { return c.SetDebayerOnOff(true); }, 0, [](KAVBASE &c) { return double(c.debayeronoff); }, 1},
      {"demosaic off, colour",
       [](KAVBASE &c) {
         // A non-zero debayerformat gives the sensor a pattern. A new camera holds 0 there, which
         // is why the mono row sets no format and is still refused.
         c.debayerformat = 2;
         c.debayeronoff = 1;
       },
       [](KAVBASE &c) { return c.SetDebayerOnOff(false); }, 0, [](KAVBASE &c) { return double(c.debayeronoff); }, 0},
      // White balance and focus are not automatic on any camera.
      {"auto white balance", [](KAVBASE &c) { c.autowhitebalanceon = 1; },
       [](KAVBASE &c) { return c.SetAutoWhiteBalance(h, 1.0); }, KAVRIN_ERROR,
       [](KAVBASE &c) { return double(c.autowhitebalanceon); }, 1},
      {"auto focus", none, [](KAVBASE &c) { return c.SetAutoFocus(h, 1.0); }, KAVRIN_ERROR,
       [](KAVBASE &c) { return double(c.autowhitebalanceon); }, 0},
      // Automatic exposure: the mode picks the control mode; 3.7 counts as 3.
      {"AE 1", none, [](KAVBASE &c) { return c.SetAutoExposure(h, 1.0); }, 0, ae_mode, 0},
      {"AE 2", none, [](KAVBASE &c) { return c.SetAutoExposure(h, 2.0); }, 0, ae_mode, 1},
      {"AE 3.7", none, [](KAVBASE &c) { return c.SetAutoExposure(h, 3.7); }, 0, ae_mode, 2},
      {"AE 4", none, [](KAVBASE &c) { return c.SetAutoExposure(h, 4.0); }, 0, ae_mode, 3},
      {"AE 5", [](KAVBASE &c) { c.autoexposuremode = 3; }, [](KAVBASE &c) { return c.SetAutoExposure(h, 5.0); }, 0,
       ae_mode, 1},
      {"AE 0", [](KAVBASE &c) { c.autoexposuremode = 3; }, [](KAVBASE &c) { return c.SetAutoExposure(h, 0.0); }, 0,
       ae_mode, 1},
      // Out-of-range modes are limited before the conversion, which was undefined for them.
      {"AE 4294967297", none, [](KAVBASE &c) { return c.SetAutoExposure(h, 4294967297.0); }, 0, ae_mode, 1},
      {"AE -1e300 is on", none, [](KAVBASE &c) { return c.SetAutoExposure(h, -1e300); }, 0,
       [](KAVBASE &c) { return double(c.autoexposureon); }, 1},
      {"AE NaN is off", [](KAVBASE &c) { c.autoexposureon = 1; }, [](KAVBASE &c) { return c.SetAutoExposure(h, kNaN); },
       0, [](KAVBASE &c) { return double(c.autoexposureon); }, 0},
      // Amplifier glow keeps the value as it is.
      {"AMPV", none, [](KAVBASE &c) { return c.SetAMPV(h, -2.25); }, 0, [](KAVBASE &c) { return c.camampv; }, -2.25},
  };
  return rows;
}

TEST(KavbaseSettings, SettersStoreAndAnswerAsTheirRulesSay) {
  for (const SetterCase &row : SetterCases()) {
    auto cam = Camera();
    row.prepare(*cam);
    // The setter runs inside this check, so it has to stand before the one that reads the member.
    // Answer and stored value are separate facts: "vcam 0.5" answers an error and yet changes the
    // member from 1 to 0, while "auto white balance" answers an error and leaves the 1.
    EXPECT_EQ(row.call(*cam), row.answer) << row.what;
    EXPECT_EQ(row.held(*cam), row.expected) << row.what;
  }
}

// Follows the reported status against the members behind it. Request 2 stores control mode 1 and
// reports 2, so the report is the control mode plus 1 while exposure is on, and 0 while it is off.
// Switching on also resets the mask mode, here from 3 to 0.
TEST(KavbaseSettings, AutoExposureStatusFollowsOnAndOffAndKeepsTheMaskMode) {
  auto cam = Camera();
  cam->autoexposuremaskmode = 3;
  EXPECT_EQ(cam->SetAutoExposure(h, 2.0), 0u);
  EXPECT_EQ(cam->autoexposureon, 1);
  EXPECT_EQ(cam->autoexposuremaskmode, 0);
  EXPECT_EQ(cam->GetAutoExporsureStatus(), 2.0);
  {
    kavtest::LogCapture log;
    cam->autoexposuremaskmode = 5;  // switching off leaves the mask mode alone
    EXPECT_EQ(cam->SetAutoExposure(h, 0.0), 0u);
    EXPECT_EQ(cam->GetAutoExporsureStatus(), 0.0);
    EXPECT_TRUE(
        log.contains("KAVRIN|KAVBASE|GetAutoWhiteBalanceOnoff|GetAutoExporsureStatus 0 con=1 med=5"));
  }
  EXPECT_EQ(cam->autoexposuremaskmode, 5);
  EXPECT_EQ(cam->GetAutoExporsureStatus_MaskMode(), 5u);
  // Request 9 is outside 1 to 4 and falls back to control mode 1, so it reads back as 2. The
  // camera is reused, so a status left over from the previous request would show.
  for (const auto &[mode, status] : std::vector<std::pair<double, double>>{{1, 1}, {3, 3}, {4, 4}, {9, 2}}) {
    cam->SetAutoExposure(h, mode);
    EXPECT_EQ(cam->GetAutoExporsureStatus(), status) << mode;
  }
}

// ---------------------------------------------------------------------------
// Getters
// ---------------------------------------------------------------------------

TEST(KavbaseSettings, GettersAnswerTheirMemberAndWriteTheirLine) {
  auto cam = Camera();
  Bare &c = *cam;
  // The reals are exact binary fractions, so they compare without a tolerance. Related members get
  // different values, such as gain 120 and offset 30, or stretch points 100 and 60000, so a getter
  // that answers the wrong one of a pair fails.
  c.cambrightness = 0.25;
  c.camcontrast = -0.5;
  c.camgamma = 1.5;
  c.camampv = 3;
  c.camviewmode = 1;
  c.vcamon = 1;
  c.autowhitebalanceon = 1;
  c.imagestabilizationonoff = 1;
  c.guideportonoff = 1;
  c.lpmode = 1;
  c.camdefaultgain = 120;
  c.camdefaultoffset = 30;
  c.outputdataactualbits = 12;
  c.outputdataalignment = 1;
  c.screenstretchb = 100;
  c.screenstretchw = 60000;
  c.GlobalResetEnable = 1;
  c.ddrbuffercap = 77;
  c.gpson = 1;
  const struct {
    const char *what;
    std::function<double()> get;
    double expected;
    const char *line;  // "" for a getter without a line
  } rows[] = {
      {"GetBrightness", [&] { return c.GetBrightness(); }, 0.25, "KAVRIN|KAVBASE|GetBrightness|GetBrightness 0.250000"},
      {"GetContrast", [&] { return c.GetContrast(); }, -0.5, "KAVRIN|KAVBASE|GetContrast|GetContrast -0.500000"},
      {"GetGamma", [&] { return c.GetGamma(); }, 1.5, "KAVRIN|KAVBASE|GetGamma|GetGamma 1.500000"},
      {"GetAMPV", [&] { return c.GetAMPV(); }, 3, "KAVRIN|KAVBASE|GetAMPV|GetAMPV 3.000000"},
      {"GetCamViewModeStatus", [&] { return c.GetCamViewModeStatus(); }, 1,
       "KAVRIN|KAVBASE|GetCamViewModeStatus|GetPreviewMode 1.000000"},
      {"GetVcamOnoff", [&] { return c.GetVcamOnoff(); }, 1, "KAVRIN|KAVBASE|GetVcamOnoff|GetVcamOnoff 1"},
      {"GetAutoWhiteBalanceOnoff", [&] { return c.GetAutoWhiteBalanceOnoff(); }, 1,
       "KAVRIN|KAVBASE|GetAutoWhiteBalanceOnoff|GetAutoWhiteBalanceOnoff 1"},
      {"GetImageStabilizationOnoff", [&] { return c.GetImageStabilizationOnoff(); }, 1,
       "KAVRIN|KAVBASE|GetImageStabilizationOnoff|GetImageStabilizationOnoff 1"},
      {"GetkavdorGuidePortOnoff", [&] { return c.GetkavdorGuidePortOnoff(); }, 1,
       "KAVRIN|KAVBASE|GetkavdorGuidePortOnoff|GetkavdorGuidePortOnoff 1"},
      {"GetLPMode", [&] { return c.GetLPMode(); }, 1, "KAVRIN|KAVBASE|GetLPMode|GetLPMode 1"},
      {"GetDefaultGain", [&] { return c.GetDefaultGain(); }, 120, ""},
      {"GetDefaultOffset", [&] { return c.GetDefaultOffset(); }, 30, ""},
      {"GetOutputDataActualBits", [&] { return c.GetOutputDataActualBits(); }, 12, ""},
      {"GetOutputDataAlignment", [&] { return c.GetOutputDataAlignment(); }, 1, ""},
      {"GetScreenStretchB", [&] { return c.GetScreenStretchB(); }, 100, ""},
      {"GetScreenStretchW", [&] { return c.GetScreenStretchW(); }, 60000, ""},
      {"GetGlobalReset", [&] { return double(c.GetGlobalReset()); }, 1,
       "KAVRIN|KAVBASE|GlobalResetEnable|GlobalResetEnable 1"},
      {"GeDDRBufferCap", [&] { return double(c.GeDDRBufferCap(h)); }, 77,
       "KAVRIN|KAVBASE|GeDDRBufferCap|GetDDRBufferCap 77"},
      {"GetGPSSOnOff", [&] { return double(c.GetGPSSOnOff()); }, 1, ""},
  };
  for (const auto &row : rows) {
    kavtest::LogCapture log;
    EXPECT_EQ(row.get(), row.expected) << row.what;
    const auto lines = log.lines();
    // Tests the first character: an empty string begins with its NUL and takes the else branch,
    // where the getter must have logged nothing at all. The other getters may write more than the
    // line named in their row.
    if (*row.line) {
      EXPECT_TRUE(log.contains(row.line)) << row.what;
    } else {
      EXPECT_TRUE(lines.empty()) << row.what;
    }
  }
}

// The traffic getter logs its value as an integer; a value far outside the integers
// (a caller's 1e30, NaN) once reached the conversion unlimited.
TEST(KavbaseSettings, TrafficGetterLogsOutOfRangeValuesLimited) {
  auto cam = Camera();
  // The limits are those of a 32-bit signed integer. Within them the fraction is cut off, so 42.9
  // is logged as 42, and NaN, which has no integer value, is logged as 0.
  for (const auto &[value, line] : std::vector<std::pair<double, std::string>>{
           {1e30, "KAVRIN|KAVBASE|GetChipUSBTraffic|GetChipUSBTraffic 2147483647"},
           {-1e30, "KAVRIN|KAVBASE|GetChipUSBTraffic|GetChipUSBTraffic -2147483648"},
           {kNaN, "KAVRIN|KAVBASE|GetChipUSBTraffic|GetChipUSBTraffic 0"},
           {42.9, "KAVRIN|KAVBASE|GetChipUSBTraffic|GetChipUSBTraffic 42"}}) {
    kavtest::LogCapture log;
    // Stored directly, since KAVBASE's own SetChipUSBTraffic answers with the not-implemented
    // error.
    cam->usbtraffic = value;
    const double got = cam->GetChipUSBTraffic();
    // The limit applies to the logged integer alone; the caller still gets the stored double, 1e30
    // included. NaN needs the second half of the condition because it is not equal to itself.
    EXPECT_TRUE(got == value || (std::isnan(got) && std::isnan(value)));
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

// ---------------------------------------------------------------------------
// Tone table
// ---------------------------------------------------------------------------

TEST(KavbaseSettings, ToneSettersRebuildTheTableForTheCurrentDepth) {
  // Brightness, contrast and gamma share one table, so a check of one curve needs the others at
  // neutral: brightness 0, contrast 0, gamma 1. That is why a reset stands before the contrast
  // part and before the gamma part.
  auto cam = Camera();
  cam->cambits = 8;
  EXPECT_EQ(cam->SetBrightness(h, 0.1), 0u);
  EXPECT_EQ(cam->cambrightness, 0.1);
  EXPECT_EQ(cam->imagelut.bits, 8u);
  EXPECT_EQ(cam->imagelut.imagelut[0], 25);  // trunc(255 * 0.1 + 0)
  EXPECT_EQ(cam->SetBrightness(h, 0.0), 0u);
  EXPECT_EQ(cam->SetContrast(h, 1.0), 0u);
  EXPECT_EQ(cam->camcontrast, 1.0);
  EXPECT_EQ(cam->imagelut.imagelut[0], 0);
  // These values fit a slope of 2 around the middle 127.5: (130 - 127.5) * 2 + 127.5 = 132.5, cut
  // to 132. Entry 200 would reach 272.5 and is limited to 255; entry 0 would reach -127.5 and is
  // limited to 0.
  EXPECT_EQ(cam->imagelut.imagelut[130], 132);
  EXPECT_EQ(cam->imagelut.imagelut[200], 255);
  EXPECT_EQ(cam->SetContrast(h, 0.0), 0u);
  EXPECT_EQ(cam->SetGamma(h, 2.0), 0u);
  EXPECT_EQ(cam->camgamma, 2.0);
  // 255 * (128 / 255)^2 = 64.25, cut to 64.
  EXPECT_EQ(cam->imagelut.imagelut[128], 64);
  // At 16 bits the next setter builds all 65536 entries.
  cam->cambits = 16;
  EXPECT_EQ(cam->SetGamma(h, 1.0), 0u);
  EXPECT_EQ(cam->imagelut.bits, 16u);
  // With the three settings at neutral the curve is the identity. The constructor fills the table
  // with the identity too, and an 8-bit build leaves the entries past 255 alone, so it is the
  // check of bits above that shows the rebuild.
  EXPECT_EQ(cam->imagelut.imagelut[40000], 40000);
}

// A table built at 8 bits holds the curve in its first 256 entries only; a 16-bit frame
// mapped through it before the next setter call once read entries never built.
TEST(KavbaseSettings, FrameOfAnotherDepthIsMappedByACurveOfItsOwnDepth) {
  auto cam = Camera();
  cam->cambits = 8;
  cam->SetBrightness(h, 0.5);  // 8-bit table: +127
  std::vector<uint16_t> frame = {0, 1000, 40000, 65535};
  // The frame is changed in place. It holds four 16-bit samples in one row, handed over as bytes,
  // so the last argument tells the function how to read them. For the third sample, 40000 + 32767
  // = 72767 passes the top and is limited.
  cam->ImgProcess_Contrast_Brightness_Gamma(reinterpret_cast<unsigned char *>(frame.data()), 4, 1, 16);
  // The 16-bit curve: +32767 (65535 x 0.5), limited to 65535.
  EXPECT_EQ(frame, (std::vector<uint16_t>{32767, 33767, 65535, 65535}));
  // The depth of the frame decides which curve is built: cambits is still 8 here.
  EXPECT_EQ(cam->imagelut.bits, 16u);
}

// ---------------------------------------------------------------------------
// Control names
// ---------------------------------------------------------------------------

TEST(KavbaseSettings, ControlNamesForTheNamedControlsOnly) {
  // Besides the named ids the table holds their neighbours, 79 and 81 around 80, and 1023 and 1034
  // around 1024 to 1033, to catch a range that is one too wide.
  const struct {
    int id;
    const char *name;  // nullptr: no display name
  } rows[] = {
      {80, "GlobalReset(ForFSI)"}, {1024, "AUTOWHITEBALANCE"}, {1025, "ImageStabilization"},
      {1026, "Gain(dB)"},          {1027, "DPC"},              {1028, "DPC_value"},
      {1029, "HDR_correction"},    {1030, "HDR_L_k"},          {1031, "HDR_L_b"},
      {1032, "HDR_x"},             {1033, "HDR_showKB"},       {0, nullptr},
      {6, nullptr},                {79, nullptr},              {81, nullptr},
      {94, nullptr},               {1023, nullptr},            {1034, nullptr},
  };
  auto cam = Camera();
  for (const auto &row : rows) {
    char name[32];
    memset(name, '#', sizeof name);
    kavtest::LogCapture log;
    const uint32_t got = cam->GetControlIDName(h, static_cast<CONTROL_ID>(row.id), name);
    EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|GetControlIDName")) << row.id;
    if (row.name) {
      EXPECT_EQ(got, 0u) << row.id;
      const size_t n = strlen(row.name);
      EXPECT_EQ(std::string(name, n + 1), std::string(row.name, n + 1)) << row.id;  // with its NUL
      EXPECT_EQ(name[n + 1], '#') << row.id << ": written past the NUL";
      // The longest name, GlobalReset(ForFSI), has 19 characters and needs 20 bytes with its
      // terminator, so a caller's buffer of 20 bytes is enough for the names in this table.
      EXPECT_LE(n + 1, 20u) << row.id;
    } else {
      EXPECT_EQ(got, KAVRIN_ERROR) << row.id;
      EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '#')) << row.id;
    }
  }
  EXPECT_EQ(cam->GetControlIDName(h, CONTROL_HDR_correction, nullptr), KAVRIN_ERROR);
}

// ---------------------------------------------------------------------------
// Values kept in the device slot
// ---------------------------------------------------------------------------

// A camera that may lack the DPC and gain-maximum controls and reports a gain range.
struct Controlled : KAVBASE {
  // The defaults describe a camera that has both controls and a range; a row switches off the one
  // part it is about.
  bool has_dpc = true, has_gain_max = true, has_range = true;
  double gain_top = 400;
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    if (id == CONTROL_DPC) return has_dpc ? 0 : KAVRIN_ERROR;
    if (id == CONTROL_AUTOEXPgainMax) return has_gain_max ? 0 : KAVRIN_ERROR;
    return KAVRIN_ERROR;
  }
  // Knows the gain range alone. On a refusal the outputs stay unset, so a caller has to look at
  // the answer before using them. On success it writes through the three pointers, which must not
  // be null.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override {
    if (!has_range || id != CONTROL_GAIN) return KAVRIN_ERROR;
    *min = 0, *max = gain_top, *step = 1;
    return 0;
  }
};

void *const kHandle = kavtest::FakeHandle(0x4000);
void *const kUnknown = reinterpret_cast<void *>(uintptr_t{0xFFFFFFFF});
constexpr const char *kUntouched = "untouched";

// Open is in use and connected, Closed is not open but still connected, and Lost is still open
// with its status changed to CAMERA_LOSE. The last two separate the open flag from the connection
// status, so a method that looks at one of them only is caught.
enum class Slot { Open, Closed, Lost };

// Puts a fresh Controlled camera into slot 3 in the given state.
std::shared_ptr<Controlled> Placed(Slot state) {
  auto cam = std::make_shared<Controlled>();
  // Closed alone passes false as the open flag; Lost is placed as open and differs through
  // CameraStatus.
  CyDev &slot = kavtest::PlaceCamera(3, cam, "KAVS-1", kHandle, state != Slot::Closed);
  // A camera closed after its open stays connected; a lost one is marked so.
  slot.CameraStatus = state == Slot::Lost ? CAMERA_LOSE : CAMERA_CONNECTED;
  return cam;
}

TEST(KavbaseSlotValues, GainMaximumIsLoweredToTheTopOfTheGainRange) {
  const struct {
    const char *what;
    Slot state;
    std::function<void(Controlled &)> prepare;
    // stored is put into the slot, answer is what the getter returns, and kept is what the slot
    // holds afterwards. The last two differ when the control does not exist: the getter answers
    // 4294967295 while the slot keeps 500.
    double stored, answer, kept;
    const char *error;  // last error, or nullptr when it stays
  } rows[] = {
      {"above the range", Slot::Open, [](Controlled &) {}, 500, 400, 400, nullptr},
      {"inside the range", Slot::Open, [](Controlled &) {}, 300, 300, 300, nullptr},
      {"closed camera", Slot::Closed, [](Controlled &) {}, 500, 500, 500, nullptr},
      {"lost camera", Slot::Lost, [](Controlled &) {}, 500, 500, 500, nullptr},
      // A camera that reports no range once lowered the maximum to an unset value.
      {"no gain range", Slot::Open, [](Controlled &c) { c.has_range = false; }, 500, 500, 500, nullptr},
      {"no such control", Slot::Open, [](Controlled &c) { c.has_gain_max = false; }, 500, 4294967295.0, 500,
       "CONTROL_AUTOEXPgainMax not available"},
  };
  for (const auto &row : rows) {
    auto cam = Placed(row.state);
    row.prepare(*cam);
    // Goes straight into the slot record, because the getter takes the maximum from there. With
    // 500 stored and a range that ends at 400, both the answer and this record become 400, so
    // asking for the value can also change it.
    cydev[3].AutoEXPgainMaxValue = row.stored;
    PutLastErrorInfo(kUntouched);
    kavtest::LogCapture log;
    EXPECT_EQ(cam->GetAutoEXPgainMaxValue(kHandle), row.answer) << row.what;
    EXPECT_EQ(cydev[3].AutoEXPgainMaxValue, row.kept) << row.what;
    if (row.error) {
      EXPECT_STREQ(GetLastErrorInfo(), row.error) << row.what;
      EXPECT_TRUE(log.contains(std::string("KAVRINERROR | kavbase | GetAutoEXPgainMaxValue | ") + row.error));
    } else {
      EXPECT_STREQ(GetLastErrorInfo(), kUntouched) << row.what;
      // Without an error the line carries the slot's value after the lowering, cut to an integer,
      // so the row "above the range" logs 400 and not 500.
      EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|GetAutoEXPgainMaxValue|GetAutoEXPgainMaxValue=" +
                               std::to_string(static_cast<int>(row.kept))))
          << row.what;
    }
  }
  auto cam = Placed(Slot::Open);
  kavtest::LogCapture log;
  EXPECT_EQ(cam->GetAutoEXPgainMaxValue(kUnknown), 4294967295.0);
  EXPECT_STREQ(GetLastErrorInfo(), "handle to index error");
  EXPECT_TRUE(log.contains("KAVRINERROR | kavbase | GetAutoEXPgainMaxValue | handle to index error"));
}

// The exposure values come from the slot; a handle without one reads the error value
// instead of a record outside the table.
TEST(KavbaseSlotValues, ExposureThresholdAndMaximumComeFromTheSlot) {
  auto cam = Placed(Slot::Open);
  cydev[3].AutoEXPmessureValue = 0.25;
  cydev[3].AutoEXPexpMaxValue = 2e6;
  EXPECT_EQ(cam->GetAutoExporsureStatus_Threshold(kHandle), 0.25);
  EXPECT_EQ(cam->GetAutoEXPexpMaxValue(kHandle), 2e6);
  // The camera is open and its slot is filled, so an answer of 0.25 here would mean that the
  // handle was ignored.
  EXPECT_EQ(cam->GetAutoExporsureStatus_Threshold(kUnknown), 4294967295.0);
  EXPECT_EQ(cam->GetAutoEXPexpMaxValue(kUnknown), 4294967295.0);
}

TEST(KavbaseSlotValues, DpcValueIsSetOnlyOnAnOpenCameraWithTheControl) {
  const struct {
    const char *what;
    Slot state;
    bool has_dpc;
    void *handle;
    double value;
    uint32_t answer;
    // A new camera holds 40, so a row that expects 40 says that the refused call left the member
    // alone.
    int32_t dpcvalue;
    const char *error;  // last error, or nullptr when it stays
  } rows[] = {
      {"open", Slot::Open, true, kHandle, 55.9, 0, 55, nullptr},
      {"negative", Slot::Open, true, kHandle, -3.5, 0, -3, nullptr},
      // Values beyond the member's range are limited before the conversion.
      {"huge", Slot::Open, true, kHandle, 1e12, 0, 2147483647, nullptr},
      {"huge negative", Slot::Open, true, kHandle, -1e12, 0, -2147483647 - 1, nullptr},
      {"NaN", Slot::Open, true, kHandle, std::nan(""), 0, 0, nullptr},
      {"closed", Slot::Closed, true, kHandle, 55, KAVRIN_ERROR, 40, nullptr},
      {"lost", Slot::Lost, true, kHandle, 55, KAVRIN_ERROR, 40, nullptr},
      {"no control", Slot::Open, false, kHandle, 55, KAVRIN_ERROR, 40, "CONTROL_DPC not available"},
      {"unknown handle", Slot::Open, true, kUnknown, 55, KAVRIN_ERROR, 40, "handle to index error"},
  };
  for (const auto &row : rows) {
    auto cam = Placed(row.state);
    cam->has_dpc = row.has_dpc;
    PutLastErrorInfo(kUntouched);
    kavtest::LogCapture log;
    // The fraction is cut toward zero, so 55.9 stores 55 and -3.5 stores -3, not -4. A closed or
    // lost camera answers the error but leaves the last error text as it was; an absent control
    // and an unknown handle set it.
    EXPECT_EQ(cam->SetDPCValue(row.handle, row.value), row.answer) << row.what;
    EXPECT_EQ(cam->dpcvalue, row.dpcvalue) << row.what;
    if (row.error) {
      EXPECT_STREQ(GetLastErrorInfo(), row.error) << row.what;
      EXPECT_TRUE(log.contains(std::string("KAVRINERROR | kavbase | SetDPCValue | ") + row.error)) << row.what;
    } else {
      EXPECT_STREQ(GetLastErrorInfo(), kUntouched) << row.what;
    }
  }
}

}  // namespace
