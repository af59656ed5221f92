// The array camera's slot and its exported calls: the slot built at the end of a deep scan
// (ScanKAVRINArrayCam) or by EnableKAVRINCamArray, the open and close of its members, and the
// synchronisation switch of one member.
//
// One array slot per table. The member counters only grow and every hot-plug arrival runs a
// deep scan, so the scan would add an array slot for the same members at each arrival; all of
// them hold the one pseudo handle, of which the look-ups find only the first. A table that
// holds an array slot gets no second one.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/kavscan.h"
#include "api/kavseams.h"
#include "array/kavarraycam.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "discovery/kavrin_factory.h"
#include "kavrin.h"

namespace {

using kavarray::Kind;

std::atomic<uint8_t> CamArrayOn{0};

bool HasArraySlot() {
  for (const CyDev &slot : cydev) {
    if (slot.isArrayCam && slot.id[0] != '\0' && dynamic_cast<KAVARRAYCAM *>(slot.vade.get().get()) != nullptr)
      return true;
  }
  return false;
}

// What the planner sees of the table: cameras with their identifiers and mode bytes; array
// slots are no members.
struct TableView {
  kavarray::SlotView views[KAVRIN_DEVICE_SLOTS];
  TableView() {
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
      const CyDev &slot = cydev[i];
      views[i] = {slot.vade && !slot.isArrayCam, slot.id, sizeof slot.id, slot.eeprom_mode};
    }
  }
};

// Fills a free slot with the array of `plan` in connection state `state`; the slot index, or
// -1 (with a log line) when the table is full, a position has no member or the mosaic does
// not fit the API's memory length.
int32_t BuildArraySlot(const kavarray::Plan &plan, const char *function) {
  const kavarray::KindRow &row = kavarray::RowOf(plan.kind);
  if (plan.members_placed != row.members) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|members placed = %d of %d, no array", function, plan.members_placed,
                      row.members);
    return -1;
  }
  std::optional<int> free = kavarray::ArraySlot(static_cast<int>(getNextEmptyIDIndex()), KAVRIN_DEVICE_SLOTS);
  if (!free) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|no free slot, no array", function);
    return -1;
  }
  const int32_t nid = *free;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|nid = %d", function, nid);
  std::shared_ptr<KAVBASE> master = cydev[plan.master].vade.get();
  if (master == nullptr) return -1;
  if (!KAVARRAYCAM::MosaicLength(master->ccdimagew, master->ccdimageh, row.cols, row.rows,
                                 KAVARRAYCAM::MosaicBytes(*master))) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|mosaic too large, no array", function);
    return -1;
  }

  CyDev &slot = cydev[nid];
  const kavarray::ArrayId id = kavarray::ArrayIdentifier(plan.kind);
  memset(slot.id, 0, sizeof slot.id);
  memcpy(slot.id, id.text, sizeof id.text);
  slot.handle = KAVRIN_ARRAY_HANDLE;
  slot.vid = kavarray::kArrayVid;
  slot.pid = row.pid;
  slot.isArrayCam = 1;
  slot.ArrayCols = row.cols;
  slot.ArrayRows = row.rows;
  for (int p = 0; p < kavarray::kMaxPositions; ++p) slot.ArrayOrder[p] = plan.order[p];
  slot.devType = cydev[plan.master].devType;
  slot.usbtype = cydev[plan.master].usbtype;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|nid = %d master = %d second = %d", function, nid, plan.master, plan.second);
  auto array = std::make_shared<KAVARRAYCAM>(nid, plan.master, plan.second);
  array->usbtype = master->usbtype;
  array->is_superspeed = master->is_superspeed;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|ccdimagew = %d ccdimageh = %d", function, array->ccdimagew, array->ccdimageh);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|is_superspeed = %d", function, array->is_superspeed);
  slot.vade = array;
  slot.CameraStatus = CAMERA_CONNECTED;
  slot.cam_conn_status = CAM_CONN_STATUS_TO_PC;
  return nid;
}

// The kind whose members an array identifier names; only identifiers of array slots.
std::optional<Kind> KindOfArray(const char *id) {
  if (id == nullptr || !kavarray::IdentifierContains(id, KAVRIN_ID_LEN, "ArrayCam")) return std::nullopt;
  return kavarray::KindOfIdentifier(id, KAVRIN_ID_LEN);
}

// Whether slot `i` is a member of `kind` (and not the array itself).
bool IsMemberSlot(uint32_t i, Kind kind, const char *array_id) {
  const CyDev &slot = cydev[i];
  if (slot.id[0] == '\0' || slot.isArrayCam) return false;
  if (array_id != nullptr && strncmp(slot.id, array_id, sizeof slot.id) == 0) return false;
  return kavarray::IdentifierContains(slot.id, sizeof slot.id, kavarray::RowOf(kind).member_prefix);
}

// Runs `visit` (slot, its connection state) on every member slot of the array `array_id`,
// with the line every visit starts with.
template <class Visit>
void ForEachMemberSlot(const char *array_id, const char *function, Visit visit) {
  std::optional<Kind> kind = KindOfArray(array_id);
  if (!kind) return;
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    if (!IsMemberSlot(i, *kind, array_id)) continue;
    CyDev &slot = cydev[i];
    const uint8_t state = slot.cam_conn_status.load();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|status = %d id = %s", function, state, slot.id);
    visit(slot, state);
  }
}

}  // namespace

int32_t ScanKAVRINArrayCam() {
  const kavarray::Counters counters{kavdisc::count_fup.load(), kavdisc::count_fupodra.load(),
                                    kavdisc::count_zon.load(), kavdisc::count_movu.load()};
  std::optional<Kind> kind = kavarray::ScanKind(counters);
  if (!kind) return -1;
  const uint32_t valid = getValidCameraNumber();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|count_fup = %d count_fupodra = %d count_zon = %d count_movu = %d",
                    counters.fup, counters.fupodra, counters.zon, counters.movu);
  if (valid < static_cast<uint32_t>(kavarray::RowOf(*kind).members)) return -1;
  if (HasArraySlot()) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|array slot present");
    return -1;
  }
  TableView table;
  kavarray::Plan plan = kavarray::PlanMembers(*kind, table.views);
  return BuildArraySlot(plan, "ScanKAVRINArrayCam");
}

extern "C" {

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
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    const CyDev &slot = cydev[i];
    const uint8_t state = slot.cam_conn_status.load();
    if (slot.isArrayCam || (state != CAM_CONN_STATUS_TO_PC && state != CAM_CONN_STATUS_TO_SDK)) continue;
    if (std::optional<Kind> k = kavarray::KindOfIdentifier(slot.id, sizeof slot.id)) ++counts[static_cast<int>(*k)];
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVFUP count = %d", counts[0]);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVFUPODRA count = %d", counts[1]);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVZON count = %d", counts[2]);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|found KAVMOVU count = %d", counts[3]);
  const kavarray::Counters found{counts[0], counts[1], counts[2], counts[3]};
  if (!kavarray::ScanKind(found)) return 0;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|OpenKAVRINAllCam() 1");
  OpenKAVRINAllCam();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|OpenKAVRINAllCam() 2");
  std::optional<Kind> kind = kavarray::SingleKind(found);
  if (!kind) return 0;
  const kavarray::KindRow &row = kavarray::RowOf(*kind);

  // The hot-plug thread's deep scan builds the array slot and registers cameras under the
  // scan lock: the check for an array slot, the members' records and the build are one step
  // against it. Nothing below takes the scan lock again.
  std::unique_lock<std::mutex> scan = LockScan();
  if (HasArraySlot()) return 0;
  kavarray::Plan plan{*kind, {}, 0, 0, 0};
  for (int32_t &entry : plan.order) entry = kavarray::kNoMember;
  for (uint32_t r = 0; r < KAVRIN_DEVICE_SLOTS; ++r) {
    CyDev &slot = cydev[r];
    if (!IsMemberSlot(r, *kind, nullptr)) continue;
    CameraRef cam = kavrin_index2camera(r);
    void *handle = slot.handle.load();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|MID2 handle = 0x%x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    if (!cam || handle == nullptr || !slot.isopen) continue;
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
    if (d == row.master_number) {
      plan.master = static_cast<int32_t>(r);
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|%s master = %d id = %s", row.name, static_cast<int>(r),
                        slot.id);
    }
    if (d == row.second_number) {
      plan.second = static_cast<int32_t>(r);
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|KAVMOVU second = %d id = %s", static_cast<int>(r),
                        slot.id);
    }
    if (plan.order[d - 1] == kavarray::kNoMember) ++plan.members_placed;
    plan.order[d - 1] = static_cast<int32_t>(r);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|ArrayOrder data[0]-1 = %d i = %d", d - 1,
                      static_cast<int>(r));
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|i = %d data[0](num) = %d ArrayX = %d ArrayY = %d",
                      static_cast<int>(r), d, place->x, place->y);
  }
  const int32_t nid = BuildArraySlot(plan, "EnableKAVRINCamArray");
  scan.unlock();
  if (nid < 0) return 0;
  // Opened as any array is: its control tables from the master, its members already open.
  OpenKAVRIN(cydev[nid].id);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|EnableKAVRINCamArray|index = %d cam_conn_status = %d", nid,
                    static_cast<int>(cydev[nid].cam_conn_status.load()));
  CamArrayOn = 1;
  return 0;
}

KAVRIN_API void OpenKAVRINAllArrayCam(const char *id) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|START");
  ForEachMemberSlot(id, "OpenKAVRINAllArrayCam", [](CyDev &slot, uint8_t state) {
    if (state != CAM_CONN_STATUS_TO_PC) {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|cam_conn_status == CAM_CONN_STATUS_TO_SDK[3] || "
                        "cam_conn_status != CAM_CONN_STATUS_TO_PC[2] continue");
      return;
    }
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|id = %s", slot.id);
    char member[KAVRIN_ID_LEN];
    memcpy(member, slot.id, sizeof member);
    member[sizeof member - 1] = '\0';
    void *handle = OpenKAVRIN(member);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|handle = 0x%x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  });
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|END");
}

KAVRIN_API void CloseKAVRINAllArrayCam(const char *id) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRINAllArrayCam|START");
  ForEachMemberSlot(id, "CloseKAVRINAllArrayCam", [](CyDev &slot, uint8_t state) {
    if (state == CAM_CONN_STATUS_TO_NOTHING || state == CAM_CONN_STATUS_TO_PC) {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|CloseKAVRINAllArrayCam|cam_conn_status == CAM_CONN_STATUS_TO_NOTHING[1] || "
                        "cam_conn_status == CAM_CONN_STATUS_TO_PC[2] continue");
      return;
    }
    // The close of any camera: its threads and the watchdog's switch-off before the
    // disconnect, so nothing is sent on the closed handle.
    CloseKAVRIN(slot.handle.load());
  });
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRINAllArrayCam|END");
}

KAVRIN_API void OpenKAVRINAllCam(void) {
  const uint32_t n = ScanKAVRIN();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllCam|camNum = %d", static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i) {
    char id[KAVRIN_ID_LEN] = {};
    if (GetKAVRINId(i, id) != 0) continue;
    void *handle = OpenKAVRIN(id);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllCam|i = %d id = %s handleTemp = 0x%x", static_cast<int>(i), id,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    // The tile place of the camera just opened, whatever slot it is in.
    const uint32_t index = kavrin_camID2index(id);
    if (index < KAVRIN_DEVICE_SLOTS && !cydev[index].isArrayCam) cydev[index].ArrayX = cydev[index].ArrayY = 0;
  }
}

KAVRIN_API uint32_t SetKAVRINArrayCamSync(void *handle, uint8_t on) {
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  const CyDev &slot = cam.slot();
  const uint8_t mode = slot.eeprom_mode;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|onoff = %d vid = 0x%x pid = 0x%x eeprom_mode = %d", on,
                    slot.vid, slot.pid, mode);
  const bool zon = slot.vid == 0x1618 && slot.pid == 0xC993 && mode >= 1 && mode <= 9;
  const bool fup = (slot.vid == 0x1618 || slot.vid == 0x6618) && slot.pid == 0xC414 && mode >= 2 && mode <= 5;
  if (!cam || slot.isArrayCam || (!zon && !fup)) return KAVRIN_ERROR;
  using kavarray::RegisterSet;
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
        kavtime::sleep_ms(100);
        fpga(36, 0);
      }
    }
  } else if (zon) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVZON ArrayCam Sync Off");
    if (mode != 1) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVZON ArrayCam Slave Sync");
      fpga(150, 0);
      fpga(151, 0);
    }
    fpga(58, 0);
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINArrayCamSync|KAVFUPM KAVFUPMODRA ArrayCam Sync Off");
    fpga(36, 1);
  }
  if (ret != 0) return ret;
  cam->arraycamsync = on != 0 ? 1 : 0;
  return 0;
}

}  // extern "C"
