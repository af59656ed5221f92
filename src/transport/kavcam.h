// KAVCAM: the root of every camera object. It holds the transport state of one
// camera and the operations through which every camera class talks to its device:
// vendor requests in both directions, transfers on the bulk and interrupt endpoints,
// the synchronous frame read, error recovery and the open and close of the device.
//
// Handles: every transfer operation takes the camera's transport handle as an
// untyped pointer, a libusb device handle when `usbtype` is LIBUSB and the camera's
// PCIe handle object when it is PCIE. The same pointer is the public camera handle.
//
// Results are unsigned 32-bit: 0 for success and 0xFFFFFFFF for failure unless a
// declaration says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "transport/ccdreg.h"

struct libusb_device;
struct libusb_device_handle;

class KAVCAM {
 public:
  // Connection types of `usbtype`; only LIBUSB and PCIE occur in use.
  static constexpr uint8_t CYUSB = 1;
  static constexpr uint8_t WINUSB = 2;
  static constexpr uint8_t LIBUSB = 3;
  static constexpr uint8_t WINPCAP = 4;
  static constexpr uint8_t PCIE = 5;

  KAVCAM();
  virtual ~KAVCAM();
  KAVCAM(const KAVCAM &) = delete;
  KAVCAM &operator=(const KAVCAM &) = delete;

  // ---- Device open and close -------------------------------------------------
  // LIBUSB: opens `dev` into `*handle`, detaches a kernel driver from interface 0
  // and claims it. Any other connection type: 0 at once.
  uint32_t openCamera(libusb_device *dev, libusb_device_handle **handle);
  // LIBUSB with a handle whose slot is not lost: re-attaches the kernel driver,
  // releases interface 0 and closes the handle; otherwise nothing.
  void closeCamera(void *handle);

  // ---- Vendor requests (control transfers, or PCIe vendor commands) ----------
  uint32_t vendTXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *data, uint16_t length);
  uint32_t vendRXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *buf, uint16_t length);
  // vendTXD_Ex / vendRXD_Ex with value 0 and index 0.
  uint32_t vendTXD(void *handle, uint8_t req, uint8_t *data, uint16_t length);
  uint32_t vendRXD(void *handle, uint8_t req, uint8_t *buf, uint16_t length);
  // Recovery after a failed control transfer; runs with `usblinkmutex` held.
  uint32_t vendErrorRecovery(void *handle);

  // ---- Bulk and interrupt endpoints -------------------------------------------
  // Synchronous transfer OUT on `ep` (time-out 3000 ms) and IN (no time-out).
  uint32_t iTXD_Ex(void *handle, uint8_t *data, int32_t length, uint8_t ep);
  uint32_t iRXD_Ex(void *handle, uint8_t *buf, uint32_t length, uint8_t ep);
  // Reads `count` transfers of `size` bytes from `usbep` into consecutive places of
  // `buf` (which holds size x count bytes); `*done` reports the progress.
  uint32_t readUSB2B(void *handle, uint8_t *buf, uint32_t size, uint32_t count, uint32_t *done, uint32_t unused);
  // Logs and answers 0; reads nothing.
  uint32_t KAVGRIVreadUSB2B(void *handle, uint8_t *buf, uint32_t size, uint32_t count);
  // Start-streaming command of the older USB2 and CCD cameras (request 0xB3, byte 'd').
  uint32_t beginVideo(void *handle);
  // Force-stop of a running read-out: one zero byte on `intoutep`.
  uint32_t sendForceStop(void *handle);
  // Reserved: log and answer 0xFFFFFFFF.
  uint32_t ReadData_PCIE(void *handle, uint8_t *buf, uint32_t length, uint8_t flag);
  uint32_t WriteData_PCIE(void *handle, uint8_t *buf, uint32_t length, uint8_t flag);

  // ---- Flash configuration page -------------------------------------------------
  // Erases the configuration page by FPGA register writes, then waits 500 ms.
  void EraseConfigBuffInFlash(void *handle);

  // ---- Time (no camera state) -------------------------------------------------------
  // Wall-clock milliseconds in 32 bits (it wraps).
  static uint32_t QGetTimerMS();
  static void QSleep(uint32_t ms);
  // No beeper on this platform.
  static void QBeep(uint32_t frequency, uint32_t duration);

  // ---- Transport state ------------------------------------------------------------
  // Members the constructor leaves to the camera classes start at zero.
  struct ccdreg ccdreg{};  // legacy CCD register set; cleared again by KAVBASE()
  VEMREG vemreg{};         // Vemkor register set
  uint8_t usbep = 0x82;    // bulk IN endpoint of image data
  uint32_t intreadlength = 6;  // length of the status read on the interrupt IN endpoint
  uint8_t intoutep = 0x01;     // OUT endpoint of interrupt commands
  uint32_t intinep = 0x81;     // IN endpoint of interrupt replies
  uint32_t psize = 0;          // bytes of one bulk transfer of a synchronous frame read
  // Transfers that make one frame, and those read so far: the read-out writes
  // them while another thread asks for the progress.
  std::atomic<uint32_t> totalp{0};
  uint32_t patchnumber = 0;  // padding bytes of the last transfer of a legacy CCD frame
  std::atomic<uint32_t> readp{0};
  uint8_t usbtype = CYUSB;  // connection type, set by the scan
  // 1 while a frame transfer runs; the cooler reads of another thread skip meanwhile.
  std::atomic<uint8_t> vrreadstatus{0};
  uint32_t timeOut = 60000;  // single-frame read-out time-out (ms)
  uint8_t ExternalTriggerMode = 0;
  uint8_t gpsslavemode = 0;
  uint8_t arraycamsync = 0;
  uint8_t imgprocmode = 0;  // rotation / mirror mode 0..5 of returned frames
  uint8_t framecalibration = 0;
  void *calibrationbuf1 = nullptr;
  void *calibrationbuf2 = nullptr;
  // Serialises this camera's control and interrupt transfers. Not recursive:
  // nothing that runs under it may issue another transfer on the same camera.
  std::mutex usblinkmutex;
  std::mutex keyoperationmutex;  // the camera's key-operation lock
  int32_t DarkLeft = 0, DarkTop = 0, DarkBottom = 0, DarkRight = 0;  // image-data margins
  int32_t RoiLeft = 0, RoiTop = 0, RoiBottom = 0, RoiRight = 0;      // shown by the image-data report
  // x start, y start, x size and y size last sent with the resolution command.
  uint32_t hardXMargin = 0, hardYMargin = 0, hardX = 0, hardY = 0;
  uint32_t HeaderSize = 0, TailSize = 0;  // header and ending lengths of the live frame layout
};
