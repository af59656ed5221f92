// The reset of a device-table slot and the release of one slot by a departing camera.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <string>
#include <vector>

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

// ---- Slot reset ----------------------------------------------------------------------------

TEST(ResetSlot, SetsExactlyItsFieldsAndLeavesTheOthers) {
  // The slot is filled with values that differ from what the reset writes, so a field it skips
  // shows up below. The camera's record is shared with the test, which lets the destruction be
  // counted after the object is gone.
  auto record = std::make_shared<CameraRecord>();
  CyDev &s = PlaceCamera(8, NewCamera(record), "KAVX-8", FakeHandle(0x88), /*open=*/true);
  s.pcieThreadRunning = 1;
  s.isExposing = 1;
  s.devType = 3;
  s.pcieRecvTimeout = 7;
  s.pcieSendTimeout = 7;
  s.vid = 0x1618;
  s.pid = 0xC184;
  s.CameraStatus = CAMERA_CONNECTED;
  s.readState = READ_LIVE;
  s.sdkFeedWatchDog = 0;
  s.live.rawDataCache = std::make_unique<uint8_t[]>(64);
  s.live.rawDataCacheLen = 64;
  s.img_buff = std::make_unique<uint8_t[]>(64);
  uint8_t caller_buffer[4];
  // The buffer is on this test's stack and belongs to the caller, so the reset may only drop the
  // pointer and must not free it.
  s.asyncData = caller_buffer;
  s.asyncRequest = 9504;
  s.available[5] = 1;
  s.controlRange[5] = ControlRange{&s.id, 1, 2, 3};
  // Left alone:
  s.cam_conn_status = CAM_CONN_STATUS_TO_SDK;
  s.eeprom_color = 9;
  s.eeprom_mode = 8;
  s.sysPath.set("B:1-P:1-D:1");
  s.usbtype = 3;
  s.isArrayCam = 1;
  s.ArrayCols = 2;
  s.ArrayRows = 2;
  s.ArrayOrder[3] = 5;
  s.ArrayIndex = 1;
  s.ArrayX = 1;
  s.ArrayY = 1;
  // The reset clears the raw data cache inside live but keeps the frame layout beside it, so live
  // cannot be reset as a whole; the nonzero values here would expose that.
  s.live.headerLen = 11;
  s.live.frameLen = 12;
  s.live.endinglen = 13;
  s.live.markerLen = 14;
  s.live.headertype = 15;
  s.live.frameX = 16;
  s.live.frameY = 17;
  s.live.frameDepth = 16;
  s.live.headMarker[0] = 0xAA;

  ResetDeviceSlot(8);

  EXPECT_FALSE(s.vade);
  EXPECT_EQ(record->destroyed, 1);  // the slot held the only reference
  EXPECT_EQ(s.handle.load(), nullptr);
  EXPECT_EQ(s.device.get(), nullptr);
  EXPECT_EQ(s.isopen, 0);
  // The receive thread's flag is its own: a reset that cleared it let a twin start beside a
  // thread that still ran.
  EXPECT_EQ(s.pcieThreadRunning, 1);
  EXPECT_EQ(s.isExposing, 0);
  EXPECT_EQ(s.devType, 0);
  EXPECT_EQ(s.pcieRecvTimeout, 500);
  EXPECT_EQ(s.pcieSendTimeout, 500);
  EXPECT_EQ(s.vid, 0);
  EXPECT_EQ(s.pid, 0);
  // All KAVRIN_ID_LEN bytes are compared, since a check that stopped at the first zero byte would
  // miss the rest of KAVX-8 left behind it.
  EXPECT_EQ(std::string(s.id.copy().text, KAVRIN_ID_LEN), std::string(KAVRIN_ID_LEN, '\0'));
  EXPECT_EQ(s.CameraStatus, CAMERA_LOSE);
  EXPECT_EQ(s.readState, READ_IDLE);
  EXPECT_EQ(s.sdkFeedWatchDog, 1);
  EXPECT_EQ(s.live.rawDataCache, nullptr);
  EXPECT_EQ(s.img_buff, nullptr);
  EXPECT_EQ(s.asyncData, nullptr);
  EXPECT_EQ(s.asyncRequest, 0);
  EXPECT_EQ(s.available[5], 0);
  EXPECT_EQ(s.controlRange[5].camid, nullptr);
  EXPECT_EQ(s.controlRange[5].max, 0);

  EXPECT_EQ(s.cam_conn_status, CAM_CONN_STATUS_TO_SDK);
  EXPECT_EQ(s.eeprom_color, 9);
  EXPECT_EQ(s.eeprom_mode, 8);
  EXPECT_EQ(s.sysPath.str(), "B:1-P:1-D:1");
  EXPECT_EQ(s.usbtype, 3);
  EXPECT_EQ(s.isArrayCam, 1);
  EXPECT_EQ(s.ArrayCols, 2);
  EXPECT_EQ(s.ArrayRows, 2);
  EXPECT_EQ(s.ArrayOrder[3], 5);
  EXPECT_EQ(s.ArrayIndex, 1);
  EXPECT_EQ(s.ArrayX, 1);
  EXPECT_EQ(s.ArrayY, 1);
  EXPECT_EQ(s.live.headerLen, 11);
  EXPECT_EQ(s.live.frameLen, 12);
  EXPECT_EQ(s.live.endinglen, 13);
  EXPECT_EQ(s.live.markerLen, 14);
  EXPECT_EQ(s.live.headertype, 15);
  EXPECT_EQ(s.live.frameX, 16);
  EXPECT_EQ(s.live.frameY, 17);
  EXPECT_EQ(s.live.frameDepth, 16);
  EXPECT_EQ(s.live.headMarker[0], 0xAA);
}

// The slot kept a libusb_device pointer after the scan had freed its device list, so the
// device could be gone by the time the camera was opened.
TEST(SlotDeviceReference, TheSlotKeepsItsUsbDeviceAliveUntilReset) {
  sim::bus().reset();
  sim::DeviceInfo info;
  info.vid = 0x1618;
  info.pid = 0xC184;
  int id = sim::bus().add(info, std::make_shared<sim::DeviceModel>());
  libusb_context *ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
  // The slot must take its own reference before the next line, which with 1 as second argument
  // drops the list's references and frees the array that list[0] is read from.
  cydev[0].device = list[0];
  libusb_free_device_list(list, 1);
  // Unplugged: the context lets go of the device; only the slot still holds it.
  ASSERT_TRUE(sim::bus().leave(id));
  EXPECT_EQ(sim::bus().stats().devices, 1u);

  libusb_device_descriptor desc{};
  EXPECT_EQ(libusb_get_device_descriptor(cydev[0].device, &desc), 0);
  EXPECT_EQ(desc.idProduct, 0xC184);

  // The reset drops the last reference, taking the count from 1 to 0, and does so before
  // libusb_exit, because a device reference must not outlast its context.
  ResetDeviceSlot(0);
  EXPECT_EQ(cydev[0].device.get(), nullptr);
  EXPECT_EQ(sim::bus().stats().devices, 0u);
  libusb_exit(ctx);
  EXPECT_TRUE(sim::bus().misuses().empty());
}

// ---- Release of one slot -----------------------------------------------------------------

TEST(CameraGuard, ReleaseOneLogsItsStepsAndLeavesTheSlotReset) {
  auto record = std::make_shared<CameraRecord>();
  CyDev &slot = PlaceCamera(5, NewCamera(record), "KAVX-5", FakeHandle(0x50));
  slot.img_buff = std::make_unique<uint8_t[]>(16384);
  slot.live.rawDataCache = std::make_unique<uint8_t[]>(64);
  slot.live.rawDataCacheLen = 64;
  slot.imagequeuelength = 1000;
  // Asking for 1000 gives a capacity of 1024, the next power of two. The release sets
  // imagequeuelength to 0 but keeps this storage.
  ASSERT_TRUE(slot.imagequeue.Initialize(1000));
  slot.asyncRequest = 9503;
  slot.available[3] = 1;
  // Two cameras are counted though only one is placed, so that the release can be seen to take
  // exactly one off: 2 becomes 1.
  numdev = 2;
  is_test_sdk = true;
  LogCapture log;
  EXPECT_EQ(ReleaseKAVRINResourceOne(5), 0u);
  char handle_line[128];
  snprintf(handle_line, sizeof handle_line, "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne|cydev[i].handle: %p set to NULL",
           FakeHandle(0x50));
  // The order matters: both locks are held, key before link, when the image buffer is freed and
  // the handle cleared, so a call holding either lock does not see the slot half released. The key
  // lock is let go before the link lock, unlike two scoped locks, which would unlock in reverse.
  EXPECT_EQ(log.lines(), (Lines{
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne",
                             "KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne key option ?",
                             "KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne Lock key +",
                             "KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne usb link ?",
                             "KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne usb link +",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne|usbtype: 3",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne|free(cydev[i].img_buff)",
                             handle_line,
                             "KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne Lock key -",
                             "KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne usb link -",
                         }));
  // No CameraRef is held here, so the slot's reference was the last and the camera goes during the
  // release itself.
  EXPECT_EQ(record->destroyed, 1);
  EXPECT_EQ(numdev, 1u);
  EXPECT_EQ(slot.img_buff, nullptr);
  EXPECT_EQ(slot.live.rawDataCache, nullptr);
  EXPECT_EQ(slot.imagequeuelength, 0u);
  EXPECT_EQ(slot.imagequeue.Capacity(), 1024u);  // kept for the next camera of the slot
  EXPECT_EQ(slot.asyncRequest, 0);
  EXPECT_EQ(slot.available[3], 0);
  EXPECT_EQ(slot.CameraStatus, CAMERA_LOSE);
}

// With numdev at 0 the release leaves the slot alone, camera and handle included, yet still
// returns 0. The return value therefore does not tell whether anything was released; look at vade
// or the handle for that.
TEST(CameraGuard, ReleaseOneWithNoCameraCountedKeepsTheCamera) {
  auto record = std::make_shared<CameraRecord>();
  PlaceCamera(0, NewCamera(record), "KAVX-1", FakeHandle(0x20));
  numdev = 0;
  EXPECT_EQ(ReleaseKAVRINResourceOne(0), 0u);
  EXPECT_TRUE(cydev[0].vade);
  EXPECT_EQ(cydev[0].handle.load(), FakeHandle(0x20));
  // A slot without camera object has nothing to release.
  EXPECT_EQ(ReleaseKAVRINResourceOne(1), 0u);
  EXPECT_EQ(record->destroyed, 0);
}
