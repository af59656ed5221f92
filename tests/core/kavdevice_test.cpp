// The device table: look-ups by handle, identifier and bus path, free slots and counting.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "sim/bus/bus.h"
#include "support/logs.h"
#include "support/spy_cameras.h"

using kavtest::CameraRecord;
using kavtest::FakeHandle;
using kavtest::LogCapture;
using kavtest::NewCamera;
using kavtest::PlaceCamera;
using kavtest::TestCamera;
using Lines = std::vector<std::string>;

// ---- Handle look-up ---------------------------------------------------------------------

TEST(HandleLookUp, NullNeverMatchesTheNullHandlesOfClosedUsbSlots) {
  PlaceCamera(0, NewCamera(), "KAVA-1", nullptr);
  LogCapture log;
  EXPECT_EQ(kavrin_handle2index(nullptr), KAVRIN_NO_INDEX);
  EXPECT_EQ(log.lines(), Lines{"KAVRIN|KAVRIN|Error!  Handle to index Error (Null value) "});
  EXPECT_FALSE(kavrin_handle2camera(nullptr));
}

TEST(HandleLookUp, UnknownHandleAnswersNoIndex) {
  PlaceCamera(0, NewCamera(), "KAVA-1", FakeHandle(0x1000));
  LogCapture log;
  EXPECT_EQ(kavrin_handle2index(FakeHandle(0x2000)), KAVRIN_NO_INDEX);
  EXPECT_EQ(log.lines(), Lines{"KAVRIN|KAVRIN|Error!  Handle to index Error "});
}

TEST(HandleLookUp, FindsTheFirstSlotHoldingTheHandleIncludingTheArrayPseudoHandle) {
  PlaceCamera(2, NewCamera(), "KAVA-1", FakeHandle(0x1000));
  PlaceCamera(4, NewCamera(), "KAVARRAY-00000000000000000", KAVRIN_ARRAY_HANDLE);
  cydev[4].isArrayCam = 1;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(KAVRIN_ARRAY_HANDLE), 0x0AAAAAAAu);
  LogCapture log;
  EXPECT_EQ(kavrin_handle2index(FakeHandle(0x1000)), 2u);
  EXPECT_EQ(kavrin_handle2index(KAVRIN_ARRAY_HANDLE), 4u);
  EXPECT_TRUE(log.lines().empty());

  CameraRef ref = kavrin_handle2camera(KAVRIN_ARRAY_HANDLE);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref.index, 4u);
  EXPECT_EQ(ref.get(), cydev[4].vade.get().get());
}

// ---- Identifier look-up -------------------------------------------------------------------

TEST(IdLookUp, FindsTheExactIdentifier) {
  PlaceCamera(3, NewCamera(), "KAV294M-1a2b");
  LogCapture log;
  EXPECT_EQ(kavrin_camID2index("KAV294M-1a2b"), 3u);
  EXPECT_EQ(log.lines(), (Lines{"KAVRIN|KAVRIN|kavrin_camID2index|camid=KAV294M-1a2b",
                                "KAVRIN|KAVRIN|kavrin_camID2index| paramID=KAV294M-1a2b     index=3  indexCamId=KAV294M-1a2b"}));
}

TEST(IdLookUp, NullEmptyAndUnknownIdentifiersAnswerNoIndexWithTheirLines) {
  PlaceCamera(3, NewCamera(), "KAV294M-1a2b");
  struct Case {
    const char *id;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, "KAVRIN|KAVRIN|kavrin_camID2index| NULL Error camid=(null)"},
      {"", "KAVRIN|KAVRIN|kavrin_camID2index| Empty Error camid="},
      {"KAV294M-1A2B", "KAVRIN|KAVRIN|kavrin_camID2index| Error paramID=KAV294M-1A2B "},  // case-sensitive
      {"KAV294M", "KAVRIN|KAVRIN|kavrin_camID2index| Error paramID=KAV294M "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    EXPECT_EQ(kavrin_camID2index(c.id), KAVRIN_NO_INDEX);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_FALSE(kavrin_camID2camera(c.id));
  }
}

// A departed camera keeps its identifier in its slot as a marker, without camera object.
TEST(IdLookUp, DepartedCameraMarkerIsNotFound) {
  CyDev &marker = PlaceCamera(1, nullptr, "KAV294M-1a2b");
  marker.cam_conn_status = CAM_CONN_STATUS_TO_NOTHING;
  EXPECT_EQ(kavrin_camID2index("KAV294M-1a2b"), KAVRIN_NO_INDEX);
  EXPECT_EQ(GetCameraStatusFromID("KAV294M-1a2b"), 1u);
  EXPECT_EQ(GetCameraIsSuperSpeedFromID("KAV294M-1a2b"), 0u);

  // The same identifier registered again in another slot is found there.
  auto cam = NewCamera();
  cam->is_superspeed = 1;
  PlaceCamera(5, cam, "KAV294M-1a2b", nullptr, /*open=*/true);
  EXPECT_EQ(kavrin_camID2index("KAV294M-1a2b"), 5u);
  EXPECT_EQ(GetCameraStatusFromID("KAV294M-1a2b"), 3u);
  EXPECT_EQ(GetCameraIsSuperSpeedFromID("KAV294M-1a2b"), 1u);
}

// ---- Bus path look-up -----------------------------------------------------------------------

TEST(PathLookUp, LowerCasePathFindsTheStoredUpperCasePath) {
  cydev[6].sysPath.set("B:2-P:3-D:7");
  LogCapture log;
  EXPECT_EQ(kavrin_devPath2index("b:2-p:3-d:7"), 6u);
  EXPECT_TRUE(isDevPathExist("b:2-p:3-d:7"));
  EXPECT_EQ(log.lines(), (Lines{"KAVRIN|KAVRIN|kavrin_devPath2index| index [6] ", "KAVRIN|KAVRIN|isDevPathExist| index [6]",
                                "KAVRIN|KAVRIN|isDevPathExist| IsFound_devPath [1]  path = [b:2-p:3-d:7]"}));
}

TEST(PathLookUp, UnknownPathStopsAtFifteen) {
  cydev[6].sysPath.set("B:2-P:3-D:7");
  LogCapture log;
  EXPECT_EQ(kavrin_devPath2index("B:2-P:3-D:8"), KAVRIN_NO_INDEX);
  EXPECT_FALSE(isDevPathExist("B:2-P:3-D:8"));
  EXPECT_FALSE(isDevPathExist(nullptr));
  EXPECT_EQ(log.lines(), (Lines{"KAVRIN|KAVRIN|kavrin_devPath2index| index [15] ", "KAVRIN|KAVRIN|isDevPathExist| index [15]",
                                "KAVRIN|KAVRIN|isDevPathExist| IsFound_devPath [0]  path = [B:2-P:3-D:8]",
                                "KAVRIN|KAVRIN|isDevPathExist| index [15]",
                                "KAVRIN|KAVRIN|isDevPathExist| IsFound_devPath [0]  path = [(null)]"}));
}

// The look-up copied 256 bytes of the caller's text whatever its length, and a 256-byte
// text left its copy without terminator; both read past the end.
TEST(PathLookUp, OverlongPathIsReadNoFurtherThanItsBufferAndMatchesNothing) {
  std::string longest(KAVRIN_PATH_LEN, 'b');  // no NUL within 256 bytes of its buffer...
  std::vector<char> exact(longest.begin(), longest.end());  // ...and none after it either
  cydev[0].sysPath.set(std::string(KAVRIN_PATH_LEN - 1, 'B').c_str());
  LogCapture log;
  EXPECT_EQ(kavrin_devPath2index(exact.data()), KAVRIN_NO_INDEX);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|devPathToUpperCase|reach maxim index error"));

  const char shortpath[] = "b:1-p:1-d:1";
  EXPECT_EQ(kavrin_devPath2index(shortpath), KAVRIN_NO_INDEX);  // a short text is read up to its NUL
}

TEST(PathLookUp, UpperCaseStopsAtTheTerminator) {
  char buf[KAVRIN_PATH_LEN] = "b:1-p:2\0xyz";
  devPathToUpperCase(buf);
  EXPECT_STREQ(buf, "B:1-P:2");
  EXPECT_STREQ(buf + 8, "xyz");
}

// ---- Free slots, identifiers, counting ------------------------------------------------------

TEST(FreeSlot, FullTableAnswersFifteenWithItsErrorLine) {
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) PlaceCamera(i, NewCamera(), ("KAVX-" + std::to_string(i)).c_str());
  LogCapture log;
  EXPECT_EQ(getNextEmptyIDIndex(), KAVRIN_DEVICE_SLOTS);
  EXPECT_EQ(log.lines(),
            Lines{"ScanKAVRINInside next position in list Error this should not happen, index too large [15]"});

  PlaceCamera(11, nullptr, "");
  log.clear();
  EXPECT_EQ(getNextEmptyIDIndex(), 11u);
  EXPECT_EQ(log.lines(), Lines{"ScanKAVRINInside next position in list [11]"});

  // A camera object takes its slot whatever its identifier says: a registration there would
  // rebuild the slot over it.
  PlaceCamera(11, NewCamera(), "");
  EXPECT_EQ(getNextEmptyIDIndex(), KAVRIN_DEVICE_SLOTS);
}

// Catches a table that departed cameras' markers fill for good: with no slot free, the marker
// of the camera that departed longest ago is the slot to take; a free slot still comes first,
// and the slots of cameras are never offered. A taken marker can be put back where a slot is free.
TEST(FreeSlot, WithNoSlotFreeTheMarkerOfTheCameraThatDepartedLongestAgo) {
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) PlaceCamera(i, NewCamera(), ("KAVX-" + std::to_string(i)).c_str());
  // Cameras leave slots 9, 4 and 12, in this order.
  for (uint32_t i : {9u, 4u, 12u}) {
    PlaceCamera(i, nullptr, "");
    kavrin_leave_marker(i, ("KAVX-" + std::to_string(i)).c_str());
  }
  LogCapture log;
  EXPECT_EQ(getNextEmptyIDIndex(), 9u);
  EXPECT_EQ(log.lines(), (Lines{"ScanKAVRINInside next position in list [9]",
                                "ScanKAVRINInside next position in list [9] holds the marker of KAVX-9, which departed "
                                "longest ago"}));
  const TakenMarker taken = kavrin_take_marker(9);
  EXPECT_STREQ(taken.id.c_str(), "KAVX-9");
  EXPECT_EQ(cydev[9].id.str(), "");
  EXPECT_EQ(kavrin_oldest_marker(), 4u);
  // A slot that holds a camera has no marker to give.
  EXPECT_STREQ(kavrin_take_marker(0).id.c_str(), "");
  EXPECT_EQ(cydev[0].id.str(), "KAVX-0");

  // Put back only into a free slot; it keeps its place in the order.
  kavrin_put_marker_back(0, taken);
  EXPECT_EQ(cydev[0].id.str(), "KAVX-0");
  kavrin_put_marker_back(9, taken);
  EXPECT_EQ(cydev[9].id.str(), "KAVX-9");
  EXPECT_EQ(kavrin_oldest_marker(), 9u);

  // A free slot comes before every marker.
  PlaceCamera(7, nullptr, "");
  EXPECT_EQ(getNextEmptyIDIndex(), 7u);
}

// Catches a scan emptying the identifier of a slot whose camera is still there (the same
// camera found again at another address before its departure was handled), which left that
// slot free for the next registration to rebuild over the camera.
TEST(RemoveExistId, EmptiesEveryMarkerOfTheIdentifierButNoSlotThatHoldsACamera) {
  PlaceCamera(1, NewCamera(), "KAVX-1");
  for (uint32_t i : {6u, 9u}) PlaceCamera(i, nullptr, "KAVX-1").cam_conn_status = CAM_CONN_STATUS_TO_NOTHING;
  PlaceCamera(2, NewCamera(), "KAVX-10");
  LogCapture log;
  removeExistID("KAVX-1");
  EXPECT_EQ(cydev[1].id.str(), "KAVX-1");
  EXPECT_EQ(cydev[6].id.str(), "");
  EXPECT_EQ(cydev[9].id.str(), "");
  EXPECT_EQ(cydev[2].id.str(), "KAVX-10");
  EXPECT_EQ(log.lines(), (Lines{"KAVRIN|KAVRIN|ScanKAVRINInside|Remove exist id j=6  devid=KAVX-1    id=KAVX-1",
                                "KAVRIN|KAVRIN|ScanKAVRINInside|Remove exist id j=9  devid=KAVX-1    id=KAVX-1"}));
  removeExistID(nullptr);  // nothing to compare with: nothing happens
  EXPECT_EQ(cydev[2].id.str(), "KAVX-10");
}

TEST(ValidCameras, CountsFoundAndOpenedSlotsTheArraySlotIncluded) {
  PlaceCamera(0, NewCamera(), "KAVX-1");
  PlaceCamera(3, NewCamera(), "KAVX-2", FakeHandle(0x10), /*open=*/true);
  PlaceCamera(4, NewCamera(), "KAVARRAY-1", KAVRIN_ARRAY_HANDLE).isArrayCam = 1;
  PlaceCamera(7, nullptr, "KAVX-3").cam_conn_status = CAM_CONN_STATUS_TO_NOTHING;
  LogCapture log;
  EXPECT_EQ(getValidCameraNumber(), 3u);
  Lines lines = log.lines();
  ASSERT_EQ(lines.size(), KAVRIN_DEVICE_SLOTS + 1);
  EXPECT_EQ(lines[3], "KAVRIN | KAVRIN | getValidCameraNumber | id = KAVX-2 cam_conn_status = 3");
  EXPECT_EQ(lines[7], "KAVRIN | KAVRIN | getValidCameraNumber | id = KAVX-3 cam_conn_status = 1");
  EXPECT_EQ(lines.back(), "KAVRIN | KAVRIN | getValidCameraNumber | Valid Cam Num = 3");
}

TEST(CameraList, LogsEverySlotBetweenTwoRulers) {
  CyDev &slot = PlaceCamera(2, NewCamera(), "KAVX-1", FakeHandle(0x1234abcd));
  slot.eeprom_color = 0x1f;
  slot.eeprom_mode = 2;
  slot.sysPath.set("B:1-P:2-D:3");
  LogCapture log;
  getCameraList();
  Lines lines = log.lines();
  ASSERT_EQ(lines.size(), KAVRIN_DEVICE_SLOTS + 2);
  EXPECT_EQ(lines.front(), std::string(56, '*'));
  EXPECT_EQ(lines.back(), std::string(56, '*'));
  EXPECT_EQ(lines[3], "KAVRIN -> getCameraList() -> cydev[2].id = KAVX-1, handle: 0x1234abcd [1f][2] status:[2]  sysPath[B:1-P:2-D:3]");
  EXPECT_EQ(lines[1], "KAVRIN -> getCameraList() -> cydev[0].id = , handle: 0x0 [0][0] status:[0]  sysPath[]");
}

// ---- The camera as the transport sees it ---------------------------------------------------

// The transport reaches a slot's camera only through the slot's link. A link that lagged
// behind the camera (the object installed before, or one left after the slot was emptied)
// would have the readout write its layout into, and report to, a camera the slot no longer
// holds.
TEST(SlotLink, IsTheSlotsCameraThroughEveryChangeAndHoldsItLikeAReference) {
  CyDev &slot = cydev[2];
  EXPECT_EQ(kavrin_index2link(2), nullptr);
  auto first = NewCamera(), second = NewCamera();
  slot.vade = first;
  EXPECT_EQ(kavrin_index2link(2).get(), static_cast<KAVCAM *>(first.get()));
  slot.vade = second;
  EXPECT_EQ(kavrin_index2link(2).get(), static_cast<KAVCAM *>(second.get()));
  std::shared_ptr<KAVCAM> held = kavrin_index2link(2);
  slot.vade.reset();
  EXPECT_EQ(kavrin_index2link(2), nullptr);
  EXPECT_FALSE(slot.vade);
  // A link taken before the slot let go keeps its camera alive until it is dropped.
  std::weak_ptr<TestCamera> watch = second;
  second.reset();
  EXPECT_FALSE(watch.expired());
  held.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(kavrin_index2link(KAVRIN_DEVICE_SLOTS), nullptr);
  EXPECT_EQ(kavrin_index2link(KAVRIN_NO_INDEX), nullptr);
}
