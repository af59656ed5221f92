// The PCIe data-path calls of the API: reads from the card, the DDR count and reset, and the
// camera and card register writes of PCIe cameras.
#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {

KAVPCIEHANDLE *Pcie(void *handle) { return static_cast<KAVPCIEHANDLE *>(handle); }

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
  return kavrin_card_handle(cydev[index]) != nullptr ? index : KAVRIN_NO_INDEX;
}

// The guard of the calls that go to the camera: an unknown handle is refused with the last
// error, and so is a camera that is not on the card (its handle is no card handle, and the
// camera's card operations would take it for one); a lost camera at once, a closed one (or a
// slot without camera) without a call.
enum class Guard { kCall, kRefuse, kLost };

Guard CheckCamera(const CameraRef &cam, const char *function) {
  if (cam.index == KAVRIN_NO_INDEX) {
    LogLastError(__FILE_NAME__, function, "handle to index error");
    return Guard::kRefuse;
  }
  if (cam && kavrin_card_handle(*cam, cam.slot()) == nullptr) {
    LogLastError(__FILE_NAME__, function, kNotOnTheCard);
    return Guard::kRefuse;
  }
  if (cam.slot().CameraStatus == CAMERA_LOSE) return Guard::kLost;
  return cam && cam.slot().isopen ? Guard::kCall : Guard::kRefuse;
}

}  // namespace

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
