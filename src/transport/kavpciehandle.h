// KAVPCIEHANDLE: one camera behind a PCIe fibre card, on a pair of the card's channels.
//
// The camera uses a data channel (1, 3, 5 ...) for frame data and the next channel as
// its control channel for commands. The handle knows both channels, its card (shared by
// all cameras of the card, not owned), its live receive ring, the camera's vendor and
// product id and mode byte, and it holds the transfer mutex that serialises the
// camera's exchanges with the card. For a PCIe camera this object is the public camera
// handle of the camera's device slot.
//
// Commands go out as the command packets of transport/kavpciepacket.h:
// - vendor commands (VendCommand): the USB-style vendor requests of the camera in a
//   112-byte packet on the control channel; the camera answers with a 112-byte reply
//   whose bytes 16..95 are handed to the caller. The reply carries a CRC check word
//   (do_crc_table_pcie over bytes 0..95); a mismatch is logged, not refused: callers
//   judge the reply by its content.
// - camera register writes: the register block (all 16 shadowed registers at once) and
//   the register-1 write (one of registers 10..15), 48-byte packets on the control channel.
//   Register 14 is pulsed before every vendor command and upload and cleared after it;
//   register 10 written 1, then 0 resets the camera's frame memory.
// - card register reads and writes on the card's channel 0, and the memory upload and
//   register init packet on channel 2.
//
// Results: word counts of sends (0: nothing went), or what each operation says. Every
// operation refuses, before it sends anything, arguments that would not fit its packet or
// its shadow (a register beyond the registers the packet addresses, vendor data above 72
// bytes, a missing buffer): it stores a last error, writes the error line and answers
// KAVRIN_ERROR (-1 where the result is an int).
//
// Threads: `trans_mutex` serialises the camera's exchanges among the API thread, the
// camera's own threads and the receive thread of the data path. VendCommand,
// VendCommand_NIOS_Read, WriteCameraRegister2, InitCamera1 and RstPCIEDDR take it
// themselves; the data path holds it (LockPCIETransMutex) over its sends and receives.
// The other operations take no lock. The mutex is not recursive: whoever holds it must
// not call an operation that takes it.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/kavdevice.h"

class KAVCAM;
class KAVPCIEDEVICE;
class PCIEDataProcess;

class KAVPCIEHANDLE {
 public:
  static constexpr int kRegisters = 16;           // camera registers of both shadows
  static constexpr size_t kVendReply = 80;        // reply body of a vendor command
  static constexpr size_t kVendMaxData = 72;      // data bytes a vendor command can carry
  static constexpr size_t kIdentData = 64;        // data bytes of the identification reads
  static constexpr size_t kCameraIdBytes = 16;
  static constexpr size_t kFirmwareVersionBytes = 3;
  static constexpr size_t kCardRegisterBytes = 48;  // card registers 0..47
  static constexpr int kUploadChannel = 2;          // memory uploads and register init packets

  KAVPCIEHANDLE();
  ~KAVPCIEHANDLE();
  KAVPCIEHANDLE(const KAVPCIEHANDLE &) = delete;
  KAVPCIEHANDLE &operator=(const KAVPCIEHANDLE &) = delete;

  // ---- Plumbing --------------------------------------------------------------
  void LockPCIETransMutex() { trans_mutex.lock(); }
  void UnLockPCIETransMutex() { trans_mutex.unlock(); }
  // Sets the four diagnostic counters of the PCIe path to 0.
  void RstCMDCounter();
  // Copy the 64 bytes of `ctrl_data` to `dst`; answer 1.
  int ReadData(char *dst);
  int ReadCtrl(char *dst);
  // Accepted; answers 1.
  int WriteCtrl(char *src);

  // ---- Commands ----------------------------------------------------------------
  // One vendor command: `length` bytes of `data` (at most 72) go out with the request,
  // value and index; the 80-byte reply body lands in `reply` (zeros when nothing came).
  // The receive waits 10000 ms when the first data byte is 0xA0, 2000 ms for 0xA6 and
  // 1000 ms otherwise; `timeout_ms` plays no part. Answers 0, also when the send, the
  // receive or the reply check failed (logged); KAVRIN_ERROR for refused arguments.
  uint32_t VendCommand(uint8_t request, uint16_t index, uint16_t value, uint16_t length, const uint8_t *data,
                       uint8_t *reply, uint32_t timeout_ms);
  // The older form of the exchange (kind 0x7770, 1000 ms, no reply check); do not use.
  uint32_t VendCommand_NIOS_Read(uint8_t request, uint16_t index, uint16_t value, uint16_t length,
                                 const uint8_t *data, uint8_t *reply, uint32_t timeout_ms);
  // Shadows `value` for camera register 0..15 and sends the whole register block;
  // register 5 also sets shadow register 0 to 1. The words sent (12 when all went).
  int WriteCameraRegister(uint8_t reg, uint8_t value);
  // Shadows `value` for register 0..15 and sends a register-1 write, which carries only
  // registers 10..15 (another register goes out with an empty body). The words sent.
  int WriteCameraRegister1(uint8_t reg, uint8_t value);
  // Reads the card's registers and answers card register `reg` (0..47).
  int WriteCameraRegister2(uint8_t reg, uint8_t unused);
  // Reads the card's 48 registers into `out`: 0, or -1 on a reply without the card magic.
  int vendRXD_PCIE_REG(uint8_t *out);
  // Writes one card register; the words sent.
  int WritePCIE_FPGA_REG(uint8_t reg, uint8_t value);
  // The register init packet: `value` in the place of index 1, 3 or 5. The words sent.
  int vendTXD_ODRA_REG_init1(uint8_t index, uint8_t value);
  // Uploads `length` bytes into the camera's memory; the total of words sent.
  int vendTXD_EMMCDDR(uint32_t length, uint32_t head_word, const uint8_t *data);

  // ---- Identification ------------------------------------------------------------
  // The camera's 16-byte id.
  uint32_t GetCamID(uint8_t *out);
  // The camera's vendor and product id (not stored here); sets `is_color` when the camera
  // reports a colour sensor and reads `eeprom_mode`.
  uint32_t GetCameraVIDPID(uint16_t *vid, uint16_t *pid);
  // The camera's name, NUL-terminated in `out` of `size` bytes (at most 79 characters).
  uint32_t GetCameraName(char *out, size_t size);
  // Year, month and day of the camera firmware; sets `is_color` on a colour camera.
  uint32_t GetFirmwareVersion(uint8_t *out);

  // ---- Initialisation sequences ----------------------------------------------------
  // Resets the card (unless `reset_card` is false: the card serves an opened camera),
  // switches to the user image, runs InitCamera1 and the register block start-up. Answers 0.
  int InitCamera(bool reset_card = true);
  // The register-1 start-up sequence under the transfer mutex; the last write's result.
  int InitCamera1();
  // Switches the camera to its user FPGA image and forgets the register shadow.
  void SwitchToUserFPGAIMG();
  // Resets the camera's frame memory (register 10 written 1, then 0) under the mutex.
  void RstPCIEDDR();

  // Writes the head of a camera-channel packet.
  static void FormatPCIECommHead(uint8_t *buffer, uint32_t kind, uint32_t groups, uint32_t word0);
  // Writes the 80-byte body of a vendor command into `buffer` (bytes 16..95 of the packet)
  // with every 16-byte group stored byte-reversed: byte 1 the request, bytes 6..7 the data
  // length (little-endian), the data from byte 8, zeros elsewhere. At most kVendMaxData
  // bytes of `data` fit; the length field counts those taken.
  static void FormatPCIECommBody(uint8_t *buffer, uint8_t request, const uint8_t *data, uint32_t length);
  // Writes a 16-byte group that carries `word` in bytes 12..15 (the last group of a packet).
  static void FormatPCIECommCRC32(uint8_t *buffer, uint32_t word);

  int32_t data_ch = -1;             // data channel (1, 3, 5 ...)
  int32_t ctrl_ch = -1;             // control channel, data_ch + 1
  uint16_t vid = 0;                 // camera vendor id, set by the scan
  uint16_t pid = 0;                 // camera product id, set by the scan
  uint8_t is_color = 0;             // 1: colour sensor
  uint8_t eeprom_mode = 0;          // camera mode byte
  uint8_t ctrl_data[64] = {};       // handed out by ReadData and ReadCtrl; nothing writes it
  KAVPCIEDEVICE *card = nullptr;    // the card; not owned
  PCIEDataProcess *ring = nullptr;  // the live receive ring; freed by the slot's release
  // Data-path threads (reader, receive thread) that use this handle, and kReleased once the
  // slot has let go of it: whichever of the release and the last thread comes last deletes
  // the handle (kavrin_release_pcie_handle, kavrin_pcie_data_path_leave).
  static constexpr int32_t kReleased = 1 << 30;
  std::atomic<int32_t> data_path_users{0};
  uint8_t reg_shadow[kRegisters] = {};   // registers as last written by WriteCameraRegister
  std::mutex trans_mutex;
  uint32_t cmd_seq = 0;                  // vendor-command sequence number; the first command carries 1
  uint8_t reg1_shadow[kRegisters] = {};  // registers as last written by WriteCameraRegister1

 private:
  uint32_t Exchange(const char *name, uint32_t kind, bool timeout_by_command, bool check_reply, uint8_t request,
                    uint16_t index, uint16_t value, uint16_t length, const uint8_t *data, uint8_t *reply);
  uint32_t Identify(uint8_t request, uint16_t index, uint8_t (&reply)[kVendReply]);
  int SendRegisterPacket(int channel, const uint8_t *packet, unsigned long timeout_ms);
  // Sends the card register read request on channel 0 and receives its 64-byte reply.
  void ReadCardRegisters(uint8_t (&reply)[64], unsigned long timeout_ms);
};

// The vendor command of a PCIe camera handle in the form of a plain function (`handle`
// is the KAVPCIEHANDLE); the USB link's vendor requests reach PCIe cameras through it.
uint32_t kavrin_pcie_vend_command(void *handle, uint8_t request, uint16_t index, uint16_t value, uint16_t length,
                                  uint8_t *data, uint8_t *reply, uint32_t timeout_ms);

// The card handle that `slot` holds, or null when the slot's camera is not on the card: a USB
// camera's slot holds a libusb handle, and the array camera's slot a handle that stands for its
// members, whatever their link. Whatever takes a slot's handle for a card handle asks here
// first; nothing of the handle is read when the answer is null.
KAVPCIEHANDLE *kavrin_card_handle(const CyDev &slot);
// The same for camera `cam` in `slot`: null also when the camera itself is not on the card.
KAVPCIEHANDLE *kavrin_card_handle(const KAVCAM &cam, const CyDev &slot);
// The last error of an operation that only a camera on the card serves, asked of another.
inline constexpr const char *kNotOnTheCard = "can only work under fiber connection";

// The slot's release of a PCIe camera: deletes the receive ring of the camera handle and the
// handle object, or, while a data-path thread still uses them, leaves that to the last such
// thread as it ends.
void kavrin_release_pcie_handle(void *handle);
// A data-path thread that counted itself in `data_path_users` is done with the handle; the
// last one after the release deletes it (and its ring). Touch nothing of the handle after.
void kavrin_pcie_data_path_leave(KAVPCIEHANDLE *pcie);
