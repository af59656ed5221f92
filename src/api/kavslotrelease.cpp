// The reset and release of a device-table slot: the reset of the library's start and of every
// release, and the release of one slot by a departing camera or by the forced release.
#include "api/kavslotrelease.h"

#include <cstring>
#include <memory>
#include <thread>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "transport/kavpciehandle.h"

namespace {

// What releasing a slot frees, both for the full release and for one departing camera.
// The caller holds the key-operation and USB-link locks. The full release also gives the
// frame queue's storage back; releasing one slot keeps it (a live-frame call holds neither
// lock and may still be reading it) until the next camera in the slot sizes the queue anew.
void FreeSlotResources(uint32_t index, KAVBASE &cam, bool free_queue) {
  CyDev &slot = cydev[index];
  // The reader and the transfers in flight use the slot's buffers and its handle: they end
  // first, whatever the camera class did at its stop.
  ReleaseAsyVAdeLive(index);
  // A card camera's handle object goes with its slot; the array camera's handle stands for its
  // members, whatever their link, and is no object of its own.
  if (kavrin_card_handle(cam, slot) != nullptr) {
    // No look-up may find the handle object any more once it is being deleted.
    kavrin_release_pcie_handle(slot.handle.exchange(nullptr));
  }
  slot.imagequeuelength = 0;
  if (free_queue) {
    // Destroyed and built anew: the storage goes, and the slot keeps a usable empty queue.
    std::destroy_at(&slot.imagequeue);
    std::construct_at(&slot.imagequeue);
  } else {
    slot.imagequeue.DeInitialize();
  }
  slot.asyncRequest = 0;
}

// The camera's status and watchdog threads end before its object can go, whatever path leads
// here: a close joins them, but a camera released without one (its departure's close found
// it closed by another thread, say, or a close that never came) may still run them. Called
// once the slot no longer holds the camera, so no set-up can start one again: each ends at its
// next look at the slot (its pause is cut short), within its request's time-out.
void EndCameraThreads(KAVBASE &cam) {
  cam.threadstop.wake();
  for (std::thread *thread : {&cam.sensorstatusthread, &cam.watchdogthread}) {
    if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
  }
  cam.sensorstatusthreadon = 0;
  cam.watchdogthreadon = 0;
}

void ClearControls(CyDev &slot) {
  memset(slot.available, 0, sizeof slot.available);
  for (ControlRange &range : slot.controlRange) range = ControlRange{};
}

}  // namespace

void ResetDeviceSlot(uint32_t index) {
  if (index >= KAVRIN_DEVICE_SLOTS) return;
  CyDev &slot = cydev[index];
  // The readout's buffers go once its reader has ended; only the reader clears its running flag.
  ReleaseAsyVAdeLive(index);
  slot.vade.reset();
  slot.handle = nullptr;
  slot.device = nullptr;
  slot.isopen = 0;
  // pcieThreadRunning belongs to the receive thread, which alone clears it: a reset while a
  // late one still runs would let a twin start beside it.
  slot.isExposing = 0;
  slot.liveStarted = 0;
  slot.devType = 0;
  slot.pcieRecvTimeout = 500;
  slot.pcieSendTimeout = 500;
  slot.vid = 0;
  slot.pid = 0;
  slot.id.clear();
  slot.departure = 0;
  slot.CameraStatus = CAMERA_LOSE;
  slot.readState = READ_IDLE;
  slot.sdkFeedWatchDog = 1;
  slot.asyncData = nullptr;
  slot.asyncRequest = 0;
  memset(slot.available, 0, sizeof slot.available);
  for (ControlRange &range : slot.controlRange) range = ControlRange{};
}

uint32_t ReleaseKAVRINResourceOne(uint32_t index) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne");
  CameraRef cam = kavrin_index2camera(index);
  if (!cam) return 0;  // no camera object: nothing to release
  KeyOperationLock key(cam, "ReleaseKAVRINResourceOne");
  // A call that still uses the link ends first (it may wait for the USB-link lock).
  if (key) cam->linkuses.close();
  UsbLinkLock link(cam, "ReleaseKAVRINResourceOne");
  // Another release emptied the slot while this one waited.
  if (!key || !link) return 0;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne|usbtype: %d", cam->usbtype);
  if (numdev == 0) {
    key.unlock();
    link.unlock();
    return 0;
  }

  CyDev &slot = cam.slot();
  void *handle = slot.handle.load();
  if (cam->usbtype == KAVCAM::LIBUSB)
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne|free(cydev[i].img_buff)");
  FreeSlotResources(index, *cam, /*free_queue=*/false);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceOne|cydev[i].handle: %p set to NULL", handle);
  slot.handle = nullptr;
  // The slot lets go of the camera while both locks are held: whoever waits for them finds
  // the slot changed once they get them. The object itself goes with its last reference.
  slot.vade.reset();
  key.unlock();
  link.unlock();
  EndCameraThreads(*cam);
  ClearControls(slot);
  ResetDeviceSlot(index);
  uint32_t count = numdev.load();
  while (count > 0 && !numdev.compare_exchange_weak(count, count - 1)) {
  }
  return 0;
}

void kavrin_release_slot(uint32_t index) {
  CameraRef cam = kavrin_index2camera(index);
  KeyOperationLock key(cam, "ReleaseKAVRINResourceinside");
  // A call that still uses the link ends first (it may wait for the USB-link lock).
  if (key) cam->linkuses.close();
  UsbLinkLock link(cam, "ReleaseKAVRINResourceinside");
  if (!key || !link) return;  // released meanwhile by a departure

  CyDev &slot = cam.slot();
  FreeSlotResources(index, *cam, /*free_queue=*/true);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside| TODO Start InitCamera index=%d  Id=%d",
                    static_cast<int>(index), static_cast<int>(index));
  // The object goes once the last call that still holds it has returned.
  slot.vade.reset();
  key.unlock();
  link.unlock();
  EndCameraThreads(*cam);
  ClearControls(slot);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside| TODO init Camera index=%d  Id=%d",
                    static_cast<int>(index), static_cast<int>(index));
  ResetDeviceSlot(index);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside| TODO  End InitCamera index=%d  Id=%s",
                    static_cast<int>(index), slot.id.copy().c_str());
}
