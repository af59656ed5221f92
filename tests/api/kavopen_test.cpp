// Open, initialise and close of a camera found on the simulated bus, through the C API.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/api_camera.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"

using kavtest::CameraScript;
using kavtest::Journal;
using kavtest::PlugCamera;
using kavtest::TestId;
using kavtest::InOrder;
using Lines = std::vector<std::string>;

namespace {

// One test camera on the bus, found by the start; `ini` is the configuration file.
class Open : public ::testing::Test {
 protected:
  // Brings the library up with one camera found but not open. The directory with the configuration
  // comes first, so the file exists before InitKAVRINResource runs, and the camera is plugged in
  // before the scan that must count exactly one. The 2 and 5 given to PlugCamera reappear in the
  // device path "B:1-P:2-D:5", which yields the slot index used by Slot() and Cam().
  void Start(const std::string &ini = "") {
    dir_ = std::make_unique<kavtest::TestDir>(ini);
    kavtest::EmptyBusWithTestCameraType();
    camera = PlugCamera(2, 5, 0x0);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 1u);
    index = kavrin_devPath2index("B:1-P:2-D:5");
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
    // Drops what start and scan left in the bus log and the journal, so the counts in a test begin
    // with its own first call.
    sim::bus().clear_log();
    Journal::Clear();
  }
  void TearDown() override {
    // Only Start sets dir_, so the bus is checked just for tests that ran it. The check comes
    // after the test body and so covers its closes as well.
    if (dir_) {
      EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
    }
  }
  // Valid only after Start has found the index; until then index is KAVRIN_NO_INDEX. Cam() has the
  // same precondition and also needs the slot to hold a camera object.
  CyDev &Slot() { return cydev[index]; }
  KAVBASE &Cam() { return *cydev[index].vade.get(); }
  // The D5 requests (low-level commands) the camera received, by command number.
  std::vector<int> D5Commands() {
    std::vector<int> out;
    // The command number travels in the index field of the request's setup, so the list keeps the
    // order in which the commands were sent.
    for (const sim::LogEntry &e : kavtest::Requests(camera.id, 0xD5)) out.push_back(e.setup.index);
    return out;
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
  std::unique_ptr<kavtest::TestDir> dir_;
  kavtest::SimCamera camera;
  uint32_t index = KAVRIN_NO_INDEX;
  // Built from the same 0x0 that Start passes to PlugCamera; the two must change together or
  // OpenKAVRIN finds no camera under this identifier.
  const std::string id = TestId(0x0);
};

}  // namespace

TEST_F(Open, OpeningTwiceGivesTheSameHandleWithOneConnect) {
  Start();
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(OpenKAVRIN(id.c_str()), handle);
  // The second open is answered from the slot: neither the camera class nor the bus sees another
  // connect.
  EXPECT_EQ(Journal::Count("ConnectCamera"), 1u);
  EXPECT_EQ(kavtest::Opens(camera.id), 1u);
  EXPECT_TRUE(sim::bus().interface_claimed(camera.id));

  CyDev &slot = Slot();
  EXPECT_EQ(slot.handle.load(), handle);
  EXPECT_EQ(slot.cam_conn_status, CAM_CONN_STATUS_TO_SDK);
  EXPECT_EQ(slot.CameraStatus, CAMERA_CONNECTED);
  EXPECT_EQ(slot.isopen, 1);
  EXPECT_EQ(slot.readState, READ_OPENED);
  EXPECT_EQ(slot.live.frameHeadTemp, 24);
  EXPECT_EQ(slot.live.RawDataLen, -1);
  EXPECT_EQ(slot.live.frameDepth, 8);
  EXPECT_EQ(slot.pcieRecvTimeout, 500);
  EXPECT_EQ(slot.imagequeuelength, 0u);
  // The public status reads 3 while the camera is open; after a close it reads 2.
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), 3u);
}

TEST_F(Open, TheControlTablesFollowTheCameraForControls0To93) {
  Start();
  ASSERT_NE(OpenKAVRIN(id.c_str()), nullptr);
  const CameraScript &script = CameraScript::Get();
  auto listed = [](const std::vector<CONTROL_ID> &list, int c) {
    return std::find(list.begin(), list.end(), static_cast<CONTROL_ID>(c)) != list.end();
  };
  // For an offered control the expected range is derived from its number: control 5 gives min 5,
  // max 50 and step 0.5. One that is not offered gets zeros throughout, so nothing of an earlier
  // range may remain.
  for (int c = 0; c < CONTROL_MAX_ID; ++c) {
    SCOPED_TRACE(c);
    // Every answer but -1 counts as offered, the odd answer 1 included.
    bool offered = listed(script.has, c) || listed(script.odd, c);
    const ControlRange &range = Slot().controlRange[c];
    EXPECT_EQ(Slot().available[c], offered ? 1 : 0);
    // The back pointer to the slot's identifier is set for controls that are not offered, too.
    EXPECT_EQ(range.camid, &Slot().id);
    EXPECT_EQ(range.min, offered ? c : 0.0);
    EXPECT_EQ(range.max, offered ? c * 10.0 : 0.0);
    EXPECT_EQ(range.step, offered ? 0.5 : 0.0);
  }
  EXPECT_EQ(Cam().IsColor, 1);  // from CAM_IS_COLOR
}

TEST_F(Open, AMonochromeCameraIsMarkedSoAtOpen) {
  Start();
  // The script changes after the scan and before the open, and the slot still follows it. The
  // colour answer is therefore taken at the open, not remembered from the scan.
  std::erase(CameraScript::Get().has, CAM_IS_COLOR);
  ASSERT_NE(OpenKAVRIN(id.c_str()), nullptr);
  EXPECT_EQ(Slot().available[CAM_IS_COLOR], 0);
  EXPECT_EQ(Cam().IsColor, 0);
}

TEST_F(Open, OnlyAClosedCameraWithThatIdentifierIsOpened) {
  Start();
  kavtest::LogCapture log;
  // An unknown, an empty and a null identifier all end in a null handle, without reaching a
  // connect; the count of ConnectCamera at the end of the test relies on that.
  EXPECT_EQ(OpenKAVRIN("KAVTEST-unknown"), nullptr);
  EXPECT_EQ(OpenKAVRIN(""), nullptr);
  EXPECT_EQ(OpenKAVRIN(nullptr), nullptr);
  // A departed camera's marker.
  Slot().cam_conn_status = CAM_CONN_STATUS_TO_NOTHING;
  EXPECT_EQ(OpenKAVRIN(id.c_str()), nullptr);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|OpenKAVRIN| Skip Open Camera is Not CAM_CONN_STATUS_TO_PC  indexCamId=" + id +
                           "  status=[1]"));
  // A connect that fails leaves the camera closed.
  Slot().cam_conn_status = CAM_CONN_STATUS_TO_PC;
  // From here the slot is closed and openable again, so the refusal can only come from the bus.
  // The failure must leave no handle and no open state behind, or a later open would take the
  // camera for connected.
  sim::bus().fail_open(camera.id, LIBUSB_ERROR_ACCESS, 1);
  EXPECT_EQ(OpenKAVRIN(id.c_str()), nullptr);
  EXPECT_EQ(Slot().cam_conn_status, CAM_CONN_STATUS_TO_PC);
  EXPECT_EQ(Slot().handle.load(), nullptr);
  // The one entry belongs to the connect that failed on the bus. The four opens refused before it
  // added none.
  EXPECT_EQ(Journal::Count("ConnectCamera"), 1u);
  EXPECT_EQ(Journal::Count("SetDDR 0"), 0u);  // no settings for a camera that did not open
}

// The [user_config] switches reach the camera's setters right after each open.
TEST_F(Open, TheUserConfigurationIsAppliedAtOpen) {
  Start(
      "[user_config]\n"
      "turn_off_ddr_after_conn = 1\n"
      "live_mode_auto_exp = 1\n"
      "select_ccd_low_speed = 1\n"
      "turn_on_img_flip_after_conn = 3\n");
  kavtest::LogCapture log;
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(InOrder(Journal::Entries(), {"ConnectCamera", "SetDDR 0", "SetChipSpeed 0"}));
  // The flip setting's value is stored as it is: 3 in the file becomes imgprocmode 3. The DDR and
  // speed switches work the other way round, as their value 1 makes the setters receive 0.
  EXPECT_EQ(Cam().imgprocmode, 3);
  EXPECT_EQ(Cam().autoexposureon, 1);  // mode 9
  EXPECT_TRUE(InOrder(log.lines(), {"KAVRIN|KAVRIN|doUserConfig| Warning should do settings in GUI  1",
                                    "KAVRIN|KAVRIN|doUserConfig| Warning setting DDR = 0 ",
                                    "KAVRIN|KAVRIN|doUserConfig| live_mode_auto_exp enabled 9 ",
                                    "KAVRIN|KAVRIN|doUserConfig| Warning setting CCD Speed = 0 ",
                                    "KAVRIN|KAVRIN|doUserConfig| Warning setting turn_on_img_flip_after_conn 3"}));
  // Again at the next open.
  ASSERT_EQ(CloseKAVRIN(handle), 0u);
  // Cleared so that the 3 found after the next open proves the setting was applied again and is
  // not left over from the first one.
  Cam().imgprocmode = 0;
  ASSERT_NE(OpenKAVRIN(id.c_str()), nullptr);
  // The journal has not been cleared since Start, so this counts one call for each of the two
  // opens.
  EXPECT_EQ(Journal::Count("SetDDR 0"), 2u);
  EXPECT_EQ(Cam().imgprocmode, 3);
}

TEST_F(Open, WithoutUserConfigurationNothingIsSetAtOpen) {
  // A flip value of -2 counts as no setting: imgprocmode stays 0 and the connect is the only call
  // the camera sees.
  Start("[user_config]\nturn_on_img_flip_after_conn = -2\n");
  ASSERT_NE(OpenKAVRIN(id.c_str()), nullptr);
  EXPECT_EQ(Journal::Entries(), Lines{"ConnectCamera"});
  EXPECT_EQ(Cam().imgprocmode, 0);
  EXPECT_EQ(Cam().autoexposureon, 0);
}

TEST_F(Open, InitKAVRINRunsTheCameraSetUpInOrderAndStartsItsThreads) {
  Start();
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  // Removes the connect's entry, because the comparison below is for the exact list and not just
  // for the order.
  Journal::Clear();
  EXPECT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(Journal::Entries(), (Lines{"InitCameraConstructParam", "InitRawRoiArray " + std::to_string(index),
                                       "InitChipRegs", "displayImageDataInfo", "GetSensorWorkingStatus",
                                       "FeedWatchDog"}));
  EXPECT_EQ(Cam().sensorstatusthreadon, 1);
  EXPECT_EQ(Cam().watchdogthreadon, 1);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

TEST_F(Open, AFailingRegisterSetUpIsOnlyLogged) {
  Start("[user_config]\ndisable_auto_cooler = 1\nremove_rbi_setting = 1\n");
  // InitChipRegs now answers an error, yet InitKAVRIN must still answer 0 and go on to the steps
  // after it.
  CameraScript::Get().init_chip_regs = KAVRIN_ERROR;
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  kavtest::LogCapture log;
  EXPECT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|InitKAVRIN|Camera Class: InitChipRegs Error"));
  // The configuration's cooler and RBI steps follow.
  EXPECT_TRUE(InOrder(Journal::Entries(), {"FeedWatchDog", "SetChipCoolPWM 0"}));
  // The bus log reaches back to the end of Start, so open and set-up together sent this single
  // low-level command.
  EXPECT_EQ(D5Commands(), std::vector<int>{54});
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

TEST_F(Open, InitKAVRINRefusesAnUnknownHandleAndALostCamera) {
  Start();
  EXPECT_EQ(InitKAVRIN(kavtest::FakeHandle(0x5A5A0)), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  // Only the status field changes; the handle stays in its slot. The refusal below thus comes from
  // the lost state and not from a failed lookup, and it must come before any camera call.
  Slot().CameraStatus = CAMERA_LOSE;
  Journal::Clear();
  EXPECT_EQ(InitKAVRIN(handle), KAVRIN_ERROR);
  EXPECT_TRUE(Journal::Entries().empty());
  Slot().CameraStatus = CAMERA_CONNECTED;
}

TEST_F(Open, SetKAVRINStreamModeStopsOrCancelsFirstAndRefusesOtherModes) {
  Start();
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  struct Case {
    uint8_t mode;
    uint32_t result;
    Lines calls;
    uint8_t streammode;
  };
  // The order of the cases matters. Live mode leaves streammode at 1, single mode brings it back
  // to 0, and the refused mode 2 must then leave that 0 alone without calling the camera.
  const Case cases[] = {{LIVE_MODE, 0, {"CancelExposingAndReadout"}, 1},
                        {SINGLE_MODE, 0, {"StopLiveExposure"}, 0},
                        {2, KAVRIN_ERROR, {}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Journal::Clear();
    EXPECT_EQ(SetKAVRINStreamMode(handle, c.mode), c.result);
    EXPECT_EQ(Journal::Entries(), c.calls);
    EXPECT_EQ(Cam().streammode, c.streammode);
  }
  ASSERT_EQ(CloseKAVRIN(handle), 0u);
  // The mode itself is valid here; the call fails because the close took the handle out of the
  // slot.
  EXPECT_EQ(SetKAVRINStreamMode(handle, LIVE_MODE), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
}

// The close ends the camera threads by leaving state 3 before it joins them, switches the
// watchdog off while the connection is still there, and only then disconnects.
TEST_F(Open, CloseKAVRINStopsJoinsSwitchesTheWatchdogOffAndDisconnectsInThisOrder) {
  Start();
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  Journal::Clear();
  sim::bus().clear_log();
  EXPECT_EQ(CloseKAVRIN(handle), 0u);

  // Read after the close has returned, when both threads must have made their last entry. The
  // state in those entries is 2, the closed state, which shows that the slot left state 3 before
  // the threads ended.
  Lines calls = Journal::Entries();
  // The two threads end in either order.
  EXPECT_TRUE(InOrder(calls, {"StopLiveExposure", "CancelExposingAndReadout", "status thread ended in state 2",
                              "DisConnectCamera"}));
  EXPECT_TRUE(InOrder(calls, {"CancelExposingAndReadout", "watchdog thread ended in state 2", "DisConnectCamera"}));
  EXPECT_EQ(D5Commands(), std::vector<int>{4});
  // The watchdog command went out over the connection before it was closed.
  std::vector<sim::LogEntry> log = sim::bus().log(camera.id);
  // Finds the first D5 request and the first close in the log. Had no D5 request been sent, d5
  // would be the end of the log and the comparison with closed would fail as well.
  auto d5 = std::find_if(log.begin(), log.end(), [](const sim::LogEntry &e) {
    return e.op == sim::Op::Control && e.setup.request == 0xD5;
  });
  auto closed = std::find_if(log.begin(), log.end(), [](const sim::LogEntry &e) { return e.op == sim::Op::Close; });
  ASSERT_NE(closed, log.end());
  EXPECT_LT(d5, closed);
  EXPECT_EQ(sim::bus().stats().handles, 0u);

  CyDev &slot = Slot();
  EXPECT_EQ(slot.cam_conn_status, CAM_CONN_STATUS_TO_PC);
  EXPECT_EQ(slot.isopen, 0);
  EXPECT_EQ(slot.handle.load(), nullptr);
  EXPECT_EQ(slot.CameraStatus, CAMERA_CONNECTED);  // closed, not lost
  EXPECT_EQ(Cam().watchdogthreadon, 0);
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), 2u);

  // The old handle is gone for good.
  EXPECT_EQ(InitKAVRIN(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  // Unlike InitKAVRIN, a repeated close with the old handle is no error and answers 0.
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  // The camera opens again, with a handle of its own.
  EXPECT_NE(OpenKAVRIN(id.c_str()), nullptr);
  // The bus log was cleared after the first open, so the one open counted here is the reopening.
  EXPECT_EQ(kavtest::Opens(camera.id), 1u);
}

TEST_F(Open, WithoutTheSDKFeedingTheWatchdogTheCloseSendsNoWatchdogCommand) {
  Start();
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  // Switched off after InitKAVRIN, when the watchdog thread is already running. Only the command
  // at the close depends on this field; the thread must still be ended and joined.
  Slot().sdkFeedWatchDog = 0;
  sim::bus().clear_log();
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  EXPECT_TRUE(D5Commands().empty());
  EXPECT_EQ(Journal::Count("watchdog thread ended in state 2"), 1u);
}

TEST_F(Open, ClosingACameraThatIsNotOpenAnswers0) {
  Start();
  kavtest::LogCapture log;
  EXPECT_EQ(CloseKAVRIN(nullptr), 0u);  // a closed USB camera has no handle
  // A handle that belongs to no slot gets the same 0 as null, and the empty journal shows that the
  // found but closed camera was left alone.
  EXPECT_EQ(CloseKAVRIN(kavtest::FakeHandle(0x5A5A0)), 0u);
  EXPECT_TRUE(Journal::Entries().empty());
}

// Callers can tell the two failures apart: 0xFFFFFFFF means that no slot has the handle, 0 that
// the camera was found but is lost.
TEST_F(Open, GetKAVRINTypeAnswersTheCodeOfAnOpenCameraOnly) {
  Start();
  EXPECT_EQ(GetKAVRINType(kavtest::FakeHandle(0x5A5A0)), 0xFFFFFFFFu);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");

  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GetKAVRINType(handle), static_cast<uint32_t>(kavtest::kTestCode));
  Slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(GetKAVRINType(handle), 0u);
  // With the status restored the close runs on a connected camera, so the last answer changes
  // because of the close and not because of the lost state.
  Slot().CameraStatus = CAMERA_CONNECTED;
  ASSERT_EQ(CloseKAVRIN(handle), 0u);
  EXPECT_EQ(GetKAVRINType(handle), 0xFFFFFFFFu);  // the closed camera's handle is gone
}
