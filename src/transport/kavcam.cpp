// KAVCAM: the USB link of one camera. Open and close of the device, vendor requests
// in both directions, transfers on the bulk and interrupt endpoints, the recovery
// after a failed control transfer and the synchronous frame read.
//
// Locking. `usblinkmutex` is held for the whole of every control transfer of the
// vendor requests, including the recovery and the lost-camera message it may raise
// (queued for the message thread, so no callback of the caller runs under it), and for
// every iTXD_Ex / iRXD_Ex transfer.
// It is a plain mutex: nothing that runs under it may start another transfer on the
// same camera. The recovery therefore calls libusb directly (clear-halt, descriptor)
// and never goes back through the vendor requests. The synchronous frame read takes
// no lock, so a frame may be read while another thread sends a command.
#include "transport/kavcam.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/kavpciehandle.h"
#include "transport/libusbio.h"

namespace {

constexpr uint8_t kVendorOut = 0x40;       // vendor request, host to device, device recipient
constexpr uint8_t kVendorIn = 0xC0;        // vendor request, device to host
// Every transfer made under the USB-link lock has a bound: a device that never answers
// would otherwise hold the lock, and with it every other request of the camera and its
// release, for ever. OUT requests and interrupt IN reads take the IN requests' bound.
constexpr unsigned kVendorOutTimeoutMs = 5000;
constexpr unsigned kVendorInTimeoutMs = 5000;
constexpr unsigned kInterruptOutTimeoutMs = 3000;
constexpr unsigned kInterruptInTimeoutMs = 5000;
// A sliced transfer (the synchronous frame read, the API's raw transfers) waits in slices of
// this length, so that a cancel, a close or a lost camera ends it between two of them.
constexpr unsigned kSliceMs = 200;
constexpr uint32_t kPcieVendOutTimeoutMs = 5000;
constexpr uint32_t kPcieVendInTimeoutMs = 3000;
// A PCIe vendor request carries one 64-byte data block and gets an 80-byte reply.
constexpr size_t kPcieVendData = 64;
constexpr size_t kPcieVendReply = KAVPCIEHANDLE::kVendReply;
constexpr uint8_t kRecoveryEndpoint = 0x81;

// Cameras whose failed control transfers go through the recovery (and then count as
// answered): any of these product IDs under either vendor ID.
constexpr uint16_t kKnownVendors[] = {0x1618, 0x19B4};
constexpr uint16_t kKnownProducts[] = {
    0xC184, 0xC175, 0xC168, 0x007D, 0xC248, 0xC166, 0xC164, 0xC129, 0xC368, 0xC179, 0xC225, 0xC291,
    0xC551, 0x2021, 0x4201, 0x6061, 0x6063, 0x4203, 0xC601, 0xC412, 0xC462, 0xC414, 0xC269, 0x0205,
    0xC36A, 0x4041, 0x0411, 0x0433, 0x0343, 0x4043, 0xC534, 0xC493, 0xC495, 0xC991, 0x0486, 0x0483,
    0x0465, 0xD184, 0x0335, 0xD992, 0xC254, 0x0416, 0xC193, 0xC295, 0xC297, 0xC12B, 0x9702, 0xC531,
    0x5301, 0x0201, 0x0586, 0x0569, 0x0679, 0x0345, 0x0716, 0xC603, 0xC271, 0x0588, 0xC536, 0xC540,
    0xC275, 0xC605, 0x0678, 0xC195, 0xC607, 0xC26B, 0xC197, 0xC609,
};
static_assert(std::size(kKnownProducts) == 68);

bool IsKnownCamera(uint16_t vid, uint16_t pid) {
  return std::find(std::begin(kKnownVendors), std::end(kKnownVendors), vid) != std::end(kKnownVendors) &&
         std::find(std::begin(kKnownProducts), std::end(kKnownProducts), pid) != std::end(kKnownProducts);
}

bool IsDeviceGone(int code) { return code == LIBUSB_ERROR_NO_DEVICE || code == LIBUSB_ERROR_NOT_FOUND; }

libusb_device_handle *Usb(void *handle) { return static_cast<libusb_device_handle *>(handle); }

// The handle of an array camera stands for its members and is no device handle: a request
// made with it (an inherited device operation run on the array object) is refused unsent.
bool PseudoHandle(void *handle, const char *op) {
  if (handle != KAVRIN_ARRAY_HANDLE) return false;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|%s|array camera handle: nothing sent", op);
  return true;
}

}  // namespace

void ReportLostCamera(void *handle, bool once) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index >= KAVRIN_DEVICE_SLOTS) return;
  CyDev &slot = cydev[index];
  if (once && slot.CameraStatus == CAMERA_LOSE) return;
  if (std::shared_ptr<KAVCAM> cam = kavrin_index2link(index)) cam->flagquit = 1;
  // The slot's identifier may change on the hot-plug thread: the callback gets a copy.
  SlotId::Copy id = slot.id.copy();
  // The callback runs on the message thread: this runs with the camera's USB-link lock held,
  // perhaps on one of the camera's own threads, and the callback may close the camera.
  kavrin_post_message(slot.handle.load(), KAVRIN_MSG_CAMERA_LOST, id.c_str());
}

void ClearStalledEndpoint(void *handle, uint8_t endpoint, const char *op) {
  const int code = libusb_clear_halt(static_cast<libusb_device_handle *>(handle), endpoint);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|%s|endpoint 0x%02x stalled, libusb_clear_halt %d", op, endpoint, code);
  if (IsDeviceGone(code)) ReportLostCamera(handle, true);
}

namespace {

// Whether the slot of `handle` is marked lost; a handle without a slot is not.
bool IsSlotLost(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  return index < KAVRIN_DEVICE_SLOTS && cydev[index].CameraStatus == CAMERA_LOSE;
}

}  // namespace

KAVCAM::KAVCAM() = default;

KAVCAM::~KAVCAM() = default;

// ---------------------------------------------------------------------------
// The frame-shape lock
// ---------------------------------------------------------------------------

// Code that runs under the lock on the thread that holds it (a callback of the SDK inside a
// frame read, a stop inside a set-up) must not wait for the lock it already holds.
bool KAVCAM::FrameShapeHeldHere() const { return frameshapeholder.load() == std::this_thread::get_id(); }

void KAVCAM::LockFrameShape() {
  frameshapemutex.lock();
  frameshapeholder.store(std::this_thread::get_id());
}

bool KAVCAM::TryLockFrameShape() {
  if (!frameshapemutex.try_lock()) return false;
  frameshapeholder.store(std::this_thread::get_id());
  return true;
}

void KAVCAM::UnlockFrameShape() {
  frameshapeholder.store(std::thread::id());
  frameshapemutex.unlock();
}

// ---------------------------------------------------------------------------
// Device open and close
// ---------------------------------------------------------------------------

uint32_t KAVCAM::openCamera(libusb_device *dev, libusb_device_handle **handle) {
  if (usbtype != LIBUSB) return KAVRIN_SUCCESS;
  if (dev == nullptr || handle == nullptr) {
    LogLastError("kavcam.cpp", __func__, "kavrin_device is illegal");
    return KAVRIN_ERROR;
  }
  if (libusb_open(dev, handle) != 0) {
    LogLastError("kavcam.cpp", __func__, "libusb open device failed");
    return KAVRIN_ERROR;
  }
  // No kernel driver, or one already detached, is no obstacle; the claim's answer
  // shows in the first transfer if it mattered.
  libusb_detach_kernel_driver(*handle, 0);
  libusb_claim_interface(*handle, 0);
  return KAVRIN_SUCCESS;
}

// The interface is released before the kernel driver is attached again: a driver
// cannot be attached to an interface that is still claimed.
void KAVCAM::closeCamera(void *handle) {
  if (usbtype != LIBUSB || handle == nullptr) return;
  if (IsSlotLost(handle)) {
    handlefate = HandleFate::Kept;
    return;
  }
  handlefate = HandleFate::Closed;
  libusb_release_interface(Usb(handle), 0);
  libusb_attach_kernel_driver(Usb(handle), 0);
  // A ring whose stop gave up waiting may still have transfers of this handle in flight:
  // then the handle closes with their last completion.
  CloseUsbHandle(Usb(handle));
}

// ---------------------------------------------------------------------------
// Vendor requests
// ---------------------------------------------------------------------------

// The answer of a control transfer that was to move `length` bytes; `code` is libusb's
// result. Runs with `usblinkmutex` held.
// A transfer that failed, timed out or moved fewer bytes than asked is a failure, also for a
// known camera: the recovery runs (and tells of a lost camera), but a request that did not
// go through never answers success, so that no caller takes the bytes of a reply that never
// came for the camera's.
uint32_t KAVCAM::ControlResult(void *handle, const char *op, const char *dir, int code, uint16_t length) {
  if (code >= 0 && code == length) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|%s|%s Transfer Error CODE=%d ", op, dir, code);
  if (code == LIBUSB_ERROR_PIPE) return KAVRIN_ERROR;  // a stall: the device refused the request
  if (code == 0) return KAVRIN_ERROR;                  // nothing moved: no recovery either
  vendErrorRecovery(handle);
  return KAVRIN_ERROR;
}

uint32_t KAVCAM::vendTXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *data,
                            uint16_t length) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendTXD_Ex|req 0x%x index 0x%x value 0x%x length %d", req, index, value,
                    length);
  if (PseudoHandle(handle, __func__)) return KAVRIN_ERROR;
  if (usbtype == LIBUSB) {
    std::lock_guard<std::mutex> lock(usblinkmutex);
    int code = libusb_control_transfer(Usb(handle), kVendorOut, req, value, index, data, length, kVendorOutTimeoutMs);
    return ControlResult(handle, __func__, "TXD", code, length);
  }
  if (usbtype == PCIE) {
    // The command packet has room for 64 data bytes: a longer request is refused
    // before anything is copied.
    if (length > kPcieVendData || (length > 0 && data == nullptr)) {
      OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendTXD_Ex|PCIE length %d above %d", length,
                        static_cast<int>(kPcieVendData));
      return KAVRIN_ERROR;
    }
    OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendTXD_Ex|PCIE VendCommand START|req %x index %x value %x", req, index,
                      value);
    uint8_t block[kPcieVendData] = {};
    uint8_t reply[kPcieVendReply] = {};
    if (length > 0) memcpy(block, data, length);
    uint32_t ret = kavrin_pcie_vend_command(handle, req, index, value, length, block, reply, kPcieVendOutTimeoutMs);
    OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendTXD_Ex|PCIE VendCommand END");
    return ret;
  }
  return KAVRIN_ERROR;
}

uint32_t KAVCAM::vendRXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *buf,
                            uint16_t length) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendRXD_Ex|req 0x%x index 0x%x value 0x%x length %d", req, index, value,
                    length);
  // The reply area is cleared first: what a failed or short request leaves there must not
  // pass for the camera's answer.
  if (PseudoHandle(handle, __func__)) {
    if (buf != nullptr && length > 0) memset(buf, 0, length);
    return KAVRIN_ERROR;
  }
  if (usbtype == LIBUSB) {
    if (buf != nullptr && length > 0) memset(buf, 0, length);
    std::lock_guard<std::mutex> lock(usblinkmutex);
    int code = libusb_control_transfer(Usb(handle), kVendorIn, req, value, index, buf, length, kVendorInTimeoutMs);
    uint32_t ret = ControlResult(handle, __func__, "RXD", code, length);
    if (ret != KAVRIN_SUCCESS && buf != nullptr && length > 0) memset(buf, 0, length);  // a short reply's part too
    return ret;
  }
  if (usbtype == PCIE) {
    // The reply has 80 bytes: a longer read is refused before anything is copied.
    if (length > kPcieVendReply || (length > 0 && buf == nullptr)) {
      OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendRXD_Ex|PCIE length %d above %d", length,
                        static_cast<int>(kPcieVendReply));
      return KAVRIN_ERROR;
    }
    uint8_t block[kPcieVendData] = {};
    uint8_t reply[kPcieVendReply] = {};
    uint32_t ret = kavrin_pcie_vend_command(handle, req, index, value, 1, block, reply, kPcieVendInTimeoutMs);
    if (length > 0) {
      if (ret == KAVRIN_SUCCESS)
        memcpy(buf, reply, length);
      else
        memset(buf, 0, length);
    }
    return ret;
  }
  return KAVRIN_ERROR;
}

uint32_t KAVCAM::vendTXD(void *handle, uint8_t req, uint8_t *data, uint16_t length) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendTXD|call vendTXD_Ex");
  return vendTXD_Ex(handle, req, 0, 0, data, length);
}

uint32_t KAVCAM::vendRXD(void *handle, uint8_t req, uint8_t *buf, uint16_t length) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendRXD|call vendRXD_Ex");
  return vendRXD_Ex(handle, req, 0, 0, buf, length);
}

// Runs with `usblinkmutex` held: it talks to libusb directly and takes no camera lock.
uint32_t KAVCAM::vendErrorRecovery(void *handle) {
  uint32_t ret = KAVRIN_ERROR;
  uint16_t vid = 0, pid = 0;
  if (usbtype == LIBUSB) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(libusb_get_device(Usb(handle)), &desc) == 0) {
      vid = desc.idVendor;
      pid = desc.idProduct;
    }
  }
  if (IsKnownCamera(vid, pid)) {
    QBeep(4000, 100);
    if (usbtype == LIBUSB) {
      int code = libusb_clear_halt(Usb(handle), kRecoveryEndpoint);
      OutputDebugPrintf(4, "KAVRIN|KAVCAM| is_test_sdk warning  skip Device Reset");
      if (IsDeviceGone(code)) {
        ReportLostCamera(handle, true);
      } else {
        OutputDebugPrintf(4, "KAVRIN | KAVCAM | vendErrorRecovery | libusb_clear_halt iRet = %d", code);
      }
    }
    ret = KAVRIN_SUCCESS;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|****************************************");
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|****************************************");
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|************vendErrorRecovery***********");
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|****************************************");
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|****************************************");
  return ret;
}

// ---------------------------------------------------------------------------
// Bulk and interrupt endpoints
// ---------------------------------------------------------------------------

uint32_t KAVCAM::iTXD_Ex(void *handle, uint8_t *data, int32_t length, uint8_t ep) {
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|iTXD_Ex|EndPoint %x Length %d", ep, length);
  if (usbtype != LIBUSB || PseudoHandle(handle, __func__)) return KAVRIN_ERROR;
  std::lock_guard<std::mutex> lock(usblinkmutex);
  int moved = 0;
  int code = libusb_bulk_transfer(Usb(handle), ep, data, length, &moved, kInterruptOutTimeoutMs);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|iTXD_Ex|libusb_bulk_transfer ep %d length %d trasnfered length %d", ep, length,
                    moved);
  if (code == 0) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|iTXD_Ex|libusb_bulk_transfer iTXD_Ex");
  if (IsDeviceGone(code)) ReportLostCamera(handle, false);
  if (code == LIBUSB_ERROR_PIPE) ClearStalledEndpoint(handle, ep, "iTXD_Ex");
  return KAVRIN_ERROR;
}

uint32_t KAVCAM::iRXD_Ex(void *handle, uint8_t *buf, uint32_t length, uint8_t ep) {
  if (usbtype != LIBUSB || PseudoHandle(handle, __func__)) return KAVRIN_ERROR;
  std::lock_guard<std::mutex> lock(usblinkmutex);
  int moved = 0;
  int code = libusb_bulk_transfer(Usb(handle), ep, buf, static_cast<int>(length), &moved, kInterruptInTimeoutMs);
  if (code == 0) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|iRXD_Ex|Error CODE=%d", code);
  if (IsDeviceGone(code)) ReportLostCamera(handle, false);
  if (code == LIBUSB_ERROR_PIPE) ClearStalledEndpoint(handle, ep, "iRXD_Ex");
  return KAVRIN_ERROR;
}

// Whether a running frame read must end: the camera's read-out was cancelled (also by a
// close, which cancels first) or the camera is lost.
bool KAVCAM::FrameReadAbandoned(void *handle) const {
  if (flagquit != 0) return true;
  // Asked between every two slices: the quiet form of the handle look-up (a camera outside
  // the table is no error here).
  for (const CyDev &slot : cydev)
    if (slot.handle.load() == handle) return slot.CameraStatus == CAMERA_LOSE;
  return false;
}

int SlicedBulkTransfer(void *handle, uint8_t endpoint, uint8_t *data, uint32_t size, int *moved,
                       uint32_t timeout_ms, const std::function<bool()> &abandoned) {
  uint32_t got = 0;
  uint64_t waited = 0;
  int code = 0;
  for (;;) {
    if (abandoned()) {
      code = LIBUSB_ERROR_INTERRUPTED;
      break;
    }
    unsigned slice = kSliceMs;
    if (timeout_ms != 0) {
      if (waited >= timeout_ms) {
        code = LIBUSB_ERROR_TIMEOUT;
        break;
      }
      slice = static_cast<unsigned>(std::min<uint64_t>(slice, timeout_ms - waited));
    }
    int now = 0;
    code = libusb_bulk_transfer(Usb(handle), endpoint, data + got, static_cast<int>(size - got), &now, slice);
    got += static_cast<uint32_t>(std::max(now, 0));
    if (code != LIBUSB_ERROR_TIMEOUT) break;
    if (got >= size) {
      code = 0;
      break;
    }
    waited += slice;
  }
  if (moved) *moved = static_cast<int>(got);
  return code;
}

// One piece of the frame read: sliced, so that a cancel, a close or a lost camera ends it
// between two slices; the bound is the read's own (0: none of its own).
int KAVCAM::ReadPiece(void *handle, uint8_t *piece, uint32_t size, uint32_t timeout_ms) {
  const int code = SlicedBulkTransfer(handle, usbep, piece, size, nullptr, timeout_ms,
                                      [&] { return FrameReadAbandoned(handle); });
  if (code == LIBUSB_ERROR_PIPE) ClearStalledEndpoint(handle, usbep, "readUSB2B");
  return code;
}

uint32_t KAVCAM::readUSB2B(void *handle, uint8_t *buf, uint32_t size, uint32_t count, std::atomic<uint32_t> *done,
                           uint32_t timeout_ms) {
  if (done) *done = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|readUSB2B p_size=%d p_num=%d", size, count);
  if (PseudoHandle(handle, __func__)) return KAVRIN_ERROR;
  std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[size]());
  if (!staging) {
    OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|ERROR no memory for %u bytes", size);
    return KAVRIN_ERROR;
  }
  for (uint32_t i = 0; i < count; ++i) {
    OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|i=%d", i);
    if (usbtype == LIBUSB) {
      // A short piece keeps the rest of the staging block from the piece before.
      int code = ReadPiece(handle, staging.get(), size, timeout_ms);
      if (code != 0) {
        OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|ERROR libusb_bulk_transfer readUSB2B");
        OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|Finished");
        return KAVRIN_ERROR;
      }
    }
    memcpy(buf + static_cast<size_t>(i) * size, staging.get(), size);
    if (done) *done = i;
  }
  if (done) *done = count;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|Finished");
  return KAVRIN_SUCCESS;
}

uint32_t KAVCAM::KAVGRIVreadUSB2B(void *handle, uint8_t *buf, uint32_t size, uint32_t count) {
  (void)handle;
  (void)buf;
  (void)count;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|KAVGRIVreadUSB2B|KAVGRIVreadUSB2B p_size=%d usbep=0x%x", size, usbep);
  return KAVRIN_SUCCESS;
}

uint32_t KAVCAM::beginVideo(void *handle) {
  uint8_t start = 0x64;
  return vendTXD(handle, 0xB3, &start, 1);
}

uint32_t KAVCAM::sendForceStop(void *handle) {
  uint8_t stop = 0;
  return iTXD_Ex(handle, &stop, 1, intoutep);
}

uint32_t KAVCAM::ReadData_PCIE(void *handle, uint8_t *buf, uint32_t length, uint8_t flag) {
  (void)handle;
  (void)buf;
  (void)length;
  (void)flag;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|ReadData_PCIE|Begin");
  return KAVRIN_ERROR;
}

uint32_t KAVCAM::WriteData_PCIE(void *handle, uint8_t *buf, uint32_t length, uint8_t flag) {
  (void)handle;
  (void)buf;
  (void)length;
  (void)flag;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|WriteData_PCIE|Begin");
  return KAVRIN_ERROR;
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

uint32_t KAVCAM::QGetTimerMS() {
  timespec now = kavtime::wall();
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
  return static_cast<uint32_t>(ms);
}

void KAVCAM::QSleep(uint32_t ms) { kavtime::sleep_ms(ms); }

void KAVCAM::QBeep(uint32_t frequency, uint32_t duration) {
  (void)frequency;
  (void)duration;  // nothing to beep with here, whatever `beep_all` says
}
