// The PCIe data-path calls of the API and the frame-size change steps of PCIe cameras.
#include "api/kavpciedata.h"

#include "api/kavslotaccess.h"
#include "api/kavseams.h"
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
  const CyDev &slot = cydev[index];
  // An array slot of PCIe members holds the array's handle, which is no PCIe handle.
  if (slot.usbtype != KAVCAM::PCIE || slot.isArrayCam || slot.handle.load() != handle) return {};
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

// The slot of a PCIe data-path call that serves PCIe slots only; KAVRIN_NO_INDEX (with the
// last error for an unknown handle) otherwise.
uint32_t PcieSlot(void *handle, const char *function) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) {
    LogLastError(__FILE_NAME__, function, "handle to index error");
    return KAVRIN_NO_INDEX;
  }
  // A USB camera's handle is no PCIe handle: nothing may be sent through it.
  // Nor is an array camera's handle, whatever its members are.
  return cydev[index].usbtype == KAVCAM::PCIE && !cydev[index].isArrayCam ? index : KAVRIN_NO_INDEX;
}

// The guard of the calls that go to the camera: an unknown handle is refused with the last
// error, a lost camera at once, a closed one (or a slot without camera) without a call.
enum class Guard { kCall, kRefuse, kLost };

Guard CheckCamera(const CameraRef &cam, const char *function) {
  if (cam.index == KAVRIN_NO_INDEX) {
    LogLastError(__FILE_NAME__, function, "handle to index error");
    return Guard::kRefuse;
  }
  if (cam.slot().CameraStatus == CAMERA_LOSE) return Guard::kLost;
  return cam && cam.slot().isopen ? Guard::kCall : Guard::kRefuse;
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
    const CyDev &slot = cydev[i];
    if (slot.usbtype != KAVCAM::PCIE) continue;
    CameraRef other = kavrin_index2camera(i);
    const KAVPCIEHANDLE *pcie = Pcie(slot.handle.load());
    if (!other || pcie == nullptr || pcie->card == nullptr) continue;
    LogPackSize(*other, pcie->card->pack_size.load());
  }
}

extern "C" {

KAVRIN_API uint32_t KAVRINPcieRecv(void *handle, void *buffer, int words, unsigned long timeout_ms) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRINPcieRecv|START");
  CameraRef cam = kavrin_handle2camera(handle);
  const Guard guard = CheckCamera(cam, __func__);
  if (guard == Guard::kLost) return KAVRIN_ERROR;
  const uint32_t ret =
      guard == Guard::kCall ? cam->PcieRecv(handle, static_cast<uint8_t *>(buffer), words, timeout_ms) : KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRINPcieRecv|END   ret = %d", static_cast<int>(ret));
  return ret;
}

KAVRIN_API uint32_t GetKAVRINPcieDDRNum(void *handle) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINPcieDDRNum|START");
  CameraRef cam = kavrin_handle2camera(handle);
  const Guard guard = CheckCamera(cam, __func__);
  if (guard == Guard::kLost) return KAVRIN_ERROR;
  const uint32_t ret = guard == Guard::kCall ? cam->PcieGetDDRNum(handle) : KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINPcieDDRNum|END   ret = %u", ret);
  return ret;
}

KAVRIN_API uint32_t PCIEClearDDR(void *handle) {
  if (PcieSlot(handle, "PCIEClearDDR") == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|%s|PCIEClearDDR|PCIE", __FILE_NAME__);
  Pcie(handle)->RstPCIEDDR();
  OutputDebugPrintf(4, "KAVRIN|%s|PCIEClearDDR|PCIE Reset DDR", __FILE_NAME__);
  return KAVRIN_SUCCESS;
}

KAVRIN_API uint32_t PCIEWriteCameraRegister1(void *handle, int reg, int value) {
  OutputDebugPrintf(4, "KAVRIN | %s | PCIEWriteCameraRegister1 | START", __FILE_NAME__);
  if (PcieSlot(handle, "PCIEWriteCameraRegister1") == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  // The register number places the value in the packet: one beyond the registers would
  // become another register once cut to a byte.
  if (reg < 0 || reg >= KAVPCIEHANDLE::kRegisters) {
    KAVRIN_LOG_ERROR("camera register out of range");
    return KAVRIN_ERROR;
  }
  const int sent = Pcie(handle)->WriteCameraRegister1(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
  OutputDebugPrintf(4, "KAVRIN|%s|PCIEWriteCameraRegister1|END value = %d", __FILE_NAME__, sent);
  return static_cast<uint32_t>(sent);
}

KAVRIN_API uint32_t PCIEWriteCameraRegister2(void *handle, int reg, int) {
  OutputDebugPrintf(4, "KAVRIN | %s | PCIEWriteCameraRegister2 | START", __FILE_NAME__);
  if (PcieSlot(handle, "PCIEWriteCameraRegister2") == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  if (reg < 0 || reg >= static_cast<int>(KAVPCIEHANDLE::kCardRegisterBytes)) {
    KAVRIN_LOG_ERROR("card register out of range");
    return KAVRIN_ERROR;
  }
  return static_cast<uint32_t>(Pcie(handle)->WriteCameraRegister2(static_cast<uint8_t>(reg), 0));
}

}  // extern "C"
