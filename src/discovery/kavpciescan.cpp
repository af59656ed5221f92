// The PCIe part of the deep scan and the naming of PCIe cameras.
//
// Threads. The deep scan runs on the caller's thread or on the hot-plug listener, beside API
// calls on cameras found before, PCIe ones included (they may be open and streaming). The scan
// writes only the free slots it takes; of the other slots it reads the handle, the card and
// the open state, to leave the channel pairs they hold and the cards they stream from alone.
#include "discovery/kavpciescan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "discovery/kavrin_id.h"
#include "discovery/kavrin_slotfactory.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pciedataprocess.h"

namespace {

constexpr uint32_t kNoCode = 0xFFFFFFFFu;
// The one remapped code: the array-member personality of one model.
constexpr uint32_t kArrayCapableCode = 0x6618C414;
constexpr uint32_t kArrayMemberCode = 0x6618D414;
constexpr uint8_t kFirstArrayMode = 2;
constexpr uint8_t kLastArrayMode = 5;

// Whether a slot already holds the camera on the pair that starts at `data_ch` of `card`.
bool PairHeld(const KAVPCIEDEVICE *card, int data_ch) {
  for (const CyDev &slot : cydev) {
    const KAVPCIEHANDLE *pcie = kavrin_card_handle(slot);
    if (pcie != nullptr && pcie->card == card && pcie->data_ch == data_ch) return true;
  }
  return false;
}

// Whether `card` serves an opened camera: resetting the card would cut its transfers.
bool CardServesOpenCamera(const KAVPCIEDEVICE *card) {
  for (const CyDev &slot : cydev) {
    const KAVPCIEHANDLE *pcie = kavrin_card_handle(slot);
    if (pcie != nullptr && pcie->card == card && (slot.isopen || slot.cam_conn_status == CAM_CONN_STATUS_TO_SDK))
      return true;
  }
  return false;
}

// A slot that holds nothing: no identifier, no camera, no handle; with none such, the marker of
// the USB camera that departed longest ago (markers never keep a present camera out).
uint32_t FreeSlot() {
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    const CyDev &slot = cydev[i];
    if (slot.id.empty() && !slot.vade && slot.handle.load() == nullptr) return i;
  }
  return kavrin_oldest_marker();
}

// Puts the slot back as it was before the scan took it, with the marker it held.
void FreeTakenSlot(uint32_t index, const TakenMarker &taken) {
  CyDev &slot = cydev[index];
  slot.handle = nullptr;
  slot.vade.reset();
  slot.id.clear();
  slot.vid = 0;
  slot.pid = 0;
  kavrin_put_marker_back(index, taken);
}

// Probes the pair at `data_ch` of `card` and registers its camera; the check's result.
int32_t ProbePair(KAVPCIEDEVICE *card, int data_ch) {
  auto handle = std::make_unique<KAVPCIEHANDLE>();
  handle->data_ch = data_ch;
  handle->ctrl_ch = data_ch + 1;
  handle->card = card;
  handle->InitCamera1();
  handle->InitCamera(!CardServesOpenCamera(card));

  const int32_t check = CheckPCIECamara(handle.get(), card);
  if (check == -1) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|CheckPCIECamara warning  ");
    return check;
  }
  const uint32_t index = FreeSlot();
  if (index >= KAVRIN_DEVICE_SLOTS) return check;
  const TakenMarker taken = kavrin_take_marker(index);
  CyDev &slot = cydev[index];

  const bool ours = DeviceIsPCIEKAVRIN(index, handle->vid, handle->pid);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|DeviceIsPCIEKAVRIN return value %d", ours ? 1 : 0);
  if (!ours) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|DeviceIsPCIEKAVRIN Warning");
    FreeTakenSlot(index, taken);
    return check;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|PCIE camera found VendorID=%x ProductID=%x", handle->vid,
                    handle->pid);

  const uint32_t code = KAVRINPCIESeriesMatch(index, handle.get());
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|Scan  camret = %d", static_cast<int>(code));
  if (code == kNoCode) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|KAVRINSeriesMatch ERROR");
    FreeTakenSlot(index, taken);
    return check;
  }

  auto ring = std::make_unique<PCIEDataProcess>();
  handle->ring = ring.get();
  slot.handle = handle.get();
  // Before the class is built: its construction may already talk to the camera, and the
  // slot may still carry the connection type of a camera released from it.
  slot.usbtype = KAVCAM::PCIE;
  slot.devType = KAVCAM::PCIE;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|Call InitKAVRINClass  #2");
  slot.eeprom_mode = handle->eeprom_mode;

  std::shared_ptr<KAVBASE> cam = BuildSlotCamera(index, code, handle.get(), handle->is_color);
  if (!cam) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|InitKAVRINClass ERROR");
    FreeTakenSlot(index, taken);
    return check;
  }
  // The slot owns the handle and its ring from here on; its release frees them.
  KAVPCIEHANDLE *pcie = handle.release();
  ring.release();
  slot.pcieDev = card;
  cam->usbtype = KAVCAM::PCIE;
  // The factory's prefix, then the camera part.
  char id[KAVRIN_ID_LEN] = {};
  memcpy(id, slot.id.copy().text, sizeof id - 1);
  GetIdFromPCIECam(pcie, id);
  slot.id.set(id);
  slot.isopen = 0;
  slot.isExposing = 0;
  slot.cam_conn_status = CAM_CONN_STATUS_TO_PC;
  ++numdev;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|nid =\t%d", static_cast<int>(index));
  return check;
}

}  // namespace

int32_t ScanKAVRINPCIE() {
  int32_t result = 0;
  const int cards = std::min(pcie_fpga_info.num_fpgas, FPGA_MAX_CARDS);
  for (int i = 0; i < cards; ++i) {
    KAVPCIEDEVICE *card = pPCIEDev[i];
    if (card == nullptr) continue;
    for (int j = 1; j < pcie_fpga_info.channels[i]; j += 2) {
      // A pair whose camera a slot holds (found, open or streaming) is not probed again.
      if (PairHeld(card, j)) continue;
      result = ProbePair(card, j);
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|scan pcie camera numdev = %d", static_cast<int>(numdev.load()));
  return result;
}

int32_t CheckPCIECamara(KAVPCIEHANDLE *handle, KAVPCIEDEVICE *) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CheckPCIECamara|START");
  handle->vid = 0;
  handle->pid = 0;
  uint16_t vid = 0, pid = 0;
  const uint32_t read = handle->GetCameraVIDPID(&vid, &pid);
  int32_t ret = -1;
  if (vid == kPcieVendorId && read == 0) {
    handle->vid = vid;
    handle->pid = pid;
    ret = 0;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CheckPCIECamara|ret = %d", static_cast<int>(ret));
  return ret;
}

bool DeviceIsPCIEKAVRIN(uint32_t index, uint16_t vid, uint16_t pid) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|DeviceIsPCIEKAVRIN|::DeviceIsPCIEKAVRIN index=%d,vid=%x,pid=%x",
                    static_cast<int>(index), vid, pid);
  if (index < KAVRIN_DEVICE_SLOTS) {
    cydev[index].vid = vid;
    cydev[index].pid = pid;
  }
  return vid == kPcieVendorId;
}

uint32_t KAVRINPCIESeriesMatch(uint32_t, KAVPCIEHANDLE *handle) {
  KAVRIN_LOG_START();
  uint32_t code = uint32_t{handle->vid} << 16 | handle->pid;
  if (code == kArrayCapableCode && handle->eeprom_mode >= kFirstArrayMode && handle->eeprom_mode <= kLastArrayMode)
    code = kArrayMemberCode;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRINPCIESeriesMatch|return value %x", code);
  return code;
}

int32_t GetIdFromPCIECam(KAVPCIEHANDLE *handle, char (&id)[KAVRIN_ID_LEN]) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetIdFromPCIECam|START");
  getCameraList();
  CameraRef cam = kavrin_handle2camera(handle);
  int32_t ret = -1;
  if (cam && cam->usbtype == KAVCAM::PCIE) {
    uint8_t camid[kavdisc::kRecordLength] = {};
    handle->GetCamID(camid);
    char text[kavdisc::kIdTextLength];
    kavdisc::SerialText(camid, text);
    kavdisc::CutAndAppend(id, kavdisc::kPrefixKeep, text);
    ret = 0;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetIdFromPCIECam|END");
  getCameraList();
  return ret;
}

int32_t CheckPCIEDevice(KAVPCIEDEVICE *card, int id) {
  KAVRIN_LOG_START();
  return card != nullptr && card->Open(id) != nullptr ? 0 : -1;
}
