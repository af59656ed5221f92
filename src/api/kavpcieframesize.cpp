// The frame-size change steps of PCIe cameras (kavpcieframesize.h), run by the calls that change
// a camera's frame size around the camera's change.
#include "api/kavpcieframesize.h"

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {

// The pack size a frame-size change sets on new card firmware.
constexpr int64_t kChangedPackSize = 0x100000;
constexpr uint8_t kSingleMode = 0;
constexpr uint8_t kLiveMode = 1;

KAVPCIEHANDLE *Pcie(void *handle) { return static_cast<KAVPCIEHANDLE *>(handle); }

// The slot's camera when slot `index` is a PCIe slot holding `handle`; none otherwise.
CameraRef PcieCamera(uint32_t index, void *handle) {
  if (index >= KAVRIN_DEVICE_SLOTS || handle == nullptr) return {};
  // An array slot of PCIe members holds the array's handle, which is no PCIe handle.
  if (kavrin_card_handle(cydev[index]) != handle) return {};
  return kavrin_index2camera(index);
}

bool NewCardFirmware(void *handle) {
  const KAVPCIEDEVICE *card = Pcie(handle)->card;
  return card != nullptr && card->IsNewFirmware();
}

void LogPackSize(const KAVBASE &cam, int64_t pack_size) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size x=[%d]  so y should be [%d]  [%d]",
                    static_cast<int>(cam.chipoutputsizey), static_cast<int>(cam.chipoutputsizex),
                    static_cast<int>(cam.cambits));
  const uint32_t frame_val = cam.chipoutputsizey * cam.chipoutputsizex * cam.cambits / 8 + 32;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size frame_val=[%d]  so pack_size should be [%d]",
                    static_cast<int>(frame_val), static_cast<int>(pack_size));
}

// LogPackSize of a camera whose frame-shape lock the caller may not hold: its geometry is
// copied under that lock. Another camera's lock is only tried, never waited for, so that two
// threads changing two cameras' frames never wait for each other; a camera whose shape is
// being changed or read at that moment is left out of the listing.
void ListPackSize(KAVBASE &cam, int64_t pack_size) {
  if (cam.FrameShapeHeldHere()) {
    LogPackSize(cam, pack_size);
  } else if (cam.TryLockFrameShape()) {
    LogPackSize(cam, pack_size);
    cam.UnlockFrameShape();
  }
}

}  // namespace

void pcie_card_frame_size_pre_change(uint32_t index, void *handle) {
  CameraRef cam = PcieCamera(index, handle);
  if (!cam) return;
  const uint8_t mode = cam->streammode;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size stream mode =   mode = %d", mode);
  if (!NewCardFirmware(handle)) return;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card stop pcie card transport");
  if (mode == kSingleMode) {
    CancelKAVRINExposingAndReadout(handle);
  } else if (mode != kLiveMode) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size Error stream mode =   mode = %d", mode);
  }
}

void pcie_card_frame_size_after_change(uint32_t index, void *handle) {
  CameraRef cam = PcieCamera(index, handle);
  if (!cam) return;
  const uint8_t mode = cam->streammode;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size stream mode =   ret = %d", mode);
  if (NewCardFirmware(handle)) {
    KAVPCIEDEVICE &card = *Pcie(handle)->card;
    card.pack_size = kChangedPackSize;
    LogPackSize(*cam, kChangedPackSize);
    card.SetCardPackSize(kChangedPackSize);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card restore pcie card transport");
    if (mode != kSingleMode && mode != kLiveMode)
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size Error stream mode =   ret = %d", mode);
  }
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    // The card cameras' slots only: an array slot of card cameras holds the array's handle.
    const KAVPCIEHANDLE *pcie = kavrin_card_handle(cydev[i]);
    if (pcie == nullptr) continue;
    CameraRef other = kavrin_index2camera(i);
    if (!other || pcie->card == nullptr) continue;
    ListPackSize(*other, pcie->card->pack_size.load());
  }
}
