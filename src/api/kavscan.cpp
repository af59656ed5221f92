// The camera scan and the camera list.
//
// A deep scan registers every new camera in a free slot: the PCIe cameras first, then each
// USB device whose bus path no slot holds (a registered camera keeps its slot, also while
// it streams), then the array cameras. It is pending after the start and after each
// hot-plug arrival; any other ScanKAVRIN only counts. A USB device that does not open (no
// permission on its node, a camera resetting) hides no other: the scan passes over it, as
// over a device it cannot identify, and goes on with the next one and the array step. Until
// a deep scan has opened every device it tried, a caller's ScanKAVRIN tries the USB devices
// again (the PCIe step aside), so such a camera is listed once it opens, without waiting for
// another camera's arrival. The scan runs on the caller's thread or on the hot-plug thread
// and writes only the slots it takes, and the departed cameras' markers that removeExistID
// empties: a slot that holds a camera object is never taken, emptied or rebuilt, also when the
// same camera was found again at another address before its departure was handled.
//
// Threads. Scans are serialised (LockScan), and the pending deep scan is taken in one step:
// whichever scan runs first after an arrival registers the camera, and when the arrival's
// own scan returns, the camera is in its slot, so the listener announces it exactly once. The
// forced release decides under the same lock, and ends the scans there when it releases.
//
// Listings run beside a scan without its lock. The count (`numdev`) is never cleared while a
// scan runs: the scan sets it to the cameras listed once it has settled (the PCIe step counts
// each camera as it lists it), so a camera that stays attached never vanishes from a listing or
// from the count ScanKAVRIN answers because another camera arrives or a caller scans. A new
// camera shows in the table only once its registration is done (its connection state is set
// last).
//
// The handle a scan opens to identify a camera is the scan's own (IdentifyingHandle): it never
// stands in the slot, so a call made with a departed session's handle, whose address the new
// handle may have taken, finds no camera, neither to talk to it nor to read the camera object
// while the registration writes it.
#include "api/kavscan.h"

#include <cstdio>
#include <cstring>

#include "api/kavarrayslot.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "discovery/kavpciescan.h"
#include "discovery/kavrin_devices.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_id.h"
#include "discovery/kavrin_match.h"
#include "discovery/kavrin_slotfactory.h"
#include "kavrin.h"

namespace {

// The identifier handed to a caller lives in a buffer of this many bytes, NUL included.
constexpr size_t kCallerIdBytes = 32;
// Vendor request, device to host: the identification requests.
constexpr uint8_t kVendorIn = 0xC0;
// Type codes whose identifier is the prefix alone.
constexpr int32_t kNoSerialCodes[] = {1001, 2001};

// The device under identification: requests go straight to the handle the scan opened.
class UsbDeviceReader final : public kavdisc::DeviceReader {
 public:
  explicit UsbDeviceReader(libusb_device_handle *handle) : handle_(handle) {}

  int VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint16_t length,
               unsigned timeout_ms) override {
    return libusb_control_transfer(handle_, kVendorIn, request, value, index,
                                   data, length, timeout_ms);
  }
  uint8_t BusNumber() override { return libusb_get_bus_number(libusb_get_device(handle_)); }
  int PortNumbers(uint8_t *ports, int length) override {
    return libusb_get_port_numbers(libusb_get_device(handle_), ports, length);
  }

 private:
  libusb_device_handle *handle_;
};

bool NeedsSerial(int32_t code) {
  for (int32_t c : kNoSerialCodes) {
    if (c == code) return false;
  }
  return true;
}

// Identifies the opened camera of slot `index`, builds its camera object and names it. On
// success the slot holds the camera, not yet listed as found (the caller does that once it
// has closed the handle); otherwise the slot stays free (the caller closes the handle).
// `taken` is the departed camera's marker the slot held, if any.
bool RegisterCamera(uint32_t index, libusb_device *dev, libusb_device_handle *handle,
                    const libusb_device_descriptor &desc, const char (&path)[KAVRIN_PATH_LEN],
                    const TakenMarker &taken) {
  CyDev &slot = cydev[index];
  slot.vid = desc.idVendor;
  slot.pid = desc.idProduct;
  // Before the class is built: its construction may already talk to the camera (the
  // firmware check), and the slot may still carry the connection type of a PCIe camera
  // released from it, whose handle is no libusb handle.
  slot.usbtype = KAVCAM::LIBUSB;
  slot.devType = KAVCAM::LIBUSB;
  // The camera object's requests during its construction find the slot by this handle, on
  // this thread only.
  const IdentifyingHandle identifying(index, handle);

  UsbDeviceReader reader(handle);
  kavdisc::RecordFields fields{slot.eeprom_color, slot.eeprom_mode, slot.timesub};
  int32_t code = kavdisc::KAVRINSeriesMatch(slot.vid, slot.pid, &reader, fields);
  slot.eeprom_color = fields.eeprom_color;
  slot.eeprom_mode = fields.eeprom_mode;
  slot.timesub = fields.timesub;
  if (code == kavdisc::kNoType) {
    fputs("SDK not support this camera now\n", stderr);
    return false;
  }

  // The object's connection type is the slot's, given it before it stands in the slot.
  const std::shared_ptr<KAVBASE> cam = BuildSlotCamera(index, static_cast<uint32_t>(code), handle, 0);
  if (cam == nullptr) {
    fputs("Init KAVRIN class error\n", stderr);
    // The factory may have left an object or a prefix behind: the slot must stay free.
    slot.vade.reset();
    slot.id.clear();
    return false;
  }

  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|Scan  init the imagequeue,nSize=%d",
                    static_cast<int>(slot.imagequeuelength));
  cam->is_superspeed = libusb_get_device_speed(dev) == LIBUSB_SPEED_SUPER ? 1 : 0;
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|ScanKAVRINInside()|is_superspeed|is_superspeed = %d   USB3.0=true=1 "
                    "USB2.0=false=0",
                    cam->is_superspeed);

  // The factory's prefix, then the camera part.
  char id[KAVRIN_ID_LEN] = {};
  memcpy(id, slot.id.copy().text, sizeof id - 1);
  if (NeedsSerial(code)) {
    kavdisc::IdCamera named{true, cam->usbtype, cam->camvid, cam->campid};
    kavdisc::GetIdFromUSBCam(named, &reader, id);
  }
  // Frees the marker a departed camera left under this identifier. A slot whose camera is
  // still there keeps it until that camera's departure is handled. A camera that comes back
  // to a full table had another camera's marker taken for it: that marker goes where the
  // camera's own was, so no marker is given up while a slot is free.
  kavrin_put_marker_back(removeExistID(id), taken);
  slot.id.set(id);
  slot.sysPath.set(path);
  return true;
}

std::mutex scan_mutex;
bool scans_ended = false;  // under scan_mutex
// The last deep scan passed over a device whose open failed; under scan_mutex.
bool unopened_passed_over = false;

}  // namespace

std::unique_lock<std::mutex> LockScan() { return std::unique_lock<std::mutex>(scan_mutex); }

void EndScans() { scans_ended = true; }

bool ScansEnded() { return scans_ended; }

void FormDevPath(libusb_device *dev, char (&path)[KAVRIN_PATH_LEN]) {
  memset(path, 0, sizeof path);
  snprintf(path, sizeof path, "B:%d-P:%d-D:%d", libusb_get_bus_number(dev), libusb_get_port_number(dev),
           libusb_get_device_address(dev));
}

uint32_t ScanKAVRINInside() {
  OutputDebugPrintf(4, "ScanKAVRINInside -------------------- start");
  getCameraList();
  const bool pending = is_deep_scan.exchange(0) != 0;
  if (!pending && !unopened_passed_over) {
    OutputDebugPrintf(4, "ScanKAVRINInside Not Deep Scan, just return the valid camera number");
    numdev = getValidCameraNumber();
    return numdev;
  }
  // The count stays as the last scan left it until this one has settled (see above).
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|START|numdev set to 0");
  // A scan that only tries again the USB devices passed over leaves the PCIe cards alone:
  // probing a card's empty pairs writes to them and waits for them to settle, on every call of
  // a caller that polls ScanKAVRIN while such a device stays plugged in.
  if (pending) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|call ScanKAVRINPCIE()");
    ScanKAVRINPCIE();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside| MID1");
  }

  libusb_device **list = nullptr;
  ssize_t count = libusb_get_device_list(libkavrin_context, &list);
  if (count <= 0) {
    if (list != nullptr) libusb_free_device_list(list, 1);
    numdev = getValidCameraNumber();
    return KAVRIN_NO_INDEX;
  }

  uint32_t index = 0;
  bool unopened = false;
  for (ssize_t k = 0; k < count; ++k) {
    libusb_device *dev = list[k];
    index = getNextEmptyIDIndex();
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) != 0) continue;
    // Hubs and every other device that is no camera are never opened.
    if (kavdisc::LibusbIsKAVRIN(desc.idVendor, desc.idProduct) != 1) continue;
    char path[KAVRIN_PATH_LEN];
    FormDevPath(dev, path);
    if (isDevPathExist(path)) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|Skip scan device  usb path=%s", path);
      continue;
    }
    if (index >= KAVRIN_DEVICE_SLOTS) continue;

    // With no slot free, the marker of the camera that departed longest ago; put back when
    // no camera of ours is registered here after all.
    const TakenMarker taken = kavrin_take_marker(index);
    CyDev &slot = cydev[index];
    slot.device = dev;  // the slot keeps a reference of its own for the later open
    libusb_device_handle *handle = nullptr;
    if (libusb_open(dev, &handle) != 0) {
      // Passed over like a device that cannot be identified: the slot stays free and the
      // devices after it are still looked at.
      fputs("Open KAVRIN error\n", stderr);
      slot.device = nullptr;
      kavrin_put_marker_back(index, taken);
      unopened = true;
      continue;
    }
    bool registered = RegisterCamera(index, dev, handle, desc, path, taken);
    // Found and closed: the handle goes; the slot keeps the device for OpenKAVRIN.
    libusb_close(handle);
    if (registered) {
      slot.isopen = 0;
      slot.isExposing = 0;
      // Listed as found only now, with the identifying handle gone: an open may follow at once
      // on another thread, and what it sets (its handle, the open state, the threads of a set-up)
      // must not be overwritten by this scan.
      slot.cam_conn_status = CAM_CONN_STATUS_TO_PC;
    } else {
      slot.device = nullptr;
      kavrin_put_marker_back(index, taken);
    }
  }
  libusb_free_device_list(list, 1);
  // A pass that opened every device it tried lets the caller's scans only count again. One that
  // had no device list leaves the flag as it was: it tried nothing.
  unopened_passed_over = unopened;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|ScanKAVRIN numdev=%d", static_cast<int>(count));

  ScanKAVRINArrayCam();

  numdev = getValidCameraNumber();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINInside|END|Return nid=%d", static_cast<int>(index));
  getCameraList();
  OutputDebugPrintf(4, "ScanKAVRINInside -------------------- stop");
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | ScanKAVRINInside | END numdev = %d", static_cast<int>(numdev.load()));
  return numdev;
}

namespace {

void LogSlot9(const char *function) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | 9 cam_conn_status = %d", function,
                    static_cast<int>(cydev[9].cam_conn_status.load()));
}

}  // namespace

extern "C" {

KAVRIN_API uint32_t ScanKAVRIN(void) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|START");
  LogSlot9("ScanKAVRIN");
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRIN|Call ScanKAVRINInside");
  // The count of this call's own scan, taken under the scan lock: a scan queued behind it
  // (the hot-plug thread's) starts by setting the shared count to 0.
  uint32_t found = 0;
  {
    std::unique_lock<std::mutex> scan = LockScan();
    // After a forced release there is nothing to scan; the release owns the count meanwhile.
    if (!ScansEnded()) {
      ScanKAVRINInside();
      found = numdev;
    }
  }
  LogSlot9("ScanKAVRIN");
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | ScanKAVRIN | END numdev =  %d", static_cast<int>(found));
  return found;
}

KAVRIN_API uint32_t GetKAVRINId(uint32_t index, char *id) {
  const uint64_t wanted = uint64_t{index} + 1;  // index 0xFFFFFFFF must not wrap to 0
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINId|GetKAVRINId|START|index=%d", static_cast<int>(wanted));
  LogSlot9("GetKAVRINId");
  if (id == nullptr) {
    KAVRIN_LOG_ERROR("id buffer is NULL");
    return KAVRIN_ERROR;
  }
  if (numdev != 0) {
    if (wanted > 14) {
      KAVRIN_LOG_ERROR("index value error,should not >= 14");
      return KAVRIN_ERROR;
    }
    uint32_t valid = 0;
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
      const CyDev &slot = cydev[i];
      uint8_t state = slot.cam_conn_status.load();
      const SlotId::Copy slot_id = slot.id.copy();
      // A departure marks its slot as gone before the release empties the identifier, but a
      // listing may look at the state just before the one and copy the identifier just after
      // the other: an empty identifier names no camera, whatever state was read.
      if ((state != CAM_CONN_STATUS_TO_PC && state != CAM_CONN_STATUS_TO_SDK) || slot_id.empty()) {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINId|GetKAVRINId| Skip | getIndex=[%d] cydev[%d].id= %s",
                          static_cast<int>(wanted), static_cast<int>(i), slot_id.c_str());
        continue;
      }
      if (++valid != wanted) continue;
      // The caller's buffer holds 32 bytes: an identifier that does not fit with its NUL
      // is refused rather than handed out cut or unterminated.
      size_t length = strlen(slot_id.c_str());
      if (length >= kCallerIdBytes) {
        KAVRIN_LOG_ERROR("id too long,does not fit the 32-byte buffer");
        return KAVRIN_ERROR;
      }
      memset(id, 0, kCallerIdBytes);
      memcpy(id, slot_id.text, length);
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINId|GetKAVRINId| getIndex=[%d] cydev[%d] currentValidCount = %d id=[%s]",
                        static_cast<int>(wanted), static_cast<int>(i), static_cast<int>(valid), id);
      return KAVRIN_SUCCESS;
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINId|END|return ERROR");
  KAVRIN_LOG_ERROR(
      "not found camera connection,please make sure comera connected and call InitKAVRINResource() ScanKAVRIN() "
      "firstly");
  return KAVRIN_ERROR;
}

KAVRIN_API uint32_t GetKAVRINType(void *handle) {
  CameraRef cam = kavrin_handle2camera(handle);
  kavdisc::TypeQuerySlot query;
  query.found = cam.index != KAVRIN_NO_INDEX;
  if (query.found) {
    CyDev &slot = cam.slot();
    query.camera_status = slot.CameraStatus;
    query.open = slot.isopen != 0 && cam;
    query.pcie = slot.devType == 5;
    if (cam) query.camtype = cam->camtype;
  }
  // The record is read again on the camera's own handle, so a USB3 camera's record fields
  // follow what the camera holds now. No camera lock is taken: the request is a single
  // control read.
  auto rematch = [&]() -> int32_t {
    CyDev &slot = cam.slot();
    UsbDeviceReader reader(static_cast<libusb_device_handle *>(handle));
    kavdisc::RecordFields fields{slot.eeprom_color, slot.eeprom_mode, slot.timesub};
    int32_t code = kavdisc::KAVRINSeriesMatch(slot.vid, slot.pid, &reader, fields);
    slot.eeprom_color = fields.eeprom_color;
    slot.eeprom_mode = fields.eeprom_mode;
    slot.timesub = fields.timesub;
    return code;
  };
  return kavdisc::GetKAVRINTypeOf(query, rematch);
}

KAVRIN_API uint32_t GetKAVRINModel(const char *id, char *model) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINModel|START");
  if (id == nullptr || model == nullptr) {
    KAVRIN_LOG_ERROR("id or model buffer is NULL");
    return KAVRIN_ERROR;
  }
  const char *hyphen = strrchr(id, '-');
  if (hyphen == nullptr) {
    KAVRIN_LOG_ERROR("id format error,correct format:KAVxxx-xxxxxxxxx");
    return KAVRIN_ERROR;
  }
  // The model lands in a buffer of the identifier's size.
  size_t length = static_cast<size_t>(hyphen - id);
  if (length >= kCallerIdBytes) {
    KAVRIN_LOG_ERROR("model too long,does not fit the 32-byte buffer");
    return KAVRIN_ERROR;
  }
  memcpy(model, id, length);
  model[length] = '\0';
  return KAVRIN_SUCCESS;
}

}  // extern "C"
