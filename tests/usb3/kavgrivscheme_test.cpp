// The USB3 family scheme's shared sequences on the simulated USB3 camera: the shutter-line or
// sleep-frame branch and the white-balance path, each read from a row as the families'
// rows set them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera/kavbase_detail.h"
#include "sim/usb3/usb3_camera_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"
#include "sim/device/scripted_model.h"
#include "usb3/kavgrivcoolbase.h"

namespace {

using sim::Fpga;
using sim::RegWrite;
using sim::Sensor;
using Writes = std::vector<RegWrite>;

constexpr uint16_t kTarget = 2;

// The shutter at sensor registers 6-7, kept in table entry 13 (FPGA registers 186-189).
Writes Shutter(uint16_t v) {
  return {Sensor(kTarget, 6, v & 0xFF),
          Sensor(kTarget, 7, v >> 8),
          Fpga(186, 6),
          Fpga(187, v & 0xFF),
          Fpga(188, 7),
          Fpga(189, v >> 8)};
}
Writes Word(uint16_t first, uint16_t v) { return {Fpga(first, v >> 8), Fpga(first + 1, v & 0xFF)}; }
Writes Cat(std::initializer_list<Writes> parts) {
  Writes all;
  for (const Writes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const RegWrite kIdle = Fpga(35, 0), kSpi0 = Fpga(54, 0), kSpi1 = Fpga(54, 1), kAmpv0 = Fpga(8, 0), kAmpv1 = Fpga(8, 1),
               kLockOn = Fpga(36, 1), kIgnoreTwo = Fpga(55, 2);
const RegWrite kWake = Sensor(kTarget, 0, 0);

// The rows of the two shapes the families take: the shutter line's idle after the sensor
// writes (and none in single-frame mode), set-up only on change; or the idle first, live
// shutter line 1 handed to the FPGA, the whole set-up every time.
constexpr kavscheme::Row kLateIdleRow{
    .log = {"SCHEME.CPP", "scheme.cpp"},
    .sensor = {.target = kTarget, .shr_reg = 6, .crop_start_reg = 8, .crop_size_reg = 10},
    .balance = {.kind = kavscheme::BalanceKind::SensorGains, .red = 34, .green = 36, .green2 = 40, .blue = 38},
};
constexpr kavscheme::Row kIdleFirstRow{
    .log = {"SCHEME.CPP", "scheme.cpp"},
    .sensor = {.target = kTarget, .shr_reg = 6, .crop_start_reg = 8, .crop_size_reg = 10},
    .shutter = {.live_short_above = 1, .idle_first = true, .single_on_change = false},
    .balance = {.kind = kavscheme::BalanceKind::SensorGains,
                .red = 45,
                .green = 47,
                .green2 = 51,
                .blue = 49,
                .wide = false,
                .max = 255,
                .red_scale = 17},
};
constexpr kavscheme::Row kFpgaBalanceRow{
    .log = {"SCHEME.CPP", "scheme.cpp"},
    .balance = {.kind = kavscheme::BalanceKind::FpgaRegisters, .red = 20, .green = 18, .green2 = 21, .blue = 19},
};
// Vendor requests: the usual ones, and a family's own red and blue requests, untraced.
constexpr kavscheme::Row kRequestsRow{.log = {"SCHEME.CPP", "scheme.cpp"}};
constexpr kavscheme::Row kOwnRequestsRow{
    .log = {"SCHEME.CPP", "scheme.cpp"},
    .balance = {.red_request = 0xF6, .blue_request = 0xF7, .red_blue_requests_traced = false},
};

// A cooled camera of a row, with the scheme's sequences in reach of the tests.
template <const kavscheme::Row &R>
class SchemeCamera : public KAVGRIVCOOLBASE {
 public:
  SchemeCamera() : KAVGRIVCOOLBASE(R) {
    pllratio = 0.04;
    hmax = 1000;  // 40 us a line
    vmax = 100;   // 4 ms a frame
  }
  // The shutter line of an exposure, as the families compute it, then the branch.
  void Expose(void *handle, double us, bool live) {
    shr = kavbase_detail::TruncClamp(vmax - us / hmax / pllratio);
    ShutterOrSleep(handle, us, live);
  }
  using KAVGRIVBASE::BalanceValue;
  using KAVGRIVBASE::Colour;
  using KAVGRIVBASE::WriteBalance;
};

template <const kavscheme::Row &R>
using SchemeTest = kavtest::Usb3CameraTest<SchemeCamera<R>>;
using LateIdle = SchemeTest<kLateIdleRow>;
using IdleFirst = SchemeTest<kIdleFirstRow>;
using FpgaBalance = SchemeTest<kFpgaBalanceRow>;
using Requests = SchemeTest<kRequestsRow>;
using OwnRequests = SchemeTest<kOwnRequestsRow>;

// The requests and data bytes of the vendor transfers since the journal was cleared.
std::vector<std::pair<int, int>> Transfers(const std::vector<sim::Usb3Request> &journal) {
  std::vector<std::pair<int, int>> out;
  for (const sim::Usb3Request &r : journal)
    out.emplace_back(r.setup.request, r.data.empty() ? -1 : static_cast<int>(r.data[0]));
  return out;
}

// Catches the writes of a shutter line or of sleep frames out of order, a live shutter line
// without its idle, sleep frames below two, and the long path's shutter register.
TEST_F(LateIdle, LiveShutterLineAndSleepFrames) {
  cam->Expose(handle, 2000, true);  // 50 lines: shutter line 50
  EXPECT_EQ(model->writes(), Cat({{kSpi0, kWake}, Shutter(50), Word(56, 1), {kAmpv0, kIdle}}));
  EXPECT_EQ(cam->shr, 50);

  for (const double us : {4000.0, 20000.0}) {  // one frame (shutter line 0), then five
    model->clear_journal();
    cam->Expose(handle, us, true);
    const uint16_t frames = us < 10000 ? 2 : 5;  // at least two
    EXPECT_EQ(model->writes(), Cat({Shutter(1), {kIdle}, Word(56, frames), {kSpi1, kAmpv1}})) << us;
    EXPECT_EQ(cam->shr, 1) << us;
    EXPECT_EQ(cam->sleepframes, frames) << us;
  }
}

// Catches a single-frame set-up sent again when (shutter line, sleep frames) did not change,
// the lock not one frame beyond the sleep, and a sleep too long for the 16-bit registers
// wrapping (or the lock, one more, wrapping to 0) instead of saturating.
TEST_F(LateIdle, SingleFrameSetUpOnlyWhenItChangesAndWithinTheRegisters) {
  cam->Expose(handle, 2000, false);
  EXPECT_EQ(model->writes(),
            Cat({{kSpi0, kWake}, Shutter(50), {kAmpv0}, Word(56, 1), Word(37, 2), {kLockOn, kIgnoreTwo}}));
  model->clear_journal();
  cam->Expose(handle, 2000, false);
  EXPECT_EQ(model->writes(), Writes{});

  const struct {
    double us;
    uint16_t sleep, lock;
  } cases[] = {{20000, 5, 6}, {4000.0 * 0xFFFE, 0xFFFE, 0xFFFF}, {4000.0 * 0x20000, 0xFFFE, 0xFFFF}};
  for (const auto &c : cases) {
    model->clear_journal();
    kavtest::LogCapture log;
    cam->Expose(handle, c.us, false);
    EXPECT_EQ(model->writes(),
              Cat({{kIdle}, Shutter(1), Word(56, c.sleep), {kSpi1, kAmpv1}, Word(37, c.lock), {kLockOn, kIgnoreTwo}}))
        << c.us;
    // A saturated count says so.
    bool traced = false;
    for (const std::string &l : log.lines()) traced |= l.find("KAVRIN|SCHEME.CPP|SleepFrames|") == 0;
    EXPECT_EQ(traced, c.us > 4000.0 * 0xFFFE) << c.us;
  }
}

// Catches the idle-first shape idling after the sensor writes, a live shutter line 1 kept
// on the sensor, and its single-frame set-up skipped when nothing changed.
TEST_F(IdleFirst, IdleFirstAndLiveLineOneToTheFpga) {
  cam->Expose(handle, 3920, true);  // 98 lines: shutter line 2, the shortest live one
  EXPECT_EQ(model->writes(), Cat({{kIdle, kSpi0, kWake}, Shutter(2), Word(56, 1), {kAmpv0}}));
  model->clear_journal();
  cam->Expose(handle, 3960, true);  // shutter line 1
  EXPECT_EQ(model->writes(), Cat({Shutter(1), {kIdle}, Word(56, 2), {kSpi1, kAmpv1}}));

  for (int i = 0; i < 2; ++i) {
    model->clear_journal();
    cam->Expose(handle, 3960, false);  // single frame keeps line 1 on the sensor, every time
    EXPECT_EQ(model->writes(),
              Cat({{kIdle, kSpi0, kWake}, Shutter(1), {kAmpv0}, Word(56, 1), Word(37, 2), {kLockOn, kIgnoreTwo}}));
  }
}

// Catches a colour gain that wraps past its register's top into a small one, green pairs
// written other than both to the sensor and then their four table entries, and the red
// scale applied to another colour.
TEST_F(LateIdle, WideSensorGainsSaturateAndGreenHasTwoPairs) {
  const struct {
    double value;
    uint16_t sent;
  } cases[] = {{300, 300}, {70000, 0xFFFF}, {-3, 0}};
  for (const auto &c : cases) {
    model->clear_journal();
    cam->WriteBalance(handle, SchemeCamera<kLateIdleRow>::Colour::Green, cam->BalanceValue(c.value));
    const uint8_t lo = c.sent & 0xFF, hi = c.sent >> 8;
    EXPECT_EQ(model->writes(), (Writes{Sensor(kTarget, 36, lo), Sensor(kTarget, 37, hi), Sensor(kTarget, 40, lo),
                                       Sensor(kTarget, 41, hi), Fpga(174, 36), Fpga(175, lo), Fpga(176, 37),
                                       Fpga(177, hi), Fpga(178, 40), Fpga(179, lo), Fpga(180, 41), Fpga(181, hi)}))
        << c.value;
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipWBRed(handle, 70000), 0u);
  EXPECT_EQ(cam->camred2green, 70000);
  EXPECT_EQ(model->writes(), (Writes{Sensor(kTarget, 34, 0xFF), Sensor(kTarget, 35, 0xFF), Fpga(170, 34),
                                     Fpga(171, 0xFF), Fpga(172, 35), Fpga(173, 0xFF)}));
}

TEST_F(IdleFirst, ByteSensorGainsScaleRedAndSaturateAtTheirTop) {
  ASSERT_EQ(cam->SetChipWBRed(handle, 10), 0u);  // 170
  ASSERT_EQ(cam->SetChipWBBlue(handle, 10), 0u);
  ASSERT_EQ(cam->SetChipWBGreen(handle, 300), 0u);  // 255
  EXPECT_EQ(model->writes(), (Writes{Sensor(kTarget, 45, 170), Fpga(170, 45), Fpga(171, 170), Sensor(kTarget, 49, 10),
                                     Fpga(182, 49), Fpga(183, 10), Sensor(kTarget, 47, 255), Sensor(kTarget, 51, 255),
                                     Fpga(174, 47), Fpga(175, 255), Fpga(178, 51), Fpga(179, 255)}));
}

// Catches an FPGA colour gain sent to the wrong register or only one of the greens.
TEST_F(FpgaBalance, FpgaGainsGoToTheirRegisters) {
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetChipWBRed(handle, 3), 0u);
  ASSERT_EQ(cam->SetChipWBGreen(handle, 4), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 5), 0u);
  EXPECT_EQ(model->writes(), (Writes{Fpga(20, 3), Fpga(18, 4), Fpga(21, 4), Fpga(19, 5)}));
  EXPECT_TRUE(log.contains("KAVRIN|SCHEME.CPP|SetChipWBGreen|SetChipWBGreen 4.000000"));
}

// The sensor-standby single frame in its two shapes.
constexpr kavscheme::Standby kPulse{.reg = 0x200, .settle_ms = 50};
constexpr kavscheme::Standby kRestart{
    .reg = 0, .settle_ms = 1, .target = kTarget, .restart = true, .lead_ms = 5, .checked = true};
constexpr kavscheme::Standby kUpdateStarts{.reg = 0x3000,
                                           .settle_ms = 1,
                                           .restart = true,
                                           .update_starts = true,
                                           .start_log = nullptr,
                                           .end_log = nullptr,
                                           .direct_read = false};
constexpr kavscheme::Row kPulseRow{.log = {"SCHEME.CPP", "scheme.cpp"}, .standby = &kPulse};
constexpr kavscheme::Row kRestartRow{.log = {"SCHEME.CPP", "scheme.cpp"}, .standby = &kRestart};
constexpr kavscheme::Row kUpdateStartsRow{.log = {"SCHEME.CPP", "scheme.cpp"}, .standby = &kUpdateStarts};
constexpr kavscheme::Standby kWakeLogFirst{
    .reg = 0x3000, .restart = true, .beep = true, .order = kavscheme::StandbyOrder::WakeLogFirst};
constexpr kavscheme::Row kWakeLogFirstRow{.log = {"SCHEME.CPP", "scheme.cpp"}, .standby = &kWakeLogFirst};

// A streaming camera of a standby row whose stream runs; its update counts its calls.
template <const kavscheme::Row &R>
class StandbyCamera : public KAVGRIVCOOLBASE {
 public:
  StandbyCamera() : KAVGRIVCOOLBASE(R) { flagquit = 0; }
  void UpdateParameters(void *) override {
    ++updates;
    flagquit_at_update = flagquit;
  }
  using KAVGRIVBASE::StandbySingleFrame;
  int updates = 0;
  int flagquit_at_update = -1;
};
template <const kavscheme::Row &R>
using StandbyTest = kavtest::Usb3CameraTest<StandbyCamera<R>>;
using PulseStandby = StandbyTest<kPulseRow>;
using RestartStandby = StandbyTest<kRestartRow>;
using UpdateStartsStandby = StandbyTest<kUpdateStartsRow>;
using WakeLogFirstStandby = StandbyTest<kWakeLogFirstRow>;

std::vector<std::string> BeginLines(const kavtest::LogCapture &log) {
  std::vector<std::string> lines;
  for (const std::string &l : log.lines())
    if (l.find("KAVRIN|SCHEME.CPP|BeginSingleExposure|") == 0) lines.push_back(l.substr(38));
  return lines;
}

// Catches the pulse shape writing its standby elsewhere than the row's register and wValue,
// or dropping a frame of a stream that nobody cancelled.
TEST_F(PulseStandby, PulseOnTheRowsRegisterWithoutADrop) {
  cam->specialdropbychip = cam->isusbtrafficupdate = 0;
  kavtest::LogCapture log;
  EXPECT_EQ(cam->StandbySingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(model->writes(), (Writes{Sensor(0x81, 0x200, 1), Sensor(0x81, 0x200, 0)}));
  EXPECT_EQ(BeginLines(log), (std::vector<std::string>{"START", "Signle Frame Capture Begin",
                                                       "FALSE SINGLE FRAME MOD|SENSOR SLEEP",
                                                       "FALSE SINGLE FRAME MOD|SENSOR AWAKE", "END"}));
  EXPECT_EQ(cam->specialdropbychip, 0);
  EXPECT_EQ(cam->updates, 0);
}

// Catches the restart shape keeping a frame exposed across the restart, and a pulse whose
// write failed (a sensor left asleep, no frame will come) answered as a started exposure.
TEST_F(RestartStandby, RestartDropsAFrameAndAFailedPulseIsAFailure) {
  cam->specialdropbychip = cam->isusbtrafficupdate = 0;
  EXPECT_EQ(cam->StandbySingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(model->writes(), (Writes{Sensor(kTarget, 0, 1), Sensor(kTarget, 0, 0)}));
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(cam->isusbtrafficupdate, 1);

  model->answer({0x40, 0xB8, kTarget, 0}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  kavtest::LogCapture log;
  EXPECT_EQ(cam->StandbySingleFrame(handle), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | scheme.cpp | BeginSingleExposure | the sensor standby pulse failed"));
}

// Catches a family whose update starts its reader getting the scheme's stream start (or its
// lines) instead, or its update called before the stream is marked wanted.
TEST_F(UpdateStartsStandby, TheFamilysUpdateStartsTheReader) {
  cam->flagquit = 1;
  kavtest::LogCapture log;
  EXPECT_EQ(cam->StandbySingleFrame(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->updates, 1);
  EXPECT_EQ(cam->flagquit_at_update, 0);
  EXPECT_EQ(model->writes(), (Writes{Sensor(0x81, 0x3000, 1), Sensor(0x81, 0x3000, 0)}));
  EXPECT_EQ(BeginLines(log), (std::vector<std::string>{"FALSE SINGLE FRAME MOD|SENSOR SLEEP",
                                                       "FALSE SINGLE FRAME MOD|SENSOR AWAKE"}));
}

// Catches the wake-first order tracing the wake after the restart, a restart that keeps the
// frame exposed across it, and the exposure start taking another single frame than the
// row's.
TEST_F(WakeLogFirstStandby, WakeTracedBeforeTheRestartAndTheNextFrameDropped) {
  cam->specialdropbychip = cam->isusbtrafficupdate = 0;
  kavtest::LogCapture log;
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(model->writes(), (Writes{Sensor(0x81, 0x3000, 1), Sensor(0x81, 0x3000, 0)}));
  EXPECT_EQ(BeginLines(log), (std::vector<std::string>{"START", "Signle Frame Capture Begin",
                                                       "FALSE SINGLE FRAME MOD|SENSOR SLEEP",
                                                       "FALSE SINGLE FRAME MOD|SENSOR AWAKE", "END"}));
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(cam->isusbtrafficupdate, 1);
}

// Catches a stream whose request failed answered as a started exposure (the read would wait
// for frames that never come), or the sensor pulsed for it.
TEST_F(WakeLogFirstStandby, AFailedStreamRequestFailsTheStart) {
  cam->flagquit = 1;
  model->answer({0x40, 0xD0, 0, 0}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  model->clear_journal();
  const uint32_t answer = cam->BeginSingleExposure(handle);
  EXPECT_NE(answer, KAVRIN_READ_DIRECTLY);
  EXPECT_NE(answer, KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_TRUE(model->writes().empty());
  // The stream stays stopped, so the next start asks for it again (and this time gets it).
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(cam->flagquit, 0);
  int stream_requests = 0;
  for (const sim::Usb3Request &r : model->journal()) stream_requests += r.setup.request == 0xD0;
  EXPECT_EQ(stream_requests, 2);
}

// The controls' answers from a row: a colour model among other type codes, gain and offset
// taken by the delta or by the exposure.
constexpr kavcontrols::Range kTestRanges[] = {
    {CONTROL_GAIN, 0, 100, 1}, {CONTROL_OFFSET, 2, 50, 1}, {CONTROL_EXPOSURE, 1, 1000, 1}};
constexpr uint32_t kTestColourTypes[] = {7};
constexpr kavcontrols::Only kTestColour[] = {{{CONTROL_WBR, CAM_IS_COLOR, CAM_COLOR}, kTestColourTypes}};
constexpr kavscheme::Controls kDeltaControls{.ranges = kTestRanges,
                                             .no_range_log = "no range for %d",
                                             .live_gain_max = 60,
                                             .offer = {.every = {CONTROL_GAIN, CONTROL_OFFSET}, .only = kTestColour},
                                             .apply = kavscheme::Apply::Delta};
constexpr kavscheme::Controls kExposureControls{.ranges = kTestRanges, .apply = kavscheme::Apply::Exposure};
constexpr kavscheme::Row kDeltaRow{.log = {"SCHEME.CPP", "scheme.cpp", "LEAF.CPP"}, .controls = &kDeltaControls};
constexpr kavscheme::Row kExposureRow{.log = {"SCHEME.CPP", "scheme.cpp"}, .controls = &kExposureControls};

// A camera of a controls row; its delta and exposure set-up count their calls.
template <const kavscheme::Row &R>
class ControlsCamera : public KAVGRIVCOOLBASE {
 public:
  ControlsCamera() : KAVGRIVCOOLBASE(R) {}
  void UpdateParameters(void *) override { ++updates; }
  uint32_t SetChipExposeTime(void *, double) override {
    ++exposures;
    return 77;
  }
  int updates = 0, exposures = 0;
};
using DeltaControls = kavtest::Usb3CameraTest<ControlsCamera<kDeltaRow>>;
using ExposureControls = kavtest::Usb3CameraTest<ControlsCamera<kExposureRow>>;

// Catches a colour control or CAM_COLOR offered by a model of another type code, a missing
// control answered as offered or not logged with the camera class's token.
TEST_F(DeltaControls, OfferedAndColourControlsByTypeCode) {
  cam->debayerformat = 3;
  struct Case {
    uint32_t type;
    CONTROL_ID id;
    uint32_t answer;
    bool logged;
  } const cases[] = {
      {7, CONTROL_GAIN, KAVRIN_SUCCESS, false}, {7, CONTROL_WBR, KAVRIN_SUCCESS, false},
      {7, CAM_COLOR, 3, false},                 {7, CONTROL_WBB, KAVRIN_ERROR, true},
      {8, CONTROL_GAIN, KAVRIN_SUCCESS, false}, {8, CONTROL_WBR, KAVRIN_ERROR, false},
      {8, CAM_IS_COLOR, KAVRIN_ERROR, false},   {8, CAM_COLOR, KAVRIN_ERROR, false},
  };
  for (const Case &c : cases) {
    cam->camtype = c.type;
    kavtest::LogCapture log;
    EXPECT_EQ(cam->IsChipHasFunction(c.id), c.answer) << c.type << " " << c.id;
    EXPECT_EQ(log.contains("KAVRIN|LEAF.CPP|IsChipHasFunction|IsChipHasFunction"), c.logged) << c.type << " " << c.id;
  }
}

// Catches the live gain cap applied in single-frame mode (or not in live mode), and a control
// without a range answered or left untraced.
TEST_F(DeltaControls, RangesWithTheLiveGainCap) {
  double min = -1, max = -1, step = -1;
  cam->streammode = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 100);
  cam->streammode = 1;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 60);
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_OFFSET, &min, &max, &step), 0u);
  EXPECT_EQ(max, 50);
  kavtest::LogCapture log;
  min = max = step = -1;
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_WBR, &min, &max, &step), KAVRIN_ERROR);
  EXPECT_EQ(max, -1);
  EXPECT_TRUE(log.contains("KAVRIN|SCHEME.CPP|GetControlMinMaxStepValue|no range for " +
                           std::to_string(static_cast<int>(CONTROL_WBR))));
}

// Catches a gain or offset stored beyond its announced range (a huge or negative value, NaN)
// or narrowed before the clamp, and a setter that does not run the delta.
TEST_F(DeltaControls, GainAndOffsetClampToTheirRangesAndRunTheDelta) {
  struct Case {
    double value, gain, offset;
  } const cases[] = {{7.5, 7.5, 7.5}, {-3, 0, 2}, {70000, 100, 50}, {4294967296.0 + 5, 100, 50},
                     {std::nan(""), 0, 2}};
  int updates = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(cam->SetChipGain(handle, c.value), 0u);
    EXPECT_EQ(cam->SetChipOffset(handle, c.value), 0u);
    EXPECT_EQ(cam->camgain, c.gain) << c.value;
    EXPECT_EQ(cam->camoffset, c.offset) << c.value;
    EXPECT_EQ(cam->updates, updates += 2);
  }
  EXPECT_EQ(cam->exposures, 0);
}

// Catches the exposure-taking row clamping, not flagging the change, or not answering what
// the exposure set-up answers.
TEST_F(ExposureControls, GainAndOffsetStoredAndTheExposureSetUpAgain) {
  cam->isgainupdate = cam->isoffsetupdate = 0;
  kavtest::LogCapture log;
  EXPECT_EQ(cam->SetChipGain(handle, 500), 77u);
  EXPECT_EQ(cam->SetChipOffset(handle, -4), 77u);
  EXPECT_EQ(cam->camgain, 500);
  EXPECT_EQ(cam->camoffset, -4);
  EXPECT_EQ(cam->isgainupdate, 1);
  EXPECT_EQ(cam->isoffsetupdate, 1);
  EXPECT_EQ(cam->exposures, 2);
  EXPECT_EQ(cam->updates, 0);
  EXPECT_TRUE(log.contains("KAVRIN|SCHEME.CPP|SetChipGain|SetChipGain 500.000000"));
  EXPECT_TRUE(log.contains("KAVRIN|SCHEME.CPP|SetChipOffset|SetChipOffset -4.000000"));
}

// The DDR queries answered with a row's own lines.
constexpr kavscheme::DdrQueryLogs kQueryLogs{"camddr=%d", "%f"};
constexpr kavscheme::Row kQueryLogsRow{.log = {"SCHEME.CPP", "scheme.cpp"}, .ddr_query_logs = &kQueryLogs};
using QueryLogs = SchemeTest<kQueryLogsRow>;

// Catches the fill count read (or answered) outside live mode, a count taken from the wrong
// bytes, and the lines not the row's.
TEST_F(QueryLogs, FillCountInLiveModeOnly) {
  model->set_fpga_read(4, {0x01, 0x02, 0x03});
  cam->camddr = 1;
  kavtest::LogCapture log;
  EXPECT_EQ(cam->GetDDR(handle), 1u);
  EXPECT_TRUE(log.contains("KAVRIN|SCHEME.CPP|GetDDR|camddr=1"));
  cam->streammode = 0;
  model->clear_journal();
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_TRUE(log.contains("KAVRIN|SCHEME.CPP|GetDDRBufferValue|0.000000"));
  cam->streammode = 1;
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0x010203);
  EXPECT_TRUE(log.contains("KAVRIN|SCHEME.CPP|GetDDRBufferValue|66051.000000"));
}

// Catches a row's red or blue request ignored (or a default row's changed), the byte not
// truncated to the value's low byte, and the trace of the colours the row leaves untraced.
TEST_F(Requests, VendorRequestsOfTheDefaultRow) {
  kavtest::LogCapture log;
  model->clear_journal();
  ASSERT_EQ(cam->SetChipWBRed(handle, 300.7), 0u);
  ASSERT_EQ(cam->SetChipWBGreen(handle, 4), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 5), 0u);
  EXPECT_EQ(Transfers(model->journal()),
            (std::vector<std::pair<int, int>>{{0xF7, 300 & 0xFF}, {0xF5, 4}, {0xF8, 4}, {0xF6, 5}}));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|SetChipWBRed|SetChipWBRed 300.700000"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|SetChipWBBlue|SetChipWBBlue 5.000000"));
}

TEST_F(OwnRequests, VendorRequestsOfARowWithItsOwn) {
  kavtest::LogCapture log;
  model->clear_journal();
  ASSERT_EQ(cam->SetChipWBRed(handle, 3), 0u);
  ASSERT_EQ(cam->SetChipWBGreen(handle, 4), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 5), 0u);
  EXPECT_EQ(Transfers(model->journal()),
            (std::vector<std::pair<int, int>>{{0xF6, 3}, {0xF5, 4}, {0xF8, 4}, {0xF7, 5}}));
  EXPECT_FALSE(log.contains("SetChipWBRed 3.000000"));
  EXPECT_FALSE(log.contains("SetChipWBBlue 5.000000"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|SetChipWBGreen|SetChipWBGreen 4.000000"));
}

}  // namespace
