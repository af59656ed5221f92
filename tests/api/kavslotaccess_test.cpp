// The exported calls' access to a slot's camera: the status queries by identifier, the camera
// guard across the release of its slot, and the locks' log lines.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "core/kavconfig.h"
#include "sim/bus/bus.h"
#include "support/logs.h"
#include "support/spy_cameras.h"

using kavtest::CameraRecord;
using kavtest::FakeHandle;
using kavtest::LogCapture;
using kavtest::NewCamera;
using kavtest::PlaceCamera;
using Lines = std::vector<std::string>;

// Only slot 0 holds a camera, so KAVX-1 is a hit and KAVX-2 a miss. The status query answers 2 for
// the hit and 1 for the miss, while the speed query answers 0 for the found camera and for a null
// identifier alike, so there only the log line tells the two apart.
TEST(IdLookUp, StatusAndSpeedQueriesLogTheirLines) {
  PlaceCamera(0, NewCamera(), "KAVX-1");
  {
    LogCapture log;
    EXPECT_EQ(GetCameraStatusFromID("KAVX-1"), 2u);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetCameraStatusFromID|camid=KAVX-1"));
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetCameraStatusFromID|camid=KAVX-1  Index=0"));
  }
  {
    LogCapture log;
    EXPECT_EQ(GetCameraStatusFromID("KAVX-2"), 1u);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetCameraStatusFromID|Error No Index camid=KAVX-2"));
  }
  {
    LogCapture log;
    EXPECT_EQ(GetCameraIsSuperSpeedFromID("KAVX-1"), 0u);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetCameraIsSuperSpeedFromID|camid=KAVX-1"));
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetCameraIsSuperSpeedFromID|camid=KAVX-1  index= 0"));
  }
  {
    LogCapture log;
    // A null identifier counts as not found and is logged as (null).
    EXPECT_EQ(GetCameraIsSuperSpeedFromID(nullptr), 0u);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetCameraIsSuperSpeedFromID|Error No Index camid=(null)"));
  }
}

// ---- Camera guard and locks -------------------------------------------------------------------

// Releasing a slot deleted the camera object at once, whatever call still used it.
TEST(CameraGuard, AReferenceKeepsTheCameraAliveAfterItsSlotIsReleased) {
  auto record = std::make_shared<CameraRecord>();
  PlaceCamera(2, NewCamera(record), "KAVX-1", FakeHandle(0x20));
  // The release acts only while cameras are counted; with numdev at 0 it would leave the slot as
  // it is and the checks below would fail.
  numdev = 1;
  CameraRef ref = kavrin_handle2camera(FakeHandle(0x20));
  ASSERT_TRUE(ref);
  EXPECT_TRUE(ref.still_in_slot());

  EXPECT_EQ(ReleaseKAVRINResourceOne(2), 0u);
  EXPECT_EQ(numdev, 0u);
  EXPECT_FALSE(cydev[2].vade);
  EXPECT_EQ(cydev[2].id.str(), "");
  EXPECT_EQ(cydev[2].handle.load(), nullptr);
  // The slot gave up its reference but ref still holds one, so the camera is out of the table and
  // yet not destroyed.
  EXPECT_EQ(record->destroyed, 0);
  EXPECT_FALSE(ref.still_in_slot());
  ref->SetChipExposeTime(nullptr, 1.0);  // still a live object
  EXPECT_EQ(record->exposures, 1);

  {
    // A later call waits for nothing and learns the camera is gone.
    KeyOperationLock lock(ref, "Later");
    EXPECT_TRUE(lock.owns_lock());
    // The mutex can be taken because ref keeps its camera alive, but the slot no longer holds that
    // camera, so the lock converts to false. Callers must therefore test the lock itself and not
    // owns_lock().
    EXPECT_TRUE(lock.slot_changed());
    EXPECT_FALSE(lock);
  }

  ref = CameraRef{};
  EXPECT_EQ(record->destroyed, 1);
}

TEST(Locks, TestModeLogsEveryStepWithTheCallersName) {
  PlaceCamera(0, NewCamera(), "KAVX-1", FakeHandle(0x20));
  CameraRef ref = kavrin_handle2camera(FakeHandle(0x20));
  {
    LogCapture log;
    is_test_sdk = false;
    KeyOperationLock key(ref, "SetKAVRINParam");
    UsbLinkLock link(ref, "SetKAVRINParam");
    EXPECT_TRUE(key);
    EXPECT_TRUE(link);
    // Unlocked by hand so that the unlock steps, too, fall before the check that nothing was
    // logged.
    link.unlock();
    key.unlock();
    EXPECT_TRUE(log.lines().empty());
  }
  LogCapture log;
  is_test_sdk = true;
  {
    // Leaving this block unlocks in reverse order of declaration, link first and key last, which
    // gives the last two expected lines.
    KeyOperationLock key(ref, "SetKAVRINParam");
    UsbLinkLock link(ref, "SetKAVRINParam");
    EXPECT_TRUE(key);
    EXPECT_FALSE(key.slot_changed());
    EXPECT_TRUE(link);
  }
  EXPECT_EQ(log.lines(), (Lines{
                             "KAVRIN|KAVRIN|LOCK Warning SetKAVRINParam key option ?",
                             "KAVRIN|KAVRIN|LOCK Warning SetKAVRINParam Lock key +",
                             "KAVRIN|KAVRIN|LOCK Warning SetKAVRINParam usb link ?",
                             "KAVRIN|KAVRIN|LOCK Warning SetKAVRINParam usb link +",
                             "KAVRIN|KAVRIN|LOCK Warning SetKAVRINParam usb link -",
                             "KAVRIN|KAVRIN|LOCK Warning SetKAVRINParam Lock key -",
                         }));
}

// A reference without a camera keeps the index it was asked for, here 9, and locks built on it own
// nothing. KAVRIN_DEVICE_SLOTS is one past the last index, so it also yields an empty reference.
TEST(Locks, ASlotWithoutCameraCannotBeLocked) {
  CameraRef none = kavrin_index2camera(9);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.index, 9u);
  KeyOperationLock key(none, "X");
  UsbLinkLock link(none, "X");
  EXPECT_FALSE(key.owns_lock());
  EXPECT_FALSE(key);
  EXPECT_FALSE(link.owns_lock());
  EXPECT_FALSE(kavrin_index2camera(KAVRIN_DEVICE_SLOTS));
}
