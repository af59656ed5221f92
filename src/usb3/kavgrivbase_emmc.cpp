// KAVGRIVBASE: the on-camera storage (EMMC) of the cameras behind the PCIe fibre card.
//
// The EMMC controller sits behind the camera's FPGA and is programmed through extended FPGA
// registers (WriteFPGA_Extend / ReadFPGA_Extend: two index bytes, four value bytes). Its
// data never crosses the FPGA register window: a read fills the camera's frame memory with
// one framed block that the card hands over on the camera's data channel; a write uploads
// the data into the camera's memory through the card, and the controller writes it out.
//
// A read of `length` bytes moves length / 512 whole blocks (the controller counts nothing
// smaller). The block that arrives is R = blocks * 512 + 32 bytes: a 16-byte head that
// starts with the head marker, the data, a 16-byte tail that ends with the tail marker.
// R is told to the card as its receive length (card registers 0..3), the card's register
// block must then announce the same R, and the camera's frame memory must hold R bytes
// (polled every 100 ms, at most 40 s) before the camera is asked to send the block
// (camera register 13 = 255). Only a block that arrived whole, with both markers, is
// copied out, and never more of it than the caller asked for: the bytes of a last partial
// block are not read and keep what the caller's buffer held. Sizes are 64-bit, so that no
// length near 4 GiB wraps the block or the upload.
//
// A write tells the controller length / 512 + 1 blocks, before the upload, whose data the
// card follows with at least 2064 zero bytes. For a length that is a multiple of 512 the
// last of those blocks is therefore written with zeros: it is kept, because the controller
// may need the block after the data to finish its write (the upload always carries zeros
// behind the data) and the block count is what it was built against. The write is done
// when the controller reports ready again (polled every 100 ms, at most 40 s).
//
// Locks: the operations run on the caller's thread and take no lock of their own apart from
// the PCIe handle's transfer mutex, held over each card exchange the handle does not lock
// itself (register-1 writes, the register init packet, the card register block, the block
// request with its receive), so that they do not slip into another thread's exchange. The
// FPGA register accesses and the upload lock inside the transport.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"
#include "usb3/kavgrivbase.h"

namespace {

// The operations belong to KAVGRIVBASE: their error lines name the base's source file.
constexpr const char *kFile = "kavgrivbase.cpp";

constexpr const char *kNoSlot = "handle to index error";
constexpr const char *kNoBuffer = "emmc data buffer is null";
constexpr const char *kStateError = "read emmc state error";

// ---- The controller's extended registers ----------------------------------------------------
constexpr uint16_t kRegReset = 260;     // 0 holds the controller in reset, 1 releases it
constexpr uint16_t kRegAddress = 262;   // start address, as the controller counts it
constexpr uint16_t kRegLength = 263;    // transfer length in blocks
constexpr uint16_t kRegDirection = 264;  // 1 writes to the EMMC, 0 reads from it
constexpr uint16_t kRegStart = 265;     // strobe 0, 1, 0
constexpr uint16_t kRegState = 266;     // bits 0 and 1 both set: ready
constexpr uint16_t kRegCurrentAddress = 267;
constexpr std::array<uint16_t, 4> kRegDiagnostics = {268, 269, 270, 271};
constexpr uint16_t kRegEnable = 272;
constexpr uint8_t kIndexMask = 3;   // two index bytes
constexpr uint8_t kValueMask = 15;  // four value bytes
constexpr uint32_t kReady = 3;

bool Ready(uint32_t state) { return (state & kReady) == kReady; }

// ---- Transfers ----------------------------------------------------------------------------------
constexpr uint64_t kBlock = 512;
constexpr uint64_t kBlockFraming = 32;       // head and tail around the data of a read block
constexpr uint64_t kUploadExtra = 2080;      // head and trailing zeros around the data of an upload
constexpr uint32_t kPollMs = 100;
constexpr uint32_t kMaxWaits = 400;          // 40 s of polls
constexpr uint32_t kOpenSettleMs = 100;      // after the reset, before enabling or disabling
constexpr uint32_t kStateSettleMs = 1;       // after enabling, before the ready check
constexpr uint8_t kSendBlockRegister = 13;   // camera register: 255 sends the buffered block
constexpr uint8_t kSendBlock = 255;
constexpr unsigned long kBlockRecvTimeoutMs = 25000;
constexpr size_t kAnnouncedLengthAt = 10;    // card register block: bytes 10..13, low first

// ---- The camera start-up sequence that follows every enable and disable ---------------------
struct StartupStep {
  enum Kind : uint8_t { Pause, Init, Camera } kind;
  uint8_t a;  // Pause: milliseconds; Init: index; Camera: register
  uint8_t b;  // Init and Camera: value
};
constexpr StartupStep kStartup[] = {
    {StartupStep::Pause, 10, 0},  {StartupStep::Init, 3, 1},    {StartupStep::Init, 3, 0},
    {StartupStep::Pause, 10, 0},  {StartupStep::Camera, 11, 0}, {StartupStep::Camera, 11, 1},
    {StartupStep::Pause, 1, 0},   {StartupStep::Camera, 12, 1}, {StartupStep::Camera, 12, 0},
    {StartupStep::Pause, 1, 0},   {StartupStep::Camera, 13, 0}, {StartupStep::Pause, 1, 0},
    {StartupStep::Camera, 14, 2}, {StartupStep::Camera, 14, 0}, {StartupStep::Pause, 1, 0},
    {StartupStep::Camera, 10, 1}, {StartupStep::Camera, 10, 0}, {StartupStep::Pause, 1, 0},
    {StartupStep::Camera, 11, 0}, {StartupStep::Camera, 11, 1}, {StartupStep::Pause, 10, 0},
};

// The card handle of a camera whose storage may be used: the handle maps to a slot and the
// camera is on the fibre link. Otherwise null, and with `report` the refusal is stored and
// logged for `op`. The handle is taken for a card handle only where its slot says so too
// (not the array camera's, whatever its members are).
KAVPCIEHANDLE *FibreLink(const KAVCAM &cam, void *handle, const char *op, bool report) {
  const char *why = nullptr;
  KAVPCIEHANDLE *pcie = nullptr;
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) {
    why = kNoSlot;
  } else if ((pcie = kavrin_card_handle(cam, cydev[index])) == nullptr || pcie->card == nullptr) {
    why = kNotOnTheCard;
  }
  if (why == nullptr) return pcie;
  if (report) LogLastError(kFile, op, why);
  return nullptr;
}

// One exchange with the card under the handle's transfer mutex.
template <class F>
auto Exchange(KAVPCIEHANDLE &pcie, F &&f) {
  std::lock_guard<std::mutex> lock(pcie.trans_mutex);
  return f();
}

// Calls `ready` (with the number of waits so far) until it answers true, waiting kPollMs
// before each further call, at most kMaxWaits times. Whether it became true.
template <class F>
bool PollUntil(F &&ready) {
  for (uint32_t waits = 0;; ++waits) {
    if (ready(waits)) return true;
    if (waits == kMaxWaits) return false;
    KAVCAM::QSleep(kPollMs);
  }
}

// What a read or a write needs before it starts the controller: a buffer for its bytes and
// a controller that is ready. Refuses (stores and logs) otherwise.
bool MayStartTransfer(KAVGRIVBASE &cam, void *handle, const char *op, const void *bytes, uint32_t length) {
  const char *why = bytes == nullptr && length > 0 ? kNoBuffer
                    : !Ready(cam.ReadEMMCState(handle)) ? kStateError
                                                         : nullptr;
  if (why != nullptr) LogLastError(kFile, op, why);
  return why == nullptr;
}

void LogHex8(const char *op, const uint8_t *bytes) {
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | %02x %02x %02x %02x %02x %02x %02x %02x", op, bytes[0],
                    bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Controller registers
// ---------------------------------------------------------------------------

void KAVGRIVBASE::ResetEMMC(void *handle, bool reset) {
  if (FibreLink(*this, handle, __func__, false) == nullptr) return;
  WriteFPGA_Extend(handle, kRegReset, kIndexMask, reset ? 0 : 1, kValueMask);
}

void KAVGRIVBASE::EnableEMMC(void *handle, bool enable) {
  KAVPCIEHANDLE *pcie = FibreLink(*this, handle, __func__, false);
  if (pcie == nullptr) return;
  WriteFPGA_Extend(handle, kRegEnable, kIndexMask, enable ? 1 : 0, kValueMask);
  for (const StartupStep &step : kStartup) {
    switch (step.kind) {
      case StartupStep::Pause: QSleep(step.a); break;
      case StartupStep::Init: Exchange(*pcie, [&] { return pcie->vendTXD_ODRA_REG_init1(step.a, step.b); }); break;
      case StartupStep::Camera: Exchange(*pcie, [&] { return pcie->WriteCameraRegister1(step.a, step.b); }); break;
    }
  }
}

uint32_t KAVGRIVBASE::ReadEMMCState(void *handle) {
  if (FibreLink(*this, handle, __func__, true) == nullptr) return KAVRIN_ERROR;
  return ReadFPGA_Extend(handle, kRegState, kIndexMask);
}

uint32_t KAVGRIVBASE::ReadEMMCAddress(void *handle) {
  if (FibreLink(*this, handle, __func__, true) == nullptr) return KAVRIN_ERROR;
  return ReadFPGA_Extend(handle, kRegCurrentAddress, kIndexMask);
}

uint32_t KAVGRIVBASE::ReadEMMCFPGAData(void *handle, uint32_t *data) {
  if (FibreLink(*this, handle, __func__, true) == nullptr) return KAVRIN_ERROR;
  if (data == nullptr) {
    LogLastError(kFile, __func__, kNoBuffer);
    return KAVRIN_ERROR;
  }
  for (size_t i = 0; i < kRegDiagnostics.size(); ++i)
    data[i] = ReadFPGA_Extend(handle, kRegDiagnostics[i], kIndexMask);
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | data = %d %d %d %d", __func__, data[0], data[1], data[2],
                    data[3]);
  return KAVRIN_SUCCESS;
}

void KAVGRIVBASE::SetEMMCAddress(void *handle, uint32_t address) {
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | address = %u", __func__, address);
  if (FibreLink(*this, handle, __func__, true) == nullptr) return;
  WriteFPGA_Extend(handle, kRegAddress, kIndexMask, address, kValueMask);
}

void KAVGRIVBASE::SetEMMCLength(void *handle, uint32_t blocks) {
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | length = %u", __func__, blocks);
  if (FibreLink(*this, handle, __func__, false) == nullptr) return;
  WriteFPGA_Extend(handle, kRegLength, kIndexMask, blocks, kValueMask);
}

void KAVGRIVBASE::SetEMMCWrite(void *handle, bool write) {
  if (FibreLink(*this, handle, __func__, false) == nullptr) return;
  WriteFPGA_Extend(handle, kRegDirection, kIndexMask, write ? 1 : 0, kValueMask);
}

void KAVGRIVBASE::StartEMMCTransfer(void *handle) {
  if (FibreLink(*this, handle, __func__, false) == nullptr) return;
  for (uint32_t value : {0, 1, 0}) WriteFPGA_Extend(handle, kRegStart, kIndexMask, value, kValueMask);
}

// ---------------------------------------------------------------------------
// Storage mode
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::OpenEMMCMode(void *handle, bool open) {
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | open = %d", __func__, open);
  if (FibreLink(*this, handle, __func__, true) == nullptr) return KAVRIN_ERROR;
  if (!open) {
    QSleep(kOpenSettleMs);
    EnableEMMC(handle, false);
    return KAVRIN_SUCCESS;
  }
  ResetEMMC(handle, true);
  ResetEMMC(handle, false);
  QSleep(kOpenSettleMs);
  EnableEMMC(handle, true);
  QSleep(kStateSettleMs);
  if (!Ready(ReadEMMCState(handle) & 0xFF)) {
    LogLastError(kFile, __func__, kStateError);
    return KAVRIN_ERROR;
  }
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Reads and writes
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::ReadEMMC(void *handle, uint32_t address, uint32_t length, uint8_t *buffer) {
  const char *op = __func__;
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | START", op);
  KAVPCIEHANDLE *pcie = FibreLink(*this, handle, op, true);
  if (pcie == nullptr) return KAVRIN_ERROR;
  if (!MayStartTransfer(*this, handle, op, buffer, length)) return KAVRIN_ERROR;
  pcie->RstPCIEDDR();
  EnableEMMC(handle, true);

  const uint32_t blocks = static_cast<uint32_t>(length / kBlock);
  SetEMMCAddress(handle, address);
  SetEMMCLength(handle, blocks);
  SetEMMCWrite(handle, false);
  StartEMMCTransfer(handle);

  // At most 0x7FFFFF blocks: R stays below 4 GiB, so the card's 32-bit length holds it
  // and its word count fits a receive.
  const uint64_t r_length = blocks * kBlock + kBlockFraming;
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | r_length = %llu %d %d %d %d", op,
                    static_cast<unsigned long long>(r_length), static_cast<int>(r_length & 0xFF),
                    static_cast<int>((r_length >> 8) & 0xFF), static_cast<int>((r_length >> 16) & 0xFF),
                    static_cast<int>((r_length >> 24) & 0xFF));
  // The card's receive length: registers 0..3, lowest byte first, then its 120 ms.
  pcie->card->SetCardPackSize(static_cast<long>(r_length));

  uint8_t card_regs[KAVPCIEHANDLE::kCardRegisterBytes] = {};
  Exchange(*pcie, [&] { return pcie->vendRXD_PCIE_REG(card_regs); });
  const uint8_t *announced_bytes = card_regs + kAnnouncedLengthAt;
  const uint32_t announced = uint32_t{announced_bytes[0]} | uint32_t{announced_bytes[1]} << 8 |
                             uint32_t{announced_bytes[2]} << 16 | uint32_t{announced_bytes[3]} << 24;
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | vendRXD_PCIE_REG %u %d %d %d %d", op, announced,
                    announced_bytes[0], announced_bytes[1], announced_bytes[2], announced_bytes[3]);
  if (announced != r_length) {
    LogLastError(kFile, op, "read emmc actual length error");
    return KAVRIN_ERROR;
  }

  const bool filled = PollUntil([&](uint32_t) {
    const uint32_t cur_length = GetPCIESingleDDRNumber(pcie);
    OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | while cur_length = %u r_length = %llu", op, cur_length,
                      static_cast<unsigned long long>(r_length));
    return cur_length >= r_length;
  });
  if (!filled) {
    LogLastError(kFile, op, "read ddr number wait for enough length timeout");
    return KAVRIN_ERROR;
  }

  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[r_length]());
  if (!block) {
    LogLastError(kFile, op, "read emmc block cannot be allocated");
    return KAVRIN_ERROR;
  }
  const int words = static_cast<int>(r_length / 4);
  int received = 0;
  Exchange(*pcie, [&] {
    const int sent = pcie->WriteCameraRegister1(kSendBlockRegister, kSendBlock);
    OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | Send ret = %d", op, sent);
    received = pcie->card->Recv(pcie->data_ch, block.get(), words, kBlockRecvTimeoutMs);
    OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | Recv ret = %d", op, received);
  });

  uint32_t ret = KAVRIN_ERROR;
  const uint8_t *head = block.get();
  const uint8_t *tail = block.get() + r_length - kPcieMarkerLen;
  if (received != words) {
    // A failed or short receive: the block is not all there, whatever its first bytes say.
    OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | Recv short %d of %d words", op, received, words);
  } else if (memcmp(head, kPcieHeadMarker, kPcieMarkerLen) != 0) {
    OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | Error EMMC Start", op);
    LogHex8(op, head);
  } else if (memcmp(tail, kPcieTailMarker, kPcieMarkerLen) != 0) {
    OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | Error EMMC End", op);
    LogHex8(op, tail);
  } else {
    OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | Read EMMC Success", op);
    const uint64_t data_bytes = blocks * kBlock;
    const uint64_t copied = length < data_bytes ? length : data_bytes;
    if (copied > 0) memcpy(buffer, block.get() + kPcieHeadBlock, copied);
    if (copied < length)
      OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | %u bytes after the last whole block not read", op,
                        static_cast<uint32_t>(length - copied));
    ret = KAVRIN_SUCCESS;
  }
  block.reset();
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | END | ret = %d", op, static_cast<int>(ret));
  return ret;
}

uint32_t KAVGRIVBASE::WriteEMMC(void *handle, uint32_t address, uint32_t length, uint32_t head_word, uint8_t *data) {
  const char *op = __func__;
  KAVPCIEHANDLE *pcie = FibreLink(*this, handle, op, true);
  if (pcie == nullptr) return KAVRIN_ERROR;
  const uint64_t w_length = length / kBlock * kBlock + kBlock;
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | length = %u w_length = %llu", op, length,
                    static_cast<unsigned long long>(w_length));
  if (!MayStartTransfer(*this, handle, op, data, length)) return KAVRIN_ERROR;
  SetEMMCLength(handle, static_cast<uint32_t>(w_length / kBlock));
  SetEMMCWrite(handle, true);
  SetEMMCAddress(handle, address);
  StartEMMCTransfer(handle);

  const int sent = pcie->vendTXD_EMMCDDR(length, head_word, data);
  OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | vendTXD_EMMCDDR ret = %d", op, sent);
  if (static_cast<int64_t>(sent) != static_cast<int64_t>((length + kUploadExtra) / 4)) {
    LogLastError(kFile, op, "vendTXD_EMMCDDR return value error");
    return KAVRIN_ERROR;
  }

  // A state that shows ready at the last read counts: the write is done then.
  const bool ready = PollUntil([&](uint32_t waits) {
    if (waits > 0)
      OutputDebugPrintf(4, "KAVRIN | KAVGRIVBASE.CPP | %s | wait for EMMC state 0x03 timeoutcnt = %u", op, waits);
    return Ready(ReadEMMCState(handle));
  });
  if (!ready) {
    LogLastError(kFile, op, "read emmc state wait for EMMC state 0x03 timeout");
    return KAVRIN_ERROR;
  }
  return KAVRIN_SUCCESS;
}
