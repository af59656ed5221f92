// The device table and its look-ups.
#include "core/kavdevice.h"

#include <cctype>
#include <cstring>

#include "core/kavlog.h"

// Built on first use and never destroyed (see the header).
CyDev (&cydev)[KAVRIN_DEVICE_SLOTS] = *new CyDev[1][KAVRIN_DEVICE_SLOTS];

std::atomic<uint32_t> numdev{0};
std::atomic<uint8_t> is_init_sdk{0};
std::atomic<uint8_t> is_deep_scan{0};
libusb_context *libkavrin_context = nullptr;
libusb_context *libkavrin_hotplug_context = nullptr;
fpga_info_list pcie_fpga_info{};
KAVPCIEDEVICE *pPCIEDev[FPGA_MAX_CARDS] = {};
uint32_t pcie_card_num = 0;
uint32_t pcie_card_ver_y[4] = {}, pcie_card_ver_m[4] = {}, pcie_card_ver_d[4] = {}, pcie_card_ver_s[4] = {};

// ---- Slot members ----------------------------------------------------------------------

std::shared_ptr<KAVBASE> SlotCamera::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cam_;
}

std::shared_ptr<KAVCAM> SlotCamera::link() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_;
}

void SlotCamera::install(std::shared_ptr<KAVBASE> cam, std::shared_ptr<KAVCAM> link) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cam_.swap(cam);
    link_.swap(link);
  }
  // `cam` and `link` now hold the previous object; it goes here if these were its last
  // references.
}

bool SlotCamera::holds(const KAVBASE *cam) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cam_.get() == cam;
}

SlotCamera::operator bool() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cam_ != nullptr;
}

namespace {

// The lock of every slot's identifier and path (see SlotText in the header).
std::mutex slot_text_mutex;

}  // namespace

template <size_t N>
typename SlotText<N>::Copy SlotText<N>::copy() const {
  Copy out;
  std::lock_guard<std::mutex> lock(slot_text_mutex);
  memcpy(out.text, text_, N);
  return out;
}

template <size_t N>
bool SlotText<N>::empty() const {
  std::lock_guard<std::mutex> lock(slot_text_mutex);
  return text_[0] == '\0';
}

template <size_t N>
bool SlotText<N>::equals(const char *text) const {
  if (text == nullptr) return false;
  std::lock_guard<std::mutex> lock(slot_text_mutex);
  return strncmp(text_, text, N) == 0;
}

template <size_t N>
void SlotText<N>::set(const char *text) {
  const size_t length = text != nullptr ? strnlen(text, N) : 0;
  std::lock_guard<std::mutex> lock(slot_text_mutex);
  if (length > 0) memcpy(text_, text, length);
  memset(text_ + length, 0, N - length);
}

template <size_t N>
bool SlotText<N>::clear_if(const char *text) {
  if (text == nullptr) return false;
  std::lock_guard<std::mutex> lock(slot_text_mutex);
  if (strncmp(text_, text, N) != 0) return false;
  memset(text_, 0, N);
  return true;
}

template class SlotText<KAVRIN_ID_LEN>;
template class SlotText<KAVRIN_PATH_LEN>;

SlotDevice &SlotDevice::operator=(libusb_device *dev) {
  if (dev) libusb_ref_device(dev);
  if (libusb_device *old = dev_.exchange(dev)) libusb_unref_device(old);
  return *this;
}

// ---- Look-ups ----------------------------------------------------------------------------

namespace {

// The camera this thread identifies, and the handle it identifies it with (IdentifyingHandle).
struct Identifying {
  uint32_t index = KAVRIN_NO_INDEX;
  void *handle = nullptr;
};
thread_local Identifying identifying;

}  // namespace

IdentifyingHandle::IdentifyingHandle(uint32_t index, void *handle) { identifying = {index, handle}; }

IdentifyingHandle::~IdentifyingHandle() { identifying = {}; }

uint32_t kavrin_handle2index(void *handle) {
  // Closed USB slots hold a null handle: null must never find one of them.
  if (handle == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|Error!  Handle to index Error (Null value) ");
    return KAVRIN_NO_INDEX;
  }
  if (handle == identifying.handle) return identifying.index;
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    if (cydev[i].handle.load() == handle) return i;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|Error!  Handle to index Error ");
  return KAVRIN_NO_INDEX;
}

uint32_t kavrin_camID2index(const char *camid) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|kavrin_camID2index|camid=%s", camid ? camid : "(null)");
  if (camid == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|kavrin_camID2index| NULL Error camid=%s", "(null)");
    return KAVRIN_NO_INDEX;
  }
  if (camid[0] == '\0') {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|kavrin_camID2index| Empty Error camid=%s", camid);
    return KAVRIN_NO_INDEX;
  }
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    const CyDev &slot = cydev[i];
    const SlotId::Copy id = slot.id.copy();
    // A departed camera's marker keeps its identifier but has no camera object.
    if (!id.empty() && strncmp(id.text, camid, KAVRIN_ID_LEN) == 0 && slot.vade) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|kavrin_camID2index| paramID=%s     index=%d  indexCamId=%s", camid,
                        static_cast<int>(i), id.c_str());
      return i;
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|kavrin_camID2index| Error paramID=%s ", camid);
  return KAVRIN_NO_INDEX;
}

void devPathToUpperCase(char *buf) {
  if (buf == nullptr) return;
  for (size_t i = 0; i < KAVRIN_PATH_LEN - 1; ++i) {
    if (buf[i] == '\0') return;
    buf[i] = static_cast<char>(toupper(static_cast<unsigned char>(buf[i])));
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|devPathToUpperCase|reach maxim index error");
}

namespace {

// The slot whose stored path equals `path` in upper case; KAVRIN_DEVICE_SLOTS when none.
// At most 256 bytes of `path` are read, and no further than its NUL.
uint32_t FindDevPath(const char *path) {
  if (path == nullptr) return KAVRIN_DEVICE_SLOTS;
  char buf[KAVRIN_PATH_LEN] = {};
  memcpy(buf, path, strnlen(path, KAVRIN_PATH_LEN));
  devPathToUpperCase(buf);
  uint32_t i = 0;
  for (; i < KAVRIN_DEVICE_SLOTS; ++i) {
    if (cydev[i].sysPath.equals(buf)) break;
  }
  return i;
}

}  // namespace

uint32_t kavrin_devPath2index(const char *path) {
  uint32_t i = FindDevPath(path);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|kavrin_devPath2index| index [%d] ", static_cast<int>(i));
  return i < KAVRIN_DEVICE_SLOTS ? i : KAVRIN_NO_INDEX;
}

bool isDevPathExist(const char *path) {
  uint32_t i = FindDevPath(path);
  bool found = i < KAVRIN_DEVICE_SLOTS;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|isDevPathExist| index [%d]", static_cast<int>(i));
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|isDevPathExist| IsFound_devPath [%d]  path = [%s]", found ? 1 : 0,
                    path ? path : "(null)");
  return found;
}

uint32_t getNextEmptyIDIndex() {
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    // A camera object marks the slot as taken whatever its identifier says.
    if (cydev[i].id.empty() && !cydev[i].vade) {
      OutputDebugPrintf(4, "ScanKAVRINInside next position in list [%d]", static_cast<int>(i));
      return i;
    }
  }
  // Departed cameras' markers never keep a present camera out: a camera that left long ago may
  // never come back, and the table would stay full for the rest of the process.
  const uint32_t marker = kavrin_oldest_marker();
  if (marker < KAVRIN_DEVICE_SLOTS) {
    OutputDebugPrintf(4, "ScanKAVRINInside next position in list [%d]", static_cast<int>(marker));
    OutputDebugPrintf(4, "ScanKAVRINInside next position in list [%d] holds the marker of %s, which departed longest ago",
                      static_cast<int>(marker), cydev[marker].id.copy().c_str());
    return marker;
  }
  OutputDebugPrintf(4, "ScanKAVRINInside next position in list Error this should not happen, index too large [%d]",
                    static_cast<int>(KAVRIN_DEVICE_SLOTS));
  return KAVRIN_DEVICE_SLOTS;
}

namespace {

// Numbers the departures, from 1: a marker with a lower number departed earlier.
std::atomic<uint64_t> departures{0};

}  // namespace

uint32_t kavrin_oldest_marker() {
  uint32_t oldest = KAVRIN_DEVICE_SLOTS;
  uint64_t earliest = UINT64_MAX;
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    const CyDev &slot = cydev[i];
    if (slot.vade || slot.id.empty()) continue;  // a camera, or a free slot
    const uint64_t departure = slot.departure.load();
    if (departure < earliest) {
      oldest = i;
      earliest = departure;
    }
  }
  return oldest;
}

void kavrin_leave_marker(uint32_t index, const char *id) {
  if (index >= KAVRIN_DEVICE_SLOTS) return;
  CyDev &slot = cydev[index];
  slot.id.set(id);
  slot.departure = ++departures;
}

TakenMarker kavrin_take_marker(uint32_t index) {
  TakenMarker taken;
  if (index >= KAVRIN_DEVICE_SLOTS) return taken;
  CyDev &slot = cydev[index];
  if (slot.vade) return taken;
  taken.id = slot.id.copy();
  if (taken.id.empty()) return taken;
  taken.departure = slot.departure.exchange(0);
  slot.id.clear();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|Take the marker of departed camera j=%d  id=%s",
                    static_cast<int>(index), taken.id.c_str());
  return taken;
}

void kavrin_put_marker_back(uint32_t index, const TakenMarker &marker) {
  if (index >= KAVRIN_DEVICE_SLOTS || marker.id.empty()) return;
  CyDev &slot = cydev[index];
  if (slot.vade || !slot.id.empty()) return;  // not free
  slot.id.set(marker.id.c_str());
  slot.departure = marker.departure;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|Marker of departed camera back j=%d  id=%s",
                    static_cast<int>(index), marker.id.c_str());
}

uint32_t getValidCameraNumber() {
  uint32_t count = 0;
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    uint8_t state = cydev[i].cam_conn_status.load();
    OutputDebugPrintf(4, "KAVRIN | KAVRIN | getValidCameraNumber | id = %s cam_conn_status = %d",
                      cydev[i].id.copy().c_str(), static_cast<int>(state));
    if (state == CAM_CONN_STATUS_TO_PC || state == CAM_CONN_STATUS_TO_SDK) ++count;
  }
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | getValidCameraNumber | Valid Cam Num = %d", static_cast<int>(count));
  return count;
}

uint32_t removeExistID(const char *id) {
  uint32_t first = KAVRIN_DEVICE_SLOTS;
  if (id == nullptr) return first;
  char shown[KAVRIN_ID_LEN + 1] = {};  // what the slot held: the first 64 bytes of `id`
  memcpy(shown, id, strnlen(id, KAVRIN_ID_LEN));
  for (uint32_t j = 0; j < KAVRIN_DEVICE_SLOTS; ++j) {
    // Only a marker is emptied. A slot that still holds a camera (the same camera back at
    // another address before its departure was handled) keeps its identifier: emptied, it
    // would be free for the next registration, which would rebuild it over an open camera.
    if (cydev[j].vade) continue;
    if (!cydev[j].id.clear_if(id)) continue;
    cydev[j].departure = 0;
    if (first == KAVRIN_DEVICE_SLOTS) first = j;
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|Remove exist id j=%d  devid=%s    id=%s", static_cast<int>(j),
                      shown, id);
  }
  return first;
}

bool isIDHeldByOtherCamera(uint32_t index, const char *id) {
  if (id == nullptr || id[0] == '\0') return false;
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    if (i != index && cydev[i].vade && cydev[i].id.equals(id)) return true;
  }
  return false;
}

void getCameraList() {
  static const char kStars[] = "********************************************************";
  static_assert(sizeof(kStars) == 57);
  OutputDebugPrintf(4, "%s", kStars);
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    const CyDev &slot = cydev[i];
    const SlotId::Copy id = slot.id.copy();
    const SlotPath::Copy path = slot.sysPath.copy();
    // The handle is shown by its low 32 bits, as the line has always shown it.
    OutputDebugPrintf(4, "KAVRIN -> getCameraList() -> cydev[%d].id = %s, handle: 0x%x [%x][%x] status:[%d]  sysPath[%s]",
                      static_cast<int>(i), id.c_str(),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(slot.handle.load())),
                      static_cast<unsigned>(slot.eeprom_color.load()), static_cast<unsigned>(slot.eeprom_mode.load()),
                      static_cast<int>(slot.cam_conn_status.load()), path.c_str());
  }
  OutputDebugPrintf(4, "%s", kStars);
}

// ---- The API guard -------------------------------------------------------------------------

bool CameraRef::still_in_slot() const {
  return index < KAVRIN_DEVICE_SLOTS && cam != nullptr && cydev[index].vade.holds(cam.get());
}

CameraRef kavrin_index2camera(uint32_t index) {
  if (index >= KAVRIN_DEVICE_SLOTS) return {};
  return CameraRef{index, cydev[index].vade.get(), {}};
}

std::shared_ptr<KAVCAM> kavrin_index2link(uint32_t index) {
  if (index >= KAVRIN_DEVICE_SLOTS) return nullptr;
  return cydev[index].vade.link();
}

CameraRef kavrin_handle2camera(void *handle) {
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return {};
  return kavrin_index2camera(index);
}

CameraRef kavrin_find_camera(void *handle, const char *file, const char *func) {
  CameraRef cam = kavrin_handle2camera(handle);
  if (cam.index == KAVRIN_NO_INDEX) LogLastError(file, func, "handle to index error");
  return cam;
}

CameraRef kavrin_camID2camera(const char *camid) {
  uint32_t index = kavrin_camID2index(camid);
  if (index == KAVRIN_NO_INDEX) return {};
  return kavrin_index2camera(index);
}
