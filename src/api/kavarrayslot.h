// The array camera's slot in the device table: built at the end of a deep scan
// (ScanKAVRINArrayCam) or by EnableKAVRINCamArray (kavarray.cpp), and its member slots, which
// the open and close of an array slot (kavopen.cpp) visit.
//
// One array slot per table. The member counters only grow and every hot-plug arrival runs a
// deep scan, so the scan would add an array slot for the same members at each arrival; all of
// them hold the one pseudo handle, of which the look-ups find only the first. A table that
// holds an array slot gets no second one.
#pragma once

#include <cstdint>
#include <optional>

#include "array/kavarrayplan.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"

// The end of a deep scan: builds the array slot when the scan counted the members of an
// array kind and the table holds none yet. The slot's index, or -1.
int32_t ScanKAVRINArrayCam();

// Whether the table holds an array slot already.
bool kavrin_has_array_slot();

// Fills a free slot with the array of `plan` in connection state 2 (found and closed); the
// slot index, or -1 (with a log line naming `function`) when the table is full, a position has
// no member or the mosaic does not fit the API's memory length.
int32_t kavrin_build_array_slot(const kavarray::Plan &plan, const char *function);

// The kind whose members an array identifier names; only identifiers of array slots.
std::optional<kavarray::Kind> kavrin_array_kind(const char *id);

// Whether slot `i` is a member of `kind` (and not the array `array_id` itself, when given).
bool kavrin_is_member_slot(uint32_t i, kavarray::Kind kind, const char *array_id);

// Runs `visit` (slot, its connection state, a copy of its identifier) on every member slot
// of the array `array_id`, with the line every visit starts with.
template <class Visit>
void kavrin_for_each_member_slot(const char *array_id, const char *function, Visit visit) {
  std::optional<kavarray::Kind> kind = kavrin_array_kind(array_id);
  if (!kind) return;
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    if (!kavrin_is_member_slot(i, *kind, array_id)) continue;
    CyDev &slot = cydev[i];
    const uint8_t state = slot.cam_conn_status.load();
    const SlotId::Copy id = slot.id.copy();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|status = %d id = %s", function, state, id.c_str());
    visit(slot, state, id.c_str());
  }
}
