/*
 * Presents several cameras laid out as a grid of tiles as one camera. Settings go to each member
 * in turn, while questions, cooling, trigger and GPS calls go to the master alone or to it and a
 * few others. Members are held weakly by slot, so a call looks its member up, waits for that
 * member's locks and looks it up again before touching it. An exposure starts the slaves before
 * the master, and the frame read takes the master first, because its frame fixes the tile size the
 * others must match. The constructor copies the master's state, and the register set-up brings in
 * the synchronisation between the members.
 */
#include "array/kavarraycam.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/kavdevice.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "kavarraycam.cpp";
constexpr uint8_t kFpgaMain = 0xB9;    // FPGA register: value in wValue, register in wIndex
constexpr uint8_t kFpgaSecond = 0xBD;  // the second register set, the same layout
constexpr size_t kGpsBlock = 1024;     // the master's frame head that carries the GPS record

// __VA_OPT__ drops the comma when a message has no arguments, so plain texts compile too. The text
// must be a string literal because it is joined to the prefix at compile time.
#define ALOG(fmt, ...) OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | %s | " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)

// For log lines only: where pointers have 64 bits the upper half is cut off, so the result cannot
// be turned back into a handle.
unsigned Hex(void *handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)); }

// Guards each use of a signed slot number as an index into cydev; negative numbers and numbers
// from KAVRIN_DEVICE_SLOTS upwards are refused.
bool ValidSlot(int32_t slot) { return slot >= 0 && slot < static_cast<int32_t>(KAVRIN_DEVICE_SLOTS); }

// The answer of a call made of several: the first that failed, 0 when none did.
uint32_t FirstFailure(uint32_t kept, uint32_t next) { return kept != 0 ? kept : next; }

using kavarray::RegisterSet;
using kavarray::RegisterWrite;

// The KAVFUP kinds' master once its slaves are set: 36 = 1, second set 158 = 1, 18 = 0.
constexpr RegisterWrite kFupMasterSync[] = {
    {RegisterSet::kMain, 36, 1}, {RegisterSet::kSecond, 158, 1}, {RegisterSet::kSecond, 18, 0}};
// The KAVZON master as the GPS master: 150 = 3, 151 = 1, 58 = 5, second set 158 = 0, 18 = 1.
constexpr RegisterWrite kZonGpsMaster[] = {{RegisterSet::kMain, 150, 3},
                                           {RegisterSet::kMain, 151, 1},
                                           {RegisterSet::kMain, 58, 5},
                                           {RegisterSet::kSecond, 158, 0},
                                           {RegisterSet::kSecond, 18, 1}};

// Register writes to member `m` over its own handle (under its USB-link lock); each answers
// the transfer's answer.
auto WriterOf(const KAVARRAYCAM::Member &m) {
  // The writer refers to the member instead of copying it, so it must not outlive `m`. The callers
  // build it inside the expression that uses it.
  return [&m](RegisterSet set, uint16_t reg, uint16_t value) -> uint32_t {
    uint8_t byte = 0;
    return m.cam->vendTXD_Ex(m.handle, set == RegisterSet::kMain ? kFpgaMain : kFpgaSecond, value, reg, &byte, 1);
  };
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------

std::optional<uint32_t> KAVARRAYCAM::MosaicLength(uint32_t w, uint32_t h, int32_t cols, int32_t rows,
                                                  uint32_t bytes) {
  // An empty answer means the size cannot be expressed, either because MosaicOf refused the grid
  // or because the padded length passes 32 bits.
  std::optional<kavarray::Mosaic> mosaic = kavarray::MosaicOf(w, h, cols, rows, bytes);
  if (mosaic) {
    // Below 2^33 x 2^33 x 6 would not fit 64 bits; MosaicOf bounded width and height to 32.
    const unsigned __int128 length =
        static_cast<unsigned __int128>(uint64_t{mosaic->width} + 100) * (uint64_t{mosaic->height} + 100) * bytes;
    // The length counts 100 extra columns and 100 extra rows. A mosaic of 32768 x 32768 at 2 bytes
    // gives 32868 * 32868 * 2 = 2,160,610,848 and fits; at 6 bytes it gives 6,481,832,544 and is
    // refused.
    if (length <= UINT32_MAX) return static_cast<uint32_t>(length);
  }
  OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | MosaicLength | mosaic length does not fit 32 bits w = %u h = %u "
                       "cols = %d rows = %d",
                    static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<int>(cols), static_cast<int>(rows));
  return std::nullopt;
}

// Bytes per mosaic pixel with samples counted as 16 bits wide: three of them when the master
// debayers, otherwise one. An 8-bit frame therefore fills only part of the buffer sized from this.
uint32_t KAVARRAYCAM::MosaicBytes(const KAVBASE &master) { return master.debayerformat != 0 ? 6u : 2u; }

// Runs in two steps: the grid and the weak references come from the slot table, then the master's
// current state is copied. A slot number out of range skips its part, and without a master object
// the copy is left out altogether.
KAVARRAYCAM::KAVARRAYCAM(int32_t num, int32_t master, int32_t second)
    : camnum(num), cammaster(master), camsecond(second) {
  OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | KAVARRAYCAM(int num) | camnum = %d master = %d", num, master);
  if (ValidSlot(num)) {
    const CyDev &slot = cydev[num];
    // An identifier that names no known kind is treated as kFup, so kind_ has a usable value for
    // the switches on it.
    kind_ = kavarray::KindOfIdentifier(slot.id.copy().text, KAVRIN_ID_LEN).value_or(kavarray::Kind::kFup);
    cols_ = slot.ArrayCols;
    rows_ = slot.ArrayRows;
    // cols_ and rows_ must be set before this loop, since Positions() is worked out from them. The
    // order is copied for all kMaxPositions entries, but only positions inside the grid get a
    // member reference.
    for (int p = 0; p < kavarray::kMaxPositions; ++p) {
      order_[p] = slot.ArrayOrder[p];
      if (p < Positions() && ValidSlot(order_[p])) members_[p] = cydev[order_[p]].vade.get();
    }
  }
  if (ValidSlot(master)) master_ = cydev[master].vade.get();
  if (ValidSlot(second)) second_ = cydev[second].vade.get();

  // The shared pointer keeps the master's object alive while its fields are copied, even if its
  // slot is released meanwhile.
  std::shared_ptr<KAVBASE> m = master_.lock();
  if (m == nullptr) return;
  currentReadMode = m->currentReadMode;
  IsColor = m->IsColor;
  usbep = m->usbep;
  cambits = m->cambits;
  camx = m->camx;
  camy = m->camy;
  camchannels = m->camchannels;
  usbtraffic = m->usbtraffic;
  usbspeed = m->usbspeed;
  camtime = m->camtime;
  camtime_in_ms = m->camtime_in_ms;
  camgain = m->camgain;
  camred2green = m->camred2green;
  camgreen = m->camgreen;
  camblue2green = m->camblue2green;
  camoffset = m->camoffset;
  ccdpixelw = m->ccdpixelw;
  ccdpixelh = m->ccdpixelh;
  ccdchipw = m->ccdchipw;
  ccdchiph = m->ccdchiph;
  curroixstart = m->curroixstart;
  curroiystart = m->curroiystart;
  curroixsize = m->curroixsize;
  curroiysize = m->curroiysize;
  streammode = m->streammode;
  debayerformat = m->debayerformat;
  flagquit = m->flagquit.load();
  camddr = m->camddr;
  autoexposureon = m->autoexposureon;
  autoexposuremaskmode = m->autoexposuremaskmode;
  autoexposuremode = m->autoexposuremode;
  gpsheaderlines = m->gpsheaderlines;
  onlyStartX = onlyStartY = 0;
  // The effective area spans the whole grid: 3 columns of 3000 pixels give 9000. A negative count
  // is raised to 0 first, because as an unsigned factor -1 would become 4,294,967,295.
  onlySizeX = m->onlySizeX * static_cast<uint32_t>(std::max(cols_, 0));
  onlySizeY = m->onlySizeY * static_cast<uint32_t>(std::max(rows_, 0));
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  mosaic_bytes_ = MosaicBytes(*m);
  // The builder checked that the mosaic's length fits.
  TakeMosaicSize(*m);
}

// The references to the members are weak, so destroying the array frees no member object.
KAVARRAYCAM::~KAVARRAYCAM() = default;

// ---- Members ---------------------------------------------------------------------------

int KAVARRAYCAM::Positions() const { return kavarray::PositionCount(cols_, rows_); }

// Turns the master's image size into the mosaic's: a 4000 x 3000 tile in a grid of 2 by 2 gives
// 8000 x 6000. The constructor calls it, and InitChipRegs calls it again after the members'
// set-up.
void KAVARRAYCAM::TakeMosaicSize(const KAVBASE &master) {
  ccdimagew = master.ccdimagew * static_cast<uint32_t>(std::max(cols_, 0));
  ccdimageh = master.ccdimageh * static_cast<uint32_t>(std::max(rows_, 0));
}

namespace {

// Whether `slot` still holds `expected` as an opened member of the kind.
KAVARRAYCAM::Member Check(int32_t position, int32_t slot_index, const std::weak_ptr<KAVBASE> &expected,
                          kavarray::Kind kind, const char *op) {
  // An empty Member is the failure answer here; it tests false, and callers must test it before
  // using its camera or handle.
  KAVARRAYCAM::Member m;
  if (!ValidSlot(slot_index)) return m;
  std::shared_ptr<KAVBASE> cam = expected.lock();
  const CyDev &slot = cydev[slot_index];
  // This shared pointer moves into the answer, so the object stays alive as long as the caller
  // holds the Member. It does not stop others from closing the camera, which is why StillHeld
  // repeats the check under the lock.
  std::shared_ptr<KAVBASE> now = slot.vade.get();
  const char *prefix = kavarray::RowOf(kind).member_prefix;
  const char *why = nullptr;
  // The object is compared before anything else, so a slot that was released and taken by another
  // camera is not mistaken for the member. A slot that now holds an array itself is refused as
  // well.
  if (cam == nullptr || now != cam || slot.isArrayCam)
    why = "slot no longer holds the member";
  else if (!kavarray::IdentifierContains(slot.id.copy().text, KAVRIN_ID_LEN, prefix))
    why = "slot holds no member";
  else if (slot.cam_conn_status != CAM_CONN_STATUS_TO_SDK || !slot.isopen || slot.CameraStatus == CAMERA_LOSE)
    why = "member not open";
  else if (slot.handle.load() == nullptr || slot.handle.load() == KAVRIN_ARRAY_HANDLE)
    why = "member has no handle";
  if (why != nullptr) {
    OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | %s | skip i = %d slot = %d: %s", op, static_cast<int>(position),
                      static_cast<int>(slot_index), why);
    return m;
  }
  // Look-ups by role pass -1 here, and StillHeld uses the sign to choose how to repeat the
  // look-up.
  m.position = position;
  m.slot = static_cast<uint32_t>(slot_index);
  m.cam = std::move(now);
  // The handle is a snapshot. StillHeld compares it with the slot's current one, so a member
  // reopened under another handle does not count as the same.
  m.handle = slot.handle.load();
  return m;
}

}  // namespace

// A position without a member answers empty without a log line, while a member that left is logged
// by Check. Callers that must tell the two apart test order_ for kNoMember first.
KAVARRAYCAM::Member KAVARRAYCAM::AtPosition(int position, const char *op) const {
  if (position < 0 || position >= Positions()) return {};
  if (order_[position] == kavarray::kNoMember) return {};
  return Check(position, order_[position], members_[position], kind_, op);
}

KAVARRAYCAM::Member KAVARRAYCAM::Master(const char *op) const { return Check(-1, cammaster, master_, kind_, op); }

// Only the cooling calls of the kMovu kind use this second member.
KAVARRAYCAM::Member KAVARRAYCAM::Second(const char *op) const { return Check(-1, camsecond, second_, kind_, op); }

bool KAVARRAYCAM::StillHeld(const Member &m, const char *op) const {
  // The member may have been closed or released while the call waited for it.
  Member again = m.position >= 0 ? AtPosition(m.position, op) : Check(-1, static_cast<int32_t>(m.slot),
                                                                       m.cam, kind_, op);
  // For a member found by role, the expected object is the one `m` itself keeps alive, so the test
  // comes down to whether the slot still holds that object under the same handle.
  return again && again.cam == m.cam && again.handle == m.handle;
}

// Runs `call` on a member with its key-operation and frame-shape locks held, for the whole length
// of the call. `absent` is the answer when the member was missing from the start or left during
// the wait; it can equal a failure of the call itself, so a caller that must know the difference
// has to note whether its call ran, as ForEach does.
template <class Call>
uint32_t KAVARRAYCAM::Locked(const Member &m, const char *op, Call call, uint32_t absent) {
  if (!m) return absent;
  std::unique_lock<std::mutex> lock(m.cam->keyoperationmutex);
  // The member is an open camera of its own: calls on its handle change its region, binning
  // and depth under its frame-shape lock alone, which the array's calls on it therefore take
  // too, after its key-operation lock as every call does.
  FrameShapeHold shape(*m.cam);
  // The check has to come after both locks: the wait can last as long as a frame read, and the
  // member may be closed in that time.
  if (!StillHeld(m, op)) return absent;
  return call(*m.cam, m.handle);
}

// Runs a cooling call under the member's cooler lock, with the key-operation lock before it when
// `key` is set. InitChipRegs takes the two in the same order; reversing it in one place could
// deadlock. The frame-shape lock is not taken.
template <class Call>
uint32_t KAVARRAYCAM::Cooled(const Member &m, const char *op, bool key, Call call) {
  if (!m) return KAVRIN_ERROR;
  // Left unlocked at first so that one object serves both cases; its destructor releases the mutex
  // only if it was taken.
  std::unique_lock<std::mutex> keylock(m.cam->keyoperationmutex, std::defer_lock);
  if (key) keylock.lock();
  // A member's close takes the cooler lock too: one that came first leaves the member closed.
  std::lock_guard<std::mutex> cooler(m.cam->coolermutex);
  if (!StillHeld(m, op)) return KAVRIN_ERROR;
  return call(*m.cam, m.handle);
}

// Visits the grid in position order and goes on after a failure, so one bad member does not keep
// the rest from being set. The first failure is the answer: results 0, 5, 7 give 5. Empty
// positions are skipped, and if no position was visited at all the answer is KAVRIN_ERROR.
template <class Call>
uint32_t KAVARRAYCAM::ForEach(const char *op, bool locked, bool skip_master, Call call) {
  uint32_t ret = 0;
  bool visited = false;
  for (int p = 0; p < Positions(); ++p) {
    if (order_[p] == kavarray::kNoMember) continue;
    Member m = AtPosition(p, op);
    // Only a master that is present can be skipped. One that has left gives an empty Member, so
    // its position is still counted and reported as missing.
    if (m && skip_master && IsMaster(m)) continue;
    visited = true;
    // Set inside the call itself, because Locked's answer alone does not show whether the member
    // failed or was gone before the call could run.
    bool reached = false;
    auto run = [&](KAVBASE &cam, void *h) {
      reached = true;
      return call(cam, h, m);
    };
    uint32_t r = KAVRIN_ERROR;
    if (m) r = locked ? Locked(m, op, run) : run(*m.cam, m.handle);
    // A member that left (the check logged why) fails the call as a failing member does.
    if (!reached) r = MemberMissing(op, p);
    OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | %s | i = %d ret = %d", op, p, static_cast<int>(r));
    ret = FirstFailure(ret, r);
  }
  return visited ? ret : KAVRIN_ERROR;
}

uint32_t KAVARRAYCAM::WriteMain(const Member &m, uint16_t reg, uint16_t value) {
  return WriterOf(m)(RegisterSet::kMain, reg, value);
}

uint32_t KAVARRAYCAM::MemberMissing(const char *op, int position) {
  // The message counts positions from 1, so position 0 is reported as member 1.
  LogLastError(kFile, op, ("array member not available: " + std::to_string(position + 1)).c_str());
  return KAVRIN_ERROR;
}

// The shared answer of the calls an array refuses: it stores the last error under the caller's
// name and touches no member.
uint32_t KAVARRAYCAM::NotOffered(const char *op) {
  LogLastError(kFile, op, "function not implemented");
  return KAVRIN_ERROR;
}

// Set by CancelExposingAndReadout and cleared by BeginSingleExposure; GetSingleFrame polls it
// between members.
bool KAVARRAYCAM::Cancelled() const { return flagquit != 0; }

// ---- Set-up ----------------------------------------------------------------------------

uint32_t KAVARRAYCAM::InitRawRoiArray(uint32_t index) {
  // Each member is set up with its own slot number, not with the index passed in, which belongs to
  // the array.
  uint32_t ret = ForEach(__func__, true, false, [](KAVBASE &c, void *, const Member &m) {
    return c.InitRawRoiArray(m.slot);
  });
  ALOG("END | ret = %d", static_cast<int>(ret));
  (void)index;
  return ret;
}

void KAVARRAYCAM::InitCameraConstructParam() {
  // The members' function returns nothing, so the lambda answers 0 to satisfy ForEach. A member
  // that is missing is still logged.
  ForEach(__func__, true, false, [](KAVBASE &c, void *, const Member &) {
    c.InitCameraConstructParam();
    return 0u;
  });
}

// Sets up each member and then writes the registers that make it master or slave of its kind. For
// the kFup kinds the master's registers wait until the loop has ended, since the master may stand
// anywhere in the grid and has to follow its slaves.
uint32_t KAVARRAYCAM::InitChipRegs(void *handle) {
  if (kavrin_handle2index(handle) == KAVRIN_NO_INDEX) {
    ALOG("END | Index Error");
    return KAVRIN_ERROR;
  }
  uint32_t ret = ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &m) {
    uint32_t r;
    {
      // The member's set-up turns its cooler off: no cooling call of the member meanwhile.
      std::lock_guard<std::mutex> cooler(c.coolermutex);
      r = c.InitChipRegs(h);
    }
    ALOG("cammaster = %d i = %d ArrayOrder = %d ArrayIndex = %d id = %s handle = 0x%x ret = %d", cammaster,
         m.position, static_cast<int>(m.slot), cydev[m.slot].ArrayIndex, cydev[m.slot].id.copy().c_str(), Hex(h),
         static_cast<int>(r));
    const bool master = IsMaster(m);
    uint32_t written = 0;
    // The role registers are written even when the member's own set-up failed; FirstFailure then
    // keeps the set-up's answer.
    switch (kind_) {
      case kavarray::Kind::kZon:
        ALOG("KAVZON Init master slave");
        if (master)
          ALOG("master 158 18 registers i = %d cammaster = %d id = %s", m.position, cammaster,
               cydev[m.slot].id.copy().c_str());
        // Both roles are handled by this one call, which gets the role as a flag; the branch above
        // it only logs.
        written = kavarray::ZonSyncOn(master, WriterOf(m));
        break;
      case kavarray::Kind::kMovu:
        if (!master) {
          // Only slaves are written for this kind; the master keeps what its own set-up left.
          ALOG("Setup Slave");
          written = WriteMain(m, 58, 4);
        }
        break;
      case kavarray::Kind::kFup:
      case kavarray::Kind::kFupOdra:
        if (!master) written = WriteMain(m, 36, 0);
        break;
    }
    return FirstFailure(r, written);
  });
  if (kind_ == kavarray::Kind::kFup || kind_ == kavarray::Kind::kFupOdra) {
    Member m = Master(__func__);
    // If the master is gone, `m` is empty and Locked answers without running the lambda, so m.slot
    // is read only for a member that was found.
    ret = FirstFailure(ret, Locked(m, __func__, [&](KAVBASE &, void *) {
                         ALOG("master 158 18 registers cammaster = %d id = %s", cammaster,
                              cydev[m.slot].id.copy().c_str());
                         return kavarray::WriteRegisters(kFupMasterSync, WriterOf(m));
                       }));
  }
  // The array's size is taken anew after the set-up. A master that is gone leaves the previous
  // size in place.
  if (std::shared_ptr<KAVBASE> m = master_.lock()) TakeMosaicSize(*m);
  ALOG("END | ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::SetChipOffset(void *, double offset) {
  // The handle passed in is the array's and stays unused, as in the setters below: each member is
  // called with its own handle `h`.
  return ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &m) {
    uint32_t r = c.SetChipOffset(h, offset);
    ALOG("i = %d handle = 0x%x ret = %d offset = %f", m.position, Hex(h), static_cast<int>(r), offset);
    return r;
  });
}

uint32_t KAVARRAYCAM::SetChipGain(void *, double gain) {
  return ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &m) {
    uint32_t r = c.SetChipGain(h, gain);
    ALOG("i = %d handle = 0x%x ret = %d gain = %f", m.position, Hex(h), static_cast<int>(r), gain);
    return r;
  });
}

uint32_t KAVARRAYCAM::SetChipWBRed(void *, double value) {
  return ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &) { return c.SetChipWBRed(h, value); });
}

uint32_t KAVARRAYCAM::SetChipWBGreen(void *, double value) {
  return ForEach(__func__, true, false,
                 [&](KAVBASE &c, void *h, const Member &) { return c.SetChipWBGreen(h, value); });
}

uint32_t KAVARRAYCAM::SetChipWBBlue(void *, double value) {
  return ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &) { return c.SetChipWBBlue(h, value); });
}

uint32_t KAVARRAYCAM::SetChipResolution(void *, uint32_t, uint32_t, uint32_t, uint32_t) {
  ALOG("START");
  uint32_t ret = ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &m) {
    // The requested region is ignored and each member is set to its whole image, because
    // GetSingleFrame needs tiles of equal size that fill the grid.
    uint32_t r = c.SetChipResolution(h, 0, 0, c.ccdimagew, c.ccdimageh);
    ALOG("i = %d ccdimagew = %d ccdimageh = %d ret = %d", m.position, c.ccdimagew, c.ccdimageh, static_cast<int>(r));
    return r;
  });
  ALOG("END");
  return ret;
}

uint32_t KAVARRAYCAM::SetChipBitsMode(void *, uint32_t bits) {
  ALOG("START bits = %d", bits);
  // A member that refuses the depth keeps its old one while the others change. GetSingleFrame
  // would then stop at the first frame whose depth differs from the master's.
  uint32_t ret =
      ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &) { return c.SetChipBitsMode(h, bits); });
  ALOG("ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::SetChipBinMode(void *, uint32_t wbin, uint32_t hbin) {
  // Binning goes to the members only; the array's ccdimagew and ccdimageh stay as they are.
  // GetSingleFrame reports the size the members' frames really have.
  return ForEach(__func__, true, false,
                 [&](KAVBASE &c, void *h, const Member &) { return c.SetChipBinMode(h, wbin, hbin); });
}

uint32_t KAVARRAYCAM::SetRemainingExposeTime(void *, double exposure_us) {
  return ForEach(__func__, true, false,
                 [&](KAVBASE &c, void *h, const Member &) { return c.SetRemainingExposeTime(h, exposure_us); });
}

uint32_t KAVARRAYCAM::SetStreamMode(void *, uint8_t mode) {
  return ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &) { return c.SetStreamMode(h, mode); });
}

uint32_t KAVARRAYCAM::SetReadMode(void *, uint32_t mode) {
  return ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &) {
    uint32_t r = c.SetReadMode(h, mode);
    ALOG("i = %d handle = 0x%x ret = %d modeNumber = %d", 0, Hex(h), static_cast<int>(r), mode);
    return r;
  });
}

uint32_t KAVARRAYCAM::SetDDR(void *, double on) {
  return ForEach(__func__, true, false, [&](KAVBASE &c, void *h, const Member &) { return c.SetDDR(h, on); });
}

// ---- Questions to the master -----------------------------------------------------------

uint32_t KAVARRAYCAM::IsChipHasFunction(CONTROL_ID id) {
  OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | IsChipHasFunction | controlId = %d", static_cast<int>(id));
  // Asked at the open, before the members are: the master's object answers from its tables.
  std::shared_ptr<KAVBASE> m = master_.lock();
  // With the master gone the answer is KAVRIN_ERROR.
  uint32_t ret = m ? m->IsChipHasFunction(id) : KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | IsChipHasFunction | ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  ALOG("START | controlId = %d", static_cast<int>(id));
  std::shared_ptr<KAVBASE> m = master_.lock();
  uint32_t ret = m ? m->GetControlMinMaxStepValue(id, min, max, step) : KAVRIN_ERROR;
  // The null test protects the log line only; the master receives the three pointers as they came.
  // When there is no master, the line shows what the caller's variables held before.
  if (min && max && step)
    ALOG("END | ret = %d min = %d max = %d step = %d", static_cast<int>(ret), static_cast<int>(*min),
         static_cast<int>(*max), static_cast<int>(*step));
  return ret;
}

uint32_t KAVARRAYCAM::GetReadModeName(void *, uint32_t mode, char *name) {
  Member m = Master(__func__);
  return Locked(m, __func__, [&](KAVBASE &c, void *h) {
    uint32_t r = c.GetReadModeName(h, mode, name);
    ALOG("handle = 0x%x ret = %d modeNumber = %d", Hex(h), static_cast<int>(r), mode);
    return r;
  });
}

uint32_t KAVARRAYCAM::GetFWVersion(void *, uint8_t *version) {
  // Without an available master the lambda does not run and `version` stays as the caller left it.
  // The same holds for the output pointers of the other questions passed on this way.
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.GetFWVersion(h, version); });
}

uint32_t KAVARRAYCAM::GetFPGAVersion(void *, uint8_t which, uint8_t *version) {
  uint32_t ret =
      Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.GetFPGAVersion(h, which, version); });
  OutputDebugPrintf(4, "KAVRIN | KAVARRAYCAM.CPP | GetFPGAVersion | ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::GetChipHumidity(void *, double *value) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.GetChipHumidity(h, value); });
}

uint32_t KAVARRAYCAM::GetChipPressure(void *, double *value) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.GetChipPressure(h, value); });
}

void KAVARRAYCAM::GetSensorWorkingStatus(void *) {
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.GetSensorWorkingStatus(h);
    return 0u;
  });
}

// Nothing is sent from here, so a caller must not count on this call to reach a member.
void KAVARRAYCAM::FeedWatchDog(void *) { ALOG("members feed their own watchdogs"); }

uint32_t KAVARRAYCAM::GetNumberOfReadModes(void *, uint32_t *count) {
  ALOG("START");
  uint32_t ret = Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    uint32_t r = c.GetNumberOfReadModes(h, count);
    ALOG("handle = 0x%x numModes = %d", Hex(h), count ? static_cast<int>(*count) : 0);
    return r;
  });
  ALOG("END | ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::GetReadMode(void *, uint32_t *mode) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.GetReadMode(h, mode); });
}

// The mode number is ignored: the current mosaic size is reported for any mode, including one that
// does not exist. Either pointer may be null.
uint32_t KAVARRAYCAM::GetReadModeResolution(void *, uint32_t, uint32_t *width, uint32_t *height) {
  if (width) *width = ccdimagew;
  if (height) *height = ccdimageh;
  return 0;
}

uint32_t KAVARRAYCAM::GetChipMemoryLength() {
  // ccdimagew and ccdimageh already span the grid, so it is passed as 1 by 1; using cols_ and
  // rows_ here would count the tiles twice.
  std::optional<uint32_t> length = MosaicLength(ccdimagew, ccdimageh, 1, 1, mosaic_bytes_);
  ALOG("ccdimagew = %d ccdimageh = %d length = %d", ccdimagew, ccdimageh, static_cast<int>(length.value_or(0)));
  // 0 stands for a length that does not fit. GetSingleFrame then refuses the master's frame, since
  // no mosaic fits into 0 bytes.
  return length.value_or(0);
}

// ---- Exposure and read-out -------------------------------------------------------------

uint32_t KAVARRAYCAM::SetChipExposeTime(void *, double exposure_us) {
  // The slaves get the time before the master. Their answers are logged but not returned, so a
  // result of 0 speaks for the master alone.
  ForEach(__func__, true, true, [&](KAVBASE &c, void *h, const Member &m) {
    uint32_t r = c.SetChipExposeTime(h, exposure_us);
    ALOG("i = %d handle = 0x%x ret = %d time = %f", m.position, Hex(h), static_cast<int>(r), exposure_us);
    return r;
  });
  Member m = Master(__func__);
  return Locked(m, __func__, [&](KAVBASE &c, void *h) {
    uint32_t r = c.SetChipExposeTime(h, exposure_us);
    // Register 35 is written even if setting the time failed; `r` is already known by then and
    // wins as the first failure.
    return FirstFailure(r, WriteMain(m, 35, 0));
  });
}

uint32_t KAVARRAYCAM::BeginSingleExposure(void *) {
  ALOG("START");
  // Clears what an earlier cancel left behind; otherwise the next GetSingleFrame would stop with a
  // cancelled read.
  flagquit = 0;
  // Read once, so that each member counts its remaining time from the same instant although they
  // are started one after the other.
  const uint32_t stamp = glTimeStamp_SingleFrameExposureStart;
  auto start = [&](KAVBASE &c, void *h) {
    uint32_t r = c.BeginSingleExposure(h);
    // Written after the member's own start, so the shared stamp replaces whatever that start
    // stored, and before the remaining-time count begins.
    c.glTimeStamp_SingleFrameExposureStart = stamp;
    c.StartRemainingTimesCount(h);
    return r;
  };
  // All slaves have been told to start before the master is. Their results are only logged; the
  // caller gets the master's.
  ForEach(__func__, true, true, [&](KAVBASE &c, void *h, const Member &) { return start(c, h); });
  uint32_t ret = Locked(Master(__func__), __func__, start);
  ALOG("cammaster ret = %d", static_cast<int>(ret));
  ALOG("END | ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::CancelExposingAndReadout(void *) {
  // The array's own flag first: a read between two members ends at the next one.
  flagquit = 1;
  // Each member ends its own exposure and read as its cancel does; the remaining-time count
  // the array started on it stops with it.
  ForEach(__func__, false, false, [&](KAVBASE &c, void *h, const Member &m) {
    c.CancelExposingAndReadout(h);
    c.StopRemainingTimesCount(h);
    cydev[m.slot].isExposing = 0;
    return 0u;
  });
  // The answer is 0 even when a member was missing; such a member shows only in the log and the
  // last error.
  return 0;
}

// Reads the members one after another into a scratch buffer and copies each frame to its tile in
// `data`. The four size outputs are written only at the end, so a failure leaves them untouched,
// while `data` may already hold some tiles.
uint32_t KAVARRAYCAM::GetSingleFrame(void *handle, uint32_t *pw, uint32_t *ph, uint32_t *pbits, uint32_t *pchannels,
                                     uint8_t *data) {
  if (kavrin_handle2index(handle) == KAVRIN_NO_INDEX || pw == nullptr || ph == nullptr || pbits == nullptr ||
      pchannels == nullptr || data == nullptr) {
    ALOG("END | Index Error");
    return KAVRIN_ERROR;
  }
  // Taken before the first read as the limit for the mosaic. It is held in 64 bits so that the
  // products compared with it do not wrap.
  const uint64_t length = GetChipMemoryLength();
  auto fail = [&](const std::string &text) {
    LogLastError(kFile, "GetSingleFrame", text.c_str());
    return KAVRIN_ERROR;
  };
  // The tile geometry every member's frame must share: the master's.
  uint32_t tw = 0, th = 0, tbits = 0, tchannels = 0;
  uint64_t bytes_per_pixel = 0;
  // One buffer serves all members, so a frame must be copied out before the next member is read.
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> gps;
  uint32_t ret = KAVRIN_ERROR;

  // Reads member `m` into the scratch buffer and lays its frame into its tile.
  auto read = [&](const Member &m) -> bool {
    const CyDev &slot = cydev[m.slot];
    const std::string name = slot.id.str();
    uint32_t w = 0, h = 0, bits = 0, channels = 0;
    uint64_t need = 0;
    // The name is written out because __func__ inside a lambda gives the lambda's own function
    // name.
    uint32_t r = Locked(m, "GetSingleFrame", [&](KAVBASE &c, void *h2) {
      // Under the member's lock: its depth and binning, and so its frame length, hold until
      // its read has ended.
      need = c.GetChipMemoryLength();
      if (need == 0) return KAVRIN_ERROR;
      // Zeroed for each read, so that a member delivering less than its buffer holds leaves zeros
      // and not pixels of the member before it.
      scratch.assign(need, 0);
      return c.GetSingleFrame(h2, &w, &h, &bits, &channels, scratch.data());
    });
    ALOG("Capture i = %d ArrayOrder[i] = %d ret = %d w= %d h = %d b= %d c = %d | X = %d Y = %d", m.position,
         static_cast<int>(m.slot), static_cast<int>(r), w, h, bits, channels, slot.ArrayX, slot.ArrayY);
    ret = r;
    if (r != 0) {
      fail("member frame read failed: " + name);
      return false;
    }
    // Depths other than 8 and 16 give 0, which the test for the master's frame refuses; a later
    // member must have the master's depth anyway.
    const uint64_t sample = bits == 8 ? 1 : bits == 16 ? 2 : 0;
    if (tw == 0) {
      // The master sets the tile: its frame must fit the mosaic the array announced.
      tw = w;
      th = h;
      tbits = bits;
      tchannels = channels;
      bytes_per_pixel = sample * channels;
      // A master frame of 4000 x 3000 with 16 bits and one channel in a 2 by 2 grid needs 8000 *
      // 6000 * 2 = 96,000,000 bytes. The announced length of 8100 * 6100 * 2 = 98,820,000 covers
      // it.
      const uint64_t mosaic = uint64_t{tw} * static_cast<uint64_t>(cols_) * th * static_cast<uint64_t>(rows_) *
                              bytes_per_pixel;
      if (bytes_per_pixel == 0 || tw == 0 || th == 0 || mosaic > length) {
        fail("member frame does not fit the mosaic: " + name);
        return false;
      }
    }
    // Tile offsets are worked out from the master's geometry alone, so a frame of another shape
    // would be sheared or would spill into its neighbours.
    if (w != tw || h != th || bits != tbits || channels != tchannels) {
      fail("member frame differs from the master's: " + name);
      return false;
    }
    const uint64_t row_bytes = uint64_t{tw} * bytes_per_pixel;
    // Keeps the copy below from reading past the end of the scratch buffer.
    if (row_bytes * th > need) {
      fail("member frame larger than its buffer: " + name);
      return false;
    }
    const int32_t x = slot.ArrayX, y = slot.ArrayY;
    // Together with the mosaic test above, this keeps the copy inside `data`. Columns and rows
    // count from 0, so in a 2 by 2 grid only 0 and 1 pass.
    if (x < 0 || y < 0 || x >= cols_ || y >= rows_) {
      fail("member tile outside the mosaic: " + name);
      return false;
    }
    const uint64_t stride = row_bytes * static_cast<uint64_t>(cols_);
    for (uint32_t i = 0; i < th; ++i) {
      // With 4000 x 3000 tiles of 16 bits in a 2 by 2 grid, row_bytes is 8000 and stride 16000.
      // The first row of tile x = 1, y = 1 lands at 16000 * 3000 + 8000 = 48,008,000, and its last
      // row ends exactly at 96,000,000.
      const uint64_t at = stride * (uint64_t{th} * static_cast<uint64_t>(y) + i) + row_bytes * static_cast<uint64_t>(x);
      memcpy(data + at, scratch.data() + row_bytes * i, row_bytes);
    }
    return true;
  };

  Member master = Master(__func__);
  ALOG("cammaster = %d id = %s", cammaster, ValidSlot(cammaster) ? cydev[cammaster].id.copy().c_str() : "");
  if (!master) return fail("array master not available");
  // Must come before the loop: the first successful read sets the tile geometry, which has to be
  // the master's.
  if (!read(master)) return KAVRIN_ERROR;
  // Has to happen here, while the scratch buffer still holds the master's frame; the next member's
  // read overwrites it.
  if (gpson == 1 && scratch.size() >= kGpsBlock) {
    gps.assign(scratch.begin(), scratch.begin() + kGpsBlock);
    memcpy(gpsheader, gps.data(), kGpsBlock);
  }
  for (int p = 0; p < Positions(); ++p) {
    if (Cancelled()) return fail("single frame read cancelled");
    // An empty position is left out, and its tile in `data` keeps what the caller's buffer held.
    if (order_[p] == kavarray::kNoMember) continue;
    Member m = AtPosition(p, __func__);
    // Unlike a setting, a frame read ends at the first member that is missing, since a mosaic with
    // a hole is not delivered as a success.
    if (!m) return MemberMissing(__func__, p);
    ALOG("i = %d id = %s", p, cydev[m.slot].id.copy().c_str());
    if (IsMaster(m)) continue;
    if (!read(m)) return KAVRIN_ERROR;
  }
  // Asked once more because a cancel during the last read would not be seen by the loop.
  if (Cancelled()) return fail("single frame read cancelled");
  // The head of the mosaic belongs to the tile at 0, 0, which may be another member's, so the
  // master's record is put back after all tiles are laid. It replaces the pixels in the first 1024
  // bytes.
  if (!gps.empty() && length >= kGpsBlock) memcpy(data, gps.data(), kGpsBlock);
  *pw = tw * static_cast<uint32_t>(cols_);
  *ph = th * static_cast<uint32_t>(rows_);
  *pbits = tbits;
  *pchannels = tchannels;
  ALOG("END | ret = %d pW = %d pH = %d pBpp = %d pChannels = %d", static_cast<int>(ret), *pw, *ph, *pbits, *pchannels);
  return ret;
}

// ---- Cooling, GPS, trigger and flash: the master (and the second member) ------------------

double KAVARRAYCAM::GetChipCoolTemp(void *) {
  Member m = Master(__func__);
  // Without a master the last temperature read is returned, so the caller cannot tell from the
  // value that it is an old one.
  if (!m) return currentTEMP;
  ALOG("cammaster = %d handle = 0x%x id = %s", cammaster, Hex(m.handle), cydev[m.slot].id.copy().c_str());
  // Starting from the last known value covers a master that leaves while the call waits: the
  // lambda does not run and the old reading stands.
  double value = currentTEMP;
  Cooled(m, __func__, true, [&](KAVBASE &c, void *h) {
    value = c.GetChipCoolTemp(h);
    return 0u;
  });
  currentTEMP = value;
  return value;
}

double KAVARRAYCAM::GetChipCoolPWM() {
  // As with the temperature, a master that cannot be reached leaves the last known power as the
  // answer.
  double value = currentPWM;
  Cooled(Master(__func__), __func__, true, [&](KAVBASE &c, void *) {
    value = c.GetChipCoolPWM();
    return 0u;
  });
  currentPWM = value;
  return value;
}

uint32_t KAVARRAYCAM::SetChipCoolPWM(void *, double pwm) {
  auto power = [&](KAVBASE &c, void *h) { return c.SetChipCoolPWM(h, pwm); };
  uint32_t ret = Cooled(Master(__func__), __func__, true, power);
  // The second member is set even when the master failed, and the master's failure is the one
  // returned.
  if (kind_ == kavarray::Kind::kMovu) ret = FirstFailure(ret, Cooled(Second(__func__), __func__, true, power));
  return ret;
}

// Under the members' cooler locks alone: a target does not wait for a member's frame read.
uint32_t KAVARRAYCAM::AutoTempControl(void *, double target) {
  auto regulate = [&](KAVBASE &c, void *h) { return c.AutoTempControl(h, target); };
  uint32_t ret = Cooled(Master(__func__), __func__, false, regulate);
  if (kind_ == kavarray::Kind::kMovu) ret = FirstFailure(ret, Cooled(Second(__func__), __func__, false, regulate));
  return ret;
}

uint32_t KAVARRAYCAM::SetPumpStatus(void *, double value) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetPumpStatus(h, value); });
}

uint32_t KAVARRAYCAM::SetErrorLedStatus(void *, double value) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetErrorLedStatus(h, value); });
}

uint32_t KAVARRAYCAM::GetTrigerInterfaceNumber(void *, uint32_t *count) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.GetTrigerInterfaceNumber(h, count); });
}

uint32_t KAVARRAYCAM::GetTrigerInterfaceName(void *, uint32_t index, char *name) {
  return Locked(Master(__func__), __func__,
                [&](KAVBASE &c, void *h) { return c.GetTrigerInterfaceName(h, index, name); });
}

uint32_t KAVARRAYCAM::SetTrigerInterface(void *, uint32_t index) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetTrigerInterface(h, index); });
}

uint32_t KAVARRAYCAM::SetTrigerMode(void *, uint32_t index) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetTrigerMode(h, index); });
}

uint32_t KAVARRAYCAM::SetTrigerFunction(void *, bool on) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetTrigerFunction(h, on); });
}

uint32_t KAVARRAYCAM::EnableTrigerOut(void *) {
  return Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.EnableTrigerOut(h); });
}

uint32_t KAVARRAYCAM::SetGPSOn(void *, uint8_t on) {
  // Any value but 1 turns the array's flag off, while the master receives `on` unchanged.
  // GetSingleFrame reads that flag to decide whether to take the GPS block.
  uint32_t ret = Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetGPSOn(h, on); });
  // The master's frames carry the GPS record only once it took the switch.
  if (ret == 0) gpson = on == 1 ? 1 : 0;
  return ret;
}

uint32_t KAVARRAYCAM::SetGPSVCOXFreq(void *, uint16_t freq) {
  ALOG("START i = %d", freq);
  uint32_t ret = Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetGPSVCOXFreq(h, freq); });
  ALOG("END | ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::SetGPSLedCalMode(void *, uint8_t mode) {
  ALOG("START i = %d", mode);
  uint32_t ret = Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetGPSLedCalMode(h, mode); });
  ALOG("END | ret = %d", static_cast<int>(ret));
  return ret;
}

void KAVARRAYCAM::SetGPSLedCal(void *, uint32_t pos, uint8_t width) {
  ALOG("pos = %d width = %d", pos, width);
  // Locked needs a result, so calls without one answer 0 from the lambda; it is dropped here, and
  // a missing master is seen only in the log.
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.SetGPSLedCal(h, pos, width);
    return 0u;
  });
}

void KAVARRAYCAM::SetGPSPOSA(void *, uint8_t a, uint32_t pos, uint8_t width) {
  ALOG("pos = %d width = %d", pos, width);
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.SetGPSPOSA(h, a, pos, width);
    return 0u;
  });
}

void KAVARRAYCAM::SetGPSPOSB(void *, uint8_t a, uint32_t pos, uint8_t width) {
  ALOG("pos = %d width = %d", pos, width);
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.SetGPSPOSB(h, a, pos, width);
    return 0u;
  });
}

// The master takes the mode first. Only the kZon kind goes on to write registers to its members,
// and it does so even if that first call failed, keeping the first failure as the answer.
uint32_t KAVARRAYCAM::SetGPSMasterSlave(void *handle, uint8_t mode) {
  ALOG("START | i = %d", mode);
  if (kavrin_handle2index(handle) == KAVRIN_NO_INDEX) {
    ALOG("END | Index Error");
    return KAVRIN_ERROR;
  }
  uint32_t ret =
      Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) { return c.SetGPSMasterSlave(h, mode); });
  if (kind_ == kavarray::Kind::kZon) {
    // In mode 1 the master gets the GPS registers and the others the plain member set. In other
    // modes each member, the master included, gets the member set first.
    ret = FirstFailure(ret, ForEach(__func__, true, false, [&](KAVBASE &, void *, const Member &m) {
                         if (mode == 1 && IsMaster(m)) {
                           ALOG("setup KAVZON master GPS registers");
                           return kavarray::WriteRegisters(kZonGpsMaster, WriterOf(m));
                         }
                         if (mode == 1) ALOG("setup KAVZON slave GPS registers");
                         return kavarray::WriteRegisters(kavarray::kZonSyncMember, WriterOf(m));
                       }));
    // A mode names a position only below the member count.
    if (mode != 1 && mode < Positions() && order_[mode] == cammaster) {
      // Makes the master sync master again after the loop wrote it as a plain member. If the
      // master stands at position 2, mode 2 comes here; mode 1 does not, even for a master at
      // position 1, since the loop has already given it the GPS registers.
      Member m = Master(__func__);
      ret = FirstFailure(ret, Locked(m, __func__, [&](KAVBASE &, void *) {
                           return kavarray::WriteRegisters(kavarray::kZonSyncMaster, WriterOf(m));
                         }));
    }
  }
  ALOG("END | ret = %d", static_cast<int>(ret));
  return ret;
}

uint32_t KAVARRAYCAM::SetGPSSlaveModeParameter(void *, uint32_t target_sec, uint32_t target_us, uint32_t delta_sec,
                                               uint32_t delta_us, uint32_t exp_time) {
  ALOG("START target_sec = %d target_us = %d deltaT_sec = %d deltaT_us = %d expTime = %d", target_sec, target_us,
       delta_sec, delta_us, exp_time);
  uint32_t ret = Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    return c.SetGPSSlaveModeParameter(h, target_sec, target_us, delta_sec, delta_us, exp_time);
  });
  ALOG("END | ret = %d", static_cast<int>(ret));
  return ret;
}

void KAVARRAYCAM::ReadInitConfigFlash(void *, uint8_t *page) {
  // The flash calls reach the master only, so the other members' pages stay as they are. If the
  // master is not available, `page` is not written.
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.ReadInitConfigFlash(h, page);
    return 0u;
  });
}

void KAVARRAYCAM::EraseInitConfigFlash(void *) {
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.EraseInitConfigFlash(h);
    return 0u;
  });
}

void KAVARRAYCAM::ResetFlashULVOError(void *) {
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.ResetFlashULVOError(h);
    return 0u;
  });
}

void KAVARRAYCAM::TestFlashULVOError(void *) {
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.TestFlashULVOError(h);
    return 0u;
  });
}

void KAVARRAYCAM::SetFlashInitPWM(void *, uint8_t pwm) {
  Locked(Master(__func__), __func__, [&](KAVBASE &c, void *h) {
    c.SetFlashInitPWM(h, pwm);
    return 0u;
  });
}

// ---- What an array does not offer ------------------------------------------------------

uint32_t KAVARRAYCAM::BeginLiveExposure(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::StopLiveExposure(void *) { return NotOffered(__func__); }
// The output pointers are not touched, so a caller must test the result before using its
// variables. This holds for the other refused calls with outputs too.
uint32_t KAVARRAYCAM::GetLiveFrame(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) {
  return NotOffered(__func__);
}
uint32_t KAVARRAYCAM::SendOrder2CFW(void *, char *, uint32_t) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::GetCFWStatus(void *, char *) { return NotOffered(__func__); }
// KAVRIN_ERROR comes back in the place of a count, so callers must compare with it before using
// the number.
uint32_t KAVARRAYCAM::GetCFWSlotsNum(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::IsCFWPlugged(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::EnableTrigerOutA(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SendSoftTriger2Cam(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetTrigerFilterOnOff(void *, bool) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetTrigerFilterTime(void *, uint32_t) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::EnableBurstCountFun(void *, bool) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::EnableBurstMode(void *, bool) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::ResetFrameCounter(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetBurstIDLE(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::ReleaseBurstIDLE(void *) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetBurstModePatchNumber(void *, uint32_t) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetEnableLiveModeAntiRBI(void *, uint32_t) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetWriteFPGA(void *, uint8_t, uint8_t, uint8_t) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetWriteCMOS(void *, uint8_t, uint16_t, uint16_t) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::SetAdvancedCommand(void *, uint32_t, uint8_t *, uint32_t *, uint8_t *) {
  return NotOffered(__func__);
}
uint32_t KAVARRAYCAM::EnableImageOSD(void *, uint32_t) { return NotOffered(__func__); }
uint32_t KAVARRAYCAM::GetPreciseExposureInfo(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *,
                                             uint32_t *, uint8_t *) {
  return NotOffered(__func__);
}
uint32_t KAVARRAYCAM::GetRollingShutterEndOffset(void *, uint32_t, double *) { return NotOffered(__func__); }
