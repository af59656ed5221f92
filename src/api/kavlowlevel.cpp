// Low-level access below the control model: raw vendor requests, FPGA and sensor register
// writes, fine tone, model-specific commands, text commands to the camera's controller,
// and synchronous bulk transfers on a USB camera's endpoints.
//
// Only RedirectCommand takes the camera's key-operation lock. The vendor requests are
// serialised by the camera's USB-link lock inside the transport; the two bulk calls take
// no lock at all and may run beside the asynchronous reader and beside control requests.
// Every call here that talks to the camera holds its use while it does (core/kavlinkuses.h).
#include "api/kavlowlevel.h"

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>

#include "api/kavslotaccess.h"
#include "api/kavlowlevel_guard.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavcam.h"

namespace {

using namespace kavlowlevel;

constexpr const char *kFile = __FILE_NAME__;
constexpr uint8_t kImageEndpoint = 0x81;

// Cameras whose failed bulk transfers get the halt of the image endpoint cleared: these
// product IDs under the maker's vendor ID only (a shorter list than the one the control
// requests recover with).
constexpr uint16_t kBulkRecoveryVendor = 0x1618;
constexpr uint16_t kBulkRecoveryProducts[] = {
    0xC184, 0xC175, 0xC168, 0x007D, 0xC248, 0xC166, 0xC164, 0xC129, 0xC368, 0xC179, 0xC225, 0xC291,
    0xC551, 0x2021, 0x4201, 0x6061, 0x6063, 0x4203, 0xC601, 0xC412, 0xC462, 0xC414, 0xC269, 0x0205,
    0xC36A, 0x4041, 0x0411, 0x0433, 0x0343, 0x4043, 0xC534, 0xC493, 0xC495, 0x0486, 0x0201, 0x0586,
};
static_assert(std::size(kBulkRecoveryProducts) == 36);

bool InBulkRecoveryList(libusb_device_handle *handle) {
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(libusb_get_device(handle), &desc) != 0) return false;
  return desc.idVendor == kBulkRecoveryVendor &&
         std::find(std::begin(kBulkRecoveryProducts), std::end(kBulkRecoveryProducts), desc.idProduct) !=
             std::end(kBulkRecoveryProducts);
}

// Whether `handle` is the live libusb handle of a USB camera's slot. A PCIe camera's
// handle object, the array camera's pseudo handle and a slot without camera object are not.
bool IsUsbCamera(const CameraRef &cam, void *handle) {
  return cam && handle != KAVRIN_ARRAY_HANDLE && cam->usbtype == KAVCAM::LIBUSB;
}

// The caller's reply buffer gets the camera's text: at most size - 1 bytes, then a NUL.
void CopyReply(char *dst, const char *text, size_t size) {
  const size_t n = strnlen(text, size - 1);
  memcpy(dst, text, n);
  dst[n] = '\0';
}

// The first two data bytes for the request line; bytes the caller did not give read 0.
int DataByte(const uint8_t *data, uint32_t length, uint32_t at) {
  return data != nullptr && length > at ? data[at] : 0;
}

// A raw vendor request: 0 for a lost or closed camera (nothing sent), KAVRIN_ERROR for
// data announced but not given, else the camera's answer narrowed. The request carries
// the length cut to 16 bits.
template <class Op>
uint32_t VendorRequest(void *handle, const char *func, uint32_t length, const uint8_t *data, Op &&op) {
  return NoThrow(kFile, func, KAVRIN_ERROR, [&]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, func);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    if (!Usable(cam, handle)) return 0;
    if (data == nullptr && static_cast<uint16_t>(length) != 0) {
      LogLastError(kFile, func, "the request's data is NULL");
      return KAVRIN_ERROR;
    }
    return Narrow(op(*cam));
  });
}

// One synchronous transfer with the caller's time-out. One without a time-out (0) waits in
// slices instead, which `abandoned` ends: a close waits for a raw transfer in progress, and
// never for ever.
int RawTransfer(void *handle, uint8_t endpoint, uint8_t *data, uint32_t size, int *moved, uint32_t timeout_ms,
                const std::function<bool()> &abandoned) {
  if (timeout_ms == 0) return SlicedBulkTransfer(handle, endpoint, data, size, moved, 0, abandoned);
  return libusb_bulk_transfer(static_cast<libusb_device_handle *>(handle), endpoint, data, static_cast<int>(size),
                              moved, timeout_ms);
}

// The bulk transfer with its recovery; `abandoned` ends one without a time-out.
uint32_t BulkTransfer(libusb_device_handle *handle, uint8_t endpoint, uint8_t *data, int32_t length,
                      int32_t *transferred, uint32_t timeout_ms, const std::function<bool()> &abandoned) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRINLibusbBulkTransfer|endpoint 0x%x length %d timeout %d", endpoint, length,
                    static_cast<int>(timeout_ms));
  if (length < 0 || (length > 0 && data == nullptr)) return static_cast<uint32_t>(LIBUSB_ERROR_INVALID_PARAM);
  int moved = 0;
  const int code = RawTransfer(handle, endpoint, data, static_cast<uint32_t>(length), &moved, timeout_ms, abandoned);
  if (transferred) *transferred = moved;
  if (code == 0) return 0;
  if (!InBulkRecoveryList(handle)) return static_cast<uint32_t>(code);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRINLibusbBulkTransfer|Error CODE %d", code);
  // Always the image endpoint, whichever endpoint failed; no device reset follows.
  const int cleared = libusb_clear_halt(handle, kImageEndpoint);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM| is_test_sdk warning  skip Device Reset");
  if (cleared == LIBUSB_ERROR_NO_DEVICE || cleared == LIBUSB_ERROR_NOT_FOUND) ReportLostCamera(handle, false);
  return static_cast<uint32_t>(code);
}

// Whether the close of the camera `cam` holds a use of has shut its gate: a raw transfer of
// the caller's without a time-out ends at its next slice.
std::function<bool()> Closing(const CameraRef &cam) {
  return [gate = &cam->linkuses] { return gate->shut(); };
}

}  // namespace

uint32_t kavrin_libusb_bulk_transfer(libusb_device_handle *handle, uint8_t endpoint, uint8_t *data, int32_t length,
                                     int32_t *transferred, uint32_t timeout_ms) {
  return BulkTransfer(handle, endpoint, data, length, transferred, timeout_ms, [] { return false; });
}

extern "C" {

KAVRIN_API uint32_t SetKAVRINFineTone(void *handle, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  KAVRIN_LOG_START();
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    if (!Usable(cam, handle)) return 0;
    return Narrow(cam->SetFineTone(handle, a, b, c, d));
  });
}

// The request line shows the first two data bytes, but only those the caller gave.
KAVRIN_API uint32_t KAVRINVendRequestWrite(void *handle, uint8_t request, uint16_t value, uint16_t index,
                                           uint32_t length, uint8_t *data) {
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|KAVRINVendRequestWrite|  KAVRINVendRequestWrite   req = %x value = %x index1 = %x "
                    "length = %d data[0] = %x data[1] = %x",
                    request, value, index, static_cast<int>(length), DataByte(data, length, 0),
                    DataByte(data, length, 1));
  return VendorRequest(handle, __func__, length, data, [&](KAVBASE &c) {
    return c.VendRequestWrite(handle, request, value, index, length, data);
  });
}

KAVRIN_API uint32_t KAVRINVendRequestRead(void *handle, uint8_t request, uint16_t value, uint16_t index,
                                          uint32_t length, uint8_t *buffer) {
  KAVRIN_LOG_START();
  return VendorRequest(handle, __func__, length, buffer, [&](KAVBASE &c) {
    return c.VendRequestRead(handle, request, value, index, length, buffer);
  });
}

KAVRIN_API uint32_t SetKAVRINWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.SetWriteFPGA(handle, fpga, reg, value); });
}

KAVRIN_API uint32_t SetKAVRINWriteCMOS(void *handle, uint8_t sensor, uint16_t reg, uint16_t value) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.SetWriteCMOS(handle, sensor, reg, value); });
}

KAVRIN_API uint32_t SetKAVRINAdvancedCommand(void *handle, uint32_t command, uint8_t *input, uint32_t *length,
                                             uint8_t *output) {
  return Call(handle, kFile, __func__,
              [&](KAVBASE &c) { return c.SetAdvancedCommand(handle, command, input, length, output); });
}

// The camera writes its raw reply into a buffer of ours; the caller gets it as a bounded,
// NUL-terminated text, and only when the camera answered.
KAVRIN_API uint32_t RedirectCommand(void *handle, const char *command, char *reply) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | controlId = %s", kFile, __func__, command ? command : "(null)");
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn, false);
    if (!cam || cam.slot().cam_conn_status != CAM_CONN_STATUS_TO_SDK || command == nullptr) return KAVRIN_ERROR;
    KeyOperationLock lock(cam, "RedirectCommand");
    // The camera left or was closed while this call waited (this call tests only the
    // connection state, not whether the camera is lost).
    if (!lock.holds(handle) || cam.slot().cam_conn_status != CAM_CONN_STATUS_TO_SDK) return KAVRIN_ERROR;
    char text[KAVRIN_REDIRECT_REPLY_MAX] = {};
    const uint32_t ret = cam->RedirectCommand(handle, command, text);
    if (ret == KAVRIN_SUCCESS && reply != nullptr) CopyReply(reply, text, sizeof text);
    return ret;
  });
}

// A handle of no slot touches nothing and is refused like the other calls' unknown handles.
// The read holds the camera's use (core/kavlinkuses.h): a close waits for it (and ends one
// without a time-out); a read after the close answers as for a closed camera.
KAVRIN_API uint32_t KAVRINReadUSB_SYNC(void *handle, uint8_t endpoint, uint32_t length, void *buffer,
                                       uint32_t timeout_ms) {
  KAVRIN_LOG_START();
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    if (!IsUsbCamera(cam, handle)) return 0;
    if (length > INT32_MAX || (length > 0 && buffer == nullptr)) {
      return static_cast<uint32_t>(LIBUSB_ERROR_INVALID_PARAM);
    }
    if (!kavrin_use_camera(cam, handle)) {  // closed meanwhile: as for a handle of no camera
      LogLastError(kFile, fn, kavlowlevel::kHandleError);
      return KAVRIN_ERROR;
    }
    int moved = 0;
    const int code =
        RawTransfer(handle, endpoint, static_cast<uint8_t *>(buffer), length, &moved, timeout_ms, Closing(cam));
    if (code != 0 || static_cast<uint32_t>(moved) != length) {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|KAVRINReadUSB_SYNC|KAVRINReadUSB_SYNC: retVal: %d, requested/transferred "
                        "bytes: %d / %d \n",
                        code, static_cast<int>(length), moved);
    }
    return static_cast<uint32_t>(code);
  });
}

// The caller's handle goes to libusb only when it is an open USB camera's: a PCIe handle
// object, the array camera's pseudo handle or a closed camera's old handle would crash it.
// The transfer holds the camera's use, as the read above does.
KAVRIN_API uint32_t KAVRINLibusbBulkTransfer(void *handle, uint8_t endpoint, uint8_t *data, int32_t length,
                                             int32_t *transferred, uint32_t timeout_ms) {
  KAVRIN_LOG_START();
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn, false);
    if (!IsUsbCamera(cam, handle) || !kavrin_use_camera(cam, handle)) {
      LogLastError(kFile, fn, kavlowlevel::kHandleError);
      return KAVRIN_ERROR;
    }
    return BulkTransfer(static_cast<libusb_device_handle *>(handle), endpoint, data, length, transferred, timeout_ms,
                        Closing(cam));
  });
}

}  // extern "C"
