// The array camera's slot in the device table and its member slots (see kavarrayslot.h).
#include "api/kavarrayslot.h"

#include <cstring>
#include <memory>

#include "array/kavarraycam.h"
#include "discovery/kavrin_factory.h"
#include "kavrin.h"

using kavarray::Kind;

namespace {

// What the planner sees of the table: cameras with copies of their identifiers and their
// mode bytes; array slots are no members.
struct TableView {
  // The views are handed the text of these copies, so each copy is made before its view and both
  // arrays stay together in one object.
  SlotId::Copy ids[KAVRIN_DEVICE_SLOTS];
  kavarray::SlotView views[KAVRIN_DEVICE_SLOTS];
  TableView() {
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
      const CyDev &slot = cydev[i];
      ids[i] = slot.id.copy();
      // Views keep the table's own indices, so a slot number in the resulting plan can be used on
      // cydev directly. Slots without a camera object stay in as unusable entries.
      views[i] = {slot.vade && !slot.isArrayCam, ids[i].text, KAVRIN_ID_LEN, slot.eeprom_mode};
    }
  }
};

}  // namespace

bool kavrin_has_array_slot() {
  for (const CyDev &slot : cydev) {
    // All three conditions must hold; the flag alone is not enough. The first get() yields a
    // shared pointer that keeps the object alive during the cast.
    if (slot.isArrayCam && !slot.id.empty() && dynamic_cast<KAVARRAYCAM *>(slot.vade.get().get()) != nullptr)
      return true;
  }
  return false;
}

// Every refusal comes before the first write to the chosen slot, so a -1 leaves that slot as it
// was.
int32_t kavrin_build_array_slot(const kavarray::Plan &plan, const char *function) {
  const kavarray::KindRow &row = kavarray::RowOf(plan.kind);
  // The count must match exactly: with three of four members placed there is no array, not a
  // partial one.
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
  // Holding this pointer keeps the master alive until its image size, link type and speed flag
  // have been read.
  std::shared_ptr<KAVBASE> master = cydev[plan.master].vade.get();
  if (master == nullptr) return -1;
  // The mosaic is sized from the master's image dimensions alone, multiplied out over the kind's
  // columns and rows.
  if (!KAVARRAYCAM::MosaicLength(master->ccdimagew, master->ccdimageh, row.cols, row.rows,
                                 KAVARRAYCAM::MosaicBytes(*master))) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|mosaic too large, no array", function);
    return -1;
  }

  CyDev &slot = cydev[nid];
  const kavarray::ArrayId id = kavarray::ArrayIdentifier(plan.kind);
  kavrin_take_marker(nid);  // a departed camera's, when no slot was free
  slot.id.set(id.text);
  slot.handle = KAVRIN_ARRAY_HANDLE;
  slot.vid = kavarray::kArrayVid;
  slot.pid = row.pid;
  slot.isArrayCam = 1;
  slot.ArrayCols = row.cols;
  slot.ArrayRows = row.rows;
  // Copies all positions, including the empty markers beyond the members of a smaller kind.
  for (int p = 0; p < kavarray::kMaxPositions; ++p) slot.ArrayOrder[p] = plan.order[p];
  slot.devType = cydev[plan.master].devType;
  slot.usbtype = cydev[plan.master].usbtype;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|nid = %d master = %d second = %d", function, nid, plan.master, plan.second);
  // The array object gets slot indices for itself, the master and the second camera, not pointers
  // to them.
  auto array = std::make_shared<KAVARRAYCAM>(nid, plan.master, plan.second);
  array->usbtype = master->usbtype;
  array->is_superspeed = master->is_superspeed;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|ccdimagew = %d ccdimageh = %d", function, array->ccdimagew, array->ccdimageh);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|is_superspeed = %d", function, array->is_superspeed);
  // Stored after its link type and speed flag are set, so a thread that finds the object through
  // the slot sees them filled in.
  slot.vade = array;
  slot.CameraStatus = CAMERA_CONNECTED;
  // Set last, because other code picks slots by this state and should then find the identifier,
  // handle and camera object in place.
  slot.cam_conn_status = CAM_CONN_STATUS_TO_PC;
  return nid;
}

std::optional<Kind> kavrin_array_kind(const char *id) {
  // The text test is needed because KindOfIdentifier also recognises the identifiers of single
  // members, as the tally in EnableKAVRINCamArray relies on.
  if (id == nullptr || !kavarray::IdentifierContains(id, KAVRIN_ID_LEN, "ArrayCam")) return std::nullopt;
  return kavarray::KindOfIdentifier(id, KAVRIN_ID_LEN);
}

// The caller keeps i below KAVRIN_DEVICE_SLOTS. Connection and open state are not looked at, so
// callers check those themselves.
bool kavrin_is_member_slot(uint32_t i, Kind kind, const char *array_id) {
  const CyDev &slot = cydev[i];
  const SlotId::Copy id = slot.id.copy();
  if (id.empty() || slot.isArrayCam) return false;
  if (array_id != nullptr && strncmp(id.text, array_id, KAVRIN_ID_LEN) == 0) return false;
  // The text may stand anywhere in the identifier, not just at its start.
  return kavarray::IdentifierContains(id.text, KAVRIN_ID_LEN, kavarray::RowOf(kind).member_prefix);
}

int32_t ScanKAVRINArrayCam() {
  const kavarray::Counters counters{kavdisc::count_fup.load(), kavdisc::count_fupodra.load(),
                                    kavdisc::count_zon.load(), kavdisc::count_movu.load()};
  std::optional<Kind> kind = kavarray::ScanKind(counters);
  if (!kind) return -1;
  const uint32_t valid = getValidCameraNumber();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|count_fup = %d count_fupodra = %d count_zon = %d count_movu = %d",
                    counters.fup, counters.fupodra, counters.zon, counters.movu);
  // The counters can exceed the cameras now present. For a kind of four, four counted earlier with
  // three valid now ends here.
  if (valid < static_cast<uint32_t>(kavarray::RowOf(*kind).members)) return -1;
  if (kavrin_has_array_slot()) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ScanKAVRINArrayCam|array slot present");
    return -1;
  }
  TableView table;
  // Places members by the mode bytes stored in the table and reads nothing from the cameras,
  // unlike EnableKAVRINCamArray. Gaps in the plan are left for the build to refuse.
  kavarray::Plan plan = kavarray::PlanMembers(*kind, table.views);
  return kavrin_build_array_slot(plan, "ScanKAVRINArrayCam");
}
