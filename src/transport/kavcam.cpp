// KAVCAM: transport state and the operations of the USB link of one camera.
//
// The USB link itself (open and close, control, bulk and interrupt transfers, error
// recovery, the synchronous frame read, the flash erase) is not built yet. Those
// operations are marked PLACEHOLDER below: each logs and answers the error code, so
// that everything built on top of them already takes its failure path.
#include "transport/kavcam.h"

#include "api/kavlog.h"
#include "kavrin.h"
#include "transport/kavtime.h"

KAVCAM::KAVCAM() = default;

KAVCAM::~KAVCAM() = default;

// PLACEHOLDER until the USB link is built.
uint32_t KAVCAM::openCamera(libusb_device *dev, libusb_device_handle **handle) {
  (void)dev;
  (void)handle;
  if (usbtype != LIBUSB) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|openCamera|USB link not available");
  return KAVRIN_ERROR;
}

// PLACEHOLDER until the USB link is built.
void KAVCAM::closeCamera(void *handle) {
  (void)handle;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|closeCamera|USB link not available");
}

// PLACEHOLDER until the USB link is built.
uint32_t KAVCAM::vendTXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *data,
                            uint16_t length) {
  (void)handle;
  (void)data;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendTXD_Ex|req 0x%x index 0x%x value 0x%x length %d", req, index, value,
                    length);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendTXD_Ex|USB link not available");
  return KAVRIN_ERROR;
}

// PLACEHOLDER until the USB link is built.
uint32_t KAVCAM::vendRXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *buf,
                            uint16_t length) {
  (void)handle;
  (void)buf;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendRXD_Ex|req 0x%x index 0x%x value 0x%x length %d", req, index, value,
                    length);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendRXD_Ex|USB link not available");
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

// PLACEHOLDER until the USB link is built.
uint32_t KAVCAM::vendErrorRecovery(void *handle) {
  (void)handle;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|vendErrorRecovery|USB link not available");
  return KAVRIN_ERROR;
}

// PLACEHOLDER until the USB link is built.
uint32_t KAVCAM::iTXD_Ex(void *handle, uint8_t *data, int32_t length, uint8_t ep) {
  (void)handle;
  (void)data;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|iTXD_Ex|EndPoint %x Length %d", ep, length);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|iTXD_Ex|USB link not available");
  return KAVRIN_ERROR;
}

// PLACEHOLDER until the USB link is built.
uint32_t KAVCAM::iRXD_Ex(void *handle, uint8_t *buf, uint32_t length, uint8_t ep) {
  (void)handle;
  (void)buf;
  (void)length;
  (void)ep;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|iRXD_Ex|USB link not available");
  return KAVRIN_ERROR;
}

// PLACEHOLDER until the USB link is built.
uint32_t KAVCAM::readUSB2B(void *handle, uint8_t *buf, uint32_t size, uint32_t count, uint32_t *done,
                           uint32_t unused) {
  (void)handle;
  (void)buf;
  (void)unused;
  if (done) *done = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|readUSB2B p_size=%d p_num=%d", size, count);
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|readUSB2B|USB link not available");
  return KAVRIN_ERROR;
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

// PLACEHOLDER until the low-level command set is built.
void KAVCAM::EraseConfigBuffInFlash(void *handle) {
  (void)handle;
  OutputDebugPrintf(4, "KAVRIN|KAVCAM|EraseConfigBuffInFlash|USB link not available");
}

uint32_t KAVCAM::QGetTimerMS() {
  timespec now = kavtime::wall();
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
  return static_cast<uint32_t>(ms);
}

void KAVCAM::QSleep(uint32_t ms) { kavtime::sleep_ms(ms); }

void KAVCAM::QBeep(uint32_t frequency, uint32_t duration) {
  (void)frequency;
  (void)duration;
}
