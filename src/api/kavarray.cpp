// The array camera's exported calls: EnableKAVRINCamArray (the array slot built from the open
// members), the open of every camera (OpenKAVRINAllCam) and the synchronisation switch of one
// member. The array slot itself is kavarrayslot.h; the open and close of an array's members,
// which the open and close of its slot hand over to, are kavopen.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/kavarrayslot.h"
#include "api/kavguard.h"
#include "api/kavscan.h"
#include "array/kavarraycam.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"

namespace {

using kavarray::Kind;

// Stays 0 on each early return of EnableKAVRINCamArray, so a later call tries again from the scan.
// It becomes 1 after the slot has been built and its open called, and from then on the call
// returns at once.
std::atomic<uint8_t> CamArrayOn{0};

}  // namespace

extern "C" {

// Answers 0 on every path, so the result does not tell whether an array was built; the log lines
// do. The order is scan, tally by kind, open the cameras, place the members under the scan lock,
// build the slot, then open the array.
KAVRIN_API uint32_t EnableKAVRINCamArray(void) {
  if (CamArrayOn) return 0;
  const uint32_t n = ScanKAVRIN();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|index = %d", static_cast<int>(n));
  if (n < 4) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|insufficient cameras return");
    return 0;
  }
  // The members listed, by kind; array slots are no members.
  int32_t counts[4] = {};
  // Goes over the whole table instead of the first n slots and lets each slot's state decide
  // whether it counts.
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    const CyDev &slot = cydev[i];
    const uint8_t state = slot.cam_conn_status.load();
    // The state was loaded once, so both comparisons judge the same value even if another thread
    // changes it meanwhile.
    if (slot.isArrayCam || (state != CAM_CONN_STATUS_TO_PC && state != CAM_CONN_STATUS_TO_SDK)) continue;
    const SlotId::Copy id = slot.id.copy();
    // The kind's numeric value is the index into counts, so the enum order must match the log
    // lines and the Counters below. A camera whose Kind has the value 2 raises counts[2], which is
    // logged as KAVZON and passed on third.
    if (std::optional<Kind> k = kavarray::KindOfIdentifier(id.text, KAVRIN_ID_LEN)) ++counts[static_cast<int>(*k)];
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVFUP count = %d", counts[0]);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVFUPODRA count = %d", counts[1]);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVZON count = %d", counts[2]);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVMOVU count = %d", counts[3]);
  const kavarray::Counters found{counts[0], counts[1], counts[2], counts[3]};
  if (!kavarray::ScanKind(found)) return 0;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|OpenKAVRINAllCam() 1");
  // Must come before the member loop, which skips slots without a handle or not open. It also sets
  // ArrayX and ArrayY to 0, so the tile places have to be written after it.
  OpenKAVRINAllCam();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|OpenKAVRINAllCam() 2");
  // Works on the tally taken before the cameras were opened. A member that failed to open is
  // noticed later, as an unfilled position when the slot is built.
  std::optional<Kind> kind = kavarray::SingleKind(found);
  if (!kind) return 0;
  const kavarray::KindRow &row = kavarray::RowOf(*kind);

  // The hot-plug thread's deep scan builds the array slot and registers cameras under the
  // scan lock: the check for an array slot, the members' records and the build are one step
  // against it. Nothing below takes the scan lock again.
  std::unique_lock<std::mutex> scan = LockScan();
  if (ScansEnded() || kavrin_has_array_slot()) return 0;
  kavarray::Plan plan{*kind, {}, 0, 0, 0};
  // Slot 0 can hold a member, so an empty position needs its own marker; zero would read as the
  // camera in slot 0.
  for (int32_t &entry : plan.order) entry = kavarray::kNoMember;
  for (uint32_t r = 0; r < KAVRIN_DEVICE_SLOTS; ++r) {
    CyDev &slot = cydev[r];
    if (!kavrin_is_member_slot(r, *kind, nullptr)) continue;
    CameraRef cam = kavrin_index2camera(r);
    void *handle = slot.handle.load();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|MID2 handle = 0x%x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    // A member skipped here or below leaves its position empty, and kavrin_build_array_slot then
    // refuses the plan.
    if (!cam || handle == nullptr || !slot.isopen) continue;
    // The stored mode byte serves links other than the two USB ones; for those it is replaced by
    // the first byte read from the camera.
    int mode = slot.eeprom_mode;
    if (slot.usbtype == KAVCAM::CYUSB || slot.usbtype == KAVCAM::LIBUSB) {
      // The member's record through its own link, under its link lock.
      uint8_t record[16] = {};
      if (cam->vendRXD_Ex(handle, 0xCA, 0, 8, record, sizeof record) != 0) {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|i = %d record read failed", static_cast<int>(r));
        continue;
      }
      mode = record[0];
    }
    // Two steps that can each refuse: the mode gives a member number counted from 1, and the
    // number gives the tile's column and row offsets. Without a number no place is looked up.
    std::optional<int> number = kavarray::MemberNumber(*kind, mode);
    std::optional<kavarray::Place> place = number ? kavarray::TilePlace(*kind, *number) : std::nullopt;
    if (!place) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|member left out i = %d mode = %d", static_cast<int>(r),
                        mode);
      continue;
    }
    const int d = *number;
    slot.ArrayIndex = d;
    slot.ArrayX = place->x;
    slot.ArrayY = place->y;
    // The comparison is by member number, but the plan keeps the table slot. If the master's
    // number is 1 and that camera sits in slot 5, both plan.master and plan.order[0] become 5.
    if (d == row.master_number) {
      plan.master = static_cast<int32_t>(r);
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|%s master = %d id = %s", row.name, static_cast<int>(r),
                        slot.id.copy().c_str());
    }
    if (d == row.second_number) {
      plan.second = static_cast<int32_t>(r);
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|KAVMOVU second = %d id = %s", static_cast<int>(r),
                        slot.id.copy().c_str());
    }
    // Counts filled positions, not cameras. If slots 3 and 6 both report number 2, order[1] is
    // first 3 and then 6, while members_placed rises once: the later slot wins.
    if (plan.order[d - 1] == kavarray::kNoMember) ++plan.members_placed;
    plan.order[d - 1] = static_cast<int32_t>(r);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|ArrayOrder data[0]-1 = %d i = %d", d - 1,
                      static_cast<int>(r));
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|i = %d data[0](num) = %d ArrayX = %d ArrayY = %d",
                      static_cast<int>(r), d, place->x, place->y);
  }
  const int32_t nid = kavrin_build_array_slot(plan, "EnableKAVRINCamArray");
  // Released before the array is opened, so a hot-plug scan need not wait for that open to finish.
  scan.unlock();
  if (nid < 0) return 0;
  // Opened as any array is: its control tables from the master, its members already open.
  OpenKAVRIN(cydev[nid].id.copy().c_str());
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|index = %d cam_conn_status = %d", nid,
                    static_cast<int>(cydev[nid].cam_conn_status.load()));
  CamArrayOn = 1;
  return 0;
}

KAVRIN_API void OpenKAVRINAllCam(void) {
  const uint32_t n = ScanKAVRIN();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllCam|camNum = %d", static_cast<int>(n));
  // Here i is a position in the scan's list, not a table slot, which is why the camera is passed
  // on by identifier and its slot looked up afterwards.
  for (uint32_t i = 0; i < n; ++i) {
    char id[KAVRIN_ID_LEN] = {};
    if (GetKAVRINId(i, id) != 0) continue;
    void *handle = OpenKAVRIN(id);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllCam|i = %d id = %s handleTemp = 0x%x", static_cast<int>(i), id,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    // The tile place of the camera just opened, whatever slot it is in.
    const uint32_t index = kavrin_camID2index(id);
    // The bound check comes first because the index is used on the table directly. The reset does
    // not depend on whether the open succeeded.
    if (index < KAVRIN_DEVICE_SLOTS && !cydev[index].isArrayCam) cydev[index].ArrayX = cydev[index].ArrayY = 0;
  }
}

// Switches one member, so a caller with a whole array calls it for each member's handle. The
// master or slave role follows from the mode byte.
KAVRIN_API uint32_t SetKAVRINArrayCamSync(void *handle, uint8_t on) {
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  // Without an index there is no slot to read. A known slot whose camera is gone passes this check
  // and is refused further down, after its ids have been logged.
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  const CyDev &slot = cam.slot();
  const uint8_t mode = slot.eeprom_mode;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|onoff = %d vid = 0x%x pid = 0x%x eeprom_mode = %d", on,
                    slot.vid, slot.pid, mode);
  // Mode 1 is the master in this family and 2 to 9 are slaves; in the other family mode 2 is the
  // master and 3 to 5 are slaves.
  const bool zon = slot.vid == 0x1618 && slot.pid == 0xC993 && mode >= 1 && mode <= 9;
  const bool fup = (slot.vid == 0x1618 || slot.vid == 0x6618) && slot.pid == 0xC414 && mode >= 2 && mode <= 5;
  if (!cam) {
    kavrin_log_refusal(cam, __FILE_NAME__, __func__);
    return KAVRIN_ERROR;
  }
  if (slot.isArrayCam || (!zon && !fup)) {
    KAVRIN_LOG_ERROR("the camera is no member of an array camera");
    return KAVRIN_ERROR;
  }
  using kavarray::RegisterSet;
  // Main registers and values are narrowed to eight bits. For the second set, register and value
  // travel as arguments of the vendor request, and the one data byte is just a zero.
  auto write = [&](RegisterSet set, uint16_t reg, uint16_t value) -> uint32_t {
    if (set == RegisterSet::kMain)
      return SetKAVRINWriteFPGA(handle, 0, static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
    uint8_t byte = 0;
    return KAVRINVendRequestWrite(handle, 0xBD, value, reg, 1, &byte);
  };
  // Every write is sent; the call succeeds only when all of them did.
  uint32_t ret = 0;
  auto fpga = [&](uint8_t reg, uint8_t value) { ret |= write(RegisterSet::kMain, reg, value); };
  auto second = [&](uint16_t reg) { ret |= write(RegisterSet::kSecond, reg, 1); };
  if (on != 0) {
    if (zon) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVZON ArrayCam Sync On");
      if (mode == 1) OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVZON ArrayCam Master Sync");
      ret |= kavarray::ZonSyncOn(mode == 1, write);
    } else {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVFUPM KAVFUPMODRA ArrayCam Sync On");
      if (mode == 2) {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVFUPM KAVFUPMODRA ArrayCam Master Sync");
        fpga(35, 0);
        fpga(36, 1);
        second(158);
        second(18);
      } else {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVFUPM KAVFUPMODRA ArrayCam Slave Sync");
        fpga(35, 0);
        // The pause sits between the two register writes, so switching on a slave blocks the
        // caller for at least 100 ms.
        kavtime::sleep_ms(100);
        fpga(36, 0);
      }
    }
  } else if (zon) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVZON ArrayCam Sync Off");
    // Slaves clear two more registers before register 58, which master and slaves both clear.
    if (mode != 1) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVZON ArrayCam Slave Sync");
      fpga(150, 0);
      fpga(151, 0);
    }
    fpga(58, 0);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVFUPM KAVFUPMODRA ArrayCam Sync Off");
    // Writes the value the master already got when switched on, so only a slave's register 36
    // changes, from 0 to 1.
    fpga(36, 1);
  }
  // After a failure the camera object keeps its earlier sync flag, although some registers may
  // already have changed.
  if (ret != 0) return ret;
  cam->arraycamsync = on != 0 ? 1 : 0;
  return 0;
}

}  // extern "C"
