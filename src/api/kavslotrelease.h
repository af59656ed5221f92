// The reset and release of a device-table slot (core/kavdevice.h): what the library's start and
// release (kavresource.h) and a departing camera's leave callback (kavpnp.h) do to a slot. The
// reset stops the slot's live readout and the release takes the camera's locks, so they live
// above the camera and transport code.
#pragma once

#include <cstdint>

#include "core/kavdevice.h"

// The slot reset; stops the slot's live readout and frees what the slot still owns (transfer
// and assembly buffers, the USB device reference). Leaves the connection state, EEPROM
// bytes, bus path, `usbtype`, the array fields and the live framing as they are.
void ResetDeviceSlot(uint32_t index);

// Releases one slot; the leave callback calls it on the listener thread. Under the camera's
// key-operation and USB-link locks it frees what the slot owns but the frame queue's storage
// (a live-frame call holds neither lock and may still be reading it), lets go of the camera
// object and resets the slot; then it counts the camera out of `numdev`. 0.
uint32_t ReleaseKAVRINResourceOne(uint32_t index);

// The forced release's step for one slot whose camera is closed: the same as
// ReleaseKAVRINResourceOne, but the frame queue's storage goes too and `numdev` is left to
// the caller. A slot released meanwhile (no camera, or another one) is left alone.
void kavrin_release_slot(uint32_t index);
