// The defaults of the camera interface that talk to the device, on the simulated bus: the
// register set-up and the parameter re-send with their start-up requests, the firmware
// version of the three controller kinds, the raw vendor requests, the DDR switch, and the
// exposure and live starts and stops with the asynchronous reader.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/kavslotrelease.h"
#include "sim/pcie/fpga_card_model.h"
#include "sim/pcie/fpga_sim.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {

using kavtest::Bytes;
using kavtest::LogCapture;
using sim::Answer;

// What happened, in order: the camera's setters and the vendor requests the USB device or
// the PCIe camera received. One sequence shows how the steps interleave.
std::vector<std::string> &Events() {
  static std::vector<std::string> events;
  return events;
}

std::string Hex(unsigned v) {
  char text[16];
  snprintf(text, sizeof text, "%x", v);
  return text;
}

// A device that notes every vendor request it receives, whether scripted or not.
class RecordingModel : public sim::ScriptedModel {
 public:
  sim::Reply control(const sim::Setup &s, std::span<uint8_t> data) override {
    if ((s.request_type & 0x60) == 0x40) Events().push_back("req " + Hex(s.request));
    return ScriptedModel::control(s, data);
  }
};

// A camera class with the capabilities a test gives it, whose setters note their call and
// answer what the test scripts (0 when nothing is scripted).
struct StepCamera : KAVBASE {
  std::set<CONTROL_ID> has;
  std::map<std::string, uint32_t> answers;

  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : 1; }
  uint32_t Step(const std::string &name, double value) {
    Events().push_back(name + " " + std::to_string(static_cast<long>(value)));
    auto it = answers.find(name);
    return it == answers.end() ? 0 : it->second;
  }
  uint32_t SetChipSpeed(void *, uint32_t v) override { return Step("SetChipSpeed", v); }
  uint32_t SetChipResolution(void *, uint32_t, uint32_t, uint32_t w, uint32_t ht) override {
    return Step("SetChipResolution", double(w) * 10000 + ht);
  }
  uint32_t SetChipUSBTraffic(void *, double v) override { return Step("SetChipUSBTraffic", v); }
  uint32_t SetChipGain(void *, double v) override { return Step("SetChipGain", v); }
  uint32_t SetChipOffset(void *, double v) override { return Step("SetChipOffset", v); }
  uint32_t SetChipBitsMode(void *, uint32_t v) override { return Step("SetChipBitsMode", v); }
  uint32_t SetChipExposeTime(void *, double v) override { return Step("SetChipExposeTime", v); }
};

const std::set<CONTROL_ID> kEveryControl = {CONTROL_SPEED, CONTROL_USBTRAFFIC, CONTROL_GAIN,
                                            CONTROL_OFFSET, CONTROL_TRANSFERBIT, CONTROL_EXPOSURE};

// A StepCamera on the simulated bus in device slot 0, under the slot's vendor and product ID.
class KavbaseDefaults : public kavtest::SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    model = std::make_shared<RecordingModel>();
    step = std::make_shared<StepCamera>();
    step->usbtype = KAVCAM::LIBUSB;
    step->usbspeed = 2;
    step->camx = 640;
    step->camy = 480;
    step->camgain = 5;
    step->camtime = 1000;
    Events().clear();
  }
  void TearDown() override {
    ResetDeviceSlot(0);
    SimCameraTest::TearDown();
  }

  void OpenInSlot() {
    Open();
    PutInSlot();
    Slot().vade = step;
    Slot().vid = kavtest::kKnownVid;
    Slot().usbtype = KAVCAM::LIBUSB;
    Events().clear();
  }

  // A PCIe camera in slot 0: its handle object on the channel pair 1/2 of a simulated card
  // with firmware version 24.5.17.3. The USB link's vendor requests go to the handle.
  void PcieInSlot() {
    constexpr int kCard = 7;
    fpgasim::reset();
    fpgasim::set_cards({{kCard, 5, "fibre", 0x10EE, 0x7024}});
    pcie_camera = std::make_shared<fpgasim::CameraModel>();
    pcie_camera->set_vendor_handler([](const fpgasim::VendorCommand &c) {
      std::string e = "pcie " + Hex(c.request);
      for (uint8_t b : c.data) e += " " + Hex(b);
      Events().push_back(e);
      return fpgasim::Bytes{};
    });
    fpgasim::attach_camera(kCard, 1, pcie_camera);
    ASSERT_NE(card.Open(kCard), nullptr);
    const uint32_t version[4] = {24, 5, 17, 3};
    std::copy(version, version + 4, card.card_ver);
    pcie.card = &card;
    pcie.data_ch = 1;
    pcie.ctrl_ch = 2;

    step->usbtype = KAVCAM::PCIE;
    CyDev &slot = cydev[0];
    slot.vade = step;
    slot.handle = &pcie;
    slot.usbtype = KAVCAM::PCIE;
    slot.vid = 0x6618;
    slot.pid = 0xC414;
    Events().clear();
  }

  std::shared_ptr<StepCamera> step;
  KAVPCIEDEVICE card;
  KAVPCIEHANDLE pcie;
  std::shared_ptr<fpgasim::CameraModel> pcie_camera;
};

const std::vector<std::string> kStartRequests = {"req f5", "req f6", "req f7", "req f8"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Catches a set-up that skips, reorders or repeats a step, goes on after a failing one,
// sends the start-up requests before the registers are set or after a failure, or lets a
// failing start-up request end it.
TEST_F(KavbaseDefaults, InitChipRegsSetsTheRegistersInOrderThenSendsTheStartRequests) {
  const std::vector<std::string> every = {"SetChipSpeed 2",   "SetChipResolution 6400480", "SetChipUSBTraffic 30",
                                          "SetChipGain 5",    "SetChipOffset 130",         "SetChipBitsMode 16",
                                          "SetChipExposeTime 1000"};
  std::vector<std::string> live = every;
  live[5] = "SetChipBitsMode 8";
  const struct {
    const char *what;
    uint8_t streammode;
    std::set<CONTROL_ID> has;
    std::map<std::string, uint32_t> answers;
    int stalled_request;  // 0: none
    std::vector<std::string> events;
    uint32_t result;
  } rows[] = {
      {"single frame", 0, kEveryControl, {}, 0, Join(every, kStartRequests), 0},
      // A class without its own set-up starts live streams at 8 bits.
      {"live", 1, kEveryControl, {}, 0, Join(live, kStartRequests), 0},
      {"no controls: only the region", 0, {}, {}, 0, Join({"SetChipResolution 6400480"}, kStartRequests), 0},
      {"failing region", 0, kEveryControl, {{"SetChipResolution", 9}}, 0,
       {"SetChipSpeed 2", "SetChipResolution 6400480"}, 9},
      {"failing exposure", 0, kEveryControl, {{"SetChipExposeTime", 4}}, 0, every, 4},
      {"stalled start request", 0, kEveryControl, {}, 0xF6, Join(every, kStartRequests), 0},
  };
  OpenInSlot();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    sim::bus().clear_log();
    Events().clear();
    step->streammode = row.streammode;
    step->has = row.has;
    step->answers = row.answers;
    if (row.stalled_request) model->answer({0x40, row.stalled_request, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE));
    EXPECT_EQ(step->InitChipRegs(handle), row.result);
    EXPECT_EQ(Events(), row.events);
    // Each start-up request: host to device, value 0, index 0, the one byte 0x40.
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), row.result == 0 ? 4u : 0u);
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].setup, (sim::Setup{0x40, static_cast<uint8_t>(0xF5 + i), 0, 0, 1}));
      EXPECT_EQ(sent[i].data, Bytes({0x40}));
    }
  }
}

// The PCIe camera sends the same start-up requests as vendor commands, then resets its
// card DDR (the frame-memory register 10 written 1, then 0, after the last command); a
// failing step ends the set-up before either.
TEST_F(KavbaseDefaults, InitChipRegsOfAPcieCameraResetsTheCardDDRLast) {
  using Writes = std::vector<std::pair<int, int>>;
  PcieInSlot();
  step->has = {CONTROL_GAIN};
  step->answers = {{"SetChipGain", 3}};
  EXPECT_EQ(step->InitChipRegs(&pcie), 3u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"SetChipResolution 6400480", "SetChipGain 5"}));
  EXPECT_EQ(pcie_camera->reg1_writes(), Writes{});

  Events().clear();
  step->answers.clear();
  EXPECT_EQ(step->InitChipRegs(&pcie), 0u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"SetChipResolution 6400480", "SetChipGain 5", "pcie f5 40",
                                                "pcie f6 40", "pcie f7 40", "pcie f8 40"}));
  const Writes writes = pcie_camera->reg1_writes();
  Writes frame_memory;
  for (const auto &w : writes)
    if (w.first == 10) frame_memory.push_back(w);
  EXPECT_EQ(frame_memory, (Writes{{10, 1}, {10, 0}}));
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.back(), (std::pair<int, int>{10, 0}));
  EXPECT_EQ(writes[writes.size() - 2], (std::pair<int, int>{10, 1}));
}

// Catches a re-send in the set-up's order, one that goes on after a failing step, or one
// that sends requests of its own.
TEST_F(KavbaseDefaults, ReSetParams2camResendsTheParametersAndNothingElse) {
  const std::vector<std::string> every = {"SetChipUSBTraffic 30", "SetChipSpeed 2", "SetChipGain 5",
                                          "SetChipOffset 130", "SetChipExposeTime 1000"};
  const struct {
    const char *what;
    std::set<CONTROL_ID> has;
    std::map<std::string, uint32_t> answers;
    std::vector<std::string> events;
    uint32_t result;
  } rows[] = {
      {"every control", kEveryControl, {}, every, 0},
      {"failing offset", kEveryControl, {{"SetChipOffset", 6}},
       {"SetChipUSBTraffic 30", "SetChipSpeed 2", "SetChipGain 5", "SetChipOffset 130"}, 6},
      // Without an exposure control the availability answer is the result.
      {"no exposure control", {CONTROL_SPEED}, {}, {"SetChipSpeed 2"}, 1},
  };
  OpenInSlot();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Events().clear();
    step->has = row.has;
    step->answers = row.answers;
    EXPECT_EQ(step->ReSetParams2cam(handle), row.result);
    EXPECT_EQ(Events(), row.events);
  }
  EXPECT_TRUE(Requests().empty());
}

// Catches a version left in the controller's own layout, a fold that is skipped when the
// transfer fails, a request sent to the cameras that have none, and a PCIe camera that asks
// its device instead of its card.
TEST_F(KavbaseDefaults, GetFWVersionGivesYearMonthInByteZeroAndDayInByteOne) {
  const std::vector<uint8_t> caller = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  const struct {
    const char *what;
    uint8_t fx3;
    uint16_t vid, pid;                 // of the slot
    std::vector<uint8_t> answer;       // empty: the request stalls
    bool asked;
    std::vector<uint8_t> version;      // what the caller has afterwards
    uint32_t result;
    std::vector<std::string> lines;
  } rows[] = {
      {"FX2", 0, 0x1618, 0xC184, {0x85, 17, 0, 0, 0, 0, 0, 0, 0, 0}, true, {0x85, 17, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
       {"KAVRIN|KAVBASE|GetFWVersion|FX2: Year Month Day 8 5 17"}},
      // (24 x 16 + 5) mod 256 = 133.
      {"FX3", 1, 0x1618, 0xC184, {24, 5, 17, 0, 3, 4, 0, 0, 0, 0}, true, {133, 17, 17, 0, 3, 4, 0, 0, 0, 0}, 0,
       {"KAVRIN|KAVBASE|GetFWVersion|FX3: Year Month Day 24 5 17",
        "KAVRIN|KAVBASE|GetFWVersion|FX3-compiler-version: [1.3.4]"}},
      // A failed request leaves zeros, not the caller's old bytes passed off as a version.
      {"FX3, failed transfer", 1, 0x1618, 0xC184, {}, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       KAVRIN_ERROR, {"KAVRIN|KAVBASE|GetFWVersion|FX3: Year Month Day 0 0 0"}},
      {"product without request", 0, 0x1618, 0x296D, {}, false, caller, 0,
       {"KAVRIN|KAVBASE|GetFWVersion|FX2: Year Month Day 0 1 2"}},
      {"vendor without request, FX3", 1, 0x16C0, 0xC184, {}, false,
       {0x12, 0x03, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}, 0,
       {"KAVRIN|KAVBASE|GetFWVersion|FX3-compiler-version: [1.5.6]"}},
  };
  OpenInSlot();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    sim::bus().clear_log();
    step->isFX3 = row.fx3;
    Slot().vid = row.vid;
    Slot().pid = row.pid;
    if (row.asked) {
      model->answer({0xC0, 0xC2, -1, -1}, row.answer.empty() ? Answer::fail(LIBUSB_ERROR_PIPE) : Answer::bytes(row.answer));
    }
    std::vector<uint8_t> version = caller;
    LogCapture log;
    EXPECT_EQ(step->GetFWVersion(handle, version.data()), row.result);
    EXPECT_EQ(version, row.version);
    for (const std::string &line : row.lines) EXPECT_TRUE(log.contains(line)) << line;
    const auto sent = Requests(0xC2);
    ASSERT_EQ(sent.size(), row.asked ? 1u : 0u);
    if (row.asked) {
      EXPECT_EQ(sent[0].setup, (sim::Setup{0xC0, 0xC2, 0, 0, 10}));
    }
  }
}

TEST_F(KavbaseDefaults, GetFWVersionOfAPcieCameraIsItsCardsVersion) {
  PcieInSlot();
  std::vector<uint8_t> version = {0, 0, 0, 0xAA};
  LogCapture log;
  EXPECT_EQ(step->GetFWVersion(&pcie, version.data()), 0u);
  EXPECT_EQ(version, Bytes({133, 17, 3, 0xAA}));
  // The three bytes, then the card's own year and month.
  EXPECT_TRUE(log.contains("KAVRIN | KAVBASE | GetFWVersion | PCIE 133 17 3 24 5"));
  EXPECT_TRUE(Events().empty()) << "no vendor command";

  // A handle without its card has no version to give.
  pcie.card = nullptr;
  version = {0xAA, 0xAA, 0xAA};
  EXPECT_EQ(step->GetFWVersion(&pcie, version.data()), KAVRIN_ERROR);
  EXPECT_EQ(version, Bytes({0xAA, 0xAA, 0xAA}));
}

// Catches a length that is not cut to 16 bits, value and index swapped, or a missing pause.
TEST_F(KavbaseDefaults, RawVendorRequestsPassTheirFieldsAndPause) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  OpenInSlot();
  uint8_t out[4] = {0x11, 0x22, 0x33, 0x44};
  LogCapture log;
  EXPECT_EQ(step->VendRequestWrite(handle, 0xA7, 0x1234, 0x5678, 0x10003, out), 0u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|VendRequestWrite|req a7 index 5678 value 1234 length 65539"));
  EXPECT_EQ(clock->slept_us(), 2000u);

  model->answer({0xC0, 0xA8, -1, -1}, Answer::bytes({9, 8, 7}));
  uint8_t in[4] = {};
  EXPECT_EQ(step->VendRequestRead(handle, 0xA8, 0x0102, 0x0304, 3, in), 0u);
  EXPECT_EQ(clock->slept_us(), 4000u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 4), Bytes({9, 8, 7, 0}));

  model->answer({0xC0, 0xA9, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(step->VendRequestRead(handle, 0xA9, 0, 0, 3, in), KAVRIN_ERROR);

  const auto sent = Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xA7, 0x1234, 0x5678, 3}));
  EXPECT_EQ(sent[0].data, Bytes({0x11, 0x22, 0x33}));
  EXPECT_EQ(sent[1].setup, (sim::Setup{0xC0, 0xA8, 0x0102, 0x0304, 3}));
  EXPECT_EQ(sent[2].setup, (sim::Setup{0xC0, 0xA9, 0, 0, 3}));
}

// FPGA register 30 switches the DDR buffer: any value but 0 switches it on.
TEST_F(KavbaseDefaults, SetDDRWritesTheSwitchToFpgaRegister30) {
  OpenInSlot();
  const struct {
    double on;
    uint16_t camddr;
  } rows[] = {{2.0, 1}, {0.0, 0}, {-0.5, 1}};
  for (const auto &row : rows) {
    sim::bus().clear_log();
    EXPECT_EQ(step->SetDDR(handle, row.on), 0u) << row.on;
    EXPECT_EQ(step->camddr, row.camddr) << row.on;
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), 1u) << row.on;
    EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xB9, row.camddr, 30, 1})) << row.on;
    EXPECT_EQ(sent[0].data, Bytes({1})) << row.on;
  }
}

// ---------------------------------------------------------------------------
// Exposure and live streaming: request 0xD0 and the asynchronous reader
// ---------------------------------------------------------------------------

class KavbaseStream : public kavtest::LiveReaderTest {
 protected:
  void SetUp() override {
    LiveReaderTest::SetUp();
    sim::bus().set_log_limit(16);
  }
  static std::vector<sim::LogEntry> Requests(const kavtest::LiveCamera &c, int request) {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(c.id))
      if (e.op == sim::Op::Control && e.setup.request == request) out.push_back(e);
    return out;
  }
  // The stream-start request: host to device, value 0, index 0, the one byte 1.
  static void ExpectStreamStart(const kavtest::LiveCamera &c) {
    const auto sent = Requests(c, 0xD0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xD0, 0, 0, 1}));
    EXPECT_EQ(sent[0].data, Bytes({1}));
  }
  // A stopped stream: the reader is idle, the flags say so, and the stop asked the camera
  // for its firmware version once.
  static void ExpectStopped(const kavtest::LiveCamera &c) {
    ExpectIdle(c);
    EXPECT_EQ(c.cam->flagquit, 1);
    EXPECT_EQ(c.cam->liverunning, 0);
    const auto asked = Requests(c, 0xC2);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].setup, (sim::Setup{0xC0, 0xC2, 0, 0, 10}));
  }
};

// Catches a single exposure that restarts a running stream (or fails to start a stopped
// one), a successful request answered as 0 instead of "read directly", a failed request that
// leaves no reader, and a stop that leaves the reader or the flags behind.
TEST_F(KavbaseStream, SingleExposureStartsTheStreamOnlyWhenNoneRunsAndCancelStopsIt) {
  enum class Stop { Cancel, CancelAndReadout, StopLive };
  const struct {
    const char *what;
    uint8_t flagquit;
    bool stall;
    uint32_t result;
    bool started;
    Stop stop;
  } rows[] = {
      {"stream runs: read directly", 0, false, KAVRIN_READ_DIRECTLY, false, Stop::Cancel},
      {"stopped, request taken", 1, false, KAVRIN_READ_DIRECTLY, true, Stop::Cancel},
      {"stopped, request stalls", 1, true, KAVRIN_ERROR, true, Stop::CancelAndReadout},
      {"stopped, stopped by the live stop", 1, false, KAVRIN_READ_DIRECTLY, true, Stop::StopLive},
  };
  uint32_t index = 1;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    kavtest::LiveCamera &c = AddCamera(index++);
    ASSERT_EQ(Init(c), 0u);
    KAVBASE &cam = *c.cam;
    cam.flagquit = row.flagquit;
    if (row.stall) c.model->answer({0x40, 0xD0, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE));
    const uint8_t stale[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    c.slot().imagequeue.Put(stale, sizeof stale);

    EXPECT_EQ(cam.BeginSingleExposure(c.handle), row.result);
    EXPECT_EQ(c.slot().imagequeue.GetDataLen(), 0u) << "frames of before the exposure are dropped";
    EXPECT_EQ(c.slot().Live, row.started ? 1 : 0);
    EXPECT_EQ(cam.liverunning, row.started ? 1 : 0);
    EXPECT_EQ(cam.flagquit, 0);
    if (row.started) {
      ExpectStreamStart(c);
    } else {
      EXPECT_TRUE(Requests(c, 0xD0).empty());
    }

    sim::bus().clear_log();
    switch (row.stop) {
      case Stop::Cancel: EXPECT_EQ(cam.CancelExposing(c.handle), 0u); break;
      case Stop::CancelAndReadout: EXPECT_EQ(cam.CancelExposingAndReadout(c.handle), 0u); break;
      case Stop::StopLive: EXPECT_EQ(cam.StopLiveExposure(c.handle), 0u); break;
    }
    ExpectStopped(c);
  }
}

// Catches a live start without request 0xD0 or without reader, a failed request that stops
// the start, and a stop or disconnect that leaves the reader running.
TEST_F(KavbaseStream, LiveStartStreamsUntilStopAndAFailedRequestStillStartsTheReader) {
  kavtest::LiveCamera &c = AddCamera(4);
  ASSERT_EQ(Init(c), 0u);
  KAVBASE &cam = *c.cam;
  EXPECT_EQ(cam.BeginLiveExposure(c.handle), 0u);
  ExpectStreamStart(c);
  EXPECT_EQ(c.slot().Live, 1);
  EXPECT_EQ(cam.liverunning, 1);
  c.model->stream(2);
  std::vector<uint8_t> frame;
  ASSERT_EQ(AwaitFrame(c, frame), static_cast<int32_t>(c.frameLen));
  sim::bus().clear_log();
  EXPECT_EQ(cam.StopLiveExposure(c.handle), 0u);
  ExpectStopped(c);

  // The camera may stream all the same: the reader runs and the answer is the request's.
  ASSERT_EQ(Init(c), 0u);
  sim::bus().clear_log();
  c.model->answer({0x40, 0xD0, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam.BeginLiveExposure(c.handle), KAVRIN_ERROR);
  ExpectStreamStart(c);
  EXPECT_EQ(c.slot().Live, 1);
  EXPECT_EQ(cam.liverunning, 1);

  // A disconnect ends the stream before the connection; the next exposure starts it anew.
  sim::bus().clear_log();
  EXPECT_EQ(cam.DisConnectCamera(c.handle), 0u);
  ExpectStopped(c);
  ResetDeviceSlot(c.index);
  c.handle = nullptr;  // closed by the disconnect
}

}  // namespace
