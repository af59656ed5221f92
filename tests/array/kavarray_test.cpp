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
#include "support/logs.h"

namespace {

using kavarray::Kind;
using kavtest::array::ArrayTest;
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
  EXPECT_EQ(std::string(slot.id), id);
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
  EXPECT_EQ(std::string(cydev[a].id), kavarray::ArrayIdentifier(Kind::kFup).text);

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

// Catches a setting that skips members, visits them out of position order or answers an
// earlier member's result; and a region passed on to the members.
TEST_F(Zon, SettingsReachEveryMemberInPositionOrderWithTheLastAnswer) {
  Members::Get().script(9).result = 0;
  Members::Get().script(8).result = KAVRIN_ERROR;  // an earlier failure is only logged
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 7), 0u);
  EXPECT_EQ(Members::Get().Who("SetChipGain 7"), ArrayTest::PositionOrder(Kind::kZon));
  Members::Get().script(9).result = 0x55;
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 3), 0x55u);

  Members::Get().Clear();
  Members::Get().script(9).result = 0;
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

}  // namespace
