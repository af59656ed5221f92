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
#include <functional>
#include <mutex>
#include <thread>

#include "core/kavhelpers.h"  // MSB, LSB, MSB3 .. MSB0: the bytes of command block values
#include "core/kavlinkuses.h"
#include "transport/ccdreg.h"

struct libusb_device;
struct libusb_device_handle;

// The camera's 64-byte status block (request 0xD2), decoded; values are most
// significant byte first on the wire. Field names give the block byte they start at.
struct lowlevelstatus {
  uint8_t Byte0;
  uint32_t Long1, Long5;     // bytes 1-4, 5-8
  uint8_t Bytes9[4];         // bytes 9-12
  double Temp13, Temp15;     // bytes 13-14, 15-16: signed tenths
  uint8_t Byte17, Byte18;
  uint32_t Value19;          // bytes 19-21
  uint16_t Word22, Word24, Word28, Word30;
  uint8_t Byte32, Byte33;
  uint8_t Bytes38[8];        // bytes 38-45
  uint8_t Byte46, Byte47;
  uint8_t Bytes48[16];       // bytes 48-63
};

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
  // and claims it (those two may fail without harm). Any other connection type: 0 at once.
  uint32_t openCamera(libusb_device *dev, libusb_device_handle **handle);
  // LIBUSB with a handle whose slot is not marked lost: releases interface 0, attaches
  // the kernel driver again and closes the handle; otherwise nothing. Records what it did in
  // `handlefate`.
  void closeCamera(void *handle);
  // What the last closeCamera did with its handle. The slot's close sets Untouched before the
  // camera's disconnect and reads it after: a handle kept open because the camera was found
  // lost just then (a departure marks it lost without a lock) is closed with the camera object,
  // and one closed here is not closed again.
  enum class HandleFate : uint8_t { Untouched, Closed, Kept };
  std::atomic<HandleFate> handlefate{HandleFate::Untouched};

  // ---- Vendor requests (control transfers, or PCIe vendor commands) ----------
  // OUT (request type 0x40) and IN (0xC0), each bounded by 5000 ms. 0 when exactly
  // `length` bytes moved; anything else answers 0xFFFFFFFF. A failure other than a stall
  // or nothing moved runs the recovery first. The IN reply area is zeroed before the
  // request and again after a failed one, so a failure never leaves bytes that pass for
  // the camera's.
  // A PCIe camera's vendor command carries at most 64 data bytes out and 80 bytes
  // back; a longer request answers 0xFFFFFFFF and sends nothing.
  uint32_t vendTXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *data, uint16_t length);
  uint32_t vendRXD_Ex(void *handle, uint8_t req, uint16_t value, uint16_t index, uint8_t *buf, uint16_t length);
  // vendTXD_Ex / vendRXD_Ex with value 0 and index 0.
  uint32_t vendTXD(void *handle, uint8_t req, uint8_t *data, uint16_t length);
  uint32_t vendRXD(void *handle, uint8_t req, uint8_t *buf, uint16_t length);
  // Recovery after a failed control transfer; runs with `usblinkmutex` held. Clears
  // the halt of endpoint 0x81 of a known camera and answers 0 for it; when the device
  // is gone it marks the camera to quit and sends the lost-camera message (once, while
  // the slot is not marked lost yet). Any other device answers 0xFFFFFFFF.
  uint32_t vendErrorRecovery(void *handle);

  // ---- Bulk and interrupt endpoints -------------------------------------------
  // One synchronous transfer OUT on `ep` (time-out 3000 ms) and IN (5000 ms),
  // under `usblinkmutex`. 0 when the transfer succeeded (its count is not compared);
  // a device that is gone marks the camera to quit and sends the lost-camera message
  // on every failing transfer. Any connection type but LIBUSB answers 0xFFFFFFFF.
  uint32_t iTXD_Ex(void *handle, uint8_t *data, int32_t length, uint8_t ep);
  uint32_t iRXD_Ex(void *handle, uint8_t *buf, uint32_t length, uint8_t ep);
  // Reads `count` transfers of `size` bytes from `usbep` into consecutive places of
  // `buf`, which must hold size x count bytes. `*done` is the progress another thread
  // may read (callers pass &readp): the index of the last piece stored, `count` at the
  // end. Each transfer waits at most `timeout_ms` (0: without a bound of its own); a
  // cancelled read-out (`flagquit`, also set by a close) or a lost camera ends the read
  // within a fraction of a second. Takes no lock. 0, or 0xFFFFFFFF at the first failing,
  // timed-out or abandoned piece.
  uint32_t readUSB2B(void *handle, uint8_t *buf, uint32_t size, uint32_t count, std::atomic<uint32_t> *done,
                     uint32_t timeout_ms);
  // Logs and answers 0; reads nothing.
  uint32_t KAVGRIVreadUSB2B(void *handle, uint8_t *buf, uint32_t size, uint32_t count);
  // Start-streaming command of the older USB2 and CCD cameras (request 0xB3, byte 'd').
  uint32_t beginVideo(void *handle);
  // Force-stop of a running read-out: one zero byte on `intoutep`.
  uint32_t sendForceStop(void *handle);
  // Reserved: log and answer 0xFFFFFFFF.
  uint32_t ReadData_PCIE(void *handle, uint8_t *buf, uint32_t length, uint8_t flag);
  uint32_t WriteData_PCIE(void *handle, uint8_t *buf, uint32_t length, uint8_t flag);

  // ---- Low-level command blocks (request 0xD1) ---------------------------------
  // A 16-byte block (32 for LowLevelA4_EX): byte 0 the command code, then the
  // arguments most significant byte first; every other byte 0. Each answers the
  // result of its vendor request.
  uint32_t LowLevelA0(void *handle, uint8_t mode, uint16_t a, uint16_t b, uint8_t c);  // sensor work mode
  uint32_t LowLevelA1(void *handle, uint8_t speed);
  // Region; also records hardX, hardXMargin, hardY and hardYMargin.
  uint32_t LowLevelA2(void *handle, uint8_t mode, uint16_t xsize, uint16_t xstart, uint16_t ysize, uint16_t ystart);
  // Exposure; byte 5 carries the expose-mode setting for product ID 0xC601 only.
  uint32_t LowLevelA3(void *handle, uint32_t exposure);
  uint32_t LowLevelA4(void *handle, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5, uint16_t g6);
  uint32_t LowLevelA4_EX(void *handle, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5, uint16_t g6,
                         uint16_t g7, uint16_t g8);
  uint32_t LowLevelA5(void *handle, uint8_t traffic);
  uint32_t LowLevelA6(void *handle, uint8_t start);  // start of a single exposure
  uint32_t LowLevelA7(void *handle, uint8_t bits);
  uint32_t LowLevelA8(void *handle, uint16_t o1, uint16_t o2, uint16_t o3, uint16_t o4, uint16_t o5, uint16_t o6);
  uint32_t LowLevelA9(void *handle, uint8_t on, uint32_t value);  // camera DDR buffer
  uint32_t LowLevelAB(void *handle, uint8_t value);
  uint32_t LowLevelAC(void *handle, uint8_t a, uint8_t b, uint8_t c);  // trigger: bytes 1, 2 and 6
  uint32_t LowLevelAC_VX(void *handle, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
                         uint8_t b7, uint8_t b8);
  uint32_t LowLevelAD(void *handle, uint8_t value);  // sends nothing, answers 0
  uint32_t LowLevelAE(void *handle, uint8_t value);  // chamber cycle pump / vacuum pump
  uint32_t LowLevelB0(void *handle, uint8_t value);
  uint32_t LowLevelB1(void *handle, uint8_t value, uint32_t p, uint32_t q);

  // ---- Fixed 64-byte requests ---------------------------------------------------
  // Status (0xD2), decoded into a copy of `status` that the caller does not get;
  // the answer is the transfer's.
  uint32_t LowLevelGetStatus(void *handle, lowlevelstatus status);
  uint32_t LowLevelGetDebugData(void *handle, uint8_t *buf);                  // 0xD3 IN
  uint32_t LowLevelGetDataD5(void *handle, uint16_t index, uint8_t *buf);     // 0xD5 IN, index as wIndex
  uint32_t LowLevelGetDataD6(void *handle, uint16_t index, uint8_t *data);    // 0xD6 OUT, index as wIndex
  // Flash page read (0xE4, value 64) and write (0xE5). The write waits 1000 ms and
  // answers the (not implemented) check of the page: always 0xFFFFFFFF.
  uint32_t LowLevelE4GetFlash(void *handle, uint8_t *buf, uint16_t page);
  uint32_t LowLevelE5SetFlash(void *handle, uint8_t *data, uint16_t page);
  void WriteFlashConfigBuffCode(uint8_t *buf);   // does nothing
  uint32_t CheckFlashConfigBuffCode(uint8_t *buf);  // not implemented: last error, 0xFFFFFFFF
  // Erases the configuration page by FPGA register writes, then waits 500 ms.
  void EraseConfigBuffInFlash(void *handle);

  // ---- Register access ------------------------------------------------------------
  void WriteMorskFPGA(void *handle, uint16_t reg, uint16_t value);  // 0xB9, value as wValue
  void WriteMorskCMOS(void *handle, uint16_t reg, uint16_t value);  // 0xB8, low byte of value
  // One byte of the main FPGA (0xBC, value 0) or the MAX10 FPGA (value 1); 0 when the read
  // fails, and then `*ok` (when given) is false.
  uint8_t ReadMorskFPGA(void *handle, uint16_t reg, bool *ok = nullptr);
  uint8_t ReadMAX10FPGA(void *handle, uint16_t reg, bool *ok = nullptr);
  uint32_t I2CTwoWrite(void *handle, uint16_t reg, uint16_t value);  // 0xBB, value big-endian
  // The 16-bit register value (0xB7), or the failed request's answer.
  uint32_t I2CTwoRead(void *handle, uint16_t reg);

  // ---- Interrupt endpoint commands ---------------------------------------------------
  uint32_t sendInterrupt(void *handle, uint8_t length, uint8_t *data);  // on intoutep
  uint32_t getFromInterrupt(void *handle, uint8_t length, uint8_t *buf);  // on intinep
  // The cooler controller: set PWM and fan; read the 16-bit bridge reading (0 on failure).
  uint32_t setLUMAVFromInterrupt(void *handle, uint8_t pwm, uint8_t fan);
  uint16_t getLUMAVFromInterrupt(void *handle);
  // Degrees Celsius read from the cooler controller.
  double GetCCDTemp(void *handle);

  // ---- Diagnostics ------------------------------------------------------------------
  void SetImageDataMargin(int32_t left, int32_t top, int32_t bottom, int32_t right);
  // Logs `lines` lines of 8 bytes of `buf`, as hex and as characters.
  void DebugBufferInLine8(const uint8_t *buf, int32_t lines);

  // ---- Register blocks of the older CCD cameras (request 0xB5) -----------------------
  // Build the 64-byte block of `reg`, write the packet count and the padding of the
  // frame's last packet for `packet_size` (0 means 1024), and send the block 3 times
  // (old form) or 2 times (new form); the answer is that of the last send.
  uint32_t sendRegisterKAVRINOld(void *handle, struct ccdreg reg, uint32_t packet_size, uint32_t *count,
                                 uint32_t *padding);
  uint32_t sendRegisterKAVRINNew(void *handle, struct ccdreg reg, uint32_t packet_size, uint32_t *count,
                                 uint32_t *padding);
  // The Vemkor register block, sent once.
  uint32_t sendRegisterVemkor(void *handle, VEMREG reg);
  // Vemkor commands on the interrupt endpoint.
  uint32_t setDisableGuider_INT(void *handle);
  uint32_t setVemkorDigitalGain_INT(void *handle, uint8_t gain);
  uint32_t setVemkorGain_INT(void *handle, uint16_t gain);
  uint32_t setVemkorExp_INT(void *handle, uint32_t exposure);  // low 24 bits
  uint32_t setVemkorLiveExp_INT(void *handle, uint16_t exposure);
  // Splits exposure time `t` into the coarse and fine counts of a Vemkor camera
  // (`lines` lines of `period`; a and b are the sensor's fixed parts).
  void getExpSetting(double t, uint32_t *coarse, int32_t *fine, double a, double b, double lines, double period);

  // ---- Thermistor conversions and pixel byte order (no camera state) --------------------
  // Thermistor resistance (kOhm, taken within 1..400) to degrees Celsius and back
  // (degrees taken within -50..50); bridge voltage (mV) to degrees and back.
  static double RToDegree(double r);
  static double DegreeToR(double degree);
  static double mVToDegree(double mv);
  static double DegreeTomV(double degree);
  // Most significant byte first to host order, in place, over width x height 16-bit pixels.
  static void SWIFT_MSBLSB16BITS(uint8_t *buf, uint32_t width, uint32_t height);
  static void SWIFT_MSBLSB12BITS(uint8_t *buf, uint32_t width, uint32_t height);
  static void SWIFT_MSBLSB14BITS(uint8_t *buf, uint32_t width, uint32_t height);
  // The same, with the 12- or 14-bit value left-aligned in 16 bits.
  static void KAVDOR_SWIFT_MSBLSB12BITS(uint8_t *buf, uint32_t width, uint32_t height);
  static void KAVDOR_SWIFT_MSBLSB14BITS(uint8_t *buf, uint32_t width, uint32_t height);
  // Each 8-bit pixel v of `src` becomes the 16-bit value v x 256 in `dst`; the two may overlap.
  static void KAVDOR_SWIFT_8BitsTo16Bits(uint8_t *dst, const uint8_t *src, uint32_t width, uint32_t height);
  // Row dark-level correction of 8-bit frames 1312 pixels wide; other widths stay as they are.
  static void KAVDOR_DeNoise(uint8_t *buf, uint32_t width, uint32_t height, double gain);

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
  // The image endpoint where the camera class names it: the DDR read-out and the live stream
  // read it. 0: the DDR read-out reads 0x81, the stream the endpoint of the type code
  // (LiveEndpoint).
  uint8_t image_endpoint = 0;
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
  std::atomic<uint32_t> timeOut{60000};  // single-frame read-out time-out (ms); set from any thread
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
  // The calls without a camera lock that use the link now (core/kavlinkuses.h): opened by the
  // connect, shut and waited out by the close and the release, under the key-operation lock.
  LinkUses linkuses;
  // The frame-shape lock: held by every call that changes what shape the camera's frames take
  // (region, binning, depth, channels, read mode, stream mode, any control, the set-up), by the
  // frame reads for the whole of each read and hand-over, so that a frame is sized, checked,
  // copied and reported with one geometry, by the exposure and live starts, which set the
  // reader up for the geometry, by the clearing of the last region sent, and by every query
  // that answers the geometry. The live read only tries it and answers "no frame yet" while a
  // change runs; see api/kavlive.cpp. Taken through the calls below, which note the thread that
  // holds it, never through the mutex itself. In the lock order it comes after the
  // key-operation lock and before the USB-link lock.
  std::mutex frameshapemutex;
  // The thread that holds it; no thread's id while none does. Noted in the camera, not in an
  // object of the thread's own: a program's destructor may close a camera after the process's
  // end has destroyed the main thread's objects.
  std::atomic<std::thread::id> frameshapeholder{};
  // Whether this thread holds the frame-shape lock of this camera.
  bool FrameShapeHeldHere() const;
  // The frame-shape lock waited for, or tried, and noted for this thread; and given back.
  void LockFrameShape();
  bool TryLockFrameShape();
  void UnlockFrameShape();
  int32_t DarkLeft = 0, DarkTop = 0, DarkBottom = 0, DarkRight = 0;  // image-data margins
  int32_t RoiLeft = 0, RoiTop = 0, RoiBottom = 0, RoiRight = 0;      // shown by the image-data report
  // x start, y start, x size and y size last sent with the resolution command.
  uint32_t hardXMargin = 0, hardYMargin = 0, hardX = 0, hardY = 0;
  uint32_t HeaderSize = 0, TailSize = 0;  // header and ending lengths of the live frame layout
  uint32_t camtype = 0;  // type code, set by the factory; the live readout takes its endpoint from it
  // Abort of a running read-out (also set by a close and by a lost camera, and read by the
  // frame read of readUSB2B); also marks that no stream runs.
  std::atomic<uint8_t> flagquit{0};
  std::atomic<uint8_t> pcierecvbusy{0};  // the PCIe receive thread is receiving a chunk
  // The camera's image-data report, which the live readout asks for at every frame marker
  // (transfer and frame size, the transfer's rows and bits): a plain value, so that the
  // readout reaches it from the camera's link alone. The camera base sets it to its
  // displayImageDataInfo; null: nothing is reported.
  void (*imageDataReport)(KAVCAM &cam, uint32_t transfer_size, uint32_t frame_size, int32_t row_x, int32_t row_y,
                          int32_t transfer_bits) = nullptr;

 private:
  // The answer of a vendor request's control transfer from libusb's result `code`.
  uint32_t ControlResult(void *handle, const char *op, const char *dir, int code, uint16_t length);
  bool FrameReadAbandoned(void *handle) const;
  // One piece of readUSB2B; libusb's result (LIBUSB_ERROR_INTERRUPTED when abandoned).
  int ReadPiece(void *handle, uint8_t *piece, uint32_t size, uint32_t timeout_ms);
};

// The frame-shape lock for a step of the camera's own code that writes or reads what the lock
// guards (the clearing of the last region sent, which a stop or a cancel makes): taken for the
// object's lifetime, unless this thread holds it already (the step then runs inside a change or
// frame read of the same camera, under that hold). It never refuses: the step always runs.
class FrameShapeHold {
 public:
  explicit FrameShapeHold(KAVCAM &cam) : cam_(cam), taken_(!cam.FrameShapeHeldHere()) {
    if (taken_) cam_.LockFrameShape();
  }
  ~FrameShapeHold() {
    if (taken_) cam_.UnlockFrameShape();
  }
  FrameShapeHold(const FrameShapeHold &) = delete;
  FrameShapeHold &operator=(const FrameShapeHold &) = delete;

 private:
  KAVCAM &cam_;
  bool taken_;
};

// A bulk or interrupt transfer on `endpoint` stalled: the device keeps the endpoint halted,
// so that every later transfer on it would stall too, until the host clears the halt. Clears
// it (logged for `op`); a device found gone is reported lost.
void ClearStalledEndpoint(void *handle, uint8_t endpoint, const char *op);

// A synchronous bulk transfer made in slices of at most 200 ms, so that `abandoned`, asked
// before each slice, ends it (LIBUSB_ERROR_INTERRUPTED): a cancel or a close never waits out the
// transfer's own time-out, nor a transfer without one (`timeout_ms` 0). A slice that runs out
// keeps what moved and the next one asks for the rest; the whole length, a short packet or an
// error ends it, and the time-out once the slices have waited that long. Answers libusb's
// result; `moved` (may be null) gets the bytes moved in all.
int SlicedBulkTransfer(void *handle, uint8_t endpoint, uint8_t *data, uint32_t size, int *moved,
                       uint32_t timeout_ms, const std::function<bool()> &abandoned);

// The device behind `handle` is gone: the camera of its slot is marked to quit and the
// caller's message callback learns of it with the slot's handle and identifier, on the message
// thread (core/kavmessage.h): this runs with the camera's USB-link lock held. With
// `once`, nothing happens when the slot is already marked lost. A handle without a
// slot has nobody to tell.
void ReportLostCamera(void *handle, bool once);
