// The array camera through the C API: the array slot the scan and EnableKAVRINCamArray build
// from member cameras, and the array object that fans every call out to its members. Every
// test ends with the bus's misuse check (support/test_main.cpp), which catches any request
// carrying the array's pseudo handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "array/array_member.h"
#include "array/kavarraycam.h"
#include "discovery/kavrin_factory.h"
#include "support/empty_region.h"
#include "support/logs.h"
#include "support/pcie_camera.h"

namespace {

using kavarray::Kind;
using kavtest::array::ArrayTest;
using kavtest::array::MemberCamera;
using kavtest::array::Members;
using kavtest::array::ModeOf;

bool Logged(const kavtest::LogCapture &log, const std::string &part) {
  for (const std::string &line : log.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Scrambled member numbers per kind: slot i holds member order[i].
std::vector<int> Scrambled(Kind kind) {
  switch (kind) {
    case Kind::kFup:
    case Kind::kFupOdra:
      return {2, 1, 3, 4};
    case Kind::kZon:
      return {5, 9, 1, 3, 7, 2, 8, 4, 6};
    case Kind::kMovu:
      return {7, 12, 3, 1, 10, 5, 2, 11, 4, 9, 6, 8};
  }
  return {};
}

// The FPGA register writes (main set 0xB9, second set 0xBD) a device received, in order, as
// "B9 reg=value".
std::vector<std::string> RegisterWrites(int device) {
  std::vector<std::string> writes;
  for (const sim::LogEntry &e : sim::bus().log(device)) {
    if (e.op != sim::Op::Control || (e.setup.request != 0xB9 && e.setup.request != 0xBD)) continue;
    writes.push_back((e.setup.request == 0xB9 ? "B9 " : "BD ") + std::to_string(e.setup.index) + "=" +
                     std::to_string(e.setup.value));
  }
  return writes;
}

class ArrayKinds : public ArrayTest, public ::testing::WithParamInterface<Kind> {};

std::string KindName(const ::testing::TestParamInfo<Kind> &info) { return kavarray::RowOf(info.param).name; }

// ---- The array slot ---------------------------------------------------------------------

// Catches a position table, tile place, master or second member taken from the slot order
// instead of the members' mode bytes, and an array that cannot be listed or opened.
TEST_P(ArrayKinds, TheScanBuildsTheArraySlotFromMembersInAnyOrder) {
  const Kind kind = GetParam();
  const kavarray::KindRow &row = kavarray::RowOf(kind);
  const std::vector<int> order = Scrambled(kind);
  Plug(kind, order);
  ASSERT_NO_FATAL_FAILURE(StartLibrary(order.size() + 1));

  const uint32_t a = ArraySlot();
  ASSERT_EQ(a, order.size());  // the first free slot
  const CyDev &slot = cydev[a];
  const std::string id = kavarray::ArrayIdentifier(kind).text;
  EXPECT_EQ(slot.id.str(), id);
  EXPECT_EQ(id.rfind(std::string(row.name) + "ArrayCam-", 0), 0u);
  EXPECT_EQ(slot.vid, 0x1618);
  EXPECT_EQ(slot.pid, row.pid);
  EXPECT_EQ(slot.ArrayCols, row.cols);
  EXPECT_EQ(slot.ArrayRows, row.rows);
  EXPECT_EQ(slot.cam_conn_status, CAM_CONN_STATUS_TO_PC);
  EXPECT_EQ(slot.handle.load(), KAVRIN_ARRAY_HANDLE);
  for (int n = 1; n <= row.members; ++n) {
    const uint32_t m = SlotOf(n);
    ASSERT_LT(m, KAVRIN_DEVICE_SLOTS) << n;
    EXPECT_EQ(slot.ArrayOrder[n - 1], static_cast<int32_t>(m)) << n;
    const kavarray::Place place = *kavarray::TilePlace(kind, n);
    EXPECT_EQ(cydev[m].ArrayX, place.x) << n;
    EXPECT_EQ(cydev[m].ArrayY, place.y) << n;
  }
  auto *array = dynamic_cast<KAVARRAYCAM *>(slot.vade.get().get());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->camnum, static_cast<int32_t>(a));
  EXPECT_EQ(array->cammaster, static_cast<int32_t>(SlotOf(row.master_number)));
  EXPECT_EQ(array->camsecond, row.second_number != 0 ? static_cast<int32_t>(SlotOf(row.second_number)) : 0);
  EXPECT_EQ(array->ccdimagew, kavtest::array::kW * row.cols);
  EXPECT_EQ(array->ccdimageh, kavtest::array::kH * row.rows);
  EXPECT_EQ(array->ccdpixelh, 3.76);
  EXPECT_EQ(array->ccdchipw, 14.0);

  // Listed whole, after the members, and opened by exactly that text.
  char listed[32] = {};
  ASSERT_EQ(GetKAVRINId(static_cast<uint32_t>(order.size()), listed), 0u);
  EXPECT_EQ(std::string(listed), id);
  EXPECT_EQ(OpenKAVRIN(listed), KAVRIN_ARRAY_HANDLE);
  EXPECT_EQ(slot.cam_conn_status, CAM_CONN_STATUS_TO_SDK);
  for (int n = 1; n <= row.members; ++n) EXPECT_EQ(cydev[SlotOf(n)].isopen, 1) << n;
  EXPECT_EQ(CloseKAVRIN(KAVRIN_ARRAY_HANDLE), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArrayKinds, ::testing::Values(Kind::kFup, Kind::kFupOdra, Kind::kZon, Kind::kMovu),
                         KindName);

// Catches an array built while a member is missing: the counter (set past its threshold) and
// the number of cameras reach the kind's count, but one position has no member.
TEST_F(ArrayTest, NoArrayWhileAPositionLacksItsMember) {
  Plug(Kind::kZon, {1, 2, 3, 4, 5, 6, 7, 8});
  kavtest::AddTestCameraType();
  kavtest::PlugCamera(12, 30, 0x0);
  kavdisc::count_zon = 20;
  kavtest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(StartLibrary(9));
  EXPECT_EQ(ArraySlot(), KAVRIN_NO_INDEX);
  EXPECT_TRUE(Logged(log, "members placed = 8 of 9, no array"));
}

// Catches a member whose mode byte names no position indexing the position table: it is
// left out, the other nine make the array.
TEST_F(ArrayTest, AMemberWithAnImpossibleModeIsLeftOut) {
  Plug(Kind::kZon, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const kavtest::SimCamera stray = kavtest::array::PlugMember(Kind::kZon, 12, 13);
  kavtest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(StartLibrary(11));
  const uint32_t a = ArraySlot();
  ASSERT_EQ(a, 10u);
  const uint32_t left_out = kavrin_devPath2index("B:1-P:12-D:22");
  ASSERT_LT(left_out, KAVRIN_DEVICE_SLOTS);
  for (int p = 0; p < 12; ++p) EXPECT_NE(cydev[a].ArrayOrder[p], static_cast<int32_t>(left_out)) << p;
  EXPECT_TRUE(Logged(log, "member left out i = 9 eeprom_mode = 13"));
  (void)stray;
}

// Catches the array slot taken one past the last slot of a full table.
TEST_F(ArrayTest, AFullTableGetsNoArraySlot) {
  Plug(Kind::kZon, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6});
  kavtest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(StartLibrary(15));
  EXPECT_EQ(ArraySlot(), KAVRIN_NO_INDEX);
  EXPECT_TRUE(Logged(log, "no free slot, no array"));
}

// Catches EnableKAVRINCamArray building an array when two kinds are complete, and a scan
// that adds an array slot at each deep scan.
TEST_F(ArrayTest, TwoCompleteKindsMakeTheScansArrayAndEnableBuildsNothing) {
  Plug(Kind::kFup, {1, 2, 3, 4, 1});
  kavtest::array::AddMemberType(Kind::kZon);
  for (int n = 1; n <= 9; ++n) kavtest::array::PlugMember(Kind::kZon, static_cast<uint8_t>(20 + n), n);
  ASSERT_NO_FATAL_FAILURE(StartLibrary(15));
  const uint32_t a = ArraySlot();
  ASSERT_LT(a, KAVRIN_DEVICE_SLOTS);
  EXPECT_EQ(cydev[a].id.str(), kavarray::ArrayIdentifier(Kind::kFup).text);

  EXPECT_EQ(EnableKAVRINCamArray(), 0u);
  EXPECT_EQ(ScanKAVRIN(), 15u);
  size_t arrays = 0, open = 0;
  for (const CyDev &slot : cydev) {
    arrays += slot.isArrayCam && slot.vade;
    open += !slot.isArrayCam && slot.isopen;
  }
  EXPECT_EQ(arrays, 1u);
  EXPECT_EQ(open, 14u);  // every camera opened
}

// Catches EnableKAVRINCamArray reading member numbers over the wrong handle, putting the
// array over a listed camera, taking the tile size from slot 0, and running twice.
TEST_F(ArrayTest, EnableBuildsTheOpenedArrayFromTheMembersRecordsOnce) {
  FreshBus();
  Members::Get().Clear();
  kavtest::array::AddMemberType(Kind::kZon);
  // At the scan every member answers mode 0 (no place); afterwards its real mode.
  const std::vector<int> order = Scrambled(Kind::kZon);
  for (size_t i = 0; i < order.size(); ++i)
    devices.push_back(kavtest::array::PlugMember(Kind::kZon, static_cast<uint8_t>(i + 1), order[i], 0).id);
  ASSERT_NO_FATAL_FAILURE(StartLibrary(9));
  ASSERT_EQ(ArraySlot(), KAVRIN_NO_INDEX);

  kavtest::LogCapture log;
  EXPECT_EQ(EnableKAVRINCamArray(), 0u);
  const uint32_t a = ArraySlot();
  ASSERT_EQ(a, 9u);
  EXPECT_EQ(cydev[a].cam_conn_status, CAM_CONN_STATUS_TO_SDK);
  EXPECT_EQ(cydev[a].isopen, 1);
  EXPECT_EQ(cydev[a].CameraStatus, CAMERA_CONNECTED);
  for (size_t i = 0; i < order.size(); ++i) {
    const int n = order[i];
    EXPECT_EQ(cydev[a].ArrayOrder[n - 1], static_cast<int32_t>(i)) << n;
    EXPECT_EQ(cydev[i].ArrayIndex, n);
    EXPECT_EQ(cydev[i].ArrayX, kavarray::TilePlace(Kind::kZon, n)->x) << n;
    EXPECT_EQ(cydev[i].ArrayY, kavarray::TilePlace(Kind::kZon, n)->y) << n;
    EXPECT_EQ(cydev[i].isopen, 1);
    // The member number came from the member's own device.
    size_t records = 0;
    for (const sim::LogEntry &e : kavtest::Requests(devices[i], 0xCA)) records += e.setup.index == 8;
    EXPECT_EQ(records, 2u) << n;  // the scan's and the enabling call's
  }
  EXPECT_EQ(cydev[a].vade->ccdimagew, kavtest::array::kW * 3);

  // Once per process.
  log.clear();
  EXPECT_EQ(EnableKAVRINCamArray(), 0u);
  EXPECT_FALSE(Logged(log, "EnableKAVRINCamArray|index ="));
  EXPECT_EQ(CloseKAVRIN(KAVRIN_ARRAY_HANDLE), 0u);
}

// ---- Fan-out ----------------------------------------------------------------------------

class Zon : public ArrayTest {
 protected:
  void SetUp() override {
    Plug(Kind::kZon, Scrambled(Kind::kZon));
    ASSERT_NO_FATAL_FAILURE(StartLibrary(10));
    ASSERT_NO_FATAL_FAILURE(OpenArray(Kind::kZon));
  }
  void TearDown() override { CloseKAVRIN(KAVRIN_ARRAY_HANDLE); }
};

// Catches a setting that skips members, visits them out of position order or hides a
// member's failure behind a later member's answer; and a region passed on to the members.
TEST_F(Zon, SettingsReachEveryMemberInPositionOrderWithTheFirstFailure) {
  struct Case {
    uint32_t member8, member9, answer;
  } cases[] = {
      {KAVRIN_ERROR, 0, KAVRIN_ERROR},     // an earlier failure, a later success
      {KAVRIN_ERROR, 0x55, KAVRIN_ERROR},  // the first of two failures
      {0, 0x55, 0x55},                     // the last member's failure
      {0, 0, 0},
  };
  for (const Case &c : cases) {
    Members::Get().Clear();
    Members::Get().script(8).result = c.member8;
    Members::Get().script(9).result = c.member9;
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 7), c.answer) << c.member8 << " " << c.member9;
    EXPECT_EQ(Members::Get().Who("SetChipGain 7"), ArrayTest::PositionOrder(Kind::kZon));
  }

  Members::Get().Clear();
  EXPECT_EQ(SetKAVRINResolution(handle, 4, 4, 8, 8), 0u);
  EXPECT_EQ(Members::Get().Who("SetChipResolution 0 0 40 30"), ArrayTest::PositionOrder(Kind::kZon));
}

// Catches questions sent to every member, and the array's own geometry and memory length.
TEST_F(Zon, QuestionsGoToTheMasterAndTheGeometryIsTheMosaics) {
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_CURTEMP), -11.0);
  EXPECT_EQ(Members::Get().Who("GetChipCoolTemp"), std::vector<int>{1});

  uint32_t x = 1, y = 1, w = 0, h = 0;
  ASSERT_EQ(GetKAVRINEffectiveArea(handle, &x, &y, &w, &h), 0u);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  EXPECT_EQ(w, (kavtest::array::kW - 4) * 3);
  EXPECT_EQ(h, (kavtest::array::kH - 2) * 3);
  EXPECT_EQ(GetKAVRINMemLength(handle), (120u + 100) * (90 + 100) * 2);
}

// Catches the array's handle reaching the transport through an inherited device operation.
TEST_F(Zon, InheritedDeviceOperationsSendNothingWithTheArrayHandle) {
  ControlKAVRINGuide(handle, 0, 10);
  SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 10);
  uint8_t block[16] = {};
  KAVRINVendRequestWrite(handle, 0xB9, 1, 2, sizeof block, block);
  EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  for (int d : devices) EXPECT_EQ(kavtest::Requests(d, -1).size(), 0u);
}

// Catches synchronisation registers written over the wrong handle, to the wrong members or
// out of order, per kind.
TEST_P(ArrayKinds, InitWritesEachKindsSynchronisationRegisters) {
  const Kind kind = GetParam();
  const kavarray::KindRow &row = kavarray::RowOf(kind);
  Plug(kind, Scrambled(kind));
  ASSERT_NO_FATAL_FAILURE(StartLibrary(row.members + 1));
  ASSERT_NO_FATAL_FAILURE(OpenArray(kind));
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(Members::Get().Who("InitChipRegs"), ArrayTest::PositionOrder(kind));
  for (int n = 1; n <= row.members; ++n) {
    const bool master = n == row.master_number;
    std::vector<std::string> expected;
    switch (kind) {
      case Kind::kZon:
        expected = {"B9 150=1", "B9 151=1", "B9 58=5"};
        if (master) expected.insert(expected.end(), {"BD 158=1", "BD 18=1"});
        break;
      case Kind::kMovu:
        if (!master) expected = {"B9 58=4"};
        break;
      case Kind::kFup:
      case Kind::kFupOdra:
        expected = master ? std::vector<std::string>{"B9 36=1", "BD 158=1", "BD 18=0"}
                          : std::vector<std::string>{"B9 36=0"};
        break;
    }
    EXPECT_EQ(RegisterWrites(DeviceOf(n)), expected) << "member " << n;
  }
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// ---- Open, close and synchronisation ----------------------------------------------------

// Catches a second open that opens members again, a close that closes cameras outside the
// array or drops the array's handle, and tile places cleared by slot number.
TEST_F(ArrayTest, OpeningAndClosingTheArrayOpensAndClosesOnlyItsMembers) {
  Plug(Kind::kFup, {3, 1, 4, 2});
  kavtest::AddTestCameraType();
  const int other = kavtest::PlugCamera(12, 30, 0x0).id;
  ASSERT_NO_FATAL_FAILURE(StartLibrary(6));
  void *other_handle = OpenKAVRIN(kavtest::TestId(0x0).c_str());
  ASSERT_NE(other_handle, nullptr);

  id = kavarray::ArrayIdentifier(Kind::kFup).text;
  EXPECT_EQ(OpenKAVRIN(id.c_str()), KAVRIN_ARRAY_HANDLE);
  EXPECT_EQ(OpenKAVRIN(id.c_str()), KAVRIN_ARRAY_HANDLE);
  for (int d : devices) EXPECT_EQ(kavtest::Opens(d), 2u) << d;  // the scan's and the array's
  EXPECT_EQ(kavtest::Opens(other), 2u);

  EXPECT_EQ(CloseKAVRIN(KAVRIN_ARRAY_HANDLE), 0u);
  const uint32_t a = ArraySlot();
  EXPECT_EQ(cydev[a].cam_conn_status, CAM_CONN_STATUS_TO_PC);
  EXPECT_EQ(cydev[a].handle.load(), KAVRIN_ARRAY_HANDLE);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(cydev[SlotOf(n)].cam_conn_status, CAM_CONN_STATUS_TO_PC) << n;
    EXPECT_EQ(cydev[SlotOf(n)].isopen, 0) << n;
  }
  const uint32_t other_index = kavrin_handle2index(other_handle);
  ASSERT_LT(other_index, KAVRIN_DEVICE_SLOTS);
  EXPECT_EQ(cydev[other_index].isopen, 1);
  EXPECT_EQ(sim::bus().stats().handles, 1u);

  // Every listed camera opened, the tile places of those cameras cleared.
  OpenKAVRINAllCam();
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(cydev[SlotOf(n)].isopen, 1) << n;
    EXPECT_EQ(cydev[SlotOf(n)].ArrayX, 0) << n;
    EXPECT_EQ(cydev[SlotOf(n)].ArrayY, 0) << n;
  }
  EXPECT_EQ(CloseKAVRIN(KAVRIN_ARRAY_HANDLE), 0u);
  CloseKAVRIN(other_handle);
}

// Catches a member's watchdog switched off over its handle after the close has closed it.
TEST_F(ArrayTest, ClosingTheArraySwitchesEachMembersWatchdogOffBeforeItsDeviceCloses) {
  Plug(Kind::kFup, {1, 2, 3, 4});
  ASSERT_NO_FATAL_FAILURE(StartLibrary(5));
  ASSERT_NO_FATAL_FAILURE(OpenArray(Kind::kFup));
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(InitKAVRIN(cydev[SlotOf(n)].handle.load()), 0u);
  EXPECT_EQ(Members::Get().Who("FeedWatchDog").size(), 4u);
  sim::bus().clear_log();
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  for (int d : devices) {
    const std::vector<sim::LogEntry> log = sim::bus().log(d);
    auto off = std::find_if(log.begin(), log.end(), [](const sim::LogEntry &e) {
      return e.op == sim::Op::Control && e.setup.request == 0xD5 && e.setup.index == 4;
    });
    auto closed = std::find_if(log.begin(), log.end(), [](const sim::LogEntry &e) { return e.op == sim::Op::Close; });
    ASSERT_NE(off, log.end()) << d;
    ASSERT_NE(closed, log.end()) << d;
    EXPECT_LT(off - log.begin(), closed - log.begin()) << d;
  }
}

// Catches synchronisation registers out of order or on the wrong members, a slave's pause
// left out, a failed write answered as success, and a refusal or failure that still changes
// the camera.
TEST_F(ArrayTest, SynchronisationPerKindOnAndOff) {
  Plug(Kind::kFup, {1, 2, 3, 4});
  kavtest::array::AddMemberType(Kind::kZon);
  std::vector<kavtest::SimCamera> zon;
  for (int n = 1; n <= 2; ++n) {
    zon.push_back(kavtest::array::PlugMember(Kind::kZon, static_cast<uint8_t>(20 + n), n));
    devices.push_back(zon.back().id);
  }
  numbers.push_back(101);
  numbers.push_back(102);
  kavtest::AddTestCameraType();
  kavtest::PlugCamera(12, 30, 0x0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary(8));
  OpenKAVRINAllCam();
  sim::bus().clear_log();
  kavtest::UseClock<kavtest::ManualClock> manual;

  struct Case {
    int device;  // index into devices
    uint8_t on;
    std::vector<std::string> writes;
    uint64_t pause_us;
  } cases[] = {
      {0, 1, {"B9 35=0", "B9 36=1", "BD 158=1", "BD 18=1"}, 0},  // the KAVFUP master (mode 2)
      {3, 1, {"B9 35=0", "B9 36=0"}, 100000},                    // a KAVFUP slave (mode 5)
      {3, 0, {"B9 36=1"}, 0},
      {4, 1, {"B9 150=1", "B9 151=1", "B9 58=5", "BD 158=1", "BD 18=1"}, 0},  // the KAVZON master
      {4, 0, {"B9 58=0"}, 0},
      {5, 1, {"B9 150=1", "B9 151=1", "B9 58=5"}, 0},  // a KAVZON slave
      {5, 0, {"B9 150=0", "B9 151=0", "B9 58=0"}, 0},
  };
  for (const Case &c : cases) {
    sim::bus().clear_log();
    const uint64_t slept = manual->slept_us();
    const uint32_t index = kavrin_devPath2index(
        ("B:1-P:" + std::to_string(c.device < 4 ? c.device + 1 : 21 + (c.device - 4)) + "-D:" +
         std::to_string(c.device < 4 ? c.device + 11 : 31 + (c.device - 4)))
            .c_str());
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
    void *h = cydev[index].handle.load();
    EXPECT_EQ(SetKAVRINArrayCamSync(h, c.on), 0u);
    EXPECT_EQ(RegisterWrites(devices[c.device]), c.writes) << c.device << " " << int(c.on);
    // The slave's pause between its two registers; the requests themselves wait no longer.
    if (c.pause_us != 0)
      EXPECT_GE(manual->slept_us() - slept, c.pause_us) << c.device;
    else
      EXPECT_LT(manual->slept_us() - slept, 100000u) << c.device;
    EXPECT_EQ(cydev[index].vade->arraycamsync, c.on) << c.device;
  }

  // A write the KAVZON slave refuses: the rest are still sent, the call fails, the switch
  // stays off.
  const uint32_t slave = kavrin_devPath2index("B:1-P:22-D:32");
  ASSERT_LT(slave, KAVRIN_DEVICE_SLOTS);
  zon[1].model->answer({0x40, 0xB9, 1, 151}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  sim::bus().clear_log();
  EXPECT_NE(SetKAVRINArrayCamSync(cydev[slave].handle.load(), 1), 0u);
  EXPECT_EQ(RegisterWrites(devices[5]), (std::vector<std::string>{"B9 150=1", "B9 151=1", "B9 58=5"}));
  EXPECT_EQ(cydev[slave].vade->arraycamsync, 0);

  // No member: refused, nothing written, nothing changed.
  const uint32_t other = kavrin_devPath2index("B:1-P:12-D:30");
  cydev[other].vade->arraycamsync = 0;
  EXPECT_EQ(SetKAVRINArrayCamSync(cydev[other].handle.load(), 1), KAVRIN_ERROR);
  EXPECT_EQ(cydev[other].vade->arraycamsync, 0);
  int unknown = 0;
  EXPECT_EQ(SetKAVRINArrayCamSync(&unknown, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  for (int n = 1; n <= 4; ++n) CloseKAVRIN(cydev[SlotOf(n)].handle.load());
}

// ---- Exposure and the mosaic --------------------------------------------------------------

// Catches the master started before its slaves, the time stamp not passed on, the master's
// FPGA idle left out and a result other than the master's.
TEST_F(Zon, ExposureGoesToTheSlavesFirstAndTheMasterLast) {
  const std::vector<int> slaves_then_master = {2, 3, 4, 5, 6, 7, 8, 9, 1};
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 5000), 0u);
  EXPECT_EQ(Members::Get().Who("SetRemainingExposeTime 5000"), ArrayTest::PositionOrder(Kind::kZon));
  EXPECT_EQ(Members::Get().Who("SetChipExposeTime 5000"), slaves_then_master);
  EXPECT_EQ(RegisterWrites(DeviceOf(1)), std::vector<std::string>{"B9 35=0"});

  Members::Get().script(1).start = KAVRIN_READ_DIRECTLY;
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(Members::Get().Who("BeginSingleExposure"), slaves_then_master);
  EXPECT_EQ(Members::Get().Who("StartRemainingTimesCount"), slaves_then_master);
  const uint32_t stamp = cydev[index].vade->glTimeStamp_SingleFrameExposureStart;
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(cydev[SlotOf(n)].vade->glTimeStamp_SingleFrameExposureStart, stamp) << n;
}

// Catches a tile at the wrong place, rows out of order, a wrong reported size or a memory
// length short of the mosaic.
TEST_P(ArrayKinds, TheMosaicHoldsEveryMembersFrameAtItsPlace) {
  const Kind kind = GetParam();
  const kavarray::KindRow &row = kavarray::RowOf(kind);
  Plug(kind, Scrambled(kind));
  ASSERT_NO_FATAL_FAILURE(StartLibrary(row.members + 1));
  ASSERT_NO_FATAL_FAILURE(OpenArray(kind));
  const uint32_t W = kavtest::array::kW * row.cols, H = kavtest::array::kH * row.rows;
  const uint32_t length = GetKAVRINMemLength(handle);
  EXPECT_EQ(length, (W + 100) * (H + 100) * 2);
  std::vector<uint8_t> buffer(length, 0xEE);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  ASSERT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &channels, buffer.data()), 0u);
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
  EXPECT_EQ(bpp, 16u);
  EXPECT_EQ(channels, 1u);
  EXPECT_EQ(Members::Get().Who("GetSingleFrame").front(), row.master_number);
  for (int n = 1; n <= row.members; ++n) {
    const kavarray::Place place = *kavarray::TilePlace(kind, n);
    for (uint32_t r = 0; r < kavtest::array::kH; ++r)
      for (uint32_t c = 0; c < kavtest::array::kW; ++c) {
        uint16_t v = 0;
        const uint64_t at = (static_cast<uint64_t>(place.y) * kavtest::array::kH + r) * W + static_cast<uint64_t>(place.x) * kavtest::array::kW + c;
        memcpy(&v, buffer.data() + at * 2, 2);
        ASSERT_EQ(v, kavtest::array::Pixel(n, r, c)) << "member " << n << " row " << r << " col " << c;
      }
  }
  EXPECT_EQ(buffer[uint64_t{W} * H * 2], 0xEE);  // nothing past the mosaic
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// The full-size lengths, by arithmetic: they must fit the API's 32-bit answer in 64-bit
// arithmetic, and a larger mosaic is refused.
TEST(ArrayLength, FullSizeMosaicsFitTheAnswerOrAreRefused) {
  EXPECT_EQ(KAVARRAYCAM::MosaicLength(14304, 10840, 2, 2, 2), 1250520480u);
  EXPECT_EQ(KAVARRAYCAM::MosaicLength(2704, 2080, 3, 3, 2), 104128160u);
  EXPECT_FALSE(KAVARRAYCAM::MosaicLength(9576, 6388, 3, 4, 6).has_value());  // a colour mosaic
  EXPECT_FALSE(KAVARRAYCAM::MosaicLength(40000, 40000, 3, 4, 2).has_value());
}

// Catches a GPS record that is not the master's, or one that overwrites the mosaic while
// GPS is off.
TEST_F(Zon, TheMastersGpsBlockLeadsTheMosaicWhenGpsIsOn) {
  EXPECT_EQ(SetKAVRINParam(handle, CAM_GPS, 2), 0u);
  EXPECT_EQ(Members::Get().Who("SetGPSOn 2"), std::vector<int>{1});
  EXPECT_EQ(cydev[index].vade->gpson, 0);
  EXPECT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  std::vector<uint8_t> buffer(GetKAVRINMemLength(handle));
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  ASSERT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &channels, buffer.data()), 0u);
  for (uint32_t i = 0; i < 512; ++i) {
    uint16_t v = 0;
    memcpy(&v, buffer.data() + i * 2, 2);
    ASSERT_EQ(v, kavtest::array::Pixel(1, i / kavtest::array::kW, i % kavtest::array::kW)) << i;
  }
  // Past the block the mosaic is as assembled: member 3 holds the top left tile.
  uint16_t v = 0;
  memcpy(&v, buffer.data() + (uint64_t{20} * 120 + 5) * 2, 2);
  EXPECT_EQ(v, kavtest::array::Pixel(3, 20, 5));
}

// Catches a failed, narrower, shorter or 8-bit member read that still answers 0 or copies
// past its frame: the read ends with an error naming the member.
TEST_F(Zon, AFaultyMemberReadEndsTheReadWithAnError) {
  struct Case {
    const char *what;
    void (*script)(kavtest::array::Script &);
    const char *error;
  } cases[] = {
      {"failed", [](kavtest::array::Script &s) { s.read = KAVRIN_ERROR; }, "member frame read failed: KAVZON_5-"},
      {"8-bit", [](kavtest::array::Script &s) { s.bits = 8; }, "member frame differs from the master's: KAVZON_5-"},
      {"narrow", [](kavtest::array::Script &s) { s.width = 20; }, "member frame differs from the master's: KAVZON_5-"},
      {"short", [](kavtest::array::Script &s) { s.height = 20; }, "member frame differs from the master's: KAVZON_5-"},
  };
  auto &array = dynamic_cast<KAVARRAYCAM &>(*cydev[index].vade.get());
  std::vector<uint8_t> buffer(array.GetChipMemoryLength());
  for (const Case &c : cases) {
    Members::Get().Clear();
    Members::Get().script(5) = {};
    c.script(Members::Get().script(5));
    ASSERT_EQ(array.BeginSingleExposure(handle), 0u);
    uint32_t w = 0, h = 0, bpp = 0, channels = 0;
    EXPECT_EQ(array.GetSingleFrame(handle, &w, &h, &bpp, &channels, buffer.data()), KAVRIN_ERROR) << c.what;
    EXPECT_EQ(std::string(GetKAVRINLastError()).rfind(c.error, 0), 0u) << GetKAVRINLastError();
    EXPECT_EQ(Members::Get().Who("GetSingleFrame"), (std::vector<int>{1, 2, 3, 4, 5})) << c.what;
  }
}

// Catches a cancel between two member reads that is not honoured.
TEST_F(Zon, ACancelBetweenMemberReadsEndsTheRead) {
  Members::Get().script(3).on_read = [] { CancelKAVRINExposingAndReadout(KAVRIN_ARRAY_HANDLE); };
  std::vector<uint8_t> buffer(GetKAVRINMemLength(handle));
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &channels, buffer.data()), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "single frame read cancelled");
  EXPECT_EQ(Members::Get().Who("GetSingleFrame"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Members::Get().Who("CancelExposingAndReadout"), ArrayTest::PositionOrder(Kind::kZon));
}

// ---- Forwarded and refused operations -----------------------------------------------------

// Catches cooling that misses the second member of the twelve-member kind, reaches members
// of the others, or answers another member's result.
TEST_P(ArrayKinds, CoolingReachesTheMasterAndTheSecondMember) {
  const Kind kind = GetParam();
  const kavarray::KindRow &row = kavarray::RowOf(kind);
  Plug(kind, Scrambled(kind));
  ASSERT_NO_FATAL_FAILURE(StartLibrary(row.members + 1));
  ASSERT_NO_FATAL_FAILURE(OpenArray(kind));
  Members::Get().script(row.second_number).result = 7;
  const uint32_t expected = kind == Kind::kMovu ? 7u : 0u;
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -10), expected);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_MANULPWM, 100), expected);
  const std::vector<int> cooled =
      kind == Kind::kMovu ? std::vector<int>{row.master_number, row.second_number} : std::vector<int>{row.master_number};
  EXPECT_EQ(Members::Get().Who("AutoTempControl -10"), cooled);
  EXPECT_EQ(Members::Get().Who("SetChipCoolPWM 100"), cooled);
  EXPECT_EQ(SetKAVRINTrigerMode(handle, 2), 0u);
  EXPECT_EQ(Members::Get().Who("SetTrigerMode 2"), std::vector<int>{row.master_number});
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// Catches an operation the array does not offer reaching a member or answering success.
TEST_F(Zon, OperationsAnArrayDoesNotOfferAreRefused) {
  auto &a = dynamic_cast<KAVARRAYCAM &>(*cydev[index].vade.get());
  void *h = handle;
  uint32_t u = 0;
  double d = 0;
  uint8_t b[64] = {};
  char text[64] = {};
  const std::vector<std::function<uint32_t()>> refused = {
      [&] { return a.BeginLiveExposure(h); },
      [&] { return a.StopLiveExposure(h); },
      [&] { return a.GetLiveFrame(h, &u, &u, &u, &u, b); },
      [&] { return a.SendOrder2CFW(h, text, 1); },
      [&] { return a.GetCFWStatus(h, text); },
      [&] { return a.GetCFWSlotsNum(h); },
      [&] { return a.IsCFWPlugged(h); },
      [&] { return a.EnableTrigerOutA(h); },
      [&] { return a.SendSoftTriger2Cam(h); },
      [&] { return a.SetTrigerFilterOnOff(h, true); },
      [&] { return a.SetTrigerFilterTime(h, 1); },
      [&] { return a.EnableBurstCountFun(h, true); },
      [&] { return a.EnableBurstMode(h, true); },
      [&] { return a.ResetFrameCounter(h); },
      [&] { return a.SetBurstIDLE(h); },
      [&] { return a.ReleaseBurstIDLE(h); },
      [&] { return a.SetBurstModePatchNumber(h, 1); },
      [&] { return a.SetEnableLiveModeAntiRBI(h, 1); },
      [&] { return a.SetWriteFPGA(h, 0, 1, 1); },
      [&] { return a.SetWriteCMOS(h, 0, 1, 1); },
      [&] { return a.SetAdvancedCommand(h, 1, b, &u, b); },
      [&] { return a.EnableImageOSD(h, 1); },
      [&] { return a.GetPreciseExposureInfo(h, &u, &u, &u, &u, &u, &u, b); },
      [&] { return a.GetRollingShutterEndOffset(h, 1, &d); },
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    PutLastErrorInfo("");
    EXPECT_EQ(refused[i](), KAVRIN_ERROR) << i;
    EXPECT_STREQ(GetKAVRINLastError(), "function not implemented") << i;
  }
  EXPECT_EQ(GetKAVRINLiveFrame(handle, &u, &u, &u, &u, b), KAVRIN_ERROR);
  EXPECT_TRUE(Members::Get().Calls().empty());
}

// Catches the nine-member kind's GPS registers on the wrong members, and a mode used as a
// position past the members.
TEST_F(Zon, GpsMasterSlaveSetsUpTheMembersRegisters) {
  EXPECT_EQ(SetKAVRINGPSMasterSlave(handle, 1), 0u);
  EXPECT_EQ(Members::Get().Who("SetGPSMasterSlave 1"), std::vector<int>{1});
  EXPECT_EQ(RegisterWrites(DeviceOf(1)),
            (std::vector<std::string>{"B9 150=3", "B9 151=1", "B9 58=5", "BD 158=0", "BD 18=1"}));
  for (int n = 2; n <= 9; ++n)
    EXPECT_EQ(RegisterWrites(DeviceOf(n)), (std::vector<std::string>{"B9 150=1", "B9 151=1", "B9 58=5"})) << n;

  for (uint8_t mode : {uint8_t{0}, uint8_t{200}}) {
    sim::bus().clear_log();
    EXPECT_EQ(SetKAVRINGPSMasterSlave(handle, mode), 0u);
    std::vector<std::string> master = {"B9 150=1", "B9 151=1", "B9 58=5"};
    if (mode == 0) master.insert(master.end(), {"BD 158=1", "BD 18=1"});  // position 0 holds the master
    EXPECT_EQ(RegisterWrites(DeviceOf(1)), master) << int(mode);
    EXPECT_EQ(RegisterWrites(DeviceOf(2)), (std::vector<std::string>{"B9 150=1", "B9 151=1", "B9 58=5"}));
  }
}

// Catches an empty region passed on to the members or answered as the array's.
TEST_F(Zon, AnEmptyRegionIsRefusedBeforeTheMembers) {
  Members::Get().Clear();
  kavtest::ExpectEmptyRegionsRefused(handle);
  EXPECT_EQ(Members::Get().Who("SetChipResolution 0 0 40 30"), std::vector<int>{});
}

// ---- An array of cameras behind the card ----

// Catches the array camera's handle taken for a card handle when its members are behind the
// card (its slot carries the master's link): by the deep scan, which passes over the card pairs
// that slots hold; by the storage calls and the card's receive on the array; by the frame-size
// steps of a card camera, which report every card slot's chunk size; by the release of the
// array slot, which deleted the card handle of a card camera's slot. Each read or wrote the
// fields of a card handle at the array's pseudo handle.
TEST_F(ArrayTest, AnArrayOfCardCamerasHasNoCardHandle) {
  FreshBus();
  Members::Get().Clear();
  fpgasim::fail_list(false);
  constexpr int kCard = 4;
  kavtest::InstallPcieCard(kCard, 11);  // a pair without camera: the scan looks at every slot for it
  kavdisc::AddCameraType({kavtest::kPcieVid, 0xD414, 0x6618D414, "KAVFUPMODRA_%d-", &MemberCamera::Make,
                          kavdisc::ArrayKind::kFupOdra});
  for (int n = 1; n <= 4; ++n) {
    kavtest::PcieIdentity who;
    who.pid = 0xC414;
    who.mode = ModeOf(Kind::kFupOdra, n);
    who.camid[0] = static_cast<uint8_t>(n);
    kavtest::PlugPcieCamera(kCard, 2 * n - 1, who);
  }
  kavtest::PlugHub(1, 1);  // the USB bus is never empty
  ASSERT_NO_FATAL_FAILURE(StartLibrary(5));
  const uint32_t a = ArraySlot();
  ASSERT_LT(a, KAVRIN_DEVICE_SLOTS);
  ASSERT_EQ(cydev[a].usbtype, KAVCAM::PCIE);

  is_deep_scan = 1;
  EXPECT_EQ(ScanKAVRIN(), 5u);

  PutLastErrorInfo("before");
  EXPECT_EQ(KAVRINReadEMMCState(KAVRIN_ARRAY_HANDLE), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "can only work under fiber connection");
  ASSERT_NO_FATAL_FAILURE(OpenArray(Kind::kFupOdra));
  kavtest::ExpectCardCallsRefused(handle);

  void *member = cydev[SlotOf(1)].handle.load();
  ASSERT_NE(member, nullptr);
  kavtest::LogCapture log;
  EXPECT_EQ(SetKAVRINResolution(member, 0, 0, kavtest::array::kW, kavtest::array::kH), 0u);
  const std::vector<std::string> lines = log.lines();
  const auto reported = [](const std::string &l) { return l.find("--Card pack_size frame_val") != std::string::npos; };
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), reported), 4);  // the four members, not the array
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  ReleaseLibrary();
  EXPECT_FALSE(cydev[a].vade);
  EXPECT_EQ(fpgasim::misuses(), 0);
}

}  // namespace
